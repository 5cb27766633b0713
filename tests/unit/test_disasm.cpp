// The RDP command disassembler: exact text and length of each command, the two short
// input errors, and that it neither writes past its 106-byte buffer nor reads past the
// words it is given.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rdp/disasm.h"

namespace {

struct DasmCase {
  std::vector<uint32_t> words;
  int length;  // bytes available to the disassembler
  const char* text;
  int result;
};

// Runs rdp_dasm on a copy of the words in a heap block of exactly their size, so that
// AddressSanitizer reports any read past them.
std::string dasm(const std::vector<uint32_t>& words, int length, int* result) {
  std::unique_ptr<uint32_t[]> copy(new uint32_t[words.size()]);
  memcpy(copy.get(), words.data(), words.size() * sizeof(uint32_t));
  char buf[RDP_DASM_BUFFER_BYTES];
  memset(buf, 'X', sizeof(buf));
  *result = rdp_dasm(copy.get(), 0, length, buf);
  const void* end = memchr(buf, 0, sizeof(buf));
  EXPECT_NE(end, nullptr) << "text not terminated inside the buffer";
  return end ? std::string(buf) : std::string();
}

TEST(RdpDasm, CommandTexts) {
  const DasmCase cases[] = {
      {{0x2D000000, 0x005003C0}, 8, "Set_Scissor            0.00, 0.00, 320.00, 240.00", 8},
      {{0x2D004002, 0x02FFF009}, 8, "Set_Scissor            1.00, 0.50, 1023.75, 2.25", 8},
      {{0x35480420, 0x07000000}, 8, "Set_Tile               7, CI, 8-bit, 16, 0100", 8},
      {{0x35FFFFFF, 0x00000000}, 8, "Set_Tile               0, ???, 32-bit, 4088, 0FF8", 8},
      {{0x35100000, 0x00000000}, 8, "Set_Tile               0, RGBA, 16-bit, 0, 0000", 8},
      {{0x35680000, 0x00000000}, 8, "Set_Tile               0, IA, 8-bit, 0, 0000", 8},
      {{0x24000000, 0x01000000, 0x0020FFE0, 0x04000400},
       16,
       "Texture_Rectangle      1, 0.00, 0.00, 0.00, 0.00,  1.0000, -1.0000, 1.0000, 1.0000",
       16},
      // The lower-right corner comes from w0 and is printed after the upper-left one.
      {{0x245003C0, 0x01000000, 0x0020FFE0, 0x04000400},
       16,
       "Texture_Rectangle      1, 0.00, 0.00, 320.00, 240.00,  1.0000, -1.0000, 1.0000, 1.0000",
       16},
      // The flipped rectangle keeps the word order of s and t in its labels.
      {{0x25280020, 0x03140010, 0x00100040, 0xFE000200},
       16,
       "Texture_Rectangle_Flip 3, 80.00, 4.00, 160.00, 8.00,  0.5000, 2.0000, -0.5000, 0.5000",
       16},
      {{0x24000000, 0x00000000}, 8, "ERROR: Texture_Rectangle length = 8\n", 0},
      {{0x25000000, 0x00000000, 0x00000000}, 12, "ERROR: Texture_Rectangle length = 12\n", 0},
      {{0x2D000000}, 4, "ERROR: length = 4\n", 0},
      {{0x08000000}, 0, "ERROR: length = 0\n", 0},
      {{0x08000000}, -4, "ERROR: length = -4\n", 0},
      {{0x00000000, 0x00000000}, 8, "No Op", 8},
      {{0x26000000, 0x00000000}, 8, "Sync_Load", 8},
      {{0x27000000, 0x00000000}, 8, "Sync_Pipe", 8},
      {{0x28000000, 0x00000000}, 8, "Sync_Tile", 8},
      {{0x29000000, 0x00000000}, 8, "Sync_Full", 8},
      // Only bits 29..24 are the opcode.
      {{0xE9000000, 0x00000000}, 8, "Sync_Full", 8},
      {{0x2E000000, 0x1234ABCD}, 8, "Set_Prim_Depth         1234, ABCD", 8},
      {{0x2F0A1B2C, 0x3D4E5F60}, 8, "Set_Other_Modes        2F0A1B2C 3D4E5F60", 8},
      {{0x30000000, 0x050F0000}, 8, "Load_TLUT              5, 0.00, 0.00, 60.00, 0.00", 8},
      {{0x32004008, 0x0607C07C}, 8, "Set_Tile_Size          6, 1.00, 2.00, 31.00, 31.00", 8},
      {{0x33ABCDEF, 0x02FEDCBA}, 8, "Load_Block             2, ABC, DEF, FED, CBA", 8},
      {{0x34004004, 0x0707C03C}, 8, "Load_Tile              7, 1.00, 1.00, 31.00, 15.00", 8},
      // Fill rectangle: lower-right corner (w0) last.
      {{0x364FC3BC, 0x00000000}, 8, "Fill_Rectangle         0.00, 0.00, 319.00, 239.00", 8},
      {{0x37000000, 0xFF7F0102}, 8, "Set_Fill_Color         R: 255, G: 127, B: 1, A: 2", 8},
      {{0x38000000, 0x10203040}, 8, "Set_Fog_Color          R: 16, G: 32, B: 48, A: 64", 8},
      {{0x39000000, 0x01020304}, 8, "Set_Blend_Color        R: 1, G: 2, B: 3, A: 4", 8},
      {{0x3A001F80, 0xC0A08060},
       8,
       "Set_Prim_Color         31, 128, R: 192, G: 160, B: 128, A: 96",
       8},
      {{0x3B000000, 0x00FF00FF}, 8, "Set_Env_Color          R: 0, G: 255, B: 0, A: 255", 8},
      {{0x3C121824, 0xFF2FFFFF}, 8, "Set_Combine            3C121824 FF2FFFFF", 8},
      {{0x3D10013F, 0x00100000}, 8, "Set_Texture_Image      RGBA, 16-bit, 320, 00100000", 8},
      // The printed width takes nine bits: 0x3FF prints as 512.
      {{0x3D4803FF, 0x80000000}, 8, "Set_Texture_Image      CI, 8-bit, 512, 80000000", 8},
      {{0x3E000000, 0x003DA800}, 8, "Set_Mask_Image         003DA800", 8},
      {{0x3F18013F, 0x00200000}, 8, "Set_Color_Image        RGBA, 32-bit, 320, 00200000", 8},
      {{0x3F8003FF, 0x00000000}, 8, "Set_Color_Image        I, 4-bit, 512, 00000000", 8},
      {{0x3F200000, 0x00000000}, 8, "Set_Color_Image        YUV, 4-bit, 1, 00000000", 8},
      // Commands the renderer ignores and opcodes without a command.
      {{0x2C123456, 0x789ABCDE}, 8, "??? (2C123456 789ABCDE)", 8},
      {{0x2A000000, 0x00000001}, 8, "??? (2A000000 00000001)", 8},
      {{0x2B000000, 0x00000002}, 8, "??? (2B000000 00000002)", 8},
      {{0x01000000, 0x00000000}, 8, "??? (01000000 00000000)", 8},
      {{0x07000000, 0x00000000}, 8, "??? (07000000 00000000)", 8},
      {{0x10000000, 0x00000000}, 8, "??? (10000000 00000000)", 8},
      {{0x23000000, 0x00000000}, 8, "??? (23000000 00000000)", 8},
      {{0x31000000, 0xFFFFFFFF}, 8, "??? (31000000 FFFFFFFF)", 8},
  };
  for (const DasmCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << "w0 " << c.words[0] << std::dec << " length " << c.length);
    int result = -1;
    EXPECT_EQ(dasm(c.words, c.length, &result), c.text);
    EXPECT_EQ(result, c.result);
  }
}

// Triangles print only their first two words but return their full length, even when
// only those two words are available.
TEST(RdpDasm, TrianglesReturnTheirFullLength) {
  const struct {
    uint32_t op;
    const char* name;
    int length;
  } triangles[] = {
      {0x08, "Tri_NoShade", 32},   {0x09, "TriZ_NoShade", 48},   {0x0A, "Tri_Tex", 96},
      {0x0B, "TriZ_Tex", 112},     {0x0C, "Tri_Shade", 96},      {0x0D, "TriZ_Shade", 112},
      {0x0E, "Tri_TexShade", 160}, {0x0F, "TriZ_TexShade", 176},
  };
  for (const auto& t : triangles) {
    SCOPED_TRACE(t.name);
    const uint32_t w0 = (t.op << 24) | 0x0080012C;
    const std::vector<uint32_t> words = {w0, 0x00F00064};
    char expected[64];
    snprintf(expected, sizeof(expected), "%s (%08X 00F00064)", t.name, w0);
    int result = -1;
    EXPECT_EQ(dasm(words, 8, &result), expected);
    EXPECT_EQ(result, t.length);
  }
}

// Every opcode outside the triangles and the texture rectangles is an 8-byte command.
TEST(RdpDasm, LengthOfEveryOpcode) {
  for (uint32_t op = 0; op < 64; op++) {
    SCOPED_TRACE(testing::Message() << "opcode " << op);
    int expected = 8;
    if (op >= 0x08 && op <= 0x0F) {
      const int tri[8] = {32, 48, 96, 112, 96, 112, 160, 176};
      expected = tri[op - 0x08];
    } else if (op == 0x24 || op == 0x25) {
      expected = 16;
    }
    std::vector<uint32_t> words = {op << 24, 0, 0, 0};
    int result = -1;
    dasm(words, 16, &result);
    EXPECT_EQ(result, expected);
  }
}

// The command is taken at words[index], not at words[0].
TEST(RdpDasm, ReadsTheCommandAtItsIndex) {
  const uint32_t words[] = {0x29000000, 0x00000000, 0x2D000000, 0x005003C0,
                            0x24000000, 0x02000000, 0x00400020, 0x08000400};
  char buf[RDP_DASM_BUFFER_BYTES];
  EXPECT_EQ(rdp_dasm(words, 2, 8, buf), 8);
  EXPECT_STREQ(buf, "Set_Scissor            0.00, 0.00, 320.00, 240.00");
  EXPECT_EQ(rdp_dasm(words, 4, 16, buf), 16);
  EXPECT_STREQ(buf,
               "Texture_Rectangle      2, 0.00, 0.00, 0.00, 0.00,  2.0000, 1.0000, 2.0000, 1.0000");
}

// The widest values of every opcode fit the 106-byte buffer; the widest of all, a
// texture rectangle with the largest corners and the most negative s, t and steps,
// is 105 characters.
TEST(RdpDasm, WidestTextsFitTheBuffer) {
  const char guard = 0x5A;
  const int slack = 32;
  char area[RDP_DASM_BUFFER_BYTES + slack];

  memset(area, guard, sizeof(area));
  const uint32_t widest[] = {0x24FFFFFF, 0x07FFFFFF, 0x80008000, 0x80008000};
  EXPECT_EQ(rdp_dasm(widest, 0, 16, area), 16);
  EXPECT_STREQ(area,
               "Texture_Rectangle      7, 1023.75, 1023.75, 1023.75, 1023.75,  -1024.0000, "
               "-1024.0000, -32.0000, -32.0000");
  EXPECT_EQ(strlen(area), static_cast<size_t>(RDP_DASM_BUFFER_BYTES - 1));

  const uint32_t fields[] = {0x00FFFFFF, 0x00FFF000, 0x00000FFF, 0x0000F000};
  for (uint32_t op = 0; op < 64; op++) {
    for (uint32_t f : fields) {
      SCOPED_TRACE(testing::Message() << "opcode " << op << " fields " << std::hex << f);
      memset(area, guard, sizeof(area));
      const uint32_t words[] = {(op << 24) | f, 0xFFFFFFFF, 0x80007FFF, 0x7FFF8000};
      rdp_dasm(words, 0, 16, area);
      EXPECT_LT(strlen(area), static_cast<size_t>(RDP_DASM_BUFFER_BYTES));
      for (int i = RDP_DASM_BUFFER_BYTES; i < static_cast<int>(sizeof(area)); i++) {
        ASSERT_EQ(area[i], guard) << "written past the buffer at " << i;
      }
    }
  }
}

}  // namespace
