// The chunk builder without OpenGL: when primitives share a chunk, what a chunk keeps of
// the state, which render buffers it selects, and what it records in them.
#include <gtest/gtest.h>

#include "handover.h"
#include "plugin/screen.h"
#include "renderer/rgl.h"
#include "testhost.h"

namespace {

const uint32_t kColorA = 0x100000, kColorB = 0x180000, kDepth = 0x200000;

rdpRect_t box(int xh, int yh, int xl, int yl) {
  rdpRect_t r;
  r.xh = (uint16_t)(xh * 4);
  r.yh = (uint16_t)(yh * 4);
  r.xl = (uint16_t)(xl * 4);
  r.yl = (uint16_t)(yl * 4);
  return r;
}

void expectBox(const rdpRect_t& got, const rdpRect_t& want, const char* what) {
  EXPECT_EQ(got.xh, want.xh) << what;
  EXPECT_EQ(got.yh, want.yh) << what;
  EXPECT_EQ(got.xl, want.xl) << what;
  EXPECT_EQ(got.yl, want.yl) << what;
}

class Chunks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(rglHasContext()) << "these tests run the chunk builder without OpenGL";
    rglClose();  // empties the arrays and the render buffer table
    rdpState = rdpState_t{};
    rdpState.clip = box(0, 0, 320, 240);
    rdpState.otherModes.w0 = (uint32_t)RDP_CYCLE_1CYCLE << 20;
    setColorImage(kColorA, 320);
    rdpZbAddress = kDepth;
    rdpZbAddressSet = 1;
    rglChanged = 0xFFFFFFFF;  // as after a screen open
  }

  static void setColorImage(uint32_t address, int width, int size = RDP_PIXEL_SIZE_16BIT,
                            int format = RDP_FORMAT_RGBA) {
    rdpFbAddress = address;
    rdpFbWidth = width;
    rdpFbSize = size;
    rdpFbFormat = format;
    rglChanged |= RDP_BITS_FB_SETTINGS;
  }

  static void setDepthModes(bool compare, bool update) {
    rdpState.otherModes.w1 &= ~0x30u;
    rdpState.otherModes.w1 |= (compare ? 0x10u : 0) | (update ? 0x20u : 0);
    rglChanged |= RDP_BITS_OTHER_MODES;
  }

  // One untextured primitive, appended the way Geometry appends: prepare, then one strip
  // of four vertices in the current chunk.
  static void primitive() {
    rglPrepareRendering(0, 0, 0);
    ASSERT_NE(curChunk, nullptr);
    ASSERT_LT(nbStrips, RGL_MAX_STRIPS);
    ASSERT_LE(nbVtxs, RGL_MAX_VTXS - 4);
    rglStrip_t& s = strips[nbStrips++];
    curChunk->nbStrips++;
    s.flags = RGL_STRIP_ZBUFFER;
    s.tilenum = 0;
    s.nbVtxs = 4;
    s.vtxs = &vtxs[nbVtxs];
    nbVtxs += 4;
  }

  static rglRenderBuffer_t* bufferAt(uint32_t address, int width) {
    for (int i = 0; i < nbRBuffers; i++)
      if (rBuffers[i].address == address && rBuffers[i].width == width) return &rBuffers[i];
    return nullptr;
  }
};

TEST_F(Chunks, ReservingWithoutAContextRefusesThePrimitive) {
  EXPECT_EQ(rglReserve(1, 4), 0);
  EXPECT_EQ(nbChunks, 0);
}

// Any bit of rdpChanged between two primitives means a state command ran (even one that
// stored the same value again): the second primitive gets a chunk of its own.
TEST_F(Chunks, AnyStateChangeStartsAChunkAndNoChangeSharesOne) {
  const struct {
    uint32_t bits;
    int chunks;
  } cases[] = {
      {0, 1},
      {RDP_BITS_COMBINE_MODES, 2},
      {RDP_BITS_OTHER_MODES, 2},
      {RDP_BITS_CLIP, 2},
      {RDP_BITS_BLEND_COLOR, 2},
      {RDP_BITS_PRIM_COLOR, 2},
      {RDP_BITS_ENV_COLOR, 2},
      {RDP_BITS_FOG_COLOR, 2},
      {RDP_BITS_FB_SETTINGS, 2},
      {RDP_BITS_ZB_SETTINGS, 2},
      {RDP_BITS_TI_SETTINGS, 2},
      {RDP_BITS_TMEM, 2},
      {RDP_BITS_TLUT, 2},
      {RDP_BITS_TILE_SETTINGS, 2},
      {RDP_BITS_FILL_COLOR, 2},
      {RDP_BITS_MISC, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    SetUp();
    primitive();
    EXPECT_EQ(rglChanged, 0u) << "a chunk takes the state and clears the mask";
    rglChanged |= c.bits;
    primitive();
    ASSERT_EQ(nbChunks, c.chunks);
    EXPECT_EQ(nbStrips, 2);
    EXPECT_EQ(nbVtxs, 8);
    // Each chunk's strips follow those of the chunk before.
    if (c.chunks == 1) {
      EXPECT_EQ(chunks[0].nbStrips, 2);
    } else {
      EXPECT_EQ(chunks[0].nbStrips, 1);
      EXPECT_EQ(chunks[1].nbStrips, 1);
      EXPECT_EQ(chunks[1].strips, chunks[0].strips + 1);
    }
    EXPECT_EQ(curChunk, &chunks[nbChunks - 1]);
  }
}

// Until a Set Mask Image names a depth image there is none: no render buffer is made for
// one (a phantom at address 0 would stand for textures loaded from low RDRAM), and
// primitives without a state change still share a chunk.
TEST_F(Chunks, NoDepthImageBeforeAMaskImageIsSet) {
  rdpZbAddressSet = 0;
  rdpZbAddress = 0;
  setDepthModes(true, true);
  primitive();
  primitive();
  EXPECT_EQ(curZBuffer, nullptr);
  EXPECT_EQ(nbChunks, 1);
  EXPECT_EQ(nbRBuffers, 1) << "the colour image only";
  ASSERT_NE(curRBuffer, nullptr);
  EXPECT_EQ(curRBuffer->address, kColorA);
  EXPECT_NE(curRBuffer->flags & RGL_RB_COLOR_IMAGE, 0u);

  rdpZbAddress = kDepth;
  rdpZbAddressSet = 1;
  rglChanged |= RDP_BITS_ZB_SETTINGS;
  primitive();
  ASSERT_NE(curZBuffer, nullptr);
  EXPECT_EQ(curZBuffer->address, kDepth);
  EXPECT_EQ(curZBuffer->flags & RGL_RB_COLOR_IMAGE, 0u) << "a depth image is no picture";
}

TEST_F(Chunks, AChunkCopiesTheStateAtItsStart) {
  rdpState.primColor = 0x11223344;
  rdpState.fillColor = 0xFFFCFFFC;
  rdpState.primitiveZ = 0x1234;
  rdpState.convertK[5] = -5;
  primitive();
  rdpState.primColor = 0x55667788;  // no bit: the chunk keeps the old value
  primitive();
  ASSERT_EQ(nbChunks, 1);
  const rglRenderChunk_t& c = chunks[0];
  EXPECT_EQ(c.rdpState.primColor, 0x11223344u);
  EXPECT_EQ(c.rdpState.fillColor, 0xFFFCFFFCu);
  EXPECT_EQ(c.rdpState.primitiveZ, 0x1234u);
  EXPECT_EQ(c.rdpState.convertK[5], -5);
  EXPECT_EQ(c.depthAddress, kDepth);
  EXPECT_EQ(c.flags, 0u);
  EXPECT_EQ(c.renderBuffer, bufferAt(kColorA, 320));
}

// What a chunk keeps of the combine and other-modes words depends on its cycle type; the
// global state itself is never masked.
TEST_F(Chunks, StateIsMaskedByCycleType) {
  for (int cycle = 0; cycle < 4; cycle++) {
    SCOPED_TRACE(cycle);
    SetUp();
    rdpState.combineModes = {0xFFFFFFFF, 0xFFFFFFFF};
    rdpState.otherModes = {0xFFCFFFFF | (uint32_t)cycle << 20, 0xFFFFFFFF};
    primitive();
    const rdpModeWords_t& cm = chunks[0].rdpState.combineModes;
    const rdpModeWords_t& om = chunks[0].rdpState.otherModes;
    EXPECT_EQ(rdpState.combineModes.w1, 0xFFFFFFFFu);
    EXPECT_EQ(rdpState.otherModes.w1, 0xFFFFFFFFu);
    EXPECT_EQ(om.w0, rdpState.otherModes.w0) << "the first other-modes word is kept whole";
    EXPECT_EQ(om.w1 & 0xFFFF, 0xFFFFu) << "the low half of the other modes is always kept";
    EXPECT_EQ(cm.w0 >> 24, 0xFFu) << "the command byte stays";

    int firstCycle = RDP_GETCM_SARGB0(cm) + RDP_GETCM_MRGB0(cm) + RDP_GETCM_SAA0(cm) +
                     RDP_GETCM_MA0(cm) + RDP_GETCM_SBRGB0(cm) + RDP_GETCM_ARGB0(cm) +
                     RDP_GETCM_SBA0(cm) + RDP_GETCM_AA0(cm);
    int secondCycle = RDP_GETCM_SARGB1(cm) + RDP_GETCM_MRGB1(cm) + RDP_GETCM_SAA1(cm) +
                      RDP_GETCM_MA1(cm) + RDP_GETCM_SBRGB1(cm) + RDP_GETCM_ARGB1(cm) +
                      RDP_GETCM_SBA1(cm) + RDP_GETCM_AA1(cm);
    int firstBlend = RDP_GETOM_BLEND_P0(om) + RDP_GETOM_BLEND_A0(om) + RDP_GETOM_BLEND_M0(om) +
                     RDP_GETOM_BLEND_B0(om);
    int secondBlend = RDP_GETOM_BLEND_P1(om) + RDP_GETOM_BLEND_A1(om) + RDP_GETOM_BLEND_M1(om) +
                      RDP_GETOM_BLEND_B1(om);
    const int allFirstCycle = 15 + 31 + 7 + 7 + 15 + 7 + 7 + 7;
    const int allSecondCycle = allFirstCycle;
    switch (cycle) {
      case RDP_CYCLE_1CYCLE:
        // The combiner's second cycle, the blender's first.
        EXPECT_EQ(firstCycle, 0);
        EXPECT_EQ(secondCycle, allSecondCycle);
        EXPECT_EQ(cm.w0, 0xFF0001FFu);
        EXPECT_EQ(cm.w1, 0x0FFC01FFu);
        EXPECT_EQ(firstBlend, 12);
        EXPECT_EQ(secondBlend, 0);
        break;
      case RDP_CYCLE_2CYCLE:
        EXPECT_EQ(cm.w0, 0xFFFFFFFFu);
        EXPECT_EQ(cm.w1, 0xFFFFFFFFu);
        EXPECT_EQ(om.w1, 0xFFFFFFFFu);
        EXPECT_EQ(secondCycle, allSecondCycle);
        break;
      default:  // copy and fill read neither combiner nor blender
        EXPECT_EQ(cm.w0, 0xFF000000u);
        EXPECT_EQ(cm.w1, 0u);
        EXPECT_EQ(om.w1, 0x0000FFFFu);
        EXPECT_EQ(firstBlend + secondBlend, 0);
        break;
    }
  }
}

// Two chunks whose states differ only in fields their cycle type ignores carry equal words;
// in one-cycle mode those are the combiner's first-cycle fields.
TEST_F(Chunks, FieldsTheCycleIgnoresDoNotDistinguishChunks) {
  rdpState.combineModes = {0x000001FF, 0x0FFC01FF};
  primitive();
  rdpState.combineModes = {0x00FFFFFF, 0xFFFFFFFF};  // first-cycle fields differ
  rglChanged |= RDP_BITS_COMBINE_MODES;
  primitive();
  rdpState.combineModes = {0x00FFFFFE, 0xFFFFFFFF};  // a second-cycle field differs
  rglChanged |= RDP_BITS_COMBINE_MODES;
  primitive();
  ASSERT_EQ(nbChunks, 3);
  EXPECT_EQ(chunks[0].rdpState.combineModes.w0, chunks[1].rdpState.combineModes.w0);
  EXPECT_EQ(chunks[0].rdpState.combineModes.w1, chunks[1].rdpState.combineModes.w1);
  EXPECT_NE(chunks[1].rdpState.combineModes.w0, chunks[2].rdpState.combineModes.w0);
}

// The same through the command handlers: every state command starts a chunk, even when
// it stores the value the state already holds; Set Convert and the syncs start none.
TEST_F(Chunks, StateCommandsBetweenPrimitives) {
  using namespace rdpcmd;
  const struct {
    const char* name;
    uint64_t command;
    int chunks;
  } cases[] = {
      {"set prim color, same value", setPrimColor(0), 2},
      {"set env color", setEnvColor(0), 2},
      {"set blend color", setBlendColor(0), 2},
      {"set fog color", setFogColor(0), 2},
      {"set fill color", rdpcmd::setFillColor(0), 2},
      {"set prim depth", setPrimDepth(0, 0), 2},
      {"set scissor, same box", setScissor(0, 0, 320 * 4, 240 * 4), 2},
      {"set other modes, same modes", setOtherModes(0, 0), 2},
      {"set combine", setCombine(0, 0), 2},
      {"set color image, same image", rdpcmd::setColorImage(RDP_FORMAT_RGBA, 2, 320, kColorA), 2},
      {"set mask image, same image", setMaskImage(kDepth), 2},
      {"set texture image", setTextureImage(RDP_FORMAT_RGBA, 2, 32, 0x300000), 2},
      {"set tile", setTile(0, RDP_FORMAT_RGBA, 2, 8, 0), 2},
      {"set tile size", setTileSize(0, 0, 0, 28, 28), 2},
      {"set convert", setConvert(5), 1},
      {"sync pipe", syncPipe(), 1},
      {"sync tile", syncTile(), 1},
      {"sync load", syncLoad(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    primitive();
    uint32_t w0 = (uint32_t)(c.command >> 32), w1 = (uint32_t)c.command;
    rdp_command_table[RDP_OPCODE(w0)](w0, w1);
    testHandOverChanged();
    primitive();
    EXPECT_EQ(nbChunks, c.chunks);
  }
}

// The colour buffer's scissor bounds are the union of the non-empty scissor boxes under
// which its chunks were made.
TEST_F(Chunks, ScissorBoundsGrowOnlyByNonEmptyBoxes) {
  const struct {
    rdpRect_t clip;
    uint32_t bits;
    rdpRect_t bounds;  // after the primitive
    const char* what;
  } steps[] = {
      {box(10, 20, 100, 120), RDP_BITS_CLIP, box(10, 20, 100, 120), "first box"},
      {box(5, 30, 90, 200), RDP_BITS_CLIP, box(5, 20, 100, 200), "grows left and down"},
      {box(200, 0, 100, 300), RDP_BITS_CLIP, box(5, 20, 100, 200), "xh above xl: empty"},
      {box(0, 300, 400, 250), RDP_BITS_CLIP, box(5, 20, 100, 200), "yh above yl: empty"},
      {box(0, 0, 300, 10), RDP_BITS_PRIM_COLOR, box(5, 20, 100, 200), "no scissor change"},
      {box(0, 0, 300, 10), RDP_BITS_FB_SETTINGS, box(0, 0, 300, 200), "new colour image"},
      {box(300, 210, 300, 210), RDP_BITS_CLIP, box(0, 0, 300, 210), "one point is not empty"},
  };
  rdpState.clip = steps[0].clip;
  for (const auto& s : steps) {
    rdpState.clip = s.clip;
    rglChanged |= s.bits;
    primitive();
    rglRenderBuffer_t* b = bufferAt(kColorA, 320);
    ASSERT_NE(b, nullptr);
    expectBox(b->scissorBounds, s.bounds, s.what);
  }
}

TEST_F(Chunks, ColourImageSwitchEndsThePreviousBuffersChunks) {
  primitive();
  rglChanged |= RDP_BITS_PRIM_COLOR;
  primitive();
  rglRenderBuffer_t* a = bufferAt(kColorA, 320);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->chunkEnd, 1) << "the chunk being filled is not counted yet";
  EXPECT_EQ(curRBuffer, a);

  setColorImage(kColorB, 320);
  primitive();
  rglRenderBuffer_t* b = bufferAt(kColorB, 320);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(nbChunks, 3);
  EXPECT_EQ(a->chunkEnd, 2) << "A ends where the chunk for B begins";
  EXPECT_EQ(b->chunkEnd, 2);
  EXPECT_EQ(chunks[2].renderBuffer, b);
  EXPECT_EQ(rBufferHead.next, b) << "the selected colour buffer is moved to the front";

  rglChanged |= RDP_BITS_PRIM_COLOR;
  primitive();
  EXPECT_EQ(a->chunkEnd, 2);
  EXPECT_EQ(b->chunkEnd, 3);

  // Back to A: the same buffer again, and B's chunks end at the new one.
  setColorImage(kColorA, 320);
  primitive();
  EXPECT_EQ(curRBuffer, a);
  EXPECT_EQ(b->chunkEnd, 4);
  EXPECT_EQ(a->chunkEnd, 4);
  EXPECT_EQ(rBufferHead.next, a);
}

// The depth image's buffer is found by address alone; only when there is none is one
// made, as a 16-bit RGBA image as wide as the colour image.
TEST_F(Chunks, DepthImageBufferIsFoundByAddress) {
  // An 8-bit intensity image drawn at what later becomes the depth address.
  setColorImage(kDepth, 64, RDP_PIXEL_SIZE_8BIT, RDP_FORMAT_I);
  rdpZbAddress = 0x300000;
  rdpZbAddressSet = 1;
  primitive();
  rglRenderBuffer_t* existing = bufferAt(kDepth, 64);
  ASSERT_NE(existing, nullptr);
  setColorImage(kColorA, 320);
  rdpZbAddress = kDepth;
  rdpZbAddressSet = 1;
  rglChanged |= RDP_BITS_ZB_SETTINGS;
  primitive();
  EXPECT_EQ(curZBuffer, existing) << "any width and size at the address will do";
  EXPECT_EQ(nbRBuffers, 3);

  SetUp();
  primitive();
  ASSERT_NE(curZBuffer, nullptr);
  EXPECT_EQ(curZBuffer->address, kDepth);
  EXPECT_EQ(curZBuffer->width, 320);
  EXPECT_EQ(curZBuffer->size, RDP_PIXEL_SIZE_16BIT);
  EXPECT_EQ(curZBuffer->format, RDP_FORMAT_RGBA);
  EXPECT_EQ(nbRBuffers, 2);

  // A new depth address, with no other change of image, selects its buffer as well.
  rdpZbAddress = kDepth + 0x40000;
  rdpZbAddressSet = 1;
  rglChanged |= RDP_BITS_OTHER_MODES;
  primitive();
  EXPECT_EQ(curZBuffer->address, kDepth + 0x40000);
}

// A chunk that tests or updates depth marks the depth image's buffer; a section records
// which colour buffer drew with it, unless the depth image is the colour image itself.
TEST_F(Chunks, DepthUseIsRecordedInTheDepthImagesBuffer) {
  const struct {
    int cycle;
    bool compare, update, sameImage;
    bool depthFlag;
    int sections;
  } cases[] = {
      {RDP_CYCLE_1CYCLE, true, false, false, true, 1},
      {RDP_CYCLE_1CYCLE, false, true, false, true, 1},
      {RDP_CYCLE_2CYCLE, true, true, false, true, 1},
      {RDP_CYCLE_1CYCLE, false, false, false, false, 0},
      {RDP_CYCLE_COPY, true, true, false, false, 0},
      {RDP_CYCLE_FILL, true, true, false, false, 0},
      {RDP_CYCLE_1CYCLE, true, true, true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "cycle " << c.cycle << " compare " << c.compare << " update "
                                    << c.update << " same " << c.sameImage);
    SetUp();
    rdpState.otherModes.w0 = (uint32_t)c.cycle << 20;
    setDepthModes(c.compare, c.update);
    if (c.sameImage) rdpZbAddress = kColorA;
    primitive();
    ASSERT_NE(curZBuffer, nullptr);
    EXPECT_EQ((curZBuffer->flags & RGL_RB_DEPTH) != 0, c.depthFlag);
    EXPECT_EQ(curZBuffer->nbDepthSections, c.sections);
    if (c.sections) {
      EXPECT_EQ(curZBuffer->depthSections[0].buffer, curRBuffer);
      EXPECT_EQ(curZBuffer->depthSections[0].chunkEnd, 1);
    }
  }
}

TEST_F(Chunks, DepthSectionsFollowTheColourBuffers) {
  setDepthModes(true, true);
  primitive();  // chunk 0: A
  rglChanged |= RDP_BITS_PRIM_COLOR;
  primitive();  // chunk 1: A, extends the section
  rglRenderBuffer_t* z = curZBuffer;
  rglRenderBuffer_t* a = curRBuffer;
  ASSERT_EQ(z->nbDepthSections, 1);
  EXPECT_EQ(z->depthSections[0].chunkEnd, 2);

  setColorImage(kColorB, 320);
  primitive();  // chunk 2: B
  rglRenderBuffer_t* b = curRBuffer;
  ASSERT_EQ(z->nbDepthSections, 2);
  EXPECT_EQ(z->depthSections[1].buffer, b);
  EXPECT_EQ(z->depthSections[1].chunkEnd, 3);

  setDepthModes(false, false);
  primitive();  // chunk 3: B without depth, no section change
  EXPECT_EQ(z->depthSections[1].chunkEnd, 3);

  setColorImage(kColorA, 320);
  setDepthModes(true, false);
  primitive();  // chunk 4: A again, a third section
  ASSERT_EQ(z->nbDepthSections, 3);
  EXPECT_EQ(z->depthSections[2].buffer, a);
  EXPECT_EQ(z->depthSections[2].chunkEnd, 5);
  EXPECT_EQ(z->depthSections[0].chunkEnd, 2);
}

// Without a reservation nothing makes room, yet no array or section table is written
// past: a whole frame of state changes and colour image switches beyond every capacity.
TEST_F(Chunks, BeyondTheCapacitiesNothingIsWrittenPastAnArray) {
  setDepthModes(true, true);
  const int primitives = RGL_MAX_CHUNKS + 5000;
  for (int i = 0; i < primitives; i++) {
    if (i % 2)
      rglChanged |= RDP_BITS_PRIM_COLOR;
    else
      setColorImage(i % 4 ? kColorA : kColorB, 320);
    rglPrepareRendering(0, 0, 0);
    ASSERT_NE(curChunk, nullptr);
    ASSERT_GE(curChunk, chunks);
    ASSERT_LT(curChunk, chunks + RGL_MAX_CHUNKS);
    ASSERT_LE(nbChunks, RGL_MAX_CHUNKS);
    if (nbStrips < RGL_MAX_STRIPS) {
      strips[nbStrips++] = rglStrip_t{0, 0, RGL_STRIP_ZBUFFER, &vtxs[nbVtxs]};
      curChunk->nbStrips++;
    }
  }
  EXPECT_EQ(nbChunks, RGL_MAX_CHUNKS);
  ASSERT_NE(curZBuffer, nullptr);
  EXPECT_EQ(curZBuffer->nbDepthSections, RGL_MAX_DEPTH_SECTIONS);
  // The last chunk took the strips that came after the array filled.
  EXPECT_EQ(chunks[RGL_MAX_CHUNKS - 1].nbStrips, primitives - RGL_MAX_CHUNKS + 1);
  EXPECT_NE(rglChanged, 0u) << "the state change waits for a free chunk";
}

}  // namespace
