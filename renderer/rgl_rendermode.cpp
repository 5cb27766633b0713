// Combiner programs, render mode and texel usage.
//
// The RDP colour combiner, its alpha compare and the part of its blender that OpenGL
// blending cannot do are written as GLSL text from the chunk's mode words. Colour
// registers never go into the text: they travel through fixed-function state (GL_LIGHT0
// colours and the texture environment colours of units 0 and 1) that every program
// reads, so chunks that differ only in colours share a program.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "renderer/rgl.h"
#include "renderer/rgl_gl.h"
#include "renderer/rgl_internal.h"

// Cache of generated programs, filled from the front. When a 129th program is needed
// all 128 are deleted and the cache starts over with the new one in the first slot.
rglCombiner_t rglCombiners[RGL_MAX_COMBINERS];
int rglNbCombiners;
static rglCombiner_t* rglCurCombiner;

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

static const char rglCopyFragmentFormat[] =
    "uniform sampler2D texture0;       \n"
    "                                  \n"
    "void main()                       \n"
    "{                                 \n"
    "  vec4 c = texture2D(texture0, vec2(gl_TexCoord[0])); \n"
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

static const char rglCombinerHeader[] =
    "uniform sampler2D texture0;       \n"
    "uniform sampler2D texture2;       \n"
    "                                  \n"
    "void main()                       \n"
    "{                                 \n"
    "vec4  c = vec4(0,0,0,0);\n"
    "vec4  e = gl_TextureEnvColor[0];\n"
    "float k5 = gl_TextureEnvColor[1][0];\n"
    "vec4  p = gl_LightSource[0].specular;\n"
    "vec4  fog = gl_LightSource[0].diffuse;    \n"
    "vec4  b = gl_LightSource[0].ambient;  \n";

static const char rglTexelFetches[] =
    "vec4 t1 = texture2D(texture0, vec2(gl_TexCoord[0]));\n"
    "vec4 t2 = texture2D(texture2, vec2(gl_TexCoord[2]));\n";

static const char rglCycleFormat[] =
    "c = clamp(vec4((vec3(%s) - vec3(%s)) * vec3(%s) + vec3(%s), (%s - %s) * %s + %s), 0.0, "
    "1.0);\n";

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
static char prim_lod_frac[RGL_TEXT_BYTES];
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

// Combiner inputs by code. Entries naming a text buffer follow its current contents.
static const char* const saRGB[16] = {
    "c",   t1,    t2,    "p/*PRIM*/", "gl_Color", "e",   "1.0/*NOISE*/", "1.0",
    "0.0", "0.0", "0.0", "0.0",       "0.0",      "0.0", "0.0",          "0.0"};
static const char* const mRGB[32] = {"c",
                                     t1,
                                     t2,
                                     "p/*PRIM*/",
                                     "gl_Color/*SHADE*/",
                                     "e",
                                     "0.0/*SCALE*/",
                                     "c.a/*COMBINED_A*/",
                                     "t1.a/*TEXEL0_A*/",
                                     "t2.a/*TEXEL1_A*/",
                                     "p.a/*PRIM_A*/",
                                     "gl_Color.a/*SHADEA*/",
                                     "e.a/*ENV_ALPHA*/",
                                     "0.0/*LOD_FRACTION*/",
                                     "0.0/*PRIM_LOD_FRAC*/",
                                     "k5/*K5*/",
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
static const char* const aRGB[8] = {"c",        t1,    t2,   "p/*PRIM*/", "gl_Color/*SHADE*/",
                                    "e/*ENV*/", "1.0", "0.0"};
static const char* const saA[8] = {"c.a",        t1a,   t2a,   "p.a/*PRIM*/",
                                   "gl_Color.a", "e.a", "1.0", "0.0"};
static const char* const sbA[8] = {"c.a",        t1a,   t2a,   "p.a/*PRIM*/",
                                   "gl_Color.a", "e.a", "1.0", "0.0"};
static const char* const mA[8] = {"0.0/*LOD_FRACTION*/", t1a,   t2a,           "p.a/*PRIM*/",
                                  "gl_Color.a/*SHADE*/", "e.a", prim_lod_frac, "0.0"};
static const char* const aA[8] = {"c.a", t1a,   t2a,  "p.a/*PRIM*/", "gl_Color.a/*SHADE*/",
                                  "e.a", "1.0", "0.0"};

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

static void rglWriteCycle(const rdpModeWords_t& cm, int cycle) {
  if (cycle == 0)
    rglAppend(rglCycleFormat, saRGB[RDP_GETCM_SARGB0(cm)], saRGB[RDP_GETCM_SBRGB0(cm)],
              mRGB[RDP_GETCM_MRGB0(cm)], aRGB[RDP_GETCM_ARGB0(cm)], saA[RDP_GETCM_SAA0(cm)],
              sbA[RDP_GETCM_SBA0(cm)], mA[RDP_GETCM_MA0(cm)], aA[RDP_GETCM_AA0(cm)]);
  else
    rglAppend(rglCycleFormat, saRGB[RDP_GETCM_SARGB1(cm)], saRGB[RDP_GETCM_SBRGB1(cm)],
              mRGB[RDP_GETCM_MRGB1(cm)], aRGB[RDP_GETCM_ARGB1(cm)], saA[RDP_GETCM_SAA1(cm)],
              sbA[RDP_GETCM_SBA1(cm)], mA[RDP_GETCM_MA1(cm)], aA[RDP_GETCM_AA1(cm)]);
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
    rglAppend(rglCopyFragmentFormat, copyAlphaTest, output);
    *vertexSource = rglCopyVertexSource;
    *fragmentSource = src;
    return;
  }

  rglAppend("%s", rglCombinerHeader);
  rglAppend("%s", rglTexelFetches);
  rglSetText(prim_lod_frac, "0.0/*PRIM_LOD_FRAC*/");
  rglSetText(t1, "t1");
  rglSetText(t1a, "t1.a");
  if (flags & RGL_COMBINER_FLAG_TEX0_ONLY) {
    rglSetText(t2, "t1");
    rglSetText(t2a, "t1.a");
  } else {
    rglSetText(t2, "t2");
    rglSetText(t2a, "t2.a");
  }
  rglWriteCycle(cm, rglFirstCombinerCycle(cycle));
  if (cycle == RDP_CYCLE_2CYCLE) {
    // In the second cycle TEXEL0 is the next tile's texel. The fixed TEXEL0_A and
    // TEXEL1_A texts of the multiply table do not follow.
    if (!(flags & RGL_COMBINER_FLAG_TEX0_ONLY)) {
      rglSetText(t1, "t2");
      rglSetText(t1a, "t2.a");
      rglSetText(t2, "t1");
      rglSetText(t2a, "t1.a");
    }
    rglWriteCycle(cm, 1);
  }
  rglAppend("%s", alphaTest);

  int forceBlend = RDP_GETOM_FORCE_BLEND(om);
  if (cycle == RDP_CYCLE_1CYCLE) {
    if (forceBlend)
      rglWriteBlender(RDP_GETOM_BLEND_P0(om), RDP_GETOM_BLEND_A0(om), RDP_GETOM_BLEND_M0(om),
                      RDP_GETOM_BLEND_B0(om), srcBlend, dstBlend);
  } else if (forceBlend) {
    int p0 = RDP_GETOM_BLEND_P0(om), m0 = RDP_GETOM_BLEND_M0(om);
    if (p0 != RGL_BL_MEMORY && m0 != RGL_BL_MEMORY) {
      int a0 = RDP_GETOM_BLEND_A0(om), b0 = RDP_GETOM_BLEND_B0(om);
      snprintf(_1ma, RGL_TEXT_BYTES, "(1.0 - %s)", bA[a0]);
      rglAppend("c = vec4(float(%s)*vec3(%s) + float(%s)*vec3(%s), c.a); \n", bA[a0], bRGB[p0],
                bA[4 + b0], bRGB[m0]);
    }
    rglWriteBlender(RDP_GETOM_BLEND_P1(om), RDP_GETOM_BLEND_A1(om), RDP_GETOM_BLEND_M1(om),
                    RDP_GETOM_BLEND_B1(om), srcBlend, dstBlend);
  } else {
    rglWriteBlender(RDP_GETOM_BLEND_P0(om), RDP_GETOM_BLEND_A0(om), RDP_GETOM_BLEND_M0(om),
                    RDP_GETOM_BLEND_B0(om), srcBlend, dstBlend);
  }

  rglAppend(rglTailFormat, output);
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

static void rglLoadRegisters(const rglRenderChunk_t& chunk, int flags) {
  const rdpState_t& state = chunk.rdpState;
  int cycle = RDP_GETOM_CYCLE_TYPE(state.otherModes);
  float env[4], blend[4], fog[4], prim[4], k5[4];
  rglColorFloats(state.envColor, env);
  rglColorFloats(state.blendColor, blend);
  rglColorFloats(state.fogColor, fog);
  glActiveTextureARB(GL_TEXTURE0_ARB);
  glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, env);
  glLightfv(GL_LIGHT0, GL_AMBIENT, blend);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, fog);
  // k5 rides in the first component of unit 1's environment colour; the other three
  // repeat the fog colour's green, blue and alpha.
  k5[0] = (float)state.convertK[5] / 255.0f;
  k5[1] = fog[1];
  k5[2] = fog[2];
  k5[3] = fog[3];
  glActiveTextureARB(GL_TEXTURE1_ARB);
  glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, k5);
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
  }
  glLightfv(GL_LIGHT0, GL_SPECULAR, prim);
  glActiveTextureARB(GL_TEXTURE0_ARB);
}

// The key of a program: its flags and cycle type; in one- and two-cycle mode every bit of
// the mode words, in copy mode the bits that choose its alpha test.
static rglCombiner_t* rglFindCombiner(const rdpState_t& state, int flags) {
  int cycle = RDP_GETOM_CYCLE_TYPE(state.otherModes);
  int compareWords = cycle == RDP_CYCLE_1CYCLE || cycle == RDP_CYCLE_2CYCLE;
  uint32_t alphaTest = cycle == RDP_CYCLE_COPY ? RGL_OM_ALPHA_TEST_BITS : 0;
  for (int i = 0; i < rglNbCombiners; i++) {
    rglCombiner_t& c = rglCombiners[i];
    if (c.flags != flags || (int)RDP_GETOM_CYCLE_TYPE(c.otherModes) != cycle) continue;
    if ((c.otherModes.w1 ^ state.otherModes.w1) & alphaTest) continue;
    if (compareWords &&
        (c.combineModes.w0 != state.combineModes.w0 || c.combineModes.w1 != state.combineModes.w1 ||
         c.otherModes.w0 != state.otherModes.w0 || c.otherModes.w1 != state.otherModes.w1))
      continue;
    return &c;
  }
  return nullptr;
}

void rglSetCombiner(rglRenderChunk_t& chunk, int flags) {
  const rdpState_t& state = chunk.rdpState;
  int cycle = RDP_GETOM_CYCLE_TYPE(state.otherModes);
  rglLoadRegisters(chunk, flags);

  rglCurCombiner = rglFindCombiner(state, flags);
  if (rglCurCombiner) {
    rglUseShader(rglCurCombiner->shader);
  } else {
    if (rglNbCombiners == RGL_MAX_COMBINERS) rglClearCombiners();
    rglCombiner_t& c = rglCombiners[rglNbCombiners++];
    rglCurCombiner = &c;
    c.combineModes = state.combineModes;
    c.otherModes = state.otherModes;
    c.flags = flags;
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
}
