// The settings file: a table of files and the values they leave. The file is written as
// Plugin/brindor.conf in this test's own working directory.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "plugin/plugin.h"
#include "plugin/rgl_settings.h"

namespace {

// A pointer to member lets a table row name a field and apply it both to the global rglSettings
// and to the expected copy.
typedef int rglSettings_t::*Field;

// Each field has a value of its own, so a setting stored in the wrong field, or a field reset
// without being named, shows as a mismatch.
const rglSettings_t kBaseline = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};

struct SettingsCase {
  const char* name;
  const char* game;  // padded with spaces to 20 bytes in the header
  std::string file;
  std::vector<std::pair<Field, int>> changes;  // every other field keeps its baseline
};

uint8_t header[0x40];

// Writes the name to bytes 0x20 to 0x33, filled up with spaces. The XOR with 3 reverses the bytes
// inside each 32-bit word: character 0 goes to 0x23 and character 3 to 0x20. Characters past the
// twentieth are dropped.
void setGame(const char* name) {
  size_t n = strlen(name);
  for (uint32_t i = 0; i < 20; i++) header[(0x20 + i) ^ 3] = i < n ? (uint8_t)name[i] : ' ';
}

// Mode wb truncates, so nothing of the previous case's file remains. The result of mkdir is
// ignored because the directory exists already from the second call on. A failed ASSERT_NE returns
// from this helper, not from the test that called it.
void writeFile(const std::string& text) {
  mkdir("Plugin", 0755);
  FILE* f = fopen("Plugin/brindor.conf", "wb");
  ASSERT_NE(f, nullptr);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// Goes through the member pointers so that a failure prints the key concerned. A field added to
// rglSettings_t is compared only once it has a row here.
void expectSettings(const rglSettings_t& want) {
  const struct {
    const char* key;
    Field field;
  } fields[] = {
      {"hires_fb", &rglSettings_t::hires_fb},     {"res_x", &rglSettings_t::res_x},
      {"res_y", &rglSettings_t::res_y},           {"fs_res_x", &rglSettings_t::fs_res_x},
      {"fs_res_y", &rglSettings_t::fs_res_y},     {"fb_info", &rglSettings_t::fb_info},
      {"force_swap", &rglSettings_t::force_swap}, {"threaded", &rglSettings_t::threaded},
      {"async", &rglSettings_t::async},           {"no_npot_fbos", &rglSettings_t::no_npot_fbos},
      {"lowres", &rglSettings_t::lowres}};
  for (const auto& f : fields) EXPECT_EQ(rglSettings.*f.field, want.*f.field) << f.key;
}

// A xorshift generator with a fixed seed: the 4000 bytes look random but are the same on every
// run, so a failure can be repeated.
std::string garbage() {
  std::string s;
  uint32_t x = 0x9E3779B9;
  for (int i = 0; i < 4000; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s.push_back((char)(x & 0xFF));
  }
  return s;
}

}  // namespace

TEST(Settings, FilesAndTheValuesTheyLeave) {
  // Read as several lines, this comment's tail would be a setting.
  const std::string longComment = "#" + std::string(253, 'x') + "res_x = 9";
  // The '=' comes after 5 + 260 = 265 characters, beyond the 254 that are read, so no value is
  // found and res_y keeps its baseline.
  const std::string longSetting = "res_y" + std::string(260, ' ') + "= 5";
  // The NULs are appended singly because a string built from a literal stops at the first one.
  // Only res_x counts: res_y follows a NUL on the same line, and the fb_info line begins with one.
  std::string nulLine = "res_x = 5";
  nulLine += '\0';
  nulLine += "res_y = 6\n";
  nulLine += '\0';
  nulLine += "fb_info = 7\n";
  const SettingsCase cases[] = {
      {"white space around '='",
       "ZELDA",
       "res_x = 800\nres_y =900\nfs_res_x= 1000\nfs_res_y=1100\n  hires_fb \t=\t 0  trailing\n"
       "lowres = 1 # a remark\nasync = -3\nno_npot_fbos = +7\nforce_swap = x\nunknown = 5\n"
       "Res_x = 1\nthreaded =\n",
       {{&rglSettings_t::res_x, 800},
        {&rglSettings_t::res_y, 900},
        {&rglSettings_t::hires_fb, 0},
        {&rglSettings_t::lowres, 1},
        {&rglSettings_t::async, -3},
        {&rglSettings_t::no_npot_fbos, 7}}},
      {"comments",
       "ZELDA",
       "#res_x = 1\n  #res_y = 2\n# only words\n#\nfb_info = 0 #res_x = 3\n",
       {{&rglSettings_t::fb_info, 0}}},
      {"game and override sections",
       "ZELDA",
       "res_x = 1\n[OTHER]\nres_x = 2\nres_y = 2\n[ZELDA]\nres_y = 3\n[override]\nfb_info = 0\n"
       "[OTHER]\nlowres = 9\n",
       {{&rglSettings_t::res_x, 1}, {&rglSettings_t::res_y, 3}, {&rglSettings_t::fb_info, 0}}},
      {"two sections for one game, later lines win",
       "ZELDA",
       "[ZELDA]\nres_x = 10\n[X]\nres_x = 11\n[ZELDA]\nres_y = 12\nres_x = 13\n[override]\n"
       "res_y = 14\n",
       {{&rglSettings_t::res_x, 13}, {&rglSettings_t::res_y, 14}}},
      {"section names are exact and case-sensitive",
       "ZELDA",
       "[zelda]\nres_x = 5\n[ZELDA ]\nres_y = 5\n[ZELD]\nlowres = 5\n[ZELDA] remark\n"
       "fs_res_x = 6\n",
       {{&rglSettings_t::fs_res_x, 6}}},
      {"Windows line endings",
       "ZELDA",
       "res_x = 640\r\n[OTHER]\r\nres_x = 1\r\n[ZELDA]\r\nres_y = 77\r\n# c\r\n",
       {{&rglSettings_t::res_x, 640}, {&rglSettings_t::res_y, 77}}},
      {"three-letter name padded with spaces",
       "ABC",
       "[ABC]\nres_x = 3\n",
       {{&rglSettings_t::res_x, 3}}},
      {"twenty-letter name",
       "ABCDEFGHIJKLMNOPQRST",
       "[ABCDEFGHIJKLMNOPQRS]\nres_x = 1\n[ABCDEFGHIJKLMNOPQRST]\nres_y = 2\n",
       {{&rglSettings_t::res_y, 2}}},
      {"header without ']' within 21 characters names no game",
       "ZELDA",
       "res_x = 1\n[ZELDA\nres_x = 2\n[override\nres_x = 3\n[ABCDEFGHIJKLMNOPQRSTU]\n"
       "res_y = 4\n[ABCDEFGHIJKLMNOPQRSTUV]\nres_y = 5\n",
       {{&rglSettings_t::res_x, 1}}},
      {"a lone '[' is no header",
       "ZELDA",
       "[OTHER]\nres_x = 1\n[\nres_x = 2\n[ZELDA]\n[\nres_y = 3\n",
       {{&rglSettings_t::res_y, 3}}},
      {"the rest of a line past 254 characters is skipped",
       "ZELDA",
       longComment + "\n" + longSetting + "\nlowres = 4\n",
       {{&rglSettings_t::lowres, 4}}},
      {"numbers beyond an int are clamped",
       "ZELDA",
       "res_x = 99999999999\nres_y = -99999999999\nfs_res_x = 2147483647\n",
       {{&rglSettings_t::res_x, INT_MAX},
        {&rglSettings_t::res_y, INT_MIN},
        {&rglSettings_t::fs_res_x, INT_MAX}}},
      {"binary garbage",
       "ZELDA",
       garbage() + "\n[override]\nres_x = 321\n",
       {{&rglSettings_t::res_x, 321}}},
      {"NUL bytes end the line's text", "ZELDA", nulLine, {{&rglSettings_t::res_x, 5}}},
      {"empty file", "ZELDA", "", {}},
  };
  memset(&gfx, 0, sizeof gfx);
  gfx.HEADER = header;
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    setGame(c.game);
    writeFile(c.file);
    // A read changes just the fields named in the file, so without this the values of one case
    // would leak into the next.
    rglSettings = kBaseline;
    EXPECT_EQ(rglReadSettings(), 0);
    rglSettings_t want = kBaseline;
    for (const auto& change : c.changes) want.*change.first = change.second;
    expectSettings(want);
  }
  gfx.HEADER = nullptr;
}

// The first read proves that the file is found at this path; only then does the -1 after unlink
// show that its absence is reported.
TEST(Settings, MissingFileChangesNothing) {
  char cwd[512];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  writeFile("res_x = 1\n");
  rglSettings = kBaseline;
  ASSERT_EQ(rglReadSettings(), 0);
  EXPECT_EQ(rglSettings.res_x, 1);
  // The working directory was taken by the first read, inside this directory.
  EXPECT_EQ(std::string(rgl_cwd), std::string(cwd));
  ASSERT_EQ(unlink("Plugin/brindor.conf"), 0);
  rglSettings = kBaseline;
  EXPECT_EQ(rglReadSettings(), -1);
  expectSettings(kBaseline);
}

// The memset leaves gfx.HEADER null. The empty name matches the section [] and gives res_x = 2,
// while [ZELDA] is skipped and res_y keeps its baseline.
TEST(Settings, NoRomHeaderReadsAsAnEmptyGameName) {
  memset(&gfx, 0, sizeof gfx);
  writeFile("[]\nres_x = 2\n[ZELDA]\nres_y = 3\n");
  rglSettings = kBaseline;
  EXPECT_EQ(rglReadSettings(), 0);
  rglSettings_t want = kBaseline;
  want.res_x = 2;
  expectSettings(want);
}
