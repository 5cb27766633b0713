// How the plugin connects the layers: the front end to the host's memory and registers and
// to the renderer, and the renderer to the settings and the VI registers.
#pragma once

// Hands the front end the host's RDRAM, DMEM and DPC registers from `gfx`, and connects it
// to the renderer. At InitiateGFX.
void rglConnectFrontEnd();

// One run of the commands: the requested screen status is applied first, then, without the
// worker, the host's list is taken, and what is pending runs while a screen is open; after
// a vertical interrupt noted for the worker, a still picture is presented again.
void rglRunCommands();
// On the host's thread, at UpdateScreen with the worker: the next run ends with the
// vertical interrupt's check for a still picture.
void rglNoteVerticalInterrupt();

// The renderer's options, from the settings as last read. After every read of the file.
void rglApplyOptions();

// The VI registers copied from the host's record for the renderer.
void rglCopyViRegisters();
// The frame check: the VI registers copied, and a frame presented when the VI shows a new
// picture.
void rglFrameCheck();
