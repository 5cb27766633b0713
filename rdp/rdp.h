// The RDP command front end: the command ring, dispatch, the RDP state, tiles, image
// descriptors and the TMEM image.
#pragma once

#include <stdint.h>

#include "rdp/commands.h"

// Emulated memory sizes. Every access through rdpMemory.rdram goes through the helpers
// below, which wrap the address into the 8 MB the host gives.
#define RDRAM_SIZE 0x800000u
#define RDRAM_MASK 0x7FFFFFu
#define DMEM_SIZE 0x1000u
#define DMEM_MASK 0xFFCu

// What the front end reaches of the emulated machine: RDRAM, the RSP's DMEM (lists may
// come from there) and the four DPC registers of a list. Filled by the plugin from the
// host's record; a null pointer is memory or a register the host did not give.
struct rdpMemory_t {
  uint8_t* rdram;
  uint8_t* dmem;
  uint32_t* dpcStart;
  uint32_t* dpcEnd;
  uint32_t* dpcCurrent;
  uint32_t* dpcStatus;
};
extern rdpMemory_t rdpMemory;

// DPC_STATUS_REG bits read and written by the intake.
#define DPC_STATUS_XBUS_DMEM_DMA 0x1
#define DPC_STATUS_FREEZE 0x2

// Emulated memory holds 32-bit words in host order: the byte at emulated address a
// lies at host offset a ^ 3, the halfword at a ^ 2.
static inline uint32_t rdpRdram32(uint32_t a) {
  return *(const uint32_t*)(rdpMemory.rdram + (a & RDRAM_MASK & ~3u));
}
static inline uint16_t rdpRdram16(uint32_t a) {
  return *(const uint16_t*)(rdpMemory.rdram + (((a & RDRAM_MASK) ^ 2) & ~1u));
}
static inline uint8_t rdpRdram8(uint32_t a) { return rdpMemory.rdram[(a & RDRAM_MASK) ^ 3]; }
static inline void rdpSetRdram32(uint32_t a, uint32_t v) {
  *(uint32_t*)(rdpMemory.rdram + (a & RDRAM_MASK & ~3u)) = v;
}
static inline void rdpSetRdram16(uint32_t a, uint16_t v) {
  *(uint16_t*)(rdpMemory.rdram + (((a & RDRAM_MASK) ^ 2) & ~1u)) = v;
}
static inline void rdpSetRdram8(uint32_t a, uint8_t v) {
  rdpMemory.rdram[(a & RDRAM_MASK) ^ 3] = v;
}

// Command ring: 0x100000 words and a tail for the longest command less its first word.
#define RDP_CMD_RING_WORDS 0x100000
#define RDP_CMD_RING_MASK 0xFFFFF
#define RDP_CMD_TAIL_WORDS 43

extern uint32_t rdp_cmd_data[RDP_CMD_RING_WORDS + RDP_CMD_TAIL_WORDS];
extern volatile uint32_t rdp_cmd_ptr;   // write index
extern volatile uint32_t rdp_cmd_cur;   // read index
extern volatile uint32_t rdp_cmd_left;  // async: words still to come of the last command

typedef void (*rdpCommandHandler)(uint32_t w0, uint32_t w1);
extern const rdpCommandHandler rdp_command_table[RDP_NB_OPCODES];

// A box in 10.2 fixed point, lower-right corner first.
struct rdpRect_t {
  uint16_t xl, yl, xh, yh;
};
// An empty box: minimum x (xh) is RDP_EMPTY_BOX_MIN.
#define RDP_EMPTY_BOX_MIN 0x2000

struct rdpTexRect_t {
  int tilenum;
  uint16_t xl, yl, xh, yh;
  int16_t s, t;        // s10.5
  int16_t dsdx, dtdy;  // s5.10
};

struct rdpModeWords_t {
  uint32_t w0, w1;
};

// Nineteen words; copied whole into every render chunk.
struct rdpState_t {
  rdpModeWords_t combineModes;
  rdpModeWords_t otherModes;
  uint32_t blendColor;
  uint32_t primColor;
  uint32_t envColor;
  uint32_t fogColor;
  uint32_t fillColor;
  uint32_t primitiveZ;
  uint32_t primitiveDeltaZ;
  // Set Key R and Set Key GB: the chroma key's centre and scale per channel, laid out as
  // a colour register (red in bits 31..24, blue in 15..8, bits 7..0 zero).
  uint32_t keyCenter;
  uint32_t keyScale;
  rdpRect_t clip;
  int16_t convertK[6];  // K0..K5 of Set Convert, signed 9-bit
  uint8_t clipMode;
  // Set Prim Color's first word: the primitive LOD fraction and minimum LOD level.
  uint8_t primLodFrac;
  uint8_t primMinLevel;
};
static_assert(sizeof(rdpState_t) == 19 * 4, "rdpState_t is nineteen words");

// Combine mode fields.
#define RDP_GETCM_SARGB0(cm) (((cm).w0 >> 20) & 0xF)
#define RDP_GETCM_MRGB0(cm) (((cm).w0 >> 15) & 0x1F)
#define RDP_GETCM_SAA0(cm) (((cm).w0 >> 12) & 0x7)
#define RDP_GETCM_MA0(cm) (((cm).w0 >> 9) & 0x7)
#define RDP_GETCM_SARGB1(cm) (((cm).w0 >> 5) & 0xF)
#define RDP_GETCM_MRGB1(cm) ((cm).w0 & 0x1F)
#define RDP_GETCM_SBRGB0(cm) (((cm).w1 >> 28) & 0xF)
#define RDP_GETCM_SBRGB1(cm) (((cm).w1 >> 24) & 0xF)
#define RDP_GETCM_SAA1(cm) (((cm).w1 >> 21) & 0x7)
#define RDP_GETCM_MA1(cm) (((cm).w1 >> 18) & 0x7)
#define RDP_GETCM_ARGB0(cm) (((cm).w1 >> 15) & 0x7)
#define RDP_GETCM_SBA0(cm) (((cm).w1 >> 12) & 0x7)
#define RDP_GETCM_AA0(cm) (((cm).w1 >> 9) & 0x7)
#define RDP_GETCM_ARGB1(cm) (((cm).w1 >> 6) & 0x7)
#define RDP_GETCM_SBA1(cm) (((cm).w1 >> 3) & 0x7)
#define RDP_GETCM_AA1(cm) ((cm).w1 & 0x7)

// Other mode fields.
#define RDP_CYCLE_1CYCLE 0
#define RDP_CYCLE_2CYCLE 1
#define RDP_CYCLE_COPY 2
#define RDP_CYCLE_FILL 3
#define RDP_GETOM_CYCLE_TYPE(om) (((om).w0 >> 20) & 0x3)
#define RDP_GETOM_PERSP_TEX_EN(om) (((om).w0 >> 19) & 0x1)
#define RDP_GETOM_EN_TLUT(om) (((om).w0 >> 15) & 0x1)
#define RDP_GETOM_TLUT_TYPE(om) (((om).w0 >> 14) & 0x1)
#define RDP_GETOM_SAMPLE_TYPE(om) (((om).w0 >> 13) & 0x1)
#define RDP_GETOM_BI_LERP0(om) (((om).w0 >> 11) & 0x1)
#define RDP_GETOM_BLEND_P0(om) (((om).w1 >> 30) & 0x3)
#define RDP_GETOM_BLEND_P1(om) (((om).w1 >> 28) & 0x3)
#define RDP_GETOM_BLEND_A0(om) (((om).w1 >> 26) & 0x3)
#define RDP_GETOM_BLEND_A1(om) (((om).w1 >> 24) & 0x3)
#define RDP_GETOM_BLEND_M0(om) (((om).w1 >> 22) & 0x3)
#define RDP_GETOM_BLEND_M1(om) (((om).w1 >> 20) & 0x3)
#define RDP_GETOM_BLEND_B0(om) (((om).w1 >> 18) & 0x3)
#define RDP_GETOM_BLEND_B1(om) (((om).w1 >> 16) & 0x3)
#define RDP_GETOM_FORCE_BLEND(om) (((om).w1 >> 14) & 0x1)
#define RDP_GETOM_ALPHA_CVG_SELECT(om) (((om).w1 >> 13) & 0x1)
#define RDP_GETOM_CVG_TIMES_ALPHA(om) (((om).w1 >> 12) & 0x1)
#define RDP_GETOM_Z_MODE(om) (((om).w1 >> 10) & 0x3)
#define RDP_GETOM_Z_UPDATE_EN(om) (((om).w1 >> 5) & 0x1)
#define RDP_GETOM_Z_COMPARE_EN(om) (((om).w1 >> 4) & 0x1)
#define RDP_GETOM_Z_SOURCE_SEL(om) (((om).w1 >> 2) & 0x1)
#define RDP_GETOM_ALPHA_COMPARE_EN(om) ((om).w1 & 0x1)

// rdpChanged bits, one per command family.
#define RDP_BITS_COMBINE_MODES 0x1
#define RDP_BITS_OTHER_MODES 0x2
#define RDP_BITS_CLIP 0x4
#define RDP_BITS_BLEND_COLOR 0x8
#define RDP_BITS_PRIM_COLOR 0x10
#define RDP_BITS_ENV_COLOR 0x20
#define RDP_BITS_FOG_COLOR 0x40
#define RDP_BITS_FB_SETTINGS 0x80
#define RDP_BITS_ZB_SETTINGS 0x100
#define RDP_BITS_TI_SETTINGS 0x200
#define RDP_BITS_TMEM 0x400
#define RDP_BITS_TLUT 0x800
#define RDP_BITS_TILE_SETTINGS 0x1000
#define RDP_BITS_FILL_COLOR 0x2000
#define RDP_BITS_MISC 0x4000

struct rdpTile_t {
  uint16_t line;            // bytes per TMEM row
  uint16_t tmem;            // TMEM byte address
  uint16_t sl, tl, sh, th;  // 10.2
  uint16_t w, h;            // texture size in texels, set by tile decoding
  uint8_t format;
  uint8_t size;
  uint8_t mask_t;
  int8_t shift_t;
  uint8_t mask_s;
  int8_t shift_s;
  uint8_t ct, mt, cs, ms;
  uint8_t palette;
};

extern rdpState_t rdpState;
extern uint32_t rdpChanged;
extern rdpTile_t rdpTiles[8];

// Image descriptors.
extern int rdpFbFormat, rdpFbSize, rdpFbWidth;
extern uint32_t rdpFbAddress;
extern uint32_t rdpZbAddress;
extern int rdpZbAddressSet;  // a Set Mask Image has named a depth image
extern int rdpTiFormat, rdpTiSize, rdpTiWidth;
extern uint32_t rdpTiAddress;

#define RDP_FORMAT_RGBA 0
#define RDP_FORMAT_YUV 1
#define RDP_FORMAT_CI 2
#define RDP_FORMAT_IA 3
#define RDP_FORMAT_I 4
#define RDP_PIXEL_SIZE_4BIT 0
#define RDP_PIXEL_SIZE_8BIT 1
#define RDP_PIXEL_SIZE_16BIT 2
#define RDP_PIXEL_SIZE_32BIT 3

// The TMEM image: addresses 0..4095 are its first 4096 bytes; the rest is a tail that
// tile decoding may read into and that is never cleared.
#define RDP_TMEM_BYTES 4096
#define RDP_TMEM_IMAGE_BYTES 16384
extern uint8_t rdpTmem[RDP_TMEM_IMAGE_BYTES];

struct rdpTmemArea_t {
  int start;
  int end;
  uint32_t address;
  int stride;
  int format;
  int size;
};
#define RDP_MAX_TMEM_AREAS 16
extern rdpTmemArea_t tmemAreas[RDP_MAX_TMEM_AREAS];
extern int nbTmemAreas;

// Address of the first recorded area starting at `tmem`, or 0xFFFFFFFF.
uint32_t rdpGetTmemOrigin(int tmem, int* stride, int* end, int* format, int* size);

// ---------------------------------------------------------------- the renderer's side

// Where the front end hands its work: primitives as decoded records (a triangle as its
// command words), full syncs and the frame check. The front end calls these and nothing
// else outside itself; none of them calls back into the front end's intake or dispatch.
// Each primitive comes with the rdpChanged bits set since the one before, which the front
// end then clears.
struct rdpRenderer_t {
  void (*triangle)(uint32_t changed, uint32_t w0, uint32_t w1, int shade, int texture, int zbuffer,
                   const uint32_t* words);
  void (*fillRectangle)(uint32_t changed, rdpRect_t* rect);
  void (*textureRectangle)(uint32_t changed, rdpTexRect_t* rect, int flip);
  // A full sync was reached. `hostWaits`: the host's thread waits for it and raises its
  // DP interrupt; otherwise the interrupt is raised here.
  void (*fullSync)(int hostWaits);
  // A full sync the host's thread waits for was dropped without running.
  void (*fullSyncDropped)(void);
  // Before a list runs: the VI may show a new picture.
  void (*frameCheck)(void);
};

// Connects the front end to a renderer; null disconnects it (the front end then runs
// commands with nothing drawn and no sync reported).
void rdpSetRenderer(const rdpRenderer_t* renderer);

// ---------------------------------------------------------------- intake and dispatch

// On the host's thread, with the worker: takes the host's list into the ring.
// `hostRaises`: the host's thread raises the DP interrupts of the full syncs stored now
// (async); `screenRequested`: a screen is open or asked for, so the list is taken for the
// host (DPC start and status) — without one the registers stay; `makeRoom`: called when
// the ring is full, returns once the worker has taken what is pending. Returns the full
// syncs completed in the ring with that mark.
int rdp_store_list(int hostRaises, int screenRequested, void (*makeRoom)(void));
// Runs what is pending in the ring. `takeList`: take the host's list first and finish it
// for the host (no worker); `screenOpen`: without a screen nothing runs and what was taken
// is dropped.
void rdp_process_list(int takeList, int screenOpen);
void rdp_init();
// On the producer's side, when a new game starts: words still pending belong to the
// previous game and are dropped instead of being run.
void rdpRestartCommands();

// Reports a load the code does not handle as an error; the caller skips it.
void FATAL(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Command handlers (the dispatch table's entries).
void rdp_noop(uint32_t w0, uint32_t w1);
void rdp_invalid(uint32_t w0, uint32_t w1);
void rdp_tri_noshade(uint32_t w0, uint32_t w1);
void rdp_tri_noshade_z(uint32_t w0, uint32_t w1);
void rdp_tri_tex(uint32_t w0, uint32_t w1);
void rdp_tri_tex_z(uint32_t w0, uint32_t w1);
void rdp_tri_shade(uint32_t w0, uint32_t w1);
void rdp_tri_shade_z(uint32_t w0, uint32_t w1);
void rdp_tri_texshade(uint32_t w0, uint32_t w1);
void rdp_tri_texshade_z(uint32_t w0, uint32_t w1);
void rdp_tex_rect(uint32_t w0, uint32_t w1);
void rdp_tex_rect_flip(uint32_t w0, uint32_t w1);
void rdp_sync_load(uint32_t w0, uint32_t w1);
void rdp_sync_pipe(uint32_t w0, uint32_t w1);
void rdp_sync_tile(uint32_t w0, uint32_t w1);
void rdp_sync_full(uint32_t w0, uint32_t w1);
void rdp_set_key_gb(uint32_t w0, uint32_t w1);
void rdp_set_key_r(uint32_t w0, uint32_t w1);
void rdp_set_convert(uint32_t w0, uint32_t w1);
void rdp_set_scissor(uint32_t w0, uint32_t w1);
void rdp_set_prim_depth(uint32_t w0, uint32_t w1);
void rdp_set_other_modes(uint32_t w0, uint32_t w1);
void rdp_load_tlut(uint32_t w0, uint32_t w1);
void rdp_set_tile_size(uint32_t w0, uint32_t w1);
void rdp_load_block(uint32_t w0, uint32_t w1);
void rdp_load_tile(uint32_t w0, uint32_t w1);
void rdp_set_tile(uint32_t w0, uint32_t w1);
void rdp_fill_rect(uint32_t w0, uint32_t w1);
void rdp_set_fill_color(uint32_t w0, uint32_t w1);
void rdp_set_fog_color(uint32_t w0, uint32_t w1);
void rdp_set_blend_color(uint32_t w0, uint32_t w1);
void rdp_set_prim_color(uint32_t w0, uint32_t w1);
void rdp_set_env_color(uint32_t w0, uint32_t w1);
void rdp_set_combine(uint32_t w0, uint32_t w1);
void rdp_set_texture_image(uint32_t w0, uint32_t w1);
void rdp_set_mask_image(uint32_t w0, uint32_t w1);
void rdp_set_color_image(uint32_t w0, uint32_t w1);
