// Framebuffer objects: each render buffer's object and colour texture, sized for the
// picture at screen resolution, made anew (the old picture copied over) when its size
// changes, at most once in a few frames.
#include "log/log.h"
#include "renderer/rgl.h"
#include "renderer/rgl_gl.h"
#include "renderer/rgl_internal.h"

// ---------------------------------------------------------------- framebuffer objects

// Pictures of at most this many RDP pixels either way are drawn at 4x; larger ones at
// the window's scale.
#define RGL_SMALL_PICTURE 128
#define RGL_SMALL_PICTURE_SCALE 4
// Frames after a resize during which another change of size keeps the texture.
#define RGL_RESIZE_FRAMES 4
// The most one render buffer's colour texture may take: a window of 8192 x 8192 would
// otherwise make each large picture's texture 256 MB (and 1 GB with its copies), and a few
// pictures exhaust the memory OpenGL has. Above it the picture is drawn at a lower scale.
#define RGL_FBO_BUDGET_BYTES (64ull << 20)
#define RGL_FBO_PIXEL_BYTES 4ull
// Each step down keeps this fraction of both sides.
#define RGL_FBO_SHRINK_NUM 7
#define RGL_FBO_SHRINK_DEN 8

static int rglFboBudgetTold;

static int rglClampSize(int n, int max) { return n < 1 ? 1 : n > max ? max : n; }

// The texture size allocated for a framebuffer object's size.
static void rglTextureSize(int fboWidth, int fboHeight, int* width, int* height) {
  *width = rglOptions.no_npot_fbos ? rglNextPowerOfTwo(fboWidth) : fboWidth;
  *height = rglOptions.no_npot_fbos ? rglNextPowerOfTwo(fboHeight) : fboHeight;
}

// Lowers the buffer's scale, its aspect kept, until its texture fits the budget; tells
// once that pictures are drawn at a lower scale than the window asks for.
static void rglFitFboBudget(rglRenderBuffer_t& buffer) {
  int w, h;
  rglTextureSize(buffer.fboWidth, buffer.fboHeight, &w, &h);
  if ((uint64_t)w * (uint64_t)h * RGL_FBO_PIXEL_BYTES <= RGL_FBO_BUDGET_BYTES) return;
  int wantWidth = buffer.fboWidth, wantHeight = buffer.fboHeight;
  while ((uint64_t)w * (uint64_t)h * RGL_FBO_PIXEL_BYTES > RGL_FBO_BUDGET_BYTES) {
    buffer.fboWidth =
        rglClampSize(buffer.fboWidth * RGL_FBO_SHRINK_NUM / RGL_FBO_SHRINK_DEN, buffer.fboWidth);
    buffer.fboHeight =
        rglClampSize(buffer.fboHeight * RGL_FBO_SHRINK_NUM / RGL_FBO_SHRINK_DEN, buffer.fboHeight);
    rglTextureSize(buffer.fboWidth, buffer.fboHeight, &w, &h);
  }
  if (!rglFboBudgetTold) {
    rglFboBudgetTold = 1;
    brLog(BR_LOG_WARNING,
          "brindor: a %d x %d picture at %d x %d would take more than %llu MB; drawn at %d x %d "
          "instead\n",
          buffer.imageWidth, buffer.imageHeight, wantWidth, wantHeight, RGL_FBO_BUDGET_BYTES >> 20,
          buffer.fboWidth, buffer.fboHeight);
  }
}

void rglDrawQuad(float s0, float t0, float s1, float t1, const float* xy) {
  const float st[8] = {s1, t0, s0, t0, s1, t1, s0, t1};
  // Drawn from client arrays of unit 0; the colour is the current one. Chunk drawing may
  // have left its colour and second coordinate arrays enabled: they would be read too.
  glDisableClientState(GL_COLOR_ARRAY);
  glClientActiveTextureARB(GL_TEXTURE2_ARB);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glClientActiveTextureARB(GL_TEXTURE0_ARB);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, xy);
  glTexCoordPointer(2, GL_FLOAT, 0, st);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
}
const float rglUnitQuad[8] = {1, 0, 0, 0, 1, 1, 0, 1};

void rglSampleNearestClamped() {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

void rglPrepareFramebuffer(rglRenderBuffer_t& buffer) {
  if (rglBoxEmpty(buffer.scissorBounds)) return;
  if (!rglHasContext()) return;

  int oldImageWidth = buffer.imageWidth, oldImageHeight = buffer.imageHeight;
  int oldFboWidth = buffer.fboWidth, oldFboHeight = buffer.fboHeight;
  int oldTexWidth = buffer.texWidth, oldTexHeight = buffer.texHeight;

  buffer.flags &= ~RGL_RB_HIDDEN;

  int maxY = buffer.scissorBounds.yl >> 2;
  buffer.imageWidth = buffer.width > 0 ? buffer.width : 1;
  buffer.imageHeight = maxY ? maxY : 1;
  buffer.endAddress = buffer.address + (uint32_t)(maxY + 1) * (uint32_t)buffer.lineBytes;

  if (rglOptions.lowres) {
    buffer.fboWidth = buffer.imageWidth;
    buffer.fboHeight = buffer.imageHeight;
  } else if (buffer.imageWidth > RGL_SMALL_PICTURE && buffer.imageHeight > RGL_SMALL_PICTURE) {
    // The emulated screen size is at least 1 (it only takes sizes above 200), but a
    // zero must not divide.
    int sw = rglScreenWidth > 0 ? rglScreenWidth : 1;
    int sh = rglScreenHeight > 0 ? rglScreenHeight : 1;
    buffer.fboWidth = buffer.imageWidth * rglSurface.width / sw;
    buffer.fboHeight = rglSurface.height * buffer.imageHeight / sh;
  } else {
    buffer.fboWidth = RGL_SMALL_PICTURE_SCALE * buffer.imageWidth;
    buffer.fboHeight = RGL_SMALL_PICTURE_SCALE * buffer.imageHeight;
  }
  // What OpenGL can allocate and draw into: a zero or huge window size must not make an
  // empty or impossible texture.
  GLint maxTex = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
  if (maxTex < 64) maxTex = 64;
  buffer.fboWidth = rglClampSize(buffer.fboWidth, maxTex);
  buffer.fboHeight = rglClampSize(buffer.fboHeight, maxTex);
  rglFitFboBudget(buffer);

  int wantWidth, wantHeight;
  rglTextureSize(buffer.fboWidth, buffer.fboHeight, &wantWidth, &wantHeight);
  // A size that changes again soon after a resize keeps the texture for a while, so a
  // buffer whose size flickers is not made anew every frame; the wait counts from the
  // last resize carried out.
  int sameSize = wantWidth == buffer.texWidth && wantHeight == buffer.texHeight;
  if (buffer.fbo && (sameSize || rglFrameCounter - buffer.sizeFrame <= RGL_RESIZE_FRAMES)) {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, buffer.fbo);
    if (buffer.imageWidth != oldImageWidth || buffer.imageHeight != oldImageHeight)
      rglPublishFramebufferInfo();
    return;
  }

  int resized = buffer.fbo != 0;
  unsigned oldPicture = 0;
  if (buffer.fbo) {
    rglShownTextureChanging(buffer.colorTexture);
    oldPicture = buffer.colorTexture;
    buffer.colorTexture = 0;
    rglEmptyBox(buffer.drawnBounds);
    buffer.depthBuffer = nullptr;
    buffer.nbDepthSections = 0;
    if (!oldPicture) {
      glDeleteFramebuffersEXT(1, &buffer.fbo);
      buffer.fbo = 0;
    }
  }
  // A resize starts the wait; a new buffer has had none, so its first change is made at
  // once.
  buffer.sizeFrame = resized ? rglFrameCounter : rglFrameCounter - RGL_RESIZE_FRAMES - 1;
  buffer.texWidth = wantWidth;
  buffer.texHeight = wantHeight;
  if (!buffer.fbo) glGenFramebuffersEXT(1, &buffer.fbo);

  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, buffer.fbo);
  glGenTextures(1, &buffer.colorTexture);
  glBindTexture(GL_TEXTURE_2D, buffer.colorTexture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, buffer.texWidth, buffer.texHeight, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, nullptr);
  rglSampleNearestClamped();
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                            buffer.colorTexture, 0);
  glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, 0);

  // The clear and the copy cover the whole texture whatever chunk drawing left enabled;
  // its state comes back afterwards.
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT | GL_VIEWPORT_BIT |
               GL_TEXTURE_BIT | GL_DEPTH_BUFFER_BIT | GL_SCISSOR_BIT);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_ALPHA_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

  // The scale of the old picture: RDP pixels per texture coordinate unit. An old picture
  // one pixel wide or high has no span to scale by; it starts black instead.
  float sx = 0, sy = 0;
  if (oldPicture && oldFboWidth > 0 && oldFboHeight > 0) {
    sx = (float)(oldImageWidth - 1) * oldTexWidth / oldFboWidth;
    sy = (float)(oldImageHeight - 1) * oldTexHeight / oldFboHeight;
  }
  if (sx > 0 && sy > 0) {
    glViewport(0, 0, buffer.fboWidth, buffer.fboHeight);
    glDisable(GL_DEPTH_TEST);
    glColor4ub(255, 255, 255, 255);
    glActiveTextureARB(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, oldPicture);
    glEnable(GL_TEXTURE_2D);
    rglUseShader(rglCopyShader);
    rglDrawQuad(0, 0, (buffer.imageWidth - 1) / sx, (buffer.imageHeight - 1) / sy, rglUnitQuad);
  } else {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glPopAttrib();
  if (oldPicture) glDeleteTextures(1, &oldPicture);
  rglPublishFramebufferInfo();
}
