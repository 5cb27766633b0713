// Render chunks, chunk drawing, presentation and the renderer's lifetime.
// (Skeleton: filled by the chunk and presentation work.)
#include "renderer/rgl.h"

#include "renderer/rgl_gl.h"

// Holds the renderer's fixed frame arrays, with the counters that say how much of each is in use,
// the per-cycle-type mode masks and the entry points.
rglRenderChunk_t chunks[RGL_MAX_CHUNKS];
rglStrip_t strips[RGL_MAX_STRIPS];
rglVertex_t vtxs[RGL_MAX_VTXS];
rglRenderChunk_t* curChunk;
int nbChunks;
int renderedChunks;
int nbStrips;
int nbVtxs;

// Indexed by cycle type: one-cycle's 0xCCCC clears the second blender cycle's P, A, M and B, while
// copy and fill drop both cycles' selectors.
const rglModeMasks_t rdpBlendMasks[4] = {{0xFFFFFFFF, 0xCCCCFFFF},
                                          {0xFFFFFFFF, 0xFFFFFFFF},
                                          {0xFFFFFFFF, 0x0000FFFF},
                                          {0xFFFFFFFF, 0x0000FFFF}};
// Copy and fill keep no combiner field, only w0's top byte.
const rglModeMasks_t rdpCombineMasks[4] = {{0xFFFFFE00, 0xF003FE00},
                                            {0xFFFFFFFF, 0xFFFFFFFF},
                                            {0xFF000000, 0x00000000},
                                            {0xFF000000, 0x00000000}};

uint32_t old_vi_origin;
int rglFrameCounter;
int rglScreenWidth = 320, rglScreenHeight = 240;
rglShader_t* rglCopyShader;
rglShader_t* rglCopyDepthShader;

int rglReserve(int, int) { return 0; }
void rglPrepareRendering(int, int, int) {}
void rglRenderChunks(int) {}
// A literal 0 picks the int overload; nullptr picks this one.
void rglRenderChunks(rglRenderBuffer_t*) {}
void rglInit() {}
void rglClose() {}
void rglUpdate() {}
void rglFullSync() {}
void rglDisplayFramebuffers() {}
