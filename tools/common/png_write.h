// Writing RGBA pictures as PNG files.
#pragma once

#include <stdint.h>

// `pixels` holds width x height RGBA pixels, row 0 at the top, bytes R, G, B, A in
// memory order. Returns 0, or -1 when the file cannot be written.
int pngWriteRgba(const char* path, const uint32_t* pixels, int width, int height);
