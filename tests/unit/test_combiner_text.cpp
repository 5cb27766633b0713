// The combiner description: the one- and two-cycle texts of combine-mode and other-mode
// words, the input tables, and copy and fill modes leaving the last text in place.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "renderer/rgl.h"

namespace {

// One combiner cycle's input codes, in the order of the printed equation.
struct Cycle {
  uint32_t saRGB, sbRGB, mRGB, aRGB, saA, sbA, mA, aA;
};
// One blender cycle: first colour p, first factor a, second colour m, second factor b.
struct Blend {
  uint32_t p, a, m, b;
};

// Packs the fields into the combine-mode words as the Set_Combine command carries them.
rdpModeWords_t combineWords(const Cycle& c0, const Cycle& c1) {
  rdpModeWords_t cm;
  cm.w0 = (0x3Cu << 24) | (c0.saRGB << 20) | (c0.mRGB << 15) | (c0.saA << 12) | (c0.mA << 9) |
          (c1.saRGB << 5) | c1.mRGB;
  cm.w1 = (c0.sbRGB << 28) | (c1.sbRGB << 24) | (c1.saA << 21) | (c1.mA << 18) | (c0.aRGB << 15) |
          (c0.sbA << 12) | (c0.aA << 9) | (c1.aRGB << 6) | (c1.sbA << 3) | c1.aA;
  return cm;
}

// Other-mode words: the cycle type in w0, the two blender cycles in w1's top half.
rdpModeWords_t otherWords(uint32_t cycleType, const Blend& b0, const Blend& b1) {
  rdpModeWords_t om;
  om.w0 = (0x2Fu << 24) | (cycleType << 20);
  om.w1 = (b0.p << 30) | (b1.p << 28) | (b0.a << 26) | (b1.a << 24) | (b0.m << 22) | (b1.m << 20) |
          (b0.b << 18) | (b1.b << 16);
  return om;
}

std::string describe(uint32_t cycleType, const Cycle& c0, const Cycle& c1, const Blend& b0,
                     const Blend& b1) {
  rdpState_t state;
  memset(&state, 0, sizeof(state));
  state.combineModes = combineWords(c0, c1);
  state.otherModes = otherWords(cycleType, b0, b1);
  const rdpState_t before = state;
  const std::string text = rglCombiner2String(state);
  EXPECT_EQ(memcmp(&before, &state, sizeof(state)), 0) << "the state was changed";
  return text;
}

const Cycle kZero = {15, 15, 31, 7, 7, 7, 7, 7};
const Blend kBlend0 = {0, 0, 0, 0};

// The only state in which nothing has been written yet: a fresh process. Runs this test's
// body in a process of its own, started anew, so that earlier tests cannot have called it.
TEST(CombinerText, EmptyBeforeAnyDescription) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (uint32_t cycle : {RDP_CYCLE_COPY, RDP_CYCLE_FILL}) {
    EXPECT_EXIT(
        {
          rdpState_t state;
          memset(&state, 0, sizeof(state));
          state.otherModes.w0 = cycle << 20;
          state.combineModes = combineWords({1, 2, 3, 4, 1, 2, 3, 4}, kZero);
          exit(rglCombiner2String(state)[0] == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

TEST(CombinerText, OneAndTwoCycleTexts) {
  const struct {
    const char* what;
    uint32_t cycleType;
    Cycle c0, c1;
    Blend b0, b1;
    const char* text;
  } cases[] = {
      {"shade only, one cycle",
       RDP_CYCLE_1CYCLE,
       {15, 15, 31, 4, 7, 7, 7, 4},
       {15, 15, 31, 4, 7, 7, 7, 4},
       kBlend0,
       kBlend0,
       "c = [ (0 - 0) * 0 + SHADE | (0 - 0) * 0 + SHADE ]\n"
       "PREVA*PREV + (1.0-ALPHA)*PREV\n"},
      // One cycle runs the second combiner cycle and the first blender cycle alone.
      {"one cycle: combiner cycle 1, blender cycle 0",
       RDP_CYCLE_1CYCLE,
       {4, 4, 4, 4, 4, 4, 4, 4},
       {1, 2, 3, 5, 1, 2, 3, 5},
       {1, 1, 3, 1},
       {2, 2, 2, 2},
       "c = [ (TEXEL0 - TEXEL1) * PRIM + ENV | (TEXEL0 - TEXEL1) * PRIM + ENV ]\n"
       "FOGA*FRAG + FRAGA*FOG\n"},
      // Colour sub B has inputs of its own at 6 and 7: the key centre and K4.
      {"sub B codes 6 and 7",
       RDP_CYCLE_2CYCLE,
       {0, 6, 14, 0, 0, 0, 0, 0},
       {0, 7, 0, 0, 0, 0, 0, 0},
       kBlend0,
       kBlend0,
       "c = [ (PREV - KEY_CENTER) * PRIM_LOD_FRAC + PREV | (PREV - PREV) * LOD_FRACTION + PREV ]\n"
       "c = [ (PREV - K4) * PREV + PREV | (PREV - PREV) * LOD_FRACTION + PREV ]\n"
       "PREVA*PREV + (1.0-ALPHA)*PREV\n"
       "PREVA*PREV + (1.0-ALPHA)*PREV\n"},
      {"multiply and add codes",
       RDP_CYCLE_2CYCLE,
       {6, 8, 6, 6, 6, 6, 6, 6},
       {7, 15, 7, 7, 7, 7, 0, 7},
       {2, 2, 2, 2},
       {3, 3, 3, 3},
       "c = [ (1 - 0) * KEY_SCALE + 1 | (1 - 1) * PRIM_LOD_FRAC + 1 ]\n"
       "c = [ (NOISE - 0) * PREV_ALPHA + 0 | (0 - 0) * LOD_FRACTION + 0 ]\n"
       "SHADEA*BLEND + 1*BLEND\n"
       "0*FOG + 0*FOG\n"},
      {"colour multiply 13 and 15",
       RDP_CYCLE_2CYCLE,
       {3, 4, 13, 3, 3, 4, 5, 3},
       {5, 0, 15, 2, 2, 5, 4, 2},
       {1, 2, 0, 3},
       {0, 3, 1, 2},
       "c = [ (PRIM - SHADE) * LOD_FRACTION + PRIM | (PRIM - SHADE) * ENV + PRIM ]\n"
       "c = [ (ENV - PREV) * K5 + TEXEL1 | (TEXEL1 - ENV) * SHADE + TEXEL1 ]\n"
       "SHADEA*FRAG + 0*PREV\n"
       "0*PREV + 1*FRAG\n"},
      {"colour multiply past 15 reads 0",
       RDP_CYCLE_1CYCLE,
       kZero,
       {1, 1, 16, 1, 1, 1, 1, 1},
       kBlend0,
       kBlend0,
       "c = [ (TEXEL0 - TEXEL0) * 0 + TEXEL0 | (TEXEL0 - TEXEL0) * TEXEL0 + TEXEL0 ]\n"
       "PREVA*PREV + (1.0-ALPHA)*PREV\n"},
      {"colour multiply alpha inputs",
       RDP_CYCLE_2CYCLE,
       {2, 2, 9, 2, 2, 2, 2, 2},
       {2, 2, 10, 2, 2, 2, 2, 2},
       kBlend0,
       kBlend0,
       "c = [ (TEXEL1 - TEXEL1) * TEXEL1_ALPHA + TEXEL1 | (TEXEL1 - TEXEL1) * TEXEL1 + TEXEL1 ]\n"
       "c = [ (TEXEL1 - TEXEL1) * PRIM_ALPHA + TEXEL1 | (TEXEL1 - TEXEL1) * TEXEL1 + TEXEL1 ]\n"
       "PREVA*PREV + (1.0-ALPHA)*PREV\n"
       "PREVA*PREV + (1.0-ALPHA)*PREV\n"},
      {"shade, env and lod alpha inputs",
       RDP_CYCLE_2CYCLE,
       {0, 0, 11, 0, 0, 0, 0, 0},
       {0, 0, 12, 0, 0, 0, 0, 0},
       kBlend0,
       kBlend0,
       "c = [ (PREV - PREV) * SHADE_ALPHA + PREV | (PREV - PREV) * LOD_FRACTION + PREV ]\n"
       "c = [ (PREV - PREV) * ENV_ALPHA + PREV | (PREV - PREV) * LOD_FRACTION + PREV ]\n"
       "PREVA*PREV + (1.0-ALPHA)*PREV\n"
       "PREVA*PREV + (1.0-ALPHA)*PREV\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describe(c.cycleType, c.c0, c.c1, c.b0, c.b1), c.text);
  }
}

// Splits a description into its lines, each without its line break.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

// The input names of every code, from the RDP's combiner and blender inputs.
const char* const kSubA[16] = {"PREV", "TEXEL0", "TEXEL1", "PRIM", "SHADE", "ENV", "1", "NOISE",
                               "0",    "0",      "0",      "0",    "0",     "0",   "0", "0"};
const char* const kSubB[16] = {"PREV",       "TEXEL0", "TEXEL1", "PRIM", "SHADE", "ENV",
                               "KEY_CENTER", "K4",     "0",      "0",    "0",     "0",
                               "0",          "0",      "0",      "0"};
const char* const kMultiply[32] = {"PREV",
                                   "TEXEL0",
                                   "TEXEL1",
                                   "PRIM",
                                   "SHADE",
                                   "ENV",
                                   "KEY_SCALE",
                                   "PREV_ALPHA",
                                   "TEXEL0_ALPHA",
                                   "TEXEL1_ALPHA",
                                   "PRIM_ALPHA",
                                   "SHADE_ALPHA",
                                   "ENV_ALPHA",
                                   "LOD_FRACTION",
                                   "PRIM_LOD_FRAC",
                                   "K5",
                                   "0",
                                   "0",
                                   "0",
                                   "0",
                                   "0",
                                   "0",
                                   "0",
                                   "0",
                                   "0",
                                   "0",
                                   "0",
                                   "0",
                                   "0",
                                   "0",
                                   "0",
                                   "0"};
const char* const kAdd[8] = {"PREV", "TEXEL0", "TEXEL1", "PRIM", "SHADE", "ENV", "1", "0"};
const char* const kAlphaMultiply[8] = {"LOD_FRACTION", "TEXEL0", "TEXEL1",        "PRIM",
                                       "SHADE",        "ENV",    "PRIM_LOD_FRAC", "0"};
const char* const kBlendColour[4] = {"PREV", "FRAG", "BLEND", "FOG"};
const char* const kBlendFirstFactor[4] = {"PREVA", "FOGA", "SHADEA", "0"};
const char* const kBlendSecondFactor[4] = {"(1.0-ALPHA)", "FRAGA", "1", "0"};

// Every code of every combiner input, in either cycle, prints its own name in its own
// place of its cycle's line; the other inputs, all at a code that reads 0, stay 0.
TEST(CombinerText, EveryCombinerCodeOfEitherCycle) {
  const struct {
    const char* field;
    uint32_t Cycle::*code;
    const char* const* names;
    uint32_t count;
  } fields[] = {
      {"colour sub A", &Cycle::saRGB, kSubA, 16},
      {"colour sub B", &Cycle::sbRGB, kSubB, 16},
      {"colour multiply", &Cycle::mRGB, kMultiply, 32},
      {"colour add", &Cycle::aRGB, kAdd, 8},
      {"alpha sub A", &Cycle::saA, kAdd, 8},
      {"alpha sub B", &Cycle::sbA, kAdd, 8},
      {"alpha multiply", &Cycle::mA, kAlphaMultiply, 8},
      {"alpha add", &Cycle::aA, kAdd, 8},
  };
  for (int cycle = 0; cycle < 2; cycle++) {
    for (size_t f = 0; f < sizeof fields / sizeof fields[0]; f++) {
      for (uint32_t code = 0; code < fields[f].count; code++) {
        SCOPED_TRACE(testing::Message()
                     << "cycle " << cycle << ", " << fields[f].field << " " << code);
        Cycle set[2] = {kZero, kZero};
        set[cycle].*fields[f].code = code;
        const char* names[8] = {"0", "0", "0", "0", "0", "0", "0", "0"};
        names[f] = fields[f].names[code];
        char line[128];
        snprintf(line, sizeof line, "c = [ (%s - %s) * %s + %s | (%s - %s) * %s + %s ]", names[0],
                 names[1], names[2], names[3], names[4], names[5], names[6], names[7]);
        const std::vector<std::string> text =
            lines(describe(RDP_CYCLE_2CYCLE, set[0], set[1], kBlend0, kBlend0));
        ASSERT_EQ(text.size(), 4u);
        EXPECT_EQ(text[cycle], line);
        EXPECT_EQ(text[1 - cycle], "c = [ (0 - 0) * 0 + 0 | (0 - 0) * 0 + 0 ]");
      }
    }
  }
}

// Every code of every blender input, in either cycle, prints its own name in its own
// place of its cycle's line.
TEST(CombinerText, EveryBlenderCodeOfEitherCycle) {
  const Blend base = {0, 3, 0, 3};  // PREV colours, 0 factors
  for (int cycle = 0; cycle < 2; cycle++) {
    for (int field = 0; field < 4; field++) {
      for (uint32_t code = 0; code < 4; code++) {
        SCOPED_TRACE(testing::Message()
                     << "cycle " << cycle << ", field " << field << " code " << code);
        Blend set[2] = {base, base};
        uint32_t* codes[4] = {&set[cycle].p, &set[cycle].a, &set[cycle].m, &set[cycle].b};
        *codes[field] = code;
        const Blend& b = set[cycle];
        const std::string line = std::string(kBlendFirstFactor[b.a]) + "*" + kBlendColour[b.p] +
                                 " + " + kBlendSecondFactor[b.b] + "*" + kBlendColour[b.m];
        const std::vector<std::string> text =
            lines(describe(RDP_CYCLE_2CYCLE, kZero, kZero, set[0], set[1]));
        ASSERT_EQ(text.size(), 4u);
        EXPECT_EQ(text[2 + cycle], line);
        EXPECT_EQ(text[3 - cycle], "0*PREV + 0*PREV");
      }
    }
  }
}

// The longest text: the widest input name in every field of both cycles. It is 266
// characters and must come back whole.
TEST(CombinerText, LongestTwoCycleTextIsWhole) {
  const Cycle widest = {1, 6, 14, 1, 1, 1, 6, 1};
  const Blend wideBlend = {2, 2, 2, 0};
  const std::string expected =
      "c = [ (TEXEL0 - KEY_CENTER) * PRIM_LOD_FRAC + TEXEL0 | (TEXEL0 - TEXEL0) * PRIM_LOD_FRAC + "
      "TEXEL0 ]\n"
      "c = [ (TEXEL0 - KEY_CENTER) * PRIM_LOD_FRAC + TEXEL0 | (TEXEL0 - TEXEL0) * PRIM_LOD_FRAC + "
      "TEXEL0 ]\n"
      "SHADEA*BLEND + (1.0-ALPHA)*BLEND\n"
      "SHADEA*BLEND + (1.0-ALPHA)*BLEND\n";
  ASSERT_EQ(expected.size(), 266u);
  EXPECT_EQ(describe(RDP_CYCLE_2CYCLE, widest, widest, wideBlend, wideBlend), expected);
}

// Copy and fill modes use neither combiner nor blender: the text of the last call comes
// back unchanged, whatever the combine words now hold.
TEST(CombinerText, CopyAndFillKeepThePreviousText) {
  const std::string first =
      describe(RDP_CYCLE_1CYCLE, {15, 15, 31, 4, 7, 7, 7, 4}, kZero, kBlend0, kBlend0);
  ASSERT_FALSE(first.empty());
  for (uint32_t cycle : {RDP_CYCLE_COPY, RDP_CYCLE_FILL}) {
    SCOPED_TRACE(cycle);
    EXPECT_EQ(describe(cycle, {1, 2, 3, 4, 1, 2, 3, 4}, {5, 5, 5, 5, 5, 5, 5, 5}, {3, 3, 3, 3},
                       {1, 1, 1, 1}),
              first);
  }
  // A shorter text after a longer one leaves nothing of the longer behind.
  describe(RDP_CYCLE_2CYCLE, {1, 1, 14, 1, 1, 1, 6, 1}, {1, 1, 14, 1, 1, 1, 6, 1}, {2, 2, 2, 0},
           {2, 2, 2, 0});
  EXPECT_EQ(describe(RDP_CYCLE_1CYCLE, {15, 15, 31, 4, 7, 7, 7, 4}, kZero, kBlend0, kBlend0),
            first);
}

}  // namespace
