// Triangle setup and rectangles: the RDP's edge-walker triangles and its two rectangle
// commands become one triangle strip each in the current render chunk.
//
// The walk keeps the command's fixed-point formats: y in quarter scanlines (11.2), edge x
// and the shade colours at four times their 15.16 / 16.16 value so that one quarter-line
// step adds the full per-scanline change, and s, t, w, z at their own scale with their
// changes divided by four. All of it is 32-bit two's complement that wraps like the
// RDP's adders; additions and products are done unsigned so that garbage coefficients
// wrap instead of overflowing a signed int.
#include <stdint.h>

#include "renderer/rgl.h"

// ---------------------------------------------------------------- fixed-point helpers

static inline int32_t rglWrapAdd(int32_t a, int32_t b) {
  return (int32_t)((uint32_t)a + (uint32_t)b);
}
static inline int32_t rglWrapSub(int32_t a, int32_t b) {
  return (int32_t)((uint32_t)a - (uint32_t)b);
}
static inline int32_t rglWrapMul(int32_t a, int32_t b) {
  return (int32_t)((uint32_t)a * (uint32_t)b);
}
// Arithmetic shift right: the rounding down the RDP's dividers do by a power of two.
static inline int32_t rglAsr(int32_t a, int n) {
  return a < 0 ? (int32_t) ~(~(uint32_t)a >> n) : (int32_t)((uint32_t)a >> n);
}
// Sign-extends the low 14 bits: the 11.2 y values of a triangle command.
static inline int32_t rglSext14(uint32_t v) { return (int32_t)((v & 0x3FFF) ^ 0x2000) - 0x2000; }
// A 16.16 value whose integer half and fraction half sit in different command words.
static inline int32_t rglJoinHi(uint32_t intWord, uint32_t fracWord) {
  return (int32_t)((intWord & 0xFFFF0000u) | (fracWord >> 16));
}
static inline int32_t rglJoinLo(uint32_t intWord, uint32_t fracWord) {
  return (int32_t)((intWord << 16) | (fracWord & 0xFFFF));
}

// Word layout of a triangle command.
#define RGL_TRI_EDGE_WORDS 8
#define RGL_TRI_SHADE_WORDS 16
#define RGL_TRI_TEXTURE_WORDS 16
// Offsets inside a shade or texture block: values, x-gradients, fractions, edge changes.
#define RGL_TRI_INT 0
#define RGL_TRI_DX_INT 2
#define RGL_TRI_FRAC 4
#define RGL_TRI_DX_FRAC 6
#define RGL_TRI_DE_INT 8
#define RGL_TRI_DE_FRAC 12

// The walk's edge x is 4 x 15.16: one unit is 2^-18 pixel; a quarter pixel is 0x10000.
#define RGL_X_SCALE (1.0 / 262144.0)
// Just under a quarter pixel: a span narrower than this is not counted as inverted.
#define RGL_INVERT_SLACK 0xFFFF
// Colour accumulators are 4 x 16.16 in 8-bit steps: 255 is 0x3FF0000.
#define RGL_COLOR_MAX 0x3FF0000
#define RGL_COLOR_SHIFT 18
// Without texture the walk carries W = 3.0 (w = 16383.75 with perspective on); without
// depth, Z is the far plane (depth 1.0).
#define RGL_TRI_NO_TEXTURE_W 0x30000
#define RGL_TRI_NO_DEPTH_Z ((int32_t)0xFFFF0000u)
// w = RGL_W_NUMERATOR / (W + 1.0 in 16.16), as the RDP's W is a normalised 1/w.
#define RGL_W_NUMERATOR 4294901760.0
#define RGL_W_ONE 0x10000u
#define RGL_DEPTH_MAX 65535.0

// Quantities interpolated along the major edge, in this order in the walk's arrays.
enum {
  RGL_ATTR_R,
  RGL_ATTR_G,
  RGL_ATTR_B,
  RGL_ATTR_A,
  RGL_ATTR_S,
  RGL_ATTR_T,
  RGL_ATTR_W,
  RGL_ATTR_Z,
  RGL_NB_ATTRS
};

struct rglTriWalk_t {
  int32_t attr[RGL_NB_ATTRS];  // value on the major edge at the current quarter line
  int32_t de[RGL_NB_ATTRS];    // change per quarter line along the major edge
  int32_t dx[RGL_NB_ATTRS];    // change per quarter pixel along x (colours: per pixel x 4)
  int shade, texture;
  int perspective;
  int primDepth;
};

static void rglWalkStep(rglTriWalk_t& w, int32_t count) {
  for (int i = 0; i < RGL_NB_ATTRS; i++)
    w.attr[i] = rglWrapAdd(w.attr[i], rglWrapMul(count, w.de[i]));
}

// The depth of a vertex when the primitive depth stands for every pixel, or 1.0.
static float rglFlatDepth() {
  if (RDP_GETOM_Z_SOURCE_SEL(rdpState.otherModes))
    return (float)((rdpState.primitiveZ & 0xFFFF) / RGL_DEPTH_MAX);
  return (float)(0xFFFF / RGL_DEPTH_MAX);
}

static uint8_t rglClampColor(int32_t c) {
  if (c > RGL_COLOR_MAX) return 255;
  if (c < 0) return 0;
  return (uint8_t)(c >> RGL_COLOR_SHIFT);
}

// Writes the vertex on an edge whose accumulator is xE, at quarter line y; xH is the
// major edge, where the walk's attribute values hold.
static void rglTriVertex(rglVertex_t& v, const rglTriWalk_t& w, int32_t xE, int32_t xH, int32_t y) {
  // Signed distance from the major edge in quarter pixels, rounded down.
  int32_t d = rglAsr(rglWrapSub(xE, xH), 16);
  int32_t a[RGL_NB_ATTRS];
  for (int i = 0; i < RGL_NB_ATTRS; i++) a[i] = rglWrapAdd(w.attr[i], rglWrapMul(d, w.dx[i]));

  if (w.shade) {
    v.r = rglClampColor(a[RGL_ATTR_R]);
    v.g = rglClampColor(a[RGL_ATTR_G]);
    v.b = rglClampColor(a[RGL_ATTR_B]);
    v.a = rglClampColor(a[RGL_ATTR_A]);
  }
  if (w.texture) {
    if (w.perspective) {
      // s = S / W, with S carrying s10.5 texels times the normalised 1/w.
      int64_t s = (int64_t)a[RGL_ATTR_S] * (1 << 20);
      int64_t t = (int64_t)a[RGL_ATTR_T] * (1 << 20);
      if (a[RGL_ATTR_W] != 0) {
        s /= a[RGL_ATTR_W];
        t /= a[RGL_ATTR_W];
      }
      v.s = (float)((double)s / 1024.0);
      v.t = (float)((double)t / 1024.0);
    } else {
      v.s = (float)((double)a[RGL_ATTR_S] / 2097152.0);
      v.t = (float)((double)a[RGL_ATTR_T] / 2097152.0);
    }
  }
  v.x = (float)((double)xE * RGL_X_SCALE);
  v.y = (float)((double)y * 0.25);
  if (w.primDepth)
    v.z = (float)((rdpState.primitiveZ & 0xFFFF) / RGL_DEPTH_MAX);
  else
    v.z = (float)(((uint32_t)a[RGL_ATTR_Z] >> 16) / RGL_DEPTH_MAX);
  if (w.perspective) {
    uint32_t den = (uint32_t)a[RGL_ATTR_W] + RGL_W_ONE;
    // W = -1.0 wraps the denominator to 0; its value before the wrap is 2^32, which keeps
    // w finite and continuous with its neighbours.
    double denom = den ? (double)den : 4294967296.0;
    v.w = (float)(RGL_W_NUMERATOR / denom);
  } else {
    v.w = 1.0f;
  }
}

// Asks for the texels the state reads and prepares the chunk for them; returns the
// strip's texture flags.
static int rglPrepareTexels(int tile, int rectHeight) {
  int t1 = rglT1Usage(rdpState) != 0;
  int t2 = tile < 7 && rglT2Usage(rdpState) != 0;
  if (t1) {
    // Tile 7 has no next tile; two-cycle mode takes its first texel from tile 0, as chunk
    // drawing does.
    int k = (tile == 7 && RDP_GETOM_CYCLE_TYPE(rdpState.otherModes) == RDP_CYCLE_2CYCLE) ? 0 : tile;
    rglPrepareRendering(1, k, rectHeight);
  }
  if (t2) rglPrepareRendering(1, tile + 1, rectHeight);
  if (!t1 && !t2) rglPrepareRendering(0, 0, 0);
  return (t1 ? RGL_STRIP_TEX1 : 0) | (t2 ? RGL_STRIP_TEX2 : 0);
}

// Opens a strip in the current chunk; null when the arrays cannot take `nbNewVtxs` more
// vertices. rglReserve has made room already; this only guards the arrays' bounds.
static rglStrip_t* rglOpenStrip(int flags, int nbNewVtxs) {
  if (!curChunk || nbStrips >= RGL_MAX_STRIPS || nbVtxs > RGL_MAX_VTXS - nbNewVtxs) return nullptr;
  rglStrip_t* strip = &strips[nbStrips++];
  curChunk->nbStrips++;
  strip->flags = flags;
  strip->vtxs = &vtxs[nbVtxs];
  strip->nbVtxs = 0;
  strip->dsdx = strip->dsdy = strip->dtdx = strip->dtdy = 0;
  return strip;
}

// ---------------------------------------------------------------- sample points

// How far, in 2^-10 coordinate steps, a primitive's texture coordinates move on along the
// axis of a tile's `shift`. Filtered, the RDP's texels sit at whole coordinates and
// OpenGL's half a texel further on. Point sampled, a sample on a texel's edge takes the
// texel after it, which the reversed textures would round to the one before: the samples
// move on by half the finest step of the coordinates, never far enough to reach another
// texel.
static double rglSampleLate(int shift) {
  if (RDP_GETOM_SAMPLE_TYPE(rdpState.otherModes)) return rglShiftScale(shift) * (1024.0 / 32);
  return 0.5;
}

// ---------------------------------------------------------------- triangles

// The RDP samples a pixel at its corner, OpenGL at its centre. A triangle without
// perspective has s and t linear in x and y: the strip takes their steps per pixel from
// three of its vertices, for the drawing to move them back (rglSampleEarly), and its
// coordinates move on as a rectangle's do (rglSampleLate).
static void rglTriangleSampleSteps(rglStrip_t& strip, int tile) {
  const rglVertex_t* v = strip.vtxs;
  for (int k = 2; k < strip.nbVtxs; k++) {
    float ax = v[1].x - v[0].x, ay = v[1].y - v[0].y, bx = v[k].x - v[0].x, by = v[k].y - v[0].y;
    float det = ax * by - ay * bx;
    if (det > -0.25f && det < 0.25f) continue;
    float as = v[1].s - v[0].s, bs = v[k].s - v[0].s, at = v[1].t - v[0].t, bt = v[k].t - v[0].t;
    strip.dsdx = (as * by - bs * ay) / det;
    strip.dsdy = (bs * ax - as * bx) / det;
    strip.dtdx = (at * by - bt * ay) / det;
    strip.dtdy = (bt * ax - at * bx) / det;
    break;
  }
  const rdpTile_t& td = rdpTiles[tile & 7];
  float lateS = (float)(rglSampleLate(td.shift_s) / 1024),
        lateT = (float)(rglSampleLate(td.shift_t) / 1024);
  for (int i = 0; i < strip.nbVtxs; i++) {
    strip.vtxs[i].s += lateS;
    strip.vtxs[i].t += lateT;
  }
}

void rglTriangle(uint32_t w0, uint32_t w1, int shade, int texture, int zbuffer,
                 const uint32_t* words) {
  int tile = (w0 >> 16) & 7;
  int lft = (w0 >> 23) & 1;
  rglPrimitiveLevels((w0 >> 19) & 7);

  // Room for one strip of up to six vertices; without it (no context, or nothing could be
  // flushed) the triangle is dropped before it touches the chunk.
  if (!rglReserve(1, RGL_MAX_PRIMITIVE_VTXS)) return;
  int flags = RGL_STRIP_ZBUFFER;
  if (texture)
    flags |= rglPrepareTexels(tile, 0);
  else
    rglPrepareRendering(0, 0, 0);

  const uint32_t* sb = words + RGL_TRI_EDGE_WORDS;
  const uint32_t* tb = sb + (shade ? RGL_TRI_SHADE_WORDS : 0);
  const uint32_t* zb = tb + (texture ? RGL_TRI_TEXTURE_WORDS : 0);

  int32_t yl = rglSext14(w0);
  int32_t ym = rglSext14(w1 >> 16);
  int32_t yh = rglSext14(w1);
  int32_t y = yh & ~3;  // the quarter line that begins YH's scanline
  int32_t dyL = yl - ym;

  int32_t xL = rglWrapMul((int32_t)words[2], 4), dxLDy = (int32_t)words[3];
  int32_t xH = rglWrapMul((int32_t)words[4], 4), dxHDy = (int32_t)words[5];
  int32_t xM = rglWrapMul((int32_t)words[6], 4), dxMDy = (int32_t)words[7];

  rglTriWalk_t w;
  w.shade = shade;
  w.texture = texture;
  w.perspective = RDP_GETOM_PERSP_TEX_EN(rdpState.otherModes);
  w.primDepth = RDP_GETOM_Z_SOURCE_SEL(rdpState.otherModes);
  for (int i = 0; i < RGL_NB_ATTRS; i++) w.attr[i] = w.de[i] = w.dx[i] = 0;

  if (shade) {
    for (int c = 0; c < 4; c++) {
      int o = c >> 1;  // R, G in the first word of each pair, B, A in the second
      int32_t (*join)(uint32_t, uint32_t) = (c & 1) ? rglJoinLo : rglJoinHi;
      w.attr[c] = rglWrapMul(join(sb[RGL_TRI_INT + o], sb[RGL_TRI_FRAC + o]), 4);
      w.dx[c] = join(sb[RGL_TRI_DX_INT + o], sb[RGL_TRI_DX_FRAC + o]);
      w.de[c] = join(sb[RGL_TRI_DE_INT + o], sb[RGL_TRI_DE_FRAC + o]);
    }
  }
  if (texture) {
    w.attr[RGL_ATTR_S] = rglJoinHi(tb[RGL_TRI_INT], tb[RGL_TRI_FRAC]);
    w.attr[RGL_ATTR_T] = rglJoinLo(tb[RGL_TRI_INT], tb[RGL_TRI_FRAC]);
    w.attr[RGL_ATTR_W] = rglJoinHi(tb[RGL_TRI_INT + 1], tb[RGL_TRI_FRAC + 1]);
    w.dx[RGL_ATTR_S] = rglAsr(rglJoinHi(tb[RGL_TRI_DX_INT], tb[RGL_TRI_DX_FRAC]), 2);
    w.dx[RGL_ATTR_T] = rglAsr(rglJoinLo(tb[RGL_TRI_DX_INT], tb[RGL_TRI_DX_FRAC]), 2);
    w.dx[RGL_ATTR_W] = rglAsr(rglJoinHi(tb[RGL_TRI_DX_INT + 1], tb[RGL_TRI_DX_FRAC + 1]), 2);
    w.de[RGL_ATTR_S] = rglAsr(rglJoinHi(tb[RGL_TRI_DE_INT], tb[RGL_TRI_DE_FRAC]), 2);
    w.de[RGL_ATTR_T] = rglAsr(rglJoinLo(tb[RGL_TRI_DE_INT], tb[RGL_TRI_DE_FRAC]), 2);
    w.de[RGL_ATTR_W] = rglAsr(rglJoinHi(tb[RGL_TRI_DE_INT + 1], tb[RGL_TRI_DE_FRAC + 1]), 2);
  } else {
    w.attr[RGL_ATTR_W] = RGL_TRI_NO_TEXTURE_W;
  }
  if (zbuffer) {
    w.attr[RGL_ATTR_Z] = (int32_t)zb[0];
    w.dx[RGL_ATTR_Z] = rglAsr((int32_t)zb[1], 2);
    w.de[RGL_ATTR_Z] = rglAsr((int32_t)zb[2], 2);
  } else {
    w.attr[RGL_ATTR_Z] = RGL_TRI_NO_DEPTH_Z;
  }

  // Skip the top lines where the extended edges have crossed (a start above the apex).
  // y is at most 16383 quarter lines above YM, so the loop is bounded.
  while (y < ym) {
    int inverted =
        lft ? xM < rglWrapSub(xH, RGL_INVERT_SLACK) : xM > rglWrapAdd(xH, RGL_INVERT_SLACK);
    if (!inverted) break;
    xH = rglWrapAdd(xH, dxHDy);
    xM = rglWrapAdd(xM, dxMDy);
    rglWalkStep(w, 1);
    y++;
  }

  rglStrip_t* strip = rglOpenStrip(flags | (shade ? RGL_STRIP_SHADE : 0), RGL_MAX_PRIMITIVE_VTXS);
  if (!strip) return;
  strip->tilenum = tile;
  rglVertex_t* v = strip->vtxs;
  int n = 0;

  // Top pair: M then H, leaving out the one the other has passed.
  if (ym - y >= 1) {
    if (!(!lft && xM >= xH)) rglTriVertex(v[n++], w, xM, xH, y);
    if (!(lft && xH >= xM)) rglTriVertex(v[n++], w, xH, xH, y);
  }

  // Down to the middle line, where the low minor edge L starts.
  xH = rglWrapAdd(xH, rglWrapMul(ym - y, dxHDy));
  rglWalkStep(w, ym - y);
  y = ym;
  if (!(!lft && xL > xH)) rglTriVertex(v[n++], w, xL, xH, y);
  if (!(lft && xL < xH)) rglTriVertex(v[n++], w, xH, xH, y);

  // Down to the bottom, then back up over lines where L and H have crossed.
  xH = rglWrapAdd(xH, rglWrapMul(dyL, dxHDy));
  xL = rglWrapAdd(xL, rglWrapMul(dyL, dxLDy));
  rglWalkStep(w, dyL);
  y = yl;
  while (ym < y) {
    int inverted =
        lft ? xL < rglWrapSub(xH, RGL_INVERT_SLACK) : xL > rglWrapAdd(xH, RGL_INVERT_SLACK);
    if (!inverted) break;
    xH = rglWrapSub(xH, dxHDy);
    xL = rglWrapSub(xL, dxLDy);
    rglWalkStep(w, -1);
    y--;
  }
  if (y >= ym) {
    if (!(!lft && xL > xH)) rglTriVertex(v[n++], w, xL, xH, y);
    if (!(lft && xL < xH)) rglTriVertex(v[n++], w, xH, xH, y);
  }

  strip->nbVtxs = n;
  nbVtxs += n;
  if (texture && !w.perspective) rglTriangleSampleSteps(*strip, tile);
}

// ---------------------------------------------------------------- depth images

// The RDP stores depth as a 14-bit float (3-bit exponent, 11-bit mantissa) over an
// 18-bit linear depth; each exponent step halves the remaining range.
struct rglZFormat_t {
  int shift;
  uint32_t offset;
};
static const rglZFormat_t z_format[8] = {{6, 0x00000}, {5, 0x20000}, {4, 0x30000}, {3, 0x38000},
                                         {2, 0x3C000}, {1, 0x3E000}, {0, 0x3F000}, {0, 0x3F800}};
#define RGL_Z_LINEAR_MAX 262143.0

float rglZscale(uint16_t z) {
  int e = z >> 13;
  uint32_t m = (z >> 2) & 0x7FF;  // the two low bits are the depth delta
  return (float)(((m << z_format[e].shift) + z_format[e].offset) / RGL_Z_LINEAR_MAX);
}

// ---------------------------------------------------------------- rectangles

#define RGL_RECT_VTXS 4

static inline int rglCopyOrFill() {
  int cycle = RDP_GETOM_CYCLE_TYPE(rdpState.otherModes);
  return cycle == RDP_CYCLE_COPY || cycle == RDP_CYCLE_FILL;
}

// The four corners in strip order: upper right, upper left, lower right, lower left.
static void rglRectVertices(rglVertex_t* v, int x0, int y0, int x1, int y1) {
  float z = rglFlatDepth();
  const int xs[RGL_RECT_VTXS] = {x1, x0, x1, x0};
  const int ys[RGL_RECT_VTXS] = {y0, y0, y1, y1};
  for (int i = 0; i < RGL_RECT_VTXS; i++) {
    v[i].x = (float)xs[i];
    v[i].y = (float)ys[i];
    v[i].z = z;
    v[i].w = 1.0f;
  }
}

void rglFillRectangle(rdpRect_t* rect) {
  rglPrimitiveLevels(0);
  if (!rglReserve(1, RGL_RECT_VTXS)) return;
  rglPrepareRendering(0, 0, 0);

  int x0 = rect->xh >> 2, y0 = rect->yh >> 2;
  int x1 = rect->xl >> 2, y1 = rect->yl >> 2;
  // Copy and fill cycles cover the lower-right pixel as well.
  if (rglCopyOrFill()) {
    x1++;
    y1++;
  }
  if (x1 < x0) x1 = x0 + 1;

  rglStrip_t* strip = rglOpenStrip(RGL_STRIP_ZBUFFER, RGL_RECT_VTXS);
  if (!strip) return;
  rglRectVertices(strip->vtxs, x0, y0, x1, y1);
  strip->nbVtxs = RGL_RECT_VTXS;
  nbVtxs += RGL_RECT_VTXS;
}

void rglTextureRectangle(rdpTexRect_t* rect, int flip) {
  rglPrimitiveLevels(0);
  // The handler decodes three bits; a wider number would index past the chunk's tiles.
  int tile = rect->tilenum & 7;
  // s10.5 to units of 2^-10 texel, the format of dsdx and dtdy.
  int32_t s0 = rect->s * 32, t0 = rect->t * 32;

  int x1, y1;
  if (rglCopyOrFill()) {
    // Copy mode moves four texels per clock: dsdx is given four times too large.
    rect->dsdx = (int16_t)(rect->dsdx / 4);
    x1 = (rect->xl + 4) >> 2;
    y1 = (rect->yl + 4) >> 2;
  } else {
    // A lower-right corner with a fraction of 0.75 covers that pixel.
    x1 = (rect->xl + 1) >> 2;
    y1 = (rect->yl + 1) >> 2;
  }
  int x0 = rect->xh >> 2, y0 = rect->yh >> 2;
  if (x0 > x1) x1 = x0 + 1;
  int width = x1 - x0, height = y1 - y0;

  if (!rglReserve(1, RGL_RECT_VTXS)) return;
  int flags = RGL_STRIP_ZBUFFER | rglPrepareTexels(tile, height);

  rglStrip_t* strip = rglOpenStrip(flags, RGL_RECT_VTXS);
  if (!strip) return;
  strip->tilenum = tile;
  rglVertex_t* v = strip->vtxs;
  rglRectVertices(v, x0, y0, x1, y1);

  // The far edges come from the whole-pixel size, so the step per pixel is exactly dsdx.
  int32_t s1 = rect->dsdx * width + s0;
  int32_t t1 = rect->dtdy * height + t0;
  const int32_t ss[RGL_RECT_VTXS] = {s1, s0, s1, s0};
  const int32_t ts[RGL_RECT_VTXS] = {t0, t0, t1, t1};
  // The RDP samples pixel x at its corner, s0 + x dsdx: the drawing moves the coordinates
  // back to where the drawn pixels' centres sample that.
  float stepX = (float)(rect->dsdx / 1024.0), stepY = (float)(rect->dtdy / 1024.0);
  strip->dsdx = flip ? 0 : stepX;
  strip->dtdy = flip ? 0 : stepY;
  strip->dsdy = flip ? stepY : 0;
  strip->dtdx = flip ? stepX : 0;
  const rdpTile_t& td = rdpTiles[tile];
  double lateS = rglSampleLate(td.shift_s), lateT = rglSampleLate(td.shift_t);
  for (int i = 0; i < RGL_RECT_VTXS; i++) {
    double s = ss[i], t = ts[i];
    v[i].s = (float)(((flip ? t : s) + lateS) / 1024.0);
    v[i].t = (float)(((flip ? s : t) + lateT) / 1024.0);
  }
  strip->nbVtxs = RGL_RECT_VTXS;
  nbVtxs += RGL_RECT_VTXS;
}
