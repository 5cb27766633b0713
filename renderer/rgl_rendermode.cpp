// Combiner programs, render mode and texel usage. (Skeleton: filled by the combiner work.)
#include "renderer/rgl.h"

#include "renderer/rgl_gl.h"

rglCombiner_t rglCombiners[RGL_MAX_COMBINERS];
int rglNbCombiners;

void rglSetCombiner(rglRenderChunk_t&, int) {}
void rglClearCombiners() {}
int rglT1Usage(rdpState_t&) { return 0; }
int rglT2Usage(rdpState_t&) { return 0; }
void rglRenderMode(rglRenderChunk_t&) {}
