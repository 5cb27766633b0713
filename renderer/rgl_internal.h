// Helpers and state the renderer's own sources share and nothing outside the renderer
// uses: boxes, the walk over the render-buffer list, sizes, and the hooks between chunk
// building, drawing, presentation, framebuffer objects, write-back and the host's calls.
#pragma once

#include "renderer/rgl.h"

// ---------------------------------------------------------------- boxes

// Scissor and drawn bounds start empty and grow: an empty box has its minimum x at
// RDP_EMPTY_BOX_MIN, past any coordinate a command can give.
static inline int rglBoxEmpty(const rdpRect_t& box) { return box.xh == RDP_EMPTY_BOX_MIN; }

static inline void rglEmptyBox(rdpRect_t& box) {
  box.xl = 0;
  box.yl = 0;
  box.xh = RDP_EMPTY_BOX_MIN;
  box.yh = RDP_EMPTY_BOX_MIN;
}

// ---------------------------------------------------------------- sizes

// The smallest power of two at least n (1 for n below 1), at most 1 << 30.
static inline int rglNextPowerOfTwo(int n) {
  int p = 1;
  while (p < n && p < (1 << 30)) p <<= 1;
  return p;
}

// ---------------------------------------------------------------- pixels

// Bytes of one pixel of an image of pixel size `size` (RDP_PIXEL_SIZE_*): 0 for 4-bit.
static inline int rglPixelBytes(int size) { return (1 << (size & 3)) >> 1; }

// A colour register (and a 32-bit pixel): red in bits 31..24, alpha in bits 7..0.
static inline void rglColorFloats(uint32_t color, float* out) {
  out[0] = (float)((color >> 24) & 0xFF) / 255.0f;
  out[1] = (float)((color >> 16) & 0xFF) / 255.0f;
  out[2] = (float)((color >> 8) & 0xFF) / 255.0f;
  out[3] = (float)(color & 0xFF) / 255.0f;
}

// A 16-bit RGBA 5-5-5-1 pixel.
static inline void rglColor5551Floats(uint32_t pixel, float* out) {
  out[0] = (float)((pixel >> 11) & 0x1F) / 31.0f;
  out[1] = (float)((pixel >> 6) & 0x1F) / 31.0f;
  out[2] = (float)((pixel >> 1) & 0x1F) / 31.0f;
  out[3] = (float)(pixel & 1);
}

// The fill colour as a pixel of an image of pixel size `size`: a 32-bit image takes the
// whole word (RGBA 8888); smaller ones take a halfword as RGBA 5-5-5-1, the low one
// (`highHalf` 0, odd pixels of a 16-bit fill) or the high one (even pixels).
static inline void rglFillPixelFloats(uint32_t fill, int size, int highHalf, float* out) {
  if (size == RDP_PIXEL_SIZE_32BIT)
    rglColorFloats(fill, out);
  else
    rglColor5551Floats(highHalf ? fill >> 16 : fill & 0xFFFF, out);
}

// ---------------------------------------------------------------- chunks, drawing

// A new colour or depth image: the next chunk selects both render buffers again.
#define RGL_CHANGED_IMAGES (RDP_BITS_FB_SETTINGS | RDP_BITS_ZB_SETTINGS)

// Empties the chunk arrays; every render buffer forgets which chunks were made for it, and
// the next primitive starts a chunk with freshly selected buffers.
void rglRestartChunks();

// Drawing needs a current context and the extension entry points the chunk and copy
// passes call; without them every drawing path returns before its first OpenGL call.
int rglCanDraw();

// ---------------------------------------------------------------- render buffers

// Render buffers in use, clamped to the table whatever the counter says.
static inline int rglRBuffersInUse() {
  if (nbRBuffers < 0) return 0;
  return nbRBuffers > RGL_MAX_RBUFFERS ? RGL_MAX_RBUFFERS : nbRBuffers;
}

// Walks the list of render buffers from the most recently selected one (fromFront) or
// from the least recently selected one, handing each to `visit` until it returns true;
// returns that buffer, or null when the walk ends. The walk is bounded by the table size
// and stops at a null link, so a broken list cannot hang the renderer.
enum { RGL_WALK_FROM_BACK = 0, RGL_WALK_FROM_FRONT = 1 };
template <class Visit>
static inline rglRenderBuffer_t* rglWalkRenderBuffers(int fromFront, Visit visit) {
  rglRenderBuffer_t* b = fromFront ? rBufferHead.next : rBufferHead.prev;
  for (int n = 0; n < RGL_MAX_RBUFFERS && b && b != RGL_RB_LIST_HEAD;
       n++, b = fromFront ? b->next : b->prev)
    if (visit(b)) return b;
  return nullptr;
}

// The end of the lines a buffer's non-empty scissor bounds reach this frame.
static inline uint32_t rglScissorEnd(const rglRenderBuffer_t& b) {
  return b.address + ((b.scissorBounds.yl >> 2) + 1) * (uint32_t)b.lineBytes;
}

// The end of a buffer's image as far as this frame's scissor bounds reach, kept in
// endAddress: a buffer drawn into for the first time has not been prepared yet (its end
// is still 0) while a texture or the host may already want its pixels.
static inline uint32_t rglScissorEndAddress(rglRenderBuffer_t* b) {
  if (!rglBoxEmpty(b->scissorBounds)) b->endAddress = rglScissorEnd(*b);
  return b->endAddress;
}

// ---------------------------------------------------------------- framebuffer objects, write-back

// The bound texture samples its nearest texel and clamps to its edges: pictures copied
// pixel for pixel.
void rglSampleNearestClamped();
// The copy quad: four (s, t; x, y) vertices of one strip, positions 0..1 covering the
// viewport; rglUnitQuad covers all of it.
void rglDrawQuad(float s0, float t0, float s1, float t1, const float* xy);
extern const float rglUnitQuad[8];

// Releases the write-back target; without a context (gl 0) it only forgets the names.
void rglDeleteWriteBackTarget(int gl);
// Which write-back problems have been reported since the render buffers were last
// cleared (RGL_WB_REPORT_* of rgl_writeback.cpp).
extern int rglWriteBackReported;

// ---------------------------------------------------------------- the picture shown

// What a presentation draws into the window's picture area: a clear to black, then one
// quad per picture the VI shows, from the part [0, sMax] x [0, tMax] of its texture, at
// the corners `xy` (0..1 over the area, in the copy quad's order).
struct rglShownQuad_t {
  unsigned texture;
  float sMax, tMax;
  float xy[8];
};
// The buffers the VI shows, and the RDRAM they leave.
#define RGL_MAX_SHOWN_QUADS (RGL_MAX_RBUFFERS + 1)
struct rglShownPicture_t {
  int nbQuads;
  rglShownQuad_t quads[RGL_MAX_SHOWN_QUADS];
};
// Draws `picture` over the area (x, y, w, h) of the framebuffer object `fbo` (0: the
// window's back buffer); what stays bound is that object.
void rglDrawShownPicture(const rglShownPicture_t& picture, unsigned fbo, int x, int y, int w,
                         int h);
// Before `texture` is drawn into, made anew or deleted: a kept picture still made of it
// is drawn out into the kept copy first.
void rglShownTextureChanging(unsigned texture);

// ---------------------------------------------------------------- host calls

// Publishes the first framebuffers of the list for the host's thread; called after every
// change of the list or of a listed buffer's size.
void rglPublishFramebufferInfo();

// ---------------------------------------------------------------- pictures the host left in RDRAM

// A cheap checksum of RDRAM's 32-bit words over [start, end); `nonZero` (may be null) says
// whether any of them is not zero.
uint32_t rglRdramSum(uint32_t start, uint32_t end, int* nonZero);
// The host wrote [start, end) (its FBWrite or FBWList notice): every buffer whose RDRAM
// it touches holds an older picture than RDRAM from now on.
void rglNoteHostWrite(uint32_t start, uint64_t end);
// A buffer's first chunk of a frame is made: when RDRAM under it holds a picture the
// plugin did not draw, that picture is taken for the buffer to start from.
void rglCheckHostPicture(rglRenderBuffer_t& buffer);
// Before the buffer's first chunk draws: the picture taken by rglCheckHostPicture goes
// into its framebuffer object (bound).
void rglLoadHostPicture(rglRenderBuffer_t& buffer);
// The buffer was written back: RDRAM under it is the plugin's own picture.
void rglNoteWrittenBack(rglRenderBuffer_t& buffer);
// At presentation: whether the buffer's picture is at least as new as its RDRAM.
int rglBufferIsCurrent(rglRenderBuffer_t& buffer);
// The VI's picture straight from RDRAM: `rows` lines of `width` pixels of pixel size
// `size`, lines `stride` bytes apart from `origin`, in a texture of its own (0 when it
// cannot be made). Remembered for rglShownPictureChanged.
unsigned rglUploadShownRdram(uint32_t origin, int width, int rows, uint32_t stride, int size,
                             int* texWidth, int* texHeight);
// The last presentation showed no RDRAM.
void rglNoteNoRdramShown();
// At a vertical interrupt with the origin unchanged: whether what the VI shows has changed
// in RDRAM since it was presented (one checksum at most).
int rglShownPictureChanged(uint32_t origin);
// Releases the pictures' textures; without a context (gl 0) it only forgets the names.
void rglReleaseHostPictures(int gl);
// Forgets one buffer's taken picture.
void rglReleaseBufferPicture(rglRenderBuffer_t& buffer, int gl);
