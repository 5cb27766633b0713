// The renderer's lifetime: the surface it presents into, the context checks, the copy
// programs, and the start and close that make and release its OpenGL objects.
#include "log/log.h"
#include "renderer/rgl.h"
#include "renderer/rgl_gl.h"
#include "renderer/rgl_glaudit.h"
#include "renderer/rgl_internal.h"

// ---------------------------------------------------------------- the surface

rglSurface_t rglSurface = {1024, 768, 0, nullptr, nullptr};

int rglHasContext() { return rglSurface.hasContext && rglSurface.hasContext(); }

int rglCanDraw() {
  return rglHasContext() && glBindFramebufferEXT && glFramebufferTexture2DEXT &&
         glCheckFramebufferStatusEXT && glActiveTextureARB && glMultiTexCoord2fARB &&
         glMultiTexCoord4fARB && glClientActiveTextureARB;
}

// ---------------------------------------------------------------- lifetime

rglShader_t* rglCopyShader;
rglShader_t* rglCopyDepthShader;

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
  rglChanged = 0xFFFFFFFF;
}

void rglClose() {
  brLog(BR_LOG_VERBOSE, "rglClose()\n");
  // Without a context (a screen that failed to open) OpenGL can release nothing: the
  // objects went with their context. The render buffers then only forget their names.
  int context = rglHasContext();
  // The kept picture goes first: the buffers it may still be drawn from go next.
  rglKeptRelease();
  rglClearRenderBuffers();
  rglReleaseHostPictures(context);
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
