// State commands through the dispatch table: decoded fields and the rdpChanged bits.
#include <gtest/gtest.h>

#include <functional>

#include "rdpcore.h"

using namespace rdpcmd;

namespace {

// One row of the table below: a single 8-byte command, the exact rdpChanged value it must leave,
// and a check on the decoded fields.
struct StateCase {
  const char* name;
  uint64_t command;
  uint32_t bits;  // rdpChanged afterwards, starting from 0
  // Called after the command has run; the lambdas capture nothing and read the global RDP state
  // directly.
  std::function<void()> check;
};

// Refers to the live tile, not a copy, so it shows whatever the last command left. The index is
// not checked.
const rdpTile_t& tile(int n) { return rdpTiles[n]; }

}  // namespace

// Runs each row's command alone on a new RdpCore, then compares the change bits, the decoded
// fields and the ring positions.
TEST(RdpState, CommandsDecodeTheirFieldsAndMarkTheirFamily) {
  const StateCase cases[] = {
      {"set combine keeps both words", setCombine(0x123456, 0x89ABCDEF), RDP_BITS_COMBINE_MODES,
       [] {
         // The opcode byte 0x3C stays in the stored w0. The two getters then read the top four
         // bits of their operands: 1 from 0x123456 in w0 and 8 from 0x89ABCDEF in w1.
         EXPECT_EQ(rdpState.combineModes.w0, 0x3C123456u);
         EXPECT_EQ(rdpState.combineModes.w1, 0x89ABCDEFu);
         EXPECT_EQ(RDP_GETCM_SARGB0(rdpState.combineModes), 0x1u);
         EXPECT_EQ(RDP_GETCM_SBRGB0(rdpState.combineModes), 0x8u);
       }},
      {"set other modes keeps both words", setOtherModes(0x300000, 0x00000C35),
       RDP_BITS_OTHER_MODES,
       [] {
         // Cycle type is bits 21..20 of w0, so 0x300000 gives 3, the fill cycle. Z mode is bits
         // 11..10 of w1, so 0xC35 gives 3.
         EXPECT_EQ(rdpState.otherModes.w0, 0x2F300000u);
         EXPECT_EQ(rdpState.otherModes.w1, 0x00000C35u);
         EXPECT_EQ(RDP_GETOM_CYCLE_TYPE(rdpState.otherModes), (uint32_t)RDP_CYCLE_FILL);
         EXPECT_EQ(RDP_GETOM_Z_MODE(rdpState.otherModes), 3u);
       }},
      {"scissor corners and interlace bits", setScissor(0x123, 0x456, 0x789, 0xABC, 3),
       RDP_BITS_CLIP,
       [] {
         // Four different values, so exchanged corners would show. 0xABC has its top bit set and
         // must still come back positive: the 12-bit corners are unsigned.
         EXPECT_EQ(rdpState.clip.xh, 0x123);
         EXPECT_EQ(rdpState.clip.yh, 0x456);
         EXPECT_EQ(rdpState.clip.xl, 0x789);
         EXPECT_EQ(rdpState.clip.yl, 0xABC);
         EXPECT_EQ(rdpState.clipMode, 3);
       }},
      {"blend colour", setBlendColor(0x11223344), RDP_BITS_BLEND_COLOR,
       [] { EXPECT_EQ(rdpState.blendColor, 0x11223344u); }},
      {"prim colour keeps minimum level and LOD fraction", setPrimColor(0x55667788, 0x1F, 0xFE),
       RDP_BITS_PRIM_COLOR,
       [] {
         EXPECT_EQ(rdpState.primColor, 0x55667788u);
         EXPECT_EQ(rdpState.primMinLevel, 0x1F);
         EXPECT_EQ(rdpState.primLodFrac, 0xFE);
       }},
      {"prim colour level takes five bits", cmd(0x3A00FF01, 0), RDP_BITS_PRIM_COLOR,
       [] {
         // The byte 0xFF in bits 15..8 of w0 is cut to its low five bits, 0x1F, while the fraction
         // takes the whole low byte, 0x01.
         EXPECT_EQ(rdpState.primMinLevel, 0x1F);
         EXPECT_EQ(rdpState.primLodFrac, 0x01);
       }},
      {"env colour", setEnvColor(0x99AABBCC), RDP_BITS_ENV_COLOR,
       [] { EXPECT_EQ(rdpState.envColor, 0x99AABBCCu); }},
      {"fog colour", setFogColor(0xDDEEFF00), RDP_BITS_FOG_COLOR,
       [] { EXPECT_EQ(rdpState.fogColor, 0xDDEEFF00u); }},
      {"fill colour", setFillColor(0xF801F801), RDP_BITS_FILL_COLOR,
       [] { EXPECT_EQ(rdpState.fillColor, 0xF801F801u); }},
      {"prim depth halves", setPrimDepth(0xFEDC, 0x1234), RDP_BITS_MISC,
       [] {
         // 0xFEDC has bit 15 set and is expected back without sign extension.
         EXPECT_EQ(rdpState.primitiveZ, 0xFEDCu);
         EXPECT_EQ(rdpState.primitiveDeltaZ, 0x1234u);
       }},
      // Each K a signed 9-bit field; K2 straddles the two words.
      {"convert: K0..K5 sign-extended", setConvert(-256, 255, -1, 1, -129, 0x0AB), RDP_BITS_MISC,
       [] {
         // Bit 8 is the sign: 0x0AB has it clear and stays 171, while -129 travels as 0x17F. K2 =
         // -1 is 0x1FF, sent as 0xF at the bottom of w0 and 0x1F at the top of w1.
         const int16_t want[6] = {-256, 255, -1, 1, -129, 0xAB};
         for (int k = 0; k < 6; k++) EXPECT_EQ(rdpState.convertK[k], want[k]) << "K" << k;
       }},
      {"convert: raw words", cmd(0x2C2AAAAA, 0xAAAAAAAA), RDP_BITS_MISC,
       [] {
         // w0 bits 21..13, 12..4, 3..0 with w1 31..27, then w1 26..18, 17..9, 8..0:
         // alternately 0x155 (negative) and 0x0AA.
         const int16_t want[6] = {-171, 170, -171, 170, -171, 170};
         // 0x155 is 341, and 341 - 512 = -171; 0x0AA is 170. K2 joins 1010 from w0 with 10101 from
         // w1, which is 0x155 again.
         for (int k = 0; k < 6; k++) EXPECT_EQ(rdpState.convertK[k], want[k]) << "K" << k;
       }},
      {"key R: centre and scale in the red byte", setKeyR(0xFFF, 0x12, 0x34), RDP_BITS_MISC,
       [] {
         // The 0xFFF passed first must not spill into the centre or the scale. The lower bytes are
         // zero because the row starts from cleared state.
         EXPECT_EQ(rdpState.keyCenter, 0x12000000u);
         EXPECT_EQ(rdpState.keyScale, 0x34000000u);
       }},
      {"key GB: centre and scale in the green and blue bytes",
       setKeyGB(0xFFF, 0xFFF, 0x56, 0x78, 0x9A, 0xBC), RDP_BITS_MISC,
       [] {
         // Centre and scale alternate in the arguments: 0x56 and 0x78 go to green, 0x9A and 0xBC
         // to blue.
         EXPECT_EQ(rdpState.keyCenter, 0x00569A00u);
         EXPECT_EQ(rdpState.keyScale, 0x0078BC00u);
       }},
      {"convert of all ones is minus one six times", cmd(0x2C3FFFFF, 0xFFFFFFFF), RDP_BITS_MISC,
       [] {
         for (int i = 0; i < 6; i++) EXPECT_EQ(rdpState.convertK[i], -1) << "K" << i;
       }},
      {"convert fields do not overlap",
       cmd(0x2C000000 | 0x100 << 13 | 0x0FF << 4 | 0x8, 0x0u | 0x100 << 18 | 0x0FF << 9 | 0x100),
       RDP_BITS_MISC,
       [] {
         // K2 has only its highest bit set, the 0x8 in w0, with five zero bits from w1: 0x100, or
         // -256. Its neighbours differ in sign or bit pattern, so a shift off by one would show.
         const int16_t k[6] = {-256, 255, -256, -256, 255, -256};
         for (int i = 0; i < 6; i++) EXPECT_EQ(rdpState.convertK[i], k[i]) << "K" << i;
       }},
      {"colour image of width 1024 at a 25-bit address",
       setColorImage(RDP_FORMAT_CI, RDP_PIXEL_SIZE_8BIT, 1024, 0xFFFFFFFF), RDP_BITS_FB_SETTINGS,
       [] {
         // The width field holds the width minus one, so 1024 is sent as 0x3FF. The address keeps
         // bits 24..0 of the all-ones word.
         EXPECT_EQ(rdpFbFormat, RDP_FORMAT_CI);
         EXPECT_EQ(rdpFbSize, RDP_PIXEL_SIZE_8BIT);
         EXPECT_EQ(rdpFbWidth, 1024);
         EXPECT_EQ(rdpFbAddress, 0x1FFFFFFu);
       }},
      {"texture image of width 1 keeps 25 address bits",
       setTextureImage(RDP_FORMAT_IA, RDP_PIXEL_SIZE_32BIT, 1, 0xFE123456), RDP_BITS_TI_SETTINGS,
       [] {
         // 0xFE sets bits 31..25 and leaves bit 24 clear, so masking to 25 bits leaves 0x123456.
         EXPECT_EQ(rdpTiFormat, RDP_FORMAT_IA);
         EXPECT_EQ(rdpTiSize, RDP_PIXEL_SIZE_32BIT);
         EXPECT_EQ(rdpTiWidth, 1);
         EXPECT_EQ(rdpTiAddress, 0x0123456u);
       }},
      {"texture image width field 0x3FF", setTextureImage(RDP_FORMAT_RGBA, 2, 1024, 0x100),
       RDP_BITS_TI_SETTINGS, [] { EXPECT_EQ(rdpTiWidth, 1024); }},
      {"mask image address masked", setMaskImage(0xFFFFFFFF), RDP_BITS_ZB_SETTINGS,
       [] { EXPECT_EQ(rdpZbAddress, 0x1FFFFFFu); }},
      {"set tile: every field, shifts 11 and 12",
       setTile(5, RDP_FORMAT_I, RDP_PIXEL_SIZE_4BIT, 0x1FF, 0x100,
               (0xA << 20) | (1 << 19) | (0 << 18) | (0x7 << 14) | (11 << 10) | (0 << 9) |
                   (1 << 8) | (0x9 << 4) | 12),
       RDP_BITS_TILE_SETTINGS,
       [] {
         // Line and TMEM address are sent in 8-byte units and stored in bytes: 0x100 becomes 2048.
         // Shifts above 10 are where the sign matters: 11 stays 11, but 12 becomes 12 - 16 = -4.
         // The clamp and mirror flags are opposite within each axis, so exchanging them would
         // show.
         const rdpTile_t& t = tile(5);
         EXPECT_EQ(t.format, RDP_FORMAT_I);
         EXPECT_EQ(t.size, RDP_PIXEL_SIZE_4BIT);
         EXPECT_EQ(t.line, 0x1FF * 8);
         EXPECT_EQ(t.tmem, 0x100 * 8);
         EXPECT_EQ(t.palette, 0xA);
         EXPECT_EQ(t.ct, 1);
         EXPECT_EQ(t.mt, 0);
         EXPECT_EQ(t.mask_t, 7);
         EXPECT_EQ(t.shift_t, 11);
         EXPECT_EQ(t.cs, 0);
         EXPECT_EQ(t.ms, 1);
         EXPECT_EQ(t.mask_s, 9);
         EXPECT_EQ(t.shift_s, -4);
       }},
      {"set tile: shift 15 is -1, shift 10 stays", setTile(2, 0, 2, 1, 0, (15 << 10) | 10),
       RDP_BITS_TILE_SETTINGS,
       [] {
         // 15 - 16 = -1. The command carries a line of 1, so tile 0 would hold 8 if the tile index
         // were ignored.
         EXPECT_EQ(tile(2).shift_t, -1);
         EXPECT_EQ(tile(2).shift_s, 10);
         EXPECT_EQ(tile(0).line, 0) << "only the command's tile changes";
       }},
      {"set tile size", setTileSize(7, 0xFFF, 0x001, 0x800, 0x7FF), RDP_BITS_TILE_SETTINGS,
       [] {
         // The bounds are unsigned 12-bit values, so 0xFFF and 0x800 stay positive.
         EXPECT_EQ(tile(7).sl, 0xFFF);
         EXPECT_EQ(tile(7).tl, 0x001);
         EXPECT_EQ(tile(7).sh, 0x800);
         EXPECT_EQ(tile(7).th, 0x7FF);
       }},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new core for each row: the expected zeros in untouched fields and the ring positions of 2
    // below depend on a fresh start.
    RdpCore core;
    core.run(0x1000, {c.command});
    // Compared for equality, so marking an additional family fails as well as missing the right
    // one.
    EXPECT_EQ(rdpChanged, c.bits);
    c.check();
    // One command is two 32-bit words; equal positions mean the reader has caught up with the
    // writer.
    EXPECT_EQ(rdp_cmd_cur, 2u);
    EXPECT_EQ(rdp_cmd_ptr, 2u);
  }
}

// The two key commands each write their own channels of the centre and the scale.
TEST(RdpState, KeyCommandsKeepTheOtherChannels) {
  RdpCore core;
  core.run(0x1000, {setKeyGB(0, 0, 0x56, 0x78, 0x9A, 0xBC), setKeyR(0, 0x12, 0x34)});
  // Red 0x12 is merged into 0x00569A00 left by the green and blue command.
  EXPECT_EQ(rdpState.keyCenter, 0x12569A00u);
  EXPECT_EQ(rdpState.keyScale, 0x3478BC00u);
  // Now the other way round: new green and blue values must replace the old ones and leave red at
  // 0x12 and 0x34.
  core.run(0x2000, {setKeyGB(0, 0, 0xA1, 0xA2, 0xA3, 0xA4)});
  EXPECT_EQ(rdpState.keyCenter, 0x12A1A300u);
  EXPECT_EQ(rdpState.keyScale, 0x34A2A400u);
}

TEST(RdpState, CommandsWithoutEffectAdvanceByEightBytesAndChangeNothing) {
  std::vector<uint32_t> opcodes = {0x00, 0x26, 0x27, 0x28, 0x31};
  for (uint32_t op = 0x01; op <= 0x07; op++) opcodes.push_back(op);
  for (uint32_t op = 0x10; op <= 0x23; op++) opcodes.push_back(op);
  RdpCore core;
  // Known state, so that a stray write shows.
  core.run(0, {setFillColor(0x12345678), setTile(3, 1, 1, 2, 3, 0x55), setCombine(1, 2),
               setTextureImage(2, 1, 64, 0x4000)});
  // The setup commands marked their own families, so the bits are cleared before the snapshot and
  // the run under test.
  rdpChanged = 0;
  rdpState_t state = rdpState;
  rdpTile_t tiles[8];
  memcpy(tiles, rdpTiles, sizeof tiles);
  std::vector<uint64_t> list;
  // All parameter bits are ones, so a command that decoded anything would store values unlike the
  // known state.
  for (uint32_t op : opcodes) list.push_back(cmd(op << 24 | 0xFFFFFF, 0xFFFFFFFF));
  uint32_t cur = rdp_cmd_cur;
  core.run(0x2000, list);
  // 32 opcodes of two words each move the reader by 64, from 8 to 72, far from the ring's end.
  EXPECT_EQ(rdp_cmd_cur, cur + 2 * list.size());
  EXPECT_EQ(rdpChanged, 0u);
  EXPECT_EQ(memcmp(&state, &rdpState, sizeof state), 0);
  EXPECT_EQ(memcmp(tiles, rdpTiles, sizeof tiles), 0);
  // The texture image address lives outside rdpState and rdpTiles, so the two comparisons above do
  // not cover it.
  EXPECT_EQ(rdpTiAddress, 0x4000u);
  EXPECT_EQ(RdpCore::interrupts(), 0);
}

TEST(RdpState, CommandLengthsCutTheStream) {
  // Each command carries a set-fill-colour pattern in its later words; only the command
  // after it, at the right offset, may take effect.
  const struct {
    uint32_t op;
    // Whole length, first 8 bytes included. For the triangles, 0x08 to 0x0F, the base is 32 bytes;
    // opcode bit 0 adds 16, and bits 1 and 2 add 64 each: 0x0F is 32 + 16 + 64 + 64 = 176.
    int bytes;
  } lengths[] = {{0x08, 32},  {0x09, 48},  {0x0A, 96},  {0x0B, 112}, {0x0C, 96},
                 {0x0D, 112}, {0x0E, 160}, {0x0F, 176}, {0x24, 16},  {0x25, 16}};
  for (const auto& l : lengths) {
    SCOPED_TRACE(l.op);
    RdpCore core;
    std::vector<uint64_t> list;
    list.push_back(cmd(l.op << 24, 0));
    // Starts at 8 because the opcode's own 8 bytes are already in the list; 0x08 gets three
    // fillers.
    for (int i = 8; i < l.bytes; i += 8) list.push_back(setFillColor(0xBAD));
    list.push_back(setFillColor(0x600D));
    core.run(0x100, list);
    // A length taken too long would swallow this last command or leave the reader waiting for more
    // words.
    EXPECT_EQ(rdpState.fillColor, 0x600Du);
    // Bytes to words, plus two for the final command: 32 / 4 + 2 = 10 for opcode 0x08.
    EXPECT_EQ(rdp_cmd_cur, (uint32_t)(l.bytes / 4 + 2));
  }
}

TEST(RdpState, FullSyncRaisesTheDpInterrupt) {
  RdpCore core;
  // Another interrupt bit is already pending, to show that the DP bit is added to the register and
  // does not replace its contents.
  core.regs[REG_MI_INTR] = 0x1;
  core.run(0, {syncFull(), syncPipe(), syncFull()});
  // Two, not three: the pipe sync between them raises nothing, and the second full sync counts
  // although the DP bit is still set.
  EXPECT_EQ(RdpCore::interrupts(), 2);
  EXPECT_EQ(core.regs[REG_MI_INTR], 0x1u | MI_INTR_DP);
}
