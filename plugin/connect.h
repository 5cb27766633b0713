// The command front end as the plugin drives it: connected to the host's memory and
// registers and to the renderer, and run by the worker or the host's thread.
#pragma once

// Hands the front end the host's RDRAM, DMEM and DPC registers from `gfx`, and connects it
// to the renderer. At InitiateGFX.
void rglConnectFrontEnd();

// One run of the commands: the requested screen status is applied first, then, without the
// worker, the host's list is taken, and what is pending runs while a screen is open.
void rglRunCommands();
