// TMEM loads: palette, block and tile loads, the row interleave, the record of where TMEM
// bytes came from, and loads whose fields reach past TMEM or RDRAM.
#include <gtest/gtest.h>

#include <string>

#include "rdpcore.h"

using namespace rdpcmd;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

const uint32_t kImage = 0x20000;

// Texture image and tile 0 of the given texel size, line and TMEM address (bytes).
void setupTile(int size, int width, uint32_t address, int lineBytes, int tmemBytes,
               int tileSize = -1) {
  RdpCore::exec(setTextureImage(RDP_FORMAT_RGBA, size, width, address));
  RdpCore::exec(
      setTile(0, RDP_FORMAT_RGBA, tileSize < 0 ? size : tileSize, lineBytes / 8, tmemBytes / 8));
  rdpChanged = 0;
}

void fillWords(RdpCore& core, uint32_t address, int count) {
  for (int i = 0; i < count; i++) core.write32(address + 4 * i, 0xA0000000u + (uint32_t)i);
}

}  // namespace

// The four 16-bit lanes of the TMEM word at `offset` all hold `v`.
::testing::AssertionResult wordHolds(const RdpCore& core, uint32_t offset, uint16_t v) {
  for (uint32_t lane = 0; lane < 4; lane++)
    if (core.tmem16(offset + 2 * lane) != v)
      return ::testing::AssertionFailure()
             << "word " << std::hex << offset << " lane " << lane << " holds "
             << core.tmem16(offset + 2 * lane) << ", not " << v;
  return ::testing::AssertionSuccess();
}

TEST(TmemLoad, TlutOf256EntriesFillsEveryLaneOfOneWordEach) {
  RdpCore core;
  // The usual palette load: a 16-bit image through a 4-bit load tile.
  setupTile(RDP_PIXEL_SIZE_16BIT, 16, kImage, 0, 0x800, RDP_PIXEL_SIZE_4BIT);
  for (int i = 0; i < 256; i++) core.write16(kImage + 2 * i, (uint16_t)(0x1000 + i));
  memset(rdpTmem, 0xEE, sizeof rdpTmem);
  RdpCore::exec(loadTlut(0, 0, 0, 255 * 4, 0));
  EXPECT_EQ(rdpChanged, (uint32_t)(RDP_BITS_TLUT | RDP_BITS_TILE_SETTINGS));
  EXPECT_EQ(rdpTiles[0].sh, 255 * 4);
  for (int i = 0; i < 256; i++) ASSERT_TRUE(wordHolds(core, 0x800 + 8 * i, (uint16_t)(0x1000 + i)));
  for (int b = 0; b < 0x800; b++) ASSERT_EQ(rdpTmem[b], 0xEE) << b;
  for (int b = RDP_TMEM_BYTES; b < RDP_TMEM_IMAGE_BYTES; b++) ASSERT_EQ(rdpTmem[b], 0xEE) << b;
}

// The load tile's size sets how far apart the entries lie, the image's size what each
// entry is read from; a 32-bit load tile splits its 32 bits between the two halves.
TEST(TmemLoad, TlutEntriesFollowTheLoadTileAndTheImageSize) {
  const struct {
    const char* name;
    int imageSize, tileSize;
    uint32_t spacing;        // bytes from one entry's word to the next
    uint16_t first, second;  // the first two entries (of the upper half with a split)
    uint16_t lowFirst;       // the lower half's first word with a split, else unused
  } cases[] = {
      {"16-bit image, 4-bit tile", RDP_PIXEL_SIZE_16BIT, RDP_PIXEL_SIZE_4BIT, 8, 0x0001, 0x0203, 0},
      {"16-bit image, 8-bit tile", RDP_PIXEL_SIZE_16BIT, RDP_PIXEL_SIZE_8BIT, 16, 0x0001, 0x0203,
       0},
      {"16-bit image, 16-bit tile", RDP_PIXEL_SIZE_16BIT, RDP_PIXEL_SIZE_16BIT, 32, 0x0001, 0x0203,
       0},
      // An 8-bit texel and the one after it make the entry.
      {"8-bit image, 4-bit tile", RDP_PIXEL_SIZE_8BIT, RDP_PIXEL_SIZE_4BIT, 8, 0x0001, 0x0102, 0},
      // The upper 16 bits of each 32-bit texel.
      {"32-bit image, 4-bit tile", RDP_PIXEL_SIZE_32BIT, RDP_PIXEL_SIZE_4BIT, 8, 0x0001, 0x0405, 0},
      // Upper 16 bits to the lower half, lower 16 bits to the upper half.
      {"32-bit image, 32-bit tile", RDP_PIXEL_SIZE_32BIT, RDP_PIXEL_SIZE_32BIT, 32, 0x0203, 0x0607,
       0x0001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RdpCore core;
    setupTile(c.imageSize, 64, kImage, 0, 0x800, c.tileSize);
    // Bytes 0, 1, 2, ... of the image, so that every entry tells where it was read.
    for (int i = 0; i < 256; i++) core.write8(kImage + (uint32_t)i, (uint8_t)i);
    memset(rdpTmem, 0xEE, sizeof rdpTmem);
    RdpCore::exec(loadTlut(0, 0, 0, 15 << 2, 0));
    EXPECT_TRUE(wordHolds(core, 0x800, c.first));
    EXPECT_TRUE(wordHolds(core, 0x800 + c.spacing, c.second));
    // The words between two entries keep what they held.
    for (uint32_t b = 0x808; b < 0x800 + c.spacing; b++) ASSERT_EQ(rdpTmem[b], 0xEE) << b;
    // Sixteen entries and nothing past them.
    EXPECT_NE(rdpTmem[0x800 + 15 * c.spacing], 0xEE);
    EXPECT_EQ(rdpTmem[0x800 + 16 * c.spacing], 0xEE);
    if (c.tileSize == RDP_PIXEL_SIZE_32BIT) {
      EXPECT_TRUE(wordHolds(core, 0x000, c.lowFirst));
      EXPECT_TRUE(wordHolds(core, c.spacing, (uint16_t)(c.lowFirst + 0x0404)));
    } else {
      for (int b = 0; b < 0x800; b++) ASSERT_EQ(rdpTmem[b], 0xEE) << b;
    }
  }
}

TEST(TmemLoad, TlutStartsAtTheTilesCornerAndNeedsWholeByteTexels) {
  RdpCore core;
  // Row 2, column 4 of a 32-texel-wide image, rounded down to a word.
  setupTile(RDP_PIXEL_SIZE_16BIT, 32, kImage, 0, 0, RDP_PIXEL_SIZE_4BIT);
  for (int i = 0; i < 128; i++) core.write16(kImage + 2 * i, (uint16_t)i);
  RdpCore::exec(loadTlut(0, 4 << 2, 2 << 2, 7 << 2, 2 << 2));
  for (int i = 0; i < 4; i++) EXPECT_TRUE(wordHolds(core, 8 * i, (uint16_t)(2 * 32 + 4 + i))) << i;

  RdpCore again;
  setupTile(RDP_PIXEL_SIZE_4BIT, 32, kImage, 0, 0x800);
  for (int i = 0; i < 16; i++) again.write16(kImage + 2 * i, 0xFFFF);
  RdpCore::exec(loadTlut(0, 0, 0, 15 << 2, 0));
  EXPECT_EQ(rdpChanged, (uint32_t)(RDP_BITS_TLUT | RDP_BITS_TILE_SETTINGS));
  EXPECT_EQ(rdpTiles[0].sh, 15 << 2);
  for (int i = 0; i < RDP_TMEM_IMAGE_BYTES; i++) ASSERT_EQ(rdpTmem[i], 0) << i;
}

// TMEM addresses wrap at its end; the largest load stays inside TMEM and leaves the last
// entries it wrote.
TEST(TmemLoad, TlutPastTheEndOfTmemWraps) {
  RdpCore core;
  setupTile(RDP_PIXEL_SIZE_16BIT, 1024, kImage, 0, 0xFF0, RDP_PIXEL_SIZE_4BIT);
  for (int i = 0; i < 4; i++) core.write16(kImage + 2 * i, (uint16_t)(0x4000 + i));
  RdpCore::exec(loadTlut(0, 0, 0, 3 << 2, 0));
  for (int i = 0; i < 4; i++)
    EXPECT_TRUE(wordHolds(core, (0xFF0 + 8 * i) & 0xFFF, (uint16_t)(0x4000 + i))) << i;

  RdpCore big;
  setupTile(RDP_PIXEL_SIZE_16BIT, 1024, 0x7F0000, 0, 0xFF8, RDP_PIXEL_SIZE_16BIT);
  // 1024 x 1024 entries 32 bytes apart from 0xFF8: the last one, entry 2^20 - 1, lies at
  // 0xFF8 + 32 (2^20 - 1) = 0xFD8 (mod 4096), read 2 (2^20 - 1) bytes into the image (where
  // RDRAM addresses wrap).
  uint32_t last = (0x7F0000 + 2 * ((1u << 20) - 1)) & 0x7FFFFF;
  big.write16(last, 0x5A5A);
  memset(rdpTmem, 0xEE, sizeof rdpTmem);
  RdpCore::exec(loadTlut(0, 0, 0, 0xFFF, 0xFFF));
  for (int b = RDP_TMEM_BYTES; b < RDP_TMEM_IMAGE_BYTES; b++) ASSERT_EQ(rdpTmem[b], 0xEE) << b;
  EXPECT_TRUE(wordHolds(big, 0xFD8, 0x5A5A));
}

TEST(TmemLoad, BlockWordsPairsAndEndOfTmem) {
  const struct {
    const char* name;
    int tileSize;
    int tmem;
    int texels;  // 16-bit texels loaded
    int dxt;
    std::vector<int> words;  // TMEM word i of the load holds source word words[i]; -1 untouched
  } cases[] = {
      {"straight copy", 2, 0, 16, 0, {0, 1, 2, 3, 4, 5, 6, 7, -1}},
      {"stops at the end of TMEM", 2, 0xFF8, 16, 0, {0, 1}},
      {"16-bit lines of one word alternate", 2, 0, 16, 0x800, {0, 1, 3, 2, 4, 5, 7, 6, -1}},
      {"32-bit lines of two words swap 64-bit halves",
       3,
       0,
       16,
       0x400,
       {0, 1, 2, 3, 6, 7, 4, 5, -1}},
      {"odd word count copies one more with dxt", 2, 0, 10, 1, {0, 1, 2, 3, 4, 5, -1}},
      {"odd word count without dxt", 2, 0, 10, 0, {0, 1, 2, 3, 4, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RdpCore core;
    setupTile(RDP_PIXEL_SIZE_16BIT, 64, kImage, 8, c.tmem, c.tileSize);
    fillWords(core, kImage, 64);
    memset(rdpTmem, 0xEE, sizeof rdpTmem);
    RdpCore::exec(loadBlock(0, 0, 0, c.texels - 1, c.dxt));
    EXPECT_EQ(rdpChanged, (uint32_t)(RDP_BITS_TMEM | RDP_BITS_TILE_SETTINGS));
    for (size_t i = 0; i < c.words.size(); i++) {
      uint32_t want = c.words[i] < 0 ? 0xEEEEEEEEu : 0xA0000000u + (uint32_t)c.words[i];
      EXPECT_EQ(core.tmem32(c.tmem + 4 * i), want) << i;
    }
    EXPECT_EQ(core.tmem32(0xFFC), c.tmem == 0xFF8 ? 0xA0000001u : 0xEEEEEEEEu);
    if (c.tmem == 0xFF8) {
      EXPECT_EQ(core.tmem32(0), 0xEEEEEEEEu) << "no wrap to the start";
    }
    ASSERT_EQ(nbTmemAreas, 1);
    EXPECT_EQ(tmemAreas[0].start, c.tmem);
    EXPECT_EQ(tmemAreas[0].end, c.tmem + 2 * c.texels);
    EXPECT_EQ(tmemAreas[0].address, kImage);
    EXPECT_EQ(tmemAreas[0].stride, 0);
    EXPECT_EQ(tmemAreas[0].format, -1);
    EXPECT_EQ(tmemAreas[0].size, -1);
  }
}

TEST(TmemLoad, BlockFromAnInnerTexelStartsThere) {
  RdpCore core;
  setupTile(RDP_PIXEL_SIZE_16BIT, 64, kImage, 8, 0x100);
  fillWords(core, kImage, 1024);
  RdpCore::exec(loadBlock(0, 4, 2, 4 + 7, 0));
  const uint32_t start = kImage + (2 * 64 + 4) * 2;
  ASSERT_EQ(nbTmemAreas, 1);
  EXPECT_EQ(tmemAreas[0].address, start);
  EXPECT_EQ(tmemAreas[0].end, 0x100 + 16);
  for (int i = 0; i < 4; i++) EXPECT_EQ(core.tmem32(0x100 + 4 * i), core.read32(start + 4 * i));
}

// Load Tile and Load Block leave their coordinates in the tile's descriptor, as Set Tile
// Size would: Load Tile its sl, tl, sh and th (10.2), Load Block its sl, tl, sh and dxt in
// th. The other tiles keep theirs.
TEST(TmemLoad, LoadsSetTheTilesCoordinates) {
  const struct {
    const char* name;
    bool block;
    uint32_t sl, tl, sh, th;
  } cases[] = {
      {"tile_whole", false, 0, 0, 7 << 2, 3 << 2},
      {"tile_inner_corner", false, 2 << 2, 1 << 2, 5 << 2, 3 << 2},
      {"tile_fractions", false, 0x005, 0x00A, 0x01F, 0x00E},
      {"block", true, 0, 0, 63, 0x400},
      {"block_inner", true, 4, 2, 4 + 31, 0x800},
      {"block_no_dxt", true, 0, 0, 15, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RdpCore core;
    setupTile(RDP_PIXEL_SIZE_16BIT, 64, kImage, 16, 0);
    RdpCore::exec(setTile(3, RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 2, 0));
    RdpCore::exec(setTileSize(0, 0x111, 0x222, 0x333, 0x444));
    RdpCore::exec(setTileSize(3, 0x111, 0x222, 0x333, 0x444));
    fillWords(core, kImage, 1024);
    RdpCore::exec(c.block ? loadBlock(0, c.sl, c.tl, c.sh, c.th)
                          : loadTile(0, c.sl, c.tl, c.sh, c.th));
    EXPECT_EQ(rdpTiles[0].sl, c.sl);
    EXPECT_EQ(rdpTiles[0].tl, c.tl);
    EXPECT_EQ(rdpTiles[0].sh, c.sh);
    EXPECT_EQ(rdpTiles[0].th, c.th);
    EXPECT_TRUE(rdpChanged & RDP_BITS_TILE_SETTINGS);
    EXPECT_EQ(rdpTiles[3].sl, 0x111);
    EXPECT_EQ(rdpTiles[3].th, 0x444);
  }
}

TEST(TmemLoad, TileRowsInterleaveOddRows) {
  const uint32_t w = 4;
  RdpCore core;
  // 16-bit texel (x, y) holds 0x100 * y + x + 1.
  setupTile(RDP_PIXEL_SIZE_16BIT, w, kImage, 8, 0);
  for (uint32_t y = 0; y < 2; y++)
    for (uint32_t x = 0; x < w; x++)
      core.write16(kImage + 2 * (y * w + x), (uint16_t)(0x100 * y + x + 1));
  RdpCore::exec(loadTile(0, 0, 0, 3 << 2, 1 << 2));
  const int row0[] = {1, 0, 3, 2}, row1[] = {7, 6, 5, 4};
  for (uint32_t x = 0; x < w; x++) {
    EXPECT_EQ(core.tmem16(2 * row0[x]), x + 1) << x;
    EXPECT_EQ(core.tmem16(2 * row1[x]), 0x100 + x + 1) << x;
  }
  EXPECT_EQ(rdpChanged, (uint32_t)(RDP_BITS_TMEM | RDP_BITS_TILE_SETTINGS));
  ASSERT_EQ(nbTmemAreas, 1);
  EXPECT_EQ(tmemAreas[0].end, 16);
  EXPECT_EQ(tmemAreas[0].stride, 8);
  EXPECT_EQ(tmemAreas[0].size, RDP_PIXEL_SIZE_16BIT);

  // 8-bit: row 1 lands with its 32-bit halves exchanged.
  RdpCore bytes;
  setupTile(RDP_PIXEL_SIZE_8BIT, 16, kImage, 8, 0x100, RDP_PIXEL_SIZE_4BIT);
  for (int i = 0; i < 32; i++) bytes.write8(kImage + i, (uint8_t)(i + 1));
  RdpCore::exec(loadTile(0, 2 << 2, 0, 9 << 2, 1 << 2));
  EXPECT_EQ(rdpTiles[0].size, RDP_PIXEL_SIZE_8BIT) << "the tile takes the image's size";
  for (int j = 0; j < 8; j++) {
    EXPECT_EQ(rdpTmem[(0x100 + j) ^ 3], 2 + j + 1) << j;
    EXPECT_EQ(rdpTmem[(0x108 + j) ^ 7], 16 + 2 + j + 1) << j;
  }
  ASSERT_EQ(nbTmemAreas, 1);
  EXPECT_EQ(tmemAreas[0].address, kImage + 2);
  EXPECT_EQ(tmemAreas[0].end, 0x110);

  // 32-bit: a row takes twice the line, odd rows swap 64-bit halves.
  RdpCore words;
  setupTile(RDP_PIXEL_SIZE_32BIT, 2, kImage, 8, 0);
  fillWords(words, kImage, 4);
  RdpCore::exec(loadTile(0, 0, 0, 1 << 2, 1 << 2));
  EXPECT_EQ(words.tmem32(0), 0xA0000000u);
  EXPECT_EQ(words.tmem32(4), 0xA0000001u);
  EXPECT_EQ(words.tmem32(4 * 6), 0xA0000002u);
  EXPECT_EQ(words.tmem32(4 * 7), 0xA0000003u);
  ASSERT_EQ(nbTmemAreas, 1);
  EXPECT_EQ(tmemAreas[0].end, 32);
  EXPECT_EQ(tmemAreas[0].stride, 8);
}

TEST(TmemLoad, TileLoadsItCannotDoAreSkippedWithAMessage) {
  const struct {
    const char* name;
    int size;
    int width;
    int tmem;
    const char* message;
  } cases[] = {
      {"4-bit", RDP_PIXEL_SIZE_4BIT, 8, 0, "RDP: load_tile: size = 0\n"},
      {"32-bit past the end", RDP_PIXEL_SIZE_32BIT, 64, 0xF00,
       "rdp_load_tile 32-bit: tmem 0F00, width 64, height 2 = 128\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RdpCore core;
    setupTile(c.size, 64, kImage, 64, c.tmem);
    fillWords(core, kImage, 256);
    CaptureStderr();
    RdpCore::exec(loadTile(0, 0, 0, (c.width - 1) << 2, 1 << 2));
    EXPECT_EQ(GetCapturedStderr(), c.message);
    for (int i = 0; i < RDP_TMEM_IMAGE_BYTES; i++) ASSERT_EQ(rdpTmem[i], 0) << i;
    EXPECT_EQ(nbTmemAreas, 0);
  }
}

TEST(TmemLoad, TileLoadsStayInsideTmemAndRdram) {
  const struct {
    const char* name;
    int size;
    int lineBytes;
    int tmem;
    uint32_t address;
    int width, height;
  } cases[] = {
      {"8-bit, line 0", RDP_PIXEL_SIZE_8BIT, 0, 0xFF8, kImage, 300, 20},
      {"16-bit, line 0", RDP_PIXEL_SIZE_16BIT, 0, 0xFF8, kImage, 300, 20},
      {"8-bit, tall", RDP_PIXEL_SIZE_8BIT, 0x1FF * 8, 0, kImage, 1024, 1024},
      {"16-bit, tall", RDP_PIXEL_SIZE_16BIT, 0x1FF * 8, 0, kImage, 1024, 1024},
      {"16-bit, image past RDRAM", RDP_PIXEL_SIZE_16BIT, 64, 0, 0x1FFFFF0, 32, 32},
      {"32-bit, image past RDRAM", RDP_PIXEL_SIZE_32BIT, 8, 0, 0x1FFFFF0, 4, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RdpCore core;
    setupTile(c.size, 1024, c.address, c.lineBytes, c.tmem);
    for (uint32_t a = 0; a < 0x100; a += 4) {
      core.write32(a, 0x5A5A5A5A);
      core.write32(0x7FFF00 + a, 0x5A5A5A5A);
    }
    for (uint32_t a = kImage; a < kImage + 0x10000; a += 4) core.write32(a, 0x5A5A5A5A);
    RdpCore::exec(loadTile(0, 0, 0, (c.width - 1) << 2, (c.height - 1) << 2));
    // Something arrived, inside the 4 KB; the image's tail beyond it is untouched.
    int loaded = 0;
    for (int i = 0; i < RDP_TMEM_BYTES; i++) loaded += rdpTmem[i] == 0x5A;
    EXPECT_GT(loaded, 0);
    for (int i = RDP_TMEM_BYTES; i < RDP_TMEM_IMAGE_BYTES; i++) ASSERT_EQ(rdpTmem[i], 0) << i;
  }
  // Block loads of an image past RDRAM wrap into it.
  RdpCore core;
  setupTile(RDP_PIXEL_SIZE_32BIT, 1024, 0x1FFFFF0, 8, 0);
  core.write32(0x7FFFF0, 0x11111111);
  core.write32(0x000000, 0x22222222);
  RdpCore::exec(loadBlock(0, 0, 0, 1023, 0));
  EXPECT_EQ(core.tmem32(0), 0x11111111u);
  EXPECT_EQ(core.tmem32(16), 0x22222222u);
}

TEST(TmemAreas, LoadsRemoveTheAreasTheyOverlap) {
  RdpCore core;
  auto block = [](int tmem, int bytes) {
    setupTile(RDP_PIXEL_SIZE_8BIT, 64, kImage + (uint32_t)tmem, 8, tmem);
    RdpCore::exec(loadBlock(0, 0, 0, bytes - 1, 0));
  };
  block(0x400, 0x200);
  block(0x800, 0x200);
  block(0x000, 0x800);
  ASSERT_EQ(nbTmemAreas, 2);
  EXPECT_EQ(tmemAreas[0].start, 0x800);
  EXPECT_EQ(tmemAreas[1].start, 0x000);
  EXPECT_EQ(tmemAreas[1].end, 0x800);

  int stride = 7, end = 7, format = 7, size = 7;
  EXPECT_EQ(rdpGetTmemOrigin(0x100, &stride, &end, &format, &size), 0xFFFFFFFFu);
  EXPECT_EQ(stride + end + format + size, 28) << "nothing written without a match";
  EXPECT_EQ(rdpGetTmemOrigin(0x800, &stride, &end, &format, &size), kImage + 0x800);
  EXPECT_EQ(stride, 0);
  EXPECT_EQ(end, 0xA00);
  EXPECT_EQ(format, -1);
  EXPECT_EQ(size, -1);
}

TEST(TmemAreas, SeventeenthAreaEmptiesAFullList) {
  const struct {
    const char* name;
    int tmem;
    int expected;  // areas afterwards
  } cases[] = {
      {"overlapping none: the list starts over", 0x800, 1},
      {"overlapping one: it takes that one's place", 0x40, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RdpCore core;
    for (int i = 0; i < RDP_MAX_TMEM_AREAS; i++) {
      setupTile(RDP_PIXEL_SIZE_8BIT, 64, kImage, 8, 8 * i);
      RdpCore::exec(loadBlock(0, 0, 0, 7, 0));
    }
    ASSERT_EQ(nbTmemAreas, RDP_MAX_TMEM_AREAS);
    setupTile(RDP_PIXEL_SIZE_8BIT, 64, kImage + 0x4000, 8, c.tmem);
    RdpCore::exec(loadBlock(0, 0, 0, 7, 0));
    ASSERT_EQ(nbTmemAreas, c.expected);
    EXPECT_EQ(tmemAreas[nbTmemAreas - 1].start, c.tmem);
    EXPECT_EQ(tmemAreas[nbTmemAreas - 1].address, kImage + 0x4000);
  }
}
