// Combiner programs, render mode and texel usage.
//
// The RDP colour combiner, its alpha compare and the part of its blender that OpenGL
// blending cannot do are written as GLSL text from the chunk's mode words. Colour
// registers and constants never go into the text: they travel through fixed-function
// state (the colours of GL_LIGHT0 and GL_LIGHT2 and the texture environment colour of
// unit 0) that every program reads, so chunks that differ only in them share a program.
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "renderer/rgl.h"
#include "renderer/rgl_gl.h"
#include "renderer/rgl_internal.h"

// Cache of generated programs, filled from the front and found through a hash of their
// keys. When a program is needed and the cache is full, the least recently used one is
// deleted and the new one takes its record, so a frame with more combiners than the
// cache holds makes only the programs it lacks.
rglCombiner_t rglCombiners[RGL_MAX_COMBINERS];
int rglNbCombiners;
static rglCombiner_t* rglCurCombiner;
#define RGL_COMBINER_BUCKETS (2 * RGL_MAX_COMBINERS)
static int rglCombinerBuckets[RGL_COMBINER_BUCKETS];  // first record of each chain, -1 none
static int rglCombinerBucketsReady;
static uint64_t rglCombinerClock;

// Input codes of the combiner and the blender that the decisions below look at.
#define RGL_CC_TEXEL0 1
#define RGL_CC_TEXEL1 2
#define RGL_CC_TEXEL0_ALPHA 8
#define RGL_CC_TEXEL1_ALPHA 9

#define RGL_BL_COMBINED 0  // P and M
#define RGL_BL_MEMORY 1
#define RGL_BL_BLEND_COLOR 2
#define RGL_BL_FOG_COLOR 3
#define RGL_BL_A_ZERO 3      // A: zero
#define RGL_BL_B_1MA 0       // B: one minus A
#define RGL_BL_B_MEMORY_A 1  // B: memory alpha
#define RGL_BL_B_ONE 2
#define RGL_BL_B_ZERO 3

// Other-mode bits of w1 that choose the alpha test.
#define RGL_OM_ALPHA_COMPARE_EN 0x1
#define RGL_OM_CVG_TIMES_ALPHA 0x1000
#define RGL_OM_ALPHA_CVG_SELECT 0x2000
#define RGL_OM_ALPHA_TEST_BITS \
  (RGL_OM_ALPHA_COMPARE_EN | RGL_OM_CVG_TIMES_ALPHA | RGL_OM_ALPHA_CVG_SELECT)

// Alpha compare against the blend colour's alpha `b.a`.
#define RGL_BLEND_ALPHA_TEST "if (floor(c.a * 255.0 + 0.5) < floor(b.a * 255.0 + 0.5)) discard; \n"

// ---------------------------------------------------------------- texel usage

// Whether any input field of one combiner cycle selects `code`.
static int rglCycleReads(const rdpModeWords_t& cm, int cycle, unsigned code) {
  if (cycle == 0)
    return RDP_GETCM_SARGB0(cm) == code || RDP_GETCM_SBRGB0(cm) == code ||
           RDP_GETCM_MRGB0(cm) == code || RDP_GETCM_ARGB0(cm) == code ||
           RDP_GETCM_SAA0(cm) == code || RDP_GETCM_SBA0(cm) == code || RDP_GETCM_MA0(cm) == code ||
           RDP_GETCM_AA0(cm) == code;
  return RDP_GETCM_SARGB1(cm) == code || RDP_GETCM_SBRGB1(cm) == code ||
         RDP_GETCM_MRGB1(cm) == code || RDP_GETCM_ARGB1(cm) == code || RDP_GETCM_SAA1(cm) == code ||
         RDP_GETCM_SBA1(cm) == code || RDP_GETCM_MA1(cm) == code || RDP_GETCM_AA1(cm) == code;
}

// Whether one combiner cycle reads texel `texel` (0 or 1 as that cycle names it): as an
// input, or its alpha in the colour multiply field.
static int rglCycleReadsTexel(const rdpModeWords_t& cm, int cycle, int texel) {
  unsigned mRGB = cycle == 0 ? RDP_GETCM_MRGB0(cm) : RDP_GETCM_MRGB1(cm);
  return rglCycleReads(cm, cycle, RGL_CC_TEXEL0 + texel) ||
         mRGB == (unsigned)(RGL_CC_TEXEL0_ALPHA + texel);
}

// In two-cycle mode the second cycle's texel inputs count for the other texture: the
// hardware's texel pipeline has moved on by one tile when cycle 1 runs.
int rglT1Usage(rdpState_t& state) {
  const rdpModeWords_t& cm = state.combineModes;
  int cycle = RDP_GETOM_CYCLE_TYPE(state.otherModes);
  switch (cycle) {
    case RDP_CYCLE_COPY:
      return 1;
    case RDP_CYCLE_FILL:
      return 0;
    case RDP_CYCLE_2CYCLE:
      if (rglCycleReadsTexel(cm, 1, 1)) return 1;
      break;
  }
  // Coverage times alpha without alpha-coverage select tests the first texel's alpha.
  if ((state.otherModes.w1 & (RGL_OM_CVG_TIMES_ALPHA | RGL_OM_ALPHA_CVG_SELECT)) ==
      RGL_OM_CVG_TIMES_ALPHA)
    return 1;
  return rglCycleReadsTexel(cm, rglFirstCombinerCycle(cycle), 0);
}

int rglT2Usage(rdpState_t& state) {
  const rdpModeWords_t& cm = state.combineModes;
  int cycle = RDP_GETOM_CYCLE_TYPE(state.otherModes);
  switch (cycle) {
    case RDP_CYCLE_COPY:
    case RDP_CYCLE_FILL:
      return 0;
    case RDP_CYCLE_2CYCLE:
      if (rglCycleReadsTexel(cm, 1, 0)) return 1;
      break;
  }
  return rglCycleReadsTexel(cm, rglFirstCombinerCycle(cycle), 1);
}

// ---------------------------------------------------------------- LOD fraction

// Other-mode bits of w0 under which the LOD fraction follows the texel footprint.
#define RGL_OM_SHARPEN_TEX_EN 0x20000
#define RGL_OM_DETAIL_TEX_EN 0x40000
#define RGL_LOD_FRACTION_DISTANT 0xFF

// The combiner's LOD fraction input for a chunk's primitives. A texture of one level
// (rectangles, and triangles whose level field is 0) without sharpen or detail always
// counts as its most distant level: the fraction is 0xFF. Footprint-dependent fractions
// (mipmapped or sharpened textures) are not computed: 0.
static int rglLodFraction(const rglRenderChunk_t& chunk) {
  const rdpModeWords_t& om = chunk.rdpState.otherModes;
  if (chunk.maxLevel == 0 && !(om.w0 & (RGL_OM_SHARPEN_TEX_EN | RGL_OM_DETAIL_TEX_EN)))
    return RGL_LOD_FRACTION_DISTANT;
  return 0;
}

// ---------------------------------------------------------------- render mode

void rglRenderMode(rglRenderChunk_t& chunk) {
  const rdpModeWords_t& om = chunk.rdpState.otherModes;
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  int cycle = RDP_GETOM_CYCLE_TYPE(om);
  if (cycle == RDP_CYCLE_COPY || cycle == RDP_CYCLE_FILL) {
    // Copy and fill bypass the depth unit altogether.
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_ALWAYS);
    return;
  }
  glDepthMask(RDP_GETOM_Z_UPDATE_EN(om) ? GL_TRUE : GL_FALSE);
  // An always-passing function stands for "no compare"; the depth test itself is
  // switched per strip by chunk drawing.
  glDepthFunc(RDP_GETOM_Z_COMPARE_EN(om) ? GL_LESS : GL_ALWAYS);
}

// ---------------------------------------------------------------- program texts

static const char rglFillVertexSource[] =
    "void main()                                                    \n"
    "{                                                              \n"
    "  gl_Position = ftransform();                                  \n"
    "  gl_FrontColor = gl_Color;                                    \n"
    "  gl_BackColor = gl_Color;                                     \n"
    "  gl_TexCoord[0] = gl_MultiTexCoord0;                          \n"
    "}                                                              \n";

static const char rglFillFragmentFormat[] =
    "void main()                       \n"
    "{                                 \n"
    "  vec4 c = gl_LightSource[0].specular;\n"
    "  %s\n"
    "}                                 \n";

// A 16-bit fill word of two pixels: the pixel at RDRAM index i (the image's first pixel
// index plus y times the width plus x) takes the high halfword when i is even, the low
// one when it is odd. The parity of i is that of x, plus y times the width's, plus the
// first index's; gl_FragCoord gives the framebuffer-object pixel, row 0 the image's line 0.
static const char rglFillTwoPixelsFragmentFormat[] =
    "void main()                       \n"
    "{                                 \n"
    "  vec4 c = gl_LightSource[0].specular;\n"
    "  vec4 q = gl_LightSource[1].ambient;\n"
    "  vec2 px = floor(gl_FragCoord.xy * q.xy);\n"
    "  if (mod(px.x + px.y * q.w + q.z, 2.0) >= 1.0) c = gl_LightSource[1].specular;\n"
    "  %s\n"
    "}                                 \n";

// Differs from the fill one only in the blanks after the back colour line.
static const char rglCopyVertexSource[] =
    "void main()                                                    \n"
    "{                                                              \n"
    "  gl_Position = ftransform();                                  \n"
    "  gl_FrontColor = gl_Color;                                    \n"
    "  gl_BackColor = gl_Color;                                    \n"
    "  gl_TexCoord[0] = gl_MultiTexCoord0;                          \n"
    "}                                                              \n";

// A texture coordinate whose third and fourth components give, per axis, the size in
// texels of a texture to clamp into (0: none): a repeating texture drawn by a strip that
// stays inside one period samples as clamp-to-edge would, without a sampler change.
static const char rglTexCoordFunction[] =
    "vec2 clampedCoord(vec4 q)\n"
    "{\n"
    "  vec2 n = floor(q.zw + 0.5);\n"
    "  vec2 lo = 0.5 / max(n, 1.0);\n"
    "  vec2 c = clamp(q.xy, lo, 1.0 - lo);\n"
    "  return vec2(n.x > 0.5 ? c.x : q.x, n.y > 0.5 ? c.y : q.y);\n"
    "}\n";

static const char rglCopyFragmentFormat[] =
    "uniform sampler2D texture0;       \n"
    "                                  \n"
    "void main()                       \n"
    "{                                 \n"
    "  vec4 c = texture2D(texture0, clampedCoord(gl_TexCoord[0])); \n"
    "  %s  %s\n"
    "}                                 \n";

static const char rglCombinerVertexSource[] =
    "void main()                                                    \n"
    "{                                                              \n"
    "  gl_Position = ftransform();                                  \n"
    "  gl_FrontColor = gl_Color;                                    \n"
    "  gl_BackColor = gl_FrontColor;                                \n"
    "  gl_TexCoord[0] = gl_MultiTexCoord0;                          \n"
    "  gl_TexCoord[2] = gl_MultiTexCoord2;                          \n"
    "}                                                              \n";

// The combiner works in the hardware's 9-bit integers: every input is an integer-valued
// float (colour registers and texels 0..255, ONE 0x100, K4 and K5 -256..255), a cycle
// computes ((A - B) * C + (D << 8) + 0x80) >> 8, wraps it to 9 bits and clamps it:
// 0x100..0x17F (overflow) gives 255, 0x180..0x1FF (a negative result) gives 0.
static const char rglCombinerHeader[] =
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

// The RDP's bilinear filter: of the 2x2 texels around the sample it blends the three of
// the triangle that holds it, cut along the diagonal from the second texel to the third;
// with the sample's fractions fx, fy in 1/32 texel, T00 + fx (T10 - T00) + fy (T01 - T00)
// when fx + fy < 32, else T11 + (32 - fx) (T01 - T11) + (32 - fy) (T10 - T11), each term
// over 32 rounded. The stored textures are reversed in both axes, which turns the
// neighbourhood half a turn: the same rule with the corners swapped, the diagonal itself
// (fx + fy = 32) going with the first corner. The texels are fetched at their centres, so
// the sampler's wrap mode picks the texels that OpenGL's own filter would. `n` is the
// texture's size in texels; a texture of none (a framebuffer's) is fetched as it stands.
static const char rglFilterFunction[] =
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

static const char rglCombinerMain[] =
    "void main()                       \n"
    "{                                 \n"
    "vec4  c = vec4(0,0,0,0);\n"
    "vec4  e = gl_TextureEnvColor[0];\n"
    "vec4  p = gl_LightSource[0].specular;\n"
    "vec4  fog = gl_LightSource[0].diffuse;    \n"
    "vec4  b = gl_LightSource[0].ambient;  \n";

// The texel fetches, each written only when the rest of the program reads its texel: an
// unused fetch costs a texture lookup per fragment all the same.
// The combiner reads them as integers (nT1, nT2); the alpha test reads t1 itself.
static const char rglTexel1Fetch[] =
    "vec4 t1 = texture2D(texture0, clampedCoord(gl_TexCoord[0]));\n"
    "vec4 nT1 = rglInt8(t1);\n";
static const char rglTexel2Fetch[] =
    "vec4 t2 = texture2D(texture2, clampedCoord(gl_TexCoord[2]));\n"
    "vec4 nT2 = rglInt8(t2);\n";
// The same through the filter, with the texture sizes the drawing puts in light 3's
// ambient colour: the first texel's in x and y, the second's in z and w.
static const char rglFilteredTexel1Fetch[] =
    "vec4 t1 = rglFilteredTexel(texture0, clampedCoord(gl_TexCoord[0]), "
    "gl_LightSource[3].ambient.xy);\n"
    "vec4 nT1 = rglInt8(t1);\n";
static const char rglFilteredTexel2Fetch[] =
    "vec4 t2 = rglFilteredTexel(texture2, clampedCoord(gl_TexCoord[2]), "
    "gl_LightSource[3].ambient.zw);\n"
    "vec4 nT2 = rglInt8(t2);\n";

// The combiner's inputs as integers. The constants arrive as integers already: the key
// centre with K4, the key scale with K5, and the two LOD fractions (rglLoadRegisters).
static const char rglCombinerInputs[] =
    "vec4  cc = vec4(0.0);\n"
    "vec4  nP = rglInt8(p);\n"
    "vec4  nE = rglInt8(e);\n"
    "vec4  nS = rglInt8(gl_Color);\n"
    "vec4  nKeyC = gl_LightSource[2].ambient;\n"
    "vec4  nKeyS = gl_LightSource[2].diffuse;\n"
    "vec4  nLod = gl_LightSource[2].specular;\n";

static const char rglCycleFormat[] =
    "cc = rglCycle(vec4(vec3(%s), %s), vec4(vec3(%s), %s), vec4(vec3(%s), %s), vec4(vec3(%s), "
    "%s));\n";

// What the blender and the alpha test read: the combined colour in 0..1.
static const char rglCombinerOutput[] = "c = cc / 255.0;\n";

static const char rglTailFormat[] = "%s \n}                                 \n";

// The fragment program is assembled here. Every piece is bounded, so the largest
// program stays far below this size; rglAppend still never writes past the end.
#define RGL_SRC_BYTES 16384
static char src[RGL_SRC_BYTES];
static int rglSrcLength;

// Texts that some table entries stand for; rewritten while a program is assembled.
#define RGL_TEXT_BYTES 64
static char t1[RGL_TEXT_BYTES], t1a[RGL_TEXT_BYTES];
static char t2[RGL_TEXT_BYTES], t2a[RGL_TEXT_BYTES];
static char _1ma[RGL_TEXT_BYTES];

static void rglSetText(char* buffer, const char* text) {
  snprintf(buffer, RGL_TEXT_BYTES, "%s", text);
}

static void rglAppend(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void rglAppend(const char* format, ...) {
  int room = RGL_SRC_BYTES - rglSrcLength;
  if (room <= 1) return;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(src + rglSrcLength, room, format, args);
  va_end(args);
  if (n < 0) return;
  rglSrcLength += n < room ? n : room - 1;
}

// Whether `text` names the variable `name` (not as part of a longer name).
static int rglNames(const char* text, const char* name) {
  size_t n = strlen(name);
  for (const char* p = strstr(text, name); p; p = strstr(p + 1, name)) {
    bool before = p > text && (isalnum((unsigned char)p[-1]) || p[-1] == '_');
    bool after = isalnum((unsigned char)p[n]) || p[n] == '_';
    if (!before && !after) return 1;
  }
  return 0;
}

// Whether `text` reads a texel, as a colour or as the combiner's integers.
static int rglReadsTexel(const char* text, const char* texel, const char* integers) {
  return rglNames(text, texel) || rglNames(text, integers);
}

// Puts the fetches the program body from `bodyStart` on reads in front of it.
static void rglInsertTexelFetches(int bodyStart, int filtered) {
  char fetches[sizeof rglFilteredTexel1Fetch + sizeof rglFilteredTexel2Fetch];
  const char* fetch1 = filtered ? rglFilteredTexel1Fetch : rglTexel1Fetch;
  const char* fetch2 = filtered ? rglFilteredTexel2Fetch : rglTexel2Fetch;
  int n = snprintf(fetches, sizeof fetches, "%s%s",
                   rglReadsTexel(src + bodyStart, "t1", "nT1") ? fetch1 : "",
                   rglReadsTexel(src + bodyStart, "t2", "nT2") ? fetch2 : "");
  if (n <= 0 || n >= (int)sizeof fetches || rglSrcLength + n >= RGL_SRC_BYTES) return;
  memmove(src + bodyStart + n, src + bodyStart, (size_t)(rglSrcLength - bodyStart) + 1);
  memcpy(src + bodyStart, fetches, (size_t)n);
  rglSrcLength += n;
}

// Combiner inputs by code. Entries naming a text buffer follow its current contents.
#define RGL_CC_ONE "256.0/*ONE*/"
#define RGL_CC_LOD_FRACTION "nLod.x/*LOD_FRACTION*/"
#define RGL_CC_PRIM_LOD_FRAC "nLod.y/*PRIM_LOD_FRAC*/"
// Noise stands still at one.
static const char* const saRGB[16] = {
    "cc",  t1,    t2,    "nP",  "nS",  "nE",  RGL_CC_ONE, "256.0/*NOISE*/",
    "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0",      "0.0"};
static const char* const sbRGB[16] = {
    "cc",  t1,    t2,    "nP",  "nS",  "nE", "nKeyC/*KEY_CENTER*/", "nKeyC.a/*K4*/", "0.0", "0.0",
    "0.0", "0.0", "0.0", "0.0", "0.0", "0.0"};
static const char* const mRGB[32] = {"cc",
                                     t1,
                                     t2,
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
                                     RGL_CC_LOD_FRACTION,
                                     RGL_CC_PRIM_LOD_FRAC,
                                     "nKeyS.a/*K5*/",
                                     "0.0",
                                     "0.0",
                                     "0.0",
                                     "0.0",
                                     "0.0",
                                     "0.0",
                                     "0.0",
                                     "0.0",
                                     "0.0",
                                     "0.0",
                                     "0.0",
                                     "0.0",
                                     "0.0",
                                     "0.0",
                                     "0.0",
                                     "0.0"};
static const char* const aRGB[8] = {"cc", t1, t2, "nP", "nS", "nE", RGL_CC_ONE, "0.0"};
// Alpha sub A, sub B and add read the same inputs.
static const char* const sA[8] = {"cc.a", t1a, t2a, "nP.a", "nS.a", "nE.a", RGL_CC_ONE, "0.0"};
static const char* const mA[8] = {RGL_CC_LOD_FRACTION,  t1a,  t2a, "nP.a", "nS.a", "nE.a",
                                  RGL_CC_PRIM_LOD_FRAC, "0.0"};

// Blender inputs: colours by P/M code; alphas by A code, then by 4 + B code.
static const char* const bRGB[4] = {"c/*PREV*/", "f", "b", "fog/*FOG*/"};
static const char* const bA[8] = {"c.a/*PREVA*/",
                                  "fog.a/*FOGA*/",
                                  "gl_Color.a/*SHADEA*/",
                                  "0.0/*ZERO*/",
                                  _1ma,
                                  "0.0/*f.a*//*FRAGA*/",
                                  "1.0",
                                  "0.0"};
// The alpha that carries factor A into OpenGL blending as the source alpha.
static const char* const bSrcAlpha[4] = {"c.a", "fog.a", "gl_Color.a", "c.a"};

// One combiner cycle: sub A, sub B, multiply and add, each colour then alpha.
static void rglWriteCycle(const rdpModeWords_t& cm, int cycle) {
  if (cycle == 0)
    rglAppend(rglCycleFormat, saRGB[RDP_GETCM_SARGB0(cm)], sA[RDP_GETCM_SAA0(cm)],
              sbRGB[RDP_GETCM_SBRGB0(cm)], sA[RDP_GETCM_SBA0(cm)], mRGB[RDP_GETCM_MRGB0(cm)],
              mA[RDP_GETCM_MA0(cm)], aRGB[RDP_GETCM_ARGB0(cm)], sA[RDP_GETCM_AA0(cm)]);
  else
    rglAppend(rglCycleFormat, saRGB[RDP_GETCM_SARGB1(cm)], sA[RDP_GETCM_SAA1(cm)],
              sbRGB[RDP_GETCM_SBRGB1(cm)], sA[RDP_GETCM_SBA1(cm)], mRGB[RDP_GETCM_MRGB1(cm)],
              mA[RDP_GETCM_MA1(cm)], aRGB[RDP_GETCM_ARGB1(cm)], sA[RDP_GETCM_AA1(cm)]);
}

// One blender cycle: either OpenGL blending stands for it (with the program making the
// source carry the factor), or the program computes it whole, or, when it needs memory
// in a way blending cannot give, it is left out.
static void rglWriteBlender(int p, int a, int m, int b, unsigned* srcBlend, unsigned* dstBlend) {
  snprintf(_1ma, RGL_TEXT_BYTES, "(1.0 - %s)", bA[a]);
  if (m == RGL_BL_MEMORY || (p == RGL_BL_MEMORY && b == RGL_BL_B_ZERO)) {
    *srcBlend = a == RGL_BL_A_ZERO ? GL_ZERO : GL_SRC_ALPHA;
    if (p == RGL_BL_BLEND_COLOR)
      rglAppend("c = vec4(vec3(b), %s); \n", bSrcAlpha[a]);
    else if (p == RGL_BL_FOG_COLOR)
      rglAppend("c = vec4(vec3(fog), %s); \n", bSrcAlpha[a]);
    else if (p == RGL_BL_COMBINED && a != 0)
      rglAppend("c.a = %s; \n", bSrcAlpha[a]);
    switch (b) {
      case RGL_BL_B_ONE:
        *dstBlend = GL_ONE;
        break;
      case RGL_BL_B_ZERO:
        *dstBlend = GL_ZERO;
        break;
      case RGL_BL_B_MEMORY_A:
        *dstBlend = GL_DST_ALPHA;
        break;
      default:  // one minus A; with A zero that is one
        *dstBlend = a == RGL_BL_A_ZERO ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA;
        break;
    }
    return;
  }
  if (p == RGL_BL_MEMORY) return;
  rglAppend("c = vec4(float(%s)*vec3(%s) + float(%s)*vec3(%s), 1.0); \n", bA[a], bRGB[p], bA[4 + b],
            bRGB[m]);
}

// A blender cycle that does not blend: the pixel is its first colour P. Memory leaves
// the colour image's pixel as it is.
static void rglWriteUnblended(int p, unsigned* srcBlend, unsigned* dstBlend) {
  if (p == RGL_BL_BLEND_COLOR) {
    rglAppend("c.rgb = b.rgb; \n");
  } else if (p == RGL_BL_FOG_COLOR) {
    rglAppend("c.rgb = fog.rgb; \n");
  } else if (p == RGL_BL_MEMORY) {
    *srcBlend = GL_ZERO;
    *dstBlend = GL_ONE;
  }
}

void rglCombinerSources(const rglRenderChunk_t& chunk, int flags, const char** vertexSource,
                        const char** fragmentSource, unsigned* srcBlend, unsigned* dstBlend) {
  const rdpState_t& state = chunk.rdpState;
  const rdpModeWords_t& cm = state.combineModes;
  const rdpModeWords_t& om = state.otherModes;
  int cycle = RDP_GETOM_CYCLE_TYPE(om);
  *srcBlend = GL_ONE;
  *dstBlend = GL_ZERO;
  rglSrcLength = 0;
  src[0] = 0;

  // An 8-bit colour image keeps only the first channel: write it to all four.
  const char* output =
      (flags & RGL_COMBINER_FLAG_8BIT) ? "gl_FragColor = vec4(c[0]);" : "gl_FragColor = c;";

  if (cycle == RDP_CYCLE_FILL) {
    rglAppend((flags & RGL_COMBINER_FLAG_FILL_TWO_PIXELS) ? rglFillTwoPixelsFragmentFormat
                                                          : rglFillFragmentFormat,
              output);
    *vertexSource = rglFillVertexSource;
    *fragmentSource = src;
    return;
  }

  // Alpha compare passes a pixel whose alpha is at least the blend colour's alpha (so a
  // threshold of 0 passes alpha 0), compared as the 8-bit values the hardware compares
  // and read live, so that one program serves every blend alpha.
  const char* alphaTest = "";
  const char* copyAlphaTest = "";
  if ((om.w1 & RGL_OM_CVG_TIMES_ALPHA) && (om.w1 & RGL_OM_ALPHA_CVG_SELECT)) {
    alphaTest = "if (c.a < 0.5) discard; \n";
    copyAlphaTest = alphaTest;
  } else if (om.w1 & RGL_OM_CVG_TIMES_ALPHA) {
    alphaTest = "if (t1.a < 0.5) discard; \n";
    copyAlphaTest = "if (c.a < 0.5) discard; \n";
  } else if (RDP_GETOM_ALPHA_COMPARE_EN(om) && !(om.w1 & RGL_OM_ALPHA_CVG_SELECT)) {
    alphaTest = RGL_BLEND_ALPHA_TEST;
    copyAlphaTest = "  vec4 b = gl_LightSource[0].ambient;  \n  " RGL_BLEND_ALPHA_TEST;
  }

  if (cycle == RDP_CYCLE_COPY) {
    rglAppend("%s", rglTexCoordFunction);
    rglAppend(rglCopyFragmentFormat, copyAlphaTest, output);
    *vertexSource = rglCopyVertexSource;
    *fragmentSource = src;
    return;
  }

  rglAppend("%s", rglTexCoordFunction);
  int filtered = rglProgramFilters(om);
  rglAppend("%s", rglCombinerHeader);
  if (filtered) rglAppend("%s", rglFilterFunction);
  rglAppend("%s", rglCombinerMain);
  rglAppend("%s", rglCombinerInputs);
  int bodyStart = rglSrcLength;
  rglSetText(t1, "nT1");
  rglSetText(t1a, "nT1.a");
  if (flags & RGL_COMBINER_FLAG_TEX0_ONLY) {
    rglSetText(t2, "nT1");
    rglSetText(t2a, "nT1.a");
  } else {
    rglSetText(t2, "nT2");
    rglSetText(t2a, "nT2.a");
  }
  rglWriteCycle(cm, rglFirstCombinerCycle(cycle));
  if (cycle == RDP_CYCLE_2CYCLE) {
    // In the second cycle TEXEL0 is the next tile's texel. The fixed TEXEL0_A and
    // TEXEL1_A texts of the multiply table do not follow.
    if (!(flags & RGL_COMBINER_FLAG_TEX0_ONLY)) {
      rglSetText(t1, "nT2");
      rglSetText(t1a, "nT2.a");
      rglSetText(t2, "nT1");
      rglSetText(t2a, "nT1.a");
    }
    rglWriteCycle(cm, 1);
  }
  rglAppend("%s", rglCombinerOutput);
  rglAppend("%s", alphaTest);

  // Force blend decides whether the last blender cycle blends; without it that cycle's
  // first colour P is the pixel, unblended (no antialiasing: every pixel is covered).
  int forceBlend = RDP_GETOM_FORCE_BLEND(om);
  int p0 = RDP_GETOM_BLEND_P0(om), a0 = RDP_GETOM_BLEND_A0(om);
  int m0 = RDP_GETOM_BLEND_M0(om), b0 = RDP_GETOM_BLEND_B0(om);
  if (cycle == RDP_CYCLE_1CYCLE) {
    if (forceBlend)
      rglWriteBlender(p0, a0, m0, b0, srcBlend, dstBlend);
    else
      rglWriteUnblended(p0, srcBlend, dstBlend);
  } else {
    int p1 = RDP_GETOM_BLEND_P1(om), m1 = RDP_GETOM_BLEND_M1(om), b1 = RDP_GETOM_BLEND_B1(om);
    // P and M of the second cycle both the first cycle's result, weighted A and 1 - A:
    // the pixel is the first cycle's blend, memory included.
    int passThrough = p1 == RGL_BL_COMBINED && m1 == RGL_BL_COMBINED && b1 == RGL_BL_B_1MA;
    if (passThrough || (!forceBlend && p1 == RGL_BL_COMBINED)) {
      rglWriteBlender(p0, a0, m0, b0, srcBlend, dstBlend);
    } else if (!forceBlend) {
      rglWriteUnblended(p1, srcBlend, dstBlend);
    } else {
      if (p0 != RGL_BL_MEMORY && m0 != RGL_BL_MEMORY) {
        snprintf(_1ma, RGL_TEXT_BYTES, "(1.0 - %s)", bA[a0]);
        rglAppend("c = vec4(float(%s)*vec3(%s) + float(%s)*vec3(%s), c.a); \n", bA[a0], bRGB[p0],
                  bA[4 + b0], bRGB[m0]);
      }
      rglWriteBlender(p1, RDP_GETOM_BLEND_A1(om), m1, b1, srcBlend, dstBlend);
    }
  }

  rglAppend(rglTailFormat, output);
  rglInsertTexelFetches(bodyStart, filtered);
  *vertexSource = rglCombinerVertexSource;
  *fragmentSource = src;
}

// ---------------------------------------------------------------- registers, cache

// The fill program of a two-pixel fill word: the odd pixels' colour, and where a
// fragment's RDP pixel lies (RDP pixels per framebuffer-object pixel across and down,
// and the parities of the image's first pixel index and of its width).
static void rglLoadTwoPixelFill(const rglRenderChunk_t& chunk) {
  float odd[4], where[4] = {1, 1, 0, 0};
  rglFillPixelFloats(chunk.rdpState.fillColor, RDP_PIXEL_SIZE_16BIT, 0, odd);
  if (const rglRenderBuffer_t* b = chunk.renderBuffer) {
    if (b->fboWidth > 0) where[0] = (float)b->imageWidth / (float)b->fboWidth;
    if (b->fboHeight > 0) where[1] = (float)b->imageHeight / (float)b->fboHeight;
    where[2] = (float)((b->address / (uint32_t)rglPixelBytes(RDP_PIXEL_SIZE_16BIT)) & 1);
    where[3] = (float)(b->width & 1);
  }
  glLightfv(GL_LIGHT1, GL_SPECULAR, odd);
  glLightfv(GL_LIGHT1, GL_AMBIENT, where);
}

// The integer constants of the combiner (GL_LIGHT2, whose colours OpenGL neither clamps
// nor scales): the key centre with K4, the key scale with K5, and the LOD fraction with
// the primitive LOD fraction.
static void rglLoadConstants(const rglRenderChunk_t& chunk) {
  const rdpState_t& state = chunk.rdpState;
  auto channel = [](uint32_t color, int shift) { return (float)((color >> shift) & 0xFF); };
  const float key[4] = {channel(state.keyCenter, 24), channel(state.keyCenter, 16),
                        channel(state.keyCenter, 8), (float)state.convertK[4]};
  const float scale[4] = {channel(state.keyScale, 24), channel(state.keyScale, 16),
                          channel(state.keyScale, 8), (float)state.convertK[5]};
  const float lod[4] = {(float)rglLodFraction(chunk), (float)state.primLodFrac, 0.0f, 0.0f};
  glLightfv(GL_LIGHT2, GL_AMBIENT, key);
  glLightfv(GL_LIGHT2, GL_DIFFUSE, scale);
  glLightfv(GL_LIGHT2, GL_SPECULAR, lod);
}

static void rglLoadRegisters(const rglRenderChunk_t& chunk, int flags) {
  const rdpState_t& state = chunk.rdpState;
  int cycle = RDP_GETOM_CYCLE_TYPE(state.otherModes);
  float env[4], blend[4], fog[4], prim[4];
  rglColorFloats(state.envColor, env);
  rglColorFloats(state.blendColor, blend);
  rglColorFloats(state.fogColor, fog);
  glActiveTextureARB(GL_TEXTURE0_ARB);
  glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, env);
  glLightfv(GL_LIGHT0, GL_AMBIENT, blend);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, fog);
  if (cycle == RDP_CYCLE_FILL) {
    // The fill colour as a pixel of the image: the whole word in a 32-bit image; in a
    // 16-bit one the high halfword when the two differ (the odd pixels' low one goes
    // with the pixel positions), else either.
    int size = (flags & RGL_COMBINER_FLAG_32BIT) ? RDP_PIXEL_SIZE_32BIT : RDP_PIXEL_SIZE_16BIT;
    int twoPixels = (flags & RGL_COMBINER_FLAG_FILL_TWO_PIXELS) != 0;
    rglFillPixelFloats(state.fillColor, size, twoPixels, prim);
    if (twoPixels) rglLoadTwoPixelFill(chunk);
  } else {
    rglColorFloats(state.primColor, prim);
    rglLoadConstants(chunk);
  }
  glLightfv(GL_LIGHT0, GL_SPECULAR, prim);
}

// The key of a program: its flags and cycle type; in one- and two-cycle mode every bit of
// the mode words, in copy mode the bits that choose its alpha test.
static void rglCombinerKey(const rdpModeWords_t& cm, const rdpModeWords_t& om, int flags,
                           uint32_t key[5]) {
  int cycle = RDP_GETOM_CYCLE_TYPE(om);
  int wholeWords = cycle == RDP_CYCLE_1CYCLE || cycle == RDP_CYCLE_2CYCLE;
  uint32_t alphaTest = cycle == RDP_CYCLE_COPY ? RGL_OM_ALPHA_TEST_BITS : 0;
  key[0] = (uint32_t)flags << 2 | (uint32_t)cycle;
  key[1] = wholeWords ? cm.w0 : 0;
  key[2] = wholeWords ? cm.w1 : 0;
  key[3] = wholeWords ? om.w0 : 0;
  key[4] = wholeWords ? om.w1 : om.w1 & alphaTest;
}

static int rglCombinerBucket(const uint32_t key[5]) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 5; i++) h = (h ^ key[i]) * 0x100000001B3ull;
  return (int)((h ^ h >> 29) % RGL_COMBINER_BUCKETS);
}

static void rglCombinerKeyOf(const rglCombiner_t& c, uint32_t key[5]) {
  rglCombinerKey(c.combineModes, c.otherModes, c.flags, key);
}

static void rglResetCombinerBuckets() {
  for (int& b : rglCombinerBuckets) b = -1;
  rglCombinerBucketsReady = 1;
}

static rglCombiner_t* rglFindCombiner(const rdpState_t& state, int flags) {
  if (!rglCombinerBucketsReady) rglResetCombinerBuckets();
  uint32_t key[5], other[5];
  rglCombinerKey(state.combineModes, state.otherModes, flags, key);
  for (int i = rglCombinerBuckets[rglCombinerBucket(key)]; i >= 0; i = rglCombiners[i].next) {
    rglCombinerKeyOf(rglCombiners[i], other);
    if (memcmp(key, other, sizeof key) == 0) return &rglCombiners[i];
  }
  return nullptr;
}

// A record for a new program: the next free one, or the least recently used one with its
// program deleted and its record taken off its chain.
static rglCombiner_t& rglTakeCombinerRecord() {
  if (rglNbCombiners < RGL_MAX_COMBINERS) return rglCombiners[rglNbCombiners++];
  int oldest = 0;
  for (int i = 1; i < RGL_MAX_COMBINERS; i++)
    if (rglCombiners[i].lastUse < rglCombiners[oldest].lastUse) oldest = i;
  rglCombiner_t& c = rglCombiners[oldest];
  uint32_t key[5];
  rglCombinerKeyOf(c, key);
  for (int* link = &rglCombinerBuckets[rglCombinerBucket(key)]; *link >= 0;
       link = &rglCombiners[*link].next)
    if (*link == oldest) {
      *link = c.next;
      break;
    }
  if (c.shader) rglDeleteShader(c.shader);
  c.shader = nullptr;
  return c;
}

void rglSetCombiner(rglRenderChunk_t& chunk, int flags) {
  const rdpState_t& state = chunk.rdpState;
  int cycle = RDP_GETOM_CYCLE_TYPE(state.otherModes);
  rglLoadRegisters(chunk, flags);

  rglCurCombiner = rglFindCombiner(state, flags);
  if (rglCurCombiner) {
    rglUseShader(rglCurCombiner->shader);
  } else {
    rglCombiner_t& c = rglTakeCombinerRecord();
    rglCurCombiner = &c;
    c.combineModes = state.combineModes;
    c.otherModes = state.otherModes;
    c.flags = flags;
    uint32_t key[5];
    rglCombinerKey(c.combineModes, c.otherModes, flags, key);
    int& bucket = rglCombinerBuckets[rglCombinerBucket(key)];
    c.next = bucket;
    bucket = (int)(&c - rglCombiners);
    const char* vertexSource;
    const char* fragmentSource;
    rglCombinerSources(chunk, flags, &vertexSource, &fragmentSource, &c.srcBlend, &c.dstBlend);
    c.shader = rglCreateShader(vertexSource, fragmentSource);
    rglUseShader(c.shader);
    // A program that could not be made comes back as a record without a program object
    // (and perhaps without the entry points): fixed-function drawing, no samplers to set.
    if (c.shader && c.shader->program && (cycle == RDP_CYCLE_1CYCLE || cycle == RDP_CYCLE_2CYCLE)) {
      glUniform1iARB(glGetUniformLocationARB(c.shader->program, "texture0"), 0);
      glUniform1iARB(glGetUniformLocationARB(c.shader->program, "texture2"), 2);
    }
  }

  rglCurCombiner->lastUse = ++rglCombinerClock;
  const rglCombiner_t& c = *rglCurCombiner;
  if (c.srcBlend == GL_ONE && c.dstBlend == GL_ZERO) {
    glDisable(GL_BLEND);
    return;
  }
  glEnable(GL_BLEND);
  // The colour image's alpha (its coverage bit) is not the blender's to change; an OpenGL
  // without separate blend factors blends it like the colour rather than not at all.
  if ((flags & RGL_COMBINER_FLAG_8BIT) || !glBlendFuncSeparate)
    glBlendFunc(c.srcBlend, c.dstBlend);
  else
    glBlendFuncSeparate(c.srcBlend, c.dstBlend, GL_ZERO, GL_ONE);
}

void rglClearCombiners() {
  for (int i = 0; i < rglNbCombiners; i++) {
    if (rglCombiners[i].shader) rglDeleteShader(rglCombiners[i].shader);
    rglCombiners[i].shader = nullptr;
  }
  rglNbCombiners = 0;
  rglCurCombiner = nullptr;
  rglResetCombinerBuckets();
}
