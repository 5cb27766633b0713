// What the fuzz targets share: a private working directory for the settings file, a host
// window on the X server, the test host bound to the linked core, and a reader of fuzz
// bytes that gives zeros once the input is used up.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "corehost.h"
#include "plugin/rgl_settings.h"
#include "renderer/rgl_glaudit.h"
#include "testhost.h"
#include "xwindow.h"

namespace fuzzhost {

// The settings every target starts from: commands on the calling thread (so a crash is
// in the fuzzer's own stack, and runs repeat), and a small picture for speed.
static const char kSettings[] =
    "threaded = 0\nres_x = 320\nres_y = 240\nfs_res_x = 320\nfs_res_y = 240\n";

// A private directory whose Plugin/brindor.conf the plugin reads (through rgl_cwd, so the
// fuzzer's own working directory and relative paths stay as they are).
inline const std::string& workDirectory() {
  static std::string dir;
  if (dir.empty()) {
    char pattern[] = "/tmp/brindor-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) {
      perror("brindor fuzz: mkdtemp");
      exit(1);
    }
    dir = pattern;
    mkdir((dir + "/Plugin").c_str(), 0755);
    snprintf(rgl_cwd, RGL_CWD_SIZE, "%s", dir.c_str());
  }
  return dir;
}

inline std::string settingsPath() { return workDirectory() + "/Plugin/brindor.conf"; }

inline void writeSettings(const void* data, size_t size) {
  FILE* f = fopen(settingsPath().c_str(), "wb");
  if (!f) {
    perror("brindor fuzz: settings file");
    exit(1);
  }
  if (size) fwrite(data, 1, size, f);
  fclose(f);
}

// Checks the X server, fixes the process-wide environment before Mesa loads, and makes a
// host window of the picture's size plus the rows a window keeps for a status bar.
inline unsigned long setUp() {
  // One rasteriser thread: Mesa's own threads only cost the fuzzer time.
  setenv("LP_NUM_THREADS", "1", 0);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  // Every OpenGL error is counted and shown.
  setenv("BRINDOR_GL_DEBUG", "1", 0);
  if (!testHaveDisplay()) {
    fprintf(stderr, "brindor fuzz: no X display; run under xvfb-run\n");
    exit(1);
  }
  workDirectory();
  writeSettings(kSettings, sizeof kSettings - 1);
  unsigned long window = testCreateWindow(320, 280);
  if (!window) {
    fprintf(stderr, "brindor fuzz: cannot create a window\n");
    exit(1);
  }
  return window;
}

// An input that made OpenGL report an error is a fault like a crash: the renderer passed
// something it should have checked. Ends the process so that libFuzzer keeps the input.
class GlErrorCheck {
 public:
  GlErrorCheck() : before_(rglAuditErrors()) {}
  ~GlErrorCheck() {
    int errors = rglAuditErrors() - before_;
    if (errors <= 0) return;
    fprintf(stderr, "brindor fuzz: the input caused %d OpenGL errors\n", errors);
    abort();
  }

 private:
  int before_;
};

// Fuzz bytes in order; past the end every read gives zeros.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t left() const { return size_ - pos_; }
  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() { return (uint16_t)(u8() | u8() << 8); }
  uint32_t u32() { return (uint32_t)u16() | (uint32_t)u16() << 16; }
  const uint8_t* take(size_t n, size_t* got) {
    *got = n < left() ? n : left();
    const uint8_t* p = data_ + pos_;
    pos_ += *got;
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace fuzzhost
