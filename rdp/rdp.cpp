// Command intake, dispatch, RDP state and TMEM loading.
#include "rdp/rdp.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "log/log.h"

// ---------------------------------------------------------------- the command ring

// Single producer (the thread that takes words from the DPC registers), single consumer
// (the thread that runs commands). Words are stored before rdp_cmd_ptr is published past
// them, and a slot is reused only after rdp_cmd_cur has been published past it. At most
// RDP_CMD_RING_MASK words are pending; full case: a list is cut before the first command
// that does not fit, the rest is dropped with one message (rdpIntake).
uint32_t rdp_cmd_data[RDP_CMD_RING_WORDS + RDP_CMD_TAIL_WORDS];
volatile uint32_t rdp_cmd_ptr;
volatile uint32_t rdp_cmd_cur;
volatile uint32_t rdp_cmd_left;

// Opcode of the command whose first word was stored last; with rdp_cmd_left it keeps the
// producer's view of where commands start, in every mode, so that a change of the async
// setting at a screen open never loses track of command boundaries.
static uint32_t rdpStoreOp;

// The ring's copy of a full sync carries in its second word (unused by the hardware) who
// raises its DP interrupt: the RDP thread itself, or the host's thread once the worker
// signals that the sync was reached. The producer writes one of these two values.
#define RDP_SYNC_FULL_SELF_RAISES 0u
#define RDP_SYNC_FULL_HOST_RAISES 1u

// Set on the producer's side when a new game starts: words before rdpRestartMark belong
// to the previous game and are dropped by the consumer instead of being run.
static volatile uint32_t rdpRestartMark;
static volatile int rdpRestartPending;

static inline uint32_t rdpLoadAcquire(volatile uint32_t* p) {
  return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
static inline void rdpStoreRelease(volatile uint32_t* p, uint32_t v) {
  __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

// ---------------------------------------------------------------- memory, renderer

rdpMemory_t rdpMemory;

static void rdpNoTriangle(uint32_t, uint32_t, uint32_t, int, int, int, const uint32_t*) {}
static void rdpNoFillRectangle(uint32_t, rdpRect_t*) {}
static void rdpNoTextureRectangle(uint32_t, rdpTexRect_t*, int) {}
static void rdpNoFullSync(int) {}
static void rdpNoEvent() {}
static const rdpRenderer_t rdpNoRenderer = {
    rdpNoTriangle, rdpNoFillRectangle, rdpNoTextureRectangle,
    rdpNoFullSync, rdpNoEvent,         rdpNoEvent};
// Set while no screen is open, so it never changes under a running list.
static rdpRenderer_t rdpOut = rdpNoRenderer;

void rdpSetRenderer(const rdpRenderer_t* renderer) {
  rdpOut = renderer ? *renderer : rdpNoRenderer;
}

// ---------------------------------------------------------------- state

rdpState_t rdpState;
uint32_t rdpChanged;
rdpTile_t rdpTiles[8];
int rdpFbFormat, rdpFbSize, rdpFbWidth;
uint32_t rdpFbAddress;
uint32_t rdpZbAddress;
int rdpZbAddressSet;
int rdpTiFormat, rdpTiSize, rdpTiWidth;
uint32_t rdpTiAddress;
uint8_t rdpTmem[RDP_TMEM_IMAGE_BYTES];
// Full case: a 17th area empties the list first (see rdpRecordTmemArea).
rdpTmemArea_t tmemAreas[RDP_MAX_TMEM_AREAS];
int nbTmemAreas;

#define RDP_TILE_NUMBER(w1) (((w1) >> 24) & 7)
#define RDP_IMAGE_ADDRESS_MASK 0x1FFFFFFu

// Messages only: a load the code does not handle is skipped by its caller, the plugin
// keeps running.
void FATAL(const char* format, ...) {
  va_list args;
  va_start(args, format);
  brLogV(BR_LOG_ERROR, format, args);
  va_end(args);
}

// ---------------------------------------------------------------- intake

// Takes the words between DPC_CURRENT and DPC_END into the ring. `hostRaises`: the host's
// thread raises the DP interrupt of the full syncs stored now. When a command does not fit,
// `makeRoom` (if any) runs or drops what is pending and returns once it is done, so a list
// longer than the ring is taken whole, a part at a time. A list longer than RDRAM reads
// the same memory again and again (registers gone wrong): it is cut where the ring is
// full, with one message, instead of holding the host for billions of words. Returns how
// many full syncs were completed in the ring with that mark.
static int rdpIntake(int hostRaises, void (*makeRoom)(void)) {
  const rdpMemory_t& m = rdpMemory;
  if (!m.dpcEnd || !m.dpcCurrent || !m.dpcStatus || !m.rdram) return 0;
  uint32_t end = *m.dpcEnd;
  uint32_t current = *m.dpcCurrent;
  if (end <= current) return 0;
  uint32_t length = end - current;
  // A length that is not a multiple of 4 takes its last, partial word whole.
  uint32_t nbWords = (length >> 2) + ((length & 3) ? 1 : 0);
  if (length > RDRAM_SIZE) makeRoom = nullptr;

  uint32_t ptr = rdp_cmd_ptr;
  uint32_t pending = (ptr - rdpLoadAcquire(&rdp_cmd_cur)) & RDP_CMD_RING_MASK;
  uint32_t room = RDP_CMD_RING_MASK - pending;
  int syncs = 0;
  // The host does not switch the list's source while its call runs.
  const int fromDmem = (*m.dpcStatus & DPC_STATUS_XBUS_DMEM_DMA) != 0;
  uint32_t k = 0;
  for (; k < nbWords; k++) {
    uint32_t address = current + 4 * k;
    uint32_t word;
    if (fromDmem) {
      // A host that gave no DMEM has no list there to take.
      if (!m.dmem) break;
      memcpy(&word, m.dmem + (address & DMEM_MASK), 4);
    } else
      word = rdpRdram32(address);
    if (rdp_cmd_left == 0) {
      // A command is stored only when all of its words fit, so that a cut list still
      // ends on a command boundary.
      uint32_t op = RDP_OPCODE(word);
      uint32_t need = (uint32_t)rdp_command_length[op] / 4;
      if (need > room && makeRoom) {
        makeRoom();
        room = RDP_CMD_RING_MASK - ((ptr - rdpLoadAcquire(&rdp_cmd_cur)) & RDP_CMD_RING_MASK);
      }
      if (need > room) break;
      rdpStoreOp = op;
      // A whole command that neither wraps its source nor the ring is copied at once;
      // a full sync keeps the word-by-word path, which marks its second word.
      uint32_t sourceEnd = (address & (fromDmem ? DMEM_MASK : RDRAM_MASK)) + 4 * need;
      if (op != RDP_OP_SYNC_FULL && need <= nbWords - k && ptr + need <= RDP_CMD_RING_WORDS &&
          sourceEnd <= (fromDmem ? DMEM_SIZE : RDRAM_SIZE)) {
        const uint8_t* from =
            fromDmem ? m.dmem + (address & DMEM_MASK) : m.rdram + (address & RDRAM_MASK & ~3u);
        memcpy(&rdp_cmd_data[ptr], from, 4 * need);
        ptr = (ptr + need) & RDP_CMD_RING_MASK;
        room -= need;
        k += need - 1;
        rdpStoreRelease(&rdp_cmd_ptr, ptr);
        continue;
      }
      rdp_cmd_left = need - 1;
    } else {
      rdp_cmd_left = rdp_cmd_left - 1;
      if (rdp_cmd_left == 0 && rdpStoreOp == RDP_OP_SYNC_FULL) {
        word = hostRaises ? RDP_SYNC_FULL_HOST_RAISES : RDP_SYNC_FULL_SELF_RAISES;
        syncs += hostRaises ? 1 : 0;
      }
    }
    rdp_cmd_data[ptr] = word;
    ptr = (ptr + 1) & RDP_CMD_RING_MASK;
    room--;
    // The consumer runs whole commands only: each is published once it is stored.
    if (rdp_cmd_left == 0) rdpStoreRelease(&rdp_cmd_ptr, ptr);
  }
  rdpStoreRelease(&rdp_cmd_ptr, ptr);
  if (k < nbWords)
    brLog(BR_LOG_WARNING,
          "RDP: command list of %u words at %08X does not fit the command ring: %u words "
          "dropped\n",
          nbWords, current, nbWords - k);
  *m.dpcCurrent = current + length;
  return syncs;
}

// The end of a list for the host: DPC_START catches up with DPC_CURRENT and the freeze
// bit is cleared. On the thread that takes the words, since the host may write these
// registers again as soon as its call returns (with async, while the worker still runs).
static void rdpListTaken() {
  const rdpMemory_t& m = rdpMemory;
  if (m.dpcStart && m.dpcCurrent) *m.dpcStart = *m.dpcCurrent;
  if (m.dpcStatus) *m.dpcStatus &= ~(uint32_t)DPC_STATUS_FREEZE;
}

int rdp_store_list(int hostRaises, int screenRequested, void (*makeRoom)(void)) {
  int syncs = rdpIntake(hostRaises, makeRoom);
  // Without a screen requested the worker runs nothing, and the registers stay.
  if (screenRequested) rdpListTaken();
  return syncs;
}

void rdpRestartCommands() {
  rdp_cmd_left = 0;
  rdpRestartMark = rdp_cmd_ptr;
  __atomic_store_n(&rdpRestartPending, 1, __ATOMIC_RELEASE);
}

// Drops the complete commands between rdp_cmd_cur and `stop` without running them. A full
// sync the host's thread waits for is still signalled, so the host never waits for a sync
// that will not come. Returns the slot after the last command dropped.
static uint32_t rdpSkipCommands(uint32_t stop) {
  uint32_t cur = rdp_cmd_cur;
  for (;;) {
    uint32_t pending = (stop - cur) & RDP_CMD_RING_MASK;
    if (pending == 0) break;
    uint32_t op = RDP_OPCODE(rdp_cmd_data[cur]);
    uint32_t words = (uint32_t)rdp_command_length[op] / 4;
    if (pending < words) break;
    if (op == RDP_OP_SYNC_FULL &&
        rdp_cmd_data[(cur + 1) & RDP_CMD_RING_MASK] == RDP_SYNC_FULL_HOST_RAISES)
      rdpOut.fullSyncDropped();
    cur = (cur + words) & RDP_CMD_RING_MASK;
  }
  return cur;
}

static void rdpApplyRestart() {
  if (!__atomic_exchange_n(&rdpRestartPending, 0, __ATOMIC_ACQUIRE)) return;
  uint32_t mark = rdpRestartMark;
  uint32_t cur = rdp_cmd_cur;
  // Only forward: with async the consumer may already have run past the mark.
  if (((mark - cur) & RDP_CMD_RING_MASK) >
      ((rdpLoadAcquire(&rdp_cmd_ptr) - cur) & RDP_CMD_RING_MASK))
    return;
  rdpSkipCommands(mark);
  rdpStoreRelease(&rdp_cmd_cur, mark);
}

void rdp_init() {
  // The ring keeps its pending words: with the worker, the host's thread may already have
  // stored the first list of the game (or of the new display mode) when the screen opens.
  // A new game's start is marked on the producer's side instead (rdpRestartCommands).
  nbTmemAreas = 0;
}

// Nothing runs without a screen; what was taken would never run, so it is dropped (a
// full sync the host waits for is still signalled).
static void rdpDropPending() {
  rdpStoreRelease(&rdp_cmd_cur, rdpSkipCommands(rdpLoadAcquire(&rdp_cmd_ptr)));
}

static void rdpRunPending();

void rdp_process_list(int takeList, int screenOpen) {
  rdpApplyRestart();
  if (!screenOpen) {
    if (takeList) rdpIntake(0, rdpDropPending);
    // The DPC start and status registers keep their values.
    rdpDropPending();
    return;
  }
  rdpOut.frameCheck();
  if (takeList) rdpIntake(0, rdpRunPending);
  rdpRunPending();
  // With the worker, rdp_store_list did this on the host's thread.
  if (takeList) rdpListTaken();
}

// Runs the complete commands in the ring.
static void rdpRunPending() {
  for (;;) {
    // A new game may start while the worker runs behind the host's thread (async).
    rdpApplyRestart();
    uint32_t cur = rdp_cmd_cur;
    uint32_t ptr = rdpLoadAcquire(&rdp_cmd_ptr);
    if (cur == ptr) break;
    uint32_t w0 = rdp_cmd_data[cur];
    uint32_t op = RDP_OPCODE(w0);
    uint32_t words = (uint32_t)rdp_command_length[op] / 4;
    if (((ptr - cur) & RDP_CMD_RING_MASK) < words) break;  // the rest comes with a later list
    if (cur + words > RDP_CMD_RING_WORDS)
      memcpy(&rdp_cmd_data[RDP_CMD_RING_WORDS], &rdp_cmd_data[0],
             (cur + words - RDP_CMD_RING_WORDS) * sizeof(uint32_t));
    rdp_command_table[op](w0, rdp_cmd_data[cur + 1]);
    rdpStoreRelease(&rdp_cmd_cur, (cur + words) & RDP_CMD_RING_MASK);
  }
}

// ---------------------------------------------------------------- handlers without effect

void rdp_noop(uint32_t, uint32_t) {}
void rdp_invalid(uint32_t, uint32_t) {}
void rdp_sync_load(uint32_t, uint32_t) {}
void rdp_sync_pipe(uint32_t, uint32_t) {}
void rdp_sync_tile(uint32_t, uint32_t) {}

// ---------------------------------------------------------------- primitives

static const uint32_t* rdpCommandWords() { return &rdp_cmd_data[rdp_cmd_cur]; }

// The state bits a primitive hands over: every change since the primitive before.
static uint32_t rdpTakeChanged() {
  uint32_t changed = rdpChanged;
  rdpChanged = 0;
  return changed;
}

void rdp_tri_noshade(uint32_t w0, uint32_t w1) {
  rdpOut.triangle(rdpTakeChanged(), w0, w1, 0, 0, 0, rdpCommandWords());
}
void rdp_tri_noshade_z(uint32_t w0, uint32_t w1) {
  rdpOut.triangle(rdpTakeChanged(), w0, w1, 0, 0, 1, rdpCommandWords());
}
void rdp_tri_tex(uint32_t w0, uint32_t w1) {
  rdpOut.triangle(rdpTakeChanged(), w0, w1, 0, 1, 0, rdpCommandWords());
}
void rdp_tri_tex_z(uint32_t w0, uint32_t w1) {
  rdpOut.triangle(rdpTakeChanged(), w0, w1, 0, 1, 1, rdpCommandWords());
}
void rdp_tri_shade(uint32_t w0, uint32_t w1) {
  rdpOut.triangle(rdpTakeChanged(), w0, w1, 1, 0, 0, rdpCommandWords());
}
void rdp_tri_shade_z(uint32_t w0, uint32_t w1) {
  rdpOut.triangle(rdpTakeChanged(), w0, w1, 1, 0, 1, rdpCommandWords());
}
void rdp_tri_texshade(uint32_t w0, uint32_t w1) {
  rdpOut.triangle(rdpTakeChanged(), w0, w1, 1, 1, 0, rdpCommandWords());
}
void rdp_tri_texshade_z(uint32_t w0, uint32_t w1) {
  rdpOut.triangle(rdpTakeChanged(), w0, w1, 1, 1, 1, rdpCommandWords());
}

// Rectangle corners: lower right (xl, yl) in w0, upper left (xh, yh) in w1, 10.2.
static void rdpDecodeRect(uint32_t w0, uint32_t w1, uint16_t& xl, uint16_t& yl, uint16_t& xh,
                          uint16_t& yh) {
  xl = (w0 >> 12) & 0xFFF;
  yl = w0 & 0xFFF;
  xh = (w1 >> 12) & 0xFFF;
  yh = w1 & 0xFFF;
}

void rdp_fill_rect(uint32_t w0, uint32_t w1) {
  rdpRect_t rect;
  rdpDecodeRect(w0, w1, rect.xl, rect.yl, rect.xh, rect.yh);
  rdpOut.fillRectangle(rdpTakeChanged(), &rect);
}

static void rdpTexRect(uint32_t w0, uint32_t w1, int flip) {
  const uint32_t* words = rdpCommandWords();
  uint32_t w2 = words[2], w3 = words[3];
  rdpTexRect_t rect;
  rect.tilenum = RDP_TILE_NUMBER(w1);
  rdpDecodeRect(w0, w1, rect.xl, rect.yl, rect.xh, rect.yh);
  if (!flip) {
    rect.s = (int16_t)(w2 >> 16);
    rect.t = (int16_t)(w2 & 0xFFFF);
    rect.dsdx = (int16_t)(w3 >> 16);
    rect.dtdy = (int16_t)(w3 & 0xFFFF);
  } else {
    rect.s = (int16_t)(w2 & 0xFFFF);
    rect.t = (int16_t)(w2 >> 16);
    rect.dsdx = (int16_t)(w3 & 0xFFFF);
    rect.dtdy = (int16_t)(w3 >> 16);
  }
  rdpOut.textureRectangle(rdpTakeChanged(), &rect, flip);
}

void rdp_tex_rect(uint32_t w0, uint32_t w1) { rdpTexRect(w0, w1, 0); }
void rdp_tex_rect_flip(uint32_t w0, uint32_t w1) { rdpTexRect(w0, w1, 1); }

void rdp_sync_full(uint32_t, uint32_t w1) { rdpOut.fullSync(w1 == RDP_SYNC_FULL_HOST_RAISES); }

// ---------------------------------------------------------------- state commands

// A 9-bit two's complement field.
static int16_t rdpSext9(uint32_t v) { return (int16_t)((int)((v & 0x1FF) ^ 0x100) - 0x100); }

void rdp_set_convert(uint32_t w0, uint32_t w1) {
  rdpChanged |= RDP_BITS_MISC;
  rdpState.convertK[0] = rdpSext9(w0 >> 13);
  rdpState.convertK[1] = rdpSext9(w0 >> 4);
  rdpState.convertK[2] = rdpSext9((w0 & 0xF) << 5 | w1 >> 27);
  rdpState.convertK[3] = rdpSext9(w1 >> 18);
  rdpState.convertK[4] = rdpSext9(w1 >> 9);
  rdpState.convertK[5] = rdpSext9(w1);
}

// Key centre and scale bytes go into the colour-register layout; the key widths are
// only used by chroma keying, which is not emulated.
void rdp_set_key_r(uint32_t, uint32_t w1) {
  rdpChanged |= RDP_BITS_MISC;
  rdpState.keyCenter = (rdpState.keyCenter & 0x00FFFF00u) | (w1 & 0xFF00u) << 16;
  rdpState.keyScale = (rdpState.keyScale & 0x00FFFF00u) | (w1 & 0xFFu) << 24;
}

void rdp_set_key_gb(uint32_t, uint32_t w1) {
  rdpChanged |= RDP_BITS_MISC;
  rdpState.keyCenter = (rdpState.keyCenter & 0xFF000000u) | (w1 >> 24) << 16 | (w1 & 0xFF00u);
  rdpState.keyScale =
      (rdpState.keyScale & 0xFF000000u) | ((w1 >> 16) & 0xFFu) << 16 | (w1 & 0xFFu) << 8;
}

void rdp_set_scissor(uint32_t w0, uint32_t w1) {
  rdpChanged |= RDP_BITS_CLIP;
  rdpState.clip.xl = (w1 >> 12) & 0xFFF;
  rdpState.clip.yl = w1 & 0xFFF;
  rdpState.clip.xh = (w0 >> 12) & 0xFFF;
  rdpState.clip.yh = w0 & 0xFFF;
  rdpState.clipMode = (w1 >> 24) & 3;
}

void rdp_set_prim_depth(uint32_t, uint32_t w1) {
  rdpChanged |= RDP_BITS_MISC;
  rdpState.primitiveZ = w1 >> 16;
  rdpState.primitiveDeltaZ = w1 & 0xFFFF;
}

void rdp_set_other_modes(uint32_t w0, uint32_t w1) {
  rdpChanged |= RDP_BITS_OTHER_MODES;
  rdpState.otherModes.w0 = w0;
  rdpState.otherModes.w1 = w1;
}

void rdp_set_combine(uint32_t w0, uint32_t w1) {
  rdpChanged |= RDP_BITS_COMBINE_MODES;
  rdpState.combineModes.w0 = w0;
  rdpState.combineModes.w1 = w1;
}

void rdp_set_fill_color(uint32_t, uint32_t w1) {
  rdpChanged |= RDP_BITS_FILL_COLOR;
  rdpState.fillColor = w1;
}
void rdp_set_fog_color(uint32_t, uint32_t w1) {
  rdpChanged |= RDP_BITS_FOG_COLOR;
  rdpState.fogColor = w1;
}
void rdp_set_blend_color(uint32_t, uint32_t w1) {
  rdpChanged |= RDP_BITS_BLEND_COLOR;
  rdpState.blendColor = w1;
}
void rdp_set_prim_color(uint32_t w0, uint32_t w1) {
  rdpChanged |= RDP_BITS_PRIM_COLOR;
  rdpState.primColor = w1;
  rdpState.primLodFrac = w0 & 0xFF;
  rdpState.primMinLevel = (w0 >> 8) & 0x1F;
}
void rdp_set_env_color(uint32_t, uint32_t w1) {
  rdpChanged |= RDP_BITS_ENV_COLOR;
  rdpState.envColor = w1;
}

// Tile shifts: 0..10 shift down, 11 stays, 12..15 shift up by 4..1.
static int8_t rdpTileShift(uint32_t field) {
  return (int8_t)(field >= 12 ? (int)field - 16 : (int)field);
}

void rdp_set_tile(uint32_t w0, uint32_t w1) {
  rdpChanged |= RDP_BITS_TILE_SETTINGS;
  rdpTile_t& tile = rdpTiles[RDP_TILE_NUMBER(w1)];
  tile.format = (w0 >> 21) & 7;
  tile.size = (w0 >> 19) & 3;
  tile.line = ((w0 >> 9) & 0x1FF) * 8;
  tile.tmem = (w0 & 0x1FF) * 8;
  tile.palette = (w1 >> 20) & 0xF;
  tile.ct = (w1 >> 19) & 1;
  tile.mt = (w1 >> 18) & 1;
  tile.mask_t = (w1 >> 14) & 0xF;
  tile.shift_t = rdpTileShift((w1 >> 10) & 0xF);
  tile.cs = (w1 >> 9) & 1;
  tile.ms = (w1 >> 8) & 1;
  tile.mask_s = (w1 >> 4) & 0xF;
  tile.shift_s = rdpTileShift(w1 & 0xF);
}

static void rdpSetTileCoords(rdpTile_t& tile, uint32_t w0, uint32_t w1) {
  tile.sl = (w0 >> 12) & 0xFFF;
  tile.tl = w0 & 0xFFF;
  tile.sh = (w1 >> 12) & 0xFFF;
  tile.th = w1 & 0xFFF;
}

void rdp_set_tile_size(uint32_t w0, uint32_t w1) {
  rdpChanged |= RDP_BITS_TILE_SETTINGS;
  rdpSetTileCoords(rdpTiles[RDP_TILE_NUMBER(w1)], w0, w1);
}

void rdp_set_texture_image(uint32_t w0, uint32_t w1) {
  rdpChanged |= RDP_BITS_TI_SETTINGS;
  rdpTiFormat = (w0 >> 21) & 7;
  rdpTiSize = (w0 >> 19) & 3;
  rdpTiWidth = (w0 & 0x3FF) + 1;
  rdpTiAddress = w1 & RDP_IMAGE_ADDRESS_MASK;
}

void rdp_set_mask_image(uint32_t, uint32_t w1) {
  rdpChanged |= RDP_BITS_ZB_SETTINGS;
  rdpZbAddress = w1 & RDP_IMAGE_ADDRESS_MASK;
  rdpZbAddressSet = 1;
}

void rdp_set_color_image(uint32_t w0, uint32_t w1) {
  rdpChanged |= RDP_BITS_FB_SETTINGS;
  rdpFbFormat = (w0 >> 21) & 7;
  rdpFbSize = (w0 >> 19) & 3;
  rdpFbWidth = (w0 & 0x3FF) + 1;
  rdpFbAddress = w1 & RDP_IMAGE_ADDRESS_MASK;
}

// ---------------------------------------------------------------- TMEM loading

// TMEM word n of the image (host order), for Load Block and the 32-bit Load Tile.
#define RDP_TMEM_WORDS (RDP_TMEM_BYTES / 4)
#define RDP_TMEM_HALFWORDS (RDP_TMEM_BYTES / 2)
static inline void rdpSetTmemWord(uint32_t n, uint32_t v) {
  memcpy(&rdpTmem[(n & (RDP_TMEM_WORDS - 1)) * 4], &v, 4);
}
static inline void rdpSetTmemHalf(uint32_t n, uint16_t v) {
  memcpy(&rdpTmem[(n & (RDP_TMEM_HALFWORDS - 1)) * 2], &v, 2);
}

// Records where a load's TMEM bytes came from. Areas in the list never overlap: the new
// one removes every area it overlaps. With the list full, every area is forgotten.
static void rdpRecordTmemArea(const rdpTmemArea_t& area) {
  for (int i = 0; i < nbTmemAreas; i++) {
    while (i < nbTmemAreas && area.start < tmemAreas[i].end && area.end > tmemAreas[i].start) {
      memmove(&tmemAreas[i], &tmemAreas[i + 1],
              (size_t)(nbTmemAreas - i - 1) * sizeof(rdpTmemArea_t));
      nbTmemAreas--;
    }
  }
  if (nbTmemAreas >= RDP_MAX_TMEM_AREAS || nbTmemAreas < 0) nbTmemAreas = 0;
  tmemAreas[nbTmemAreas++] = area;
}

uint32_t rdpGetTmemOrigin(int tmem, int* stride, int* end, int* format, int* size) {
  for (int i = 0; i < nbTmemAreas; i++) {
    const rdpTmemArea_t& a = tmemAreas[i];
    if (a.start != tmem) continue;
    *stride = a.stride;
    *end = a.end;
    *format = a.format;
    *size = a.size;
    return a.address;
  }
  return 0xFFFFFFFF;
}

// Load TLUT writes each entry into all four 16-bit lanes of one 64-bit TMEM word, so that
// four texels can look up their entries at once. The entry's word follows from the load
// tile's coordinate as a texel of the tile's size: entries lie one word apart for a 4-bit
// load tile, two for 8-bit and four for 16- and 32-bit tiles. A 32-bit load tile takes 32
// bits an entry and splits them as it splits the texels of a 32-bit load: the upper 16 bits
// go to the lower half of TMEM, the lower 16 bits to the same word of the upper half.
#define RDP_TMEM_WORD_BYTES 8
#define RDP_TMEM_HALF_BYTES (RDP_TMEM_BYTES / 2)
#define RDP_TLUT_LANES 4

static void rdpPutTlutWord(uint32_t address, uint16_t v) {
  uint32_t a = address & (RDP_TMEM_BYTES - RDP_TMEM_WORD_BYTES);
  for (int lane = 0; lane < RDP_TLUT_LANES; lane++) memcpy(&rdpTmem[a + 2 * lane], &v, 2);
}

// The 16 bits at an emulated byte address, whatever its alignment.
static uint16_t rdpRdramBytes16(uint32_t a) {
  return (uint16_t)(rdpRdram8(a) << 8 | rdpRdram8(a + 1));
}

void rdp_load_tlut(uint32_t w0, uint32_t w1) {
  rdpTile_t& tile = rdpTiles[RDP_TILE_NUMBER(w1)];
  rdpSetTileCoords(tile, w0, w1);
  rdpChanged |= RDP_BITS_TLUT | RDP_BITS_TILE_SETTINGS;
  // Entries are whole texels of the texture image: 8, 16 or 32 bits.
  if (rdpTiSize == RDP_PIXEL_SIZE_4BIT) return;
  int count = ((tile.th - tile.tl + 4) >> 2) * ((tile.sh - tile.sl + 4) >> 2);
  if (count <= 0) return;
  int tileSize = tile.size < RDP_PIXEL_SIZE_32BIT ? tile.size : RDP_PIXEL_SIZE_16BIT;
  int spacing = RDP_TMEM_WORD_BYTES << tileSize;
  bool split = tile.size == RDP_PIXEL_SIZE_32BIT;
  int texelBytes = (1 << rdpTiSize) >> 1;
  uint32_t texel = (uint32_t)(rdpTiWidth * (tile.tl >> 2) + (tile.sl >> 2));
  uint32_t s = (rdpTiAddress + texel * (uint32_t)texelBytes) & ~3u;
  // TMEM addresses wrap, so of a longer load only the entries of the last pass stay.
  int span = (split ? RDP_TMEM_HALF_BYTES : RDP_TMEM_BYTES) / spacing;
  for (int i = count > span ? count - span : 0; i < count; i++) {
    uint32_t src = s + (uint32_t)(texelBytes * i);
    uint32_t a = tile.tmem + (uint32_t)(spacing * i);
    if (split) {
      rdpPutTlutWord(a & (RDP_TMEM_HALF_BYTES - 1), rdpRdramBytes16(src));
      rdpPutTlutWord(RDP_TMEM_HALF_BYTES | (a & (RDP_TMEM_HALF_BYTES - 1)),
                     rdpRdramBytes16(src + 2));
    } else {
      rdpPutTlutWord(a, rdpRdramBytes16(src));
    }
  }
}

void rdp_load_block(uint32_t w0, uint32_t w1) {
  rdpChanged |= RDP_BITS_TMEM | RDP_BITS_TILE_SETTINGS;
  rdpTile_t& tile = rdpTiles[RDP_TILE_NUMBER(w1)];
  // The load tile keeps the load's coordinates, dxt standing in its th.
  rdpSetTileCoords(tile, w0, w1);
  int sl = (w0 >> 12) & 0xFFF;
  int tl = w0 & 0xFFF;
  int sh = (w1 >> 12) & 0xFFF;
  int dxt = w1 & 0xFFF;
  int bytes = ((sh - sl + 1) * (1 << rdpTiSize)) >> 1;
  int tmem = tile.tmem;
  int tmemWord = tmem >> 2;
  // The load begins at texel (sl, tl) of the texture image.
  uint32_t address = rdpTiAddress + ((uint32_t)((tl * rdpTiWidth + sl) << rdpTiSize) >> 1);
  rdpRecordTmemArea({tmem, tmem + bytes, address, 0, -1, -1});
  int words = bytes / 4;
  if (tmemWord + words > RDP_TMEM_WORDS) words = RDP_TMEM_WORDS - tmemWord;
  uint32_t src = address & ~3u;
  if (dxt == 0) {
    for (int k = 0; k < words; k++) rdpSetTmemWord(tmemWord + k, rdpRdram32(src + 4 * k));
    return;
  }
  // Odd lines, as the dxt accumulator tells them, have their words exchanged in pairs
  // (32-bit texels: 64-bit halves of each 128 bits).
  int swap = tile.size == RDP_PIXEL_SIZE_32BIT ? 2 : 1;
  int acc = 0;
  for (int k = 0; k < words; k += 2) {
    int x = (acc & 0x800) ? swap : 0;
    rdpSetTmemWord((tmemWord + k) ^ x, rdpRdram32(src + 4 * k));
    rdpSetTmemWord((tmemWord + k + 1) ^ x, rdpRdram32(src + 4 * (k + 1)));
    acc += dxt;
  }
}

void rdp_load_tile(uint32_t w0, uint32_t w1) {
  rdpChanged |= RDP_BITS_TMEM | RDP_BITS_TILE_SETTINGS;
  rdpTile_t& tile = rdpTiles[RDP_TILE_NUMBER(w1)];
  // The load tile keeps the load's coordinates, as a Set Tile Size would set them.
  rdpSetTileCoords(tile, w0, w1);
  int sl = (w0 >> 14) & 0x3FF;
  int tl = (w0 >> 2) & 0x3FF;
  int sh = (w1 >> 14) & 0x3FF;
  int th = (w1 >> 2) & 0x3FF;
  int width = sh - sl + 1;
  int height = th - tl + 1;
  tile.size = rdpTiSize;
  int line = tile.line;
  int tmem = tile.tmem;
  int tiWidth = rdpTiWidth;

  switch (rdpTiSize) {
    case RDP_PIXEL_SIZE_8BIT: {
      rdpRecordTmemArea({tmem, tmem + height * line, rdpTiAddress + tl * tiWidth + sl, tiWidth,
                         rdpTiFormat, rdpTiSize});
      // With a line of 0 every row lands on the same bytes, which the mask keeps inside.
      if (line > 0 && (height - 1) * line + tmem + width > RDP_TMEM_BYTES)
        height = (RDP_TMEM_BYTES - tmem) / line;
      for (int i = 0; i < height; i++) {
        int x = (i & 1) ? 7 : 3;
        uint32_t row = rdpTiAddress + (tl + i) * tiWidth + sl;
        for (int j = 0; j < width; j++)
          rdpTmem[((tmem + i * line + j) ^ x) & (RDP_TMEM_BYTES - 1)] = rdpRdram8(row + j);
      }
      break;
    }
    case RDP_PIXEL_SIZE_16BIT: {
      int h = tmem >> 1;
      // A YUV tile's line counts the bytes of one half of a row (its chroma, or its Y):
      // like a 32-bit row, the row takes twice the line.
      int half = tile.format == RDP_FORMAT_YUV ? line : line >> 1;
      if (half > 0 && (height - 1) * half + h + width > RDP_TMEM_HALFWORDS)
        height = (RDP_TMEM_HALFWORDS - h) / half;
      rdpRecordTmemArea({tmem, tmem + 2 * height * half, rdpTiAddress + 2 * (tl * tiWidth + sl),
                         2 * tiWidth, rdpTiFormat, rdpTiSize});
      uint32_t base = rdpTiAddress & ~1u;
      for (int i = 0; i < height; i++) {
        int x = (i & 1) ? 3 : 1;
        for (int j = 0; j < width; j++)
          rdpSetTmemHalf((h + i * half + j) ^ x,
                         rdpRdram16(base + 2 * ((tl + i) * tiWidth + sl + j)));
      }
      break;
    }
    case RDP_PIXEL_SIZE_32BIT: {
      int v = tmem >> 2;
      int half = line >> 1;
      if ((height - 1) * half + v + width > RDP_TMEM_WORDS) {
        FATAL("rdp_load_tile 32-bit: tmem %04X, width %d, height %d = %d\n", tmem, width, height,
              height * width);
        return;
      }
      rdpRecordTmemArea({tmem, tmem + 2 * height * line, rdpTiAddress + 4 * (tl * tiWidth + sl),
                         4 * tiWidth, rdpTiFormat, rdpTiSize});
      uint32_t base = rdpTiAddress & ~3u;
      for (int i = 0; i < height; i++) {
        int x = (i & 1) ? 2 : 0;
        for (int j = 0; j < width; j++)
          rdpSetTmemWord((v + i * half + j) ^ x,
                         rdpRdram32(base + 4 * ((tl + i) * tiWidth + sl + j)));
      }
      break;
    }
    default:
      FATAL("RDP: load_tile: size = %d\n", rdpTiSize);
      return;
  }
}

// ---------------------------------------------------------------- dispatch tables

const rdpCommandHandler rdp_command_table[RDP_NB_OPCODES] = {
    // 0x00
    rdp_noop,
    rdp_invalid,
    rdp_invalid,
    rdp_invalid,
    rdp_invalid,
    rdp_invalid,
    rdp_invalid,
    rdp_invalid,
    // 0x08
    rdp_tri_noshade,
    rdp_tri_noshade_z,
    rdp_tri_tex,
    rdp_tri_tex_z,
    rdp_tri_shade,
    rdp_tri_shade_z,
    rdp_tri_texshade,
    rdp_tri_texshade_z,
    // 0x10
    rdp_invalid,
    rdp_invalid,
    rdp_invalid,
    rdp_invalid,
    rdp_invalid,
    rdp_invalid,
    rdp_invalid,
    rdp_invalid,
    // 0x18
    rdp_invalid,
    rdp_invalid,
    rdp_invalid,
    rdp_invalid,
    rdp_invalid,
    rdp_invalid,
    rdp_invalid,
    rdp_invalid,
    // 0x20
    rdp_invalid,
    rdp_invalid,
    rdp_invalid,
    rdp_invalid,
    rdp_tex_rect,
    rdp_tex_rect_flip,
    rdp_sync_load,
    rdp_sync_pipe,
    // 0x28
    rdp_sync_tile,
    rdp_sync_full,
    rdp_set_key_gb,
    rdp_set_key_r,
    rdp_set_convert,
    rdp_set_scissor,
    rdp_set_prim_depth,
    rdp_set_other_modes,
    // 0x30
    rdp_load_tlut,
    rdp_invalid,
    rdp_set_tile_size,
    rdp_load_block,
    rdp_load_tile,
    rdp_set_tile,
    rdp_fill_rect,
    rdp_set_fill_color,
    // 0x38
    rdp_set_fog_color,
    rdp_set_blend_color,
    rdp_set_prim_color,
    rdp_set_env_color,
    rdp_set_combine,
    rdp_set_texture_image,
    rdp_set_mask_image,
    rdp_set_color_image,
};
