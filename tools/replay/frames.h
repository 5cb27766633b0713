// The frames the plugin presents, taken at its swaps: an executable that links this
// defines glXSwapBuffers, which the plugin it loads with dlopen resolves to, so the
// replay learns when a frame is presented from the plugin itself rather than from a
// rule of its own. The hook reads the picture area from the back buffer, in the context
// current on the calling thread (the plugin's worker, when it has one), then swaps with
// the real glXSwapBuffers.
#pragma once

#include <stdint.h>

#include <vector>

// A picture as read: width x height pixels, top row first, 0xAABBGGRR with alpha 255.
// Empty when it could not be read (no OpenGL context current at the swap).
typedef std::vector<uint32_t> replayPicture_t;

// From now on every swap reads the picture area, `width` x `height` at the drawable's
// lower left; 0 x 0: swaps are only counted.
void replayFramesRead(int width, int height);

// Moves the pictures of the swaps since the last call into `pictures`, in the order of
// the swaps (none while swaps are only counted).
void replayFramesTake(std::vector<replayPicture_t>& pictures);

// The swaps since the program started.
long replayFramesPresented();
