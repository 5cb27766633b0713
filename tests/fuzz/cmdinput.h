// The input of the command-stream target: a head of register values and host calls, the
// command list, and RDRAM regions. The seed writer builds inputs with encode(), the target
// reads them with decode(); any byte string decodes (missing bytes read as zeros).
#pragma once

#include <stdint.h>

#include <vector>

#include "fuzzhost.h"

namespace cmdinput {

enum : uint8_t {
  FLAG_HIRES_FB = 0x01,
  FLAG_FROM_DMEM = 0x02,
  FLAG_FB_READ = 0x04,
  FLAG_FB_WRITE = 0x08,
  FLAG_FB_INFO = 0x10,
  FLAG_LOWRES = 0x20,
  FLAG_NO_NPOT = 0x40,
  FLAG_FORCE_SWAP = 0x80,
};

// The most command words a list takes; enough for every table of the renderer to fill
// (64 render buffers, 128 combiners) within one input.
const uint32_t kMaxWords = 8192;
// The most bytes one RDRAM region carries.
const uint32_t kMaxRegion = 0xFFFF;

struct Region {
  uint32_t address;
  std::vector<uint8_t> bytes;  // emulated byte order: byte i lands at address + i
};

struct Input {
  uint8_t flags = 0;
  uint32_t viStatus = 0x320E, viOrigin = 0x100000, viWidth = 320;
  uint32_t viXScale = 512, viYScale = 1037;
  uint32_t viHStart = 0x006C02EC, viVStart = 0x002501FF;
  uint8_t viLine = 0;
  uint32_t fbAddress = 0x100000, fbBytes = 0;
  uint32_t listAddress = 0x10000;
  int8_t endDelta = 0;  // DPC_END moved by this many bytes past the last word
  std::vector<uint64_t> words;
  std::vector<Region> regions;
};

inline void put8(std::vector<uint8_t>& o, uint8_t v) { o.push_back(v); }
inline void put16(std::vector<uint8_t>& o, uint16_t v) {
  put8(o, (uint8_t)v);
  put8(o, (uint8_t)(v >> 8));
}
inline void put32(std::vector<uint8_t>& o, uint32_t v) {
  put16(o, (uint16_t)v);
  put16(o, (uint16_t)(v >> 16));
}

inline std::vector<uint8_t> encode(const Input& in) {
  std::vector<uint8_t> o;
  put8(o, in.flags);
  put32(o, in.viStatus);
  put32(o, in.viOrigin);
  put32(o, in.viWidth);
  put16(o, (uint16_t)in.viXScale);
  put16(o, (uint16_t)in.viYScale);
  put32(o, in.viHStart);
  put32(o, in.viVStart);
  put8(o, in.viLine);
  put32(o, in.fbAddress);
  put32(o, in.fbBytes);
  put32(o, in.listAddress);
  put8(o, (uint8_t)in.endDelta);
  put16(o, (uint16_t)in.words.size());
  for (uint64_t w : in.words) {
    put32(o, (uint32_t)(w >> 32));
    put32(o, (uint32_t)w);
  }
  for (const Region& r : in.regions) {
    put32(o, r.address);
    put16(o, (uint16_t)r.bytes.size());
    o.insert(o.end(), r.bytes.begin(), r.bytes.end());
  }
  return o;
}

inline Input decode(const uint8_t* data, size_t size) {
  fuzzhost::Bytes b(data, size);
  Input in;
  in.flags = b.u8();
  in.viStatus = b.u32();
  in.viOrigin = b.u32();
  in.viWidth = b.u32();
  in.viXScale = b.u16();
  in.viYScale = b.u16();
  in.viHStart = b.u32();
  in.viVStart = b.u32();
  in.viLine = b.u8();
  in.fbAddress = b.u32();
  in.fbBytes = b.u32();
  in.listAddress = b.u32();
  in.endDelta = (int8_t)b.u8();
  uint32_t n = b.u16();
  if (n > kMaxWords) n = kMaxWords;
  if (n > b.left() / 8) n = (uint32_t)(b.left() / 8);
  in.words.resize(n);
  for (uint32_t i = 0; i < n; i++) {
    uint32_t hi = b.u32();
    uint32_t lo = b.u32();
    in.words[i] = (uint64_t)hi << 32 | lo;
  }
  while (b.left() >= 6) {
    Region r;
    r.address = b.u32();
    size_t got;
    const uint8_t* p = b.take(b.u16(), &got);
    r.bytes.assign(p, p + got);
    in.regions.push_back(std::move(r));
  }
  return in;
}

}  // namespace cmdinput
