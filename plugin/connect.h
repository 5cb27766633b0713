// How the plugin connects the layers: the front end to the host's memory and registers and
// to the renderer, and the renderer to the settings and the VI registers.
#pragma once

// Hands the front end the host's RDRAM, DMEM and DPC registers from `gfx`, and connects it
// to the renderer. At InitiateGFX.
void rglConnectFrontEnd();

// One run of the commands: the requested screen status is applied first, then, without the
// worker, the host's list is taken, and what is pending runs while a screen is open. A run
// that takes a vertical interrupt (`interrupt`, on the worker) starts with its frame check,
// on the VI registers rglNoteVerticalInterrupt kept, and ends with its check for a still
// picture; its picture is shown after the run (rglAfterCommands).
void rglRunCommands(int interrupt);
// On the host's thread, at UpdateScreen with the worker, before the interrupt's run is
// handed over: the VI registers as they are now, for that run.
void rglNoteVerticalInterrupt();
// After a run, once the host's thread no longer waits for it: the kept picture of a
// vertical interrupt the run took is shown (a face without one shows at the present), and
// after a full sync the frame's drawing so far is handed to OpenGL, which draws it while
// the host goes on.
void rglAfterCommands();

// The renderer's options, from the settings as last read. After every read of the file.
void rglApplyOptions();

// The VI registers copied from the host's record for the renderer.
void rglCopyViRegisters();
// The frame check: the VI registers copied, and a frame presented when the VI shows a new
// picture.
void rglFrameCheck();
