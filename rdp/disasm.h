// Text form of one RDP command, for debugging.
#pragma once

#include <stdint.h>

// The longest line (a texture rectangle with the widest values) and its zero.
#define RDP_DASM_BUFFER_BYTES 106

// Writes the command at words[index] into buf; `length` is the bytes available.
// Returns the command's length in bytes, or 0 when `length` is too short.
int rdp_dasm(const uint32_t* words, int index, int length, char* buf);
