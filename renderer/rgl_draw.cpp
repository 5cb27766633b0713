// Drawing render chunks into their render buffers' framebuffer objects.
#include <stdlib.h>

#include "log/log.h"
#include "renderer/rgl.h"
#include "renderer/rgl_gl.h"
#include "renderer/rgl_internal.h"

// Depth offsets pulling interpenetrating and decal surfaces towards the viewer, in
// units of one step of the 16-bit depth image's top range.
#define RGL_DEPTH_OFFSET_UNIT 0.000016f
#define RGL_DEPTH_OFFSET_DECAL (20 * RGL_DEPTH_OFFSET_UNIT)
#define RGL_DEPTH_OFFSET_INTERPENETRATING (4 * RGL_DEPTH_OFFSET_UNIT)
#define RGL_Z_MODE_INTERPENETRATING 1
#define RGL_Z_MODE_DECAL 3
// Above this w a vertex takes its depth offset as a plain subtraction.
#define RGL_FAR_W 1000.0f
// The vertices drawn between two hand-overs to the rasteriser.
#define RGL_RASTER_PART_VERTICES 3072

// ---------------------------------------------------------------- drawing chunks

// A chunk made while its buffer served as a depth image for a colour buffer draws into
// that depth image, at the colour buffer's width.
static void rglRedirectToDepth(rglRenderChunk_t& c, int i) {
  rglRenderBuffer_t* b = c.renderBuffer;
  int n = b->nbDepthSections;
  if (n <= 0) return;
  if (n > RGL_MAX_DEPTH_SECTIONS) n = RGL_MAX_DEPTH_SECTIONS;
  if (i >= b->depthSections[n - 1].chunkEnd) return;
  int k = n - 1;
  while (k > 0 && b->depthSections[k - 1].chunkEnd > i) k--;
  rglRenderBuffer_t* d = b->depthSections[k].buffer;
  if (!d) return;
  rglRenderBuffer_t* e = rglSelectRenderBuffer(b->address, d->width, b->size, b->format);
  if (!e) return;
  c.renderBuffer = e;
  e->scissorBounds = d->scissorBounds;
  e->flags |= RGL_RB_DEPTH;
}

// Binds b's framebuffer object with the depth texture of the depth image at `depthAddress`;
// returns 0 when the framebuffer object cannot be drawn into.
static int rglBindRenderBuffer(rglRenderBuffer_t* b, uint32_t depthAddress) {
  // A more recently drawn buffer covering more than a tenth of another's RDRAM range
  // hides that one from presentation.
  for (int i = 0; i < rglRBuffersInUse(); i++) {
    rglRenderBuffer_t* r = &rBuffers[i];
    if (r == b) continue;
    // The intersection of the two ranges, negative when they are apart.
    int64_t start = b->address > r->address ? b->address : r->address;
    int64_t end = b->endAddress < r->endAddress ? b->endAddress : r->endAddress;
    int64_t overlap = end - start;
    if (((int64_t)r->endAddress - r->address) / 10 < overlap) r->flags |= RGL_RB_HIDDEN;
  }

  // No framebuffer object (empty bounds, or preparation gave none): drawing would land
  // in the window.
  if (!b->fbo || b->imageWidth <= 0 || b->imageHeight <= 0) return 0;
  rglShownTextureChanging(b->colorTexture);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, b->fbo);

  rglDepthBuffer_t* z = rglFindDepthBuffer(depthAddress, b->texWidth, b->texHeight);
  if (z != b->depthBuffer) {
    b->depthBuffer = z;
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D,
                              z ? z->depthTexture : 0, 0);
  }
  // Checked at every bind: preparation may have replaced the colour texture since.
  GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
  if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
    static int warned;
    if (!warned)
      brLog(BR_LOG_INFO,
            "rglRenderChunks: framebuffer object of the image at 0x%08x is incomplete "
            "(status 0x%04x); not drawing into it\n",
            b->address, status);
    warned = 1;
    return 0;
  }
  glViewport(0, 0, b->fboWidth, b->fboHeight);
  return 1;
}

static float rglDepthOffset(const rglRenderChunk_t& c) {
  switch (RDP_GETOM_Z_MODE(c.rdpState.otherModes)) {
    case RGL_Z_MODE_DECAL:
      return RGL_DEPTH_OFFSET_DECAL;
    case RGL_Z_MODE_INTERPENETRATING:
      return RGL_DEPTH_OFFSET_INTERPENETRATING;
    default:
      return 0;
  }
}

// Clamps v into [lo, hi]; NaN lands on lo.
static float rglClamp(float v, float lo, float hi) {
  if (!(v >= lo)) v = lo;
  if (!(v <= hi)) v = hi;
  return v;
}

// A texel's mapping (offset and size per axis) and a strip's fix-up for it.
struct rglMapping_t {
  float offsetS, offsetT, sizeS, sizeT;
  float fixS, fixT;
  float clampS, clampT;
};

// One vertex of the chunk's vertex array: position, the two texture coordinates (their
// third and fourth components the clamp sizes of the program), the shade colour. The
// colour is given as floats, converted from bytes as OpenGL converts glColor4ub, so that
// the shading is the same as immediate mode's.
struct rglArrayVertex_t {
  float position[4];
  float tex0[4];
  float tex2[4];
  float color[4];
};

// A colour byte as OpenGL converts it to a float, c / 255, for each of its values.
struct rglByteFloats_t {
  float value[256];
  constexpr rglByteFloats_t() : value() {
    for (int i = 0; i < 256; i++) value[i] = (float)i / 255.0f;
  }
};
static constexpr rglByteFloats_t rglByteFloat;

// The vertex array of the chunk being drawn and the strips of the pending draw call.
static rglArrayVertex_t* rglArray;
static int rglArrayRoom;
static GLint* rglBatchFirst;
static GLsizei* rglBatchCount;
static int rglBatchFirstRoom, rglBatchCountRoom;
static int rglBatchStrips;

// The texture coordinates OpenGL holds as current values for units 0 and 2: what a strip
// without that texel samples (the program fetches both texels whatever the strip reads).
static float rglCurrentTexCoord[2][2];

static int rglGrow(void** p, int& room, int want, size_t elementBytes) {
  if (want <= room) return 1;
  int n = room ? room : 1024;
  while (n < want) n *= 2;
  void* q = realloc(*p, (size_t)n * elementBytes);
  if (!q) return 0;
  *p = q;
  room = n;
  return 1;
}

// `early`: how far the strip's coordinates move back to sample at the drawn pixels' centres.
// The coordinate also goes to `current`, so that after a strip it holds its last vertex's.
static void rglTexCoord(float* out, float* current, const rglMapping_t& m, const rglVertex_t& q,
                        const float early[2]) {
  float s = 1 - ((q.s - early[0] + m.offsetS) + m.fixS) / m.sizeS;
  float t = 1 - ((q.t - early[1] + m.offsetT) + m.fixT) / m.sizeT;
  out[0] = current[0] = s;
  out[1] = current[1] = t;
  out[2] = m.clampS;
  out[3] = m.clampT;
}

// The batch's strips as separate triangles, for one indexed draw.
static GLuint* rglBatchIndices;
static int rglBatchIndicesRoom;

// Draws the pending strips with one call and starts a new batch. The strips go as one
// list of triangles: OpenGL's strips cost a draw each in Mesa. Each triangle lists its
// vertices as OpenGL orders a strip's (an odd one with its first two swapped), so it is
// set up and rasterised exactly as the strip's would be.
static void rglFlushBatch() {
  if (rglBatchStrips <= 0) return;
  int triangles = 0;
  for (int i = 0; i < rglBatchStrips; i++)
    if (rglBatchCount[i] > 2) triangles += rglBatchCount[i] - 2;
  if (rglGrow((void**)&rglBatchIndices, rglBatchIndicesRoom, 3 * triangles + 1,
              sizeof *rglBatchIndices)) {
    GLuint* out = rglBatchIndices;
    for (int i = 0; i < rglBatchStrips; i++) {
      GLuint first = (GLuint)rglBatchFirst[i];
      for (GLuint k = 0; (int)k + 2 < rglBatchCount[i]; k++) {
        GLuint odd = k & 1;
        *out++ = first + k + odd;
        *out++ = first + k + 1 - odd;
        *out++ = first + k + 2;
      }
    }
    // The strips' vertices lie one after the other: the range spares OpenGL a scan of
    // the indices for it.
    GLuint last =
        (GLuint)(rglBatchFirst[rglBatchStrips - 1] + rglBatchCount[rglBatchStrips - 1] - 1);
    glDrawRangeElements(GL_TRIANGLES, (GLuint)rglBatchFirst[0], last, 3 * triangles,
                        GL_UNSIGNED_INT, rglBatchIndices);
  } else {
    for (int i = 0; i < rglBatchStrips; i++)
      glDrawArrays(GL_TRIANGLE_STRIP, rglBatchFirst[i], rglBatchCount[i]);
  }
  rglBatchStrips = 0;
}

// Which arrays the strips of a batch with strip flags `f` give; a texel the strip does
// not read comes from the current coordinate, its clamp sizes 0.
static void rglSetArrays(int f) {
  GLsizei stride = sizeof(rglArrayVertex_t);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(4, GL_FLOAT, stride, rglArray->position);
  if (f & RGL_STRIP_SHADE) {
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_FLOAT, stride, rglArray->color);
  } else {
    glDisableClientState(GL_COLOR_ARRAY);
  }
  const int units[2] = {GL_TEXTURE0_ARB, GL_TEXTURE2_ARB};
  const int bits[2] = {RGL_STRIP_TEX1, RGL_STRIP_TEX2};
  for (int u = 0; u < 2; u++) {
    glClientActiveTextureARB(units[u]);
    if (f & bits[u]) {
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexCoordPointer(4, GL_FLOAT, stride, u ? rglArray->tex2 : rglArray->tex0);
    } else {
      glDisableClientState(GL_TEXTURE_COORD_ARRAY);
      glMultiTexCoord4fARB(units[u], rglCurrentTexCoord[u][0], rglCurrentTexCoord[u][1], 0, 0);
    }
  }
  glClientActiveTextureARB(GL_TEXTURE0_ARB);
}

static void rglUnsetArrays() {
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glClientActiveTextureARB(GL_TEXTURE2_ARB);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glClientActiveTextureARB(GL_TEXTURE0_ARB);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

// Whether strip p, an untextured unshaded rectangle, covers the whole image of b while
// the chunk's scissor box leaves all of it: then it is a clear of the image.
static int rglCoversImage(const rglRenderChunk_t& c, const rglStrip_t& p, int nv,
                          const rglRenderBuffer_t* b) {
  if (nv != 4 || (p.flags & (RGL_STRIP_TEX1 | RGL_STRIP_TEX2 | RGL_STRIP_SHADE))) return 0;
  const rdpRect_t& clip = c.rdpState.clip;
  if (clip.xh > 0 || clip.yh > 0 || (clip.xl >> 2) < b->imageWidth ||
      (clip.yl >> 2) < b->imageHeight)
    return 0;
  float x0 = p.vtxs[0].x, y0 = p.vtxs[0].y, x1 = x0, y1 = y0;
  for (int k = 1; k < nv; k++) {
    const rglVertex_t& q = p.vtxs[k];
    if (q.x < x0) x0 = q.x;
    if (q.x > x1) x1 = q.x;
    if (q.y < y0) y0 = q.y;
    if (q.y > y1) y1 = q.y;
  }
  return x0 <= 0 && y0 <= 0 && x1 >= (float)b->imageWidth && y1 >= (float)b->imageHeight;
}

// A clear of the whole colour image in fill mode, or of the whole depth image, with
// glClear: the same pixels as the rectangle, without drawing it.
static void rglClearImage(const rglRenderChunk_t& c, const rglRenderBuffer_t* b, int flags) {
  uint32_t fill = c.rdpState.fillColor;
  glScissor(0, 0, b->fboWidth, b->fboHeight);
  if (b->flags & RGL_RB_DEPTH) {
    // The depth the rectangle's vertices carry, through the viewport's depth range.
    float z = (fill & 0xFFFF) / 65535.0f;
    glClearDepth(z * 0.5f + 0.5f);
    glClear(GL_DEPTH_BUFFER_BIT);
  } else {
    float rgba[4];
    int size = (flags & RGL_COMBINER_FLAG_32BIT) ? RDP_PIXEL_SIZE_32BIT : RDP_PIXEL_SIZE_16BIT;
    rglFillPixelFloats(fill, size, 0, rgba);
    if (flags & RGL_COMBINER_FLAG_8BIT) rgba[1] = rgba[2] = rgba[3] = rgba[0];
    glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  const rdpRect_t& clip = c.rdpState.clip;
  glScissor((clip.xh >> 2) * b->fboWidth / b->imageWidth,
            (clip.yh >> 2) * b->fboHeight / b->imageHeight,
            ((clip.xl - clip.xh) >> 2) * b->fboWidth / b->imageWidth,
            ((clip.yl - clip.yh) >> 2) * b->fboHeight / b->imageHeight);
}

// How far a coordinate changing by `step` per colour-image pixel moves back so that the
// drawn pixels sample where the RDP does, at a pixel's corner, OpenGL sampling at their
// centres; `half` is half a drawn pixel in colour-image pixels. Filtered, the picture is
// the RDP's samples moved on by half a pixel. Point sampled, the first drawn pixel of each
// RDP pixel samples at its corner and the others on towards the next pixel's sample; for
// a falling coordinate the last one samples at the corner. Either way a texel covers the
// RDP's pixels at every scale, and at one drawn pixel a pixel it is the RDP's sample.
static float rglSampleEarly(float step, float half, bool pointSampled) {
  if (!pointSampled) return 0.5f * step;
  return step >= 0 ? step * half : step * (1 - half);
}

static void rglDrawStrips(rglRenderChunk_t& c, rglRenderBuffer_t* b, float o) {
  const rdpRect_t& clip = c.rdpState.clip;
  int prevTile = -1, prevFlags = -1;
  int cycle = RDP_GETOM_CYCLE_TYPE(c.rdpState.otherModes);
  uint32_t fill = c.rdpState.fillColor;
  int flags = b->size == RDP_PIXEL_SIZE_8BIT    ? RGL_COMBINER_FLAG_8BIT
              : b->size == RDP_PIXEL_SIZE_32BIT ? RGL_COMBINER_FLAG_32BIT
                                                : 0;
  if (cycle == RDP_CYCLE_FILL && b->size == RDP_PIXEL_SIZE_16BIT && (fill >> 16) != (fill & 0xFFFF))
    flags |= RGL_COMBINER_FLAG_FILL_TWO_PIXELS;
  int depthImage = (b->flags & RGL_RB_DEPTH) != 0;
  // Whole-image rectangles become clears: any into a depth image, fill-mode ones of a
  // single pixel value into a colour image.
  int clears =
      depthImage || (cycle == RDP_CYCLE_FILL && !(flags & RGL_COMBINER_FLAG_FILL_TWO_PIXELS));
  float iw = (float)b->imageWidth, ih = (float)b->imageHeight;
  // Half a drawn pixel, in colour-image pixels.
  float halfX = b->fboWidth > 0 ? 0.5f * iw / (float)b->fboWidth : 0.5f;
  float halfY = b->fboHeight > 0 ? 0.5f * ih / (float)b->fboHeight : 0.5f;
  bool pointSampled = !RDP_GETOM_SAMPLE_TYPE(c.rdpState.otherModes);
  float minX = (float)(clip.xh >> 2), maxX = (float)(clip.xl >> 2);
  float minY = (float)(clip.yh >> 2), maxY = (float)(clip.yl >> 2);
  rglMapping_t m1 = {0, 0, 1, 1, 0, 0, 0, 0}, m2 = {0, 0, 1, 1, 0, 0, 0, 0};

  // A chunk's strips lie inside the arrays; a count that says otherwise is cut short.
  int nb = c.nbStrips;
  long first = c.strips - strips;
  if (first < 0 || first > RGL_MAX_STRIPS) return;
  if (nb > RGL_MAX_STRIPS - first) nb = (int)(RGL_MAX_STRIPS - first);

  // Room for the chunk's vertices and strips in the draw arrays.
  int total = 0;
  for (int j = 0; j < nb; j++) {
    const rglStrip_t& p = c.strips[j];
    long v0 = p.vtxs - vtxs;
    if (v0 >= 0 && v0 <= RGL_MAX_VTXS && p.nbVtxs > 0)
      total += p.nbVtxs < RGL_MAX_VTXS - v0 ? p.nbVtxs : (int)(RGL_MAX_VTXS - v0);
  }
  if (!rglGrow((void**)&rglArray, rglArrayRoom, total > 0 ? total : 1, sizeof *rglArray) ||
      !rglGrow((void**)&rglBatchFirst, rglBatchFirstRoom, nb > 0 ? nb : 1, sizeof *rglBatchFirst) ||
      !rglGrow((void**)&rglBatchCount, rglBatchCountRoom, nb > 0 ? nb : 1, sizeof *rglBatchCount))
    return;
  rglBatchStrips = 0;
  int filled = 0, flushedAt = 0;
  if (depthImage) glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);

  for (int j = 0; j < nb; j++) {
    rglStrip_t& p = c.strips[j];
    int f = p.flags;
    int t1 = p.tilenum & 7, t2 = (t1 + 1) & 7;
    if (t1 == 7 && cycle == RDP_CYCLE_2CYCLE) {
      // Tile 7 in two-cycle mode: the first texel comes from tile 0, the second from 1.
      t1 = 0;
      t2 = 1;
      flags |= RGL_COMBINER_FLAG_TEX0_ONLY;
    }

    if (t1 != prevTile || f != prevFlags) {
      rglFlushBatch();
      if (f & RGL_STRIP_TEX1) {
        rglUseTile(c.tiles[t1], m1.offsetS, m1.offsetT, m1.sizeS, m1.sizeT);
        glEnable(GL_TEXTURE_2D);
      } else {
        glDisable(GL_TEXTURE_2D);
      }
      glActiveTextureARB(GL_TEXTURE2_ARB);
      if (f & RGL_STRIP_TEX2) {
        rglUseTile(c.tiles[t2], m2.offsetS, m2.offsetT, m2.sizeS, m2.sizeT);
        glEnable(GL_TEXTURE_2D);
      } else {
        glDisable(GL_TEXTURE_2D);
      }
      glActiveTextureARB(GL_TEXTURE0_ARB);
      // The texture sizes the program's filter works in: the first texel's, the second's.
      float texels[4] = {0, 0, 0, 0};
      if (f & RGL_STRIP_TEX1) rglTileTexels(c.tiles[t1], texels);
      if (f & RGL_STRIP_TEX2) rglTileTexels(c.tiles[t2], texels + 2);
      glLightfv(GL_LIGHT3, GL_AMBIENT, texels);
    }

    if (j == 0) rglSetCombiner(c, flags);

    if (f != prevFlags) {
      if (f & RGL_STRIP_ZBUFFER)
        glEnable(GL_DEPTH_TEST);
      else
        glDisable(GL_DEPTH_TEST);
      if (!(f & RGL_STRIP_SHADE)) {
        // Flat primitives take the fill colour, read as a pixel of the image: the whole
        // word in a 32-bit image, the low halfword (5-5-5-1) otherwise.
        float flat[4];
        rglFillPixelFloats(fill, b->size, 0, flat);
        glColor4fv(flat);
      }
      rglSetArrays(f);
    }
    prevTile = t1;
    prevFlags = f;

    int same = (f & RGL_STRIP_TEX1) && (f & RGL_STRIP_TEX2) && c.tiles[t1].tex == c.tiles[t2].tex;
    if (f & RGL_STRIP_TEX1)
      rglFixupMapping(p, c.tiles[t1], m1.offsetS, m1.offsetT, m1.sizeS, m1.sizeT, m1.fixS, m1.fixT,
                      same, m1.clampS, m1.clampT);
    if (f & RGL_STRIP_TEX2)
      rglFixupMapping(p, c.tiles[t2], m2.offsetS, m2.offsetT, m2.sizeS, m2.sizeT, m2.fixS, m2.fixT,
                      same, m2.clampS, m2.clampT);

    // Likewise a strip's vertices.
    int nv = p.nbVtxs;
    long v0 = p.vtxs - vtxs;
    if (v0 < 0 || v0 > RGL_MAX_VTXS) nv = 0;
    if (nv > RGL_MAX_VTXS - v0) nv = (int)(RGL_MAX_VTXS - v0);
    if (nv < 0) nv = 0;

    const float early[2] = {
        rglSampleEarly(p.dsdx, halfX, pointSampled) + rglSampleEarly(p.dsdy, halfY, pointSampled),
        rglSampleEarly(p.dtdx, halfX, pointSampled) + rglSampleEarly(p.dtdy, halfY, pointSampled)};
    rdpRect_t& db = b->drawnBounds;
    if (clears && rglCoversImage(c, p, nv, b)) {
      rglFlushBatch();
      rglClearImage(c, b, flags);
    } else if (nv > 0) {
      rglBatchFirst[rglBatchStrips] = filled;
      rglBatchCount[rglBatchStrips] = nv;
      rglBatchStrips++;
    }
    for (int k = 0; k < nv; k++) {
      const rglVertex_t& q = p.vtxs[k];
      rglArrayVertex_t& a = rglArray[filled + k];
      a.color[0] = rglByteFloat.value[q.r], a.color[1] = rglByteFloat.value[q.g];
      a.color[2] = rglByteFloat.value[q.b], a.color[3] = rglByteFloat.value[q.a];
      if (f & RGL_STRIP_TEX1) rglTexCoord(a.tex0, rglCurrentTexCoord[0], m1, q, early);
      if (f & RGL_STRIP_TEX2) rglTexCoord(a.tex2, rglCurrentTexCoord[1], m2, q, early);
      if (depthImage) {
        // Drawing aimed at a depth image writes the fill colour as depth.
        a.position[0] = q.x / iw;
        a.position[1] = q.y / ih;
        a.position[2] = (fill & 0xFFFF) / 65535.0f;
        a.position[3] = 1;
      } else {
        // x and y times w with w as fourth coordinate: the same position after OpenGL's
        // division, with perspective-correct colours and texture coordinates.
        float X = q.x * q.w, Y = q.y * q.w;
        a.position[0] = X / iw;
        a.position[1] = Y / ih;
        if (q.w > RGL_FAR_W)
          a.position[2] = q.w * (q.z - 1.5f * o);
        else
          a.position[2] = q.z / (0.35f * o + 1 / q.w);
        a.position[3] = q.w;
      }
      uint16_t x = (uint16_t)rglClamp(q.x, minX, maxX);
      uint16_t y = (uint16_t)rglClamp(q.y, minY, maxY);
      if (x < db.xh) db.xh = x;
      if (y < db.yh) db.yh = y;
      if (x > db.xl) db.xl = x;
      if (y > db.yl) db.yl = y;
    }
    filled += nv;
    // A long batch is handed to the rasteriser in parts, so that it rasterises the first
    // while the next are set up.
    if (filled - flushedAt >= RGL_RASTER_PART_VERTICES) {
      rglFlushBatch();
      glFlush();
      flushedAt = filled;
    }
  }
  rglFlushBatch();
  if (depthImage) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void rglRenderChunks(int count) {
  if (!rglCanDraw()) return;
  // Only chunks that were made can be drawn.
  if (count > nbChunks) count = nbChunks;
  glEnable(GL_SCISSOR_TEST);
  rglRenderBuffer_t* prev = nullptr;
  uint32_t prevDepth = 0xFFFFFFFF;
  int drawable = 0;

  for (int i = renderedChunks; i < count; i++) {
    rglRenderChunk_t& c = chunks[i];
    if (!c.renderBuffer) continue;
    rglRedirectToDepth(c, i);
    rglRenderBuffer_t* b = c.renderBuffer;
    if (b != prev) rglPrepareFramebuffer(*b);
    uint32_t a = c.depthAddress;
    if (b->flags & RGL_RB_DEPTH) {
      a = b->address;
      c.depthAddress = a;
    }
    if (b != prev || a != prevDepth) {
      drawable = rglBindRenderBuffer(b, a);
      prev = b;
    }
    prevDepth = a;
    if (!drawable) continue;
    if (b->flags & RGL_RB_LOAD_RDRAM) rglLoadHostPicture(*b);

    const rdpRect_t& clip = c.rdpState.clip;
    if (clip.yl < clip.yh || clip.xl < clip.xh) continue;
    glScissor((clip.xh >> 2) * b->fboWidth / b->imageWidth,
              (clip.yh >> 2) * b->fboHeight / b->imageHeight,
              ((clip.xl - clip.xh) >> 2) * b->fboWidth / b->imageWidth,
              ((clip.yl - clip.yh) >> 2) * b->fboHeight / b->imageHeight);

    if (b->flags & RGL_RB_DEPTH) {
      glDepthMask(GL_TRUE);
      glDepthFunc(GL_ALWAYS);
      glDisable(GL_ALPHA_TEST);
      glDisable(GL_POLYGON_OFFSET_FILL);
    } else {
      rglRenderMode(c);
    }
    float o = rglDepthOffset(c);
    if (c.nbStrips > 0) rglDrawStrips(c, b, o);
    b->flags |= RGL_RB_DIRTY;
  }

  rglUnsetArrays();
  glActiveTextureARB(GL_TEXTURE2_ARB);
  glDisable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTextureARB(GL_TEXTURE0_ARB);
  if (count > renderedChunks) renderedChunks = count;
}

void rglDrawPending() {
  if (nbChunks <= renderedChunks) return;
  rglRenderChunks(nbChunks);
  rglChanged |= RDP_BITS_MISC;
}

void rglDrawAhead() {
  if (!rglCanDraw() || nbChunks <= renderedChunks) return;
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  rglDrawPending();
  glFlush();
}

void rglRenderChunks(rglRenderBuffer_t* buffer) {
  if (!buffer || rglBoxEmpty(buffer->scissorBounds)) return;
  if (buffer->chunkEnd > renderedChunks) rglRenderChunks(buffer->chunkEnd);
}
