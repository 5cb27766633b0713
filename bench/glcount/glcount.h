// Counting OpenGL calls: an executable that links this defines the OpenGL entry points
// the renderer calls, and glXGetProcAddress(ARB) handing out counting versions of the
// extension entry points, so that a plugin loaded with dlopen calls them instead of the
// OpenGL library's (which they then call). Calls from any thread are counted.
#pragma once

#include <stdint.h>

enum glcCounter_t {
  GLC_CALLS,           // every counted call
  GLC_STATE_CHANGES,   // calls that change OpenGL state (not draws, queries, vertices)
  GLC_BEGIN,           // glBegin
  GLC_VERTICES,        // glVertex*
  GLC_DRAWS,           // glDrawArrays, glMultiDrawArrays, glDrawElements, glDrawRangeElements
  GLC_TEX_PARAMETERS,  // glTexParameter*
  GLC_TEX_IMAGES,      // glTexImage2D
  GLC_PROGRAM_BINDS,   // glUseProgram(ObjectARB)
  GLC_CLEARS,          // glClear
  GLC_WAITS,           // glFinish, glReadPixels, glGetTexImage: calls that wait for drawing
  GLC_COUNTERS
};

struct glcCounts_t {
  int64_t n[GLC_COUNTERS];
  // The most texture-parameter calls any one texture received since the last reset.
  int64_t maxTexParametersPerTexture;
};

// The counts since the last reset, and a reset (which also forgets the per-texture
// counts).
glcCounts_t glcTake();
// The most texture-parameter calls any one texture received since the last reset of the
// per-texture counts, and such a reset; the other counts go on.
int64_t glcTakeTexParametersMax();
