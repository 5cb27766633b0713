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
    "00000040: Sync_Full\n";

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
  writeFileBytes("long.bin", rawBytes(words));
  RunResult raw = runTool({"--raw", "long.bin"});
  EXPECT_EQ(raw.status, 0);
  EXPECT_EQ(raw.out, expected);
  EXPECT_EQ(raw.err, "");

  RunResult text = runTool({}, hexWords(words));
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, expected);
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
  RunResult r = runTool({"--combiner"}, hexWords(words));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, withCombiner);
  EXPECT_EQ(r.err, "");

  // Without the option, the listing has one line per command and nothing else.
  RunResult plain = runTool({}, hexWords(words));
  EXPECT_EQ(plain.status, 0);
  std::string commandsOnly;
  std::istringstream lines(withCombiner);
  for (std::string l; std::getline(lines, l);) {
    if (l.compare(0, 10, "          ") != 0) commandsOnly += l + "\n";
  }
  EXPECT_EQ(plain.out, commandsOnly);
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

}  // namespace
