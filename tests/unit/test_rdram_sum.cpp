// The checksum that tells whether the host wrote into the RDRAM under a render buffer:
// every change of one word and every exchange of two different words changes it, it
// says whether the range holds anything, and it never reads past RDRAM.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "rdp/rdp.h"
#include "renderer/rgl_internal.h"

namespace {

class RdramSum : public ::testing::Test {
 protected:
  void SetUp() override {
    rdram.assign(RDRAM_SIZE, 0);
    rdpMemory.rdram = rdram.data();
  }
  void TearDown() override { rdpMemory.rdram = nullptr; }
  void put(uint32_t address, uint32_t word) { memcpy(&rdram[address], &word, 4); }
  std::vector<uint8_t> rdram;
};

const uint32_t kStart = 0x100000, kWords = 1024, kEnd = kStart + 4 * kWords;

TEST_F(RdramSum, EveryChangedWordChangesTheSum) {
  for (uint32_t i = 0; i < kWords; i++) put(kStart + 4 * i, i * 2654435761u);
  int nonZero = 0;
  uint32_t before = rglRdramSum(kStart, kEnd, &nonZero);
  EXPECT_EQ(nonZero, 1);
  EXPECT_EQ(rglRdramSum(kStart, kEnd, nullptr), before) << "the same words, the same sum";
  const uint32_t flips[] = {1u, 0x80000000u, 0x00010000u, 0xFFFFFFFFu};
  int unchanged = 0;
  for (uint32_t i = 0; i < kWords; i++)
    for (uint32_t flip : flips) {
      uint32_t a = kStart + 4 * i, w;
      memcpy(&w, &rdram[a], 4);
      put(a, w ^ flip);
      if (rglRdramSum(kStart, kEnd, nullptr) == before && unchanged++ < 4)
        ADD_FAILURE() << "word " << i << " xor 0x" << std::hex << flip << " keeps the sum";
      put(a, w);
    }
  EXPECT_EQ(unchanged, 0);
}

TEST_F(RdramSum, ExchangingTwoWordsChangesTheSum) {
  for (uint32_t i = 0; i < kWords; i++) put(kStart + 4 * i, 0x1000 + i);
  uint32_t before = rglRdramSum(kStart, kEnd, nullptr);
  // Neighbours, the same lane of the sum, and words far apart.
  const uint32_t pairs[][2] = {{0, 1}, {0, 8}, {3, 11}, {5, 1000}, {1022, 1023}, {16, 528}};
  for (const auto& p : pairs) {
    uint32_t a = kStart + 4 * p[0], b = kStart + 4 * p[1];
    put(a, 0x1000 + p[1]);
    put(b, 0x1000 + p[0]);
    EXPECT_NE(rglRdramSum(kStart, kEnd, nullptr), before) << p[0] << " <-> " << p[1];
    put(a, 0x1000 + p[0]);
    put(b, 0x1000 + p[1]);
  }
}

TEST_F(RdramSum, RangesAndBlankMemory) {
  const struct {
    const char* what;
    uint32_t start, end;
    uint32_t word;  // stored at start's word, if inside RDRAM
    int nonZero;
  } cases[] = {
      {"blank memory", kStart, kEnd, 0, 0},
      {"one word set", kStart, kEnd, 0x00000001, 1},
      {"an empty range", kStart, kStart, 0x12345678, 0},
      {"an upside-down range", kEnd, kStart, 0x12345678, 0},
      {"a range past the end of RDRAM", RDRAM_SIZE - 8, RDRAM_SIZE + 0x100000, 5, 1},
      {"a range starting past RDRAM", RDRAM_SIZE, RDRAM_SIZE + 64, 0, 0},
      {"an unaligned start", kStart + 2, kStart + 8, 0x00FF0000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rdram.assign(RDRAM_SIZE, 0);
    if (c.start < RDRAM_SIZE) put(c.start & ~3u, c.word);
    int nonZero = -1;
    rglRdramSum(c.start, c.end, &nonZero);
    EXPECT_EQ(nonZero, c.nonZero);
  }
  // Blank ranges of different lengths are told apart; no memory gives nothing.
  rdram.assign(RDRAM_SIZE, 0);
  EXPECT_NE(rglRdramSum(kStart, kStart + 64, nullptr), rglRdramSum(kStart, kStart + 128, nullptr));
  rdpMemory.rdram = nullptr;
  int nonZero = -1;
  EXPECT_EQ(rglRdramSum(kStart, kEnd, &nonZero), 0u);
  EXPECT_EQ(nonZero, 0);
}

}  // namespace
