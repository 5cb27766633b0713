// A host of the tests' own that writes captures with the shared writer, call by call, as
// a live host's calls would be recorded: lists of command words handed over in RDRAM, VI
// registers, and the calls between a game's start and end.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "plugin/capture.h"
#include "testhost.h"
#include "tools/common/capturehost.h"
#include "tools/common/png_io.h"
#include "xwindow.h"

namespace scripthost {

using namespace rdpcmd;

const uint32_t kScriptList = 0x100000;

struct ScriptHost : captureHost_t {
  uint32_t listAt = kScriptList;

  bool open(const char* path) { return captureOpen(writer, path) == 0; }
  // The words that fill a box of the 320 x 240 picture at `fb` (corners inclusive).
  static std::vector<uint64_t> fillBox(uint32_t fb, uint16_t colour, int x0, int y0, int x1,
                                       int y1) {
    return {setColorImage(0, 2, 320, fb),
            setScissor(0, 0, 320 << 2, 240 << 2),
            setOtherModes(OM_CYCLE_FILL, 0),
            setFillColor((uint32_t)colour << 16 | colour),
            fillRect(x0 << 2, y0 << 2, x1 << 2, y1 << 2),
            syncPipe()};
  }
  // Hands `l` over as one list, after the one before.
  void run(const std::vector<uint64_t>& l) { listAt = recordList(listAt, l); }
  // A list that fills the whole picture at `fb`, ending with a full sync or not.
  void fill(uint32_t fb, uint16_t colour, bool sync) {
    std::vector<uint64_t> l = fillBox(fb, colour, 0, 0, 319, 239);
    if (sync) l.push_back(syncFull());
    run(l);
  }
  void vi(uint32_t origin) { setVi(origin, 320, 240); }
};

const uint32_t kFbA = 0x200000, kFbB = 0x280000;
const uint16_t kRed = 0xF801, kGreen = 0x07C1, kBlue = 0x003F;
const uint32_t kShowRed = pixRGB(255, 0, 0), kShowGreen = pixRGB(0, 255, 0),
               kShowBlue = pixRGB(0, 0, 255), kShowBlack = pixRGB(0, 0, 0);

// Three frames, red, green and blue, drawn into two images in turn and each shown.
inline void threeFrames(ScriptHost& h) {
  h.fill(kFbA, kRed, true);
  h.vi(kFbA);
  h.call(CAPTURE_CALL_UPDATE_SCREEN);
  h.fill(kFbB, kGreen, true);
  h.vi(kFbB);
  h.call(CAPTURE_CALL_UPDATE_SCREEN);
  h.fill(kFbA, kBlue, true);
  h.vi(kFbA);
  h.call(CAPTURE_CALL_UPDATE_SCREEN);
}

// A capture of `script` between the host's record and a game's start and end.
inline bool writeScriptCapture(const std::string& path, void (*script)(ScriptHost&)) {
  ScriptHost h;
  if (!h.open(path.c_str())) return false;
  h.call(CAPTURE_CALL_INITIATE_GFX);
  h.call(CAPTURE_CALL_ROM_OPEN);
  script(h);
  h.call(CAPTURE_CALL_ROM_CLOSED);
  captureClose(h.writer);
  return true;
}

// A PNG file the replay wrote; 0 x 0 when there is none.
inline TestPicture readPng(const std::string& path) {
  TestPicture p;
  if (pngReadRgba(path.c_str(), p.pixels, &p.width, &p.height)) p.width = p.height = 0;
  return p;
}

// The frames DIR/PREFIX-0000.png, -0001, ... up to the first one missing.
inline std::vector<TestPicture> readFrames(const std::string& dir,
                                           const std::string& prefix = "frame") {
  std::vector<TestPicture> frames;
  for (int i = 0;; i++) {
    char name[32];
    snprintf(name, sizeof name, "-%04d.png", i);
    TestPicture f = readPng(dir + "/" + prefix + name);
    if (!f.width) break;
    frames.push_back(f);
  }
  return frames;
}

}  // namespace scripthost
