// The conformance set's comparison rule (tests/conformance/README.md): both pictures are
// cropped to their content and scaled to a common size, then the frame is tried at small
// shifts against the reference and the best share of pixels within a tolerance counts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace conformance {

// A channel above this lights a pixel for the content box.
constexpr int kLitLevel = 24;
// The content box is used only when it spans at least this share of width and of height.
constexpr double kMinContentSpan = 0.8;
// Both pictures are compared at the reference pictures' size, the console's picture.
constexpr int kCompareWidth = 320;
constexpr int kCompareHeight = 240;
// The frame is tried at every shift from -kMaxShift to kMaxShift in x and y.
constexpr int kMaxShift = 3;
// Rows and columns at each edge that are left out (they hold wrapped pixels after a shift).
constexpr int kBorder = 4;
// A pixel agrees when each of its channels lies within this of the reference's.
constexpr int kChannelTolerance = 48;
// A case agrees when at least this share of its pixels agree.
constexpr double kAgreeShare = 0.90;

// Three bytes a pixel, R, G, B, row 0 at the top.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;

  uint8_t at(int x, int y, int channel) const { return rgb[((size_t)y * width + x) * 3 + channel]; }
};

// The half-open rectangle [x0, x1) x [y0, y1).
struct Box {
  int x0, y0, x1, y1;
};

struct Agreement {
  double share = 0;  // agreeing pixels over compared pixels at the best shift
  double psnr = 0;   // dB over the same area at the same shift; infinite when identical
  int dx = 0, dy = 0;
};

// RGBA pixels as pngReadRgba gives them (bytes R, G, B, A in memory); alpha is dropped.
RgbPicture fromRgba(const std::vector<uint32_t>& pixels, int width, int height);
std::vector<uint32_t> toRgba(const RgbPicture& picture);

// The rows and columns holding a lit pixel, or the whole picture when they span too little.
Box contentBox(const RgbPicture& picture);
RgbPicture crop(const RgbPicture& picture, Box box);
// Resizes with a box filter: each output pixel averages the input pixels whose centres fall
// in the area it covers, in two passes (horizontal, then vertical) of 8-bit fixed point.
RgbPicture resizeBox(const RgbPicture& picture, int width, int height);
// Content box, crop and resize to the compared size.
RgbPicture normalize(const RgbPicture& picture);

// Compares two pictures already normalized.
Agreement compareNormalized(const RgbPicture& frame, const RgbPicture& reference);
Agreement compare(const RgbPicture& frame, const RgbPicture& reference);
bool agrees(const Agreement& agreement);

// Per-channel absolute difference of the normalized pictures at the agreement's shift, with
// the pixels outside the tolerance in full red, so that a person sees where they differ.
RgbPicture differencePicture(const RgbPicture& frame, const RgbPicture& reference,
                             const Agreement& agreement);

}  // namespace conformance
