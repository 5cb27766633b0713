// GLSL programs through the ARB shader objects. (Skeleton: filled by the screen work.)
#include "renderer/rgl.h"

#include "renderer/rgl_gl.h"

rglShader_t* rglCreateShader(const char*, const char*) { return nullptr; }
void rglUseShader(rglShader_t*) {}
void rglDeleteShader(rglShader_t*) {}
