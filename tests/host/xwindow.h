// X11 helpers for window tests: a host window, reading it back, PNG artefacts, and a
// bare OpenGL context for white-box renderer tests.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// An RGBA picture, row 0 at the top, one uint32_t per pixel: 0xAABBGGRR in memory order
// R, G, B, A.
struct TestPicture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[(size_t)y * width + x]; }
};
static inline int pixR(uint32_t p) { return p & 0xFF; }
static inline int pixG(uint32_t p) { return (p >> 8) & 0xFF; }
static inline int pixB(uint32_t p) { return (p >> 16) & 0xFF; }
static inline int pixA(uint32_t p) { return (p >> 24) & 0xFF; }
static inline uint32_t pixRGB(int r, int g, int b) {
  return 0xFF000000u | (uint32_t)b << 16 | (uint32_t)g << 8 | (uint32_t)r;
}

// Whether an X display can be opened (DISPLAY set and answering).
bool testHaveDisplay();
// Creates and maps a top-level window with a client area of w x h; 0 on failure.
unsigned long testCreateWindow(int w, int h);
void testDestroyWindow(unsigned long window);
// Client area size of a window.
void testWindowSize(unsigned long window, int* w, int* h);
// Size of the display's default screen.
void testScreenSize(int* w, int* h);
// Reads a rectangle of a window's contents with XGetImage (alpha set to 255).
TestPicture testReadWindow(unsigned long window, int x, int y, int w, int h);
// Writes an RGBA picture as PNG; returns false on failure.
bool testSavePng(const std::string& path, const TestPicture& picture);
// Saves under build/test-artifacts/<name>.png, for a person to look at a failure.
void testSaveArtifact(const std::string& name, const TestPicture& picture);

// A bare GLX context on a window of its own, current on the calling thread, with GLEW
// loaded: for white-box tests of the renderer without the plugin's screen.
class TestGLContext {
 public:
  bool open(int w = 640, int h = 480);
  void close();
  ~TestGLContext() { close(); }
  unsigned long window() const { return window_; }

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
  void* context_ = nullptr;
};
