#include "tests/conformance/compare.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <limits>

namespace conformance {

namespace {

constexpr int kChannels = 3;
constexpr int kChannelMax = 255;

// The box filter reaches half an output pixel either side of its centre.
constexpr double kBoxSupport = 0.5;
// Filter weights are fixed point with this many fraction bits, as the scaler the rule is
// written for keeps them; each pass rounds its result to 8 bits.
constexpr int kWeightBits = 22;

// One output pixel's share of the input: the first input pixel and a weight for each.
struct Taps {
  int first = 0;
  std::vector<int32_t> weights;
};

// 1 inside the half-open interval (-0.5, 0.5], so that an input pixel whose centre lies
// exactly on the boundary of two output pixels goes to the lower one.
double boxWeight(double x) { return x > -kBoxSupport && x <= kBoxSupport ? 1.0 : 0.0; }

// The taps of every output pixel along one axis. When shrinking, output pixel i averages
// the input pixels whose centres lie in (i * scale, (i + 1) * scale], each weighing alike;
// when enlarging the filter keeps its width of one input pixel, so each output pixel takes
// the input pixel nearest its centre.
std::vector<Taps> boxTaps(int inSize, int outSize) {
  double scale = (double)inSize / outSize;
  double filterScale = std::max(scale, 1.0);
  double support = kBoxSupport * filterScale;
  // Multiplying by the reciprocal, not dividing, rounds as that scaler does, which decides
  // where a centre that falls on a boundary goes.
  double reciprocal = 1.0 / filterScale;
  std::vector<Taps> taps(outSize);
  for (int i = 0; i < outSize; i++) {
    double center = (i + 0.5) * scale;
    int first = std::max((int)(center - support + 0.5), 0);
    int end = std::min((int)(center + support + 0.5), inSize);
    std::vector<double> w;
    double sum = 0;
    for (int x = first; x < end; x++) {
      w.push_back(boxWeight((x - center + 0.5) * reciprocal));
      sum += w.back();
    }
    taps[i].first = first;
    for (double v : w) {
      if (sum != 0) v /= sum;
      taps[i].weights.push_back((int32_t)(0.5 + v * (1 << kWeightBits)));
    }
  }
  return taps;
}

uint8_t roundWeighted(int64_t acc) {
  acc += int64_t(1) << (kWeightBits - 1);
  if (acc <= 0) return 0;
  return (uint8_t)std::min<int64_t>(acc >> kWeightBits, kChannelMax);
}

// One pass along x (alongX) or y. `out` has the output size along that axis and the
// input's along the other.
RgbPicture resizePass(const RgbPicture& in, int outSize, bool alongX) {
  RgbPicture out;
  out.width = alongX ? outSize : in.width;
  out.height = alongX ? in.height : outSize;
  out.rgb.resize((size_t)out.width * out.height * kChannels);
  std::vector<Taps> taps = boxTaps(alongX ? in.width : in.height, outSize);
  for (int y = 0; y < out.height; y++)
    for (int x = 0; x < out.width; x++) {
      const Taps& t = taps[alongX ? x : y];
      for (int c = 0; c < kChannels; c++) {
        int64_t acc = 0;
        for (size_t k = 0; k < t.weights.size(); k++) {
          int at = t.first + (int)k;
          acc += (int64_t)t.weights[k] * (alongX ? in.at(at, y, c) : in.at(x, at, c));
        }
        out.rgb[((size_t)y * out.width + x) * kChannels + c] = roundWeighted(acc);
      }
    }
  return out;
}

bool lit(const RgbPicture& p, int x, int y) {
  for (int c = 0; c < kChannels; c++)
    if (p.at(x, y, c) > kLitLevel) return true;
  return false;
}

int wrap(int v, int size) { return ((v % size) + size) % size; }

// The frame's pixel that lands on (x, y) when the frame is moved by (dx, dy), wrapping round.
uint8_t shifted(const RgbPicture& frame, int x, int y, int dx, int dy, int c) {
  return frame.at(wrap(x - dx, frame.width), wrap(y - dy, frame.height), c);
}

int channelDistance(const RgbPicture& frame, const RgbPicture& ref, int x, int y, int dx, int dy,
                    int c) {
  return abs((int)shifted(frame, x, y, dx, dy, c) - (int)ref.at(x, y, c));
}

bool pixelAgrees(const RgbPicture& frame, const RgbPicture& ref, int x, int y, int dx, int dy) {
  for (int c = 0; c < kChannels; c++)
    if (channelDistance(frame, ref, x, y, dx, dy, c) > kChannelTolerance) return false;
  return true;
}

}  // namespace

RgbPicture fromRgba(const std::vector<uint32_t>& pixels, int width, int height) {
  RgbPicture p;
  p.width = width;
  p.height = height;
  p.rgb.resize((size_t)width * height * kChannels);
  for (size_t i = 0; i < (size_t)width * height; i++) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&pixels[i]);
    std::copy(bytes, bytes + kChannels, &p.rgb[i * kChannels]);
  }
  return p;
}

std::vector<uint32_t> toRgba(const RgbPicture& picture) {
  std::vector<uint32_t> pixels((size_t)picture.width * picture.height);
  for (size_t i = 0; i < pixels.size(); i++) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&pixels[i]);
    std::copy(&picture.rgb[i * kChannels], &picture.rgb[i * kChannels] + kChannels, bytes);
    bytes[kChannels] = kChannelMax;
  }
  return pixels;
}

Box contentBox(const RgbPicture& p) {
  Box whole{0, 0, p.width, p.height};
  Box box{p.width, p.height, 0, 0};
  for (int y = 0; y < p.height; y++)
    for (int x = 0; x < p.width; x++)
      if (lit(p, x, y)) {
        box.x0 = std::min(box.x0, x);
        box.y0 = std::min(box.y0, y);
        box.x1 = std::max(box.x1, x + 1);
        box.y1 = std::max(box.y1, y + 1);
      }
  if (box.x1 <= box.x0) return whole;
  if (box.y1 - box.y0 < kMinContentSpan * p.height || box.x1 - box.x0 < kMinContentSpan * p.width)
    return whole;
  return box;
}

RgbPicture crop(const RgbPicture& p, Box box) {
  RgbPicture out;
  out.width = box.x1 - box.x0;
  out.height = box.y1 - box.y0;
  out.rgb.reserve((size_t)out.width * out.height * kChannels);
  for (int y = box.y0; y < box.y1; y++) {
    const uint8_t* row = &p.rgb[((size_t)y * p.width + box.x0) * kChannels];
    out.rgb.insert(out.rgb.end(), row, row + (size_t)out.width * kChannels);
  }
  return out;
}

RgbPicture resizeBox(const RgbPicture& p, int width, int height) {
  RgbPicture out = p;
  if (width != out.width) out = resizePass(out, width, true);
  if (height != out.height) out = resizePass(out, height, false);
  return out;
}

RgbPicture normalize(const RgbPicture& p) {
  return resizeBox(crop(p, contentBox(p)), kCompareWidth, kCompareHeight);
}

Agreement compareNormalized(const RgbPicture& frame, const RgbPicture& ref) {
  Agreement best;
  best.share = -1;
  long compared = (long)(ref.width - 2 * kBorder) * (ref.height - 2 * kBorder);
  for (int dy = -kMaxShift; dy <= kMaxShift; dy++)
    for (int dx = -kMaxShift; dx <= kMaxShift; dx++) {
      long agreeing = 0;
      for (int y = kBorder; y < ref.height - kBorder; y++)
        for (int x = kBorder; x < ref.width - kBorder; x++)
          agreeing += pixelAgrees(frame, ref, x, y, dx, dy);
      double share = (double)agreeing / compared;
      // The first best shift wins, in the order the rule tries them.
      if (share > best.share) {
        best.share = share;
        best.dx = dx;
        best.dy = dy;
      }
    }
  double squares = 0;
  for (int y = kBorder; y < ref.height - kBorder; y++)
    for (int x = kBorder; x < ref.width - kBorder; x++)
      for (int c = 0; c < kChannels; c++) {
        double d = channelDistance(frame, ref, x, y, best.dx, best.dy, c);
        squares += d * d;
      }
  double mse = squares / ((double)compared * kChannels);
  best.psnr = mse == 0 ? std::numeric_limits<double>::infinity()
                       : 10 * log10((double)kChannelMax * kChannelMax / mse);
  return best;
}

Agreement compare(const RgbPicture& frame, const RgbPicture& reference) {
  return compareNormalized(normalize(frame), normalize(reference));
}

bool agrees(const Agreement& agreement) { return agreement.share >= kAgreeShare; }

RgbPicture differencePicture(const RgbPicture& frame, const RgbPicture& reference,
                             const Agreement& agreement) {
  RgbPicture f = normalize(frame), r = normalize(reference);
  RgbPicture out;
  out.width = r.width;
  out.height = r.height;
  out.rgb.assign(r.rgb.size(), 0);
  for (int y = kBorder; y < r.height - kBorder; y++)
    for (int x = kBorder; x < r.width - kBorder; x++) {
      uint8_t* px = &out.rgb[((size_t)y * r.width + x) * kChannels];
      if (!pixelAgrees(f, r, x, y, agreement.dx, agreement.dy)) {
        px[0] = kChannelMax;
        continue;
      }
      for (int c = 0; c < kChannels; c++)
        px[c] = (uint8_t)channelDistance(f, r, x, y, agreement.dx, agreement.dy, c);
    }
  return out;
}

}  // namespace conformance
