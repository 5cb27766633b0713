// brindor-replay: a host of the plugin interface that replays a capture file through
// libbrindor.so and writes every presented frame as a PNG file.
#include <X11/Xlib.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "plugin/capture.h"
#include "plugin/plugin.h"
#include "tools/common/png_io.h"
#include "tools/common/x11_window.h"
#include "tools/replay/digest.h"
#include "tools/replay/frames.h"
#include "tools/replay/replayer.h"
#include "tools/replay/scene.h"

namespace {

const char kUsage[] =
    "usage: brindor-replay [CAPTURE] --out DIR [options]\n"
    "       brindor-replay [CAPTURE] --digest FILE [options]\n"
    "Replays a capture through libbrindor.so and writes each presented frame as\n"
    "DIR/frame-NNNN.png. Without CAPTURE the embedded demo scene is replayed.\n"
    "  --out DIR          directory for the frames (created if missing)\n"
    "  --digest FILE      write one line per host call: CRCs of RDRAM, the registers,\n"
    "                     the framebuffer query and each presented picture\n"
    "  --sheet FILE       also write a contact sheet of all frames\n"
    "  --width N          picture width in the window (res_x, default 640)\n"
    "  --height N         picture height in the window (res_y, default 480)\n"
    "  --threaded 0|1     run the plugin's worker thread (default 1)\n"
    "  --async 0|1        let the host run ahead of the worker (default 0)\n"
    "  --lowres 0|1       render buffers at the console's resolution (default 0)\n"
    "  --hires-fb 0|1     sample rendered pictures straight from their buffers (default 1)\n"
    "  --force-swap 0|1   present a frame at every full sync (default 0)\n"
    "  --frames N         stop after N frames\n"
    "  --lib PATH         the plugin to load (default: libbrindor.so beside this program,\n"
    "                     or in the library folder of the prefix it is installed in)\n"
    "  --quiet            no progress line\n";

struct Options {
  std::string capture, outDir, sheet, lib, digest;
  int width = 640, height = 480;
  int threaded = 1, async = 0, lowres = 0, hiresFb = 1, forceSwap = 0;
  long maxFrames = -1;
  bool quiet = false;
};

// The rows a window keeps above the picture area for a status bar.
const int kStatusRows = 40;

void fail(const char* fmt, const char* arg = "") {
  fprintf(stderr, "brindor-replay: ");
  fprintf(stderr, fmt, arg);
  fprintf(stderr, "\n");
  exit(1);
}

std::string absolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) fail("cannot read the working directory");
  return std::string(cwd) + "/" + path;
}

int parseFlag(const char* name, const char* value) {
  if (!value || (strcmp(value, "0") && strcmp(value, "1"))) fail("%s takes 0 or 1", name);
  return value[0] == '1';
}

long parseNumber(const char* name, const char* value, long lo, long hi) {
  char* end = nullptr;
  long v = value ? strtol(value, &end, 10) : 0;
  if (!value || *end || v < lo || v > hi) fail("%s takes a number in range", name);
  return v;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      fputs(kUsage, stdout);
      exit(0);
    } else if (!strcmp(a, "--out") && v) {
      o.outDir = v, i++;
    } else if (!strcmp(a, "--sheet") && v) {
      o.sheet = v, i++;
    } else if (!strcmp(a, "--lib") && v) {
      o.lib = v, i++;
    } else if (!strcmp(a, "--digest") && v) {
      o.digest = v, i++;
    } else if (!strcmp(a, "--width")) {
      o.width = (int)parseNumber(a, v, 64, 4096), i++;
    } else if (!strcmp(a, "--height")) {
      o.height = (int)parseNumber(a, v, 64, 4096), i++;
    } else if (!strcmp(a, "--threaded")) {
      o.threaded = parseFlag(a, v), i++;
    } else if (!strcmp(a, "--async")) {
      o.async = parseFlag(a, v), i++;
    } else if (!strcmp(a, "--lowres")) {
      o.lowres = parseFlag(a, v), i++;
    } else if (!strcmp(a, "--hires-fb")) {
      o.hiresFb = parseFlag(a, v), i++;
    } else if (!strcmp(a, "--force-swap")) {
      o.forceSwap = parseFlag(a, v), i++;
    } else if (!strcmp(a, "--frames")) {
      o.maxFrames = parseNumber(a, v, 0, 1L << 30), i++;
    } else if (!strcmp(a, "--quiet")) {
      o.quiet = true;
    } else if (!v && (!strcmp(a, "--out") || !strcmp(a, "--sheet") || !strcmp(a, "--lib") ||
                      !strcmp(a, "--digest"))) {
      fprintf(stderr, "brindor-replay: %s needs a value\n%s", a, kUsage);
      exit(2);
    } else if (a[0] == '-') {
      fprintf(stderr, "brindor-replay: unknown option %s\n%s", a, kUsage);
      exit(2);
    } else if (o.capture.empty()) {
      o.capture = a;
    } else {
      fail("only one capture file, please (got a second: %s)", a);
    }
  }
  if (o.outDir.empty() && o.digest.empty()) {
    fprintf(stderr, "brindor-replay: --out DIR is required\n%s", kUsage);
    exit(2);
  }
  if (o.lib.empty()) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) fail("cannot find this program's directory; give --lib");
    self[n] = 0;
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    // In the build tree the library lies beside this program; installed, it lies in the
    // prefix's library folder beside bin/.
    o.lib = dir + "/libbrindor.so";
    std::string installed = dir + "/../" BRINDOR_INSTALL_LIBDIR "/libbrindor.so";
    if (access(o.lib.c_str(), R_OK) && !access(installed.c_str(), R_OK)) o.lib = installed;
  }
  o.capture = absolutePath(o.capture);
  o.outDir = absolutePath(o.outDir);
  o.sheet = absolutePath(o.sheet);
  o.lib = absolutePath(o.lib);
  o.digest = absolutePath(o.digest);
  return o;
}

bool readFile(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

void makeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0755) && errno != EEXIST) fail("cannot create %s", path.c_str());
}

// The plugin reads Plugin/brindor.conf under its working directory: give it one of our own
// with the options, and leave the user's files alone.
std::string enterWorkDirectory(const Options& o) {
  std::string work;
  if (!o.outDir.empty()) {
    work = o.outDir + "/.brindor-replay";
    makeDirectory(work);
  } else {
    char temp[] = "/tmp/brindor-replay-XXXXXX";
    if (!mkdtemp(temp)) fail("cannot create a working directory under /tmp");
    work = temp;
  }
  makeDirectory(work + "/Plugin");
  std::string conf = work + "/Plugin/brindor.conf";
  FILE* f = fopen(conf.c_str(), "w");
  if (!f) fail("cannot write %s", conf.c_str());
  fprintf(f,
          "# written by brindor-replay\nres_x = %d\nres_y = %d\nfs_res_x = %d\nfs_res_y = %d\n"
          "threaded = %d\nasync = %d\nlowres = %d\nhires_fb = %d\nforce_swap = %d\n",
          o.width, o.height, o.width, o.height, o.threaded, o.async, o.lowres, o.hiresFb,
          o.forceSwap);
  fclose(f);
  if (chdir(work.c_str())) fail("cannot enter %s", work.c_str());
  return work;
}

// The working directory a replay without --out made for itself goes when it ends.
void removeWorkDirectory(const std::string& work) {
  unlink((work + "/Plugin/brindor.conf").c_str());
  rmdir((work + "/Plugin").c_str());
  rmdir(work.c_str());
}

// Thumbnails of every frame, a quarter of the picture's size, in rows of up to 8.
void writeSheet(const Options& o, const std::vector<std::vector<uint32_t>>& thumbs, int tw,
                int th) {
  int n = (int)thumbs.size();
  if (!n) return;
  int cols = n < 8 ? n : 8, rows = (n + cols - 1) / cols, gap = 4;
  int sw = cols * (tw + gap) + gap, sh = rows * (th + gap) + gap;
  std::vector<uint32_t> sheet((size_t)sw * sh, 0xFF303030u);
  for (int i = 0; i < n; i++) {
    int ox = gap + (i % cols) * (tw + gap), oy = gap + (i / cols) * (th + gap);
    for (int y = 0; y < th; y++)
      memcpy(&sheet[(size_t)(oy + y) * sw + ox], &thumbs[i][(size_t)y * tw], tw * 4);
  }
  if (pngWriteRgba(o.sheet.c_str(), sheet.data(), sw, sh)) fail("cannot write %s", o.sheet.c_str());
}

std::vector<uint32_t> thumbnail(const std::vector<uint32_t>& px, int w, int h, int tw, int th) {
  std::vector<uint32_t> t((size_t)tw * th);
  for (int y = 0; y < th; y++)
    for (int x = 0; x < tw; x++) t[(size_t)y * tw + x] = px[(size_t)(y * h / th) * w + x * w / tw];
  return t;
}

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parseOptions(argc, argv);

  std::vector<uint8_t> data;
  if (o.capture.empty()) {
    data.assign(brindorSceneCapture, brindorSceneCapture + brindorSceneCaptureSize);
  } else if (!readFile(o.capture, data)) {
    fail("cannot read %s", o.capture.c_str());
  }
  // Check the whole file before anything is shown.
  captureReader_t reader;
  captureEventView_t ev;
  if (captureBegin(reader, data.data(), data.size())) fail("malformed capture: %s", reader.error);
  int r;
  while ((r = captureNext(reader, ev)) == 1) {
  }
  if (r < 0) fail("malformed capture: %s", reader.error);

  XInitThreads();
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) fail("cannot open the X display (is DISPLAY set?)");
  if (access(o.lib.c_str(), R_OK)) fail("no plugin library at %s", o.lib.c_str());

  // The plugin records into the file BRINDOR_CAPTURE names: left set, it would write over
  // the very capture being replayed, or record the replay in the user's place.
  if (getenv("BRINDOR_CAPTURE")) {
    fprintf(stderr, "brindor-replay: BRINDOR_CAPTURE is not passed on to the plugin\n");
    unsetenv("BRINDOR_CAPTURE");
  }
  // With async the host's thread runs ahead of the worker and nothing a host calls waits
  // for it; the replay takes what each call left, so the plugin's framebuffer query waits
  // for the worker to finish what it was handed (an aid for tools; hosts never set it).
  if (o.async) setenv("BRINDOR_FB_INFO_WAITS", "1", 1);
  if (!o.outDir.empty()) makeDirectory(o.outDir);
  replayDigest_t digest;
  if (!o.digest.empty() && !replayDigestOpen(digest, o.digest.c_str()))
    fail("cannot write %s", o.digest.c_str());
  std::string work = enterWorkDirectory(o);
  // The picture area: res_x x res_y at the window's lower left, below the rows a windowed
  // screen keeps for a status bar (a fullscreen screen has none and is the picture's size).
  replayFramesRead(o.width, o.height);
  replayPlugin_t plugin;
  std::string error;
  if (!replayLoadPlugin(o.lib, plugin, error)) fail("%s", error.c_str());
  PLUGIN_INFO pinfo;
  memset(&pinfo, 0, sizeof pinfo);
  plugin.GetDllInfo(&pinfo);

  replayHost_t host;
  Window win = x11CreateMappedWindow(dpy, o.width, o.height + kStatusRows, "brindor-replay");
  replayInitHost(host, win);

  std::vector<std::vector<uint32_t>> thumbs;
  int tw = o.width / 4, th = o.height / 4;
  std::vector<replayPicture_t> pictures;
  FrameBufferInfo fbInfo[RGL_FB_INFO_ENTRIES];
  long frames = 0;
  double start = now(), lastReport = start;

  captureBegin(reader, data.data(), data.size());
  while (captureNext(reader, ev) == 1 && (o.maxFrames < 0 || frames < o.maxFrames)) {
    replayEvent(host, plugin, ev);
    if (ev.type != CAPTURE_EV_CALL) continue;
    // With async the worker may still be drawing: the framebuffer query waits for it to
    // finish what it was handed (BRINDOR_FB_INFO_WAITS above).
    if (o.async || digest.file) {
      memset(fbInfo, 0, sizeof fbInfo);
      plugin.FBGetFrameBufferInfo(fbInfo);
    }
    // The frames the plugin presented during the call, each read at its own swap.
    replayFramesTake(pictures);
    for (const replayPicture_t& p : pictures)
      if (p.empty()) fail("cannot read a presented picture: no OpenGL context at the swap");
    if (digest.file) {
      uint32_t call;
      memcpy(&call, ev.payload, 4);
      replayDigestCall(digest, call, host.rdram.data(), host.regs, replayInterruptCount(), fbInfo,
                       sizeof fbInfo, pictures);
    }
    for (size_t i = 0; i < pictures.size() && (o.maxFrames < 0 || frames < o.maxFrames); i++) {
      if (!o.outDir.empty()) {
        char name[64];
        snprintf(name, sizeof name, "/frame-%04ld.png", frames);
        std::string path = o.outDir + name;
        if (pngWriteRgba(path.c_str(), pictures[i].data(), o.width, o.height))
          fail("cannot write %s", path.c_str());
        if (!o.sheet.empty()) thumbs.push_back(thumbnail(pictures[i], o.width, o.height, tw, th));
      }
      frames++;
    }
    double t = now();
    if (!o.quiet && t - lastReport >= 1.0) {
      fprintf(stderr, "\rbrindor-replay: %ld frames, %.1f frames/s", frames, frames / (t - start));
      lastReport = t;
    }
  }
  if (host.open) plugin.RomClosed();
  // A threaded plugin closes its screen at the worker's next wake-up; with async that
  // wake-up is waited for, so the window is not taken away while the worker closes.
  plugin.UpdateScreen();
  plugin.FBGetFrameBufferInfo(fbInfo);
  double t = now();
  if (digest.file) {
    memset(fbInfo, 0, sizeof fbInfo);
    plugin.FBGetFrameBufferInfo(fbInfo);
    replayDigestCall(digest, 0, host.rdram.data(), host.regs, replayInterruptCount(), fbInfo,
                     sizeof fbInfo, {});
    replayDigestClose(digest);
  }
  if (o.outDir.empty()) removeWorkDirectory(work);
  if (!o.sheet.empty()) writeSheet(o, thumbs, tw, th);
  if (!o.quiet)
    fprintf(stderr, "\rbrindor-replay: %ld frames, %.1f frames/s, written to %s\n", frames,
            t > start ? frames / (t - start) : 0.0,
            o.outDir.empty() ? o.digest.c_str() : o.outDir.c_str());
  XDestroyWindow(dpy, win);
  XCloseDisplay(dpy);
  return 0;
}
