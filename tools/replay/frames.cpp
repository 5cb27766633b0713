#include "tools/replay/frames.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <mutex>

namespace {

// The hook runs on whichever thread swaps; the host's thread takes the pictures.
std::mutex lock;
int pictureWidth, pictureHeight;
std::vector<replayPicture_t> queue;
long swaps;

typedef void (*swapFn)(Display*, GLXDrawable);

// The OpenGL library's own, next in the lookup order after this executable.
swapFn realSwap() {
  static swapFn swap = (swapFn)dlsym(RTLD_NEXT, "glXSwapBuffers");
  if (!swap) {
    fprintf(stderr, "no glXSwapBuffers in the OpenGL library: %s\n", dlerror());
    abort();
  }
  return swap;
}

// The default framebuffer's back buffer, whatever the caller left bound for reading; the
// caller's pixel-store and read-buffer state are put back.
void readBackBuffer(int w, int h, replayPicture_t& picture) {
  if (!glXGetCurrentContext()) return;
  static PFNGLBINDFRAMEBUFFERPROC bindFramebuffer =
      (PFNGLBINDFRAMEBUFFERPROC)glXGetProcAddressARB((const GLubyte*)"glBindFramebuffer");
  GLint readFramebuffer = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
  if (readFramebuffer && bindFramebuffer) bindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glPushAttrib(GL_PIXEL_MODE_BIT);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  replayPicture_t rows((size_t)w * h);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  glPopClientAttrib();
  glPopAttrib();
  if (readFramebuffer && bindFramebuffer) bindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
  // OpenGL's rows run bottom up; the window's alpha is not part of the picture.
  picture.resize(rows.size());
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      picture[(size_t)y * w + x] = rows[(size_t)(h - 1 - y) * w + x] | 0xFF000000u;
}

}  // namespace

void replayFramesRead(int width, int height) {
  std::lock_guard<std::mutex> hold(lock);
  pictureWidth = width;
  pictureHeight = height;
}

void replayFramesTake(std::vector<replayPicture_t>& pictures) {
  std::lock_guard<std::mutex> hold(lock);
  pictures.swap(queue);
  queue.clear();
}

long replayFramesPresented() {
  std::lock_guard<std::mutex> hold(lock);
  return swaps;
}

extern "C" __attribute__((visibility("default"))) void glXSwapBuffers(Display* dpy,
                                                                      GLXDrawable drawable) {
  int w, h;
  {
    std::lock_guard<std::mutex> hold(lock);
    w = pictureWidth;
    h = pictureHeight;
  }
  replayPicture_t picture;
  if (w > 0 && h > 0) readBackBuffer(w, h, picture);
  {
    std::lock_guard<std::mutex> hold(lock);
    swaps++;
    if (w > 0 && h > 0) queue.push_back(std::move(picture));
  }
  realSwap()(dpy, drawable);
}
