#include "rdp/commands.h"

const int rdp_command_length[RDP_NB_OPCODES] = {
    8,  8,  8,  8,   8,  8,   8,   8,    // 0x00: no-op, invalid
    32, 48, 96, 112, 96, 112, 160, 176,  // 0x08: the eight triangles
    8,  8,  8,  8,   8,  8,   8,   8,    // 0x10: invalid
    8,  8,  8,  8,   8,  8,   8,   8,    // 0x18: invalid
    8,  8,  8,  8,   16, 16,  8,   8,    // 0x20: invalid, texture rectangles, syncs
    8,  8,  8,  8,   8,  8,   8,   8,    // 0x28
    8,  8,  8,  8,   8,  8,   8,   8,    // 0x30
    8,  8,  8,  8,   8,  8,   8,   8,    // 0x38
};
