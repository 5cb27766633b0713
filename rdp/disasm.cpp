// RDP command disassembler. (Skeleton: filled by the debugging-aids work.)
#include "rdp/disasm.h"

int rdp_dasm(const uint32_t*, int, int, char* buf) {
  buf[0] = 0;
  return 0;
}
