// Building render chunks.
//
// Nothing is drawn while RDP commands run: each primitive becomes one triangle strip in a
// render chunk that carries a snapshot of the RDP state. The chunks of a frame are drawn
// into their render buffers when the VI shows a new framebuffer, or earlier when a
// buffer's pixels are wanted back in RDRAM.
#include "log/log.h"
#include "renderer/rgl.h"
#include "renderer/rgl_internal.h"

// ---------------------------------------------------------------- chunks, strips, vertices

// Full case of all three arrays: rglReserve draws what is pending and starts over with
// empty arrays before a primitive would not fit. rglPrepareRendering never goes past
// them either when called without a reservation (see rglStartChunk).
rglRenderChunk_t chunks[RGL_MAX_CHUNKS];
rglStrip_t strips[RGL_MAX_STRIPS];
rglVertex_t vtxs[RGL_MAX_VTXS];
rglRenderChunk_t* curChunk;
int nbChunks;
int renderedChunks;
uint32_t rglChunkEpoch;
int nbStrips;
int nbVtxs;
uint32_t rglChanged;

void rglStateChanged(uint32_t frontEndBits) { rglChanged |= frontEndBits; }

// The texture levels less one of the primitive being built.
static int rglMaxLevel;

void rglPrimitiveLevels(int maxLevel) {
  if (maxLevel == rglMaxLevel) return;
  rglMaxLevel = maxLevel;
  rglChanged |= RDP_BITS_MISC;
}

// Per cycle type: what of the blender (other modes w1) and the combiner the cycle reads.
// One-cycle mode runs the blender's first cycle and the combiner's second: it drops the
// blender's second-cycle selectors and the combiner's first-cycle inputs. Copy and fill
// keep only the command byte of the combine word and the low half of the other modes.
const rglModeMasks_t rdpBlendMasks[4] = {{0xFFFFFFFF, 0xCCCCFFFF},
                                         {0xFFFFFFFF, 0xFFFFFFFF},
                                         {0xFFFFFFFF, 0x0000FFFF},
                                         {0xFFFFFFFF, 0x0000FFFF}};
const rglModeMasks_t rdpCombineMasks[4] = {{0xFF0001FF, 0x0FFC01FF},
                                           {0xFFFFFFFF, 0xFFFFFFFF},
                                           {0xFF000000, 0x00000000},
                                           {0xFF000000, 0x00000000}};

// TMEM, palette or tile descriptors changed: cached textures may be stale.
#define RGL_CHANGED_TEXELS (RDP_BITS_TMEM | RDP_BITS_TLUT | RDP_BITS_TILE_SETTINGS)
// What can widen the region drawn into the colour image.
#define RGL_CHANGED_SCISSOR (RGL_CHANGED_IMAGES | RDP_BITS_CLIP)

void rglRestartChunks() {
  rglChunkEpoch++;
  renderedChunks = 0;
  nbChunks = 0;
  nbStrips = 0;
  nbVtxs = 0;
  curChunk = nullptr;
  for (int i = 0; i < rglRBuffersInUse(); i++) {
    rBuffers[i].chunkEnd = 0;
    rBuffers[i].nbDepthSections = 0;
  }
  rglChanged |= RGL_CHANGED_IMAGES;
}

// ---------------------------------------------------------------- building chunks

int rglReserve(int nbNewStrips, int nbNewVtxs) {
  if (!rglCanDraw()) return 0;
  // A request that can never fit is a broken primitive: drop it.
  if (nbNewStrips < 0 || nbNewVtxs < 0 || nbNewStrips > RGL_MAX_STRIPS || nbNewVtxs > RGL_MAX_VTXS)
    return 0;
  int full = nbChunks + 1 > RGL_MAX_CHUNKS || nbStrips + nbNewStrips > RGL_MAX_STRIPS ||
             nbVtxs + nbNewVtxs > RGL_MAX_VTXS;
  // A new chunk may append a depth section to whichever buffer becomes the depth image:
  // when any buffer's sections are used up, start over too (cheap: only at state changes).
  if (!full && (rglChanged || !curChunk))
    for (int i = 0; i < rglRBuffersInUse() && !full; i++)
      full = rBuffers[i].nbDepthSections >= RGL_MAX_DEPTH_SECTIONS;
  if (full) {
    // Draw what is pending, then start over with empty arrays; the pictures already
    // drawn stay in the render buffers, as do their scissor bounds, so the buffers keep
    // their size for the rest of the frame. No buffer is released or reused for another
    // image here: once drawn, no pending chunk points at any.
    rglRenderChunks(nbChunks);
    rglRestartChunks();
  }
  return 1;
}

// Starts the chunk of a state change and records its use of the depth image. Without a
// colour buffer (the buffer table gave none) the chunk is still made, so the primitive has
// somewhere to go, but it has no buffer and is never drawn.
static void rglStartChunk(int depthUsed) {
  if (curRBuffer) {
    // The first chunk of a frame for this buffer: the host may have drawn into its RDRAM.
    if (!(curRBuffer->flags & RGL_RB_UNSHOWN)) rglCheckHostPicture(*curRBuffer);
    curRBuffer->chunkEnd = nbChunks;
    curRBuffer->flags |= RGL_RB_UNSHOWN;
  }
  curChunk = &chunks[nbChunks];
  nbChunks++;
  curChunk->strips = &strips[nbStrips];
  curChunk->nbStrips = 0;
  curChunk->renderBuffer = curRBuffer;
  curChunk->flags = 0;
  curChunk->maxLevel = rglMaxLevel;
  curChunk->rdpState = rdpState;
  curChunk->depthAddress = rdpZbAddress;

  if (!depthUsed || !curZBuffer) return;
  curZBuffer->flags |= RGL_RB_DEPTH;
  // Drawing into the depth image itself records no section: there is no colour buffer
  // whose depth it holds.
  if (rdpZbAddress == rdpFbAddress || !curRBuffer) return;
  int n = curZBuffer->nbDepthSections;
  if (n > 0 && n <= RGL_MAX_DEPTH_SECTIONS &&
      curZBuffer->depthSections[n - 1].buffer == curRBuffer) {
    curZBuffer->depthSections[n - 1].chunkEnd = nbChunks;
  } else if (n >= 0 && n < RGL_MAX_DEPTH_SECTIONS) {
    curZBuffer->depthSections[n].buffer = curRBuffer;
    curZBuffer->depthSections[n].chunkEnd = nbChunks;
    curZBuffer->nbDepthSections = n + 1;
  }
  // Sections used up (only without a reservation, since rglReserve starts over before):
  // the section is dropped and those chunks draw as colour.
}

void rglPrepareRendering(int texturing, int tilenum, int rectHeight) {
  // Without a chunk or its buffers (at load, after a restart or a close), state counts
  // as changed so that the primitive gets a chunk and both buffers are selected.
  // No depth image exists until a Set Mask Image names one.
  int depthImage = rdpZbAddressSet;
  if (!curChunk || !curRBuffer || (depthImage && !curZBuffer)) {
    if (!curRBuffer || (depthImage && !curZBuffer)) rglChanged |= RGL_CHANGED_IMAGES;
    if (!rglChanged) rglChanged = RDP_BITS_MISC;
  }

  // Chunk array full: only reached without a reservation (rglReserve starts over first).
  // The primitive joins the last chunk and the change waits for the next free chunk.
  if (rglChanged && nbChunks >= RGL_MAX_CHUNKS && curChunk) {
    static int warned;
    if (!warned)
      brLog(BR_LOG_INFO, "rglPrepareRendering: chunk array full, state change deferred\n");
    warned = 1;
  } else if (rglChanged) {
    int cycle = RDP_GETOM_CYCLE_TYPE(rdpState.otherModes);
    int depthUsed =
        (cycle == RDP_CYCLE_1CYCLE || cycle == RDP_CYCLE_2CYCLE) &&
        (RDP_GETOM_Z_COMPARE_EN(rdpState.otherModes) || RDP_GETOM_Z_UPDATE_EN(rdpState.otherModes));

    if (curRBuffer) curRBuffer->chunkEnd = nbChunks;

    if (!depthImage) {
      curZBuffer = nullptr;
    } else if (!curZBuffer || (rglChanged & RGL_CHANGED_IMAGES) ||
               curZBuffer->address != rdpZbAddress) {
      curZBuffer = rglWalkRenderBuffers(
          RGL_WALK_FROM_FRONT, [](rglRenderBuffer_t* b) { return b->address == rdpZbAddress; });
      if (!curZBuffer) {
        // A depth image is kept as a 16-bit RGBA image as wide as the colour image.
        curZBuffer =
            rglSelectImageBuffer(rdpZbAddress, rdpFbWidth, RDP_PIXEL_SIZE_16BIT, RDP_FORMAT_RGBA);
        if (curZBuffer) rglMoveToFront(curZBuffer);
      }
    }
    if (rglChanged & RGL_CHANGED_IMAGES) {
      curRBuffer = rglSelectImageBuffer(rdpFbAddress, rdpFbWidth, rdpFbSize, rdpFbFormat);
      if (curRBuffer) {
        rglMoveToFront(curRBuffer);
        curRBuffer->flags |= RGL_RB_COLOR_IMAGE;
      }
    }

    if (rglChanged & RGL_CHANGED_TEXELS) rglTouchTMEM();

    const rdpRect_t& clip = rdpState.clip;
    if (curRBuffer && (rglChanged & RGL_CHANGED_SCISSOR) && clip.xh <= clip.xl &&
        clip.yh <= clip.yl) {
      rdpRect_t& sb = curRBuffer->scissorBounds;
      if (clip.xh < sb.xh) sb.xh = clip.xh;
      if (clip.yh < sb.yh) sb.yh = clip.yh;
      if (clip.xl > sb.xl) sb.xl = clip.xl;
      if (clip.yl > sb.yl) sb.yl = clip.yl;
    }

    rglStartChunk(depthUsed);

    rdpState_t& s = curChunk->rdpState;
    s.otherModes.w1 &= rdpBlendMasks[cycle].w1;
    s.combineModes.w0 &= rdpCombineMasks[cycle].w0;
    s.combineModes.w1 &= rdpCombineMasks[cycle].w1;
    rglChanged = 0;
  }

  if (!texturing || !curChunk) return;
  // Tile numbers come from a three-bit command field.
  tilenum &= 7;
  if (curChunk->flags & (1u << tilenum)) return;
  curChunk->flags |= 1u << tilenum;
  rglTile(rdpTiles[tilenum], curChunk->tiles[tilenum], rectHeight);
}
