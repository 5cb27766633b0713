// The real mupen64plus core runs the test cartridges with mupen64plus-video-brindor.so as
// its video plugin and rsp-hle as its RSP: one that double-buffers, one that draws once
// into the buffer it shows and never flips. The cartridge's boot code hands two RDP
// command lists to the RDP in turn and shows a list's picture only after the DP interrupt
// of that list has reached the core; the front end takes the picture through ReadScreen2.
// The picture must show the fill rectangle, the shaded triangle and the textured
// rectangle where the lists put them, a capture of the run must replay to the same
// pixels through libbrindor.so, and the core's screenshot command must save that picture.
#include <dirent.h>
#include <gtest/gtest.h>
#include <math.h>
#include <mupen64plus/m64p_types.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "runtool.h"
#include "tests/m64p/m64p_scene.h"
#include "xwindow.h"

using namespace m64pscene;

namespace {

// Frames the front end waits for before it takes the picture.
const int kFrames = 6;

// Every key the core's configuration holds in the plugin's section.
const char* const kSectionKeys[] = {"Version",  "res_x",    "res_y",        "fs_res_x",
                                    "fs_res_y", "hires_fb", "fb_info",      "force_swap",
                                    "threaded", "async",    "no_npot_fbos", "lowres"};

std::string cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : ".";
}

void makeDir(const std::string& path) { mkdir(path.c_str(), 0755); }

// A fresh directory for one run: the front end runs there, the plugin reads
// Plugin/brindor.conf there, the core keeps its configuration there.
std::string runDir(const std::string& name, const std::string& conf) {
  std::string dir = cwd() + "/" + name;
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str())) ADD_FAILURE() << "cannot empty " << dir;
  makeDir(dir);
  makeDir(dir + "/Plugin");
  makeDir(dir + "/config");
  makeDir(dir + "/shots");
  if (!conf.empty()) writeFileBytes(dir + "/Plugin/brindor.conf", conf);
  return dir;
}

struct EmulatorRun {
  RunResult result;
  TestPicture picture;
};

TestPicture readPpm(const std::string& path) {
  TestPicture p;
  std::string bytes = readFileBytes(path);
  int w = 0, h = 0, max = 0, n = 0;
  if (sscanf(bytes.c_str(), "P6 %d %d %d%n", &w, &h, &max, &n) != 3 || max != 255) return p;
  size_t at = (size_t)n + 1;
  if (w <= 0 || h <= 0 || bytes.size() < at + (size_t)w * h * 3) return p;
  p.width = w;
  p.height = h;
  p.pixels.resize((size_t)w * h);
  for (size_t i = 0; i < p.pixels.size(); i++) {
    const unsigned char* c = (const unsigned char*)&bytes[at + 3 * i];
    p.pixels[i] = pixRGB(c[0], c[1], c[2]);
  }
  return p;
}

TestPicture readPng(const std::string& path) {
  TestPicture p;
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
  image.format = PNG_FORMAT_RGBA;
  p.pixels.resize((size_t)image.width * image.height);
  if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    p.pixels.clear();
    return p;
  }
  p.width = (int)image.width;
  p.height = (int)image.height;
  for (uint32_t& px : p.pixels) px |= 0xFF000000u;
  return p;
}

// Runs the front end in `dir`; with `capture`, the plugin records the run there.
EmulatorRun runEmulator(const std::string& dir, const std::vector<std::string>& extra,
                        const std::string& capture = "") {
  EmulatorRun run;
  std::string here = cwd();
  if (chdir(dir.c_str())) {
    ADD_FAILURE() << "cannot enter " << dir;
    return run;
  }
  if (!capture.empty()) setenv("BRINDOR_CAPTURE", capture.c_str(), 1);
  std::vector<std::string> args = {"--core",   M64P_CORE_LIB,          "--gfx",    M64P_GFX_PLUGIN,
                                   "--rsp",    M64P_RSP_PLUGIN,        "--rom",    M64P_ROM,
                                   "--out",    dir + "/picture.ppm",   "--config", dir + "/config",
                                   "--frames", std::to_string(kFrames)};
  args.insert(args.end(), extra.begin(), extra.end());
  run.result = runProgram(M64P_FRONTEND, args);
  unsetenv("BRINDOR_CAPTURE");
  if (chdir(here.c_str())) ADD_FAILURE() << "cannot go back to " << here;
  if (run.result.status == 0) run.picture = readPpm(dir + "/picture.ppm");
  return run;
}

// ---------------------------------------------------------------- what the lists draw

int expand5(int v8) { return (int)lround((v8 >> 3) * 255.0 / 31.0); }

// Signed distance of p from the edge a-b, positive on the side of c.
double edgeDistance(double px, double py, const Corner& a, const Corner& b, const Corner& c) {
  double nx = -(b.y - a.y), ny = b.x - a.x;
  double len = sqrt(nx * nx + ny * ny);
  double d = ((px - a.x) * nx + (py - a.y) * ny) / len;
  double side = (c.x - a.x) * nx + (c.y - a.y) * ny;
  return side < 0 ? -d : d;
}

// What a window pixel must show, from its centre in RDP pixels. Pixels within `margin`
// RDP pixels of an edge are not judged: the picture's scaling, the rasterisers' edge
// rules and the VI field (one line lower on odd fields) may put them on either side.
struct Expect {
  enum { SKIP, BACKGROUND, FILL, TEXEL, SHADE } kind;
  int r, g, b, tolerance;
};

Expect expectAt(double x, double y, double margin) {
  auto inBox = [&](double x0, double y0, double x1, double y1, double m) {
    return x >= x0 + m && x <= x1 - m && y >= y0 + m && y <= y1 - m;
  };
  // The fill rectangle covers its lower-right corner pixels too.
  if (inBox(kFillX0, kFillY0, kFillX1 + 1, kFillY1 + 1, margin))
    return {Expect::FILL, expand5(kFillR), expand5(kFillG), expand5(kFillB), 4};
  if (inBox(kTexRectX0, kTexRectY0, kTexRectX1, kTexRectY1, margin)) {
    double lx = x - kTexRectX0, ly = y - kTexRectY0;
    double cell = kTexCell * kTexScale;
    double ex = fmod(lx, cell), ey = fmod(ly, cell);
    if (ex < margin || cell - ex < margin || ey < margin || cell - ey < margin)
      return {Expect::SKIP, 0, 0, 0, 0};
    Rgb c = texel((int)(lx / kTexScale), (int)(ly / kTexScale));
    return {Expect::TEXEL, expand5(c.r), expand5(c.g), expand5(c.b), 4};
  }
  const Corner* t = kTriangle;
  double d0 = edgeDistance(x, y, t[1], t[2], t[0]), d1 = edgeDistance(x, y, t[2], t[0], t[1]),
         d2 = edgeDistance(x, y, t[0], t[1], t[2]);
  if (d0 >= margin && d1 >= margin && d2 >= margin) {
    // Barycentric weights: distance to the opposite edge over the corner's own distance.
    double w0 = d0 / edgeDistance(t[0].x, t[0].y, t[1], t[2], t[0]);
    double w1 = d1 / edgeDistance(t[1].x, t[1].y, t[2], t[0], t[1]);
    double w2 = 1 - w0 - w1;
    return {Expect::SHADE, (int)lround(w0 * t[0].r + w1 * t[1].r + w2 * t[2].r),
            (int)lround(w0 * t[0].g + w1 * t[1].g + w2 * t[2].g),
            (int)lround(w0 * t[0].b + w1 * t[1].b + w2 * t[2].b), 12};
  }
  bool nearFill = inBox(kFillX0, kFillY0, kFillX1 + 1, kFillY1 + 1, -margin);
  bool nearTex = inBox(kTexRectX0, kTexRectY0, kTexRectX1, kTexRectY1, -margin);
  bool nearTri = d0 > -margin && d1 > -margin && d2 > -margin;
  if (nearFill || nearTex || nearTri) return {Expect::SKIP, 0, 0, 0, 0};
  return {Expect::BACKGROUND, 0, 0, 0, 3};
}

// Checks every pixel of a picture of the scene at any window size; saves it on failure.
void checkScene(const TestPicture& p, const std::string& name) {
  ASSERT_GT(p.width, 0) << name;
  const double margin = 2.0;
  int counts[5] = {0, 0, 0, 0, 0};
  int wrong = 0;
  std::string first;
  for (int py = 0; py < p.height; py++)
    for (int px = 0; px < p.width; px++) {
      double x = (px + 0.5) * kWidth / p.width, y = (py + 0.5) * kHeight / p.height;
      Expect e = expectAt(x, y, margin);
      counts[e.kind]++;
      if (e.kind == Expect::SKIP) continue;
      uint32_t c = p.at(px, py);
      if (abs(pixR(c) - e.r) > e.tolerance || abs(pixG(c) - e.g) > e.tolerance ||
          abs(pixB(c) - e.b) > e.tolerance) {
        if (!wrong++)
          first = "(" + std::to_string(px) + ", " + std::to_string(py) + ") is " +
                  std::to_string(pixR(c)) + "," + std::to_string(pixG(c)) + "," +
                  std::to_string(pixB(c)) + ", wants " + std::to_string(e.r) + "," +
                  std::to_string(e.g) + "," + std::to_string(e.b);
      }
    }
  // Each part of the scene covers most of its area in the picture.
  double perPixel = (double)p.width * p.height / (kWidth * kHeight);
  double fillArea = (kFillX1 - kFillX0 + 1) * (kFillY1 - kFillY0 + 1) * perPixel;
  double texArea = (kTexRectX1 - kTexRectX0) * (kTexRectY1 - kTexRectY0) * perPixel;
  EXPECT_GT(counts[Expect::FILL], fillArea * 0.8) << name;
  EXPECT_GT(counts[Expect::TEXEL], texArea * 0.2) << name;
  EXPECT_GT(counts[Expect::SHADE], 3000 * perPixel) << name;
  EXPECT_GT(counts[Expect::BACKGROUND], p.width * p.height / 2) << name;
  EXPECT_EQ(wrong, 0) << name << ": " << wrong << " pixels wrong, first " << first;
  if (::testing::Test::HasFailure()) testSaveArtifact("m64p_" + name, p);
}

std::string lastFrame(const std::string& dir, int* count) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.rfind("frame-", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".png")
        names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  *count = (int)names.size();
  return names.empty() ? "" : dir + "/" + names.back();
}

std::string onlyFile(const std::string& dir) {
  std::string found;
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') found = dir + "/" + e->d_name, n++;
    closedir(d);
  }
  return n == 1 ? found : "";
}

int differingPixels(const TestPicture& a, const TestPicture& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  int n = 0;
  for (size_t i = 0; i < a.pixels.size(); i++)
    n += (a.pixels[i] & 0xFFFFFF) != (b.pixels[i] & 0xFFFFFF);
  return n;
}

// Standard output holds the front end's lines only: nothing of the plugin's.
void expectOnlyFrontEndOutput(const RunResult& r) {
  std::istringstream out(r.out);
  int lines = 0;
  for (std::string line; std::getline(out, line); lines++)
    EXPECT_EQ(line.rfind("m64p-frontend: ", 0), 0u) << "on standard output: " << line;
  EXPECT_EQ(lines, 2) << r.out;
}

// ---------------------------------------------------------------- the runs

// The default run: Video-General's 640 x 480, a capture recorded, the core's screenshot.
TEST(M64pEndToEnd, TheCoreRunsTheCartridgeAndTheCaptureReplaysToTheSamePixels) {
  std::string dir = runDir("default", "");
  std::string capture = dir + "/run.brcap";
  EmulatorRun run = runEmulator(
      dir, {"--width", "640", "--height", "480", "--screenshots", dir + "/shots"}, capture);
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  ASSERT_EQ(run.picture.width, 640);
  ASSERT_EQ(run.picture.height, 480);
  // Six frames presented means six lists after each of which the DP interrupt reached the
  // core's MI, where the cartridge waits for it. (This core raises the DP interrupt itself
  // too once a list has been handed over, so the wait cannot single out the list's full
  // sync.)
  checkScene(run.picture, "readscreen");

  // Under the core the plugin writes nothing to standard output: its lines reach the core's
  // log, at their levels (the renderer's start and end are verbose steps).
  expectOnlyFrontEndOutput(run.result);
  EXPECT_NE(run.result.err.find("video[5]: rglInit()\n"), std::string::npos) << run.result.err;
  EXPECT_NE(run.result.err.find("video[5]: rglClose()\n"), std::string::npos) << run.result.err;
  // 8 MB, as the plugin addresses: nothing to say about the RDRAM's size.
  EXPECT_EQ(run.result.err.find("of RDRAM"), std::string::npos) << run.result.err;

  // The core's screenshot command reads the picture through ReadScreen2 too.
  std::string shot = onlyFile(dir + "/shots");
  ASSERT_FALSE(shot.empty()) << "the core saved no single screenshot\n" << run.result.err;
  TestPicture shotPicture = readPng(shot);
  EXPECT_EQ(differingPixels(shotPicture, run.picture), 0) << shot;

  // brindor-replay plays the capture through libbrindor.so in a window of its own.
  std::string frames = dir + "/replay";
  RunResult replay = runProgram(
      M64P_REPLAY, {capture, "--out", frames, "--width", "640", "--height", "480", "--quiet"});
  ASSERT_EQ(replay.status, 0) << replay.err;
  int count = 0;
  std::string last = lastFrame(frames, &count);
  ASSERT_GE(count, kFrames) << "the replay presented " << count << " frames";
  TestPicture replayed = readPng(last);
  EXPECT_EQ(differingPixels(replayed, run.picture), 0) << last;
  if (HasFailure()) testSaveArtifact("m64p_replay", replayed);
}

// `cmake --install` into a prefix of its own puts the plugin where the core looks under
// that prefix, and the core runs the cartridge with the installed copy.
TEST(M64pEndToEnd, TheInstalledPluginRunsTheCartridge) {
  std::string dir = runDir("installed", "");
  std::string prefix = dir + "/prefix";
  RunResult install = runProgram(M64P_CMAKE, {"--install", M64P_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const std::string lib = prefix + "/" M64P_INSTALL_LIBDIR;
  for (const std::string& f :
       {lib + "/mupen64plus/mupen64plus-video-brindor.so", lib + "/libbrindor.so",
        prefix + "/bin/brindor-replay", prefix + "/bin/brindor-disasm",
        prefix + "/share/doc/brindor/README.md", prefix + "/share/doc/brindor/capture-format.md"})
    EXPECT_EQ(access(f.c_str(), R_OK), 0) << f << " is not installed";
  EmulatorRun run = runEmulator(
      dir, {"--plugindir", lib + "/mupen64plus", "--gfx", "mupen64plus-video-brindor.so"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  checkScene(run.picture, "installed");

  // The installed replay finds the installed plugin by itself.
  RunResult replay = runProgram(prefix + "/bin/brindor-replay",
                                {"--out", dir + "/replay", "--frames", "1", "--quiet"});
  EXPECT_EQ(replay.status, 0) << replay.err;
  int count = 0;
  lastFrame(dir + "/replay", &count);
  EXPECT_EQ(count, 1);
}

// The plugin's settings in the core's configuration: set there (as `mupen64plus --set`
// does), they are taken at the game's start, and the section is saved with every key.
TEST(M64pEndToEnd, SettingsLiveInTheCoresConfiguration) {
  std::string dir = runDir("config_section", "");
  EmulatorRun run =
      runEmulator(dir, {"--width", "640", "--height", "480", "--set", "Video-Brindor[res_x]=400",
                        "--set", "Video-Brindor[res_y]=300", "--save-config"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.picture.width, 400) << "Video-Brindor's size over Video-General's";
  EXPECT_EQ(run.picture.height, 300);
  if (run.picture.width == 400 && run.picture.height == 300) checkScene(run.picture, "config");
  std::string line =
      "video[3]: brindor: settings: Video-General 640 x 480 windowed; "
      "Video-Brindor: res_x = 400, res_y = 300; " +
      dir + "/Plugin/brindor.conf: none; game name \"BRINDOR M64P TEST\"";
  EXPECT_NE(run.result.err.find(line), std::string::npos) << line << "\n" << run.result.err;
  std::string cfg = readFileBytes(dir + "/config/mupen64plus.cfg");
  EXPECT_NE(cfg.find("[Video-Brindor]"), std::string::npos) << cfg;
  for (const char* key : kSectionKeys)
    EXPECT_NE(cfg.find(std::string("\n") + key + " = "), std::string::npos) << key;
  EXPECT_NE(cfg.find("res_x = 400"), std::string::npos);
}

// A console without the Expansion Pak: the plugin says so once, with the size the core set.
TEST(M64pEndToEnd, TheRdramSizeIsToldWithoutTheExpansionPak) {
  std::string dir = runDir("rdram_4mb", "");
  EmulatorRun run = runEmulator(dir, {"--set", "Core[DisableExtraMem]=1"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  checkScene(run.picture, "rdram_4mb");
  const std::string line = "video[3]: the console has 4096 KB of RDRAM (no Expansion Pak)";
  size_t at = run.result.err.find(line);
  EXPECT_NE(at, std::string::npos) << run.result.err;
  if (at != std::string::npos) {
    EXPECT_EQ(run.result.err.find("of RDRAM", at + line.size()), std::string::npos)
        << run.result.err;
  }
}

// Where the picture size comes from: the core's Video-General section first, the
// plugin's own file over it.
// The info line at the game's start says where each setting came from.
struct SizeCase {
  const char* name;
  int generalWidth, generalHeight;  // 0: left as the core has it
  const char* conf;
  int width, height;
  const char* said;  // in that line, after the file's path
};

class M64pPictureSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(M64pPictureSize, FollowsVideoGeneralUnlessTheFileSaysOtherwise) {
  const SizeCase& c = GetParam();
  std::string dir = runDir(c.name, c.conf);
  std::vector<std::string> extra;
  if (c.generalWidth)
    extra = {"--width", std::to_string(c.generalWidth), "--height",
             std::to_string(c.generalHeight)};
  EmulatorRun run = runEmulator(dir, extra);
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.picture.width, c.width);
  EXPECT_EQ(run.picture.height, c.height);
  checkScene(run.picture, c.name);
  std::string line = "video[3]: brindor: settings: Video-General " +
                     std::to_string(c.generalWidth ? c.generalWidth : 640) + " x " +
                     std::to_string(c.generalWidth ? c.generalHeight : 480) +
                     " windowed; Video-Brindor: every key at its default; " + dir +
                     "/Plugin/brindor.conf: " + c.said + "; picture " + std::to_string(c.width) +
                     " x " + std::to_string(c.height) + ", threaded = 1, async = 0\n";
  EXPECT_NE(run.result.err.find(line), std::string::npos) << line << "\n" << run.result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, M64pPictureSize,
    ::testing::Values(
        SizeCase{"general_480x360", 480, 360, "", 480, 360,
                 "none; game name \"BRINDOR M64P TEST\""},
        SizeCase{
            "file_over_general", 480, 360,
            "res_x = 320\nres_y = 240\n[BRINDOR M64P TEST]\nhires_fb = 0\n[override]\n"
            "lowres = 0\n[OTHER GAME]\nres_x = 100\n",
            320, 240,
            "res_x = 320 (every game), res_y = 240 (every game), hires_fb = 0 ([BRINDOR M64P "
            "TEST]), lowres = 0 (override); game name \"BRINDOR M64P TEST\", its section found "
            "in the file"},
        SizeCase{"file_fullscreen_keys_only", 480, 360, "fs_res_x = 800\nfs_res_y = 600\n", 480,
                 360,
                 "fs_res_x = 800 (every game), fs_res_y = 600 (every game); game name \"BRINDOR "
                 "M64P TEST\", no section of that name"}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// What the core's window and screenshots show for either cartridge, as the game runs on
// and after the window changes: the core's screenshot is the picture ReadScreen2 gives
// (also of a picture drawn once, long before the screenshot), and the picture stays whole
// when the core resizes its window or switches it to fullscreen while the game goes on.
// With its on-screen display on, the core takes a screenshot only in the callback of an
// UpdateScreen that presented a new frame: never for a picture drawn once, long before.
struct ShowCase {
  const char* name;
  const char* rom;
  std::vector<std::string> options;
  int width, height;
  int videoMode;  // as the core last reported it
  bool screenshot;
  const char* threads;  // as the start line says
};

const char kThreaded[] = "threaded = 1, async = 0";
const char kUnthreaded[] = "threaded = 0, async = 0";

class M64pShown : public ::testing::TestWithParam<ShowCase> {};

TEST_P(M64pShown, TheScreenshotIsThePictureShownWholeAfterAnyChange) {
  const ShowCase& c = GetParam();
  std::string dir = runDir(c.name, "");
  std::vector<std::string> extra = {"--rom",         c.rom,          "--width",
                                    "640",           "--height",     "480",
                                    "--screenshots", dir + "/shots", "--save-config"};
  extra.insert(extra.end(), c.options.begin(), c.options.end());
  EmulatorRun run = runEmulator(dir, extra);
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.picture.width, c.width);
  EXPECT_EQ(run.picture.height, c.height);
  checkScene(run.picture, c.name);
  expectOnlyFrontEndOutput(run.result);
  std::string threads = std::string(", ") + c.threads + "\n";
  EXPECT_NE(run.result.err.find(threads), std::string::npos) << threads << run.result.err;
  char reported[96];
  snprintf(reported, sizeof reported, "m64p-frontend: video mode %d, size %d x %d\n", c.videoMode,
           c.width, c.height);
  EXPECT_NE(run.result.out.find(reported), std::string::npos)
      << "wants " << reported << run.result.out;

  std::string shot = onlyFile(dir + "/shots");
  if (c.screenshot) {
    ASSERT_FALSE(shot.empty()) << "the core saved no single screenshot\n" << run.result.err;
    TestPicture shotPicture = readPng(shot);
    EXPECT_EQ(differingPixels(shotPicture, run.picture), 0) << shot;
    if (HasFailure()) testSaveArtifact(std::string("m64p_shot_") + c.name, shotPicture);
  } else {
    EXPECT_TRUE(shot.empty()) << "a screenshot of a picture not redrawn: " << shot;
  }

  std::string cfg = readFileBytes(dir + "/config/mupen64plus.cfg");
  EXPECT_NE(cfg.find("[Video-Brindor]"), std::string::npos) << cfg;
  for (const char* key : kSectionKeys)
    EXPECT_NE(cfg.find(std::string("\n") + key + " = "), std::string::npos) << key;
}

INSTANTIATE_TEST_SUITE_P(
    Cartridges, M64pShown,
    ::testing::Values(
        ShowCase{"double", M64P_ROM, {}, 640, 480, M64VIDEO_WINDOWED, true, kThreaded},
        ShowCase{"still", M64P_STILL_ROM, {}, 640, 480, M64VIDEO_WINDOWED, true, kThreaded},
        ShowCase{"double_resized",
                 M64P_ROM,
                 {"--resize", "480x360"},
                 480,
                 360,
                 M64VIDEO_WINDOWED,
                 true,
                 kThreaded},
        ShowCase{"still_resized",
                 M64P_STILL_ROM,
                 {"--resize", "800x600"},
                 800,
                 600,
                 M64VIDEO_WINDOWED,
                 true,
                 kThreaded},
        ShowCase{"double_fullscreen",
                 M64P_ROM,
                 {"--toggle-fullscreen"},
                 640,
                 480,
                 M64VIDEO_FULLSCREEN,
                 true,
                 kThreaded},
        ShowCase{"still_fullscreen",
                 M64P_STILL_ROM,
                 {"--toggle-fullscreen"},
                 640,
                 480,
                 M64VIDEO_FULLSCREEN,
                 true,
                 kThreaded},
        ShowCase{"double_osd", M64P_ROM, {"--osd"}, 640, 480, M64VIDEO_WINDOWED, true, kThreaded},
        ShowCase{
            "still_osd", M64P_STILL_ROM, {"--osd"}, 640, 480, M64VIDEO_WINDOWED, false, kThreaded},
        // On the core's thread, as where threads cannot be used.
        ShowCase{"double_unthreaded_resized",
                 M64P_ROM,
                 {"--set", "Video-Brindor[threaded]=0", "--resize", "480x360"},
                 480,
                 360,
                 M64VIDEO_WINDOWED,
                 true,
                 kUnthreaded},
        ShowCase{"still_unthreaded_fullscreen",
                 M64P_STILL_ROM,
                 {"--set", "Video-Brindor[threaded]=0", "--toggle-fullscreen"},
                 640,
                 480,
                 M64VIDEO_FULLSCREEN,
                 true,
                 kUnthreaded},
        ShowCase{"still_unthreaded",
                 M64P_STILL_ROM,
                 {"--set", "Video-Brindor[threaded]=0"},
                 640,
                 480,
                 M64VIDEO_WINDOWED,
                 true,
                 kUnthreaded},
        // The core goes on without waiting for the worker but at full syncs.
        ShowCase{"double_async_resized",
                 M64P_ROM,
                 {"--set", "Video-Brindor[async]=1", "--resize", "480x360"},
                 480,
                 360,
                 M64VIDEO_WINDOWED,
                 true,
                 "threaded = 1, async = 1"}),
    [](const ::testing::TestParamInfo<ShowCase>& info) { return std::string(info.param.name); });

}  // namespace

// The timing plugin of scripts/bench-m64p.sh on the load cartridge: it hands every call on
// (the core's picture is one that the run's capture replays to, pixel for pixel), and its
// figures are those of the frames it was asked for, consistent with each other.
TEST(M64pEndToEnd, TheTimerHandsEveryCallOnAndTimesTheFramesAskedFor) {
  std::string dir = runDir("timed", "");
  std::string capture = dir + "/run.brcap";
  setenv("BRINDOR_TIMED_PLUGIN", M64P_GFX_PLUGIN, 1);
  EmulatorRun run = runEmulator(dir,
                                {"--gfx", M64P_TIMER, "--rom", M64P_LOAD_ROM, "--width", "640",
                                 "--height", "480", "--timed-frames", "10", "--warmup-frames", "3"},
                                capture);
  unsetenv("BRINDOR_TIMED_PLUGIN");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  int frames = 0;
  double fps = 0, frameMs = 0, pluginMs = 0, listMs = -1, screenMs = -1, otherMs = -1;
  size_t at = run.result.out.find("m64p-frontend: timed ");
  ASSERT_NE(at, std::string::npos) << run.result.out;
  ASSERT_EQ(sscanf(run.result.out.c_str() + at,
                   "m64p-frontend: timed %d frames: frames_per_second=%lf ms_per_frame=%lf "
                   "plugin_ms_per_frame=%lf process_rdp_list_ms=%lf update_screen_ms=%lf "
                   "other_ms=%lf",
                   &frames, &fps, &frameMs, &pluginMs, &listMs, &screenMs, &otherMs),
            7)
      << run.result.out;
  EXPECT_EQ(frames, 10);
  EXPECT_NEAR(fps * frameMs, 1000.0, 1.0);
  // Every frame runs a list of 3000 triangles through the plugin on the core's thread.
  EXPECT_GT(listMs, 0);
  EXPECT_GE(screenMs, 0);
  EXPECT_GE(otherMs, 0);
  EXPECT_NEAR(pluginMs, listMs + screenMs + otherMs, 0.002);
  EXPECT_LT(pluginMs, frameMs);

  RunResult replay = runProgram(M64P_REPLAY, {capture, "--out", dir + "/replay", "--width", "640",
                                              "--height", "480", "--quiet"});
  ASSERT_EQ(replay.status, 0) << replay.err;
  int count = 0;
  lastFrame(dir + "/replay", &count);
  ASSERT_GE(count, 13) << "the replay presented " << count << " frames";
  // The two lists alternate; the picture taken is one of the frames presented.
  int matching = 0;
  std::vector<TestPicture> distinct;
  if (DIR* d = opendir((dir + "/replay").c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.rfind("frame-", 0) != 0) continue;
      TestPicture frame = readPng(dir + "/replay/" + n);
      if (differingPixels(frame, run.picture) == 0) matching++;
      bool seen = false;
      for (const TestPicture& p : distinct) seen = seen || differingPixels(p, frame) == 0;
      if (!seen && distinct.size() < 4) distinct.push_back(frame);
    }
    closedir(d);
  }
  EXPECT_GT(matching, 0) << "the picture is none of the replay's frames";
  // Both lists' triangles: at least two pictures besides the first, empty one.
  EXPECT_GE(distinct.size(), 2u);
  if (HasFailure()) testSaveArtifact("m64p_timed", run.picture);
}
