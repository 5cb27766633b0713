// Render buffers, framebuffer object preparation and write-back into RDRAM.
// (Skeleton: filled by the framebuffer work.)
#include "renderer/rgl.h"

#include "renderer/rgl_gl.h"

// Storage for render and depth buffers is two fixed static pools, and both lookups return the
// first slot of their pool whatever address or size is passed.
rglRenderBuffer_t rBuffers[RGL_MAX_RBUFFERS];
int nbRBuffers;
// An empty list holds RGL_RB_LIST_HEAD in both links, not null, so a walk must stop on that value.
rglRenderBufferHead_t rBufferHead = {RGL_RB_LIST_HEAD, RGL_RB_LIST_HEAD};
rglRenderBuffer_t* curRBuffer;
rglRenderBuffer_t* curZBuffer;
rglDepthBuffer_t zBuffers[RGL_MAX_ZBUFFERS];
int nbZBuffers;

rglRenderBuffer_t* rglSelectRenderBuffer(uint32_t, int, int, int) { return &rBuffers[0]; }
rglDepthBuffer_t* rglFindDepthBuffer(uint32_t, int, int) { return &zBuffers[0]; }
void rglDeleteRenderBuffer(rglRenderBuffer_t&) {}
void rglClearRenderBuffers() {}
void rglPrepareFramebuffer(rglRenderBuffer_t&) {}
void rglFramebuffer2Rdram(rglRenderBuffer_t&) {}
void rglFramebufferRead(uint32_t) {}
void rglFramebufferWrite(uint32_t, uint32_t) {}
void rglFramebufferInfo(FrameBufferInfo*) {}
