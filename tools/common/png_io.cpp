/*
 * Moves 8-bit RGBA pictures between memory and PNG files through libpng: writing goes row by row
 * with setjmp error handling, while reading uses the simplified png_image calls, which convert
 * other colour types themselves.
 */
#include "tools/common/png_io.h"

#include <png.h>
#include <stdio.h>
#include <string.h>

int pngWriteRgba(const char* path, const uint32_t* pixels, int width, int height) {
  FILE* f = fopen(path, "wb");
  if (!f) return -1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // An error in a later libpng call jumps back here, so this branch does the cleanup for those as
  // well as for a failed creation.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return -1;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; y++) png_write_row(png, (png_const_bytep)&pixels[(size_t)y * width]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes buffered bytes, so a full disk may show only here.
  return fclose(f) == 0 ? 0 : -1;
}

int pngReadRgba(const char* path, std::vector<uint32_t>& pixels, int* width, int* height) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return -1;
  image.format = PNG_FORMAT_RGBA;
  pixels.assign((size_t)image.width * image.height, 0);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return -1;
  }
  *width = (int)image.width;
  *height = (int)image.height;
  return 0;
}
