// Combiner description: the colour combiner and blender setting of an RDP state as text,
// one (A - B) * C + D line per combiner cycle for colour and alpha, and one a*p + b*m
// line per blender cycle. Nothing in the plugin calls it.
#include <stdarg.h>
#include <stdio.h>

#include "renderer/rgl.h"

// Colour sub A and sub B: the same inputs up to code 5, their own at 6 and 7.
static const char* const saRGBText[16] = {
    "PREV", "TEXEL0", "TEXEL1", "PRIM", "SHADE", "ENV", "1", "NOISE",
    "0",    "0",      "0",      "0",    "0",     "0",   "0", "0",
};
static const char* const sbRGBText[16] = {
    "PREV", "TEXEL0", "TEXEL1", "PRIM", "SHADE", "ENV", "KEY_CENTER", "K4",
    "0",    "0",      "0",      "0",    "0",     "0",   "0",          "0",
};
// clang-format off
static const char* const mRGBText[32] = {
    "PREV",         "TEXEL0",       "TEXEL1",        "PRIM",
    "SHADE",        "ENV",          "KEY_SCALE",     "PREV_ALPHA",
    "TEXEL0_ALPHA", "TEXEL1_ALPHA", "PRIM_ALPHA",    "SHADE_ALPHA",
    "ENV_ALPHA",    "LOD_FRACTION", "PRIM_LOD_FRAC", "K5",
    "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0",
};
// clang-format on
static const char* const aRGBText[8] = {"PREV",  "TEXEL0", "TEXEL1", "PRIM",
                                        "SHADE", "ENV",    "1",      "0"};
static const char* const saAText[8] = {"PREV",  "TEXEL0", "TEXEL1", "PRIM",
                                       "SHADE", "ENV",    "1",      "0"};
static const char* const sbAText[8] = {"PREV",  "TEXEL0", "TEXEL1", "PRIM",
                                       "SHADE", "ENV",    "1",      "0"};
static const char* const mAText[8] = {"LOD_FRACTION", "TEXEL0", "TEXEL1",        "PRIM",
                                      "SHADE",        "ENV",    "PRIM_LOD_FRAC", "0"};
static const char* const aAText[8] = {"PREV", "TEXEL0", "TEXEL1", "PRIM", "SHADE", "ENV", "1", "0"};

// Blender colour inputs, and its factors: the first factor at 0..3, the second at 4..7.
static const char* const bRGBText[4] = {"PREV", "FRAG", "BLEND", "FOG"};
static const char* const bAText[8] = {"PREVA",       "FOGA",  "SHADEA", "0",
                                      "(1.0-ALPHA)", "FRAGA", "1",      "0"};
#define RGL_BLEND_SECOND_FACTOR 4

// The longest text, in two-cycle mode, is two combiner lines of 100 characters and two
// blender lines of 33: 266 characters and the terminating zero.
#define RGL_COMBINER_TEXT_BYTES 267
static char res[RGL_COMBINER_TEXT_BYTES];

#define RGL_COMBINER_LINE "c = [ (%s - %s) * %s + %s | (%s - %s) * %s + %s ]\n"
#define RGL_BLENDER_LINE "%s*%s + %s*%s\n"

// Appends to res at *pos, never past its end.
static void rglAppend(int* pos, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void rglAppend(int* pos, const char* format, ...) {
  if (*pos >= RGL_COMBINER_TEXT_BYTES - 1) return;
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(res + *pos, RGL_COMBINER_TEXT_BYTES - *pos, format, args);
  va_end(args);
  if (n > 0) *pos += n;
  if (*pos > RGL_COMBINER_TEXT_BYTES - 1) *pos = RGL_COMBINER_TEXT_BYTES - 1;
}

static void rglAppendBlender(int* pos, int p, int a, int m, int b) {
  rglAppend(pos, RGL_BLENDER_LINE, bAText[a], bRGBText[p], bAText[RGL_BLEND_SECOND_FACTOR + b],
            bRGBText[m]);
}

// One combiner cycle's line, from the fields of `cycle` (0 or 1).
static void rglAppendCycle(int* pos, const rdpModeWords_t& cm, int cycle) {
  if (cycle == 0)
    rglAppend(pos, RGL_COMBINER_LINE, saRGBText[RDP_GETCM_SARGB0(cm)],
              sbRGBText[RDP_GETCM_SBRGB0(cm)], mRGBText[RDP_GETCM_MRGB0(cm)],
              aRGBText[RDP_GETCM_ARGB0(cm)], saAText[RDP_GETCM_SAA0(cm)],
              sbAText[RDP_GETCM_SBA0(cm)], mAText[RDP_GETCM_MA0(cm)], aAText[RDP_GETCM_AA0(cm)]);
  else
    rglAppend(pos, RGL_COMBINER_LINE, saRGBText[RDP_GETCM_SARGB1(cm)],
              sbRGBText[RDP_GETCM_SBRGB1(cm)], mRGBText[RDP_GETCM_MRGB1(cm)],
              aRGBText[RDP_GETCM_ARGB1(cm)], saAText[RDP_GETCM_SAA1(cm)],
              sbAText[RDP_GETCM_SBA1(cm)], mAText[RDP_GETCM_MA1(cm)], aAText[RDP_GETCM_AA1(cm)]);
}

const char* rglCombiner2String(rdpState_t& state) {
  const rdpModeWords_t& cm = state.combineModes;
  const rdpModeWords_t& om = state.otherModes;
  const int cycle = RDP_GETOM_CYCLE_TYPE(om);

  // Copy and fill bypass the combiner and blender: the last description stays.
  if (cycle == RDP_CYCLE_COPY || cycle == RDP_CYCLE_FILL) return res;

  int pos = 0;
  res[0] = 0;
  rglAppendCycle(&pos, cm, rglFirstCombinerCycle(cycle));
  if (cycle == RDP_CYCLE_2CYCLE) rglAppendCycle(&pos, cm, 1);
  rglAppendBlender(&pos, RDP_GETOM_BLEND_P0(om), RDP_GETOM_BLEND_A0(om), RDP_GETOM_BLEND_M0(om),
                   RDP_GETOM_BLEND_B0(om));
  if (cycle == RDP_CYCLE_2CYCLE) {
    rglAppendBlender(&pos, RDP_GETOM_BLEND_P1(om), RDP_GETOM_BLEND_A1(om), RDP_GETOM_BLEND_M1(om),
                     RDP_GETOM_BLEND_B1(om));
  }
  return res;
}
