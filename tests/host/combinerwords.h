// Mode words for combiner and render-mode tests, put together field by field in the
// layout the Set Combine Mode and Set Other Modes commands carry.
#pragma once

#include <stdint.h>
#include <string.h>

#include "renderer/rgl.h"

// One combiner cycle's eight input codes: colour sub A, sub B, multiply, add, then the
// same for alpha.
struct TestCombinerCycle {
  unsigned saRGB, sbRGB, mRGB, aRGB;
  unsigned saA, sbA, mA, aA;
};

static inline rdpModeWords_t testCombineWords(const TestCombinerCycle& c0,
                                              const TestCombinerCycle& c1) {
  rdpModeWords_t cm;
  cm.w0 = 0x3Cu << 24 | (c0.saRGB & 0xF) << 20 | (c0.mRGB & 0x1F) << 15 | (c0.saA & 7) << 12 |
          (c0.mA & 7) << 9 | (c1.saRGB & 0xF) << 5 | (c1.mRGB & 0x1F);
  cm.w1 = (c0.sbRGB & 0xF) << 28 | (c1.sbRGB & 0xF) << 24 | (c1.saA & 7) << 21 | (c1.mA & 7) << 18 |
          (c0.aRGB & 7) << 15 | (c0.sbA & 7) << 12 | (c0.aA & 7) << 9 | (c1.aRGB & 7) << 6 |
          (c1.sbA & 7) << 3 | (c1.aA & 7);
  return cm;
}

// Blender selectors of one blender cycle (P, A, M, B), placed in otherModes.w1.
static inline uint32_t testBlenderBits(int cycle, unsigned p, unsigned a, unsigned m, unsigned b) {
  int shift = cycle == 0 ? 0 : 2;
  return (p & 3) << (30 - shift) | (a & 3) << (26 - shift) | (m & 3) << (22 - shift) |
         (b & 3) << (18 - shift);
}

// Sample type bilinear, a bit of the first word.
#define TEST_OM_SAMPLE_BILINEAR 0x2000u
#define TEST_OM_FORCE_BLEND 0x4000u
#define TEST_OM_ALPHA_CVG_SELECT 0x2000u
#define TEST_OM_CVG_TIMES_ALPHA 0x1000u
#define TEST_OM_Z_UPDATE 0x20u
#define TEST_OM_Z_COMPARE 0x10u
#define TEST_OM_ALPHA_COMPARE 0x1u

static inline rdpModeWords_t testOtherModes(int cycleType, uint32_t w1) {
  rdpModeWords_t om;
  om.w0 = 0x2Fu << 24 | (uint32_t)(cycleType & 3) << 20;
  om.w1 = w1;
  return om;
}

// A chunk with the given modes and every other field zero.
static inline rglRenderChunk_t testChunk(const rdpModeWords_t& combine,
                                         const rdpModeWords_t& other) {
  rglRenderChunk_t chunk;
  memset(&chunk, 0, sizeof chunk);
  chunk.rdpState.combineModes = combine;
  chunk.rdpState.otherModes = other;
  return chunk;
}
