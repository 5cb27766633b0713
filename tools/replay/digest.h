// The replay's digest: one line per host call that sums up what the host can see of the
// plugin after the call (RDRAM, the 23 registers, the interrupts raised, the framebuffer
// query's answer) and, for a call that presented frames, the picture. Two builds of the
// plugin that give the same digest on a capture behaved the same on it.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "plugin/capture.h"

struct replayDigest_t {
  FILE* file = nullptr;
  long calls = 0;
  // CRC of each 4 KB RDRAM page and the page as it was when that CRC was taken, so that
  // a call costs a comparison of RDRAM, not a CRC of all of it.
  std::vector<uint32_t> pageCrc;
  std::vector<uint8_t> shadow;
};

// The CRC-32 of `bytes` bytes (zlib's polynomial).
uint32_t replayCrc32(const void* data, size_t bytes);

// Opens `path` for writing; false when it cannot be.
bool replayDigestOpen(replayDigest_t& digest, const char* path);
// False when a line could not be written (errno holds the reason).
bool replayDigestClose(replayDigest_t& digest);
// One line for a call of the capture (`call` 0: the end of the replay, after the
// plugin was closed). `fbInfo` is the framebuffer query's answer after the call,
// `pictures` those of the frames it presented, in order.
void replayDigestCall(replayDigest_t& digest, uint32_t call, const uint8_t* rdram,
                      const uint32_t regs[CAPTURE_REGISTERS], int interrupts, const void* fbInfo,
                      size_t fbInfoBytes, const std::vector<std::vector<uint32_t>>& pictures);
