// m64p-frontend: a small front end of the mupen64plus core for the end-to-end test. It
// starts the core, opens a cartridge, attaches a video and an RSP plugin, runs for a
// number of the video plugin's pictures, takes the picture through the plugin's
// ReadScreen2 and writes it as a binary PPM (rows top-down), then stops the core.
//
//   m64p-frontend --core LIB --gfx PLUGIN --rsp PLUGIN --rom ROM --out FILE.ppm
//                 [--frames N] [--config DIR] [--width W --height H] [--fullscreen]
//                 [--screenshots DIR] [--resize WxH | --toggle-fullscreen] [--save-config]
//                 [--osd] [--set Section[key]=number]... [--plugindir DIR]
//                 [--timed-frames N [--warmup-frames W]]
//
// Pictures are counted by ReadScreen2 itself: called off the emulation thread it returns
// at the plugin's next UpdateScreen, with the picture last presented (none before the
// first). With --resize or --toggle-fullscreen the core is asked, after N pictures, to
// resize its window (as its own resize event does) or to switch it to fullscreen, and N
// pictures more are taken before the last one. At the end the front end prints the video
// mode and size the core last reported.
//
// With --timed-frames the video plugin must be brindor-m64p-timer (bench/m64p_timer): the
// speed limiter is turned off, W frames of the cartridge are let pass, then N frames are
// timed and the timer's figures printed; the picture is taken after them.
#include <dlfcn.h>
#include <mupen64plus/m64p_common.h>
#include <mupen64plus/m64p_config.h>
#include <mupen64plus/m64p_frontend.h>
#include <mupen64plus/m64p_plugin.h>
#include <mupen64plus/m64p_types.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/m64p_timer/m64p_timer.h"

namespace {

const int kFrontendApiVersion = 0x020001;
// Bounded waits of the run, in seconds: for the window to open, and for the core to stop.
const int kOpenWaitSeconds = 60;
const int kStopWaitSeconds = 30;
// Bounded wait for the pictures taken at each step of the run.
const int kPictureWaitSeconds = 30;
// Bounded wait for the timed frames, and how often their count is looked at.
const int kTimedWaitSeconds = 300;
const int kTimedPollMilliseconds = 2;

void fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "m64p-frontend: ");
  vfprintf(stderr, format, args);
  fprintf(stderr, "\n");
  va_end(args);
  fflush(stderr);
  // The core may still hold threads and a window: leave at once.
  _exit(1);
}

struct Options {
  std::string core, gfx, rsp, rom, out, config, screenshots, pluginDir;
  int frames = 8, width = 0, height = 0;
  int timedFrames = 0, warmupFrames = 20;
  bool fullscreen = false;
  bool saveConfig = false;
  bool toggleFullscreen = false;
  bool osd = false;
  int resizeWidth = 0, resizeHeight = 0;
  // Section[key]=number settings, as mupen64plus --set takes them, set once the plugins
  // have made their sections.
  std::vector<std::string> sets;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--fullscreen") {
      o.fullscreen = true;
      continue;
    }
    if (a == "--save-config") {
      o.saveConfig = true;
      continue;
    }
    if (a == "--osd") {
      o.osd = true;
      continue;
    }
    if (a == "--toggle-fullscreen") {
      o.toggleFullscreen = true;
      continue;
    }
    if (!v) fail("%s needs a value", a.c_str());
    i++;
    if (a == "--core")
      o.core = v;
    else if (a == "--gfx")
      o.gfx = v;
    else if (a == "--rsp")
      o.rsp = v;
    else if (a == "--rom")
      o.rom = v;
    else if (a == "--out")
      o.out = v;
    else if (a == "--plugindir")
      o.pluginDir = v;
    else if (a == "--config")
      o.config = v;
    else if (a == "--screenshots")
      o.screenshots = v;
    else if (a == "--frames")
      o.frames = atoi(v);
    else if (a == "--timed-frames")
      o.timedFrames = atoi(v);
    else if (a == "--warmup-frames")
      o.warmupFrames = atoi(v);
    else if (a == "--width")
      o.width = atoi(v);
    else if (a == "--height")
      o.height = atoi(v);
    else if (a == "--set")
      o.sets.push_back(v);
    else if (a == "--resize") {
      if (sscanf(v, "%dx%d", &o.resizeWidth, &o.resizeHeight) != 2 || o.resizeWidth <= 0 ||
          o.resizeHeight <= 0)
        fail("--resize takes WxH, not %s", v);
    } else
      fail("unknown option %s", a.c_str());
  }
  if (o.core.empty() || o.gfx.empty() || o.rsp.empty() || o.rom.empty() || o.out.empty())
    fail("--core, --gfx, --rsp, --rom and --out are required");
  if (o.frames < 1) fail("--frames must be at least 1");
  if (o.timedFrames < 0 || o.warmupFrames < 0) fail("--timed-frames and --warmup-frames count up");
  // A plugin given by its file name alone is looked for in --plugindir, as mupen64plus's
  // own front end does.
  if (!o.pluginDir.empty() && o.gfx.find('/') == std::string::npos)
    o.gfx = o.pluginDir + "/" + o.gfx;
  return o;
}

template <typename T>
T symbol(void* lib, const char* name) {
  T p = (T)dlsym(lib, name);
  if (!p) fail("no %s in the loaded library", name);
  return p;
}

// The core's and the plugins' messages on standard error; the video plugin's at every level,
// with the level, so that a test can see where each of its lines went.
void onDebug(void* context, int level, const char* message) {
  const char* who = (const char*)context;
  if (who && !strcmp(who, "video"))
    fprintf(stderr, "%s[%d]: %s\n", who, level, message);
  else if (level <= M64MSG_WARNING || level == M64MSG_INFO)
    fprintf(stderr, "%s: %s\n", who ? who : "?", message);
}

// The core reports the video mode it set: that is when the plugin's window is open.
std::mutex stateLock;
std::condition_variable stateChanged;
bool windowOpen = false;
bool emulationEnded = false;
int videoMode = M64VIDEO_NONE;  // the last before the window closed at the end
int videoSize = 0;              // width << 16 | height

void onState(void*, m64p_core_param param, int value) {
  std::lock_guard<std::mutex> hold(stateLock);
  if (param == M64CORE_VIDEO_SIZE) videoSize = value;
  if (param != M64CORE_VIDEO_MODE || value == M64VIDEO_NONE) return;
  videoMode = value;
  windowOpen = true;
  stateChanged.notify_all();
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) fail("cannot read %s", path.c_str());
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  return bytes;
}

void* loadPlugin(const std::string& path, void* core, const char* who) {
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) fail("cannot load %s: %s", path.c_str(), dlerror());
  auto startup = symbol<ptr_PluginStartup>(lib, "PluginStartup");
  if (startup(core, (void*)who, onDebug) != M64ERR_SUCCESS) fail("%s does not start", who);
  return lib;
}

void setParam(ptr_ConfigSetParameter set, m64p_handle section, const char* name, m64p_type type,
              int value) {
  if (set(section, name, type, &value) != M64ERR_SUCCESS) fail("cannot set %s", name);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);

  void* core = dlopen(o.core.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!core) fail("cannot load the core %s: %s", o.core.c_str(), dlerror());
  auto coreStartup = symbol<ptr_CoreStartup>(core, "CoreStartup");
  auto coreShutdown = symbol<ptr_CoreShutdown>(core, "CoreShutdown");
  auto doCommand = symbol<ptr_CoreDoCommand>(core, "CoreDoCommand");
  auto attach = symbol<ptr_CoreAttachPlugin>(core, "CoreAttachPlugin");
  auto detach = symbol<ptr_CoreDetachPlugin>(core, "CoreDetachPlugin");
  auto openSection = symbol<ptr_ConfigOpenSection>(core, "ConfigOpenSection");
  auto setParameter = symbol<ptr_ConfigSetParameter>(core, "ConfigSetParameter");

  const char* configDir = o.config.empty() ? nullptr : o.config.c_str();
  if (coreStartup(kFrontendApiVersion, configDir, nullptr, (void*)"core", onDebug, nullptr,
                  onState) != M64ERR_SUCCESS)
    fail("the core does not start");

  // No on-screen display drawn over the plugin's picture unless asked for.
  m64p_handle section;
  if (openSection("Core", &section) != M64ERR_SUCCESS) fail("no Core section");
  setParam(setParameter, section, "OnScreenDisplay", M64TYPE_BOOL, o.osd ? 1 : 0);
  if (!o.screenshots.empty() && setParameter(section, "ScreenshotPath", M64TYPE_STRING,
                                             o.screenshots.c_str()) != M64ERR_SUCCESS)
    fail("cannot set ScreenshotPath");
  if (openSection("Video-General", &section) != M64ERR_SUCCESS) fail("no Video-General section");
  if (o.width > 0) setParam(setParameter, section, "ScreenWidth", M64TYPE_INT, o.width);
  if (o.height > 0) setParam(setParameter, section, "ScreenHeight", M64TYPE_INT, o.height);
  setParam(setParameter, section, "Fullscreen", M64TYPE_BOOL, o.fullscreen ? 1 : 0);

  std::vector<uint8_t> rom = readFile(o.rom);
  if (doCommand(M64CMD_ROM_OPEN, (int)rom.size(), rom.data()) != M64ERR_SUCCESS)
    fail("the core does not open %s", o.rom.c_str());

  void* gfx = loadPlugin(o.gfx, core, "video");
  void* rsp = loadPlugin(o.rsp, core, "rsp");
  if (attach(M64PLUGIN_GFX, gfx) != M64ERR_SUCCESS) fail("the core does not take the video plugin");
  if (attach(M64PLUGIN_RSP, rsp) != M64ERR_SUCCESS) fail("the core does not take the RSP plugin");
  auto readScreen = symbol<ptr_ReadScreen2>(gfx, "ReadScreen2");
  for (const std::string& s : o.sets) {
    size_t open = s.find('['), close = s.find("]=");
    if (open == std::string::npos || close == std::string::npos || close < open)
      fail("--set takes Section[key]=number, not %s", s.c_str());
    if (openSection(s.substr(0, open).c_str(), &section) != M64ERR_SUCCESS)
      fail("no section %s", s.substr(0, open).c_str());
    setParam(setParameter, section, s.substr(open + 1, close - open - 1).c_str(), M64TYPE_INT,
             atoi(s.c_str() + close + 2));
  }

  std::thread emulation([&] {
    m64p_error e = doCommand(M64CMD_EXECUTE, 0, nullptr);
    if (e != M64ERR_SUCCESS) fprintf(stderr, "m64p-frontend: the emulation ended with %d\n", e);
    std::lock_guard<std::mutex> hold(stateLock);
    emulationEnded = true;
    stateChanged.notify_all();
  });

  {
    std::unique_lock<std::mutex> hold(stateLock);
    if (!stateChanged.wait_for(hold, std::chrono::seconds(kOpenWaitSeconds),
                               [] { return windowOpen || emulationEnded; }))
      fail("the video plugin opened no window within %d s", kOpenWaitSeconds);
    if (!windowOpen) fail("the emulation ended before the video plugin opened a window");
  }

  // The largest picture this front end takes.
  const int kMaxSide = 4096;
  std::vector<uint8_t> picture((size_t)kMaxSide * kMaxSide * 3);
  int width = 0, height = 0;
  // Takes `count` pictures, each at one of the plugin's UpdateScreens; the size is asked
  // before each, so that the buffer is known to hold it.
  auto takePictures = [&](int count, const char* when) {
    // Bounded in time, since a call that times out waits a while.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kPictureWaitSeconds);
    int taken = 0, calls = 0;
    for (; taken < count && std::chrono::steady_clock::now() < deadline; calls++) {
      int w = 0, h = 0;
      readScreen(nullptr, &w, &h, 0);
      if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
        fail("ReadScreen2 reports a picture of %d x %d %s", w, h, when);
      readScreen(picture.data(), &w, &h, 0);
      if (w > 0 && h > 0) {
        width = w;
        height = h;
        taken++;
      }
    }
    if (taken < count)
      fail("ReadScreen2 gave %d pictures of %d in %d calls %s", taken, count, calls, when);
  };
  if (o.timedFrames) {
    auto framesBegun = symbol<ptr_brindorTimerFrames>(gfx, "brindorTimerFrames");
    auto figures = symbol<ptr_brindorTimerFigures>(gfx, "brindorTimerFigures");
    int off = 0;
    if (doCommand(M64CMD_CORE_STATE_SET, M64CORE_SPEED_LIMITER, &off) != M64ERR_SUCCESS)
      fail("the core does not turn its speed limiter off");
    int last = o.warmupFrames + o.timedFrames;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimedWaitSeconds);
    while (framesBegun() <= last) {
      if (std::chrono::steady_clock::now() > deadline)
        fail("%d of %d frames in %d s", framesBegun(), last + 1, kTimedWaitSeconds);
      std::this_thread::sleep_for(std::chrono::milliseconds(kTimedPollMilliseconds));
    }
    BrindorTimerFigures f;
    if (!figures(o.warmupFrames, last, &f)) fail("the timer has no figures for its frames");
    printf(
        "m64p-frontend: timed %d frames: frames_per_second=%.2f ms_per_frame=%.3f "
        "plugin_ms_per_frame=%.3f process_rdp_list_ms=%.3f update_screen_ms=%.3f "
        "other_ms=%.3f\n",
        f.frames, f.framesPerSecond, f.msPerFrame, f.pluginMs, f.processRdpListMs, f.updateScreenMs,
        f.otherMs);
    fflush(stdout);
  }
  takePictures(o.frames, "before any change");
  int size = o.resizeWidth << 16 | o.resizeHeight;
  if (o.resizeWidth &&
      doCommand(M64CMD_CORE_STATE_SET, M64CORE_VIDEO_SIZE, &size) != M64ERR_SUCCESS)
    fail("the core does not resize its window");
  if (o.toggleFullscreen) {
    int mode = M64VIDEO_FULLSCREEN;
    if (doCommand(M64CMD_CORE_STATE_SET, M64CORE_VIDEO_MODE, &mode) != M64ERR_SUCCESS)
      fail("the core does not switch to fullscreen");
  }
  if (o.resizeWidth || o.toggleFullscreen) takePictures(o.frames, "after the change");
  if (!o.screenshots.empty()) {
    // The core takes it in the rendering callback of the next UpdateScreen; the picture
    // after that is taken only once the callback has returned.
    if (doCommand(M64CMD_TAKE_NEXT_SCREENSHOT, 0, nullptr) != M64ERR_SUCCESS)
      fail("the core takes no screenshot");
    std::vector<uint8_t> kept(picture.begin(), picture.begin() + (size_t)width * height * 3);
    int keptWidth = width, keptHeight = height;
    takePictures(2, "after the screenshot request");
    if (width != keptWidth || height != keptHeight ||
        memcmp(kept.data(), picture.data(), kept.size()))
      fail("the picture changed while the screenshot was taken");
  }

  doCommand(M64CMD_STOP, 0, nullptr);
  {
    std::unique_lock<std::mutex> hold(stateLock);
    if (!stateChanged.wait_for(hold, std::chrono::seconds(kStopWaitSeconds),
                               [] { return emulationEnded; }))
      fail("the core did not stop within %d s", kStopWaitSeconds);
  }
  emulation.join();

  FILE* f = fopen(o.out.c_str(), "wb");
  if (!f) fail("cannot write %s", o.out.c_str());
  fprintf(f, "P6\n%d %d\n255\n", width, height);
  // ReadScreen2 gives rows bottom-up.
  for (int y = height - 1; y >= 0; y--) fwrite(&picture[(size_t)y * width * 3], 1, width * 3, f);
  if (fclose(f)) fail("cannot write %s", o.out.c_str());

  if (o.saveConfig && symbol<ptr_ConfigSaveFile>(core, "ConfigSaveFile")() != M64ERR_SUCCESS)
    fail("the core does not save its configuration");
  detach(M64PLUGIN_GFX);
  detach(M64PLUGIN_RSP);
  doCommand(M64CMD_ROM_CLOSE, 0, nullptr);
  symbol<ptr_PluginShutdown>(gfx, "PluginShutdown")();
  symbol<ptr_PluginShutdown>(rsp, "PluginShutdown")();
  coreShutdown();
  printf("m64p-frontend: %d frames, picture %d x %d in %s\n", o.frames, width, height,
         o.out.c_str());
  printf("m64p-frontend: video mode %d, size %d x %d\n", videoMode, videoSize >> 16,
         videoSize & 0xFFFF);
  return 0;
}
