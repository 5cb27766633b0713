// The mupen64plus face's part in the screen: the window sizes the core's configuration
// gives, the size the core resized its window to, the rendering callback and the picture
// read-back of ReadScreen2.
#pragma once

#include <mupen64plus/m64p_config.h>

#include <string>

// The core's configuration calls the face reads Video-General with.
struct m64pConfig_t {
  ptr_ConfigOpenSection OpenSection;
  ptr_ConfigGetParameter GetParameter;
};

// PluginStartup: the screen opens take their sizes from the core from now on, and the
// picture is shown at each UpdateScreen, through the rendering callback. With null
// (PluginShutdown), all of that is forgotten.
void m64pScreenStart(const m64pConfig_t* config);

// The core's Video-General section: the picture size every screen open starts from
// (before Plugin/brindor.conf is read), and whether the game starts fullscreen.
struct m64pGeneral_t {
  int width, height;
  int fullscreen;
};
m64pGeneral_t m64pReadGeneral();
// Where the window's size comes from, for the message of a game's start.
std::string m64pSizesSummary();

// The callback the core gave with SetRenderingCallback, called once at every UpdateScreen
// with 1 when a frame was presented since the last one (the screen was redrawn) and 0 when
// the same picture is shown again, with the picture in the back buffer before it is
// swapped in; a ReadScreen2 inside it reads that picture. Null for none.
void m64pSetRenderingCallback(void (*callback)(int));

// The size the core's window was resized to (ResizeVideoOutput): the windowed picture
// size from now on, in place of the Video-General size. m64pTakeResize: 1 once after each
// resize, when the open screen is to take the new size.
void m64pResized(int width, int height);
int m64pTakeResize();

// ReadScreen2: the size of the last presented picture and, with a non-null `dest`, its
// pixels (packed 24-bit RGB, rows bottom-up), at any time, also when nothing new was
// presented for a while. On the thread that draws the picture is read at once; a call
// from another thread is served at the next vertical interrupt and waits for it a bounded
// time. Returns 0, or -1 with a message when no picture could be read (then `dest` is left
// alone and the sizes are 0).
int m64pReadScreen(void* dest, int* width, int* height);
