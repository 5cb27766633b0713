/*
 * Reduces the state after each replayed call to CRC-32 values and writes them as a line of text,
 * so two runs can be compared line by line. replayDigestOpen comes first: it resets the call count
 * and empties the shadow copy of RDRAM that rdramCrc carries from one call to the next.
 * replayDigestClose ends the file and reports write errors.
 */
#include "tools/replay/digest.h"

#include <string.h>
#include <zlib.h>

namespace {

const char* callName(uint32_t call) {
  switch (call) {
    case 0:
      return "end";
    case CAPTURE_CALL_INITIATE_GFX:
      return "InitiateGFX";
    case CAPTURE_CALL_ROM_OPEN:
      return "RomOpen";
    case CAPTURE_CALL_PROCESS_RDP_LIST:
      return "ProcessRDPList";
    case CAPTURE_CALL_UPDATE_SCREEN:
      return "UpdateScreen";
    case CAPTURE_CALL_FB_READ:
      return "FBRead";
    case CAPTURE_CALL_FB_WRITE:
      return "FBWrite";
    case CAPTURE_CALL_CHANGE_WINDOW:
      return "ChangeWindow";
    case CAPTURE_CALL_ROM_CLOSED:
      return "RomClosed";
  }
  return "unknown";
}

uint32_t rdramCrc(replayDigest_t& d, const uint8_t* rdram) {
  if (d.shadow.empty()) {
    d.shadow.assign(rdram, rdram + CAPTURE_RDRAM_BYTES);
    d.pageCrc.resize(CAPTURE_RDRAM_PAGES);
    for (uint32_t p = 0; p < CAPTURE_RDRAM_PAGES; p++)
      d.pageCrc[p] = replayCrc32(rdram + (size_t)p * CAPTURE_PAGE_BYTES, CAPTURE_PAGE_BYTES);
  } else {
    for (uint32_t p = 0; p < CAPTURE_RDRAM_PAGES; p++) {
      size_t off = (size_t)p * CAPTURE_PAGE_BYTES;
      if (!memcmp(&d.shadow[off], rdram + off, CAPTURE_PAGE_BYTES)) continue;
      // Shadow and page CRC are updated together, or a later comparison would vouch for a stale
      // CRC.
      memcpy(&d.shadow[off], rdram + off, CAPTURE_PAGE_BYTES);
      d.pageCrc[p] = replayCrc32(rdram + off, CAPTURE_PAGE_BYTES);
    }
  }
  // This is a CRC of the table of page CRCs, so it does not equal replayCrc32 over RDRAM itself.
  return replayCrc32(d.pageCrc.data(), d.pageCrc.size() * sizeof(uint32_t));
}

}  // namespace

uint32_t replayCrc32(const void* data, size_t bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const Bytef* p = (const Bytef*)data;
  while (bytes > 0) {
    // zlib takes its length as a uInt, which can be narrower than size_t, so 2.5 GiB goes in as 1,
    // 1 and 0.5 GiB.
    uInt n = bytes > (1u << 30) ? (1u << 30) : (uInt)bytes;
    crc = crc32(crc, p, n);
    p += n;
    bytes -= n;
  }
  return (uint32_t)crc;
}

bool replayDigestOpen(replayDigest_t& d, const char* path) {
  d.file = fopen(path, "w");
  d.calls = 0;
  // An empty shadow makes the next rdramCrc compute every page afresh.
  d.shadow.clear();
  return d.file != nullptr;
}

bool replayDigestClose(replayDigest_t& d) {
  if (!d.file) return true;
  // A line lost to a full disk shows as an error on the stream or at the last flush.
  bool ok = !ferror(d.file);
  // fclose stands first in the condition so that the file is closed even after an earlier error.
  ok = fclose(d.file) == 0 && ok;
  d.file = nullptr;
  return ok;
}

void replayDigestCall(replayDigest_t& d, uint32_t call, const uint8_t* rdram,
                      const uint32_t regs[CAPTURE_REGISTERS], int interrupts, const void* fbInfo,
                      size_t fbInfoBytes, const std::vector<std::vector<uint32_t>>& pictures) {
  if (!d.file) return;
  fprintf(d.file, "%ld %s rdram=%08x regs=%08x intr=%d fb=%08x", d.calls++, callName(call),
          rdramCrc(d, rdram), replayCrc32(regs, CAPTURE_REGISTERS * sizeof(uint32_t)), interrupts,
          replayCrc32(fbInfo, fbInfoBytes));
  if (!pictures.empty()) fprintf(d.file, " frames=%zu", pictures.size());
  for (const std::vector<uint32_t>& p : pictures)
    fprintf(d.file, " picture=%08x", replayCrc32(p.data(), p.size() * sizeof(uint32_t)));
  fputc('\n', d.file);
}
