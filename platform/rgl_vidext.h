// The window layer on the mupen64plus core's video extension (rgl_window_vidext.cpp), and
// what the mupen64plus face hands it: the core's functions, the core's rendering
// callback, and the picture read-back that ReadScreen2 needs.
#pragma once

#include <mupen64plus/m64p_config.h>
#include <mupen64plus/m64p_types.h>
#include <mupen64plus/m64p_vidext.h>

// The core's functions the window layer calls. Every one must be present for the face to
// start (the face checks this when the core starts it).
struct rglVidextCore_t {
  ptr_VidExt_Init Init;
  ptr_VidExt_Quit Quit;
  ptr_VidExt_SetVideoMode SetVideoMode;
  ptr_VidExt_ResizeWindow ResizeWindow;
  ptr_VidExt_SetCaption SetCaption;
  ptr_VidExt_ToggleFullScreen ToggleFullScreen;
  ptr_VidExt_GL_SetAttribute GL_SetAttribute;
  ptr_VidExt_GL_GetProcAddress GL_GetProcAddress;
  ptr_VidExt_GL_SwapBuffers GL_SwapBuffers;
  ptr_ConfigOpenSection ConfigOpenSection;
  ptr_ConfigGetParameter ConfigGetParameter;
};

// Hands over the core's functions (PluginStartup), or forgets them with null
// (PluginShutdown, after the window has been given back with rglVidextQuit).
void rglVidextSetCore(const rglVidextCore_t* core);

// Gives the core's window back (VidExt_Quit) if the layer holds it. The screen's close
// keeps the window so that a windowed/fullscreen switch does not make a new one; the face
// calls this when the game ends.
void rglVidextQuit();

// The core's Video-General section: the picture size every screen open starts from
// (before Plugin/brindor.conf is read), and whether the game starts fullscreen.
struct rglVidextGeneral_t {
  int width, height;
  int fullscreen;
};
rglVidextGeneral_t rglVidextReadGeneral();

// The callback the core gave with SetRenderingCallback, called for every presented frame
// with 1 (the screen was redrawn), once the frame is drawn and before it is swapped in, so
// that a ReadScreen2 inside it reads that frame; null for none.
void rglVidextSetRenderingCallback(void (*callback)(int));

// The size the core's window was resized to (ResizeVideoOutput): the windowed picture
// size at the next screen open, in place of the Video-General size.
void rglVidextResized(int width, int height);

// ReadScreen2: the size of the last presented picture and, with a non-null `dest`, its
// pixels (packed 24-bit RGB, rows bottom-up). On the thread that draws the picture is
// read at once; a call from another thread is served at the next presented frame and
// waits for it a bounded time. Returns 0, or -1 with a message when no picture could be
// read (then `dest` is left alone and the sizes are 0).
int rglVidextReadScreen(void* dest, int* width, int* height);
