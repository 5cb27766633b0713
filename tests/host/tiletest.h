// Helpers for white-box tests of tile decoding and texture mapping: TMEM laid out as
// the RDP's loads leave it, the reversed staging order, tile descriptors, reading a
// texture back.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "renderer/rgl.h"
#include "renderer/rgl_gl.h"

// Odd rows of a loaded tile have the halves of each 64-bit TMEM word exchanged (for
// 32-bit texels, the two 64-bit halves of each 128-bit pair).
static inline uint32_t tmemOddXor(int y, int size) {
  if (!(y & 1)) return 0;
  return size == RDP_PIXEL_SIZE_32BIT ? 8 : 4;
}

// Texel (x, y) of a tile at `tmem` with `line` bytes per row, written where a Load Tile
// puts it in the image (byte order of emulated memory, odd rows exchanged).
static inline void tmemPutTexel(int tmem, int line, int size, int x, int y, uint32_t v) {
  uint32_t ex = tmemOddXor(y, size);
  switch (size) {
    case RDP_PIXEL_SIZE_4BIT: {
      uint32_t a = ((tmem + y * line + x / 2) ^ 3 ^ ex) & (RDP_TMEM_IMAGE_BYTES - 1);
      if (x & 1)
        rdpTmem[a] = (uint8_t)((rdpTmem[a] & 0xF0) | (v & 0xF));
      else
        rdpTmem[a] = (uint8_t)((rdpTmem[a] & 0x0F) | ((v & 0xF) << 4));
      break;
    }
    case RDP_PIXEL_SIZE_8BIT:
      rdpTmem[((tmem + y * line + x) ^ 3 ^ ex) & (RDP_TMEM_IMAGE_BYTES - 1)] = (uint8_t)v;
      break;
    case RDP_PIXEL_SIZE_16BIT: {
      uint16_t h = (uint16_t)v;
      memcpy(rdpTmem + (((tmem + y * line + 2 * x) ^ 2 ^ ex) & (RDP_TMEM_IMAGE_BYTES - 2)), &h, 2);
      break;
    }
    default:
      memcpy(rdpTmem + (((tmem + 2 * y * line + 4 * x) ^ ex) & (RDP_TMEM_IMAGE_BYTES - 4)), &v, 4);
      break;
  }
}

// Palette entry n as a Load TLUT leaves it: the host halfword at image offset 0x800 + 8 n.
static inline void tmemPutPalette(int n, uint16_t v) { memcpy(rdpTmem + 0x800 + 8 * n, &v, 2); }

// The host word at an image offset, as stored.
static inline void tmemPutWord(int offset, uint32_t v) { memcpy(rdpTmem + offset, &v, 4); }

// Element of the reversed staging order holding texel (x, y) of a W x H texture.
static inline int stagingIndex(int W, int H, int x, int y) { return (H - 1 - y) * W + (W - 1 - x); }

// Texel (x, y) of the raw copy in rglTmpTex2.
static inline uint32_t stagedTexel(int size, int W, int H, int x, int y) {
  int e = stagingIndex(W, H, x, y);
  switch (size) {
    case RDP_PIXEL_SIZE_4BIT: {
      uint8_t b = rglTmpTex2[e / 2];
      // A byte keeps its nibbles: the even column (odd element) is the high nibble.
      return (e & 1) ? (b >> 4) : (b & 0xF);
    }
    case RDP_PIXEL_SIZE_8BIT:
      return rglTmpTex2[e];
    case RDP_PIXEL_SIZE_16BIT: {
      uint16_t h;
      memcpy(&h, rglTmpTex2 + 2 * e, 2);
      return h;
    }
    default: {
      uint32_t w;
      memcpy(&w, rglTmpTex2 + 4 * e, 4);
      return w;
    }
  }
}

// A tile descriptor of `sw` x `st` whole texels from (0, 0).
static inline rdpTile_t makeTile(int format, int size, int line, int sw, int st, int tmem = 0) {
  rdpTile_t t;
  memset(&t, 0, sizeof t);
  t.format = (uint8_t)format;
  t.size = (uint8_t)size;
  t.line = (uint16_t)line;
  t.tmem = (uint16_t)tmem;
  t.sh = (uint16_t)((sw - 1) * 4);
  t.th = (uint16_t)((st - 1) * 4);
  return t;
}

// Level 0 of the bound texture, tightly packed.
static inline std::vector<uint8_t> readBoundTexture(GLenum format, GLenum type, int bytes) {
  std::vector<uint8_t> out((size_t)bytes, 0xCD);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, format, type, out.data());
  return out;
}

static inline int boundTextureLevel0(GLenum what) {
  GLint v = -1;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &v);
  return v;
}

// Position of a link in a texture list, counted from the first record; -1 when absent.
static inline int listPosition(rglTextureHead_t& head, rglTextureLink_t* link) {
  int i = 0;
  for (rglTextureLink_t* l = head.next; l != &head; l = l->next, i++)
    if (l == link) return i;
  return -1;
}

static inline int listLength(rglTextureHead_t& head) {
  int n = 0;
  for (rglTextureLink_t* l = head.next; l != &head; l = l->next) n++;
  return n;
}
