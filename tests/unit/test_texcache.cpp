// The texture cache: record order after a reset, least-recently-used eviction, the
// quick table and its generation counter, the main lookup by checksum.
#include <gtest/gtest.h>

#include "plugin/rgl_settings.h"
#include "tiletest.h"
#include "xwindow.h"

namespace {

class TexCache : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ctx_.open(64, 64)) << "no X display / OpenGL context";
    memset(rdpTmem, 0, sizeof rdpTmem);
    memset(&rdpState, 0, sizeof rdpState);
    nbTmemAreas = 0;
    rglOptions.hires_fb = 0;
    rglResetTextureCache();
  }
  void TearDown() override { rglResetTextureCache(); }

  // One 8-bit row of 8 bytes at `tmem` holding the host words a and b: its checksum
  // is ((a >> 3) | (a << 29)) + b.
  rglTexture_t* tileWithWords(uint32_t a, uint32_t b, int tmem = 0) {
    tmemPutWord(tmem, a);
    tmemPutWord(tmem + 4, b);
    rdpTile_t tile = makeTile(RDP_FORMAT_I, RDP_PIXEL_SIZE_8BIT, 8, 8, 1, tmem);
    rglTile_t rt;
    memset(&rt, 0, sizeof rt);
    rglTile(tile, rt, 0);
    return rt.tex;
  }

  TestGLContext ctx_;
};

TEST_F(TexCache, AfterResetRecordsAreTakenInArrayOrder) {
  EXPECT_EQ(listLength(freeTextures), RGL_MAX_TEXTURES);
  EXPECT_EQ(listLength(texturesByUsage), 0);
  int i = 0;
  for (rglTextureLink_t* l = freeTextures.next; l != &freeTextures; l = l->next, i++)
    ASSERT_EQ(rglTextureOfUsageLink(l), &rglTextures[i]);
  for (int b = 0; b < RGL_TEX_BUCKETS; b++) ASSERT_EQ(listLength(texturesByCrc[b]), 0);

  for (int n = 0; n < 3; n++) {
    rglTexture_t* t = tileWithWords(0x100 + n, 0);
    EXPECT_EQ(t, &rglTextures[n]) << "texture " << n;
    EXPECT_EQ(listPosition(texturesByUsage, &t->byUsage), n);
    rglTouchTMEM();
  }
  EXPECT_EQ(listLength(freeTextures), RGL_MAX_TEXTURES - 3);

  // A reset deletes every GL texture and starts again from record 0.
  unsigned id0 = rglTextures[0].id;
  ASSERT_TRUE(glIsTexture(id0));
  rglResetTextureCache();
  EXPECT_FALSE(glIsTexture(id0));
  EXPECT_EQ(rglTextures[0].id, 0u);
  EXPECT_EQ(rglTexCacheCounter, 1u);
  EXPECT_EQ(tileWithWords(0x500, 0), &rglTextures[0]);
}

TEST_F(TexCache, NewTextureStartsWithNoParametersSet) {
  rglTexture_t* t = rglNewTexture(0x1234);
  t->curWrapS = GL_REPEAT;
  t->curWrapT = GL_REPEAT;
  t->curFilter = GL_LINEAR;
  rglDeleteTexture(t);
  // The freed record goes to the end of the free list; take all others first.
  for (int i = 0; i < RGL_MAX_TEXTURES - 1; i++) rglNewTexture(i);
  rglTexture_t* again = rglNewTexture(0x1234);
  EXPECT_EQ(again, t);
  EXPECT_EQ(again->curWrapS, 0u);
  EXPECT_EQ(again->curWrapT, 0u);
  EXPECT_EQ(again->curFilter, 0u);
  EXPECT_GE(listPosition(texturesByCrc[0x12 ^ 0x34], &again->byCrc), 0);
}

TEST_F(TexCache, FullCacheEvictsTheLeastRecentlyUsed) {
  for (int n = 0; n < RGL_MAX_TEXTURES; n++) {
    rglTexture_t* t = rglNewTexture(n);
    glGenTextures(1, &t->id);
    glBindTexture(GL_TEXTURE_2D, t->id);
  }
  ASSERT_EQ(listLength(freeTextures), 0);
  unsigned oldest = rglTextures[0].id, second = rglTextures[1].id;
  ASSERT_TRUE(glIsTexture(oldest));

  rglTexture_t* t = rglNewTexture(0xABCDEF);
  EXPECT_EQ(t, &rglTextures[0]) << "the least recently used record is reused";
  EXPECT_FALSE(glIsTexture(oldest)) << "its GL texture is deleted";
  EXPECT_TRUE(glIsTexture(second));
  EXPECT_EQ(listPosition(texturesByUsage, &t->byUsage), RGL_MAX_TEXTURES - 1);
  EXPECT_EQ(listPosition(texturesByUsage, &rglTextures[1].byUsage), 0);
  // It has left its old bucket (checksum 0) for the new one.
  EXPECT_EQ(listPosition(texturesByCrc[0], &t->byCrc), -1);
  EXPECT_GE(listPosition(texturesByCrc[0xAB ^ 0xCD ^ 0xEF], &t->byCrc), 0);
  EXPECT_EQ(listLength(texturesByUsage), RGL_MAX_TEXTURES);
}

TEST_F(TexCache, QuickHitKeepsUsageOrderMainHitMovesToEnd) {
  rglTexture_t* a = tileWithWords(1, 2, 0x000);
  rglTexture_t* b = tileWithWords(3, 4, 0x100);
  ASSERT_NE(a, b);
  EXPECT_EQ(rglTexCache[0x000].tex, a);
  EXPECT_EQ(rglTexCache[0x100].tex, b);

  // Same generation: the quick table answers without looking at the texels, so even
  // changed bytes give the texture found there before, and the order stays a, b.
  EXPECT_EQ(tileWithWords(7, 7, 0x000), a);
  EXPECT_EQ(listPosition(texturesByUsage, &a->byUsage), 0);
  EXPECT_EQ(listPosition(texturesByUsage, &b->byUsage), 1);

  // A new generation: the checksum finds `a` again and makes it the most recent.
  rglTouchTMEM();
  EXPECT_EQ(tileWithWords(1, 2, 0x000), a);
  EXPECT_EQ(listPosition(texturesByUsage, &a->byUsage), 1);
  EXPECT_EQ(listPosition(texturesByUsage, &b->byUsage), 0);
  EXPECT_EQ(rglTexCache[0x000].counter, rglTexCacheCounter);
  EXPECT_EQ(listLength(texturesByUsage), 2);
}

TEST_F(TexCache, QuickHitNeedsSameFormatAndSize) {
  rglTexture_t* a = tileWithWords(1, 2, 0);
  rdpTile_t tile = makeTile(RDP_FORMAT_IA, RDP_PIXEL_SIZE_8BIT, 8, 8, 1);
  rglTile_t rt;
  memset(&rt, 0, sizeof rt);
  rglTile(tile, rt, 0);
  EXPECT_NE(rt.tex, a) << "another format at the same address";
  EXPECT_EQ(rglTexCache[0].tex, rt.tex);

  rdpTile_t taller = makeTile(RDP_FORMAT_IA, RDP_PIXEL_SIZE_8BIT, 8, 8, 2);
  rglTile_t rt2;
  memset(&rt2, 0, sizeof rt2);
  rglTile(taller, rt2, 0);
  EXPECT_NE(rt2.tex, rt.tex) << "another texture height at the same address";
  EXPECT_EQ(rt2.tex->h, 2);
}

// A texture made for a wide tile serves a narrower one with the same texels, never the
// reverse.
TEST_F(TexCache, MainLookupTileWidth) {
  struct Case {
    int firstWidth, secondWidth;
    bool shared;
  } cases[] = {{32, 16, true}, {16, 32, false}, {32, 32, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firstWidth << " then " << c.secondWidth);
    rglResetTextureCache();
    for (int i = 0; i < 32; i++) tmemPutTexel(0, 32, RDP_PIXEL_SIZE_8BIT, i, 0, 0x40 + i);
    rdpTile_t first = makeTile(RDP_FORMAT_I, RDP_PIXEL_SIZE_8BIT, 32, c.firstWidth, 1);
    rdpTile_t second = makeTile(RDP_FORMAT_I, RDP_PIXEL_SIZE_8BIT, 32, c.secondWidth, 1);
    rglTile_t rt1, rt2;
    memset(&rt1, 0, sizeof rt1);
    memset(&rt2, 0, sizeof rt2);
    rglTile(first, rt1, 0);
    rglTouchTMEM();
    rglTile(second, rt2, 0);
    ASSERT_EQ(rt1.tex->w, 32);
    ASSERT_EQ(rt2.tex->w, 32);
    EXPECT_EQ(rt1.tex->crc, rt2.tex->crc);
    EXPECT_EQ(rt1.tex == rt2.tex, c.shared);
    EXPECT_EQ(listLength(texturesByUsage), c.shared ? 1 : 2);
  }
}

TEST_F(TexCache, CounterWrapResetsTheCache) {
  rglTexture_t* a = tileWithWords(1, 2, 0x000);
  unsigned id = a->id;
  ASSERT_TRUE(glIsTexture(id));

  // An ordinary touch only advances the generation.
  rglTouchTMEM();
  EXPECT_EQ(rglTexCacheCounter, 2u);
  EXPECT_TRUE(glIsTexture(id));
  EXPECT_EQ(listLength(texturesByUsage), 1);

  rglTexCacheCounter = 0xFFFFFFFF;
  rglTexCache[0x000].counter = 0xFFFFFFFF;
  rglTexCache[0x100] = {0xFFFFFFFF, a};
  rglTouchTMEM();
  EXPECT_EQ(rglTexCacheCounter, 1u);
  EXPECT_FALSE(glIsTexture(id));
  EXPECT_EQ(listLength(texturesByUsage), 0);
  EXPECT_EQ(listLength(freeTextures), RGL_MAX_TEXTURES);
  for (int i = 0; i < RGL_TEX_QUICK_ENTRIES; i++) {
    ASSERT_NE(rglTexCache[i].counter, rglTexCacheCounter) << "entry " << i << " still valid";
    ASSERT_EQ(rglTexCache[i].tex, nullptr);
  }
  // The same texels are decoded afresh into the first record.
  rglTexture_t* again = tileWithWords(1, 2, 0x000);
  EXPECT_EQ(again, &rglTextures[0]);
  EXPECT_TRUE(glIsTexture(again->id));
}

TEST_F(TexCache, ChecksumsSharingABucketAreToldApart) {
  // 0x01020304 and 0x04030201 have the same XOR of bytes (4).
  const uint32_t c1 = 0x01020304, c2 = 0x04030201;
  rglTexture_t* t1 = tileWithWords(0, c1);
  ASSERT_EQ(t1->crc, c1);
  rglTouchTMEM();
  rglTexture_t* t2 = tileWithWords(0, c2);
  ASSERT_EQ(t2->crc, c2);
  EXPECT_NE(t1, t2);
  rglTextureHead_t& bucket = texturesByCrc[4];
  EXPECT_EQ(listLength(bucket), 2);
  EXPECT_EQ(listPosition(bucket, &t1->byCrc), 0);
  EXPECT_EQ(listPosition(bucket, &t2->byCrc), 1);
  rglTouchTMEM();
  EXPECT_EQ(tileWithWords(0, c1), t1);
  rglTouchTMEM();
  EXPECT_EQ(tileWithWords(0, c2), t2);
  EXPECT_EQ(listLength(texturesByUsage), 2);
}

TEST_F(TexCache, DeleteReturnsRecordToTheFreeList) {
  rglTexture_t* a = tileWithWords(1, 2);
  unsigned id = a->id;
  unsigned id2;
  glGenTextures(1, &id2);
  glBindTexture(GL_TEXTURE_2D, id2);
  a->id2 = id2;
  rglDeleteTexture(a);
  EXPECT_FALSE(glIsTexture(id));
  EXPECT_FALSE(glIsTexture(id2));
  EXPECT_EQ(a->id, 0u);
  EXPECT_EQ(a->id2, 0u);
  EXPECT_EQ(listLength(texturesByUsage), 0);
  EXPECT_EQ(listLength(texturesByCrc[0x20 ^ 0x02]), 0);  // checksum 0x20000002
  EXPECT_EQ(listPosition(freeTextures, &a->byUsage), RGL_MAX_TEXTURES - 1);
}

}  // namespace
