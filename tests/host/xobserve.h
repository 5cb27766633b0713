// What the X server sees of windows the plugin works on, read on a connection of the
// test's own: geometry, mapping, the fullscreen requests a window manager would get,
// and which drawable has the OpenGL context of the calling thread.
#pragma once

#include <vector>

struct TestGeometry {
  int x = -1, y = -1;  // screen position of the window's top-left corner
  int w = 0, h = 0;    // client area
  bool mapped = false;
};

class TestXObserver {
 public:
  // Opens the connection and starts listening on the root window, where clients send
  // their _NET_WM_STATE requests.
  bool open();
  void close();
  ~TestXObserver() { close(); }

  TestGeometry geometry(unsigned long window);
  void move(unsigned long window, int x, int y);
  // The _NET_WM_STATE_FULLSCREEN requests sent for `window` since the last call, in
  // order: 1 asks to add the state, 0 to remove it.
  std::vector<long> fullscreenRequests(unsigned long window);
  void resize(unsigned long window, int w, int h);
  // Whether a window manager runs (it names its check window on the root), and whether
  // it manages `window` (it sets WM_STATE on its clients).
  bool windowManagerRuns();
  bool managed(unsigned long window);
  // Whether the window's _NET_WM_STATE holds _NET_WM_STATE_FULLSCREEN.
  bool fullscreenState(unsigned long window);
  unsigned long parent(unsigned long window);
  int childCount(unsigned long window);
  // The window's first child, 0 when it has none.
  unsigned long firstChild(unsigned long window);

  // Creates and maps a top-level window whose visual (of the screen's default depth)
  // has neither double buffering nor a depth buffer; 0 when the server offers none.
  unsigned long createPlainVisualWindow(int w, int h);
  void destroy(unsigned long window);

 private:
  void* display_ = nullptr;
  unsigned long stateAtom_ = 0, fullscreenAtom_ = 0;
};

// Polls `done` every few milliseconds for at most `ms`: whether it came true. For what a
// window manager does on its own time.
bool testWaitFor(bool (*done)(void*), void* arg, int ms);
template <typename F>
bool testWaitFor(F f, int ms) {
  return testWaitFor([](void* p) { return (*(F*)p)(); }, &f, ms);
}

// The drawable of the OpenGL context current on the calling thread; 0 when none is.
unsigned long testCurrentDrawable();
bool testHasCurrentContext();
