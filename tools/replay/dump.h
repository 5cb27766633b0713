// Frame dumps for debugging: the colour image the RDP draws into, whatever the plugin
// presents. The replay asks the plugin, through FBRead of the plugin interface, to write
// the render buffer of the current colour image back into the host's RDRAM, and reads the
// image from there as the console's RDP would have left it, scaled to the picture size.
// So a single-buffered program or an off-screen image can be watched as it grows; the
// write-back is the only thing a dump changes in the replay (RDRAM then holds what the
// RDP drew, as on the console).
#pragma once

#include "tools/replay/frames.h"
#include "tools/replay/replayer.h"

// The current colour image, `width` x `height`; false when no list has set one yet, or
// its height is unknown (no render buffer and no scissor).
bool replayDumpPicture(const replayHost_t& host, const replayPlugin_t& plugin, int width,
                       int height, replayPicture_t& picture);
