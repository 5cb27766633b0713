// The renderer's shared records and entry points. No OpenGL header here: OpenGL names
// are plain unsigned ints (GLuint, GLenum), so the front end can include this file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rdp/rdp.h"

// ---------------------------------------------------------------- the surface

// The window the renderer presents into, as the plugin opened it: the picture area in
// window pixels, the rows below it (a status bar), the swap, and whether an OpenGL
// context is current on the calling thread. The plugin fills it at each screen open.
struct rglSurface_t {
  int width, height;
  int pictureOffset;
  void (*swap)(void);
  int (*hasContext)(void);
};
extern rglSurface_t rglSurface;

// The renderer issues no OpenGL call without a current context (a failed screen open
// draws nothing).
int rglHasContext();

// ---------------------------------------------------------------- what the plugin hands over

// The settings the renderer follows, copied by the plugin each time it reads them.
struct rglOptions_t {
  int lowres;        // render buffers at the console's resolution
  int no_npot_fbos;  // framebuffer textures of power-of-two sizes
  int hires_fb;      // textures taken from render buffers straight from their objects
  int force_swap;    // every full sync presents a frame
};
extern rglOptions_t rglOptions;

// The VI registers presentation reads, copied by the plugin at each frame check.
// `originGiven`: the host gave the origin register; `allGiven`: every register below.
struct rglViRegisters_t {
  int originGiven;
  int allGiven;
  uint32_t status;
  uint32_t origin;
  uint32_t width;
  uint32_t vCurrentLine;
  uint32_t hStart;
  uint32_t vStart;
  uint32_t xScale;
  uint32_t yScale;
};
extern rglViRegisters_t rglVi;

// State changes not yet taken into a chunk: the front end's bits handed over with each
// primitive (rglStateChanged), and the renderer's own (a new frame, a restart, a host
// write). The next primitive starts a chunk when any is set.
extern uint32_t rglChanged;
void rglStateChanged(uint32_t frontEndBits);

// ---------------------------------------------------------------- vertices, strips, chunks

struct rglVertex_t {
  float x, y;  // RDP colour image pixels, y down
  float z;     // 0..1
  float w;     // homogeneous w
  float s, t;  // texels of the tile's unshifted coordinate space
  uint8_t r, g, b, a;
};

#define RGL_STRIP_TEX1 0x1
#define RGL_STRIP_TEX2 0x2
#define RGL_STRIP_SHADE 0x4
#define RGL_STRIP_ZBUFFER 0x8

struct rglStrip_t {
  int tilenum;
  int nbVtxs;
  int flags;
  rglVertex_t* vtxs;
  // How far s and t move per colour-image pixel across (x) and down (y), where the
  // vertices hold the coordinates of the pixels' corners: the RDP samples a pixel at its
  // corner, OpenGL at its centre, so drawing moves them back by part of a pixel's step.
  // All 0 leaves the coordinates as they are.
  float dsdx = 0, dsdy = 0, dtdx = 0, dtdy = 0;
};

struct rglRenderBuffer_t;
struct rglTexture_t;

// The OpenGL side of one tile: the tile descriptor's fields, then what decoding chose.
struct rglTile_t : rdpTile_t {
  rglTexture_t* tex;
  rglRenderBuffer_t* hiresBuffer;
  uint32_t hiresAddress;
  unsigned wrapS;
  unsigned wrapT;
  unsigned filter;
};

struct rglRenderChunk_t {
  rdpState_t rdpState;
  rglTile_t tiles[8];
  rglRenderBuffer_t* renderBuffer;
  uint32_t depthAddress;
  uint32_t flags;  // bit i: tiles[i] converted for this chunk
  int maxLevel;    // texture levels less one of its primitives: a triangle's level field
  int nbStrips;
  rglStrip_t* strips;
};

#define RGL_MAX_CHUNKS 40000
#define RGL_MAX_STRIPS 80000
#define RGL_MAX_VTXS 480000
// The most a single primitive appends: one strip of up to six vertices.
#define RGL_MAX_PRIMITIVE_VTXS 6

extern rglRenderChunk_t chunks[RGL_MAX_CHUNKS];
extern rglStrip_t strips[RGL_MAX_STRIPS];
extern rglVertex_t vtxs[RGL_MAX_VTXS];
extern rglRenderChunk_t* curChunk;
extern int nbChunks;
extern int renderedChunks;
// Counts the restarts of the chunk arrays, so that a chunk index names one chunk.
extern uint32_t rglChunkEpoch;
extern int nbStrips;
extern int nbVtxs;

struct rglModeMasks_t {
  uint32_t w0, w1;
};
extern const rglModeMasks_t rdpBlendMasks[4];
extern const rglModeMasks_t rdpCombineMasks[4];

// ---------------------------------------------------------------- render buffers

#define RGL_RB_DEPTH 0x1
#define RGL_RB_HIDDEN 0x4
#define RGL_RB_DIRTY 0x8
// Selected as the colour image: only such buffers stand for textures of their RDRAM.
#define RGL_RB_COLOR_IMAGE 0x10
// Drawn into since the last presentation.
#define RGL_RB_UNSHOWN 0x20
// The host wrote into the buffer's RDRAM after the buffer was last drawn or written back:
// RDRAM holds the newer picture.
#define RGL_RB_HOST_WROTE 0x40
// rdramSum holds the checksum of [address, rdramSumEnd) taken when the buffer was last
// drawn or written back.
#define RGL_RB_SUMMED 0x80
// The buffer starts its frame from the picture in `rdramTexture`, drawn into it before
// its first chunk.
#define RGL_RB_LOAD_RDRAM 0x100
// The buffer's picture started from one the host left in RDRAM.
#define RGL_RB_FROM_RDRAM 0x200

#define RGL_MAX_DEPTH_SECTIONS 16

struct rglDepthSection_t {
  rglRenderBuffer_t* buffer;
  int chunkEnd;
};

struct rglDepthBuffer_t {
  uint32_t address;
  int width;
  int height;
  unsigned depthTexture;
};

struct rglRenderBuffer_t {
  rglRenderBuffer_t* next;
  rglRenderBuffer_t* prev;
  uint32_t address;
  uint32_t endAddress;
  int format;
  int size;
  int width;
  int lineBytes;
  int imageWidth;
  int imageHeight;
  uint32_t flags;
  unsigned colorTexture;
  unsigned fbo;
  int fboWidth, fboHeight;
  int texWidth, texHeight;
  int sizeFrame;  // rglFrameCounter at the last resize of the texture
  rdpRect_t scissorBounds;
  rdpRect_t drawnBounds;  // whole pixels
  rglDepthBuffer_t* depthBuffer;
  int chunkEnd;
  rglDepthSection_t depthSections[RGL_MAX_DEPTH_SECTIONS];
  int nbDepthSections;
  // The RDRAM under the buffer as last drawn or written back, and the picture the host
  // left there for the buffer to start from (RGL_RB_SUMMED, RGL_RB_LOAD_RDRAM).
  uint32_t rdramSum;
  uint32_t rdramSumEnd;
  unsigned rdramTexture;
  int rdramWidth, rdramRows;
};

// Head of the circular list of render buffers: a record of its own that stands in the
// list as the sentinel, so that walking onto it through next/prev reaches a real record.
// Only `next` (the first buffer) and `prev` (the last) are used.
typedef rglRenderBuffer_t rglRenderBufferHead_t;

#define RGL_MAX_RBUFFERS 64
#define RGL_MAX_ZBUFFERS 16

extern rglRenderBuffer_t rBuffers[RGL_MAX_RBUFFERS];
extern int nbRBuffers;
extern rglRenderBufferHead_t rBufferHead;
extern rglRenderBuffer_t* curRBuffer;
extern rglRenderBuffer_t* curZBuffer;
extern rglDepthBuffer_t zBuffers[RGL_MAX_ZBUFFERS];
extern int nbZBuffers;

// The list's sentinel, as a render buffer pointer.
#define RGL_RB_LIST_HEAD ((rglRenderBuffer_t*)&rBufferHead)

rglRenderBuffer_t* rglSelectRenderBuffer(uint32_t address, int width, int size, int format);
// The same for the colour or depth image that chunks about to be made draw into, between
// chunks: with the table full, what is pending may be drawn to free a buffer.
rglRenderBuffer_t* rglSelectImageBuffer(uint32_t address, int width, int size, int format);
rglDepthBuffer_t* rglFindDepthBuffer(uint32_t address, int width, int height);
void rglDeleteRenderBuffer(rglRenderBuffer_t& buffer);
void rglClearRenderBuffers();
// Moves a buffer in use to the front of rBufferHead (most recently selected).
void rglMoveToFront(rglRenderBuffer_t* buffer);

// ---------------------------------------------------------------- chunks, drawing

// Makes sure there is room for one more chunk, `nbNewStrips` strips and `nbNewVtxs`
// vertices; when a frame's arrays are full, draws what is pending and starts over.
// Geometry calls it before the primitive's first rglPrepareRendering and drops the
// primitive when it returns 0 (no OpenGL context: a failed screen open draws nothing).
int rglReserve(int nbNewStrips, int nbNewVtxs);
void rglPrepareRendering(int texturing, int tilenum, int rectHeight);
// Geometry names the texture levels less one of each primitive before preparing it
// (0 for rectangles); a change starts a new chunk.
void rglPrimitiveLevels(int maxLevel);
void rglRenderChunks(int count);
void rglRenderChunks(rglRenderBuffer_t* buffer);
// Draws every chunk still pending, the one being filled included; the next primitive
// starts a chunk of its own, so that nothing joins a chunk already drawn.
void rglDrawPending();
// After a full sync, with the host no longer waiting: the frame's drawing so far is drawn
// and handed to OpenGL's rasteriser, which works on it while the host emulates on, instead
// of all of it at the vertical interrupt.
void rglDrawAhead();
void rglPrepareFramebuffer(rglRenderBuffer_t& buffer);

// ---------------------------------------------------------------- write-back, host calls

void rglFramebuffer2Rdram(rglRenderBuffer_t& buffer);
// The host's framebuffer calls, on the thread that owns the context.
void rglFramebufferRead(uint32_t address);
void rglFramebufferWrite(uint32_t address, uint32_t bytes);
// One write of the host's list of writes.
struct rglFbWrite_t {
  uint32_t address;
  uint32_t bytes;
};
void rglFramebufferWriteList(const rglFbWrite_t* writes, int count);
// One entry of the list of render buffers published for the host's framebuffer query.
struct rglFbInfo_t {
  uint32_t addr;
  uint32_t size;
  uint32_t width;
  uint32_t height;
};
#define RGL_FB_INFO_BUFFERS 6
void rglFramebufferInfo(rglFbInfo_t* info);

// ---------------------------------------------------------------- presentation, lifetime

extern uint32_t old_vi_origin;
extern int rglFrameCounter;
extern int rglScreenWidth, rglScreenHeight;

struct rglShader_t {
  unsigned vertexShader;
  unsigned fragmentShader;
  unsigned program;
};
extern rglShader_t* rglCopyShader;
extern rglShader_t* rglCopyDepthShader;

void rglInit();
void rglClose();
void rglUpdate();
// At a vertical interrupt, with the origin unchanged: presents again when primitives drawn
// since the last presentation went into the buffer the VI shows, or when the host changed
// the RDRAM the VI shows.
void rglUpdateStill();
void rglFullSync();
// What the VI shows, into the window's picture area: returns the picture it makes there
// whole (a clear and the pictures), or null when it leaves the area as it was. With
// `intoWindow` 0 the picture is only made, for the caller to draw later.
struct rglShownPicture_t;
const rglShownPicture_t* rglDisplayFramebuffers(int intoWindow);
// ---------------------------------------------------------------- the picture shown

// Set by a host face whose host draws over the picture and reads it at each of its
// vertical interrupts (the mupen64plus core's on-screen text and screenshots): a
// presented frame is then kept (rglKeepShown) instead of swapped in, and rglShowKept shows
// the kept picture at each vertical interrupt, calling this on the rendering thread with
// the picture in the back buffer, right before the swap: `redrawn` is 1 when a frame was
// presented since the last call, 0 when the same picture is shown again. Null: frames are
// swapped in as they are presented.
extern void (*rglShowing)(int redrawn);
// At a presentation: `picture` is what the window's picture area is to show, drawn there
// when it is shown (rglShowKept); null when the area holds whatever the presentation left,
// which is copied out of it.
void rglKeepShown(const rglShownPicture_t* picture);
// At each vertical interrupt of the host: the kept picture (black before the first),
// scaled to the window's picture area, then rglShowing, then the swap.
void rglShowKept();
// The kept picture: its size in window pixels and, with a non-null `dest`, its pixels as
// packed 24-bit RGB, rows bottom-up, no row padding. Returns 0, or -1 when there is no
// kept picture or no current context (then `dest` is left alone; the size reported is the
// window's picture area).
int rglReadScreen(uint8_t* dest, int* width, int* height);
// Across a switch of the screen (closed and opened again, its OpenGL objects lost): the
// kept picture goes to memory before the close and comes back after the open, so a
// picture the program does not draw again stays shown. rglKeptDrop forgets what was
// saved and not brought back.
void rglKeptSave();
void rglKeptRestore();
void rglKeptDrop();
// Releases the kept picture's OpenGL objects (rglClose).
void rglKeptRelease();

// ---------------------------------------------------------------- geometry

void rglTriangle(uint32_t w0, uint32_t w1, int shade, int texture, int zbuffer,
                 const uint32_t* words);
float rglZscale(uint16_t z);
void rglFillRectangle(rdpRect_t* rect);
void rglTextureRectangle(rdpTexRect_t* rect, int flip);

// ---------------------------------------------------------------- texture cache

// Links of the texture cache's circular doubly linked lists. They point at links, not at
// records, so that a list head, a link of its own, stands in its list as the sentinel:
// an empty list's head points at itself both ways.
struct rglTextureLink_t {
  rglTextureLink_t* next;
  rglTextureLink_t* prev;
};

struct rglTexture_t {
  rglTextureLink_t byCrc;    // in the hash bucket of `crc`
  rglTextureLink_t byUsage;  // in texturesByUsage while in use, in freeTextures while free
  unsigned id;
  unsigned id2;
  uint32_t crc;
  int w, h;
  int format;
  int paletteIa;        // palette entries decoded as IA 8+8 (else RGBA 5551)
  uint32_t key;         // how the texels were decoded: rglTextureKey
  uint64_t conversion;  // what YUV texels were converted with (rglYuvConversion)
  int tileW, tileH;
  // The last chunk that uses it: chunks[lastChunk - 1] of the arrays' epoch chunkEpoch.
  uint32_t chunkEpoch;
  int lastChunk;
  unsigned curWrapS;
  unsigned curWrapT;
  unsigned curFilter;
};

// Head of a circular list of textures: `next` is the first record's link, `prev` the
// last record's.
typedef rglTextureLink_t rglTextureHead_t;

// The record a link belongs to.
static inline rglTexture_t* rglTextureOfCrcLink(rglTextureLink_t* link) {
  return (rglTexture_t*)((char*)link - offsetof(rglTexture_t, byCrc));
}
static inline rglTexture_t* rglTextureOfUsageLink(rglTextureLink_t* link) {
  return (rglTexture_t*)((char*)link - offsetof(rglTexture_t, byUsage));
}

struct rglTexCacheEntry_t {
  uint32_t counter;
  rglTexture_t* tex;
};

#define RGL_MAX_TEXTURES 1024
#define RGL_TEX_BUCKETS 256
#define RGL_TEX_QUICK_ENTRIES 4096

extern rglTexture_t rglTextures[RGL_MAX_TEXTURES];
extern rglTextureHead_t freeTextures;
extern rglTextureHead_t texturesByUsage;
extern rglTextureHead_t texturesByCrc[RGL_TEX_BUCKETS];
extern rglTexCacheEntry_t rglTexCache[RGL_TEX_QUICK_ENTRIES];
extern uint32_t rglTexCacheCounter;

void rglInitTextureCache();
rglTexture_t* rglNewTexture(uint32_t crc);
void rglDeleteTexture(rglTexture_t* texture);
void rglResetTextureCache();
void rglTouchTMEM();

// ---------------------------------------------------------------- tiles, mapping

// Staging buffers of tile decoding and write-back: the largest texture, 1024 x 1024 x 4.
#define RGL_TMP_TEX_BYTES (4 * 1024 * 1024)
extern uint8_t rglTmpTex[RGL_TMP_TEX_BYTES];
extern uint8_t rglTmpTex2[RGL_TMP_TEX_BYTES];

void rglTile(rdpTile_t& tile, rglTile_t& rt, int rectHeight);
void rglUseTile(rglTile_t& tile, float& offsetS, float& offsetT, float& sizeS, float& sizeT);
// 2^(shift + 4): a tile's shift as a whole-number scale of its coordinates times 16.
int rglShiftScale(int shift);
// A strip's shift by whole wrap periods (fixS, fixT, in texels) and, per axis, the size in
// texels of the texture the program clamps its coordinate into (clampS, clampT; 0: no
// clamp). Issues no OpenGL call.
void rglFixupMapping(const rglStrip_t& strip, const rglTile_t& tile, float offsetS, float offsetT,
                     float sizeS, float sizeT, float& fixS, float& fixT, int sameTexture,
                     float& clampS, float& clampT);
// A tile's texture size in texels, for the program's own filter (0 by 0 for a tile
// without a decoded texture: the program then fetches it as it stands).
void rglTileTexels(const rglTile_t& tile, float size[2]);

// ---------------------------------------------------------------- combiner, render mode

struct rglCombiner_t {
  rdpModeWords_t combineModes;
  rdpModeWords_t otherModes;
  rglShader_t* shader;
  unsigned srcBlend;
  unsigned dstBlend;
  int flags;
  uint64_t lastUse;  // the cache's clock when the program was last set
  int next;          // the next record of its hash chain, -1 at the end
};

#define RGL_MAX_COMBINERS 1024
#define RGL_COMBINER_FLAG_8BIT 0x1
// A 32-bit colour image: fill mode writes the whole fill word as RGBA 8888.
#define RGL_COMBINER_FLAG_32BIT 0x2
// Fill mode in a 16-bit image with a fill word of two different halfwords: even pixels
// take the high one, odd pixels the low one.
#define RGL_COMBINER_FLAG_FILL_TWO_PIXELS 0x4
#define RGL_COMBINER_FLAG_TEX0_ONLY 0x10
extern rglCombiner_t rglCombiners[RGL_MAX_COMBINERS];
extern int rglNbCombiners;

void rglSetCombiner(rglRenderChunk_t& chunk, int flags);
void rglClearCombiners();
// The program texts rglSetCombiner compiles for a chunk's modes and `flags`, and the
// blend factors (OpenGL enum values; GL_ONE, GL_ZERO when OpenGL does not blend). The
// fragment text lives in a work buffer that the next call overwrites.
void rglCombinerSources(const rglRenderChunk_t& chunk, int flags, const char** vertexSource,
                        const char** fragmentSource, unsigned* srcBlend, unsigned* dstBlend);
// Whether one- and two-cycle programs blend the texels themselves, three per sample as
// the RDP's bilinear filter does: their textures are then sampled without OpenGL's filter.
static inline int rglProgramFilters(const rdpModeWords_t& om) {
  int cycle = RDP_GETOM_CYCLE_TYPE(om);
  return RDP_GETOM_SAMPLE_TYPE(om) && (cycle == RDP_CYCLE_1CYCLE || cycle == RDP_CYCLE_2CYCLE);
}
int rglT1Usage(rdpState_t& state);
int rglT2Usage(rdpState_t& state);
void rglRenderMode(rglRenderChunk_t& chunk);
// The combiner cycle (0 or 1) whose fields a one- or two-cycle primitive starts with:
// one-cycle mode runs the second cycle's fields alone.
static inline int rglFirstCombinerCycle(int cycleType) {
  return cycleType == RDP_CYCLE_1CYCLE ? 1 : 0;
}

// ---------------------------------------------------------------- shader objects

rglShader_t* rglCreateShader(const char* vsrc, const char* fsrc);
void rglUseShader(rglShader_t* shader);
void rglDeleteShader(rglShader_t* shader);

// ---------------------------------------------------------------- debugging aid

const char* rglCombiner2String(rdpState_t& state);
