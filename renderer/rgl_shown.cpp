// The picture shown, kept for a host face that shows it at its host's vertical interrupts:
// each presented frame is kept in a framebuffer object of its own, shown from there at
// every vertical interrupt and read back from there, since the back buffer's contents are
// undefined after a swap and the front buffer's cannot be read reliably (black under
// Xvfb). A frame drawn whole from the pictures of its buffers is kept as that drawing
// instead, and drawn out into the kept copy only when it is wanted there or one of those
// pictures is about to change: a double-buffered program draws into the other buffer
// meanwhile, and its frames never need the copy.
#include <vector>

#include "log/log.h"
#include "renderer/rgl.h"
#include "renderer/rgl_gl.h"
#include "renderer/rgl_internal.h"

void (*rglShowing)(int redrawn);

static GLuint rglKeptFbo, rglKeptTexture;
static int rglKeptWidth, rglKeptHeight;  // 0: nothing kept
static int rglKeptTexWidth, rglKeptTexHeight;
static int rglKeptNew;  // presented since the last rglShowKept
// The window's picture area still holds the kept picture, copied out of it at this picture
// offset and not swapped or drawn into since: showing it needs no copy back.
static int rglBackHoldsKept;
static int rglBackKeptOffset;
// The kept picture is rglKeptPicture, drawn at rglKeptWidth x rglKeptHeight, and not yet
// in the kept copy.
static rglShownPicture_t rglKeptPicture;
static int rglKeptPending;

// The kept picture in memory across a switch of the screen, RGBA rows bottom-up.
static std::vector<uint8_t> rglKeptSaved;
static int rglKeptSavedWidth, rglKeptSavedHeight;

#define RGL_KEPT_RGBA_BYTES 4

static int rglKeptCanCopy() { return rglCanDraw() && glBlitFramebufferEXT; }

// The kept picture's object holds a texture of `width` x `height`; 0 when OpenGL cannot
// make it.
static int rglKeptAllocate(int width, int height) {
  if (!rglKeptFbo) glGenFramebuffersEXT(1, &rglKeptFbo);
  if (!rglKeptTexture) glGenTextures(1, &rglKeptTexture);
  if (!rglKeptFbo || !rglKeptTexture) return 0;
  if (width == rglKeptTexWidth && height == rglKeptTexHeight) return 1;
  glBindTexture(GL_TEXTURE_2D, rglKeptTexture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, rglKeptFbo);
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                            rglKeptTexture, 0);
  int complete = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  if (!complete) {
    brLog(BR_LOG_ERROR, "brindor: no framebuffer object of %d x %d keeps the picture shown\n",
          width, height);
    rglKeptTexWidth = rglKeptTexHeight = 0;
    return 0;
  }
  rglKeptTexWidth = width;
  rglKeptTexHeight = height;
  return 1;
}

// A copy between the window's picture area and the kept picture, scaled, that no scissor
// or mask of the chunks' drawing cuts.
// The framebuffer bindings are not on the attribute stack: each copy ends with the window
// bound for reading and drawing.
static void rglKeptBlit(GLuint from, int fx, int fy, int fw, int fh, GLuint to, int tx, int ty,
                        int tw, int th) {
  GLboolean mask[4];
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  glPushAttrib(GL_SCISSOR_BIT);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, from);
  glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, to);
  glReadBuffer(from ? GL_COLOR_ATTACHMENT0_EXT : GL_BACK);
  glDrawBuffer(to ? GL_COLOR_ATTACHMENT0_EXT : GL_BACK);
  if (fw > 0 && fh > 0 && tw > 0 && th > 0) {
    glBlitFramebufferEXT(fx, fy, fx + fw, fy + fh, tx, ty, tx + tw, ty + th, GL_COLOR_BUFFER_BIT,
                         GL_NEAREST);
  } else {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glReadBuffer(GL_BACK);
  glDrawBuffer(GL_BACK);
  glPopAttrib();
  glColorMask(mask[0], mask[1], mask[2], mask[3]);
}

// The kept picture into the kept copy, when it is still only a drawing. The state that
// chunk drawing sets up comes back afterwards, so this may run between its chunks.
static void rglKeptDrawOut() {
  if (!rglKeptPending) return;
  rglKeptPending = 0;
  if (!rglKeptCanCopy() || !rglKeptAllocate(rglKeptWidth, rglKeptHeight)) return;
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT | GL_VIEWPORT_BIT |
               GL_TEXTURE_BIT | GL_DEPTH_BUFFER_BIT | GL_SCISSOR_BIT | GL_POLYGON_BIT);
  rglDrawShownPicture(rglKeptPicture, rglKeptFbo, 0, 0, rglKeptWidth, rglKeptHeight);
  rglUseShader(nullptr);
  // The draw buffer the stack restores belongs to the object bound before.
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, (GLuint)bound);
  glPopAttrib();
}

void rglShownTextureChanging(unsigned texture) {
  if (!rglKeptPending || !texture) return;
  for (int i = 0; i < rglKeptPicture.nbQuads; i++)
    if (rglKeptPicture.quads[i].texture == texture) {
      rglKeptDrawOut();
      return;
    }
}

void rglKeepShown(const rglShownPicture_t* picture) {
  int w = rglSurface.width, h = rglSurface.height;
  int canCopy = rglKeptCanCopy();
  int canKeep = canCopy && rglKeptAllocate(w, h);
  // A frame that cannot be kept goes into the window now.
  if (!canKeep && picture) rglDrawShownPicture(*picture, 0, 0, rglSurface.pictureOffset, w, h);
  if (!canCopy) {
    // Nothing can be kept: the frame is swapped in as it is presented.
    if (rglSurface.swap) rglSurface.swap();
    return;
  }
  if (!canKeep) return;
  if (picture) {
    rglKeptPicture = *picture;
    rglKeptPending = 1;
  } else {
    rglKeptPending = 0;
    rglKeptBlit(0, 0, rglSurface.pictureOffset, w, h, rglKeptFbo, 0, 0, w, h);
  }
  rglKeptWidth = w;
  rglKeptHeight = h;
  rglKeptNew = 1;
  rglBackHoldsKept = !picture;
  rglBackKeptOffset = rglSurface.pictureOffset;
}

void rglShowKept() {
  if (!rglShowing || !rglKeptCanCopy()) return;
  int w = rglSurface.width, h = rglSurface.height, y = rglSurface.pictureOffset;
  // Before the first picture the window is cleared to black (a copy of nothing). A kept
  // drawing of the window's size is drawn again: the pixels its copy would give.
  if (!(rglBackHoldsKept && rglKeptWidth == w && rglKeptHeight == h && rglBackKeptOffset == y)) {
    if (rglKeptPending && rglKeptWidth == w && rglKeptHeight == h) {
      rglDrawShownPicture(rglKeptPicture, 0, 0, y, w, h);
    } else {
      rglKeptDrawOut();
      rglKeptBlit(rglKeptFbo, 0, 0, rglKeptWidth, rglKeptHeight, 0, 0, y, w, h);
    }
  }
  // A picture kept at another window size is kept again as the window now shows it, so
  // that what is read back is what is shown.
  if (rglKeptWidth > 0 && (rglKeptWidth != w || rglKeptHeight != h)) {
    int fresh = rglKeptNew;
    rglKeepShown(nullptr);
    rglKeptNew = fresh;
  }
  // What the host draws over the picture lands in the window's picture area, with none of
  // the renderer's programs in use.
  rglUseShader(nullptr);
  glViewport(0, y, w, h);
  int redrawn = rglKeptNew;
  rglKeptNew = 0;
  rglShowing(redrawn);
  if (rglSurface.swap) rglSurface.swap();
  rglBackHoldsKept = 0;
}

// The kept picture's pixels, rows bottom-up with no padding.
static void rglKeptReadPixels(GLenum format, void* dest) {
  GLint alignment;
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, rglKeptFbo);
  glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, rglKeptWidth, rglKeptHeight, format, GL_UNSIGNED_BYTE, dest);
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glReadBuffer(GL_BACK);
}

int rglReadScreen(uint8_t* dest, int* width, int* height) {
  int kept = rglKeptWidth > 0;
  *width = kept ? rglKeptWidth : rglSurface.width;
  *height = kept ? rglKeptHeight : rglSurface.height;
  if (!dest) return 0;
  if (!kept || !rglKeptCanCopy()) return -1;
  rglKeptDrawOut();
  rglKeptReadPixels(GL_RGB, dest);
  return 0;
}

void rglKeptSave() {
  rglKeptDrop();
  if (rglKeptWidth <= 0 || !rglKeptCanCopy()) return;
  rglKeptDrawOut();
  rglKeptSaved.resize((size_t)rglKeptWidth * rglKeptHeight * RGL_KEPT_RGBA_BYTES);
  rglKeptReadPixels(GL_RGBA, rglKeptSaved.data());
  rglKeptSavedWidth = rglKeptWidth;
  rglKeptSavedHeight = rglKeptHeight;
}

void rglKeptRestore() {
  if (rglKeptSaved.empty() || !rglKeptCanCopy()) return;
  int w = rglKeptSavedWidth, h = rglKeptSavedHeight;
  if (rglKeptAllocate(w, h)) {
    GLint alignment;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, rglKeptTexture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rglKeptSaved.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    rglKeptWidth = w;
    rglKeptHeight = h;
    rglKeptPending = 0;
  }
  // The window the picture comes back to has never held it.
  rglBackHoldsKept = 0;
  rglKeptDrop();
}

void rglKeptDrop() {
  rglKeptSaved.clear();
  rglKeptSaved.shrink_to_fit();
  rglKeptSavedWidth = rglKeptSavedHeight = 0;
}

void rglKeptRelease() {
  if (rglHasContext()) {
    if (rglKeptFbo) glDeleteFramebuffersEXT(1, &rglKeptFbo);
    if (rglKeptTexture) glDeleteTextures(1, &rglKeptTexture);
  }
  rglKeptFbo = 0;
  rglKeptTexture = 0;
  rglKeptWidth = rglKeptHeight = 0;
  rglKeptTexWidth = rglKeptTexHeight = 0;
  rglKeptNew = 0;
  rglBackHoldsKept = 0;
  rglKeptPending = 0;
}
