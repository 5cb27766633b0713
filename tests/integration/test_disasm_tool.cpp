// brindor-disasm as a user runs it: the built binary, fed raw files and hexadecimal
// words on standard input, with its listing, messages and exit status checked.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "runtool.h"

namespace {

const char* const kTool = BRINDOR_BUILD_DIR "/brindor-disasm";

RunResult runTool(const std::vector<std::string>& args, const std::string& input = "") {
  RunResult r = runProgram(kTool, args, input);
  EXPECT_NE(r.status, 127) << "could not run " << kTool;
  return r;
}

// A raw stream: each 32-bit word big-endian, high word of each command word first.
std::string rawBytes(const std::vector<uint32_t>& words) {
  std::string bytes;
  for (uint32_t w : words) {
    bytes.push_back(static_cast<char>(w >> 24));
    bytes.push_back(static_cast<char>(w >> 16));
    bytes.push_back(static_cast<char>(w >> 8));
    bytes.push_back(static_cast<char>(w));
  }
  return bytes;
}

std::string hexWords(const std::vector<uint32_t>& words) {
  std::string text;
  char word[16];
  for (uint32_t w : words) {
    snprintf(word, sizeof(word), "%08X\n", w);
    text += word;
  }
  return text;
}

const std::vector<uint32_t> kSmallStream = {
    0x2D000000, 0x005003C0,                                      // Set_Scissor
    0x35480420, 0x07000000,                                      // Set_Tile
    0x245003C0, 0x01000000, 0x0020FFE0, 0x04000400,              // Texture_Rectangle
    0x08000123, 0x00456789, 1,          2,          3, 4, 5, 6,  // Tri_NoShade, 32 bytes
    0x29000000, 0x00000000,                                      // Sync_Full
};
const char* const kSmallListing =
    "00000000: Set_Scissor            0.00, 0.00, 320.00, 240.00\n"
    "00000008: Set_Tile               7, CI, 8-bit, 16, 0100\n"
    "00000010: Texture_Rectangle      1, 0.00, 0.00, 320.00, 240.00,  1.0000, -1.0000, 1.0000, "
    "1.0000\n"
    "00000020: Tri_NoShade (08000123 00456789)\n"
    // YH 0x2789 is negative in 14 bits: -6263 quarter lines.
    "          right-major level=0 tile=0 YL=72.75 YM=17.25 YH=-1565.75\n"
    "          XL=0.0000 DxLDy=0.0000 XH=0.0000 DxHDy=0.0001 XM=0.0001 DxMDy=0.0001\n"
    "00000040: Sync_Full\n";

// The listing without the lines printed under a command (fields, edges, combiner).
std::string commandLines(const std::string& listing) {
  std::string out;
  std::istringstream lines(listing);
  for (std::string l; std::getline(lines, l);)
    if (l.compare(0, 10, "          ") != 0) out += l + "\n";
  return out;
}

// The listing without the Set_Other_Modes fields, the lines under each Set_Other_Modes.
std::string withoutModeFields(const std::string& listing) {
  std::string out;
  std::istringstream lines(listing);
  bool inModes = false;
  for (std::string l; std::getline(lines, l);) {
    bool indented = l.compare(0, 10, "          ") == 0;
    if (!indented) inModes = l.find("Set_Other_Modes") != std::string::npos;
    if (!(indented && inModes)) out += l + "\n";
  }
  return out;
}

TEST(DisasmTool, RawFileAndHexWordsGiveTheSameListing) {
  writeFileBytes("small.bin", rawBytes(kSmallStream));
  RunResult raw = runTool({"--raw", "small.bin"});
  EXPECT_EQ(raw.status, 0);
  EXPECT_EQ(raw.out, kSmallListing);
  EXPECT_EQ(raw.err, "");

  RunResult rawStdin = runTool({"--raw", "-"}, rawBytes(kSmallStream));
  EXPECT_EQ(rawStdin.status, 0);
  EXPECT_EQ(rawStdin.out, kSmallListing);

  // With or without 0x, either case, any white space, no final line end.
  const std::string hex =
      "0x2D000000 005003c0\n\t0X35480420   0x07000000\r\n245003C0 01000000 0x0020ffe0 4000400\n"
      "08000123 0x00456789 1 2 3 4 5 6\n29000000 0";
  RunResult text = runTool({}, hex);
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, kSmallListing);
  EXPECT_EQ(text.err, "");
}

// A stream much longer than the longest command, of commands of every length, so that
// commands straddle every refill of the tool's reading window.
TEST(DisasmTool, LongStreamKeepsEveryOffset) {
  std::vector<uint32_t> words;
  std::string expected;
  char line[160];
  uint32_t offset = 0;
  for (uint32_t i = 0; i < 40; i++) {
    const uint32_t tri = 0x0F000000 | i;
    words.push_back(tri);
    words.push_back(i * 3);
    for (int k = 2; k < 44; k++) words.push_back(0xFFFFFFFF);
    snprintf(line, sizeof(line), "%08X: TriZ_TexShade (%08X %08X)\n", offset, tri, i * 3);
    expected += line;
    offset += 176;

    words.insert(words.end(), {0x24000000, (i & 7) << 24, 0x00200020, 0x04000400});
    snprintf(line, sizeof(line),
             "%08X: Texture_Rectangle      %u, 0.00, 0.00, 0.00, 0.00,  1.0000, 1.0000, 1.0000, "
             "1.0000\n",
             offset, i & 7);
    expected += line;
    offset += 16;

    words.insert(words.end(), {0x2D000000, 0x005003C0});
    snprintf(line, sizeof(line), "%08X: Set_Scissor            0.00, 0.00, 320.00, 240.00\n",
             offset);
    expected += line;
    offset += 8;

    words.insert(words.end(), {0x08000000, i, 0, 0, 0, 0, 0, 0});
    snprintf(line, sizeof(line), "%08X: Tri_NoShade (08000000 %08X)\n", offset, i);
    expected += line;
    offset += 32;
  }
  // The triangles' edges are under them; this is about the offsets of the commands.
  writeFileBytes("long.bin", rawBytes(words));
  RunResult raw = runTool({"--raw", "long.bin"});
  EXPECT_EQ(raw.status, 0);
  EXPECT_EQ(commandLines(raw.out), expected);
  EXPECT_EQ(raw.err, "");

  RunResult text = runTool({}, hexWords(words));
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, raw.out);
}

TEST(DisasmTool, CombinerDescriptionUnderEachSetCombine) {
  const std::vector<uint32_t> words = {
      0x3CFFFFFF, 0xFFFE793C,  // before any Set_Other_Modes: one cycle
      0x2F000000, 0x00000000,  // one cycle
      0x3CFFFFFF, 0xFFFE793C,  // colour and alpha: shade, in both cycles
      0x3CFFFFFF, 0xFFFE79FF,  // shade in the first cycle only, which one cycle does not run
      0x2F200000, 0x00000000,  // copy
      0x3CFFFFFF, 0xFFFE793C,  //
      0x2F300000, 0x00000000,  // fill
      0x3CFFFFFF, 0xFFFE793C,  //
      0x2F100000, 0x4B810000,  // two cycles; blender p0 1, a0 2, m0 2; a1 3, b1 1
      0x3C000000, 0x00000000,  //
  };
  const std::string shade =
      "          c = [ (0 - 0) * 0 + SHADE | (0 - 0) * 0 + SHADE ]\n"
      "          PREVA*PREV + (1.0-ALPHA)*PREV\n";
  const std::string withCombiner =
      "00000000: Set_Combine            3CFFFFFF FFFE793C\n" + shade +
      "00000008: Set_Other_Modes        2F000000 00000000\n"
      "00000010: Set_Combine            3CFFFFFF FFFE793C\n" +
      shade +
      "00000018: Set_Combine            3CFFFFFF FFFE79FF\n"
      "          c = [ (0 - 0) * 0 + 0 | (0 - 0) * 0 + 0 ]\n"
      "          PREVA*PREV + (1.0-ALPHA)*PREV\n"
      "00000020: Set_Other_Modes        2F200000 00000000\n"
      "00000028: Set_Combine            3CFFFFFF FFFE793C\n"
      "          no combiner in copy mode\n"
      "00000030: Set_Other_Modes        2F300000 00000000\n"
      "00000038: Set_Combine            3CFFFFFF FFFE793C\n"
      "          no combiner in fill mode\n"
      "00000040: Set_Other_Modes        2F100000 4B810000\n"
      "00000048: Set_Combine            3C000000 00000000\n"
      "          c = [ (PREV - PREV) * PREV + PREV | (PREV - PREV) * LOD_FRACTION + PREV ]\n"
      "          c = [ (PREV - PREV) * PREV + PREV | (PREV - PREV) * LOD_FRACTION + PREV ]\n"
      "          SHADEA*FRAG + (1.0-ALPHA)*BLEND\n"
      "          0*PREV + FRAGA*PREV\n";
  // The Set_Other_Modes fields are shown by OtherModesFieldsByName.
  RunResult r = runTool({"--combiner"}, hexWords(words));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(withoutModeFields(r.out), withCombiner);
  EXPECT_EQ(r.err, "");

  // Without the option, no combiner lines.
  RunResult plain = runTool({}, hexWords(words));
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(withoutModeFields(plain.out), commandLines(withCombiner));
}

// A stream that ends inside a command: the commands before it are listed, the cut one is
// reported with the disassembler's error text, and the exit status says so.
TEST(DisasmTool, StreamEndingInsideACommand) {
  const struct {
    const char* what;
    bool raw;
    std::string input;
    const char* listing;
  } cases[] = {
      {"odd number of hex words", false, "29000000 00000000 2D000000",
       "00000000: Sync_Full\n"
       "00000008: ERROR: length = 4\n"},
      {"texture rectangle of one command word", false, "24000000 00000000",
       "00000000: ERROR: Texture_Rectangle length = 8\n"},
      {"triangle cut after 16 bytes", false, "0C000000 0 0 0", "00000000: ERROR: length = 16\n"},
      {"raw file with two bytes past a command", true,
       rawBytes({0x29000000, 0x00000000}) + std::string("\x2D\x00", 2),
       "00000000: Sync_Full\n00000008: ERROR: length = 2\n"},
      {"raw file of three bytes", true, std::string("\x29\x00\x00", 3),
       "00000000: ERROR: length = 3\n"},
      {"raw triangle of 168 of its 176 bytes", true,
       rawBytes(std::vector<uint32_t>(42, 0x0F000000)), "00000000: ERROR: length = 168\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = c.raw ? (writeFileBytes("cut.bin", c.input), runTool({"--raw", "cut.bin"}))
                        : runTool({}, c.input);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, c.listing);
    EXPECT_NE(r.err.find("ends inside the command"), std::string::npos) << r.err;
  }
}

// Input that cannot be read, and wrong usage: a message on standard error naming the
// problem, exit status 1, and nothing listed past the last good word.
TEST(DisasmTool, UnreadableInputAndBadUsage) {
  mkdir("a_directory", 0755);
  const std::string longToken(1000, 'F');
  const struct {
    std::vector<std::string> args;
    std::string input;
    const char* listing;
    const char* message;
  } cases[] = {
      {{"--raw", "missing.bin"}, "", "", "missing.bin: cannot open"},
      {{"--raw", "a_directory"}, "", "", "a_directory: read error"},
      {{}, "29000000 00000000 12G4 0", "00000000: Sync_Full\n", "word 3 \"12G4\""},
      {{}, "123456789", "", "word 1 \"123456789\" is not a 32-bit hexadecimal number"},
      {{}, "29000000 0x", "", "word 2 \"0x\""},
      {{}, "0x-1", "", "\"0x-1\""},
      {{},
       longToken,
       "",
       "\"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF...\""},
      {{"--bogus"}, "", "", "unknown argument \"--bogus\""},
      {{"missing.cap"}, "", "", "missing.cap: cannot open"},
      // A capture is read twice: a device or a pipe that never ends is refused.
      {{"/dev/zero"}, "", "", "/dev/zero: not a regular file"},
      {{"a.cap", "b.cap"}, "", "", "unknown argument \"b.cap\""},
      {{"--raw"}, "", "", "--raw needs a file name"},
      {{"--raw", "a", "--raw", "b"}, "", "", "--raw given twice"},
      {{"--capture", "game.cap"}, "", "", "unknown argument \"--capture\""},
      {{"--raw", "small.bin", "x.cap"}, "", "", "either --raw FILE or a capture file"},
  };
  for (const auto& c : cases) {
    std::string cmd;
    for (const std::string& a : c.args) cmd += a + " ";
    SCOPED_TRACE(cmd + "< " + c.input.substr(0, 40));
    RunResult r = runTool(c.args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.listing);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.compare(0, 16, "brindor-disasm: "), 0) << r.err;
  }
}

TEST(DisasmTool, HelpAndEmptyInput) {
  RunResult help = runTool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.compare(0, 21, "usage: brindor-disasm"), 0) << help.out;
  EXPECT_NE(help.out.find("--raw FILE"), std::string::npos);
  EXPECT_NE(help.out.find("--combiner"), std::string::npos);
  EXPECT_EQ(help.err, "");

  writeFileBytes("empty.bin", "");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--raw", "empty.bin"}, std::vector<std::string>{}}) {
    RunResult r = runTool(args, " \n\t ");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// Set_Other_Modes words of known fields: every field is printed by name under the line.
TEST(DisasmTool, OtherModesFieldsByName) {
  const struct {
    uint32_t w0, w1;
    const char* fields;
  } cases[] = {
      // Two cycles, bilinear with both bi_lerps, alpha dither pattern inverted; blender
      // cycle 0 MEM*SHADE_A + BLEND*(1-A), cycle 1 IN*0 + IN*MEM_A; transparent depth
      // from the primitive, zapped coverage, antialias, alpha compare.
      {0x2F102C10, 0x4B810ABF,
       "          cycle_type=2-cycle atomic_prim=0 persp_tex=0 detail_tex=0 sharpen_tex=0 "
       "tex_lod=0\n"
       "          tlut=0 tlut_type=RGBA16 sample_type=bilinear mid_texel=0 bi_lerp0=1 "
       "bi_lerp1=1 convert_one=0 key=0\n"
       "          rgb_dither=magic-square alpha_dither=inverted-pattern\n"
       "          blend_cycle0=MEM*SHADE_A + BLEND*1-A blend_cycle1=IN*0 + IN*MEM_A "
       "force_blend=0\n"
       "          alpha_compare=1 dither_alpha=1 z_compare=1 z_update=1 z_mode=transparent "
       "z_source=primitive\n"
       "          antialias=1 cvg_dest=zap color_on_cvg=1 image_read=0 cvg_times_alpha=0 "
       "alpha_cvg_select=0\n"},
      // Copy mode with an IA16 TLUT, perspective, detail, sharpen, LOD, atomic, mid-texel,
      // convert and key; no dither; blender FOG*FOG_A + MEM*1 in cycle 0 (P0 3, A0 1,
      // M0 1, B0 2), force blend, decal depth, save coverage, image read, coverage times
      // alpha, alpha from coverage.
      {0x2FAFD3F0, 0xC4487F40,
       "          cycle_type=copy atomic_prim=1 persp_tex=1 detail_tex=1 sharpen_tex=1 "
       "tex_lod=1\n"
       "          tlut=1 tlut_type=IA16 sample_type=point mid_texel=1 bi_lerp0=0 bi_lerp1=0 "
       "convert_one=1 key=1\n"
       "          rgb_dither=none alpha_dither=none\n"
       "          blend_cycle0=FOG*FOG_A + MEM*1 blend_cycle1=IN*IN_A + IN*1-A force_blend=1\n"
       "          alpha_compare=0 dither_alpha=0 z_compare=0 z_update=0 z_mode=decal "
       "z_source=pixel\n"
       "          antialias=0 cvg_dest=save color_on_cvg=0 image_read=1 cvg_times_alpha=1 "
       "alpha_cvg_select=1\n"},
  };
  for (const auto& c : cases) {
    char line[64];
    snprintf(line, sizeof(line), "00000000: Set_Other_Modes        %08X %08X\n", c.w0, c.w1);
    SCOPED_TRACE(line);
    RunResult r = runTool({}, hexWords({c.w0, c.w1}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(line) + c.fields);
  }
}

// Set_Fill_Color shows the pixels of the colour image it fills: two 5551 pixels in a
// 16-bit image, the 8888 colour in a 32-bit one, four bytes in an 8-bit one, and the
// four bytes unnamed before any Set_Color_Image.
TEST(DisasmTool, FillColorFollowsTheColourImage) {
  const std::vector<uint32_t> words = {
      0x37000000, 0x12345678,  // no colour image yet
      0x3F100000, 0x00200000,  // RGBA 16-bit
      0x37000000, 0xF801003F,  // red, then blue, each with coverage 1
      0x3F180000, 0x00300000,  // RGBA 32-bit
      0x37000000, 0x12345678,  //
      0x3F880000, 0x00400000,  // I 8-bit
      0x37000000, 0x12345678,  //
  };
  RunResult r = runTool({}, hexWords(words));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "00000000: Set_Fill_Color         R: 18, G: 52, B: 86, A: 120\n"
            "00000008: Set_Color_Image        RGBA, 16-bit, 1, 00200000\n"
            "00000010: Set_Fill_Color         5551 (R: 31, G: 0, B: 0, A: 1) "
            "(R: 0, G: 0, B: 31, A: 1)\n"
            "00000018: Set_Color_Image        RGBA, 32-bit, 1, 00300000\n"
            "00000020: Set_Fill_Color         8888 R: 18, G: 52, B: 86, A: 120\n"
            "00000028: Set_Color_Image        I, 8-bit, 1, 00400000\n"
            "00000030: Set_Fill_Color         8-bit 18, 52, 86, 120\n");
}

// A triangle with shade, texture and depth: its edges in decimals under its line, and
// with --verbose every coefficient, integer and fraction halves joined.
TEST(DisasmTool, TriangleEdgesAndCoefficients) {
  const std::vector<uint32_t> words = {
      // Left major, level 2, tile 3; YL 100.5, YM 50.25, YH -10 (s11.2).
      0x0F930192, 0x00C93FD8,
      // XL 20.5, DxLDy -1.5, XH 300.25, DxHDy 0.75, XM -2, DxMDy 0 (s15.16).
      0x00148000, 0xFFFE8000, 0x012C4000, 0x0000C000, 0xFFFE0000, 0x00000000,
      // Shade: R 200.5 (DDx 1.5), G -3.25 (DDe -0.5), B 16, A 255 (DDy 2.25).
      0x00C8FFFC, 0x001000FF, 0x00010000, 0x00000000, 0x8000C000, 0x00000000, 0x80000000,
      0x00000000, 0x0000FFFF, 0x00000000, 0x00000000, 0x00000002, 0x00008000, 0x00000000,
      0x00000000, 0x00004000,
      // Texture: S 32 (DDx 0.25), T -0.5, W 0.5.
      0x0020FFFF, 0x00000000, 0x00000000, 0x00000000, 0x00008000, 0x80000000, 0x40000000,
      0x00000000, 0, 0, 0, 0, 0, 0, 0, 0,
      // Depth: Z 1000.5, DDx -2, DDe 0.25, DDy 0.
      0x03E88000, 0xFFFE0000, 0x00004000, 0x00000000};
  const std::string edges =
      "00000000: TriZ_TexShade (0F930192 00C93FD8)\n"
      "          left-major level=2 tile=3 YL=100.50 YM=50.25 YH=-10.00\n"
      "          XL=20.5000 DxLDy=-1.5000 XH=300.2500 DxHDy=0.7500 XM=-2.0000 DxMDy=0.0000\n";
  const std::string coefficients =
      "          shade R=200.50000 DDx=1.50000 DDe=0.00000 DDy=0.00000\n"
      "          shade G=-3.25000 DDx=0.00000 DDe=-0.50000 DDy=0.00000\n"
      "          shade B=16.00000 DDx=0.00000 DDe=0.00000 DDy=0.00000\n"
      "          shade A=255.00000 DDx=0.00000 DDe=0.00000 DDy=2.25000\n"
      "          texture S=32.00000 DDx=0.25000 DDe=0.00000 DDy=0.00000\n"
      "          texture T=-0.50000 DDx=0.00000 DDe=0.00000 DDy=0.00000\n"
      "          texture W=0.50000 DDx=0.00000 DDe=0.00000 DDy=0.00000\n"
      "          depth Z=1000.50000 DDx=-2.00000 DDe=0.25000 DDy=0.00000\n";
  ASSERT_EQ(words.size(), 44u);
  RunResult plain = runTool({}, hexWords(words));
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, edges);
  RunResult verbose = runTool({"--verbose"}, hexWords(words));
  EXPECT_EQ(verbose.status, 0);
  EXPECT_EQ(verbose.out, edges + coefficients);
}

}  // namespace
