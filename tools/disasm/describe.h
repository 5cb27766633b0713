// The lines brindor-disasm prints under a command, in the hardware's terms: the fields of
// Set_Other_Modes by name, a triangle's edges (and with --verbose its shade, texture and
// depth coefficients), and a fill colour as the pixels of the colour image it fills.
#pragma once

#include <stdint.h>

#include <string>

// Every field of a Set_Other_Modes command, a few lines of name=value pairs.
std::string dasmOtherModes(uint32_t w0, uint32_t w1);

// A triangle command of `words` 32-bit words (all of it): the edges, and with `verbose`
// every coefficient that follows them.
std::string dasmTriangle(const uint32_t* words, int nbWords, int verbose);

// The text of Set_Fill_Color's line for a colour image of `size` (an RDP pixel size), or
// of unknown size (-1): two 5551 pixels for a 16-bit image, the RGBA 8888 colour for a
// 32-bit one, four 8-bit values for an 8-bit one.
std::string dasmFillColor(uint32_t w1, int size);
