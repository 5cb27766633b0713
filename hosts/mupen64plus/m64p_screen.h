// The mupen64plus face's part in the screen: the window sizes the core's configuration
// gives, the size the core resized its window to, the rendering callback and the picture
// read-back of ReadScreen2.
#pragma once

#include <mupen64plus/m64p_config.h>

// The core's configuration calls the face reads Video-General with.
struct m64pConfig_t {
  ptr_ConfigOpenSection OpenSection;
  ptr_ConfigGetParameter GetParameter;
};

// PluginStartup: the screen opens take their sizes from the core from now on, and each
// presented frame reaches the rendering callback. With null (PluginShutdown), all of that
// is forgotten.
void m64pScreenStart(const m64pConfig_t* config);

// The core's Video-General section: the picture size every screen open starts from
// (before Plugin/brindor.conf is read), and whether the game starts fullscreen.
struct m64pGeneral_t {
  int width, height;
  int fullscreen;
};
m64pGeneral_t m64pReadGeneral();

// The callback the core gave with SetRenderingCallback, called for every presented frame
// with 1 (the screen was redrawn), once the frame is drawn and before it is swapped in, so
// that a ReadScreen2 inside it reads that frame; null for none.
void m64pSetRenderingCallback(void (*callback)(int));

// The size the core's window was resized to (ResizeVideoOutput): the windowed picture
// size at the next screen open, in place of the Video-General size.
void m64pResized(int width, int height);

// ReadScreen2: the size of the last presented picture and, with a non-null `dest`, its
// pixels (packed 24-bit RGB, rows bottom-up). On the thread that draws the picture is
// read at once; a call from another thread is served at the next presented frame and
// waits for it a bounded time. Returns 0, or -1 with a message when no picture could be
// read (then `dest` is left alone and the sizes are 0).
int m64pReadScreen(void* dest, int* width, int* height);
