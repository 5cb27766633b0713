// Writing and reading RGBA pictures as PNG files.
#pragma once

#include <stdint.h>

#include <vector>

// `pixels` holds width x height RGBA pixels, row 0 at the top, bytes R, G, B, A in
// memory order. Returns 0, or -1 when the file cannot be written.
int pngWriteRgba(const char* path, const uint32_t* pixels, int width, int height);

// Reads a PNG file of any colour type as RGBA pixels in the same layout. Returns 0, or -1
// when the file cannot be read or is no PNG.
int pngReadRgba(const char* path, std::vector<uint32_t>& pixels, int* width, int* height);
