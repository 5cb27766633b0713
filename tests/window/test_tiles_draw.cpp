// Tiles drawn by the renderer: a texture loaded into TMEM by the RDP's own commands and
// drawn with a texture rectangle, and a texture whose texels are a picture drawn earlier
// into another render buffer, taken from that buffer (hires_fb on) or written back and
// decoded from RDRAM (hires_fb off). Checked pixel by pixel in the render buffer.
#include <cstdlib>

#include "glaudit.h"
#include "glrenderer.h"
#include "handover.h"
#include "tiletest.h"
#include "tools/common/rdpcmd.h"

namespace {

const uint32_t kTexture = 0x300000;  // a 16 x 8 RGBA 16-bit texture in RDRAM
const int kScale = 4;                // RDP pixels per texel

class TilesDrawn : public GLRendererTest {
 protected:
  static void exec(void (*handler)(uint32_t, uint32_t), uint64_t word) {
    handler((uint32_t)(word >> 32), (uint32_t)word);
  }

  // One-cycle mode, colour and alpha straight from the first texel, point sampled.
  static void textureOnly() {
    using namespace rdpcmd;
    exec(rdp_set_combine,
         combine(CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_TEXEL0, CC_ALPHA_ZERO, CC_ALPHA_ZERO,
                 CC_ALPHA_ZERO, 1, CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, CC_TEXEL0, CC_ALPHA_ZERO,
                 CC_ALPHA_ZERO, CC_ALPHA_ZERO, 1));
    exec(rdp_set_other_modes, setOtherModes(OM_CYCLE_1, 0));
  }

  // Loads a 16 x 8 16-bit tile from a texture image of `width` pixels at `address` into
  // TMEM 0 as tile 0.
  static void loadTile16x8(uint32_t address, int width) {
    using namespace rdpcmd;
    exec(rdp_set_texture_image,
         setTextureImage(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, width, address));
    exec(rdp_set_tile, setTile(7, RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 4, 0));
    exec(rdp_load_tile, loadTile(7, 0, 0, 15 << 2, 7 << 2));
    exec(rdp_set_tile, setTile(0, RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 4, 0));
    exec(rdp_set_tile_size, setTileSize(0, 0, 0, 15 << 2, 7 << 2));
  }

  // The tile magnified kScale times at the top left of the current colour image.
  static void drawRectangle() {
    rdpTexRect_t r;
    memset(&r, 0, sizeof r);
    r.tilenum = 0;
    r.xh = 0;
    r.yh = 0;
    r.xl = (uint16_t)(16 * kScale * 4);
    r.yl = (uint16_t)(8 * kScale * 4);
    r.s = 0;
    r.t = 0;
    r.dsdx = (int16_t)(1024 / kScale);
    r.dtdy = (int16_t)(1024 / kScale);
    testTextureRectangle(&r, 0);
  }

  // Each texel's block in the picture of `b`, sampled at its centre, against want(x, y).
  template <typename Want>
  void expectTexels(const rglRenderBuffer_t& b, Want want, const std::string& name) {
    TestPicture pic = readBuffer(b);
    int bad = 0;
    for (int ty = 0; ty < 8; ty++)
      for (int tx = 0; tx < 16; tx++) {
        int x = (tx * kScale + kScale / 2) * b.fboWidth / b.imageWidth;
        int y = (ty * kScale + kScale / 2) * b.fboHeight / b.imageHeight;
        uint32_t g = pic.at(x, y), w = want(tx, ty);
        // A 5-bit channel widened to 8 bits may differ in its last bit.
        bool same = std::abs(pixR(g) - pixR(w)) <= 1 && std::abs(pixG(g) - pixG(w)) <= 1 &&
                    std::abs(pixB(g) - pixB(w)) <= 1;
        if (!same && bad++ < 5)
          ADD_FAILURE() << name << ": texel " << tx << "," << ty << " shows " << std::hex << g
                        << ", want " << w;
      }
    if (bad) testSaveArtifact(name, pic);
  }

  static int expand5(int v) { return (v << 3) | (v >> 2); }
};

uint16_t texel(int x, int y) {
  return (uint16_t)((x * 2) << 11 | (y * 4) << 6 | (31 - x) << 1 | 1);
}

TEST_F(TilesDrawn, TextureLoadedIntoTmemIsDrawnTexelByTexel) {
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++) {
      uint16_t v = texel(x, y);
      memcpy(rdram_.data() + ((kTexture + y * 32 + 2 * x) ^ 2), &v, 2);
    }
  loadTile16x8(kTexture, 16);
  textureOnly();
  drawRectangle();
  rglRenderChunks(nbChunks);
  rglRenderBuffer_t* a = bufferAt(kColorA, 320);
  ASSERT_NE(a, nullptr);
  expectTexels(
      *a, [](int x, int y) { return pixRGB(expand5(x * 2), expand5(y * 4), expand5(31 - x)); },
      "tiles_from_tmem");
}

// Buffer A holds red in its columns 0..7 and green in 8..15 of lines 0..7; its picture
// is then the texture of a rectangle drawn into buffer B.
TEST_F(TilesDrawn, PictureOfARenderBufferIsATexture) {
  for (int hires = 0; hires < 2; hires++) {
    SCOPED_TRACE(hires ? "hires_fb on" : "hires_fb off");
    TearDown();
    SetUp();
    rglOptions.hires_fb = hires;
    setFillColor(fill16(31, 0, 0));
    fillRect(0, 0, 7, 7);
    setFillColor(fill16(0, 31, 0));
    fillRect(8, 0, 15, 7);

    setColorImage(kColorB, 320);
    loadTile16x8(kColorA, 320);
    textureOnly();
    drawRectangle();
    rglRenderChunks(nbChunks);

    ASSERT_GE(nbChunks, 1);
    const rglTile_t& rt = chunks[nbChunks - 1].tiles[0];
    if (hires) {
      EXPECT_EQ(rt.hiresBuffer, bufferAt(kColorA, 320)) << "served by buffer A";
    } else {
      EXPECT_EQ(rt.hiresBuffer, nullptr);
      uint16_t px;
      memcpy(&px, rdram_.data() + ((kColorA + 2 * 9) ^ 2), 2);
      EXPECT_EQ(px >> 1, 0x1Fu << 5) << "buffer A was written back before decoding";
    }
    rglRenderBuffer_t* b = bufferAt(kColorB, 320);
    ASSERT_NE(b, nullptr);
    expectTexels(
        *b, [](int x, int) { return x < 8 ? pixRGB(255, 0, 0) : pixRGB(0, 255, 0); },
        hires ? "tiles_from_buffer_hires" : "tiles_from_buffer_rdram");
  }
}

}  // namespace
