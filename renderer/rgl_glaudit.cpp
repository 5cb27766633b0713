// The OpenGL error audit (see rgl_glaudit.h). Debug output calls back on the thread that
// made the failing call, which is the worker when threaded: the counters are atomic.
#include "renderer/rgl_glaudit.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include "log/log.h"
#include "renderer/rgl.h"
#include "renderer/rgl_gl.h"

#define RGL_AUDIT_ENV "BRINDOR_GL_DEBUG"
// Error messages printed in full per load of the library; past them only the count grows,
// so a fault in a per-pixel path does not flood standard error.
#define RGL_AUDIT_MESSAGES 20

static std::atomic<int> rglAuditTotal;
static std::atomic<int> rglAuditPending;  // since the last report
static std::atomic<int> rglAuditInstalled;

static void GLAPIENTRY rglAuditCallback(GLenum, GLenum type, GLuint, GLenum, GLsizei,
                                        const GLchar* message, const void*) {
  if (type != GL_DEBUG_TYPE_ERROR) return;
  int n = rglAuditTotal.fetch_add(1);
  rglAuditPending.fetch_add(1);
  if (n < RGL_AUDIT_MESSAGES)
    brLog(BR_LOG_ERROR, "brindor: OpenGL error: %s\n", message ? message : "");
}

static int rglAuditWanted() {
  const char* v = getenv(RGL_AUDIT_ENV);
  return v && v[0] && !(v[0] == '0' && v[1] == 0);
}

void rglAuditInstall() {
  if (!rglAuditWanted() || !rglHasContext()) return;
  if (!glDebugMessageCallback || !glDebugMessageControl) {
    static int warned;
    if (!warned)
      brLog(BR_LOG_WARNING, "brindor: no OpenGL debug output; OpenGL errors not counted\n");
    warned = 1;
    return;
  }
  // Synchronous, so an error is reported inside the call that caused it, on its thread.
  glEnable(GL_DEBUG_OUTPUT);
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glDebugMessageCallback(rglAuditCallback, nullptr);
  glDebugMessageControl(GL_DONT_CARE, GL_DEBUG_TYPE_ERROR, GL_DONT_CARE, 0, nullptr, GL_TRUE);
  rglAuditInstalled.store(1);
}

void rglAuditReport() {
  if (!rglAuditInstalled.load()) return;
  brLog(BR_LOG_ERROR, "brindor: %d OpenGL errors\n", rglAuditPending.exchange(0));
}

int rglAuditErrors() { return rglAuditTotal.load(); }
