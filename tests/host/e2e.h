// End-to-end picture tests: the plugin loaded with dlopen into a host window under Xvfb,
// driven through the plugin interface as an emulator drives it, the presented picture
// read back from the window and compared pixel by pixel.
//
// One plugin per test process, loaded once and never unloaded (its worker thread lives as
// long as the library). E2EPlugin::start() (re)opens the screen with a settings file of
// its own; present() shows the 320 x 240 16-bit picture at an RDRAM origin and reads the
// 640 x 480 picture area back.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testhost.h"
#include "xobserve.h"
#include "xwindow.h"

namespace e2e {

// The console picture and the window's picture area (two window pixels per RDP pixel).
const int kWidth = 320, kHeight = 240;
const int kPicWidth = 640, kPicHeight = 480;
// Rows of the client area above the picture area (no status bar is given).
const int kTopRows = 40;
const int kWindowWidth = kPicWidth, kWindowHeight = kPicHeight + kTopRows;
const int kScale = kPicWidth / kWidth;

// RDRAM layout shared by the tests: lists, a VI origin nothing is ever drawn at, and room
// for framebuffers and textures.
const uint32_t kListAddress = 0x700000;
const uint32_t kPresentList = 0x7F0000;
const uint32_t kIdleOrigin = 0x7A0000;
const uint32_t kFramebufferBytes = kWidth * kHeight * 2;

struct Settings {
  int threaded = 0;
  int async = 0;
  int hiresFb = 1;
  const char* name() const {
    if (!threaded) return "unthreaded";
    return async ? "threaded_async" : "threaded";
  }
};

static inline int expand5(int v) { return (v * 255 + 15) / 31; }
static inline uint16_t rgba5551(int r5, int g5, int b5, int a) {
  return (uint16_t)(r5 << 11 | g5 << 6 | b5 << 1 | (a ? 1 : 0));
}
// The window pixel a 5-5-5-1 colour shows as.
static inline uint32_t pix5551(uint16_t c) {
  return pixRGB(expand5(c >> 11 & 31), expand5(c >> 6 & 31), expand5(c >> 1 & 31));
}
static inline uint32_t fill16(uint16_t c) { return (uint32_t)c << 16 | c; }
static inline uint32_t rgba8888(int r, int g, int b, int a = 255) {
  return (uint32_t)r << 24 | (uint32_t)g << 16 | (uint32_t)b << 8 | (uint32_t)a;
}

static inline int channelDiff(uint32_t a, uint32_t b) {
  int d = abs(pixR(a) - pixR(b));
  d = std::max(d, abs(pixG(a) - pixG(b)));
  return std::max(d, abs(pixB(a) - pixB(b)));
}

// A picture of the picture area's size, all one colour.
static inline TestPicture solid(uint32_t color, int w = kPicWidth, int h = kPicHeight) {
  TestPicture p;
  p.width = w;
  p.height = h;
  p.pixels.assign((size_t)w * h, color);
  return p;
}
// Paints RDP pixels [x0, x1) x [y0, y1) of a picture of the picture area.
static inline void paintBox(TestPicture& p, int x0, int y0, int x1, int y1, uint32_t color) {
  for (int y = y0 * kScale; y < y1 * kScale; y++)
    for (int x = x0 * kScale; x < x1 * kScale; x++)
      if (x >= 0 && y >= 0 && x < p.width && y < p.height)
        p.pixels[(size_t)y * p.width + x] = color;
}

// Compares every pixel (channels within `tolerance`); on a difference reports the first
// few and saves both pictures as artefacts <name>_got and <name>_want.
static inline bool expectPicture(const TestPicture& got, const TestPicture& want,
                                 const std::string& name, int tolerance = 1) {
  if (got.width != want.width || got.height != want.height) {
    ADD_FAILURE() << name << ": read " << got.width << " x " << got.height << ", want "
                  << want.width << " x " << want.height;
    testSaveArtifact(name + "_got", got);
    testSaveArtifact(name + "_want", want);
    return false;
  }
  int wrong = 0;
  for (int y = 0; y < got.height; y++)
    for (int x = 0; x < got.width; x++)
      if (channelDiff(got.at(x, y), want.at(x, y)) > tolerance && wrong++ < 4)
        ADD_FAILURE() << name << ": window pixel (" << x << ", " << y << ") of the picture area is "
                      << std::hex << (got.at(x, y) & 0xFFFFFF) << ", want "
                      << (want.at(x, y) & 0xFFFFFF) << std::dec;
  if (wrong) {
    ADD_FAILURE() << name << ": " << wrong << " pixels differ";
    testSaveArtifact(name + "_got", got);
    testSaveArtifact(name + "_want", want);
  }
  return wrong == 0;
}

// One pixel at RDP pixel (x, y): both window pixels of its 2 x 2 block must match.
struct Probe {
  const char* what;
  int x, y;
  uint32_t color;
  int tolerance;
};
static inline bool expectProbes(const TestPicture& got, const std::vector<Probe>& probes,
                                const std::string& name) {
  int wrong = 0;
  TestPicture want = got;
  for (const Probe& p : probes)
    for (int dy = 0; dy < kScale; dy++)
      for (int dx = 0; dx < kScale; dx++) {
        int x = p.x * kScale + dx, y = p.y * kScale + dy;
        if (x < 0 || y < 0 || x >= got.width || y >= got.height) continue;
        want.pixels[(size_t)y * want.width + x] = p.color;
        if (channelDiff(got.at(x, y), p.color) > p.tolerance) {
          if (wrong++ < 6)
            ADD_FAILURE() << name << ": " << p.what << " at RDP pixel (" << p.x << ", " << p.y
                          << ") is " << std::hex << (got.at(x, y) & 0xFFFFFF) << ", want "
                          << (p.color & 0xFFFFFF) << std::dec << " within " << p.tolerance;
        }
      }
  if (wrong) {
    testSaveArtifact(name + "_got", got);
    testSaveArtifact(name + "_want", want);
  }
  return wrong == 0;
}

class Plugin {
 public:
  static Plugin& get() {
    static Plugin* plugin = new Plugin;  // never destroyed: the library stays loaded
    return *plugin;
  }

  // Whether the plugin is loaded into a host window; otherwise why not.
  bool ready(std::string* why) {
    if (!testHaveDisplay()) {
      *why = "no X display";
      return false;
    }
    if (!loaded_ && !host_.load()) {
      *why = host_.error();
      return false;
    }
    loaded_ = true;
    if (!window_) window_ = testCreateWindow(kWindowWidth, kWindowHeight);
    if (!window_) {
      *why = "cannot create the host window";
      return false;
    }
    return true;
  }

  // Closes the screen if one is open and opens it again with these settings: the
  // settings file is written first, then InitiateGFX and RomOpen, as a host starts a game.
  // The render buffers, textures and programs of the last screen go with it.
  void start(const Settings& s, const std::string& extra = "") {
    stop();
    mkdir("Plugin", 0755);
    FILE* f = fopen("Plugin/brindor.conf", "w");
    if (f) {
      fprintf(f, "res_x = 640\nres_y = 480\nthreaded = %d\nasync = %d\nhires_fb = %d\n%s",
              s.threaded, s.async, s.hiresFb, extra.c_str());
      fclose(f);
    }
    settings_ = s;
    // A game starts with RDRAM of its own: nothing an earlier test left there shows.
    memset(host_.rdram(), 0, TestHost::kRdramSize);
    host_.info().hWnd = (HWND)window_;
    host_.info().hStatusBar = 0;
    host_.init();
    host_.api().RomOpen();
    open_ = true;
    // The screen opens on the worker at its next wake; a list of one full sync wakes it
    // and is waited for even with async.
    host_.setVi(kIdleOrigin);
    host_.run(kPresentList, {rdpcmd::syncFull()});
  }

  void stop() {
    if (!open_) return;
    host_.api().RomClosed();
    // Threaded, the worker closes the screen at its next wake.
    host_.run(kPresentList, {rdpcmd::syncFull()});
    open_ = false;
  }

  // Runs a command list as the RSP hands it over, while the VI shows a picture nothing
  // draws into, so that whatever was pending is presented first and the list starts a
  // frame of its own. The list ends with a full sync so that the host waits for it with
  // async too.
  void draw(std::vector<uint64_t> list) {
    host_.setVi(kIdleOrigin);
    list.push_back(rdpcmd::syncFull());
    host_.run(kListAddress, list);
  }

  // Points the VI at `origin` for a 320 x 240 16-bit picture (with `field` in bit 0 of
  // VI_V_CURRENT_LINE_REG), lets `viChange` change the registers further, ends the frame
  // with a list that holds a full sync (the frame is presented at its start, and the host
  // waits for it in every mode) and reads the picture area back.
  TestPicture present(uint32_t origin, uint32_t field = 0, void (*viChange)(TestHost&) = nullptr) {
    host_.setVi(origin);
    host_.reg(REG_VI_V_CURRENT_LINE) = field;
    if (viChange) viChange(host_);
    host_.run(kPresentList, {rdpcmd::syncFull()});
    return testReadWindow(window_, 0, kTopRows, kPicWidth, kPicHeight);
  }

  // The host's vertical interrupt with the VI registers as they are: UpdateScreen, and the
  // picture area read back. Without async UpdateScreen returns after the worker; with async
  // nothing the host calls waits for a vertical interrupt (a list's full sync may be reached
  // before the interrupt's picture is presented), so the window is read until it shows
  // `want`, for at most a few seconds.
  TestPicture verticalInterrupt(const TestPicture& want) {
    host_.api().UpdateScreen();
    TestPicture got;
    testWaitFor(
        [&] {
          got = testReadWindow(window_, 0, kTopRows, kPicWidth, kPicHeight);
          return !settings_.async || got.pixels == want.pixels;
        },
        5000);
    return got;
  }

  // The whole client area, for checks of the rows above the picture area.
  TestPicture readClientArea() {
    return testReadWindow(window_, 0, 0, kWindowWidth, kWindowHeight);
  }

  TestHost& host() { return host_; }
  const Settings& settings() const { return settings_; }
  unsigned long window() const { return window_; }

 private:
  Plugin() = default;
  TestHost host_;
  unsigned long window_ = 0;
  bool loaded_ = false;
  bool open_ = false;
  Settings settings_;
};

// A test with the plugin's screen open: `open` starts it with some settings, the test's end
// stops it (the renderer's close reports its OpenGL errors to the test).
template <class Base>
class PluginFixture : public Base {
 protected:
  void open(const Settings& s) {
    std::string why;
    ASSERT_TRUE(Plugin::get().ready(&why)) << why;
    Plugin::get().start(s);
  }
  void TearDown() override { Plugin::get().stop(); }
  Plugin& plugin = Plugin::get();
  TestHost& host = plugin.host();
};

// A test run once for each settings mode it is instantiated with.
class E2EModesTest : public PluginFixture<::testing::TestWithParam<Settings>> {
 protected:
  void SetUp() override { open(GetParam()); }
};

const Settings kUnthreaded{0, 0, 1};
const Settings kThreaded{1, 0, 1};

// The name of a mode's instance: the threading, and hires_fb when it is off.
static inline std::string modeName(const ::testing::TestParamInfo<Settings>& i) {
  return std::string(i.param.name()) + (i.param.hiresFb ? "" : "_hires_fb_0");
}

// Every threading mode: unthreaded, threaded, threaded with async.
const Settings kThreadings[] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}};

// Sets the VI's type to 32-bit pixels (VI_STATUS_REG bits 1..0 = 3), for present().
static inline void viType32(TestHost& h) {
  h.reg(REG_VI_STATUS) = (h.reg(REG_VI_STATUS) & ~3u) | 3u;
}

// Runs `check` once per threading mode and image kind (each with a `name`), with the
// screen opened for each in that mode.
// `check` is called as check(plugin, image, name).
template <class Image, size_t N, class Check>
void forEachThreadingAndImage(const Image (&images)[N], Check check) {
  Plugin& plugin = Plugin::get();
  std::string why;
  ASSERT_TRUE(plugin.ready(&why)) << why;
  for (const Settings& s : kThreadings)
    for (const Image& im : images) {
      std::string name = std::string(s.name()) + "_" + im.name;
      SCOPED_TRACE(name);
      plugin.start(s);
      check(plugin, im, name);
      plugin.stop();
    }
}

// A test that draws through the plugin with the default settings: the screen is opened
// before each test and closed after it.
class PluginTest : public PluginFixture<::testing::Test> {
 protected:
  void SetUp() override { open(Settings{}); }
};

// The state a list needs before it draws into a 320 x 240 16-bit colour image at `fb`:
// the colour image, a full scissor and fill mode.
static inline std::vector<uint64_t> beginImage(uint32_t fb, int width = kWidth,
                                               int height = kHeight, int size = 2) {
  return {rdpcmd::setColorImage(0, size, width, fb),
          rdpcmd::setScissor(0, 0, (uint32_t)width << 2, (uint32_t)height << 2),
          rdpcmd::setOtherModes(rdpcmd::OM_CYCLE_FILL, 0)};
}

static inline void append(std::vector<uint64_t>& to, const std::vector<uint64_t>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// A fill rectangle over RDP pixels [x0, x1] x [y0, y1] (inclusive, fill mode).
static inline uint64_t fillBox(int x0, int y0, int x1, int y1) {
  return rdpcmd::fillRect((uint32_t)x0 << 2, (uint32_t)y0 << 2, (uint32_t)x1 << 2,
                          (uint32_t)y1 << 2);
}

// One-cycle combiner: (0 - 0) * 0 + TEXEL0, alpha one.
static inline uint64_t combineTexel0() {
  using namespace rdpcmd;
  return combine(CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_TEXEL0, CC_ALPHA_ZERO, CC_ALPHA_ZERO,
                 CC_ALPHA_ZERO, CC_ONE, CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_TEXEL0,
                 CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ONE);
}

}  // namespace e2e
