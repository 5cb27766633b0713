// Drawing render chunks into their render buffers' framebuffer objects.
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
};

// `early`: how far the strip's coordinates move back to sample at the drawn pixels' centres.
static void rglTexCoord(GLenum unit, const rglMapping_t& m, const rglVertex_t& q,
                        const float early[2]) {
  float u = 1 - ((q.s - early[0] + m.offsetS) + m.fixS) / m.sizeS;
  float v = 1 - ((q.t - early[1] + m.offsetT) + m.fixT) / m.sizeT;
  glMultiTexCoord2fARB(unit, u, v);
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
  float iw = (float)b->imageWidth, ih = (float)b->imageHeight;
  // Half a drawn pixel, in colour-image pixels.
  float halfX = b->fboWidth > 0 ? 0.5f * iw / (float)b->fboWidth : 0.5f;
  float halfY = b->fboHeight > 0 ? 0.5f * ih / (float)b->fboHeight : 0.5f;
  bool pointSampled = !RDP_GETOM_SAMPLE_TYPE(c.rdpState.otherModes);
  float minX = (float)(clip.xh >> 2), maxX = (float)(clip.xl >> 2);
  float minY = (float)(clip.yh >> 2), maxY = (float)(clip.yl >> 2);
  rglMapping_t m1 = {0, 0, 1, 1, 0, 0}, m2 = {0, 0, 1, 1, 0, 0};

  // A chunk's strips lie inside the arrays; a count that says otherwise is cut short.
  int nb = c.nbStrips;
  long first = c.strips - strips;
  if (first < 0 || first > RGL_MAX_STRIPS) return;
  if (nb > RGL_MAX_STRIPS - first) nb = (int)(RGL_MAX_STRIPS - first);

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
    }

    int same = (f & RGL_STRIP_TEX1) && (f & RGL_STRIP_TEX2) && c.tiles[t1].tex == c.tiles[t2].tex;
    if (f & RGL_STRIP_TEX1)
      rglFixupMapping(p, c.tiles[t1], m1.offsetS, m1.offsetT, m1.sizeS, m1.sizeT, m1.fixS, m1.fixT,
                      same);
    if (f & RGL_STRIP_TEX2) {
      glActiveTextureARB(GL_TEXTURE2_ARB);
      rglFixupMapping(p, c.tiles[t2], m2.offsetS, m2.offsetT, m2.sizeS, m2.sizeT, m2.fixS, m2.fixT,
                      same);
      glActiveTextureARB(GL_TEXTURE0_ARB);
    }

    // Likewise a strip's vertices.
    int nv = p.nbVtxs;
    long v0 = p.vtxs - vtxs;
    if (v0 < 0 || v0 > RGL_MAX_VTXS) nv = 0;
    if (nv > RGL_MAX_VTXS - v0) nv = (int)(RGL_MAX_VTXS - v0);

    const float early[2] = {
        rglSampleEarly(p.dsdx, halfX, pointSampled) + rglSampleEarly(p.dsdy, halfY, pointSampled),
        rglSampleEarly(p.dtdx, halfX, pointSampled) + rglSampleEarly(p.dtdy, halfY, pointSampled)};
    rdpRect_t& db = b->drawnBounds;
    glBegin(GL_TRIANGLE_STRIP);
    for (int k = 0; k < nv; k++) {
      const rglVertex_t& q = p.vtxs[k];
      if (f & RGL_STRIP_SHADE) glColor4ub(q.r, q.g, q.b, q.a);
      if (f & RGL_STRIP_TEX1) rglTexCoord(GL_TEXTURE0_ARB, m1, q, early);
      if (f & RGL_STRIP_TEX2) rglTexCoord(GL_TEXTURE2_ARB, m2, q, early);
      if (depthImage) {
        // Drawing aimed at a depth image writes the fill colour as depth.
        glVertex3f(q.x / iw, q.y / ih, (fill & 0xFFFF) / 65535.0f);
      } else {
        // x and y times w with w as fourth coordinate: the same position after OpenGL's
        // division, with perspective-correct colours and texture coordinates.
        float X = q.x * q.w, Y = q.y * q.w;
        if (q.w > RGL_FAR_W)
          glVertex4f(X / iw, Y / ih, q.w * (q.z - 1.5f * o), q.w);
        else
          glVertex4f(X / iw, Y / ih, q.z / (0.35f * o + 1 / q.w), q.w);
      }
      uint16_t x = (uint16_t)rglClamp(q.x, minX, maxX);
      uint16_t y = (uint16_t)rglClamp(q.y, minY, maxY);
      if (x < db.xh) db.xh = x;
      if (y < db.yh) db.yh = y;
      if (x > db.xl) db.xl = x;
      if (y > db.yl) db.yl = y;
    }
    glEnd();
    prevTile = t1;
    prevFlags = f;
  }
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

  glActiveTextureARB(GL_TEXTURE2_ARB);
  glDisable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTextureARB(GL_TEXTURE0_ARB);
  if (count > renderedChunks) renderedChunks = count;
}

void rglRenderChunks(rglRenderBuffer_t* buffer) {
  if (!buffer || rglBoxEmpty(buffer->scissorBounds)) return;
  if (buffer->chunkEnd > renderedChunks) rglRenderChunks(buffer->chunkEnd);
}
