// Command intake, dispatch, RDP state and TMEM loading. (Skeleton: filled by the spine work.)
#include "rdp/rdp.h"

#include <stdarg.h>
#include <stdio.h>

#include "renderer/rgl.h"

uint32_t rdp_cmd_data[RDP_CMD_RING_WORDS + RDP_CMD_TAIL_WORDS];
volatile uint32_t rdp_cmd_ptr;
volatile uint32_t rdp_cmd_cur;
volatile uint32_t rdp_cmd_left;

rdpState_t rdpState;
uint32_t rdpChanged;
rdpTile_t rdpTiles[8];
int rdpFbFormat, rdpFbSize, rdpFbWidth;
uint32_t rdpFbAddress;
uint32_t rdpZbAddress;
int rdpTiFormat, rdpTiSize, rdpTiWidth;
uint32_t rdpTiAddress;
uint8_t rdpTmem[RDP_TMEM_IMAGE_BYTES];
rdpTmemArea_t tmemAreas[RDP_MAX_TMEM_AREAS];
int nbTmemAreas;

void FATAL(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

void rdp_noop(uint32_t, uint32_t) {}

const int rdp_command_length[64] = {0};
const rdpCommandHandler rdp_command_table[64] = {0};

uint32_t rdpGetTmemOrigin(int, int*, int*, int*, int*) { return 0xFFFFFFFF; }
int rdp_store_list() { return 0; }
void rdp_process_list() {}
void rdp_init() {}
