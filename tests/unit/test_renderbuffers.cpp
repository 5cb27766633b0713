// Render buffer table and list, depth records, the host's write notice and the list of
// framebuffers, without an OpenGL context.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "renderer/rgl.h"

namespace {

const rdpRect_t kFullClip = {320 << 2, 240 << 2, 0, 0};

// The list from the front, checking that it is circular and its links agree.
std::vector<rglRenderBuffer_t*> listOrder() {
  std::vector<rglRenderBuffer_t*> order;
  rglRenderBuffer_t* prev = RGL_RB_LIST_HEAD;
  for (rglRenderBuffer_t* b = rBufferHead.next; b != RGL_RB_LIST_HEAD; b = b->next) {
    EXPECT_EQ(b->prev, prev) << "broken back link";
    order.push_back(b);
    prev = b;
    if (order.size() > RGL_MAX_RBUFFERS) {
      ADD_FAILURE() << "list longer than the table";
      break;
    }
  }
  EXPECT_EQ(rBufferHead.prev, prev);
  return order;
}

bool boxEmpty(const rdpRect_t& r) { return r.xh == RDP_EMPTY_BOX_MIN; }

class RenderBuffers : public ::testing::Test {
 protected:
  void SetUp() override {
    rglClearRenderBuffers();
    nbChunks = renderedChunks = nbStrips = nbVtxs = 0;
    rdpState.clip = kFullClip;
  }
  void TearDown() override {
    nbChunks = renderedChunks = 0;
    rglClearRenderBuffers();
  }
  // Fills the table with 64 idle buffers 0x1000 apart; returns them in creation order.
  std::vector<rglRenderBuffer_t*> fillTable() {
    std::vector<rglRenderBuffer_t*> all;
    for (int i = 0; i < RGL_MAX_RBUFFERS; i++) {
      rglRenderBuffer_t* b = rglSelectRenderBuffer(0x1000u * (i + 1), 320, 2, 0);
      b->scissorBounds = {0, 0, RDP_EMPTY_BOX_MIN, RDP_EMPTY_BOX_MIN};  // as after a frame
      all.push_back(b);
    }
    return all;
  }
};

TEST_F(RenderBuffers, KeyIsAddressWidthAndSizeNotFormat) {
  rglRenderBuffer_t* a = rglSelectRenderBuffer(0x100000, 320, 2, RDP_FORMAT_RGBA);
  ASSERT_EQ(a, &rBuffers[0]);
  EXPECT_EQ(rglSelectRenderBuffer(0x100000, 320, 2, RDP_FORMAT_I), a);
  EXPECT_EQ(a->format, RDP_FORMAT_RGBA) << "the first format stays";
  EXPECT_EQ(nbRBuffers, 1);

  rglRenderBuffer_t* otherWidth = rglSelectRenderBuffer(0x100000, 160, 2, 0);
  rglRenderBuffer_t* otherSize = rglSelectRenderBuffer(0x100000, 320, 1, 0);
  EXPECT_EQ(otherWidth, &rBuffers[1]);
  EXPECT_EQ(otherSize, &rBuffers[2]);
  // Newly made buffers go to the front; finding one does not move it.
  EXPECT_EQ(listOrder(), (std::vector<rglRenderBuffer_t*>{otherSize, otherWidth, a}));
  EXPECT_EQ(rglSelectRenderBuffer(0x100000, 160, 2, 0), otherWidth);
  EXPECT_EQ(listOrder(), (std::vector<rglRenderBuffer_t*>{otherSize, otherWidth, a}));
}

TEST_F(RenderBuffers, NewBufferFields) {
  struct Case {
    int width, size, lineBytes;
  } cases[] = {{320, 0, 160}, {320, 1, 320}, {320, 2, 640}, {320, 3, 1280}, {1, 2, 2}};
  rdpState.clip = {100 << 2, 50 << 2, 8, 4};
  uint32_t address = 0x10000;
  for (const Case& c : cases) {
    rglRenderBuffer_t* b = rglSelectRenderBuffer(address, c.width, c.size, 3);
    EXPECT_EQ(b->lineBytes, c.lineBytes) << c.width << " pixels of size " << c.size;
    EXPECT_EQ(b->address, address);
    EXPECT_EQ(b->flags, 0u);
    EXPECT_EQ(b->scissorBounds.xl, 100 << 2);
    EXPECT_EQ(b->scissorBounds.yl, 50 << 2);
    EXPECT_EQ(b->scissorBounds.xh, 8);
    EXPECT_EQ(b->scissorBounds.yh, 4);
    EXPECT_TRUE(boxEmpty(b->drawnBounds));
    EXPECT_EQ(b->fbo, 0u);
    EXPECT_EQ(b->colorTexture, 0u);
    EXPECT_EQ(b->depthBuffer, nullptr);
    EXPECT_EQ(b->nbDepthSections, 0);
    EXPECT_EQ(b->chunkEnd, 0);
    address += 0x10000;
  }
}

TEST_F(RenderBuffers, MoveToFrontKeepsEveryBufferOnce) {
  rglRenderBuffer_t* a = rglSelectRenderBuffer(0x1000, 320, 2, 0);
  rglRenderBuffer_t* b = rglSelectRenderBuffer(0x2000, 320, 2, 0);
  rglRenderBuffer_t* c = rglSelectRenderBuffer(0x3000, 320, 2, 0);
  EXPECT_EQ(listOrder(), (std::vector<rglRenderBuffer_t*>{c, b, a}));
  rglMoveToFront(a);  // from the back
  EXPECT_EQ(listOrder(), (std::vector<rglRenderBuffer_t*>{a, c, b}));
  rglMoveToFront(c);  // from the middle
  EXPECT_EQ(listOrder(), (std::vector<rglRenderBuffer_t*>{c, a, b}));
  rglMoveToFront(c);  // already in front
  EXPECT_EQ(listOrder(), (std::vector<rglRenderBuffer_t*>{c, a, b}));
  rglMoveToFront(nullptr);
  rglMoveToFront(&rBuffers[10]);  // not in use: ignored
  EXPECT_EQ(listOrder(), (std::vector<rglRenderBuffer_t*>{c, a, b}));
}

TEST_F(RenderBuffers, ClearEmptiesEverythingAndStartsAtEntryZero) {
  rglRenderBuffer_t* a = rglSelectRenderBuffer(0x1000, 320, 2, 0);
  rglRenderBuffer_t* b = rglSelectRenderBuffer(0x2000, 320, 2, 0);
  a->drawnBounds = {10, 10, 0, 0};
  a->chunkEnd = 7;
  a->nbDepthSections = 3;
  curRBuffer = a;
  curZBuffer = b;
  rglFindDepthBuffer(0x2000, 640, 480);

  rglClearRenderBuffers();
  EXPECT_TRUE(listOrder().empty());
  EXPECT_EQ(nbRBuffers, 0);
  EXPECT_EQ(nbZBuffers, 0);
  EXPECT_EQ(curRBuffer, nullptr);
  EXPECT_EQ(curZBuffer, nullptr);
  for (int i = 0; i < RGL_MAX_RBUFFERS; i++) {
    EXPECT_TRUE(boxEmpty(rBuffers[i].drawnBounds)) << i;
    EXPECT_TRUE(boxEmpty(rBuffers[i].scissorBounds)) << i;
  }

  rglRenderBuffer_t* again = rglSelectRenderBuffer(0x9000, 64, 2, 0);
  EXPECT_EQ(again, &rBuffers[0]);
  // Nothing of the entry's earlier life is left to draw or write back.
  EXPECT_EQ(again->chunkEnd, 0);
  EXPECT_EQ(again->nbDepthSections, 0);
  EXPECT_TRUE(boxEmpty(again->drawnBounds));
  EXPECT_EQ(listOrder(), (std::vector<rglRenderBuffer_t*>{again}));
}

TEST_F(RenderBuffers, DeleteForgetsObjectsButKeepsPlaceAndBounds) {
  rglRenderBuffer_t* b = rglSelectRenderBuffer(0x1000, 320, 2, 0);
  b->flags = RGL_RB_DIRTY | RGL_RB_DEPTH;
  b->drawnBounds = {20, 20, 5, 5};
  b->nbDepthSections = 2;
  b->depthBuffer = rglFindDepthBuffer(0x1000, 64, 64);
  rdpRect_t scissor = b->scissorBounds;
  rglDeleteRenderBuffer(*b);
  EXPECT_TRUE(boxEmpty(b->drawnBounds));
  EXPECT_EQ(b->depthBuffer, nullptr);
  EXPECT_EQ(b->nbDepthSections, 0);
  EXPECT_EQ(b->fbo, 0u);
  EXPECT_EQ(b->colorTexture, 0u);
  EXPECT_EQ(b->flags, RGL_RB_DIRTY | RGL_RB_DEPTH);
  EXPECT_EQ(memcmp(&b->scissorBounds, &scissor, sizeof(scissor)), 0);
  EXPECT_EQ(listOrder(), (std::vector<rglRenderBuffer_t*>{b}));
}

// A full table: which buffer a new image takes over.
TEST_F(RenderBuffers, FullTableReusesLeastRecentIdleBuffer) {
  enum Busy {
    kIdle,
    kCurrentColour,
    kCurrentDepth,
    kScissorThisFrame,
    kPendingChunk,
    kPendingTexture,
    kDepthSection,
    kChunkEndAhead,
    kDrawnChunk
  };
  struct Case {
    const char* name;
    Busy tail;
    bool tailReused;
  } cases[] = {
      {"idle", kIdle, true},
      {"current colour image", kCurrentColour, false},
      {"current depth image", kCurrentDepth, false},
      {"scissor bounds grown this frame", kScissorThisFrame, false},
      {"target of a chunk not drawn yet", kPendingChunk, false},
      {"texture of a chunk not drawn yet", kPendingTexture, false},
      {"in a depth section", kDepthSection, false},
      {"chunkEnd past the drawn chunks", kChunkEndAhead, false},
      {"target of a chunk already drawn", kDrawnChunk, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rglClearRenderBuffers();
    std::vector<rglRenderBuffer_t*> all = fillTable();
    rglRenderBuffer_t* tail = all[0];  // the least recently selected
    ASSERT_EQ(rBufferHead.prev, tail);
    nbChunks = renderedChunks = 0;
    switch (c.tail) {
      case kIdle:
        break;
      case kCurrentColour:
        curRBuffer = tail;
        break;
      case kCurrentDepth:
        curZBuffer = tail;
        break;
      case kScissorThisFrame:
        tail->scissorBounds = kFullClip;
        break;
      case kPendingChunk:
        chunks[0].renderBuffer = all[5];
        chunks[1].renderBuffer = tail;
        chunks[1].flags = 0;
        nbChunks = 2;
        break;
      case kPendingTexture:
        chunks[0].renderBuffer = all[5];
        chunks[0].flags = 1u << 3;
        chunks[0].tiles[3].hiresBuffer = tail;
        nbChunks = 1;
        break;
      case kDepthSection:
        all[7]->depthSections[0] = {tail, 1};
        all[7]->nbDepthSections = 1;
        break;
      case kChunkEndAhead:
        tail->chunkEnd = 3;
        nbChunks = 3;
        for (int i = 0; i < 3; i++) chunks[i].renderBuffer = all[5];
        break;
      case kDrawnChunk:
        chunks[0].renderBuffer = tail;
        chunks[0].flags = 0;
        nbChunks = renderedChunks = 1;
        break;
    }
    rglRenderBuffer_t* expected = c.tailReused ? tail : all[1];
    expected->drawnBounds = {3, 3, 1, 1};
    expected->nbDepthSections = 0;

    rglRenderBuffer_t* b = rglSelectRenderBuffer(0x700000, 256, 2, 0);
    EXPECT_EQ(b, expected);
    EXPECT_EQ(nbRBuffers, RGL_MAX_RBUFFERS);
    EXPECT_EQ(b->address, 0x700000u);
    EXPECT_EQ(b->width, 256);
    EXPECT_EQ(b->lineBytes, 512);
    EXPECT_TRUE(boxEmpty(b->drawnBounds));
    std::vector<rglRenderBuffer_t*> order = listOrder();
    ASSERT_EQ(order.size(), (size_t)RGL_MAX_RBUFFERS);
    EXPECT_EQ(order.front(), b);
    EXPECT_EQ(std::set<rglRenderBuffer_t*>(order.begin(), order.end()).size(), order.size());
    // The new key is found again, the old one no longer.
    EXPECT_EQ(rglSelectRenderBuffer(0x700000, 256, 2, 0), b);
    curRBuffer = curZBuffer = nullptr;
    all[7]->nbDepthSections = 0;
    nbChunks = renderedChunks = 0;
  }
}

TEST_F(RenderBuffers, FullTablePrefersCleanBuffers) {
  std::vector<rglRenderBuffer_t*> all = fillTable();
  all[0]->flags |= RGL_RB_DIRTY;
  all[1]->flags |= RGL_RB_DIRTY;
  EXPECT_EQ(rglSelectRenderBuffer(0x700000, 320, 2, 0), all[2]);
  // With only dirty idle buffers left, the least recent of them.
  for (rglRenderBuffer_t* b : all) b->flags |= RGL_RB_DIRTY;
  EXPECT_EQ(rglSelectRenderBuffer(0x710000, 320, 2, 0), all[0]);
}

TEST_F(RenderBuffers, FullTableWithEveryBufferBusyKeepsAllKeys) {
  std::vector<rglRenderBuffer_t*> all = fillTable();
  for (rglRenderBuffer_t* b : all) b->scissorBounds = kFullClip;
  curRBuffer = all[0];
  curZBuffer = all[1];
  testing::internal::CaptureStderr();
  rglRenderBuffer_t* b = rglSelectRenderBuffer(0x700000, 320, 2, 0);
  rglRenderBuffer_t* again = rglSelectRenderBuffer(0x710000, 320, 2, 0);
  std::string err = testing::internal::GetCapturedStderr();
  // The images' drawing is dropped: never drawn into another image's buffer, and no key
  // changes.
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(again, nullptr);
  for (int i = 0; i < RGL_MAX_RBUFFERS; i++) EXPECT_EQ(all[i]->address, 0x1000u * (i + 1));
  EXPECT_EQ(nbRBuffers, RGL_MAX_RBUFFERS);
  EXPECT_EQ(listOrder().size(), (size_t)RGL_MAX_RBUFFERS);
  EXPECT_NE(err.find("all 64 render buffers in use"), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line, not one per call: " << err;
}

TEST_F(RenderBuffers, DepthRecordsPerAddressAndSize) {
  rglDepthBuffer_t* a = rglFindDepthBuffer(0x200000, 640, 480);
  EXPECT_EQ(rglFindDepthBuffer(0x200000, 640, 480), a);
  rglDepthBuffer_t* b = rglFindDepthBuffer(0x200000, 256, 256);
  rglDepthBuffer_t* c = rglFindDepthBuffer(0x300000, 640, 480);
  EXPECT_EQ(a, &zBuffers[0]);
  EXPECT_EQ(b, &zBuffers[1]);
  EXPECT_EQ(c, &zBuffers[2]);
  EXPECT_EQ(b->width, 256);
  EXPECT_EQ(b->height, 256);
  EXPECT_EQ(nbZBuffers, 3);
}

TEST_F(RenderBuffers, FullDepthTableReusesOldestUnattached) {
  for (int i = 0; i < RGL_MAX_ZBUFFERS; i++) rglFindDepthBuffer(0x10000u * i, 64, 64);
  rglRenderBuffer_t* user = rglSelectRenderBuffer(0x1000, 320, 2, 0);
  user->depthBuffer = &zBuffers[0];  // the oldest is attached
  rglDepthBuffer_t* z = rglFindDepthBuffer(0x500000, 128, 128);
  EXPECT_EQ(z, &zBuffers[1]);
  EXPECT_EQ(z->address, 0x500000u);
  EXPECT_EQ(z->width, 128);
  EXPECT_EQ(nbZBuffers, RGL_MAX_ZBUFFERS);
  for (int i = 0; i < nbZBuffers; i++)
    EXPECT_FALSE(zBuffers[i].address == 0x10000 && zBuffers[i].width == 64)
        << "old key kept in " << i;
  EXPECT_EQ(user->depthBuffer, &zBuffers[0]);

  // Every record attached: the oldest is taken and its users let go of it.
  for (int i = 1; i < RGL_MAX_ZBUFFERS; i++) {
    rglRenderBuffer_t* b = rglSelectRenderBuffer(0x100000 + 0x1000u * i, 320, 2, 0);
    b->depthBuffer = &zBuffers[i];
  }
  rglDepthBuffer_t* taken = rglFindDepthBuffer(0x600000, 32, 32);
  EXPECT_EQ(taken, &zBuffers[0]);
  EXPECT_EQ(user->depthBuffer, nullptr);
  for (int i = 0; i < nbRBuffers; i++)
    if (&rBuffers[i] != user) {
      EXPECT_NE(rBuffers[i].depthBuffer, nullptr) << i;
    }
}

// The host's write over a buffer's whole range: nothing drawn is written back over it,
// and the buffer's picture is older than RDRAM's.
TEST_F(RenderBuffers, HostWriteCleansBuffersHoldingTheWholeRange) {
  // `newer`: RDRAM holds a newer picture than the buffer, the write falling into its 239
  // lines of picture rather than into the line its range holds beyond them.
  struct Case {
    uint32_t address, bytes;
    bool cleaned, newer;
  } cases[] = {
      {0x100000, 4, true, true},                    // the first bytes
      {0x100000 + 640 * 239 - 4, 4, true, true},    // the picture's last bytes
      {0x100000 + 640 * 240 - 4, 4, true, false},   // the range's last bytes
      {0x100000 + 640 * 240 - 2, 4, false, false},  // runs past the end
      {0x0FFFFC, 4, false, false},                  // starts before
      {0x100010, 0xFFFFFFF8u, false, false},        // a count that would wrap round in 32 bits
      {0x80100000, 4, true, true},                  // the address is taken within RDRAM
  };
  rglRenderBuffer_t* b = rglSelectRenderBuffer(0x100000, 320, 2, 0);
  // The image ends after line 239: as the last preparation left it once the frame's
  // scissor bounds are emptied, or, before any preparation (no end yet), as this frame's
  // bounds down to line 239 give it.
  const rdpRect_t bounds[] = {{0, 0, RDP_EMPTY_BOX_MIN, RDP_EMPTY_BOX_MIN},
                              {320 << 2, 239 << 2, 0, 0}};
  for (const rdpRect_t& scissor : bounds) {
    for (const Case& c : cases) {
      b->scissorBounds = scissor;
      b->endAddress = boxEmpty(scissor) ? 0x100000 + 640 * 240 : 0;
      b->flags = RGL_RB_DIRTY | RGL_RB_DEPTH;
      b->imageHeight = 239;
      b->drawnBounds = {110, 70, 10, 20};
      rglFramebufferWrite(c.address, c.bytes);
      EXPECT_EQ((b->flags & RGL_RB_DIRTY) == 0, c.cleaned)
          << std::hex << c.address << "+" << c.bytes << ", bounds to " << scissor.yl;
      EXPECT_EQ(boxEmpty(b->drawnBounds), c.cleaned) << std::hex << c.address;
      EXPECT_EQ((b->flags & RGL_RB_HOST_WROTE) != 0, c.newer) << std::hex << c.address;
      EXPECT_TRUE(b->flags & RGL_RB_DEPTH) << "other flags stay";
    }
  }
}

TEST_F(RenderBuffers, FramebufferInfoListsTheFrontSix) {
  rglFbInfo_t info[RGL_FB_INFO_BUFFERS];
  memset(info, 0xEE, sizeof(info));
  rglFramebufferInfo(info);
  for (const rglFbInfo_t& e : info) {
    EXPECT_EQ(e.addr, 0u);
    EXPECT_EQ(e.size, 0u);
    EXPECT_EQ(e.width, 4u);
    EXPECT_EQ(e.height, 4u);
  }

  rglRenderBuffer_t* a = rglSelectRenderBuffer(0x100000, 320, 2, 0);
  rglRenderBuffer_t* b = rglSelectRenderBuffer(0x200000, 160, 1, 2);  // size and format ignored
  (void)a;
  (void)b;
  memset(info, 0xEE, sizeof(info));
  rglFramebufferInfo(info);
  EXPECT_EQ(info[0].addr, 0x200000u);
  EXPECT_EQ(info[0].size, 2u);
  EXPECT_EQ(info[1].addr, 0x100000u);
  EXPECT_EQ(info[1].size, 2u);
  for (int k = 2; k < RGL_FB_INFO_BUFFERS; k++) {
    EXPECT_EQ(info[k].addr, 0u) << k;
    EXPECT_EQ(info[k].size, 0u) << k;
    EXPECT_EQ(info[k].width, 4u) << k;
    EXPECT_EQ(info[k].height, 4u) << k;
  }
  rglMoveToFront(a);
  rglFramebufferInfo(info);
  EXPECT_EQ(info[0].addr, 0x100000u);
  EXPECT_EQ(info[1].addr, 0x200000u);

  // Only six entries are written, however many buffers there are.
  for (int i = 0; i < 10; i++) rglSelectRenderBuffer(0x300000 + 0x1000u * i, 320, 2, 0);
  rglFbInfo_t big[RGL_FB_INFO_BUFFERS + 1];
  memset(big, 0xEE, sizeof(big));
  rglFramebufferInfo(big);
  EXPECT_EQ(big[0].addr, 0x300000u + 0x1000u * 9);
  EXPECT_EQ(big[5].addr, 0x300000u + 0x1000u * 4);
  EXPECT_EQ(big[RGL_FB_INFO_BUFFERS].addr, 0xEEEEEEEEu);

  rglClearRenderBuffers();
  rglFramebufferInfo(info);
  EXPECT_EQ(info[0].addr, 0u);
  EXPECT_EQ(info[0].width, 4u);
}

// The host's thread reads the list while the render thread reorders it: every copy it
// gets is one the render thread published, never a mix of two.
TEST_F(RenderBuffers, FramebufferInfoIsConsistentWhileTheListChanges) {
  rglRenderBuffer_t* a = rglSelectRenderBuffer(0x100000, 320, 2, 0);
  rglRenderBuffer_t* b = rglSelectRenderBuffer(0x200000, 320, 2, 0);
  std::atomic<bool> done{false};
  std::thread render([&] {
    for (int i = 0; i < 20000; i++) rglMoveToFront(i & 1 ? a : b);
    done = true;
  });
  int torn = 0, reads = 0;
  while (!done || reads < 1000) {
    rglFbInfo_t info[RGL_FB_INFO_BUFFERS];
    rglFramebufferInfo(info);
    std::set<uint32_t> pair = {info[0].addr, info[1].addr};
    if (pair != std::set<uint32_t>{0x100000u, 0x200000u} || info[2].addr != 0 || info[2].width != 4)
      torn++;
    reads++;
  }
  render.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

}  // namespace
