// brindor-replay as a user runs it: a capture recorded from a live run replays into the
// same pixels, the embedded demo scene shows what its commands draw, and a missing
// display or library is refused with a clear message.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "plugin/capture.h"
#include "runtool.h"
#include "scripthost.h"
#include "testhost.h"
#include "tools/common/png_io.h"
#include "tools/common/tribuilder.h"
#include "xwindow.h"

namespace {

using namespace rdpcmd;
using namespace scripthost;

const std::string kReplay = BRINDOR_BUILD_DIR "/brindor-replay";
const uint32_t kFramebuffer = 0x200000, kDepth = 0x300000, kList = 0x100000, kTexture = 0x180000;

void writeSettings(const char* text) {
  mkdir("Plugin", 0755);
  writeFileBytes("Plugin/brindor.conf", text);
}

// A fill, a shaded triangle and a textured rectangle into a 320 x 240 picture.
std::vector<uint64_t> pictureList() {
  std::vector<uint64_t> l = {
      setColorImage(0, 2, 320, kFramebuffer),
      setScissor(0, 0, 320 << 2, 240 << 2),
      setOtherModes(OM_CYCLE_FILL, 0),
      setFillColor(0x18C718C7),
      fillRect(0, 0, 319 << 2, 239 << 2),
      syncPipe(),
      setOtherModes(OM_CYCLE_1, 0),
      combine(CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_SHADE, CC_ALPHA_ZERO, CC_ALPHA_ZERO,
              CC_ALPHA_ZERO, CC_SHADE, CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_SHADE,
              CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_SHADE),
  };
  TriVertex v[3] = {{40, 60}, {200, 90}, {90, 220}};
  v[0].r = 255, v[1].g = 255, v[2].b = 255;
  TriOptions o;
  o.shade = true;
  for (uint64_t w : triCommand64(v, o)) l.push_back(w);
  l.push_back(setOtherModes(OM_CYCLE_COPY, 0));
  l.push_back(setTextureImage(0, 2, 8, kTexture));
  l.push_back(setTile(7, 0, 2, 2, 0));
  l.push_back(loadTile(7, 0, 0, 7 << 2, 7 << 2));
  l.push_back(setTile(0, 0, 2, 2, 0));
  l.push_back(setTileSize(0, 0, 0, 7 << 2, 7 << 2));
  texRect(l, 0, 240 << 2, 20 << 2, 247 << 2, 27 << 2, 0, 0, 0x1000, 0x400);
  l.push_back(syncFull());
  return l;
}

TEST(Replay, CaptureOfALiveRunReplaysIntoTheSamePixels) {
  ASSERT_TRUE(testHaveDisplay());
  writeSettings("threaded = 0\n");
  // The recorder never writes over a file: the last run's goes first.
  unlink("live.brcap");
  setenv("BRINDOR_CAPTURE", "live.brcap", 1);
  TestPicture live;
  {
    TestHost host;
    ASSERT_TRUE(host.load()) << host.error();
    unsigned long window = testCreateWindow(640, 520);
    host.info().hWnd = (HWND)window;
    ASSERT_EQ(host.init(), 1);
    for (int i = 0; i < 64; i++) host.write16(kTexture + 2 * i, (uint16_t)(0x0801 * i + 1));
    host.api().RomOpen();
    host.run(kList, pictureList());
    host.setVi(kFramebuffer);
    host.api().UpdateScreen();
    live = testReadWindow(window, 0, 40, 640, 480);
    host.api().RomClosed();
    testDestroyWindow(window);
  }
  unsetenv("BRINDOR_CAPTURE");
  // The triangle's red corner and the texture's second texel (0x0802: red and blue 1 of
  // 31) are in the live picture.
  ASSERT_EQ(live.width, 640);
  EXPECT_GT(pixR(live.at(2 * 50, 2 * 68)), 180);
  EXPECT_EQ(live.at(2 * 241, 2 * 20), pixRGB(8, 0, 8));

  RunResult r = runProgram(kReplay, {"live.brcap", "--out", "replayed", "--force", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  TestPicture replayed = readPng("replayed/frame-0000.png");
  ASSERT_EQ(replayed.width, 640);
  ASSERT_EQ(replayed.height, 480);
  int differ = 0;
  for (size_t i = 0; i < live.pixels.size(); i++) differ += live.pixels[i] != replayed.pixels[i];
  if (differ) {
    testSaveArtifact("replay-live", live);
    testSaveArtifact("replay-replayed", replayed);
  }
  EXPECT_EQ(differ, 0);
}

// The first frame of the embedded scene: the background fill, the cube's front face
// (turned straight at the viewer in frame 0) and a texel of the I 8-bit texture.
TEST(Replay, DemoSceneShowsWhatItsCommandsDraw) {
  ASSERT_TRUE(testHaveDisplay());
  RunResult r = runProgram(
      kReplay, {"--out", "demo", "--force", "--frames", "1", "--sheet", "demo/sheet.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  TestPicture f = readPng("demo/frame-0000.png");
  ASSERT_EQ(f.width, 640);
  ASSERT_EQ(f.height, 480);
  struct Probe {
    const char* what;
    int x, y, r, g, b;
  } probes[] = {
      // Fill colour 5-5-5 (2, 5, 8) expanded to 8 bits.
      {"background", 600, 440, 16, 41, 66},
      // Red face at depth 0.25: (230, 60, 60) lit by 1.15 - 0.5 * 0.25.
      {"cube", 320, 296, 235, 61, 61},
      // Texel (5, 3) of (x * 8) ^ (y * 4), drawn at RDP pixel (48 + 5, 16 + 3).
      {"I8 texel", 2 * 53 + 1, 2 * 19 + 1, 36, 36, 36},
  };
  for (const Probe& p : probes) {
    uint32_t px = f.at(p.x, p.y);
    EXPECT_NEAR(pixR(px), p.r, 2) << p.what;
    EXPECT_NEAR(pixG(px), p.g, 2) << p.what;
    EXPECT_NEAR(pixB(px), p.b, 2) << p.what;
  }
  struct stat st;
  EXPECT_EQ(stat("demo/sheet.png", &st), 0);
  if (HasFailure()) testSaveArtifact("replay-demo-frame0", f);
}

// A page the plugin wrote into RDRAM (a write-back at FBRead) and the host then put back
// as it was before the call: the replayed plugin, which writes the page again, must see
// the host's bytes at the next list, as the live one did.
TEST(Replay, PagesThePluginWroteAndTheHostPutBackReplayAsTheHostLeftThem) {
  ASSERT_TRUE(testHaveDisplay());
  writeSettings("threaded = 0\nhires_fb = 0\n");
  // The recorder never writes over a file: the last run's goes first.
  unlink("putback.brcap");
  setenv("BRINDOR_CAPTURE", "putback.brcap", 1);
  TestPicture live;
  {
    TestHost host;
    ASSERT_TRUE(host.load()) << host.error();
    unsigned long window = testCreateWindow(640, 520);
    host.info().hWnd = (HWND)window;
    ASSERT_EQ(host.init(), 1);
    host.api().RomOpen();
    // An 8 x 8 red picture drawn by the RDP where the next list takes its texture.
    host.run(kList, {setColorImage(0, 2, 8, kTexture), setScissor(0, 0, 8 << 2, 8 << 2),
                     setOtherModes(OM_CYCLE_FILL, 0), setFillColor(0xF801F801),
                     fillRect(0, 0, 7 << 2, 7 << 2), syncFull()});
    host.api().FBRead(kTexture);
    ASSERT_EQ(host.read16(kTexture), 0xF801) << "the picture was not written back";
    for (int i = 0; i < 64; i++) host.write16(kTexture + 2 * i, 0);
    std::vector<uint64_t> l = {
        setColorImage(0, 2, 320, kFramebuffer),
        setScissor(0, 0, 320 << 2, 240 << 2),
        setOtherModes(OM_CYCLE_FILL, 0),
        setFillColor(0x18C718C7),
        fillRect(0, 0, 319 << 2, 239 << 2),
        syncPipe(),
        setOtherModes(OM_CYCLE_COPY, 0),
        setTextureImage(0, 2, 8, kTexture),
        setTile(7, 0, 2, 2, 0),
        loadTile(7, 0, 0, 7 << 2, 7 << 2),
        setTile(0, 0, 2, 2, 0),
        setTileSize(0, 0, 0, 7 << 2, 7 << 2),
    };
    texRect(l, 0, 240 << 2, 20 << 2, 247 << 2, 27 << 2, 0, 0, 0x1000, 0x400);
    l.push_back(syncFull());
    host.run(kList + 0x1000, l);
    host.setVi(kFramebuffer);
    host.api().UpdateScreen();
    live = testReadWindow(window, 0, 40, 640, 480);
    host.api().RomClosed();
    testDestroyWindow(window);
  }
  unsetenv("BRINDOR_CAPTURE");
  ASSERT_EQ(live.width, 640);
  EXPECT_NE(live.at(2 * 243, 2 * 23), pixRGB(255, 0, 0)) << "the live plugin saw the red texels";

  RunResult r = runProgram(
      kReplay, {"putback.brcap", "--out", "putback", "--force", "--hires-fb", "0", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  TestPicture replayed = readPng("putback/frame-0000.png");
  ASSERT_EQ(replayed.width, 640);
  ASSERT_EQ(replayed.height, 480);
  int differ = 0;
  for (size_t i = 0; i < live.pixels.size(); i++) differ += live.pixels[i] != replayed.pixels[i];
  if (differ) {
    testSaveArtifact("replay-putback-live", live);
    testSaveArtifact("replay-putback-replayed", replayed);
  }
  EXPECT_EQ(differ, 0);
}

// Captures written with the shared writer by a host of the test's own (scripthost.h):
// the replay writes one PNG for every frame the plugin presents, no more and no fewer. The
// plugin presents when a list or UpdateScreen finds a VI origin other than the one it last
// presented (kept across games) and, with force_swap, at every full sync; the window may
// switch to fullscreen and back between frames.
struct PresentCase {
  const char* name;
  std::vector<std::string> options;
  void (*script)(ScriptHost&);
  std::vector<uint32_t> frames;  // the picture's centre in each frame presented
};

// The second game shows its first picture at the origin the first game showed last: the
// plugin's last presented origin is not reset by a new game, so the new origin presents
// nothing, but the picture drawn into the buffer the VI shows appears at the next vertical
// interrupt, as on the console.
void secondGameAtTheSameOrigin(ScriptHost& h) {
  h.fill(kFbA, kRed, true);
  h.vi(kFbA);
  h.call(CAPTURE_CALL_UPDATE_SCREEN);
  h.call(CAPTURE_CALL_ROM_CLOSED);
  h.call(CAPTURE_CALL_ROM_OPEN);
  h.fill(kFbA, kGreen, true);
  h.call(CAPTURE_CALL_UPDATE_SCREEN);
  h.fill(kFbB, kBlue, true);
  h.vi(kFbB);
  h.call(CAPTURE_CALL_UPDATE_SCREEN);
}

// The VI shows A throughout; UpdateScreen comes twice per list, and one list has no full
// sync: each picture drawn into A appears at the vertical interrupt after it, once.
void oneOrigin(ScriptHost& h) {
  h.vi(kFbA);
  h.call(CAPTURE_CALL_UPDATE_SCREEN);
  h.fill(kFbA, kRed, true);
  h.call(CAPTURE_CALL_UPDATE_SCREEN);
  h.call(CAPTURE_CALL_UPDATE_SCREEN);
  h.fill(kFbA, kGreen, false);
  h.call(CAPTURE_CALL_UPDATE_SCREEN);
  h.fill(kFbA, kBlue, true);
  h.call(CAPTURE_CALL_UPDATE_SCREEN);
}

void fullscreenAndBack(ScriptHost& h) {
  h.fill(kFbA, kRed, true);
  h.vi(kFbA);
  h.call(CAPTURE_CALL_UPDATE_SCREEN);
  h.call(CAPTURE_CALL_CHANGE_WINDOW);
  h.fill(kFbB, kGreen, true);
  h.vi(kFbB);
  h.call(CAPTURE_CALL_UPDATE_SCREEN);
  h.call(CAPTURE_CALL_CHANGE_WINDOW);
  h.fill(kFbA, kBlue, true);
  h.vi(kFbA);
  h.call(CAPTURE_CALL_UPDATE_SCREEN);
}

// With force_swap each full sync presents a frame: two in one list give two frames in
// one call, each showing what was drawn before its own sync.
void twoSyncsInOneList(ScriptHost& h) {
  h.vi(kFbA);
  h.call(CAPTURE_CALL_UPDATE_SCREEN);
  std::vector<uint64_t> l = ScriptHost::fillBox(kFbA, kRed, 0, 0, 319, 239);
  l.push_back(syncFull());
  for (uint64_t w : ScriptHost::fillBox(kFbA, kGreen, 0, 0, 319, 239)) l.push_back(w);
  l.push_back(syncFull());
  h.run(l);
}

TEST(Replay, WritesOneFrameForEachFrameThePluginPresents) {
  ASSERT_TRUE(testHaveDisplay());
  const std::vector<uint32_t> rgb = {kShowRed, kShowGreen, kShowBlue};
  const PresentCase cases[] = {
      {"unthreaded", {"--threaded", "0"}, threeFrames, rgb},
      {"threaded", {"--threaded", "1"}, threeFrames, rgb},
      {"async", {"--async", "1"}, threeFrames, rgb},
      {"second-game", {}, secondGameAtTheSameOrigin, rgb},
      {"second-game-unthreaded", {"--threaded", "0"}, secondGameAtTheSameOrigin, rgb},
      {"one-origin", {}, oneOrigin, {kShowBlack, kShowRed, kShowGreen, kShowBlue}},
      {"one-origin-force-swap",
       {"--force-swap", "1"},
       oneOrigin,
       {kShowBlack, kShowRed, kShowGreen, kShowBlue}},
      {"fullscreen", {}, fullscreenAndBack, rgb},
      {"fullscreen-unthreaded", {"--threaded", "0"}, fullscreenAndBack, rgb},
      {"two-syncs-force-swap-unthreaded",
       {"--force-swap", "1", "--threaded", "0"},
       twoSyncsInOneList,
       {kShowBlack, kShowRed, kShowGreen}},
      {"two-syncs-force-swap",
       {"--force-swap", "1"},
       twoSyncsInOneList,
       {kShowBlack, kShowRed, kShowGreen}},
      {"two-syncs-force-swap-async",
       {"--force-swap", "1", "--async", "1"},
       twoSyncsInOneList,
       {kShowBlack, kShowRed, kShowGreen}},
  };
  for (const PresentCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string capture = std::string(c.name) + ".brcap", out = std::string("present-") + c.name;
    ASSERT_TRUE(writeScriptCapture(capture, c.script));
    // --force: the frames of an earlier run of the test go first.
    std::vector<std::string> args = {capture, "--out", out, "--force", "--quiet"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = runProgram(kReplay, args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint32_t> shown;
    std::vector<TestPicture> frames = readFrames(out);
    for (size_t i = 0; i < frames.size(); i++) {
      const TestPicture& f = frames[i];
      ASSERT_EQ(f.width, 640);
      ASSERT_EQ(f.height, 480);
      // Each picture is one colour over the whole picture area.
      int uneven = 0;
      for (uint32_t px : f.pixels) uneven += px != f.at(320, 240);
      EXPECT_EQ(uneven, 0) << "frame " << i;
      shown.push_back(f.at(320, 240));
      if (uneven || i >= c.frames.size() || shown.back() != c.frames[i])
        testSaveArtifact("replay-present-" + std::string(c.name) + "-" + std::to_string(i), f);
    }
    EXPECT_EQ(shown, c.frames);
  }
}

// The digest of a call that presented two frames names both pictures, in order: the
// ProcessRDPList of twoSyncsInOneList presented red, then green, and the UpdateScreen
// before it black.
TEST(Replay, TheDigestNamesEachPictureOfACall) {
  ASSERT_TRUE(testHaveDisplay());
  ASSERT_TRUE(writeScriptCapture("two-syncs-digest.brcap", twoSyncsInOneList));
  RunResult r = runProgram(kReplay, {"two-syncs-digest.brcap", "--digest", "two-syncs.digest",
                                     "--force-swap", "1", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string digest = readFileBytes("two-syncs.digest");
  std::vector<std::string> update, list;
  size_t at = 0;
  while (at < digest.size()) {
    size_t end = digest.find('\n', at);
    std::string line = digest.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? digest.size() : end + 1;
    std::vector<std::string>* pictures = line.find(" UpdateScreen ") != std::string::npos ? &update
                                         : line.find(" ProcessRDPList ") != std::string::npos
                                             ? &list
                                             : nullptr;
    if (!pictures) continue;
    for (size_t p = line.find(" picture="); p != std::string::npos;
         p = line.find(" picture=", p + 1))
      pictures->push_back(line.substr(p + 9, 8));
    size_t frames = line.find(" frames=");
    EXPECT_EQ(frames == std::string::npos ? 0 : std::stoul(line.substr(frames + 8)),
              pictures->size())
        << line;
  }
  ASSERT_EQ(update.size(), 1u) << digest;
  ASSERT_EQ(list.size(), 2u) << digest;
  EXPECT_NE(list[0], list[1]);
  EXPECT_NE(update[0], list[0]);
  EXPECT_NE(update[0], list[1]);
}

// A picture area larger than the X screen, so that the window reaches past the screen's
// edges: the frames hold all that was drawn, a green quarter at the top left on red.
void greenQuarterOnRed(ScriptHost& h) {
  std::vector<uint64_t> l = ScriptHost::fillBox(kFbA, kRed, 0, 0, 319, 239);
  for (uint64_t w : ScriptHost::fillBox(kFbA, kGreen, 0, 0, 159, 119)) l.push_back(w);
  l.push_back(syncFull());
  h.run(l);
  h.vi(kFbA);
  h.call(CAPTURE_CALL_UPDATE_SCREEN);
}

TEST(Replay, APictureLargerThanTheScreenIsReadWhole) {
  ASSERT_TRUE(testHaveDisplay());
  int screenW, screenH;
  testScreenSize(&screenW, &screenH);
  ASSERT_TRUE(writeScriptCapture("large.brcap", greenQuarterOnRed));
  // Wider and taller than the screen; a full HD picture, wider only.
  const struct { int width, height; } sizes[] = {{1600, 1200}, {1920, 1080}};
  for (const auto& size : sizes) {
    const int kWidth = size.width, kHeight = size.height;
    ASSERT_TRUE(screenW < kWidth) << screenW << "x" << screenH;
    for (const char* threaded : {"0", "1"}) {
      std::string name =
          std::to_string(kWidth) + "x" + std::to_string(kHeight) + "-threaded" + threaded;
      SCOPED_TRACE(name);
      std::string out = "large-" + name;
      RunResult r = runProgram(
          kReplay, {"large.brcap", "--out", out, "--force", "--width", std::to_string(kWidth),
                    "--height", std::to_string(kHeight), "--threaded", threaded, "--quiet"});
      ASSERT_EQ(r.status, 0) << r.err;
      std::vector<TestPicture> frames = readFrames(out);
      ASSERT_EQ(frames.size(), 1u);
      const TestPicture& f = frames[0];
      ASSERT_EQ(f.width, kWidth);
      ASSERT_EQ(f.height, kHeight);
      // The quarter's edges fall at RDP pixel 160 and line 120, several window pixels
      // each; the rows next to them may take either colour.
      const int kEdge = 2;
      int wrong = 0;
      for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
          if (abs(x - kWidth / 2) <= kEdge || abs(y - kHeight / 2) <= kEdge) continue;
          bool green = x < kWidth / 2 && y < kHeight / 2;
          wrong += f.at(x, y) != (green ? kShowGreen : kShowRed);
        }
      EXPECT_EQ(wrong, 0);
      if (wrong) testSaveArtifact("replay-large-" + name, f);
    }
  }
}

// A user who still has BRINDOR_CAPTURE set to the capture replays it: the file stays as
// it was (the replayed plugin would record the replay over it, cut at --frames).
TEST(Replay, TheCaptureBeingReplayedIsNotRecordedOver) {
  ASSERT_TRUE(testHaveDisplay());
  ASSERT_TRUE(writeScriptCapture("kept.brcap", threeFrames));
  std::string before = readFileBytes("kept.brcap");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  setenv("BRINDOR_CAPTURE", (std::string(cwd) + "/kept.brcap").c_str(), 1);
  RunResult r =
      runProgram(kReplay, {"kept.brcap", "--out", "kept", "--force", "--frames", "1", "--quiet"});
  unsetenv("BRINDOR_CAPTURE");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("BRINDOR_CAPTURE is not passed on to the plugin"), std::string::npos)
      << r.err;
  EXPECT_TRUE(readFileBytes("kept.brcap") == before) << "the capture was written over";
}

// The demo scene through the worker, and with the host's thread running ahead of it: the
// frames are those drawn on the host's thread, pixel for pixel.
TEST(Replay, TheDemoSceneGivesTheSameFramesInEveryThreadingMode) {
  ASSERT_TRUE(testHaveDisplay());
  const struct {
    const char* name;
    std::vector<std::string> options;
  } modes[] = {
      {"demo-unthreaded", {"--threaded", "0"}},
      {"demo-threaded", {"--threaded", "1"}},
      {"demo-async", {"--threaded", "1", "--async", "1"}},
  };
  std::vector<TestPicture> reference;
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    std::vector<std::string> args = {"--out", m.name, "--force", "--quiet"};
    args.insert(args.end(), m.options.begin(), m.options.end());
    RunResult r = runProgram(kReplay, args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<TestPicture> frames = readFrames(m.name);
    ASSERT_EQ(frames.size(), 48u);
    if (reference.empty()) {
      reference = frames;
      continue;
    }
    for (size_t i = 0; i < frames.size(); i++) {
      SCOPED_TRACE(i);
      ASSERT_EQ(frames[i].width, reference[i].width);
      ASSERT_EQ(frames[i].height, reference[i].height);
      int differ = 0;
      for (size_t k = 0; k < frames[i].pixels.size(); k++)
        differ += frames[i].pixels[k] != reference[i].pixels[k];
      EXPECT_EQ(differ, 0);
      if (differ) {
        testSaveArtifact(std::string("replay-") + m.name + "-" + std::to_string(i), frames[i]);
        testSaveArtifact("replay-demo-unthreaded-" + std::to_string(i), reference[i]);
        break;
      }
    }
  }
}

TEST(Replay, MissingDisplayOrLibraryIsRefused) {
  RunResult noLib = runProgram(kReplay, {"--out", "x", "--lib", "/nonexistent/libbrindor.so"});
  EXPECT_EQ(noLib.status, 1);
  EXPECT_NE(noLib.err.find("no plugin library at /nonexistent/libbrindor.so"), std::string::npos)
      << noLib.err;
  std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  setenv("DISPLAY", ":9999", 1);
  RunResult noDisplay = runProgram(kReplay, {"--out", "x"});
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(noDisplay.status, 1);
  EXPECT_NE(noDisplay.err.find("cannot open the X display"), std::string::npos) << noDisplay.err;
  RunResult noOut = runProgram(kReplay, {});
  EXPECT_EQ(noOut.status, 2);
  EXPECT_NE(noOut.err.find("--out DIR is required"), std::string::npos) << noOut.err;
  for (const char* option : {"--out", "--sheet", "--lib"}) {
    RunResult noValue = runProgram(kReplay, {"--out", "x", option});
    EXPECT_EQ(noValue.status, 2) << option;
    EXPECT_NE(noValue.err.find(std::string(option) + " needs a value"), std::string::npos)
        << noValue.err;
  }
}

}  // namespace
