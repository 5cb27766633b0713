// Texel usage and render mode: which textures a primitive reads, and the depth and
// colour state a chunk is drawn with.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include "combinerwords.h"
#include "renderer/rgl.h"
#include "xwindow.h"

namespace {

// Codes that read nothing: colour sub A/B 15, multiply 31, add 7, alpha 7 (zero).
const TestCombinerCycle kNone = {15, 15, 31, 7, 7, 7, 7, 7};

// Gives a copy of c with one of its eight inputs set to code. c is passed by value, so kNone and
// the other shared constants stay as they are. field must be 0 to 7; nothing checks it.
TestCombinerCycle with(TestCombinerCycle c, int field, unsigned code) {
  // The order here fixes what a field number means: kFieldNames and the literal numbers in the
  // tests below rely on it. For example, with(kNone, 2, 9) sets mRGB to 9 and leaves the other
  // seven inputs reading nothing.
  unsigned* f[] = {&c.saRGB, &c.sbRGB, &c.mRGB, &c.aRGB, &c.saA, &c.sbA, &c.mA, &c.aA};
  *f[field] = code;
  return c;
}

// Builds a state from scratch instead of using the global rdpState, so the cases cannot affect
// each other. c0 and c1 are the first and second combiner cycles, w1 the low word of the other
// modes.
rdpState_t stateOf(int cycleType, const TestCombinerCycle& c0, const TestCombinerCycle& c1,
                   uint32_t w1 = 0) {
  rdpState_t s;
  // Everything but the two mode words is zero, so a usage result can depend only on the combiner
  // and other modes given.
  memset(&s, 0, sizeof s);
  s.combineModes = testCombineWords(c0, c1);
  s.otherModes = testOtherModes(cycleType, w1);
  return s;
}

// Labels for failure messages, in the same order as the pointer table in with().
const char* const kFieldNames[] = {"saRGB", "sbRGB", "mRGB", "aRGB", "saA", "sbA", "mA", "aA"};

// The cycle a primitive starts with: the first in two-cycle mode, the second (run alone)
// in one-cycle mode. Its TEXEL0 is the first texture, its TEXEL1 the second.
TEST(TexelUsage, EveryInputFieldOfTheStartingCycleCounts) {
  for (int field = 0; field < 8; field++) {
    for (int cycleType : {RDP_CYCLE_1CYCLE, RDP_CYCLE_2CYCLE}) {
      SCOPED_TRACE(testing::Message() << kFieldNames[field] << ", cycle type " << cycleType);
      bool one = cycleType == RDP_CYCLE_1CYCLE;
      // Code 1 selects TEXEL0 and code 2 TEXEL1 in each of the eight fields, so one loop can cover
      // them all.
      TestCombinerCycle reads0 = with(kNone, field, 1), reads1 = with(kNone, field, 2);
      // The reading cycle goes where the cycle type starts: second argument for one-cycle, first
      // for two-cycle. The other cycle is kNone, so the field under test is the only possible
      // source of a 1.
      rdpState_t t0 = one ? stateOf(cycleType, kNone, reads0) : stateOf(cycleType, reads0, kNone);
      EXPECT_EQ(rglT1Usage(t0), 1);
      EXPECT_EQ(rglT2Usage(t0), 0);
      rdpState_t t1 = one ? stateOf(cycleType, kNone, reads1) : stateOf(cycleType, reads1, kNone);
      EXPECT_EQ(rglT1Usage(t1), 0);
      EXPECT_EQ(rglT2Usage(t1), 1);
    }
  }
}

// In the second cycle of two-cycle mode the texels trade places: TEXEL1 there means the first
// texture and TEXEL0 the second. Code 2 in cycle 1 therefore gives usage 1, 0, and code 1 gives 0,
// 1.
TEST(TexelUsage, EveryInputFieldOfCycleOneCountsForTheOtherTexture) {
  for (int field = 0; field < 8; field++) {
    SCOPED_TRACE(testing::Message() << kFieldNames[field] << "1");
    rdpState_t t1 = stateOf(RDP_CYCLE_2CYCLE, kNone, with(kNone, field, 2));
    EXPECT_EQ(rglT1Usage(t1), 1);
    EXPECT_EQ(rglT2Usage(t1), 0);
    rdpState_t t0 = stateOf(RDP_CYCLE_2CYCLE, kNone, with(kNone, field, 1));
    EXPECT_EQ(rglT1Usage(t0), 0);
    EXPECT_EQ(rglT2Usage(t0), 1);
    // One-cycle mode ignores the first cycle's fields.
    rdpState_t one = stateOf(RDP_CYCLE_1CYCLE, with(kNone, field, 2), kNone);
    EXPECT_EQ(rglT1Usage(one), 0);
    EXPECT_EQ(rglT2Usage(one), 0);
    one = stateOf(RDP_CYCLE_1CYCLE, with(kNone, field, 1), kNone);
    EXPECT_EQ(rglT1Usage(one), 0);
    EXPECT_EQ(rglT2Usage(one), 0);
  }
}

TEST(TexelUsage, ModesAndEdgeCases) {
  const TestCombinerCycle all1 = {1, 1, 1, 1, 1, 1, 1, 1};
  const TestCombinerCycle all2 = {2, 2, 2, 2, 2, 2, 2, 2};
  // Six inputs read TEXEL1, the two subtrahends read nothing and no input reads TEXEL0. Where a
  // one-cycle case with this in cycle 1 still expects t1 = 1, that comes from coverage times
  // alpha.
  const TestCombinerCycle tex1Only = {2, 15, 2, 2, 2, 7, 2, 2};
  struct Case {
    const char* what;
    int cycleType;
    TestCombinerCycle c0, c1;
    // Coverage times alpha makes the first texture count even if the combiner reads nothing,
    // unless alpha-coverage select is set too. Fill stays at 0, 0 regardless.
    uint32_t w1;
    // Expected results of rglT1Usage and rglT2Usage. With TEXEL1_ALPHA (code 9) in mRGB of cycle
    // 1, one-cycle mode expects 0, 1 but two-cycle mode 1, 0, since the swap covers the alpha
    // codes as well.
    int t1, t2;
  } cases[] = {
      {"fill reads nothing, whatever the combiner", RDP_CYCLE_FILL, all1, all2, 0, 0, 0},
      {"fill with coverage times alpha", RDP_CYCLE_FILL, all2, all1, TEST_OM_CVG_TIMES_ALPHA, 0, 0},
      {"copy reads the first texture only", RDP_CYCLE_COPY, kNone, kNone, 0, 1, 0},
      {"copy with a combiner that reads both", RDP_CYCLE_COPY, all2, all1, 0, 1, 0},
      {"one-cycle TEXEL1 only", RDP_CYCLE_1CYCLE, kNone, tex1Only, 0, 0, 1},
      {"one-cycle TEXEL1 only, coverage times alpha", RDP_CYCLE_1CYCLE, kNone, tex1Only,
       TEST_OM_CVG_TIMES_ALPHA, 1, 1},
      {"one-cycle TEXEL1 only, coverage times alpha with alpha-coverage select", RDP_CYCLE_1CYCLE,
       kNone, tex1Only, TEST_OM_CVG_TIMES_ALPHA | TEST_OM_ALPHA_CVG_SELECT, 0, 1},
      {"one-cycle TEXEL1 only, alpha-coverage select alone", RDP_CYCLE_1CYCLE, kNone, tex1Only,
       TEST_OM_ALPHA_CVG_SELECT, 0, 1},
      {"one-cycle TEXEL1 in cycle 0 only", RDP_CYCLE_1CYCLE, tex1Only, kNone, 0, 0, 0},
      {"one-cycle TEXEL0 in cycle 0, TEXEL1 in cycle 1", RDP_CYCLE_1CYCLE, all1, tex1Only, 0, 0, 1},
      {"nothing read, coverage times alpha", RDP_CYCLE_1CYCLE, kNone, kNone,
       TEST_OM_CVG_TIMES_ALPHA, 1, 0},
      {"two-cycle, coverage times alpha", RDP_CYCLE_2CYCLE, kNone, kNone, TEST_OM_CVG_TIMES_ALPHA,
       1, 0},
      {"one-cycle mRGB1 TEXEL1_ALPHA", RDP_CYCLE_1CYCLE, kNone, with(kNone, 2, 9), 0, 0, 1},
      {"one-cycle mRGB1 TEXEL0_ALPHA", RDP_CYCLE_1CYCLE, kNone, with(kNone, 2, 8), 0, 1, 0},
      {"one-cycle mRGB0 TEXEL0_ALPHA is not read", RDP_CYCLE_1CYCLE, with(kNone, 2, 8), kNone, 0, 0,
       0},
      // Codes 8 and 9 mean texel alphas only in the colour multiply fields.
      {"saRGB 8 is zero", RDP_CYCLE_1CYCLE, kNone, with(kNone, 0, 8), 0, 0, 0},
      {"sbRGB 9 is zero", RDP_CYCLE_1CYCLE, kNone, with(kNone, 1, 9), 0, 0, 0},
      {"two-cycle saRGB0 8 is zero", RDP_CYCLE_2CYCLE, with(kNone, 0, 8), kNone, 0, 0, 0},
      {"two-cycle TEXEL1 only in cycle 1", RDP_CYCLE_2CYCLE, kNone, tex1Only, 0, 1, 0},
      {"two-cycle mRGB1 TEXEL1_ALPHA", RDP_CYCLE_2CYCLE, kNone, with(kNone, 2, 9), 0, 1, 0},
      {"two-cycle mRGB1 TEXEL0_ALPHA", RDP_CYCLE_2CYCLE, kNone, with(kNone, 2, 8), 0, 0, 1},
      {"two-cycle TEXEL0 in both cycles", RDP_CYCLE_2CYCLE, with(kNone, 0, 1), with(kNone, 0, 1), 0,
       1, 1},
      {"two-cycle TEXEL1 in both cycles", RDP_CYCLE_2CYCLE, with(kNone, 0, 2), with(kNone, 0, 2), 0,
       1, 1},
      {"two-cycle reads nothing", RDP_CYCLE_2CYCLE, kNone, kNone, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rdpState_t s = stateOf(c.cycleType, c.c0, c.c1, c.w1);
    EXPECT_EQ(rglT1Usage(s), c.t1);
    EXPECT_EQ(rglT2Usage(s), c.t2);
  }
}

// Checks rglRenderMode by reading the state back from OpenGL. The depth mask follows the update
// bit and the depth function the compare bit, each on its own, and both bits count only in
// one-cycle and two-cycle modes.
TEST(RenderMode, DepthAndColourStateFromTheChunk) {
  TestGLContext gl;
  // A fatal assertion, because the OpenGL calls below need a current context.
  ASSERT_TRUE(gl.open(64, 64)) << "an X display with GLX is needed (run under xvfb-run)";
  struct Case {
    const char* what;
    int cycleType;
    uint32_t w1;
    GLboolean depthWrite;
    GLint depthFunc;
  } cases[] = {
      {"fill ignores depth update and compare", RDP_CYCLE_FILL,
       TEST_OM_Z_UPDATE | TEST_OM_Z_COMPARE, GL_FALSE, GL_ALWAYS},
      {"copy ignores depth update and compare", RDP_CYCLE_COPY,
       TEST_OM_Z_UPDATE | TEST_OM_Z_COMPARE, GL_FALSE, GL_ALWAYS},
      {"update without compare", RDP_CYCLE_1CYCLE, TEST_OM_Z_UPDATE, GL_TRUE, GL_ALWAYS},
      {"compare without update", RDP_CYCLE_1CYCLE, TEST_OM_Z_COMPARE, GL_FALSE, GL_LESS},
      {"update and compare", RDP_CYCLE_1CYCLE, TEST_OM_Z_UPDATE | TEST_OM_Z_COMPARE, GL_TRUE,
       GL_LESS},
      {"neither", RDP_CYCLE_1CYCLE, 0, GL_FALSE, GL_ALWAYS},
      {"two-cycle update and compare", RDP_CYCLE_2CYCLE, TEST_OM_Z_UPDATE | TEST_OM_Z_COMPARE,
       GL_TRUE, GL_LESS},
      {"two-cycle update, other bits set", RDP_CYCLE_2CYCLE, 0xFFFFFFFFu & ~TEST_OM_Z_COMPARE,
       GL_TRUE, GL_ALWAYS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Start from the opposite state so that every value read back was written.
    glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_FALSE);
    glDepthMask(c.depthWrite ? GL_FALSE : GL_TRUE);
    glDepthFunc(c.depthFunc == GL_LESS ? GL_ALWAYS : GL_LESS);
    // The combiner reads nothing in any case here, so only the cycle type and w1 differ between
    // chunks.
    rglRenderChunk_t chunk =
        testChunk(testCombineWords(kNone, kNone), testOtherModes(c.cycleType, c.w1));
    rglRenderMode(chunk);
    // GL_COLOR_WRITEMASK returns four values, one per channel, so the array must hold four.
    GLboolean colorMask[4], depthMask;
    GLint depthFunc;
    glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    // All four channels must be writable in every case, fill and copy included.
    for (int i = 0; i < 4; i++) EXPECT_EQ(colorMask[i], GL_TRUE) << "channel " << i;
    EXPECT_EQ(depthMask, c.depthWrite);
    EXPECT_EQ(depthFunc, c.depthFunc);
    // glGetError also clears the error it returns, so an error raised in one case is reported
    // under that case's name.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  }
}

}  // namespace
