// Counting OpenGL calls (see glcount.h).
#define GL_GLEXT_PROTOTYPES 1
#include "glcount.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <dlfcn.h>
#include <string.h>

#include <atomic>
#include <map>
#include <mutex>

namespace {

// Indexed by glcCounter_t. Atomic, because the plugin's worker and the host's thread may both make
// OpenGL calls.
std::atomic<int64_t> counters[GLC_COUNTERS];
// Guards texParameters alone; the counters need no lock.
std::mutex textureLock;
std::map<unsigned, int64_t> texParameters;  // by texture name, since the last reset
// The active texture unit and the texture bound to each unit, as the wrappers below saw them set.
// They are per thread because an OpenGL context is current to one thread at a time. Both start at
// zero, which matches a new context: unit 0, default texture.
thread_local unsigned activeUnit;
thread_local unsigned bound[32];

// Relaxed order is enough: each addition must be whole, but nothing else is published through
// these counters.
void count(glcCounter_t c) {
  counters[GLC_CALLS].fetch_add(1, std::memory_order_relaxed);
  counters[c].fetch_add(1, std::memory_order_relaxed);
}
void state() { count(GLC_STATE_CHANGES); }

// RTLD_NEXT searches the objects loaded after this one, so it finds the OpenGL library's function.
// An ordinary lookup could return the wrapper itself, which would then call itself without end.
template <class F>
F real(const char* name) {
  void* p = dlsym(RTLD_NEXT, name);
  return (F)p;
}

// Charges the call to the texture bound on this thread's active unit. After
// glActiveTexture(GL_TEXTURE1) and glBindTexture with name 7, a glTexParameteri adds one to
// texParameters[7]. The mask keeps the index inside the 32 entries of bound.
void texParameter() {
  count(GLC_TEX_PARAMETERS);
  state();
  std::lock_guard<std::mutex> l(textureLock);
  texParameters[bound[activeUnit & 31]]++;
}

}  // namespace

// Returns 0 when no texture parameter was set. Reading and clearing happen under one lock, so a
// call from another thread falls either in this reading or in the next.
int64_t glcTakeTexParametersMax() {
  std::lock_guard<std::mutex> l(textureLock);
  int64_t most = 0;
  for (auto& e : texParameters)
    if (e.second > most) most = e.second;
  texParameters.clear();
  return most;
}

// Each counter is read and zeroed in one exchange, so no addition is lost between the two. The
// counters are taken one after another, so with a worker running they are not a snapshot of a
// single moment. The per-texture maximum covers only the time since either take function last
// cleared it.
glcCounts_t glcTake() {
  glcCounts_t c;
  for (int i = 0; i < GLC_COUNTERS; i++) c.n[i] = counters[i].exchange(0);
  c.maxTexParametersPerTexture = glcTakeTexParametersMax();
  return c;
}

// A counting entry point: counts, then calls the OpenGL library's function of that name.
#define GLC_WRAP(ret, name, params, args, what)                       \
  extern "C" __attribute__((visibility("default"))) ret name params { \
    static auto next = real<ret(*) params>(#name);                    \
    what;                                                             \
    return next args;                                                 \
  }

// These definitions share the library's names, so a plugin loaded later binds to them when the
// executable exports them. The real function is looked up on the first call and kept. The counting
// runs before the forwarded call, and where it takes two expressions they stand in parentheses,
// because a bare comma would split the macro's arguments.
GLC_WRAP(void, glBegin, (GLenum m), (m), count(GLC_BEGIN))
GLC_WRAP(void, glEnd, (void), (), count(GLC_CALLS))
GLC_WRAP(void, glVertex2f, (GLfloat x, GLfloat y), (x, y), count(GLC_VERTICES))
GLC_WRAP(void, glVertex3f, (GLfloat x, GLfloat y, GLfloat z), (x, y, z), count(GLC_VERTICES))
GLC_WRAP(void, glVertex4f, (GLfloat x, GLfloat y, GLfloat z, GLfloat w), (x, y, z, w),
         count(GLC_VERTICES))
GLC_WRAP(void, glColor4ub, (GLubyte r, GLubyte g, GLubyte b, GLubyte a), (r, g, b, a),
         count(GLC_CALLS))
GLC_WRAP(void, glColor4fv, (const GLfloat* v), (v), state())
GLC_WRAP(void, glTexCoord2f, (GLfloat s, GLfloat t), (s, t), count(GLC_CALLS))
GLC_WRAP(void, glDrawArrays, (GLenum m, GLint f, GLsizei n), (m, f, n), count(GLC_DRAWS))
GLC_WRAP(void, glDrawElements, (GLenum m, GLsizei n, GLenum t, const void* i), (m, n, t, i),
         count(GLC_DRAWS))
GLC_WRAP(void, glTexParameterf, (GLenum t, GLenum p, GLfloat v), (t, p, v), texParameter())
GLC_WRAP(void, glTexParameteri, (GLenum t, GLenum p, GLint v), (t, p, v), texParameter())
GLC_WRAP(void, glBindTexture, (GLenum t, GLuint id), (t, id),
         (state(), bound[activeUnit & 31] = id))
GLC_WRAP(void, glTexImage2D,
         (GLenum t, GLint l, GLint i, GLsizei w, GLsizei h, GLint b, GLenum f, GLenum ty,
          const void* p),
         (t, l, i, w, h, b, f, ty, p), (count(GLC_TEX_IMAGES), state()))
GLC_WRAP(void, glEnable, (GLenum c), (c), state())
GLC_WRAP(void, glDisable, (GLenum c), (c), state())
GLC_WRAP(void, glEnableClientState, (GLenum c), (c), state())
GLC_WRAP(void, glDisableClientState, (GLenum c), (c), state())
GLC_WRAP(void, glVertexPointer, (GLint s, GLenum t, GLsizei st, const void* p), (s, t, st, p),
         state())
GLC_WRAP(void, glColorPointer, (GLint s, GLenum t, GLsizei st, const void* p), (s, t, st, p),
         state())
GLC_WRAP(void, glTexCoordPointer, (GLint s, GLenum t, GLsizei st, const void* p), (s, t, st, p),
         state())
GLC_WRAP(void, glScissor, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h), state())
GLC_WRAP(void, glViewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h), state())
GLC_WRAP(void, glDepthFunc, (GLenum f), (f), state())
GLC_WRAP(void, glDepthMask, (GLboolean f), (f), state())
GLC_WRAP(void, glColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a),
         state())
GLC_WRAP(void, glBlendFunc, (GLenum s, GLenum d), (s, d), state())
GLC_WRAP(void, glTexEnvfv, (GLenum t, GLenum p, const GLfloat* v), (t, p, v), state())
GLC_WRAP(void, glLightfv, (GLenum l, GLenum p, const GLfloat* v), (l, p, v), state())
GLC_WRAP(void, glClear, (GLbitfield m), (m), (count(GLC_CLEARS), state()))
GLC_WRAP(void, glClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a), state())
GLC_WRAP(void, glClearDepth, (GLclampd d), (d), state())
GLC_WRAP(void, glPushAttrib, (GLbitfield m), (m), state())
GLC_WRAP(void, glPopAttrib, (void), (), state())
GLC_WRAP(void, glFinish, (void), (), count(GLC_WAITS))
GLC_WRAP(void, glReadPixels, (GLint x, GLint y, GLsizei w, GLsizei h, GLenum f, GLenum t, void* p),
         (x, y, w, h, f, t, p), count(GLC_WAITS))
GLC_WRAP(void, glGetTexImage, (GLenum t, GLint l, GLenum f, GLenum ty, void* p), (t, l, f, ty, p),
         count(GLC_WAITS))
GLC_WRAP(void, glPolygonMode, (GLenum f, GLenum m), (f, m), state())

// Extension entry points, handed out by glXGetProcAddress.
namespace {

// Makes a pair from a name: glUseProgram gives the pointer glUseProgramNext and the function
// glUseProgramCounted. The pointer is null until lookUp fills it, which it does before handing out
// the counted function, so callers must get that function through lookUp.
#define GLC_EXT(ret, name, params, args, what) \
  ret(*name##Next) params;                     \
  ret name##Counted params {                   \
    what;                                      \
    return name##Next args;                    \
  }

// The glActiveTexture wrapper below turns the enum into an index, so GL_TEXTURE2 stores 2, and
// glBindTexture and texParameter then use that slot. glClientActiveTexture leaves activeUnit
// alone, since it selects a unit for vertex arrays and not for texture binding.
GLC_EXT(void, glMultiDrawArrays, (GLenum m, const GLint* f, const GLsizei* n, GLsizei k),
        (m, f, n, k), count(GLC_DRAWS))
GLC_EXT(void, glDrawRangeElements,
        (GLenum m, GLuint lo, GLuint hi, GLsizei n, GLenum t, const void* i), (m, lo, hi, n, t, i),
        count(GLC_DRAWS))
GLC_EXT(void, glActiveTexture, (GLenum u), (u), (state(), activeUnit = u - GL_TEXTURE0))
GLC_EXT(void, glClientActiveTexture, (GLenum u), (u), state())
GLC_EXT(void, glMultiTexCoord2f, (GLenum u, GLfloat s, GLfloat t), (u, s, t), count(GLC_CALLS))
GLC_EXT(void, glMultiTexCoord4f, (GLenum u, GLfloat s, GLfloat t, GLfloat r, GLfloat q),
        (u, s, t, r, q), state())
GLC_EXT(void, glUseProgram, (GLuint p), (p), (count(GLC_PROGRAM_BINDS), state()))
GLC_EXT(void, glBindFramebuffer, (GLenum t, GLuint f), (t, f), state())
GLC_EXT(void, glFramebufferTexture2D, (GLenum t, GLenum a, GLenum tt, GLuint tex, GLint l),
        (t, a, tt, tex, l), state())
GLC_EXT(void, glBlendFuncSeparate, (GLenum a, GLenum b, GLenum c, GLenum d), (a, b, c, d), state())
GLC_EXT(void, glUniform1i, (GLint l, GLint v), (l, v), state())

struct glcEntry_t {
  const char* name;
  // Points at the shared pointer and not at a copy of it, so that filling it through one alias
  // serves the others.
  void** next;
  void* counted;
};
// Each function under its core, ARB and EXT names.
#define GLC_NAMES(base, suffix) \
  { #base suffix, (void**)&base##Next, (void*)&base##Counted }
// The suffix joins the name as adjacent string literals: glUniform1i with "ARB" matches
// glUniform1iARB. glUseProgramObjectARB is written out because it is not glUseProgram plus a
// suffix. A new GLC_EXT function counts nothing until it has an entry here.
const glcEntry_t entries[] = {
    GLC_NAMES(glMultiDrawArrays, ""),
    GLC_NAMES(glMultiDrawArrays, "EXT"),
    GLC_NAMES(glDrawRangeElements, ""),
    GLC_NAMES(glDrawRangeElements, "EXT"),
    GLC_NAMES(glActiveTexture, ""),
    GLC_NAMES(glActiveTexture, "ARB"),
    GLC_NAMES(glClientActiveTexture, ""),
    GLC_NAMES(glClientActiveTexture, "ARB"),
    GLC_NAMES(glMultiTexCoord2f, ""),
    GLC_NAMES(glMultiTexCoord2f, "ARB"),
    GLC_NAMES(glMultiTexCoord4f, ""),
    GLC_NAMES(glMultiTexCoord4f, "ARB"),
    GLC_NAMES(glUseProgram, ""),
    {"glUseProgramObjectARB", (void**)&glUseProgramNext, (void*)&glUseProgramCounted},
    GLC_NAMES(glBindFramebuffer, ""),
    GLC_NAMES(glBindFramebuffer, "EXT"),
    GLC_NAMES(glFramebufferTexture2D, ""),
    GLC_NAMES(glFramebufferTexture2D, "EXT"),
    GLC_NAMES(glBlendFuncSeparate, ""),
    GLC_NAMES(glBlendFuncSeparate, "EXT"),
    GLC_NAMES(glUniform1i, ""),
    GLC_NAMES(glUniform1i, "ARB"),
};

typedef void (*glcProc_t)(void);
// Asks the library first, through the next function it is given. A name in the table yields its
// counted version; any other name yields the library's own pointer, which works but goes
// uncounted.
glcProc_t lookUp(const GLubyte* name, glcProc_t (*next)(const GLubyte*)) {
  glcProc_t p = next(name);
  // A null result is passed on, so that a function the library lacks still looks absent to the
  // plugin.
  if (!p) return p;
  for (const glcEntry_t& e : entries)
    if (!strcmp((const char*)name, e.name)) {
      // One real function stands behind all of a function's names.
      if (!*e.next) *e.next = (void*)p;
      return (glcProc_t)e.counted;
    }
  return p;
}

}  // namespace

// Both lookup names are wrapped, because a plugin may use either and would otherwise get uncounted
// functions. Each finds its own real counterpart, and both share the table and its pointers
// through lookUp.
extern "C" __attribute__((visibility("default"))) glcProc_t glXGetProcAddressARB(
    const GLubyte* name) {
  static auto next = real<glcProc_t (*)(const GLubyte*)>("glXGetProcAddressARB");
  return lookUp(name, next);
}
extern "C" __attribute__((visibility("default"))) glcProc_t glXGetProcAddress(const GLubyte* name) {
  static auto next = real<glcProc_t (*)(const GLubyte*)>("glXGetProcAddress");
  return lookUp(name, next);
}
