// The window layer on the mupen64plus core's video extension (rgl_window_vidext.cpp): the
// core's functions it calls, handed over by the mupen64plus face, and what only this
// backend has to say.
#pragma once

#include <mupen64plus/m64p_types.h>
#include <mupen64plus/m64p_vidext.h>

// The largest window side the layer asks the core's video extension for.
#define RGL_VIDEXT_MAX_SIZE 16384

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
};

// Hands over the core's functions (PluginStartup), or forgets them with null
// (PluginShutdown, after the window has been given back with rglVidextQuit).
void rglVidextSetCore(const rglVidextCore_t* core);

// Gives the core's window back (VidExt_Quit) if the layer holds it. The screen's close
// keeps the window so that a windowed/fullscreen switch does not make a new one; the face
// calls this when the game ends.
void rglVidextQuit();

// Whether the screen's context lives and the calling thread is the one it is current on
// (the thread that set the video mode).
int rglVidextOnContextThread();

// Whether the core's window may be made and drawn into by a thread of the plugin while the
// core's thread handles the window's events: only with SDL's X11 backend, with Xlib made
// thread-safe before SDL opened its display. rglVidextPrepareThreads (PluginStartup, before
// the core opens any window) loads Xlib and makes it thread-safe; rglVidextThreadsSafe
// starts the video extension on the calling thread (VidExt_Init) and asks SDL which
// backend it runs. Both 0 when the answer is no, with the reason in `why`.
int rglVidextPrepareThreads();
int rglVidextThreadsSafe(const char** why);
