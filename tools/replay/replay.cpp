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

#include <memory>
#include <string>
#include <vector>

#include "plugin/capture.h"
#include "plugin/plugin.h"
#include "tools/common/png_io.h"
#include "tools/common/x11_window.h"
#include "tools/replay/digest.h"
#include "tools/replay/dump.h"
#include "tools/replay/frames.h"
#include "tools/replay/output.h"
#include "tools/replay/replayer.h"
#include "tools/replay/scene.h"

namespace {

enum { kDumpNone, kDumpList, kDumpSync, kDumpVi };
const char* const kDumpNames[] = {"", "list", "sync", "vi"};

// Exit statuses.
const int kExitRefused = 1, kExitUsage = 2, kExitCut = 3;

const char kUsage[] =
    "usage: brindor-replay [CAPTURE] --out DIR [options]\n"
    "       brindor-replay [CAPTURE] --digest FILE [options]\n"
    "Replays a capture through libbrindor.so and writes each presented frame as\n"
    "DIR/frame-NNNN.png. Without CAPTURE the embedded demo scene is replayed.\n"
    "  --out DIR          folder for the frames (made with its parents if missing); one\n"
    "                     that holds frames already is refused without --force\n"
    "  --force            remove the frames an earlier replay left in DIR first\n"
    "  --digest FILE      write one line per host call: CRCs of RDRAM, the registers,\n"
    "                     the framebuffer query and each presented picture\n"
    "  --sheet FILE       also write a contact sheet of the frames (at most 64: a longer\n"
    "                     replay shows every 2nd, 4th, ... frame)\n"
    "  --dump list|sync|vi  also write the colour image being drawn into, scaled to the\n"
    "                     picture size, after every command list (DIR/list-NNNN.png),\n"
    "                     full sync (sync-NNNN.png) or UpdateScreen (vi-NNNN.png)\n"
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
    "  --quiet            no progress lines\n"
    "Exit status: 0 done, 1 refused (bad capture, unwritable output, ...), 2 bad usage,\n"
    "3 the capture ends inside an event: replayed up to it.\n";

struct Options {
  std::string capture, outDir, sheet, lib, digest;
  int width = 640, height = 480;
  int threaded = 1, async = 0, lowres = 0, hiresFb = 1, forceSwap = 0;
  long maxFrames = -1;
  bool quiet = false, force = false;
  int dump = kDumpNone;
};

// The rows a window keeps above the picture area for a status bar.
const int kStatusRows = 40;

void fail(const char* fmt, const char* arg = "") {
  fprintf(stderr, "brindor-replay: ");
  fprintf(stderr, fmt, arg);
  fprintf(stderr, "\n");
  exit(kExitRefused);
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
  if (!value || *end || v < lo || v > hi) {
    fprintf(stderr, "brindor-replay: %s takes a number from %ld to %ld\n", name, lo, hi);
    exit(kExitUsage);
  }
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
    } else if (!strcmp(a, "--force")) {
      o.force = true;
    } else if (!strcmp(a, "--dump")) {
      o.dump = kDumpNone;
      for (int d = kDumpList; d <= kDumpVi; d++)
        if (v && !strcmp(v, kDumpNames[d])) o.dump = d;
      if (o.dump == kDumpNone) {
        fprintf(stderr, "brindor-replay: --dump takes list, sync or vi\n");
        exit(kExitUsage);
      }
      i++;
    } else if (!v && (!strcmp(a, "--out") || !strcmp(a, "--sheet") || !strcmp(a, "--lib") ||
                      !strcmp(a, "--digest"))) {
      fprintf(stderr, "brindor-replay: %s needs a value\n%s", a, kUsage);
      exit(kExitUsage);
    } else if (a[0] == '-') {
      fprintf(stderr, "brindor-replay: unknown option %s\n%s", a, kUsage);
      exit(kExitUsage);
    } else if (o.capture.empty()) {
      o.capture = a;
    } else {
      fail("only one capture file, please (got a second: %s)", a);
    }
  }
  if (o.outDir.empty() && o.digest.empty()) {
    fprintf(stderr, "brindor-replay: --out DIR is required\n%s", kUsage);
    exit(kExitUsage);
  }
  if (o.dump != kDumpNone && o.outDir.empty()) {
    fprintf(stderr, "brindor-replay: --dump writes into the --out folder; give --out DIR\n");
    exit(kExitUsage);
  }
  // With async the plugin ignores the host's FBRead, which the dumps are read through.
  if (o.dump != kDumpNone && o.async) {
    fprintf(stderr, "brindor-replay: --dump needs --async 0\n");
    exit(kExitUsage);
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

void makeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0755) && errno != EEXIST)
    fail("%s", ("cannot create " + path + ": " + strerror(errno)).c_str());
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
    if (!mkdtemp(temp))
      fail("%s",
           (std::string("cannot create a working folder under /tmp: ") + strerror(errno)).c_str());
    work = temp;
  }
  makeDirectory(work + "/Plugin");
  std::string conf = work + "/Plugin/brindor.conf";
  FILE* f = fopen(conf.c_str(), "w");
  if (!f) fail("%s", ("cannot write " + conf + ": " + strerror(errno)).c_str());
  fprintf(f,
          "# written by brindor-replay\nres_x = %d\nres_y = %d\nfs_res_x = %d\nfs_res_y = %d\n"
          "threaded = %d\nasync = %d\nlowres = %d\nhires_fb = %d\nforce_swap = %d\n",
          o.width, o.height, o.width, o.height, o.threaded, o.async, o.lowres, o.hiresFb,
          o.forceSwap);
  if (fclose(f)) fail("%s", ("cannot write " + conf + ": " + strerror(errno)).c_str());
  if (chdir(work.c_str())) fail("%s", ("cannot enter " + work + ": " + strerror(errno)).c_str());
  return work;
}

// The working directory a replay without --out made for itself goes when it ends.
void removeWorkDirectory(const std::string& work) {
  unlink((work + "/Plugin/brindor.conf").c_str());
  rmdir((work + "/Plugin").c_str());
  rmdir(work.c_str());
}

// Everything the replay writes is checked before it starts, so that a replay is never run
// for nothing: the frame folder (made, and refused or cleared when it holds frames), the
// sheet's and the digest's folders and files.
void prepareOutputs(const Options& o) {
  std::string error;
  if (!o.outDir.empty()) {
    if (!outMakeDirectories(o.outDir, error)) fail("%s", error.c_str());
    if (access(o.outDir.c_str(), W_OK))
      fail("%s", ("cannot write into " + o.outDir + ": " + strerror(errno)).c_str());
    std::vector<std::string> old;
    if (!outListFrames(o.outDir, old, error)) fail("%s", error.c_str());
    if (!old.empty() && !o.force)
      fail("%s", (o.outDir + " holds " + std::to_string(old.size()) +
                  (old.size() == 1 ? " frame" : " frames") + " of an earlier run (" + old.front() +
                  " ...); give --force to remove them, or another --out folder")
                     .c_str());
    for (const std::string& name : old)
      if (unlink((o.outDir + "/" + name).c_str()))
        fail("%s", ("cannot remove " + o.outDir + "/" + name + ": " + strerror(errno)).c_str());
  }
  if (!o.sheet.empty() && !outCheckWritable(o.sheet, error)) fail("%s", error.c_str());
  if (!o.digest.empty() && !outCheckWritable(o.digest, error)) fail("%s", error.c_str());
}

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The progress of a replay on standard error: one line rewritten in place every second on
// a terminal; elsewhere (a log file) a plain line at every tenth of the capture.
struct Progress {
  bool quiet, terminal;
  double start, last = 0;
  int tenths = 0;
  Progress(bool q) : quiet(q), terminal(isatty(2)), start(now()) { last = start; }
  void update(long frames, double done) {
    if (quiet) return;
    double t = now();
    if (terminal) {
      if (t - last < 1.0) return;
      fprintf(stderr, "\rbrindor-replay: %ld frames, %.1f frames/s, %d%%", frames,
              frames / (t - start), (int)(done * 100));
      last = t;
      return;
    }
    int tenth = (int)(done * 10);
    if (tenth <= tenths || tenth >= 10) return;
    tenths = tenth;
    fprintf(stderr, "brindor-replay: %d%%, %ld frames, %.1f frames/s\n", tenth * 10, frames,
            t > start ? frames / (t - start) : 0.0);
  }
  void finish(long frames, const std::string& where) {
    if (quiet) return;
    double t = now();
    fprintf(stderr, "%sbrindor-replay: %ld frames, %.1f frames/s, written to %s\n",
            terminal ? "\r" : "", frames, t > start ? frames / (t - start) : 0.0, where.c_str());
  }
};

// The capture's events, from the file or the embedded scene.
struct Source {
  FILE* file = nullptr;
  uint64_t size = 0;
  captureReader_t reader;
  bool begin() {
    return file ? captureBeginFile(reader, file) == 0
                : captureBegin(reader, brindorSceneCapture, brindorSceneCaptureSize) == 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options o = parseOptions(argc, argv);

  Source src;
  if (o.capture.empty()) {
    src.size = brindorSceneCaptureSize;
  } else {
    src.file = fopen(o.capture.c_str(), "rb");
    if (!src.file) fail("%s", ("cannot read " + o.capture + ": " + strerror(errno)).c_str());
    struct stat st;
    if (fstat(fileno(src.file), &st))
      fail("%s", ("cannot read " + o.capture + ": " + strerror(errno)).c_str());
    if (S_ISDIR(st.st_mode))
      fail("%s", ("cannot read " + o.capture + ": " + strerror(EISDIR)).c_str());
    // The file is read twice, checked whole before the replay: a pipe cannot be.
    if (!S_ISREG(st.st_mode))
      fail("%s", ("cannot read " + o.capture + ": not a regular file").c_str());
    src.size = (uint64_t)st.st_size;
  }
  // Check the whole file before anything is shown: bad content is refused, and a file cut
  // inside an event is replayed up to the cut.
  const std::string name = o.capture.empty() ? "the demo scene" : o.capture;
  captureEventView_t ev;
  if (!src.begin()) fail("%s", (name + ": malformed capture: " + src.reader.error).c_str());
  int r;
  uint64_t events = 0;
  while ((r = captureNext(src.reader, ev)) == CAPTURE_NEXT_EVENT) events++;
  if (r == CAPTURE_NEXT_MALFORMED)
    fail("%s", (name + ": malformed capture: " + src.reader.error).c_str());
  const bool cut = r == CAPTURE_NEXT_CUT;
  const uint64_t cutAt = src.reader.cutAt;

  XInitThreads();
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) fail("cannot open the X display \"%s\" (is DISPLAY set?)", XDisplayName(nullptr));
  if (access(o.lib.c_str(), R_OK))
    fail("%s", ("no plugin library at " + o.lib + ": " + strerror(errno)).c_str());

  // The plugin records into the file BRINDOR_CAPTURE names: left set, it would record the
  // replay in the user's place.
  if (getenv("BRINDOR_CAPTURE")) {
    fprintf(stderr, "brindor-replay: BRINDOR_CAPTURE is not passed on to the plugin\n");
    unsetenv("BRINDOR_CAPTURE");
  }
  // With the worker the host's thread runs ahead of it (with async at every call, else
  // while the worker draws a list's frame ahead after its full sync); the replay takes what
  // each call left, so the plugin's framebuffer query waits for the worker to finish what it
  // was handed (an aid for tools; hosts never set it).
  if (o.threaded) setenv("BRINDOR_FB_INFO_WAITS", "1", 1);
  prepareOutputs(o);
  replayDigest_t digest;
  if (!o.digest.empty() && !replayDigestOpen(digest, o.digest.c_str()))
    fail("%s", ("cannot write " + o.digest + ": " + strerror(errno)).c_str());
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

  std::unique_ptr<replaySheet_t> sheet;
  if (!o.sheet.empty()) sheet.reset(new replaySheet_t(o.width, o.height));
  std::vector<replayPicture_t> pictures;
  FrameBufferInfo fbInfo[RGL_FB_INFO_ENTRIES];
  long frames = 0, dumps = 0;
  Progress progress(o.quiet);

  // A dump of the colour image being drawn into, numbered by the lists, syncs or
  // UpdateScreens so far; one before any colour image was set leaves no file.
  auto dumpFrame = [&]() {
    replayPicture_t picture;
    long n = dumps++;
    if (!replayDumpPicture(host, plugin, o.width, o.height, picture)) return;
    char name[64];
    snprintf(name, sizeof name, "/%s-%04ld.png", kDumpNames[o.dump], n);
    std::string path = o.outDir + name;
    errno = 0;
    if (pngWriteRgba(path.c_str(), picture.data(), o.width, o.height))
      fail("%s", ("cannot write " + path + ": " + outReason("PNG write error")).c_str());
  };
  if (o.dump == kDumpSync) host.afterSync = dumpFrame;

  src.begin();
  uint64_t replayed = 0;
  while (replayed < events && (o.maxFrames < 0 || frames < o.maxFrames)) {
    if (captureNext(src.reader, ev) != CAPTURE_NEXT_EVENT)
      fail("%s", (name + ": the file changed while it was replayed").c_str());
    replayed++;
    replayEvent(host, plugin, ev);
    if (ev.type != CAPTURE_EV_CALL) continue;
    uint32_t call;
    memcpy(&call, ev.payload, 4);
    if ((o.dump == kDumpList && call == CAPTURE_CALL_PROCESS_RDP_LIST) ||
        (o.dump == kDumpVi && call == CAPTURE_CALL_UPDATE_SCREEN))
      dumpFrame();
    // The worker may still be drawing: the framebuffer query waits for it to finish what
    // it was handed (BRINDOR_FB_INFO_WAITS above).
    if (o.threaded || digest.file) {
      memset(fbInfo, 0, sizeof fbInfo);
      plugin.FBGetFrameBufferInfo(fbInfo);
    }
    // The frames the plugin presented during the call, each read at its own swap.
    replayFramesTake(pictures);
    for (const replayPicture_t& p : pictures)
      if (p.empty()) fail("cannot read a presented picture: no OpenGL context at the swap");
    if (digest.file)
      replayDigestCall(digest, call, host.rdram.data(), host.regs, replayInterruptCount(), fbInfo,
                       sizeof fbInfo, pictures);
    for (size_t i = 0; i < pictures.size() && (o.maxFrames < 0 || frames < o.maxFrames); i++) {
      if (!o.outDir.empty()) {
        char name[64];
        snprintf(name, sizeof name, "/frame-%04ld.png", frames);
        std::string path = o.outDir + name;
        errno = 0;
        if (pngWriteRgba(path.c_str(), pictures[i].data(), o.width, o.height))
          fail("%s", ("cannot write " + path + ": " + outReason("PNG write error")).c_str());
        if (sheet) sheet->add(frames, pictures[i]);
      }
      frames++;
    }
    double done = src.size ? (double)src.reader.pos / (double)src.size : 1.0;
    if (o.maxFrames > 0 && (double)frames / o.maxFrames > done) done = (double)frames / o.maxFrames;
    progress.update(frames, done);
  }
  const bool reachedCut = cut && replayed == events;
  if (host.open) plugin.RomClosed();
  // A threaded plugin closes its screen at the worker's next wake-up; with async that
  // wake-up is waited for, so the window is not taken away while the worker closes.
  plugin.UpdateScreen();
  plugin.FBGetFrameBufferInfo(fbInfo);
  if (digest.file) {
    memset(fbInfo, 0, sizeof fbInfo);
    plugin.FBGetFrameBufferInfo(fbInfo);
    replayDigestCall(digest, 0, host.rdram.data(), host.regs, replayInterruptCount(), fbInfo,
                     sizeof fbInfo, {});
    errno = 0;
    if (!replayDigestClose(digest))
      fail("%s", ("cannot write " + o.digest + ": " + outReason("write error")).c_str());
  }
  if (o.outDir.empty()) removeWorkDirectory(work);
  if (sheet && !sheet->write(o.sheet, error)) fail("%s", error.c_str());
  progress.finish(frames, o.outDir.empty() ? o.digest : o.outDir);
  XDestroyWindow(dpy, win);
  XCloseDisplay(dpy);
  if (src.file) fclose(src.file);
  if (reachedCut) {
    fprintf(stderr,
            "brindor-replay: %s: capture ends inside an event at offset %llu; replayed up to it\n",
            o.capture.c_str(), (unsigned long long)cutAt);
    return kExitCut;
  }
  return 0;
}
