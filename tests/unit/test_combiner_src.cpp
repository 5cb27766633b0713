// The program texts written for combiner and blender settings, checked character by
// character, and the blend factors chosen with them.
#include <GL/glew.h>
#include <ctype.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "combinerwords.h"
#include "renderer/rgl.h"

namespace {

// Fill and copy vertex texts differ by one trailing space on the gl_BackColor line, and the tests
// compare whole strings. They therefore stay separate constants; using one for both modes would
// fail one of the two comparisons.
const std::string kFillVertex =
    "void main()                                                    \n"
    "{                                                              \n"
    "  gl_Position = ftransform();                                  \n"
    "  gl_FrontColor = gl_Color;                                    \n"
    "  gl_BackColor = gl_Color;                                     \n"
    "  gl_TexCoord[0] = gl_MultiTexCoord0;                          \n"
    "}                                                              \n";

// The gl_BackColor line is one space shorter than in kFillVertex; an editor that realigns the
// columns here breaks the copy mode tests.
const std::string kCopyVertex =
    "void main()                                                    \n"
    "{                                                              \n"
    "  gl_Position = ftransform();                                  \n"
    "  gl_FrontColor = gl_Color;                                    \n"
    "  gl_BackColor = gl_Color;                                    \n"
    "  gl_TexCoord[0] = gl_MultiTexCoord0;                          \n"
    "}                                                              \n";

// Unlike the fill and copy texts, this one also passes on texture coordinate 2, because the second
// texel's fetch reads gl_TexCoord[2]. Its back colour is taken from gl_FrontColor instead of
// gl_Color.
const std::string kCombinerVertex =
    "void main()                                                    \n"
    "{                                                              \n"
    "  gl_Position = ftransform();                                  \n"
    "  gl_FrontColor = gl_Color;                                    \n"
    "  gl_BackColor = gl_FrontColor;                                \n"
    "  gl_TexCoord[0] = gl_MultiTexCoord0;                          \n"
    "  gl_TexCoord[2] = gl_MultiTexCoord2;                          \n"
    "}                                                              \n";

// Texture coordinates clamped into the texture by the sizes their third and fourth
// components carry, for strips that stay inside one period of a repeating texture.
const std::string kClampFunction =
    "vec2 clampedCoord(vec4 q)\n"
    "{\n"
    "  vec2 n = floor(q.zw + 0.5);\n"
    "  vec2 lo = 0.5 / max(n, 1.0);\n"
    "  vec2 c = clamp(q.xy, lo, 1.0 - lo);\n"
    "  return vec2(n.x > 0.5 ? c.x : q.x, n.y > 0.5 ? c.y : q.y);\n"
    "}\n";

// rglCycle works on 0..255 integers, with 256 standing for one. A full 255 times one gives
// floor((255 * 256 + 128) / 256) = 255, while 255 * 255 gives 254. The result wraps modulo 512 and
// is then clamped: 256 to 383 become 255, and 384 to 511 become 0. A result of -1 wraps to 511 and
// so ends as 0. Joining onto kClampFunction here relies on that string being defined earlier in
// the same file, as these globals are initialised in order.
const std::string kFunctions =
    kClampFunction +
    "uniform sampler2D texture0;       \n"
    "uniform sampler2D texture2;       \n"
    "                                  \n"
    "vec4 rglCycle(vec4 a, vec4 b, vec4 c, vec4 d)\n"
    "{\n"
    "  vec4 v = mod(floor(((a - b) * c + d * 256.0 + 128.0) / 256.0), 512.0);\n"
    "  return mix(v, vec4(255.0) * (1.0 - step(384.0, v)), step(256.0, v));\n"
    "}\n"
    "vec4 rglInt8(vec4 v) { return floor(v * 255.0 + 0.5); }\n"
    "                                  \n";

// Filtered programs blend three texels as the RDP does: the triangle of the 2x2 texels
// that holds the sample, in the reversed storage's frame, fractions in 1/32 texel.
const std::string kFilterFunction =
    "vec4 rglFilteredTexel(sampler2D tex, vec2 q, vec2 n)\n"
    "{\n"
    "  if (n.x < 0.5) return texture2D(tex, q);\n"
    "  vec2 x = floor((q * n - 0.5) * 32.0 + 0.5);\n"
    "  vec2 i = floor(x / 32.0);\n"
    "  vec2 f = x - i * 32.0;\n"
    "  vec2 d = 1.0 / n;\n"
    "  vec2 c = (i + 0.5) * d;\n"
    "  bool first = f.x + f.y <= 32.0;\n"
    "  vec4 t0 = rglInt8(texture2D(tex, first ? c : c + d));\n"
    "  vec4 tx = rglInt8(texture2D(tex, c + vec2(d.x, 0.0)));\n"
    "  vec4 ty = rglInt8(texture2D(tex, c + vec2(0.0, d.y)));\n"
    "  vec2 w = first ? f : 32.0 - f.yx;\n"
    "  return (t0 + floor((w.x * (tx - t0) + w.y * (ty - t0) + 16.0) / 32.0)) / 255.0;\n"
    "}\n";

// The colours travel in fixed-function light state: light 0 holds the primitive (specular), fog
// (diffuse) and blend (ambient) colours. nP, nE and nS are the integer forms that the cycles read,
// while the plain p, e, fog and b stay in 0..1 for the blender and alpha test. The light 2 values
// are read without rglInt8, so they have to arrive in the cycles' integer scale already. cc starts
// at zero, which is what a first cycle reads as its combined input.
const std::string kMain =
    "void main()                       \n"
    "{                                 \n"
    "vec4  c = vec4(0,0,0,0);\n"
    "vec4  e = gl_TextureEnvColor[0];\n"
    "vec4  p = gl_LightSource[0].specular;\n"
    "vec4  fog = gl_LightSource[0].diffuse;    \n"
    "vec4  b = gl_LightSource[0].ambient;  \n"
    "vec4  cc = vec4(0.0);\n"
    "vec4  nP = rglInt8(p);\n"
    "vec4  nE = rglInt8(e);\n"
    "vec4  nS = rglInt8(gl_Color);\n"
    "vec4  nKeyC = gl_LightSource[2].ambient;\n"
    "vec4  nKeyS = gl_LightSource[2].diffuse;\n"
    "vec4  nLod = gl_LightSource[2].specular;\n";
// Both forms are declared together: t1 stays in 0..1 for the alpha test, and nT1 is the integer
// form for the combiner cycles.
const std::string kFetch1 =
    "vec4 t1 = texture2D(texture0, clampedCoord(gl_TexCoord[0]));\n"
    "vec4 nT1 = rglInt8(t1);\n";
// The second texture goes with coordinate set 2, not 1, matching both the sampler's name and the
// coordinate that kCombinerVertex passes on.
const std::string kFetch2 =
    "vec4 t2 = texture2D(texture2, clampedCoord(gl_TexCoord[2]));\n"
    "vec4 nT2 = rglInt8(t2);\n";
// Through the filter, with the texture sizes of light 3's ambient colour.
const std::string kFilteredFetch1 =
    "vec4 t1 = rglFilteredTexel(texture0, clampedCoord(gl_TexCoord[0]), "
    "gl_LightSource[3].ambient.xy);\n"
    "vec4 nT1 = rglInt8(t1);\n";
// One light colour carries both sizes: xy for the first texture, zw for the second. A width below
// 0.5 makes the filter function fall back to a plain texture2D read.
const std::string kFilteredFetch2 =
    "vec4 t2 = rglFilteredTexel(texture2, clampedCoord(gl_TexCoord[2]), "
    "gl_LightSource[3].ambient.zw);\n"
    "vec4 nT2 = rglInt8(t2);\n";

// The filter function has to stand between the two other parts: it calls rglInt8 from kFunctions,
// and main calls it, and GLSL wants a function declared before its use. As a worked case of the
// filter, fractions (20, 20) sum to 40, more than 32, so the sample lies in the far triangle: t0
// is the diagonal texel and the weights become 32 - 20 = 12 each. The strings joined here must be
// initialised before any global that calls this function.
std::string headFor(bool filtered) {
  return kFunctions + (filtered ? kFilterFunction : "") + kMain;
}
const std::string kHead = headFor(false);

// The head, the fetches of the texels `body` reads (t1, t2 or their integers nT1, nT2, as
// words), then `body`; `filtered`: the program's own filter's head and fetches.
std::string withHead(const std::string& body, bool filtered = false) {
  // Looks for `name` as a whole word, so that a longer identifier containing it does not count.
  // The search is case sensitive: "t1" is not found inside "nT1", which is why callers ask for
  // both names.
  auto reads = [&](const std::string& name) {
    // Restarting one character after a rejected hit lets a later whole-word use still be found.
    for (size_t p = body.find(name); p != std::string::npos; p = body.find(name, p + 1)) {
      size_t e = p + name.size();
      // The cast matters because isalnum is undefined for negative values, which a plain char may
      // hold.
      bool before = p > 0 && (isalnum((unsigned char)body[p - 1]) || body[p - 1] == '_');
      bool after = e < body.size() && (isalnum((unsigned char)body[e]) || body[e] == '_');
      if (!before && !after) return true;
    }
    return false;
  };
  // The first texel is always declared before the second, and each fetch depends on the body
  // alone. An expected body that mentions no texel therefore also demands that the program has no
  // fetch, and one that reads only nT2.a demands only the second.
  return headFor(filtered) +
         (reads("t1") || reads("nT1") ? (filtered ? kFilteredFetch1 : kFetch1) : "") +
         (reads("t2") || reads("nT2") ? (filtered ? kFilteredFetch2 : kFetch2) : "") + body;
}

// After the combiner cycles, in integers, the blender and the alpha test read 0..1.
const std::string kOutput = "c = cc / 255.0;\n";

// Two-cycle mode without force blend runs blender cycle 0 in the program; with all its
// selectors zero that is combined by combined alpha plus combined by one minus it.
const std::string kZeroBlend =
    "c = vec4(float(c.a/*PREVA*/)*vec3(c/*PREV*/) + float((1.0 - "
    "c.a/*PREVA*/))*vec3(c/*PREV*/), 1.0); \n";

// Ends with the closing brace of main, so nothing can be added to a body after it.
const std::string kTail = "gl_FragColor = c; \n}                                 \n";

// Alpha compare: the combined alpha against the blend alpha, both as 8-bit values.
const char kBlendAlphaTest[] =
    "if (floor(c.a * 255.0 + 0.5) < floor(b.a * 255.0 + 0.5)) discard; \n";
// The 8-bit form of the ending: the first component is copied into all four, so red alone decides
// what is written.
const std::string kTail8 = "gl_FragColor = vec4(c[0]); \n}                                 \n";

// Colour and alpha both the shade: (0 - 0) * 0 + SHADE.
const TestCombinerCycle kShade = {15, 15, 31, 4, 7, 7, 7, 4};
// What kShade must turn into. Zero inputs are still written out in full, since the cycle line has
// the same shape for all codes.
const std::string kShadeLine =
    "cc = rglCycle(vec4(vec3(0.0), 0.0), vec4(vec3(0.0), 0.0), vec4(vec3(0.0), 0.0), "
    "vec4(vec3(nS), nS.a));\n";

// Builds the expected text of one combiner cycle. The arguments come as four colour inputs
// followed by four alpha inputs, the order of the codes in TestCombinerCycle initialisers, but the
// text pairs them: colour sub A with alpha sub A, and so on. The vec3() around each colour drops
// the alpha of a vec4 such as nT1 and spreads a scalar such as nT1.a or 0.0 over three components.
std::string cycleLine(const std::string& sa, const std::string& sb, const std::string& m,
                      const std::string& a, const std::string& saA, const std::string& sbA,
                      const std::string& mA, const std::string& aA) {
  return "cc = rglCycle(vec4(vec3(" + sa + "), " + saA + "), vec4(vec3(" + sb + "), " + sbA +
         "), vec4(vec3(" + m + "), " + mA + "), vec4(vec3(" + a + "), " + aA + "));\n";
}

// Holds its own copies of the two texts, so that the results of several calls can be kept and
// compared side by side.
struct Sources {
  std::string vertex, fragment;
  unsigned srcBlend, dstBlend;
};

// Runs rglCombinerSources on a prepared chunk and collects all four of its outputs. A null text is
// recorded as a failure and replaced by an empty string, because EXPECT does not stop the function
// and building a std::string from null is undefined.
Sources sourcesFor(const rglRenderChunk_t& chunk, int flags) {
  const char* vs = nullptr;
  const char* fs = nullptr;
  Sources s;
  // Neither expected factor ever equals 0xDEAD, so a path that leaves a factor unset shows up.
  // Starting from 0 would hide it, as GL_ZERO is 0.
  s.srcBlend = s.dstBlend = 0xDEAD;
  rglCombinerSources(chunk, flags, &vs, &fs, &s.srcBlend, &s.dstBlend);
  EXPECT_NE(vs, nullptr);
  EXPECT_NE(fs, nullptr);
  s.vertex = vs ? vs : "";
  s.fragment = fs ? fs : "";
  return s;
}

// Builds the chunk from readable codes: c0 for the first cycle, c1 for the second, which is also
// the one that one-cycle mode runs. w1 is the second other-modes word, with the alpha test and
// blender bits. The blend alpha is the low byte of blendColor. Tests that need bits of the first
// word, such as bilinear sampling, build the chunk themselves and use the other overload.
Sources sourcesFor(int cycleType, const TestCombinerCycle& c0, const TestCombinerCycle& c1,
                   uint32_t w1, int flags, uint32_t blendColor = 0) {
  rglRenderChunk_t chunk = testChunk(testCombineWords(c0, c1), testOtherModes(cycleType, w1));
  chunk.rdpState.blendColor = blendColor;
  return sourcesFor(chunk, flags);
}

// The combiner codes passed here read both textures, and the second word is tried with all bits
// clear and all bits set. The same short program is expected both times, without the helper
// functions, a texture fetch or an alpha test.
TEST(CombinerSource, FillModeProgramsInFull) {
  // The fill program reads only the fill colour; the combiner and blender are not used.
  for (uint32_t w1 : {0u, 0xFFFFFFFFu}) {
    Sources s =
        sourcesFor(RDP_CYCLE_FILL, {1, 2, 8, 1, 1, 2, 1, 2}, {2, 1, 9, 2, 2, 1, 2, 1}, w1, 0, 0xFF);
    EXPECT_EQ(s.vertex, kFillVertex);
    EXPECT_EQ(s.fragment,
              "void main()                       \n"
              "{                                 \n"
              "  vec4 c = gl_LightSource[0].specular;\n"
              "  gl_FragColor = c;\n"
              "}                                 \n");
    // Source times one plus destination times zero: the pixel is simply replaced.
    EXPECT_EQ(s.srcBlend, (unsigned)GL_ONE);
    EXPECT_EQ(s.dstBlend, (unsigned)GL_ZERO);
  }
  Sources s8 = sourcesFor(RDP_CYCLE_FILL, kShade, kShade, 0, RGL_COMBINER_FLAG_8BIT);
  EXPECT_EQ(s8.fragment,
            "void main()                       \n"
            "{                                 \n"
            "  vec4 c = gl_LightSource[0].specular;\n"
            "  gl_FragColor = vec4(c[0]);\n"
            "}                                 \n");
}

// Copy mode has its own short head: one sampler, no combiner functions and no filter. The head
// ends in two spaces, which belong to the line that follows, so with no alpha test the
// gl_FragColor line is indented by four spaces, and with one the indentation goes to the test.
TEST(CombinerSource, CopyModeProgramsInFull) {
  const std::string head = kClampFunction +
                           "uniform sampler2D texture0;       \n"
                           "                                  \n"
                           "void main()                       \n"
                           "{                                 \n"
                           "  vec4 c = texture2D(texture0, clampedCoord(gl_TexCoord[0])); \n"
                           "  ";
  const std::string end = "\n}                                 \n";
  struct Case {
    const char* what;
    // By the rows below, 0x0001 is alpha compare, 0x1000 is coverage times alpha and 0x2000 is
    // alpha-coverage select. Where 0x1000 is set the fixed 0.5 threshold is used, even with 0x0001
    // also set; 0x2001 gives no test at all.
    uint32_t w1;
    uint32_t blendColor;
    // Goes between head and the gl_FragColor line. Only the compare against the blend alpha
    // declares b, since this program has no kMain to do so.
    const char* alphaTest;
  } cases[] = {
      {"no alpha test", 0, 0x10203040, ""},
      {"coverage times alpha, alpha-coverage select", 0x3000, 0, "if (c.a < 0.5) discard; \n"},
      {"coverage times alpha alone tests the texel read", 0x1000, 0, "if (c.a < 0.5) discard; \n"},
      {"coverage times alpha before alpha compare", 0x1001, 0x80, "if (c.a < 0.5) discard; \n"},
      // The blend alpha is read live: the same text for every blend alpha.
      {"alpha compare, blend alpha 0", 0x0001, 0xFFFFFF00,
       "  vec4 b = gl_LightSource[0].ambient;  \n  "
       "if (floor(c.a * 255.0 + 0.5) < floor(b.a * 255.0 + 0.5)) discard; \n"},
      {"alpha compare, blend alpha not 0", 0x0001, 0x00000001,
       "  vec4 b = gl_LightSource[0].ambient;  \n  "
       "if (floor(c.a * 255.0 + 0.5) < floor(b.a * 255.0 + 0.5)) discard; \n"},
      {"alpha compare with alpha-coverage select", 0x2001, 0x80, ""},
  };
  // Each row runs twice, with and without the 8-bit flag, to show that the flag changes the final
  // write and leaves the alpha test as it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sources s = sourcesFor(RDP_CYCLE_COPY, kShade, kShade, c.w1, 0, c.blendColor);
    EXPECT_EQ(s.vertex, kCopyVertex);
    EXPECT_EQ(s.fragment, head + c.alphaTest + "  gl_FragColor = c;" + end);
    EXPECT_EQ(s.srcBlend, (unsigned)GL_ONE);
    EXPECT_EQ(s.dstBlend, (unsigned)GL_ZERO);
    Sources s8 =
        sourcesFor(RDP_CYCLE_COPY, kShade, kShade, c.w1, RGL_COMBINER_FLAG_8BIT, c.blendColor);
    EXPECT_EQ(s8.fragment, head + c.alphaTest + "  gl_FragColor = vec4(c[0]);" + end);
  }
}

// The first expectation spells the body out instead of using kShadeLine, kOutput and kTail, so the
// shared constants that other tests lean on are pinned to a literal text. The second one does use
// them, for the 8-bit ending.
TEST(CombinerSource, OneCycleShadeProgramInFull) {
  Sources s = sourcesFor(RDP_CYCLE_1CYCLE, kShade, kShade, 0, 0);
  EXPECT_EQ(s.vertex, kCombinerVertex);
  EXPECT_EQ(s.fragment, withHead("cc = rglCycle(vec4(vec3(0.0), 0.0), vec4(vec3(0.0), 0.0), "
                                 "vec4(vec3(0.0), 0.0), vec4(vec3(nS), nS.a));\n"
                                 "c = cc / 255.0;\n"
                                 "gl_FragColor = c; \n"
                                 "}                                 \n"));
  EXPECT_EQ(s.srcBlend, (unsigned)GL_ONE);
  EXPECT_EQ(s.dstBlend, (unsigned)GL_ZERO);
  EXPECT_EQ(sourcesFor(RDP_CYCLE_1CYCLE, kShade, kShade, 0, RGL_COMBINER_FLAG_8BIT).fragment,
            withHead(kShadeLine + kOutput + kTail8));
}

// One-cycle mode runs the combiner's second-cycle fields alone: the first cycle's fields
// write nothing, whatever they hold, and the textures keep their one-cycle names.
TEST(CombinerSource, OneCycleRunsTheSecondCycleFields) {
  // (TEXEL0 - TEXEL1) * TEXEL0_ALPHA + PRIM; alpha (TEXEL1 - 0) * TEXEL0 + ENV.
  const TestCombinerCycle tex = {1, 2, 8, 3, 2, 7, 1, 5};
  // The codes {1, 2, 8, 3} and {2, 7, 1, 5} written out: multiply code 8 is the first texel's
  // alpha, and alpha code 7 is zero.
  const std::string texLine =
      cycleLine("nT1", "nT2", "nT1.a/*TEXEL0_A*/", "nP", "nT2.a", "0.0", "nT1.a", "nE.a");
  // First cycles that must leave no trace: plain shade, all codes zero, one without texels, and
  // one that reads both textures.
  const TestCombinerCycle firsts[] = {kShade, {}, {3, 5, 4, 6, 3, 5, 4, 6}, tex};
  for (const TestCombinerCycle& first : firsts) {
    EXPECT_EQ(sourcesFor(RDP_CYCLE_1CYCLE, first, tex, 0, 0).fragment,
              withHead(texLine + kOutput + kTail));
    // With `tex` as the unused first cycle and shade as the second, the expected program has no
    // texture fetch at all, so an ignored cycle must not cause one either.
    EXPECT_EQ(sourcesFor(RDP_CYCLE_1CYCLE, first, kShade, 0, 0).fragment,
              withHead(kShadeLine + kOutput + kTail));
  }
}

// Each input code of each field, alone in the cycle that one-cycle mode runs (the second)
// and in the first cycle of two-cycle mode, with every other field kept apart by a code
// of its own table, so that a text in the wrong table or slot shows.
TEST(CombinerSource, EveryInputCodeOfEveryField) {
  // Colour sub A: 6 is one (0x100), 7 noise, which stands still at one.
  const char* saRGB[16] = {
      "cc",  "nT1", "nT2", "nP",  "nS",  "nE",  "256.0/*ONE*/", "256.0/*NOISE*/",
      "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0",          "0.0"};
  // Colour sub B has its own 6 and 7: the key centre and K4.
  const char* sbRGB[16] = {
      "cc",  "nT1", "nT2", "nP",  "nS",  "nE", "nKeyC/*KEY_CENTER*/", "nKeyC.a/*K4*/", "0.0", "0.0",
      "0.0", "0.0", "0.0", "0.0", "0.0", "0.0"};
  // Colour multiply has the widest field, 5 bits and 32 codes. Codes 7 to 12 pick the alpha of a
  // source as a colour factor, which the other colour tables do not offer in this form.
  const char* mRGB[32] = {"cc",
                          "nT1",
                          "nT2",
                          "nP",
                          "nS",
                          "nE",
                          "nKeyS/*KEY_SCALE*/",
                          "cc.a/*COMBINED_A*/",
                          "nT1.a/*TEXEL0_A*/",
                          "nT2.a/*TEXEL1_A*/",
                          "nP.a",
                          "nS.a",
                          "nE.a",
                          "nLod.x/*LOD_FRACTION*/",
                          "nLod.y/*PRIM_LOD_FRAC*/",
                          "nKeyS.a/*K5*/"};
  // The initialiser gives only 16 texts and leaves the rest null. They have to be filled before
  // the loop, because assigning a null pointer to a std::string is undefined.
  for (int i = 16; i < 32; i++) mRGB[i] = "0.0";
  // Here code 7 is zero, whereas colour sub A has noise and colour sub B has K4 in that place; the
  // tables cannot be shared.
  const char* aRGB[8] = {"cc", "nT1", "nT2", "nP", "nS", "nE", "256.0/*ONE*/", "0.0"};
  // Serves three alpha fields: sub A, sub B and add. Alpha multiply needs its own table because
  // its codes 0 and 6 are LOD fractions instead of the combined alpha and one.
  const char* sA[8] = {"cc.a", "nT1.a", "nT2.a", "nP.a", "nS.a", "nE.a", "256.0/*ONE*/", "0.0"};
  const char* mA[8] = {"nLod.x/*LOD_FRACTION*/",  "nT1.a", "nT2.a", "nP.a", "nS.a", "nE.a",
                       "nLod.y/*PRIM_LOD_FRAC*/", "0.0"};
  // The base: sub A PRIM, sub B ENV, multiply SHADE, add one; alpha PRIM, ENV, SHADE, one.
  const TestCombinerCycle base = {3, 5, 4, 6, 3, 5, 4, 6};
  // Must stay in step with `base`: 3 is nP, 5 is nE, 4 is nS, 6 is one. None of these reads a
  // texel, so a fetch in the expected program comes only from the code under test.
  const char* baseText[8] = {"nP",   "nE",   "nS",   "256.0/*ONE*/",
                             "nP.a", "nE.a", "nS.a", "256.0/*ONE*/"};
  // The tables, their sizes, the pointers in f and the arguments of cycleLine share one field
  // order: colour sub A, sub B, multiply, add, then the same for alpha. Changing the order in one
  // place means changing it in all.
  const char** tables[8] = {saRGB, sbRGB, mRGB, aRGB, sA, sA, mA, sA};
  // Two to the power of each field's width: 4, 4, 5 and 3 bits for colour, 3 for each alpha field.
  // A size larger than its table would read past the end. In total 104 codes are tried, each in
  // two programs.
  const unsigned sizes[8] = {16, 16, 32, 8, 8, 8, 8, 8};
  for (int field = 0; field < 8; field++) {
    for (unsigned code = 0; code < sizes[field]; code++) {
      SCOPED_TRACE(testing::Message() << "field " << field << " code " << code);
      TestCombinerCycle c = base;
      unsigned* f[] = {&c.saRGB, &c.sbRGB, &c.mRGB, &c.aRGB, &c.saA, &c.sbA, &c.mA, &c.aA};
      *f[field] = code;
      std::string t[8];
      for (int i = 0; i < 8; i++) t[i] = baseText[i];
      t[field] = tables[field][code];
      std::string line = cycleLine(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
      EXPECT_EQ(sourcesFor(RDP_CYCLE_1CYCLE, base, c, 0, 0).fragment,
                withHead(line + kOutput + kTail));
      // The second cycle is plain shade, which does not read cc, so its line is the same whatever
      // the first one computes. The first cycle's line must still be written out, not dropped as
      // unused.
      EXPECT_EQ(sourcesFor(RDP_CYCLE_2CYCLE, c, kShade, 0, 0).fragment,
                withHead(line + kShadeLine + kOutput + kZeroBlend + kTail));
    }
  }
}

// In the second cycle texel codes 1 and 2 change places, so code 1 reads nT2, while multiply codes
// 8 and 9 keep naming the first and second texture's alpha. For tex1 = {1, 2, 9, 1, ...} that
// gives (nT2 - nT1) * nT2.a + nT2. With the first-texture-only flag, codes 1 and 2 both read nT1
// in both cycles, yet code 9 still reads nT2.a, so the second fetch stays in that program.
TEST(CombinerSource, TwoCycleTextureTexts) {
  // Cycle 0: (TEXEL0 - TEXEL1) * TEXEL0_ALPHA + 0; alpha (TEXEL0 - TEXEL1) * TEXEL0 + TEXEL1.
  const TestCombinerCycle tex0 = {1, 2, 8, 7, 1, 2, 1, 2};
  // Cycle 1: (TEXEL0 - TEXEL1) * TEXEL1_ALPHA + TEXEL0, with the same alpha as cycle 0.
  const TestCombinerCycle tex1 = {1, 2, 9, 1, 1, 2, 1, 2};
  struct Case {
    const char* what;
    int flags;
    std::string line0, line1;
  } cases[] = {
      {"cycle 1 swaps the textures, multiply codes 8 and 9 stay", 0,
       cycleLine("nT1", "nT2", "nT1.a/*TEXEL0_A*/", "0.0", "nT1.a", "nT2.a", "nT1.a", "nT2.a"),
       cycleLine("nT2", "nT1", "nT2.a/*TEXEL1_A*/", "nT2", "nT2.a", "nT1.a", "nT2.a", "nT1.a")},
      {"first texture only: codes 1 and 2 read t1 in both cycles", RGL_COMBINER_FLAG_TEX0_ONLY,
       cycleLine("nT1", "nT1", "nT1.a/*TEXEL0_A*/", "0.0", "nT1.a", "nT1.a", "nT1.a", "nT1.a"),
       cycleLine("nT1", "nT1", "nT2.a/*TEXEL1_A*/", "nT1", "nT1.a", "nT1.a", "nT1.a", "nT1.a")},
  };
  // The expected texts are built with the plain texture2D fetches, since testOtherModes is given
  // no sampling bit here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sources s = sourcesFor(RDP_CYCLE_2CYCLE, tex0, tex1, 0, c.flags);
    EXPECT_EQ(s.vertex, kCombinerVertex);
    EXPECT_EQ(s.fragment, withHead(c.line0 + c.line1 + kOutput + kZeroBlend + kTail));
    // The swap of one program does not leak into the next one.
    Sources again = sourcesFor(RDP_CYCLE_2CYCLE, tex0, tex1, 0, c.flags);
    EXPECT_EQ(again.fragment, s.fragment);
  }
  // Bilinear sampling: the same cycles, each texel through the program's filter.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rdpModeWords_t om = testOtherModes(RDP_CYCLE_2CYCLE, 0);
    // The sample type lies in the first other-modes word, which the shorter sourcesFor has no
    // parameter for. Only the head and the fetches change; the cycle lines are the same as without
    // filtering.
    om.w0 |= TEST_OM_SAMPLE_BILINEAR;
    Sources s = sourcesFor(testChunk(testCombineWords(tex0, tex1), om), c.flags);
    EXPECT_EQ(s.vertex, kCombinerVertex);
    EXPECT_EQ(s.fragment, withHead(c.line0 + c.line1 + kOutput + kZeroBlend + kTail, true));
  }
  // A one-cycle program after a two-cycle one starts from unswapped texts.
  sourcesFor(RDP_CYCLE_2CYCLE, tex0, tex1, 0, 0);
  // tex0 now sits in the second-cycle fields, the very place where two-cycle mode swaps the
  // texels. One-cycle mode must read code 1 as nT1 there, even right after a program that swapped.
  EXPECT_EQ(sourcesFor(RDP_CYCLE_1CYCLE, {}, tex0, 0, 0).fragment,
            withHead(cycleLine("nT1", "nT2", "nT1.a/*TEXEL0_A*/", "0.0", "nT1.a", "nT2.a", "nT1.a",
                               "nT2.a") +
                     kOutput + kTail));
  // Multiply code 8 in cycle 1 keeps reading the first texture's alpha.
  Sources s = sourcesFor(RDP_CYCLE_2CYCLE, kShade, {1, 15, 8, 7, 7, 7, 7, 7}, 0, 0);
  EXPECT_EQ(s.fragment, withHead(kShadeLine +
                                 cycleLine("nT2", "0.0", "nT1.a/*TEXEL0_A*/", "0.0", "0.0", "0.0",
                                           "0.0", "0.0") +
                                 kOutput + kZeroBlend + kTail));
}

// The same bits as in copy mode, with one difference: coverage times alpha without the select bit
// tests t1.a, the first texel, and not the combined alpha. The shade cycles read no texture, so in
// those rows the test alone brings in the first fetch, which withHead adds because the expected
// body mentions t1.
TEST(CombinerSource, AlphaTestRows) {
  struct Case {
    const char* what;
    uint32_t w1;
    uint32_t blendColor;
    const char* alphaTest;
  } cases[] = {
      {"coverage times alpha with alpha-coverage select", 0x3000, 0, "if (c.a < 0.5) discard; \n"},
      {"coverage times alpha without select tests TEXEL0", 0x1000, 0,
       "if (t1.a < 0.5) discard; \n"},
      {"coverage times alpha wins over alpha compare", 0x1001, 0x40, "if (t1.a < 0.5) discard; \n"},
      {"alpha compare, blend alpha 0", 0x0001, 0xFFFFFF00, kBlendAlphaTest},
      {"alpha compare, blend alpha not 0", 0x0001, 0x000000FF, kBlendAlphaTest},
      {"alpha compare with alpha-coverage select", 0x2001, 0x40, ""},
      {"alpha-coverage select alone", 0x2000, 0x40, ""},
      {"nothing", 0, 0x40, ""},
  };
  for (const Case& c : cases) {
    for (int cycleType : {RDP_CYCLE_1CYCLE, RDP_CYCLE_2CYCLE}) {
      SCOPED_TRACE(testing::Message() << c.what << ", cycle type " << cycleType);
      Sources s = sourcesFor(cycleType, kShade, kShade, c.w1, 0, c.blendColor);
      std::string lines = kShadeLine;
      if (cycleType == RDP_CYCLE_2CYCLE) lines += kShadeLine;
      std::string blend = cycleType == RDP_CYCLE_2CYCLE ? kZeroBlend : "";
      // The order is part of the check: the test comes after c has been computed and before the
      // blender may replace its alpha.
      EXPECT_EQ(s.fragment, withHead(lines + kOutput + c.alphaTest + blend + kTail));
    }
  }
}

// The blender computes P * A + M * B. When M is memory, OpenGL does the sum: the program puts P
// and A into c, and the factors stand for A and B. When neither input is memory, the program does
// the whole sum, writes alpha 1.0 and leaves the factors at one and zero. Memory alpha used as B
// inside the program is written as 0.0.
TEST(CombinerSource, BlenderCases) {
  // Codes shared by the P and M selectors. The A and B selectors have tables of their own, so the
  // same number means different things by position: testBlenderBits takes the cycle, then P, A, M,
  // B.
  enum { COMBINED = 0, MEMORY = 1, BLEND = 2, FOG = 3 };
  enum { A_COMBINED = 0, A_FOG = 1, A_SHADE = 2, A_ZERO = 3 };
  enum { B_1MA = 0, B_MEMORY = 1, B_ONE = 2, B_ZERO = 3 };
  // With this bit clear, the P of the mode's last cycle decides. Fog or blend colour is written as
  // it is, and memory gives factors zero and one, so the pixel stays. If it is the combined
  // colour, one-cycle mode writes c unblended, while two-cycle mode still runs the first cycle's
  // blend.
  const uint32_t force = TEST_OM_FORCE_BLEND;
  struct Case {
    const char* what;
    int cycleType;
    uint32_t w1;
    // The blender's lines only, empty when c needs no change. A first-cycle blend followed by a
    // second one keeps c.a as its alpha, since the second cycle may read it; a final blend in the
    // program ends in 1.0.
    const char* text;
    // Where OpenGL blends, A combined, fog or shade becomes GL_SRC_ALPHA, and A zero becomes
    // GL_ZERO, so no alpha needs writing for it. In the pass-through rows the second cycle gives x
    // * c + (1 - x) * c = c for any x, which is why the first cycle's factors may be used instead.
    unsigned src, dst;
  } cases[] = {
      {"one-cycle P combined, A shade, M memory, B 1-A", RDP_CYCLE_1CYCLE,
       force | testBlenderBits(0, COMBINED, A_SHADE, MEMORY, B_1MA), "c.a = gl_Color.a; \n",
       GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
      // Without force blend the pixel is P, unblended.
      {"force blend off, P combined: the combiner's colour", RDP_CYCLE_1CYCLE,
       testBlenderBits(0, COMBINED, A_SHADE, MEMORY, B_1MA), "", GL_ONE, GL_ZERO},
      {"force blend off, P fog colour", RDP_CYCLE_1CYCLE,
       testBlenderBits(0, FOG, A_SHADE, COMBINED, B_1MA), "c.rgb = fog.rgb; \n", GL_ONE, GL_ZERO},
      {"force blend off, P blend colour", RDP_CYCLE_1CYCLE,
       testBlenderBits(0, BLEND, A_FOG, MEMORY, B_ONE), "c.rgb = b.rgb; \n", GL_ONE, GL_ZERO},
      {"force blend off, P memory: the pixel stays", RDP_CYCLE_1CYCLE,
       testBlenderBits(0, MEMORY, A_SHADE, COMBINED, B_1MA), "", GL_ZERO, GL_ONE},
      {"P combined, A combined: nothing written", RDP_CYCLE_1CYCLE,
       force | testBlenderBits(0, COMBINED, A_COMBINED, MEMORY, B_MEMORY), "", GL_SRC_ALPHA,
       GL_DST_ALPHA},
      {"P blend colour, A fog, B one", RDP_CYCLE_1CYCLE,
       force | testBlenderBits(0, BLEND, A_FOG, MEMORY, B_ONE), "c = vec4(vec3(b), fog.a); \n",
       GL_SRC_ALPHA, GL_ONE},
      {"P fog colour, A zero, B 1-A", RDP_CYCLE_1CYCLE,
       force | testBlenderBits(0, FOG, A_ZERO, MEMORY, B_1MA), "c = vec4(vec3(fog), c.a); \n",
       GL_ZERO, GL_ONE},
      {"P combined, A fog, B zero", RDP_CYCLE_1CYCLE,
       force | testBlenderBits(0, COMBINED, A_FOG, MEMORY, B_ZERO), "c.a = fog.a; \n", GL_SRC_ALPHA,
       GL_ZERO},
      {"P memory, B zero", RDP_CYCLE_1CYCLE,
       force | testBlenderBits(0, MEMORY, A_SHADE, BLEND, B_ZERO), "", GL_SRC_ALPHA, GL_ZERO},
      {"P memory, B zero, A zero", RDP_CYCLE_1CYCLE,
       force | testBlenderBits(0, MEMORY, A_ZERO, COMBINED, B_ZERO), "", GL_ZERO, GL_ZERO},
      {"P memory, B not zero: left out", RDP_CYCLE_1CYCLE,
       force | testBlenderBits(0, MEMORY, A_SHADE, BLEND, B_1MA), "", GL_ONE, GL_ZERO},
      {"whole blend in the program", RDP_CYCLE_1CYCLE,
       force | testBlenderBits(0, FOG, A_SHADE, COMBINED, B_1MA),
       "c = vec4(float(gl_Color.a/*SHADEA*/)*vec3(fog/*FOG*/) + float((1.0 - "
       "gl_Color.a/*SHADEA*/))*vec3(c/*PREV*/), 1.0); \n",
       GL_ONE, GL_ZERO},
      {"whole blend with memory alpha and one", RDP_CYCLE_1CYCLE,
       force | testBlenderBits(0, BLEND, A_FOG, FOG, B_MEMORY),
       "c = vec4(float(fog.a/*FOGA*/)*vec3(b) + float(0.0/*f.a*//*FRAGA*/)*vec3(fog/*FOG*/), "
       "1.0); \n",
       GL_ONE, GL_ZERO},
      {"whole blend, A zero, B one", RDP_CYCLE_1CYCLE,
       force | testBlenderBits(0, COMBINED, A_ZERO, BLEND, B_ONE),
       "c = vec4(float(0.0/*ZERO*/)*vec3(c/*PREV*/) + float(1.0)*vec3(b), 1.0); \n", GL_ONE,
       GL_ZERO},
      {"one-cycle ignores the second blender cycle", RDP_CYCLE_1CYCLE,
       force | testBlenderBits(0, FOG, A_COMBINED, BLEND, B_ZERO) |
           testBlenderBits(1, COMBINED, A_SHADE, MEMORY, B_1MA),
       "c = vec4(float(c.a/*PREVA*/)*vec3(fog/*FOG*/) + float(0.0)*vec3(b), 1.0); \n", GL_ONE,
       GL_ZERO},
      {"two-cycle: first cycle in the program, second by OpenGL", RDP_CYCLE_2CYCLE,
       force | testBlenderBits(0, FOG, A_SHADE, COMBINED, B_1MA) |
           testBlenderBits(1, COMBINED, A_COMBINED, MEMORY, B_1MA),
       "c = vec4(float(gl_Color.a/*SHADEA*/)*vec3(fog/*FOG*/) + float((1.0 - "
       "gl_Color.a/*SHADEA*/))*vec3(c/*PREV*/), c.a); \n",
       GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
      {"two-cycle: both cycles in the program", RDP_CYCLE_2CYCLE,
       force | testBlenderBits(0, BLEND, A_FOG, FOG, B_ONE) |
           testBlenderBits(1, FOG, A_COMBINED, COMBINED, B_1MA),
       "c = vec4(float(fog.a/*FOGA*/)*vec3(b) + float(1.0)*vec3(fog/*FOG*/), c.a); \n"
       "c = vec4(float(c.a/*PREVA*/)*vec3(fog/*FOG*/) + float((1.0 - "
       "c.a/*PREVA*/))*vec3(c/*PREV*/), 1.0); \n",
       GL_ONE, GL_ZERO},
      {"two-cycle: first cycle reads memory, left out", RDP_CYCLE_2CYCLE,
       force | testBlenderBits(0, COMBINED, A_SHADE, MEMORY, B_1MA) |
           testBlenderBits(1, BLEND, A_COMBINED, COMBINED, B_ONE),
       "c = vec4(float(c.a/*PREVA*/)*vec3(b) + float(1.0)*vec3(c/*PREV*/), 1.0); \n", GL_ONE,
       GL_ZERO},
      {"two-cycle: first cycle P memory, second by OpenGL", RDP_CYCLE_2CYCLE,
       force | testBlenderBits(0, MEMORY, A_SHADE, COMBINED, B_1MA) |
           testBlenderBits(1, BLEND, A_SHADE, MEMORY, B_ONE),
       "c = vec4(vec3(b), gl_Color.a); \n", GL_SRC_ALPHA, GL_ONE},
      {"two-cycle without force blend, P combined: cycle 0 fields", RDP_CYCLE_2CYCLE,
       testBlenderBits(0, COMBINED, A_SHADE, MEMORY, B_1MA) |
           testBlenderBits(1, COMBINED, A_SHADE, FOG, B_ONE),
       "c.a = gl_Color.a; \n", GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
      {"two-cycle without force blend: P fog colour of the second cycle", RDP_CYCLE_2CYCLE,
       testBlenderBits(0, COMBINED, A_SHADE, MEMORY, B_1MA) |
           testBlenderBits(1, FOG, A_SHADE, COMBINED, B_1MA),
       "c.rgb = fog.rgb; \n", GL_ONE, GL_ZERO},
      {"two-cycle without force blend: P memory of the second cycle", RDP_CYCLE_2CYCLE,
       testBlenderBits(0, FOG, A_SHADE, COMBINED, B_1MA) |
           testBlenderBits(1, MEMORY, A_SHADE, COMBINED, B_1MA),
       "", GL_ZERO, GL_ONE},
      // A second cycle that passes the first through: the first cycle's blend, memory too.
      {"two-cycle pass-through: first cycle's memory blend", RDP_CYCLE_2CYCLE,
       force | testBlenderBits(0, COMBINED, A_SHADE, MEMORY, B_1MA) |
           testBlenderBits(1, COMBINED, A_FOG, COMBINED, B_1MA),
       "c.a = gl_Color.a; \n", GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
      {"two-cycle pass-through: first cycle's blend colour over memory", RDP_CYCLE_2CYCLE,
       force | testBlenderBits(0, BLEND, A_FOG, MEMORY, B_ONE) |
           testBlenderBits(1, COMBINED, A_ZERO, COMBINED, B_1MA),
       "c = vec4(vec3(b), fog.a); \n", GL_SRC_ALPHA, GL_ONE},
      {"two-cycle pass-through: first cycle whole in the program", RDP_CYCLE_2CYCLE,
       force | testBlenderBits(0, FOG, A_SHADE, COMBINED, B_1MA) |
           testBlenderBits(1, COMBINED, A_COMBINED, COMBINED, B_1MA),
       "c = vec4(float(gl_Color.a/*SHADEA*/)*vec3(fog/*FOG*/) + float((1.0 - "
       "gl_Color.a/*SHADEA*/))*vec3(c/*PREV*/), 1.0); \n",
       GL_ONE, GL_ZERO},
      {"two-cycle without force blend, whole cycle 0 in the program", RDP_CYCLE_2CYCLE,
       testBlenderBits(0, FOG, A_SHADE, COMBINED, B_1MA) |
           testBlenderBits(1, COMBINED, A_SHADE, MEMORY, B_1MA),
       "c = vec4(float(gl_Color.a/*SHADEA*/)*vec3(fog/*FOG*/) + float((1.0 - "
       "gl_Color.a/*SHADEA*/))*vec3(c/*PREV*/), 1.0); \n",
       GL_ONE, GL_ZERO},
  };
  // All rows share the shade combiner and have the alpha test bits clear, so the text between
  // kOutput and kTail is the blender's alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sources s = sourcesFor(c.cycleType, kShade, kShade, c.w1, 0);
    std::string lines = kShadeLine;
    if (c.cycleType == RDP_CYCLE_2CYCLE) lines += kShadeLine;
    EXPECT_EQ(s.fragment, withHead(lines + kOutput + c.text + kTail));
    EXPECT_EQ(s.srcBlend, c.src);
    EXPECT_EQ(s.dstBlend, c.dst);
  }
}

TEST(CombinerSource, BlenderTextFollowsTheAlphaTest) {
  // Force blend and alpha compare together, with P combined, A shade, M memory and B one minus A.
  // The blender line overwrites c.a with the shade alpha, so the test has to come first to see the
  // combined alpha. The blend alpha 0x7F appears nowhere in the text, as the program reads it from
  // b.
  uint32_t w1 = TEST_OM_FORCE_BLEND | 0x1 | testBlenderBits(0, 0, 2, 1, 0);
  Sources s = sourcesFor(RDP_CYCLE_1CYCLE, kShade, kShade, w1, RGL_COMBINER_FLAG_8BIT, 0x7F);
  EXPECT_EQ(s.fragment,
            withHead(kShadeLine + kOutput + kBlendAlphaTest + "c.a = gl_Color.a; \n" + kTail8));
}

// Any words, any flags: the texts stay within their buffers and are whole programs.
TEST(CombinerSource, AnyModeWordsGiveWholeTexts) {
  // A fixed seed gives the same words on each run, so a failing pass can be reproduced. The
  // arithmetic is unsigned and wraps modulo 2^32 by definition.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  // The last entry, -1, sets every bit, so flag bits beyond the two tested ones are passed as
  // well. Five entries over 4000 passes give 800 passes each.
  const int flagSet[] = {0, RGL_COMBINER_FLAG_8BIT, RGL_COMBINER_FLAG_TEX0_ONLY,
                         RGL_COMBINER_FLAG_8BIT | RGL_COMBINER_FLAG_TEX0_ONLY, -1};
  for (int i = 0; i < 4000; i++) {
    rglRenderChunk_t chunk;
    // Clears the whole chunk, so that fields this test does not set hold zero and not leftover
    // stack contents.
    memset(&chunk, 0, sizeof chunk);
    if (i < 4) {
      // Every field at its largest code.
      chunk.rdpState.combineModes = {0xFFFFFFFFu, 0xFFFFFFFFu};
      // The mask leaves bits 20 and 21 clear and i goes into them, so the first four passes cover
      // the four cycle types with all other bits set. For i = 2 the word is 0xFFEFFFFF.
      chunk.rdpState.otherModes = {0xFFCFFFFFu | (uint32_t)i << 20, 0xFFFFFFFFu};
    } else {
      // Braced initialisers are evaluated from left to right, so the two calls fill the words in a
      // fixed order and the sequence stays repeatable.
      chunk.rdpState.combineModes = {next(), next()};
      chunk.rdpState.otherModes = {next(), next()};
    }
    chunk.rdpState.blendColor = next();
    int flags = flagSet[i % 5];
    Sources s = sourcesFor(chunk, flags);
    // Attaches the whole program text to any failure below, since the mode words themselves are
    // not printed.
    SCOPED_TRACE(s.fragment);
    int cycle = RDP_GETOM_CYCLE_TYPE(chunk.rdpState.otherModes);
    EXPECT_LT(s.fragment.size(), 16384u);
    // None of the expected texts contains a percent sign, so one in the output points to a piece
    // of text that was not filled in.
    EXPECT_EQ(s.fragment.find('%'), std::string::npos);
    // A cheap sign of a text cut short or joined wrongly, which works without a GL compiler.
    EXPECT_EQ(std::count(s.fragment.begin(), s.fragment.end(), '('),
              std::count(s.fragment.begin(), s.fragment.end(), ')'));
    const std::string& vertex = cycle == RDP_CYCLE_FILL   ? kFillVertex
                                : cycle == RDP_CYCLE_COPY ? kCopyVertex
                                                          : kCombinerVertex;
    EXPECT_EQ(s.vertex, vertex);
    // Relies on the one-cycle and two-cycle codes being the lowest two. Copy and fill programs
    // have other heads and endings, checked in full by their own tests.
    if (cycle <= RDP_CYCLE_2CYCLE) {
      // The sample type turns into a bool: any nonzero value means the program filters by itself
      // and carries the filter function.
      const std::string head = headFor(RDP_GETOM_SAMPLE_TYPE(chunk.rdpState.otherModes));
      EXPECT_EQ(s.fragment.compare(0, head.size(), head), 0);
      const std::string& tail = (flags & RGL_COMBINER_FLAG_8BIT) ? kTail8 : kTail;
      // An ASSERT, not an EXPECT: with a shorter fragment the unsigned subtraction below would
      // wrap and substr would throw, so the test has to end here.
      ASSERT_GE(s.fragment.size(), tail.size());
      EXPECT_EQ(s.fragment.substr(s.fragment.size() - tail.size()), tail);
      // The blender never reads memory colour in the program.
      EXPECT_EQ(s.fragment.find("vec3(f)"), std::string::npos);
    }
    // Stops at the first bad pass; otherwise one mistake could print thousands of whole programs.
    if (HasFailure()) break;
  }
}

}  // namespace
