// What brindor-m64p-timer reports to the front end that loaded it: the core thread's time
// in the plugin per frame, between two frames of the load cartridge.
#pragma once

extern "C" {

struct BrindorTimerFigures {
  int frames;
  double framesPerSecond, msPerFrame;
  // Milliseconds per frame the core's thread spent in the plugin: in all, and split.
  double pluginMs, processRdpListMs, updateScreenMs, otherMs;
};

// Frames begun so far (ProcessRDPList calls of the core's thread).
typedef int (*ptr_brindorTimerFrames)(void);
// Figures from the start of frame `first` to the start of frame `last`; 0 when those
// frames have not both begun.
typedef int (*ptr_brindorTimerFigures)(int first, int last, BrindorTimerFigures* out);
}
