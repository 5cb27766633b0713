// Texture cache, tile decoding and texture coordinate mapping: TMEM tiles become OpenGL
// textures, found again by TMEM address or by a checksum of their texels, and tile
// coordinates become texture coordinates.
#include <string.h>

#include <vector>

#include "renderer/rgl.h"
#include "renderer/rgl_gl.h"
#include "renderer/rgl_internal.h"

// ---------------------------------------------------------------- texture cache

// All textures live here; when all are in use the least recently used one is evicted.
rglTexture_t rglTextures[RGL_MAX_TEXTURES];
rglTextureHead_t freeTextures;
rglTextureHead_t texturesByUsage;
rglTextureHead_t texturesByCrc[RGL_TEX_BUCKETS];
// Indexed by TMEM byte address; an entry counts only while its counter is the current
// TMEM generation, so advancing the counter forgets the whole table at once.
rglTexCacheEntry_t rglTexCache[RGL_TEX_QUICK_ENTRIES];
uint32_t rglTexCacheCounter = 1;
uint8_t rglTmpTex[RGL_TMP_TEX_BYTES];
uint8_t rglTmpTex2[RGL_TMP_TEX_BYTES];
// The words each record's checksum folded (its palette entries, then its rows), so that a
// checksum match is a match of the texels: the checksum alone tells apart only a fraction
// of small textures. rglTexelWords holds those of the tile being looked up.
static std::vector<uint32_t> rglRecordWords[RGL_MAX_TEXTURES];
static std::vector<uint32_t> rglTexelWords;

static void rglListInit(rglTextureHead_t& head) { head.next = head.prev = &head; }

static void rglListAppend(rglTextureHead_t& head, rglTextureLink_t& link) {
  link.next = &head;
  link.prev = head.prev;
  head.prev->next = &link;
  head.prev = &link;
}

static void rglListRemove(rglTextureLink_t& link) {
  link.prev->next = link.next;
  link.next->prev = link.prev;
  link.next = link.prev = &link;
}

static int rglCrcBucket(uint32_t crc) {
  return (crc ^ (crc >> 8) ^ (crc >> 16) ^ (crc >> 24)) & (RGL_TEX_BUCKETS - 1);
}

static void rglDeleteGlTextures(rglTexture_t& t) {
  glDeleteTextures(1, &t.id);
  if (t.id2) glDeleteTextures(1, &t.id2);
  t.id = t.id2 = 0;
}

void rglInitTextureCache() {
  rglListInit(freeTextures);
  rglListInit(texturesByUsage);
  for (int i = 0; i < RGL_TEX_BUCKETS; i++) rglListInit(texturesByCrc[i]);
  for (int i = 0; i < RGL_MAX_TEXTURES; i++) {
    rglTextures[i].byCrc.next = rglTextures[i].byCrc.prev = &rglTextures[i].byCrc;
    rglListAppend(freeTextures, rglTextures[i].byUsage);
  }
}

rglTexture_t* rglNewTexture(uint32_t crc) {
  if (freeTextures.next == &freeTextures) {
    rglTexture_t* oldest = rglTextureOfUsageLink(texturesByUsage.next);
    // Chunks still to be drawn bind their textures by record: those before the chunk
    // being made are drawn now, as when the chunk arrays fill, before the record serves
    // another texture.
    if (oldest->chunkEpoch == rglChunkEpoch && oldest->lastChunk > renderedChunks &&
        nbChunks - 1 > renderedChunks)
      rglRenderChunks(nbChunks - 1);
    rglDeleteTexture(oldest);
  }
  rglTexture_t* t = rglTextureOfUsageLink(freeTextures.next);
  rglListRemove(t->byUsage);
  rglListAppend(texturesByUsage, t->byUsage);
  rglListAppend(texturesByCrc[rglCrcBucket(crc)], t->byCrc);
  t->curWrapS = t->curWrapT = t->curFilter = 0;
  t->chunkEpoch = rglChunkEpoch - 1;
  t->lastChunk = 0;
  rglRecordWords[t - rglTextures].clear();
  return t;
}

void rglDeleteTexture(rglTexture_t* texture) {
  rglDeleteGlTextures(*texture);
  rglListRemove(texture->byUsage);
  rglListRemove(texture->byCrc);
  rglListAppend(freeTextures, texture->byUsage);
}

void rglResetTextureCache() {
  static bool initialised = false;
  if (!initialised) {
    rglInitTextureCache();
    initialised = true;
  }
  memset(rglTexCache, 0, sizeof(rglTexCache));
  rglTexCacheCounter = 1;
  for (rglTextureLink_t* l = texturesByUsage.next; l != &texturesByUsage; l = l->next)
    rglDeleteGlTextures(*rglTextureOfUsageLink(l));
  rglInitTextureCache();
}

void rglTouchTMEM() {
  // A quick-table entry holds 0 after a reset, so the counter must never stay 0.
  if (++rglTexCacheCounter == 0) rglResetTextureCache();
}

// ---------------------------------------------------------------- tile decoding

#define RGL_TEX_MAX_SIZE 1024
// Tile extents (sh - sl, th - tl, in texels) are 10-bit values.
#define RGL_TILE_EXTENT_MASK 0x3FF
// Texture-memory loads put palette entry n at image offset 0x800 + 8 n.
#define RGL_PALETTE_OFFSET 0x800
#define RGL_PALETTE_STRIDE 8
#define RGL_TMEM_IMAGE_MASK (RDP_TMEM_IMAGE_BYTES - 1)

// Odd TMEM rows hold their 64-bit words (32-bit texels: 128-bit pairs) with the halves
// exchanged; these undo it on byte, halfword and word offsets.
#define RGL_ODD_ROW_BYTE_XOR 4
#define RGL_ODD_ROW_HALF_XOR 2
#define RGL_ODD_ROW_WORD_XOR 2

// Every read of the TMEM image is wrapped into its 16384 bytes: tile fields and the
// areas of earlier loads may point past its end, and nothing outside may be read.
static inline uint8_t rglTmemByte(uint32_t offset) { return rdpTmem[offset & RGL_TMEM_IMAGE_MASK]; }
static inline uint16_t rglTmemHalf(uint32_t offset) {
  uint16_t v;
  memcpy(&v, rdpTmem + (offset & RGL_TMEM_IMAGE_MASK & ~1u), sizeof v);
  return v;
}
static inline uint32_t rglTmemWord(uint32_t offset) {
  uint32_t v;
  memcpy(&v, rdpTmem + (offset & RGL_TMEM_IMAGE_MASK & ~3u), sizeof v);
  return v;
}
static inline uint16_t rglPaletteEntry(int n) {
  return rglTmemHalf(RGL_PALETTE_OFFSET + RGL_PALETTE_STRIDE * (uint32_t)(n & 0xFF));
}

static inline uint32_t rglFold(uint32_t crc, uint32_t v) { return ((crc >> 3) | (crc << 29)) + v; }

// How one axis wraps in OpenGL, from the tile's mask, clamp and mirror bits and its size.
static unsigned rglWrapMode(int mask, int clamp, int mirrorBit, int size) {
  // Without a mask the coordinate is clamped whatever the mirror bit says.
  bool mirror = mirrorBit != 0 && mask != 0;
  // A mirrored period wider than the clamped tile never shows its mirror image.
  if (mask && clamp && size / 2 < (1 << mask)) mirror = false;
  int n = mirror ? size / 2 : size;
  bool wraps = mask && (!clamp || n > (1 << mask));
  if (mirror) return wraps ? GL_MIRRORED_REPEAT : GL_MIRROR_CLAMP_TO_EDGE_EXT;
  return wraps ? GL_REPEAT : GL_CLAMP_TO_EDGE;
}

// The render buffer whose picture holds `h` rows of `rowBytes` from `address` with lines
// of `stride` bytes, most recently selected first, or null.
static rglRenderBuffer_t* rglFindTextureBuffer(uint32_t address, int h, int rowBytes, int stride) {
  return rglWalkRenderBuffers(RGL_WALK_FROM_FRONT, [=](rglRenderBuffer_t* b) {
    // A buffer only ever used as a depth image holds no picture of its RDRAM.
    if (!(b->flags & RGL_RB_COLOR_IMAGE)) return false;
    // The host wrote there since: the texels are RDRAM's.
    if (b->flags & RGL_RB_HOST_WROTE) return false;
    uint32_t bufferEnd = rglScissorEndAddress(b);
    uint32_t end = address + (uint32_t)((int64_t)h * rowBytes);
    return address >= b->address && end <= bufferEnd && (h <= 1 || b->lineBytes == stride);
  });
}

// Where the raw copy reads: the TMEM image (odd rows exchanged) or RDRAM (as stored).
struct rglTexelSource_t {
  bool fromRdram;
  uint32_t base;  // TMEM byte address or RDRAM byte address
  uint32_t rowBytes;
};

static uint32_t rglSourceWord(const rglTexelSource_t& src, uint32_t offset) {
  return src.fromRdram ? rdpRdram32(src.base + offset) : rglTmemWord(src.base + offset);
}

static uint8_t rglSourceByte(const rglTexelSource_t& src, int sx, int sy) {
  uint32_t a = src.base + (uint32_t)sy * src.rowBytes + (uint32_t)sx;
  if (src.fromRdram) return rdpRdram8(a);
  return rglTmemByte(a ^ 3 ^ ((sy & 1) ? RGL_ODD_ROW_BYTE_XOR : 0));
}

static uint16_t rglSourceHalf(const rglTexelSource_t& src, int sx, int sy) {
  uint32_t n = src.base / 2 + (uint32_t)sy * (src.rowBytes / 2) + (uint32_t)sx;
  if (src.fromRdram) return rdpRdram16(2 * n);
  return rglTmemHalf(2 * (n ^ 1 ^ ((sy & 1) ? RGL_ODD_ROW_HALF_XOR : 0)));
}

static uint32_t rglSourceWord32(const rglTexelSource_t& src, int sx, int sy) {
  uint32_t n = src.base / 4 + (uint32_t)sy * (src.rowBytes / 4) + (uint32_t)sx;
  if (src.fromRdram) return rdpRdram32(4 * n);
  return rglTmemWord(4 * (n ^ ((sy & 1) ? RGL_ODD_ROW_WORD_XOR : 0)));
}

// Whether the tile's texels are palette indices (or, 16-bit CI, palette entries) that
// decode as IA 8+8 rather than RGBA 5551. Copy mode writes palette entries unchanged,
// whatever the TLUT type: to a 16-bit image they are RGBA 5551 pixels.
static int rglPaletteIsIa(const rdpTile_t& tile) {
  const rdpModeWords_t& om = rdpState.otherModes;
  bool palette =
      tile.format == RDP_FORMAT_CI || (tile.size <= RDP_PIXEL_SIZE_8BIT && RDP_GETOM_EN_TLUT(om));
  return palette && RDP_GETOM_TLUT_TYPE(om) && RDP_GETOM_CYCLE_TYPE(om) != RDP_CYCLE_COPY;
}

// YUV texels come in pairs: the even one of a pair holds U and Y0, the odd one V and Y1.
static bool rglIsYuv(const rdpTile_t& tile) {
  return tile.format == RDP_FORMAT_YUV && tile.size == RDP_PIXEL_SIZE_16BIT;
}

// A YUV texel staged with its pair's chroma: U in the top byte, then V, then its own Y.
static uint32_t rglYuvTexel(const rglTexelSource_t& src, int sx, int sy) {
  uint16_t even = rglSourceHalf(src, sx & ~1, sy), odd = rglSourceHalf(src, sx | 1, sy);
  return (uint32_t)(even >> 8) << 24 | (uint32_t)(odd >> 8) << 16 | ((sx & 1 ? odd : even) & 0xFF);
}

// What converting a YUV tile's texels depends on: the texture filter's conversion (on
// while bi_lerp0 is off) and then K0..K3 of Set Convert. 0 for every other tile.
#define RGL_YUV_CONVERTS (1ull << 40)
#define RGL_YUV_RAW (1ull << 41)
static uint64_t rglYuvConversion(const rdpTile_t& tile) {
  if (!rglIsYuv(tile)) return 0;
  if (RDP_GETOM_BI_LERP0(rdpState.otherModes)) return RGL_YUV_RAW;
  uint64_t key = RGL_YUV_CONVERTS;
  for (int i = 0; i < 4; i++) key |= (uint64_t)(rdpState.convertK[i] & 0x1FF) << (9 * i);
  return key;
}

// Whether the tile's texels are indices into the palette (or, 16-bit CI, entries).
static int rglUsesPalette(const rdpTile_t& tile) {
  return tile.format == RDP_FORMAT_CI ||
         (tile.size <= RDP_PIXEL_SIZE_8BIT && RDP_GETOM_EN_TLUT(rdpState.otherModes));
}

// Everything besides the texels that the decoded texture depends on: format, size, the
// palette's use and entry format, and the palette bank of a 4-bit tile. Textures found
// again, by the quick table or by checksum, must have been decoded under the same key.
static uint32_t rglTextureKey(const rdpTile_t& tile, int paletteIa) {
  int palette = rglUsesPalette(tile);
  uint32_t use = palette ? 1u + (uint32_t)paletteIa : 0;
  uint32_t bank = palette && tile.size == RDP_PIXEL_SIZE_4BIT ? tile.palette & 0xFu : 0;
  return (uint32_t)tile.format | (uint32_t)tile.size << 3 | use << 5 | bank << 7;
}

// The checksum of the words the texture is made of, which are left in `words`.
static uint32_t rglChecksum(const rdpTile_t& tile, const rglTexelSource_t& src, int h,
                            std::vector<uint32_t>& words) {
  words.clear();
  if (rglUsesPalette(tile)) {
    int p = 0, n = 256;
    if (tile.size == RDP_PIXEL_SIZE_4BIT) {
      p = (tile.palette * 16) & 0xFF;
      n = 16;
    }
    for (int i = 0; i < n; i++) words.push_back(rglPaletteEntry(p + i));
  }
  uint32_t rowWords = src.rowBytes >> 2;
  for (int r = 0; r < h; r++)
    for (uint32_t k = 0; k < rowWords; k++)
      words.push_back(rglSourceWord(src, (uint32_t)r * src.rowBytes + 4 * k));
  uint32_t crc = 0;
  for (uint32_t v : words) crc = rglFold(crc, v);
  return crc;
}

// Copies the tile's texels into rglTmpTex2, reversed in both axes: texel (x, y) is
// element (H - 1 - y) * W + (W - 1 - x). `w`, `h` are the decode extents, `sw`, `st` the
// tile's size in texels.
static void rglRawCopy(const rdpTile_t& tile, const rglTexelSource_t& src, int w, int h, int W,
                       int H, int sw, int st) {
  int dw = (tile.mask_s && !tile.cs) ? w : W;
  int dh = (tile.mask_t && !tile.ct) ? h : H;
  if (tile.size == RDP_PIXEL_SIZE_4BIT) {
    dw = W;
    dh = H;
  }
  // Columns and rows a wrapping tile does not decode are left transparent black rather
  // than holding what an earlier texture left there.
  bool yuv = rglIsYuv(tile);
  if (dw < W || dh < H)
    memset(rglTmpTex2, 0, yuv ? (size_t)W * H * 4 : (((size_t)W * H) << tile.size) >> 1);
  int ds = sw - 1, dt = st - 1;
  bool sRepeatsLast = tile.cs || !tile.mask_s;
  bool tWraps = tile.mask_t && !tile.ct;
  int step = tile.size == RDP_PIXEL_SIZE_4BIT ? 2 : 1;
  for (int y = 0; y < dh; y++) {
    int sy = (y < st || tWraps) ? y : dt;
    int row = H - 1 - y;
    for (int x = 0; x < dw; x += step) {
      int sx = (x >= sw && sRepeatsLast) ? ds : x;
      if (yuv) {
        uint32_t v = rglYuvTexel(src, sx, sy);
        memcpy(rglTmpTex2 + 4 * ((size_t)row * W + W - 1 - x), &v, sizeof v);
        continue;
      }
      switch (tile.size) {
        case RDP_PIXEL_SIZE_4BIT:
          rglTmpTex2[row * (W / 2) + W / 2 - 1 - x / 2] =
              src.fromRdram ? rdpRdram8(src.base + (uint32_t)sy * src.rowBytes + sx / 2)
                            : rglTmemByte((src.base + (uint32_t)sy * src.rowBytes + sx / 2) ^ 3 ^
                                          ((sy & 1) ? RGL_ODD_ROW_BYTE_XOR : 0));
          break;
        case RDP_PIXEL_SIZE_8BIT:
          rglTmpTex2[row * W + W - 1 - x] = rglSourceByte(src, sx, sy);
          break;
        case RDP_PIXEL_SIZE_16BIT: {
          uint16_t v = rglSourceHalf(src, sx, sy);
          memcpy(rglTmpTex2 + 2 * ((size_t)row * W + W - 1 - x), &v, sizeof v);
          break;
        }
        default: {
          uint32_t v = rglSourceWord32(src, sx, sy);
          memcpy(rglTmpTex2 + 4 * ((size_t)row * W + W - 1 - x), &v, sizeof v);
          break;
        }
      }
    }
  }
}

static inline void rglPutHalf(uint8_t* dst, int i, uint16_t v) { memcpy(dst + 2 * i, &v, 2); }

// An IA 8+8 palette entry goes to OpenGL as intensity byte then alpha byte.
static inline uint16_t rglPaletteTexel(int n, int tlutType) {
  uint16_t e = rglPaletteEntry(n);
  return tlutType ? (uint16_t)((e >> 8) | (e << 8)) : e;
}

static inline uint8_t rglIa4Intensity(int nibble) {
  int c = nibble >> 1;
  return (uint8_t)((c << 5) | (c << 2) | (c >> 1));
}

static inline uint8_t rglClampByte(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// The texture filter's colour conversion: with chroma u = U - 128 and v = V - 128,
// R = Y + K0 v, G = Y + K1 u + K2 v and B = Y + K3 u, the coefficients in 1/128ths.
// Without it the texel is U - 128, V - 128 and Y, the chroma as two's complement bytes.
// Alpha is Y.
static void rglConvertYuv(int n, uint64_t conversion) {
  const int16_t* k = rdpState.convertK;
  for (int i = 0; i < n; i++) {
    uint32_t t;
    memcpy(&t, rglTmpTex2 + 4 * i, sizeof t);
    int u = (int)(t >> 24) - 128, v = (int)(t >> 16 & 0xFF) - 128, y = (int)(t & 0xFF);
    uint8_t* d = rglTmpTex + 4 * i;
    if (conversion & RGL_YUV_CONVERTS) {
      d[0] = rglClampByte(y + ((k[0] * v + 64) >> 7));
      d[1] = rglClampByte(y + ((k[1] * u + k[2] * v + 64) >> 7));
      d[2] = rglClampByte(y + ((k[3] * u + 64) >> 7));
    } else {
      d[0] = (uint8_t)u;
      d[1] = (uint8_t)v;
      d[2] = (uint8_t)y;
    }
    d[3] = (uint8_t)y;
  }
}

// Converts rglTmpTex2 to what OpenGL takes and uploads it to the bound texture.
static void rglConvertAndUpload(const rdpTile_t& tile, int W, int H) {
  int n = W * H;
  int tlutType = rglPaletteIsIa(tile);
  GLenum paletteFormat = tlutType ? GL_LUMINANCE_ALPHA : GL_RGBA;
  GLenum paletteType = tlutType ? GL_UNSIGNED_BYTE : GL_UNSIGNED_SHORT_5_5_5_1;
  GLint internal = 0;
  GLenum format = 0, type = 0;
  const uint8_t* data = rglTmpTex;
  const uint8_t* raw = rglTmpTex2;
  bool palette = tile.size <= RDP_PIXEL_SIZE_8BIT &&
                 (tile.format == RDP_FORMAT_CI || RDP_GETOM_EN_TLUT(rdpState.otherModes));

  if (palette && tile.size == RDP_PIXEL_SIZE_4BIT) {
    int p = (tile.palette * 16) & 0xFF;
    for (int i = 0; i < n / 2; i++) {
      // Reversed storage puts the odd column (low nibble) first.
      rglPutHalf(rglTmpTex, 2 * i, rglPaletteTexel(p + (raw[i] & 0xF), tlutType));
      rglPutHalf(rglTmpTex, 2 * i + 1, rglPaletteTexel(p + (raw[i] >> 4), tlutType));
    }
    internal = GL_RGBA, format = paletteFormat, type = paletteType;
  } else if (palette) {
    for (int i = 0; i < n; i++) rglPutHalf(rglTmpTex, i, rglPaletteTexel(raw[i], tlutType));
    internal = GL_RGBA, format = paletteFormat, type = paletteType;
  } else if (tile.format == RDP_FORMAT_CI) {
    internal = GL_RGBA, format = paletteFormat, type = paletteType, data = raw;
  } else if (tile.format == RDP_FORMAT_RGBA && tile.size == RDP_PIXEL_SIZE_16BIT) {
    internal = GL_RGBA, format = GL_RGBA, type = GL_UNSIGNED_SHORT_5_5_5_1, data = raw;
  } else if (tile.format == RDP_FORMAT_RGBA && tile.size == RDP_PIXEL_SIZE_32BIT) {
    internal = GL_RGBA, format = GL_RGBA, type = GL_UNSIGNED_INT_8_8_8_8, data = raw;
  } else if (tile.format == RDP_FORMAT_IA && tile.size == RDP_PIXEL_SIZE_4BIT) {
    for (int i = 0; i < n / 2; i++) {
      uint8_t* d = rglTmpTex + 4 * i;
      int lo = raw[i] & 0xF, hi = raw[i] >> 4;
      d[0] = rglIa4Intensity(lo);
      d[1] = (lo & 1) ? 255 : 0;
      d[2] = rglIa4Intensity(hi);
      d[3] = (hi & 1) ? 255 : 0;
    }
    internal = GL_RGBA, format = GL_LUMINANCE_ALPHA, type = GL_UNSIGNED_BYTE;
  } else if (tile.format == RDP_FORMAT_IA && tile.size == RDP_PIXEL_SIZE_8BIT) {
    for (int i = 0; i < n; i++) {
      rglTmpTex[2 * i] = (uint8_t)((raw[i] >> 4) * 17);
      rglTmpTex[2 * i + 1] = (uint8_t)((raw[i] & 0xF) * 17);
    }
    internal = GL_RGBA, format = GL_LUMINANCE_ALPHA, type = GL_UNSIGNED_BYTE;
  } else if (tile.format == RDP_FORMAT_IA && tile.size == RDP_PIXEL_SIZE_16BIT) {
    for (int i = 0; i < n; i++) {
      rglTmpTex[2 * i] = raw[2 * i + 1];
      rglTmpTex[2 * i + 1] = raw[2 * i];
    }
    internal = GL_RGBA, format = GL_LUMINANCE_ALPHA, type = GL_UNSIGNED_BYTE;
  } else if ((tile.format == RDP_FORMAT_I || tile.format == RDP_FORMAT_RGBA) &&
             tile.size == RDP_PIXEL_SIZE_4BIT) {
    for (int i = 0; i < n / 2; i++) {
      rglTmpTex[2 * i] = (uint8_t)((raw[i] & 0xF) * 17);
      rglTmpTex[2 * i + 1] = (uint8_t)((raw[i] >> 4) * 17);
    }
    internal = GL_INTENSITY, format = GL_LUMINANCE, type = GL_UNSIGNED_BYTE;
  } else if ((tile.format == RDP_FORMAT_I || tile.format == RDP_FORMAT_RGBA) &&
             tile.size == RDP_PIXEL_SIZE_8BIT) {
    internal = GL_INTENSITY, format = GL_LUMINANCE, type = GL_UNSIGNED_BYTE, data = raw;
  } else if (rglIsYuv(tile)) {
    rglConvertYuv(n, rglYuvConversion(tile));
    internal = GL_RGBA, format = GL_RGBA, type = GL_UNSIGNED_BYTE;
  } else {
    // YUV of 4, 8 or 32 bits, IA 32-bit, I 16- and 32-bit and formats 5 to 7: the texture
    // keeps no image.
    return;
  }
  // The staging rows lie one right after the other, whatever their length.
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
  glTexImage2D(GL_TEXTURE_2D, 0, internal, W, H, 0, format, type, data);
  glPopClientAttrib();
}

void rglTile(rdpTile_t& tile, rglTile_t& rt, int rectHeight) {
  // Texture size from the TMEM line, masks, clamps and the TMEM left.
  int L = tile.line ? tile.line : 1;
  // 32-bit and YUV rows take twice the line (it counts the bytes of one TMEM half).
  bool doubleLine = tile.size == RDP_PIXEL_SIZE_32BIT || rglIsYuv(tile);
  int rowBytes = doubleLine ? 2 * L : L;
  // The tile's extent in texels, as the clamp unit takes it: a 10-bit difference, so an
  // upper edge below the lower one wraps to a large extent rather than a negative one.
  int sw = ((((int)tile.sh - (int)tile.sl) >> 2) & RGL_TILE_EXTENT_MASK) + 1;
  int st = ((((int)tile.th - (int)tile.tl) >> 2) & RGL_TILE_EXTENT_MASK) + 1;
  int tmem = tile.tmem;

  int w = (2 * rowBytes) >> tile.size;
  tile.w = (uint16_t)w;
  // A mirrored axis repeats 2^mask texels and their mirror image, whatever was loaded.
  if (tile.mask_s && ((1 << tile.mask_s) < w || tile.ms)) tile.w = (uint16_t)(w = 1 << tile.mask_s);
  if (tile.cs && ((sw + 3) & ~3) < w) tile.w = (uint16_t)(w = (sw + 3) & ~3);
  int h = st;
  tile.h = (uint16_t)h;
  if (tile.mask_t) {
    int m = 1 << tile.mask_t;
    if (m < h || !tile.ct || tile.mt) tile.h = (uint16_t)(h = m);
  }
  if (rectHeight && h == 1) tile.h = (uint16_t)(h = rectHeight + 1);
  // A product, not a shift: a tile with its lower edge above its upper one has h < 0.
  if ((((int64_t)h * w * (1 << tile.size)) >> 1) > RDP_TMEM_BYTES - tmem)
    tile.h = (uint16_t)(h = (RDP_TMEM_BYTES - tmem) / rowBytes);

  // Texels that a load took from an emulated framebuffer.
  rglTexelSource_t src = {false, (uint32_t)tmem, (uint32_t)rowBytes};
  int stride, end, areaFormat, areaSize;
  uint32_t address = rdpGetTmemOrigin(tmem, &stride, &end, &areaFormat, &areaSize);
  rt.hiresBuffer = nullptr;
  if (address != 0xFFFFFFFF) {
    if (stride == 0) stride = rowBytes;  // a Load Block area
    if (!tile.mask_t) tile.h = (uint16_t)(h = (end - tmem) / rowBytes);
    rglRenderBuffer_t* b = rglFindTextureBuffer(address, h, rowBytes, stride);
    if (b) {
      b->flags &= ~RGL_RB_DEPTH;  // its picture is read as colour from now on
      if (rglOptions.hires_fb) {
        static_cast<rdpTile_t&>(rt) = tile;
        rt.hiresBuffer = b;
        rt.hiresAddress = address;
        return;
      }
      rglFramebuffer2Rdram(*b);
      // Without the host's memory the texels can only come from TMEM.
      src.fromRdram = rdpMemory.rdram != nullptr;
      if (src.fromRdram) {
        src.base = address;
        src.rowBytes = (uint32_t)stride;
      }
    }
  }

  // Decode extents and texture size.
  if (w > RGL_TEX_MAX_SIZE) w = RGL_TEX_MAX_SIZE;
  if (h > RGL_TEX_MAX_SIZE) h = RGL_TEX_MAX_SIZE;
  int W = rglNextPowerOfTwo(w);
  int H = rglNextPowerOfTwo(h);
  // A 4-bit row is stored as whole bytes of two texels, so the narrowest 4-bit texture
  // is two texels wide.
  if (tile.size == RDP_PIXEL_SIZE_4BIT && W < 2) W = 2;
  tile.w = (uint16_t)W;
  tile.h = (uint16_t)H;
  static_cast<rdpTile_t&>(rt) = tile;
  rt.line = (uint16_t)src.rowBytes;
  rt.hiresBuffer = nullptr;

  // Wrap modes.
  rt.wrapS = rglWrapMode(tile.mask_s, tile.cs, tile.ms, sw);
  rt.wrapT = rglWrapMode(tile.mask_t, tile.ct, tile.mt, st);

  // Quick lookup: TMEM unchanged since a texture was last found at this address, decoded
  // the same way. Tile addresses past the table (only from a corrupt tile) never use it.
  int paletteIa = rglPaletteIsIa(tile);
  uint32_t key = rglTextureKey(tile, paletteIa);
  uint64_t conversion = rglYuvConversion(tile);
  bool quick = tmem < RGL_TEX_QUICK_ENTRIES;
  rglTexture_t* tex = nullptr;
  if (quick) {
    rglTexCacheEntry_t& e = rglTexCache[tmem];
    if (e.counter == rglTexCacheCounter && e.tex && e.tex->key == key && e.tex->w == W &&
        e.tex->h == H && e.tex->conversion == conversion)
      tex = e.tex;
  }

  if (!tex) {
    // Checksum and main lookup: a record with the same checksum and key is the texture
    // only if it was made of the same words.
    uint32_t crc = rglChecksum(tile, src, h, rglTexelWords);
    rglTextureHead_t& bucket = texturesByCrc[rglCrcBucket(crc)];
    for (rglTextureLink_t* l = bucket.next; l != &bucket; l = l->next) {
      rglTexture_t* t = rglTextureOfCrcLink(l);
      if (t->crc == crc && t->key == key && t->tileW >= sw && t->tileH >= st && t->w == W &&
          t->h >= H && t->conversion == conversion &&
          rglRecordWords[t - rglTextures] == rglTexelWords) {
        tex = t;
        rglListRemove(t->byUsage);
        rglListAppend(texturesByUsage, t->byUsage);
        break;
      }
    }
    if (!tex) {
      // A new texture: raw copy, conversion, upload.
      tex = rglNewTexture(crc);
      tex->format = tile.format;
      tex->paletteIa = paletteIa;
      tex->key = key;
      rglRecordWords[tex - rglTextures] = rglTexelWords;
      tex->conversion = conversion;
      tex->w = W;
      tex->h = H;
      tex->tileW = sw;
      tex->tileH = st;
      tex->crc = crc;
      glGenTextures(1, &tex->id);
      glBindTexture(GL_TEXTURE_2D, tex->id);
      rglRawCopy(tile, src, w, h, W, H, sw, st);
      rglConvertAndUpload(tile, W, H);
    }
    if (quick) rglTexCache[tmem] = {rglTexCacheCounter, tex};
  }

  // Result.
  rt.tex = tex;
  tex->chunkEpoch = rglChunkEpoch;
  tex->lastChunk = nbChunks;
  // Texels are never blended by OpenGL: point-sampled primitives take the nearest texel,
  // copy mode copies texels as they are, and one- and two-cycle bilinear primitives are
  // filtered by their program, which fetches the texels one by one.
  rt.filter = GL_NEAREST;
}

void rglTileTexels(const rglTile_t& tile, float size[2]) {
  bool decoded = tile.tex && !(rglOptions.hires_fb && tile.hiresBuffer);
  size[0] = decoded ? (float)tile.tex->w : 0;
  size[1] = decoded ? (float)tile.tex->h : 0;
}

// ---------------------------------------------------------------- coordinate mapping

// Shifts run from -4 to 11; anything else is taken as the nearest of those.
int rglShiftScale(int shift) {
  if (shift < -4) shift = -4;
  if (shift > 11) shift = 11;
  return 1 << (shift + 4);
}

static void rglSetTexParameter(GLenum name, unsigned value, unsigned& current) {
  if (value == current) return;
  glTexParameterf(GL_TEXTURE_2D, name, (GLfloat)value);
  current = value;
}

void rglUseTile(rglTile_t& tile, float& offsetS, float& offsetT, float& sizeS, float& sizeT) {
  int scaleS = rglShiftScale(tile.shift_s), scaleT = rglShiftScale(tile.shift_t);
  offsetS = (float)scaleS * -(float)tile.sl / 64;
  offsetT = (float)scaleT * -(float)tile.tl / 64;

  rglRenderBuffer_t* b = tile.hiresBuffer;
  if (rglOptions.hires_fb && b) {
    glBindTexture(GL_TEXTURE_2D, b->colorTexture);
    sizeS = (float)-((b->imageWidth * scaleS) >> 4);
    sizeT = (float)-((b->imageHeight * scaleT) >> 4);
    int row = 0, col = 0;
    if (b->lineBytes > 0) {
      int d = (int)(tile.hiresAddress - b->address);
      row = d / b->lineBytes;
      // Bytes into the line over the bytes of a pixel (a 4-bit pixel is half a byte).
      col = ((d % b->lineBytes) * 2) >> (b->size & 3);
    }
    offsetS = -offsetS - col;
    offsetT = -offsetT - row;
    // A buffer never prepared has no texture size yet; its picture is taken unscaled.
    if (b->fboWidth > 0 && b->texWidth > 0) sizeS = sizeS / ((float)b->fboWidth / b->texWidth);
    if (b->fboHeight > 0 && b->texHeight > 0) sizeT = sizeT / ((float)b->fboHeight / b->texHeight);
    offsetS = sizeS - offsetS;
    offsetT = sizeT - offsetT;
    return;
  }

  sizeS = (float)((tile.w * scaleS) >> 4);
  sizeT = (float)((tile.h * scaleT) >> 4);
  if (!tile.tex) {
    glBindTexture(GL_TEXTURE_2D, 0);
    return;
  }
  glBindTexture(GL_TEXTURE_2D, tile.tex->id);
  if (tile.filter != tile.tex->curFilter) {
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (GLfloat)tile.filter);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (GLfloat)tile.filter);
    tile.tex->curFilter = tile.filter;
  }
  // The texture keeps its tile's wrap modes; strips that stay inside one period are
  // clamped by the program instead (rglFixupMapping), so drawing changes no sampler state.
  rglSetTexParameter(GL_TEXTURE_WRAP_S, tile.wrapS, tile.tex->curWrapS);
  rglSetTexParameter(GL_TEXTURE_WRAP_T, tile.wrapT, tile.tex->curWrapT);
}

// Minus a whole number of wrap periods bringing `minCoord` near the origin.
static float rglFix(float minCoord, int origin, int shift, int mask, int clamp, int mirror) {
  if (!mask || clamp) return 0;
  float q = minCoord + 0.5f + (float)rglShiftScale(shift) * (float)origin * (-1.0f / 64);
  // Coordinates of a corrupt strip could pass what an int holds.
  const float limit = (float)(1 << 30);
  if (!(q > -limit)) q = -limit;
  if (q > limit) q = limit;
  int qi = (int)q;
  int bits = shift + mask + 4;
  if (bits < 0) bits = 0;
  if (bits > 31) bits = 31;
  int32_t m = (int32_t)(~(uint32_t)(mirror ? 1 : 0) << bits) >> 4;
  return (float)-((qi + ((mirror ? 1 : 0) << mask)) & m);
}

// Repeat is needed only when a vertex of the strip leaves the texture's first period.
static bool rglLeavesPeriod(const rglStrip_t& strip, bool t, float offset, float size, float fix) {
  for (int i = 0; i < strip.nbVtxs; i++) {
    float o = ((t ? strip.vtxs[i].t : strip.vtxs[i].s) + offset) + fix;
    if ((o - 0.5f) / size > 1 || (o + 0.5f) / size < 0) return true;
  }
  return false;
}

void rglFixupMapping(const rglStrip_t& strip, const rglTile_t& tile, float offsetS, float offsetT,
                     float sizeS, float sizeT, float& fixS, float& fixT, int sameTexture,
                     float& clampS, float& clampT) {
  float minS = 0, minT = 0;
  if (strip.nbVtxs > 0) {
    minS = strip.vtxs[0].s;
    minT = strip.vtxs[0].t;
    if ((tile.mask_s && !tile.cs) || (tile.mask_t && !tile.ct)) {
      for (int i = 1; i < strip.nbVtxs; i++) {
        if (strip.vtxs[i].s < minS) minS = strip.vtxs[i].s;
        if (strip.vtxs[i].t < minT) minT = strip.vtxs[i].t;
      }
    }
  }
  fixS = rglFix(minS, tile.sl, tile.shift_s, tile.mask_s, tile.cs, tile.ms);
  fixT = rglFix(minT, tile.tl, tile.shift_t, tile.mask_t, tile.ct, tile.mt);
  clampS = clampT = 0;

  if (rglOptions.hires_fb && tile.hiresBuffer) return;
  if (!tile.tex) return;

  // A repeating strip that never leaves the first period samples as clamp-to-edge would:
  // the program clamps its coordinate to the centres of the texture's edge texels.
  if (!sameTexture && tile.wrapS == GL_REPEAT &&
      !rglLeavesPeriod(strip, false, offsetS, sizeS, fixS))
    clampS = (float)tile.tex->w;
  if (!sameTexture && tile.wrapT == GL_REPEAT &&
      !rglLeavesPeriod(strip, true, offsetT, sizeT, fixT))
    clampT = (float)tile.tex->h;
}
