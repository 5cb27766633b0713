// Render chunks, chunk drawing, presentation of the VI's picture and the renderer's
// lifetime.
//
// Nothing is drawn while RDP commands run: each primitive becomes one triangle strip in a
// render chunk that carries a snapshot of the RDP state. The chunks of a frame are drawn
// into their render buffers when the VI shows a new framebuffer, or earlier when a
// buffer's pixels are wanted back in RDRAM.
#include "renderer/rgl.h"

#include <stdio.h>
#include <string.h>

#include "log/log.h"
#include "plugin/rgl_settings.h"
#include "renderer/rgl_gl.h"
#include "renderer/rgl_glaudit.h"
#include "renderer/rgl_internal.h"

// ---------------------------------------------------------------- chunks, strips, vertices

// Full case of all three arrays: rglReserve draws what is pending and starts over with
// empty arrays before a primitive would not fit. rglPrepareRendering never goes past
// them either when called without a reservation (see rglStartChunk).
rglRenderChunk_t chunks[RGL_MAX_CHUNKS];
rglStrip_t strips[RGL_MAX_STRIPS];
rglVertex_t vtxs[RGL_MAX_VTXS];
rglRenderChunk_t* curChunk;
int nbChunks;
int renderedChunks;
int nbStrips;
int nbVtxs;

// Per cycle type: what of the blender (other modes w1) and the combiner the cycle reads.
// One-cycle drops the second-cycle selectors and combiner inputs; copy and fill keep only
// the command byte of the combine word and the low half of the other modes.
const rglModeMasks_t rdpBlendMasks[4] = {{0xFFFFFFFF, 0xCCCCFFFF},
                                         {0xFFFFFFFF, 0xFFFFFFFF},
                                         {0xFFFFFFFF, 0x0000FFFF},
                                         {0xFFFFFFFF, 0x0000FFFF}};
const rglModeMasks_t rdpCombineMasks[4] = {{0xFFFFFE00, 0xF003FE00},
                                           {0xFFFFFFFF, 0xFFFFFFFF},
                                           {0xFF000000, 0x00000000},
                                           {0xFF000000, 0x00000000}};

// ---------------------------------------------------------------- presentation state

rglSurface_t rglSurface = {1024, 768, 0, nullptr, nullptr};

int rglHasContext() { return rglSurface.hasContext && rglSurface.hasContext(); }

uint32_t old_vi_origin;
int rglFrameCounter;
int rglScreenWidth = 320, rglScreenHeight = 240;
rglShader_t* rglCopyShader;
rglShader_t* rglCopyDepthShader;

// A new colour or depth image: the next chunk selects both render buffers again.
#define RGL_CHANGED_IMAGES (RDP_BITS_FB_SETTINGS | RDP_BITS_ZB_SETTINGS)
// TMEM, palette or tile descriptors changed: cached textures may be stale.
#define RGL_CHANGED_TEXELS (RDP_BITS_TMEM | RDP_BITS_TLUT | RDP_BITS_TILE_SETTINGS)
// What can widen the region drawn into the colour image.
#define RGL_CHANGED_SCISSOR (RGL_CHANGED_IMAGES | RDP_BITS_CLIP)

// Depth offsets pulling interpenetrating and decal surfaces towards the viewer, in
// units of one step of the 16-bit depth image's top range.
#define RGL_DEPTH_OFFSET_UNIT 0.000016f
#define RGL_DEPTH_OFFSET_DECAL (20 * RGL_DEPTH_OFFSET_UNIT)
#define RGL_DEPTH_OFFSET_INTERPENETRATING (4 * RGL_DEPTH_OFFSET_UNIT)
#define RGL_Z_MODE_INTERPENETRATING 1
#define RGL_Z_MODE_DECAL 3
// Above this w a vertex takes its depth offset as a plain subtraction.
#define RGL_FAR_W 1000.0f

// The VI's scale registers are 2.10 fixed point.
#define RGL_VI_SCALE_MASK 0xFFF
#define RGL_VI_SCALE_ONE 1024.0f
// VI_WIDTH_REG up to this value: the VI fetches every line twice (non-interlaced
// output at half the line rate), so the vertical scale covers half the lines.
#define RGL_VI_MAX_SINGLE_WIDTH 0x3FF
// The largest horizontal end taken from the line length: the scale is below 4, so the
// visible width, scale times range, stays an int whatever the width register holds.
#define RGL_VI_MAX_H_END (1 << 28)

// ---------------------------------------------------------------- small helpers

// Drawing needs a current context and the extension entry points the chunk and copy
// passes call; without them every drawing path returns before its first OpenGL call.
static int rglCanDraw() {
  return rglHasContext() && glBindFramebufferEXT && glFramebufferTexture2DEXT &&
         glCheckFramebufferStatusEXT && glActiveTextureARB && glMultiTexCoord2fARB;
}

// Empties the arrays; every render buffer forgets which chunks were made for it, and the
// next primitive starts a chunk with freshly selected buffers.
static void rglRestartChunks() {
  renderedChunks = 0;
  nbChunks = 0;
  nbStrips = 0;
  nbVtxs = 0;
  curChunk = nullptr;
  for (int i = 0; i < rglRBuffersInUse(); i++) {
    rBuffers[i].chunkEnd = 0;
    rBuffers[i].nbDepthSections = 0;
  }
  rdpChanged |= RGL_CHANGED_IMAGES;
}

// ---------------------------------------------------------------- building chunks

int rglReserve(int nbNewStrips, int nbNewVtxs) {
  if (!rglCanDraw()) return 0;
  // A request that can never fit is a broken primitive: drop it.
  if (nbNewStrips < 0 || nbNewVtxs < 0 || nbNewStrips > RGL_MAX_STRIPS || nbNewVtxs > RGL_MAX_VTXS)
    return 0;
  int full = nbChunks + 1 > RGL_MAX_CHUNKS || nbStrips + nbNewStrips > RGL_MAX_STRIPS ||
             nbVtxs + nbNewVtxs > RGL_MAX_VTXS;
  // A new chunk may append a depth section to whichever buffer becomes the depth image:
  // when any buffer's sections are used up, start over too (cheap: only at state changes).
  if (!full && (rdpChanged || !curChunk))
    for (int i = 0; i < rglRBuffersInUse() && !full; i++)
      full = rBuffers[i].nbDepthSections >= RGL_MAX_DEPTH_SECTIONS;
  if (full) {
    // Draw what is pending, then start over with empty arrays; the pictures already
    // drawn stay in the render buffers, as do their scissor bounds, so the buffers keep
    // their size for the rest of the frame. No buffer is released or reused for another
    // image here: once drawn, no pending chunk points at any.
    rglRenderChunks(nbChunks);
    rglRestartChunks();
  }
  return 1;
}

// Starts the chunk of a state change and records its use of the depth image. Without a
// colour buffer (the buffer table gave none) the chunk is still made, so the primitive has
// somewhere to go, but it has no buffer and is never drawn.
static void rglStartChunk(int depthUsed) {
  if (curRBuffer) curRBuffer->chunkEnd = nbChunks;
  curChunk = &chunks[nbChunks];
  nbChunks++;
  curChunk->strips = &strips[nbStrips];
  curChunk->nbStrips = 0;
  curChunk->renderBuffer = curRBuffer;
  curChunk->flags = 0;
  curChunk->rdpState = rdpState;
  curChunk->depthAddress = rdpZbAddress;

  if (!depthUsed || !curZBuffer) return;
  curZBuffer->flags |= RGL_RB_DEPTH;
  // Drawing into the depth image itself records no section: there is no colour buffer
  // whose depth it holds.
  if (rdpZbAddress == rdpFbAddress || !curRBuffer) return;
  int n = curZBuffer->nbDepthSections;
  if (n > 0 && n <= RGL_MAX_DEPTH_SECTIONS &&
      curZBuffer->depthSections[n - 1].buffer == curRBuffer) {
    curZBuffer->depthSections[n - 1].chunkEnd = nbChunks;
  } else if (n >= 0 && n < RGL_MAX_DEPTH_SECTIONS) {
    curZBuffer->depthSections[n].buffer = curRBuffer;
    curZBuffer->depthSections[n].chunkEnd = nbChunks;
    curZBuffer->nbDepthSections = n + 1;
  }
  // Sections used up (only without a reservation, since rglReserve starts over before):
  // the section is dropped and those chunks draw as colour.
}

void rglPrepareRendering(int texturing, int tilenum, int rectHeight) {
  // Without a chunk or its buffers (at load, after a restart or a close), state counts
  // as changed so that the primitive gets a chunk and both buffers are selected.
  if (!curChunk || !curRBuffer || !curZBuffer) {
    if (!curRBuffer || !curZBuffer) rdpChanged |= RGL_CHANGED_IMAGES;
    if (!rdpChanged) rdpChanged = RDP_BITS_MISC;
  }

  // Chunk array full: only reached without a reservation (rglReserve starts over first).
  // The primitive joins the last chunk and the change waits for the next free chunk.
  if (rdpChanged && nbChunks >= RGL_MAX_CHUNKS && curChunk) {
    static int warned;
    if (!warned)
      brLog(BR_LOG_INFO, "rglPrepareRendering: chunk array full, state change deferred\n");
    warned = 1;
  } else if (rdpChanged) {
    int cycle = RDP_GETOM_CYCLE_TYPE(rdpState.otherModes);
    int depthUsed =
        (cycle == RDP_CYCLE_1CYCLE || cycle == RDP_CYCLE_2CYCLE) &&
        (RDP_GETOM_Z_COMPARE_EN(rdpState.otherModes) || RDP_GETOM_Z_UPDATE_EN(rdpState.otherModes));

    if (curRBuffer) curRBuffer->chunkEnd = nbChunks;

    if (!curZBuffer || (rdpChanged & RGL_CHANGED_IMAGES) || curZBuffer->address != rdpZbAddress) {
      curZBuffer = rglWalkRenderBuffers(
          RGL_WALK_FROM_FRONT, [](rglRenderBuffer_t* b) { return b->address == rdpZbAddress; });
      if (!curZBuffer) {
        // A depth image is kept as a 16-bit RGBA image as wide as the colour image.
        curZBuffer =
            rglSelectRenderBuffer(rdpZbAddress, rdpFbWidth, RDP_PIXEL_SIZE_16BIT, RDP_FORMAT_RGBA);
        if (curZBuffer) rglMoveToFront(curZBuffer);
      }
    }
    if (rdpChanged & RGL_CHANGED_IMAGES) {
      curRBuffer = rglSelectRenderBuffer(rdpFbAddress, rdpFbWidth, rdpFbSize, rdpFbFormat);
      if (curRBuffer) rglMoveToFront(curRBuffer);
    }

    if (rdpChanged & RGL_CHANGED_TEXELS) rglTouchTMEM();

    const rdpRect_t& clip = rdpState.clip;
    if (curRBuffer && (rdpChanged & RGL_CHANGED_SCISSOR) && clip.xh <= clip.xl &&
        clip.yh <= clip.yl) {
      rdpRect_t& sb = curRBuffer->scissorBounds;
      if (clip.xh < sb.xh) sb.xh = clip.xh;
      if (clip.yh < sb.yh) sb.yh = clip.yh;
      if (clip.xl > sb.xl) sb.xl = clip.xl;
      if (clip.yl > sb.yl) sb.yl = clip.yl;
    }

    rglStartChunk(depthUsed);

    rdpState_t& s = curChunk->rdpState;
    s.otherModes.w1 &= rdpBlendMasks[cycle].w1;
    s.combineModes.w0 &= rdpCombineMasks[cycle].w0;
    s.combineModes.w1 &= rdpCombineMasks[cycle].w1;
    rdpChanged = 0;
  }

  if (!texturing || !curChunk) return;
  // Tile numbers come from a three-bit command field.
  tilenum &= 7;
  if (curChunk->flags & (1u << tilenum)) return;
  curChunk->flags |= 1u << tilenum;
  rglTile(rdpTiles[tilenum], curChunk->tiles[tilenum], rectHeight);
}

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
    int32_t a1 = (int32_t)(b->endAddress - r->address);
    int32_t a2 = (int32_t)(r->endAddress - b->address);
    int32_t overlap = a1 < a2 ? a1 : a2;
    if ((int32_t)(r->endAddress - r->address) / 10 < overlap) r->flags |= RGL_RB_HIDDEN;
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

static void rglTexCoord(GLenum unit, const rglMapping_t& m, const rglVertex_t& q) {
  float u = 1 - ((q.s + m.offsetS) + m.fixS) / m.sizeS;
  float v = 1 - ((q.t + m.offsetT) + m.fixT) / m.sizeT;
  glMultiTexCoord2fARB(unit, u, v);
}

static void rglDrawStrips(rglRenderChunk_t& c, rglRenderBuffer_t* b, float o) {
  const rdpRect_t& clip = c.rdpState.clip;
  int flags = b->size == RDP_PIXEL_SIZE_8BIT ? RGL_COMBINER_FLAG_8BIT : 0;
  int prevTile = -1, prevFlags = -1;
  int cycle = RDP_GETOM_CYCLE_TYPE(c.rdpState.otherModes);
  uint32_t fill = c.rdpState.fillColor;
  int depthImage = (b->flags & RGL_RB_DEPTH) != 0;
  float iw = (float)b->imageWidth, ih = (float)b->imageHeight;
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
        // Flat primitives take the fill colour, read as a 5-5-5-1 pixel.
        glColor4f(((fill >> 11) & 0x1F) / 31.0f, ((fill >> 6) & 0x1F) / 31.0f,
                  ((fill >> 1) & 0x1F) / 31.0f, (float)(fill & 1));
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

    rdpRect_t& db = b->drawnBounds;
    glBegin(GL_TRIANGLE_STRIP);
    for (int k = 0; k < nv; k++) {
      const rglVertex_t& q = p.vtxs[k];
      if (f & RGL_STRIP_SHADE) glColor4ub(q.r, q.g, q.b, q.a);
      if (f & RGL_STRIP_TEX1) rglTexCoord(GL_TEXTURE0_ARB, m1, q);
      if (f & RGL_STRIP_TEX2) rglTexCoord(GL_TEXTURE2_ARB, m2, q);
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

// ---------------------------------------------------------------- lifetime

static const char* rglCopyVertexSource =
    "void main()\n"
    "{\n"
    "  gl_Position = ftransform();\n"
    "  gl_FrontColor = gl_Color;\n"
    "  gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "}\n";
static const char* rglCopyFragmentSource =
    "uniform sampler2D texture0;\n"
    "\n"
    "void main()\n"
    "{\n"
    "  gl_FragColor = gl_Color * texture2D(texture0, vec2(gl_TexCoord[0]));\n"
    "}\n";
static const char* rglCopyDepthFragmentSource =
    "uniform sampler2D texture0;\n"
    "\n"
    "void main()\n"
    "{\n"
    "  gl_FragDepth = texture2D(texture0, vec2(gl_TexCoord[0]))[0];\n"
    "}\n";

void rglInit() {
  static int extensionsLoaded;
  brLog(BR_LOG_VERBOSE, "rglInit()\n");
  if (rglHasContext()) {
    if (!extensionsLoaded) {
      glewInit();
      extensionsLoaded = 1;
    }
    rglAuditInstall();
    glViewport(0, 0, rglSurface.width, rglSurface.height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Coordinates 0..1 cover the viewport.
    glScalef(2, 2, 1);
    glTranslatef(-0.5f, -0.5f, 0);
    glEnable(GL_DEPTH_TEST);
  }
  rglClose();
  if (rglHasContext()) {
    rglCopyShader = rglCreateShader(rglCopyVertexSource, rglCopyFragmentSource);
    rglCopyDepthShader = rglCreateShader(rglCopyVertexSource, rglCopyDepthFragmentSource);
  }
  rdpChanged = 0xFFFFFFFF;
}

void rglClose() {
  brLog(BR_LOG_VERBOSE, "rglClose()\n");
  // Without a context (a screen that failed to open) OpenGL can release nothing: the
  // objects went with their context. The render buffers then only forget their names.
  int context = rglHasContext();
  rglClearRenderBuffers();
  if (context) rglResetTextureCache();
  renderedChunks = 0;
  nbChunks = 0;
  nbStrips = 0;
  nbVtxs = 0;
  curChunk = nullptr;
  if (context) {
    if (rglCopyShader) rglDeleteShader(rglCopyShader);
    if (rglCopyDepthShader) rglDeleteShader(rglCopyDepthShader);
  }
  rglCopyShader = nullptr;
  rglCopyDepthShader = nullptr;
  if (context) rglClearCombiners();
  rglAuditReport();
}

// ---------------------------------------------------------------- presentation

void rglFullSync() {
  if (rglSettings.force_swap) old_vi_origin = 0xFFFFFFFF;
}

void (*rglFramePresented)(void);
// Set while rglFramePresented runs: the finished picture is then in the back buffer.
static int rglPresenting;

void rglUpdate() {
  if (!gfx.VI_ORIGIN_REG) return;
  uint32_t origin = *gfx.VI_ORIGIN_REG;
  if (origin == old_vi_origin) return;
  old_vi_origin = origin;

  if (rglCanDraw()) {
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    rglRenderChunks(nbChunks);
    rglDisplayFramebuffers();
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    rglUseShader(nullptr);
    glDrawBuffer(GL_BACK);
    if (rglFramePresented) {
      rglPresenting = 1;
      rglFramePresented();
      rglPresenting = 0;
    }
    if (rglSurface.swap) rglSurface.swap();
    rglFrameCounter++;
  }

  renderedChunks = 0;
  nbChunks = 0;
  nbStrips = 0;
  nbVtxs = 0;
  curChunk = nullptr;
  for (int i = 0; i < rglRBuffersInUse(); i++) {
    rglEmptyBox(rBuffers[i].scissorBounds);
    rBuffers[i].chunkEnd = 0;
    rBuffers[i].nbDepthSections = 0;
  }
  rdpChanged |= RGL_CHANGED_IMAGES;
}

int rglReadScreen(uint8_t* dest, int* width, int* height) {
  *width = rglSurface.width;
  *height = rglSurface.height;
  if (!dest) return 0;
  if (!rglCanDraw()) return -1;
  // While the frame is being presented it is complete in the back buffer; once swapped
  // it is in the front buffer, the back buffer's contents being undefined after a swap.
  GLint alignment;
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glReadBuffer(rglPresenting ? GL_BACK : GL_FRONT);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, rglSurface.pictureOffset, rglSurface.width, rglSurface.height, GL_RGB,
               GL_UNSIGNED_BYTE, dest);
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  glReadBuffer(GL_BACK);
  return 0;
}

// The window's picture area with nothing clipped away.
static void rglWindowViewport() {
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glDrawBuffer(GL_BACK);
  glViewport(0, rglSurface.pictureOffset, rglSurface.width, rglSurface.height);
  glDisable(GL_SCISSOR_TEST);
  glScissor(0, rglSurface.pictureOffset, rglSurface.width, rglSurface.height);
}

void rglDisplayFramebuffers() {
  static int oldw, oldh;
  if (!rglCanDraw()) return;
  if (!gfx.VI_STATUS_REG || !gfx.VI_ORIGIN_REG || !gfx.VI_WIDTH_REG || !gfx.VI_V_CURRENT_LINE_REG ||
      !gfx.VI_H_START_REG || !gfx.VI_V_START_REG || !gfx.VI_X_SCALE_REG || !gfx.VI_Y_SCALE_REG)
    return;

  // Blank display.
  if ((*gfx.VI_STATUS_REG & 3) == 0) return;
  uint32_t xs = *gfx.VI_X_SCALE_REG & RGL_VI_SCALE_MASK;
  uint32_t ys = *gfx.VI_Y_SCALE_REG & RGL_VI_SCALE_MASK;
  if (xs == 0 || ys == 0) return;
  float xScale = xs / RGL_VI_SCALE_ONE, yScale = ys / RGL_VI_SCALE_ONE;
  uint32_t viWidth = *gfx.VI_WIDTH_REG;

  int hMin = *gfx.VI_H_START_REG >> 16, hMax = *gfx.VI_H_START_REG & 0xFFFF;
  // Equal halves: the width of the picture comes from the line length (bounded, so a
  // garbage width register stays a representable number).
  if (hMin == hMax) {
    float hB = viWidth / xScale;
    hMax = hB < RGL_VI_MAX_H_END ? (int)hB : RGL_VI_MAX_H_END;
  }
  if (hMin > hMax) {
    int t = hMin;
    hMin = hMax;
    hMax = t;
  }
  int vMin = *gfx.VI_V_START_REG >> 16, vMax = *gfx.VI_V_START_REG & 0xFFFF;
  if (vMin > vMax) {
    int t = vMin;
    vMin = vMax;
    vMax = t;
  }
  if (viWidth <= RGL_VI_MAX_SINGLE_WIDTH) yScale /= 2;

  int w = (int)(float)(xScale * (hMax - hMin));
  int h = (int)(float)(yScale * (vMax - vMin));
  if (w == 0 || h == 0) return;

  // A size settles only when two presentations in a row agree on it.
  if (w > 200 && w == oldw) rglScreenWidth = w;
  if (h > 200 && h == oldh) rglScreenHeight = h;
  oldw = w;
  oldh = h;

  uint32_t origin = *gfx.VI_ORIGIN_REG;
  uint32_t line = viWidth * 2;
  uint32_t end = origin + line * (uint32_t)h;
  if (viWidth > RGL_VI_MAX_SINGLE_WIDTH) line /= 2;

  // A picture one pixel wide or high, or lines of no length, cannot be placed: the
  // scale of a buffer and its line offset divide by them. Show nothing, not even the
  // clear, as for a blank display.
  if (w <= 1 || h <= 1 || line == 0) return;

  rglWindowViewport();
  glClearColor(0, 0, 0, 0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT);

  int field = *gfx.VI_V_CURRENT_LINE_REG & 1;
  rglWalkRenderBuffers(RGL_WALK_FROM_FRONT, [&](rglRenderBuffer_t* rb) {
    if (rb->flags & RGL_RB_HIDDEN) return false;
    if (!(rb->address < end && origin < rb->endAddress)) return false;
    if (rb->size != RDP_PIXEL_SIZE_16BIT || rb->format != RDP_FORMAT_RGBA) return false;
    // Never drawn into: there is no picture to show.
    if (!rb->colorTexture || rb->texWidth <= 0 || rb->texHeight <= 0) return false;

    rglWindowViewport();
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glActiveTextureARB(GL_TEXTURE1_ARB);
    glDisable(GL_TEXTURE_2D);
    glActiveTextureARB(GL_TEXTURE0_ARB);

    int64_t d = (int32_t)(rb->address - origin);
    int64_t dy = d / (int64_t)line;
    int64_t dx = (d % (int64_t)line) / 2;
    float x0 = (float)dx / w;
    float y0 = (float)(h - rb->imageHeight - dy - field) / h;

    rglUseShader(rglCopyShader);
    glBindTexture(GL_TEXTURE_2D, rb->colorTexture);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glColor4ub(255, 255, 255, 255);

    float sMax = (float)rb->fboWidth / rb->texWidth;
    float tMax = (float)rb->fboHeight / rb->texHeight;
    float xw = (float)(rb->imageWidth - 1) / (w - 1);
    float yh = (float)(rb->imageHeight - 1) / (h - 1);
    glBegin(GL_TRIANGLE_STRIP);
    glTexCoord2f(sMax, tMax);
    glVertex2f(x0 + xw, y0);
    glTexCoord2f(0, tMax);
    glVertex2f(x0, y0);
    glTexCoord2f(sMax, 0);
    glVertex2f(x0 + xw, y0 + yh);
    glTexCoord2f(0, 0);
    glVertex2f(x0, y0 + yh);
    glEnd();
    return false;
  });
}
