// Fill rectangles and the VI's choice of picture, end to end: lists in RDRAM run through
// the plugin interface of the dlopened library, the picture read back from the host's
// window under Xvfb.
#include <gtest/gtest.h>

#include "e2e.h"
#include "glaudit.h"

namespace {

using namespace e2e;
using namespace rdpcmd;

using E2EFill = PluginTest;

// A fill rectangle covers its box (the lower-right pixel included in fill mode) at twice
// its size in the picture area, in the fill colour with 5-bit channels expanded; nothing
// else is drawn. A second rectangle drawn over the first wins where they overlap.
TEST_F(E2EFill, FillRectanglesCoverTheirScaledBoxes) {
  const uint16_t red = rgba5551(31, 0, 0, 1), green = rgba5551(0, 31, 0, 1);
  const uint16_t odd = rgba5551(21, 10, 3, 1), white = rgba5551(31, 31, 31, 1);
  struct Box {
    int x0, y0, x1, y1;  // inclusive RDP pixels
    uint16_t color;
  };
  const struct {
    const char* name;
    std::vector<Box> boxes;
  } cases[] = {
      {"fill_one_box", {{40, 30, 99, 79, red}}},
      {"fill_second_wins", {{40, 30, 99, 79, red}, {60, 50, 139, 119, green}}},
      {"fill_expanded_channels", {{0, 0, 10, 5, odd}, {300, 220, 319, 239, white}}},
      {"fill_one_pixel", {{7, 9, 7, 9, white}}},
  };
  uint32_t fb = 0x100000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fb += 0x40000;  // a render buffer of its own: black until drawn into
    std::vector<uint64_t> list = beginImage(fb);
    TestPicture want = solid(pixRGB(0, 0, 0));
    for (const Box& b : c.boxes) {
      list.push_back(setFillColor(fill16(b.color)));
      list.push_back(fillBox(b.x0, b.y0, b.x1, b.y1));
      paintBox(want, b.x0, b.y0, b.x1 + 1, b.y1 + 1, pix5551(b.color));
    }
    plugin.draw(list);
    expectPicture(plugin.present(fb), want, c.name);
  }
}

// Which buffer the VI shows and where: a buffer 20 lines below the VI origin is drawn 20
// lines lower, one more in the odd field, one 8 bytes into a line 4 pixels to the right;
// a blank VI, a zero scale and 8-bit or 32-bit images show nothing. The rows above the
// picture area stay black.
TEST_F(E2EFill, TheViShowsTheBufferAtItsOrigin) {
  const uint16_t blue = rgba5551(0, 8, 31, 1);
  const struct {
    const char* name;
    uint32_t offset;  // bytes from the VI origin to the colour image
    int size;         // pixel size of the colour image
    uint32_t field;
    void (*vi)(TestHost&);
    int dx, dy;  // RDP pixels the box moves by
    bool shown;
  } cases[] = {
      {"vi_at_origin", 0, 2, 0, nullptr, 0, 0, true},
      {"vi_20_lines_below", 20 * kWidth * 2, 2, 0, nullptr, 0, 20, true},
      {"vi_20_lines_below_odd_field", 20 * kWidth * 2, 2, 1, nullptr, 0, 21, true},
      {"vi_odd_field", 0, 2, 1, nullptr, 0, 1, true},
      {"vi_8_bytes_in", 8, 2, 0, nullptr, 4, 0, true},
      {"vi_blank", 0, 2, 0, [](TestHost& h) { h.reg(REG_VI_STATUS) &= ~3u; }, 0, 0, false},
      {"vi_zero_x_scale", 0, 2, 0, [](TestHost& h) { h.reg(REG_VI_X_SCALE) = 0; }, 0, 0, false},
      {"vi_8bit_image", 0, 1, 0, nullptr, 0, 0, false},
      {"vi_32bit_image", 0, 3, 0, nullptr, 0, 0, false},
  };
  uint32_t origin = 0x100000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    origin += 0x40000;
    uint32_t fb = origin + c.offset;
    std::vector<uint64_t> list = beginImage(fb, kWidth, kHeight, c.size);
    list.push_back(setFillColor(c.size == 2 ? fill16(blue) : 0xFFFFFFFF));
    list.push_back(fillBox(40, 30, 99, 79));
    plugin.draw(list);
    TestPicture got = plugin.present(origin, c.field, c.vi);
    TestPicture want = solid(pixRGB(0, 0, 0));
    if (c.shown) paintBox(want, 40 + c.dx, 30 + c.dy, 100 + c.dx, 80 + c.dy, pix5551(blue));
    expectPicture(got, want, c.name);
    TestPicture client = plugin.readClientArea();
    TestPicture top = solid(pixRGB(0, 0, 0), kWindowWidth, kTopRows);
    client.height = kTopRows;
    client.pixels.resize((size_t)kWindowWidth * kTopRows);
    expectPicture(client, top, std::string(c.name) + "_rows_above");
  }
}

using E2EFillWord = E2EModesTest;

// Fill mode in a 16-bit image writes the fill word's high halfword to pixels of even
// RDRAM index and the low one to odd ones: bands of alternating columns, each RDP column
// two window pixels of one colour. An image starting one pixel into the VI's line keeps
// the pattern on the RDRAM index, not on its own x. A 32-bit image takes the whole word.
TEST_P(E2EFillWord, FillWordOfTwoPixelsAlternatesColumns) {
  const uint16_t red = rgba5551(31, 0, 0, 1), green = rgba5551(0, 31, 0, 1);
  const uint16_t white = rgba5551(31, 31, 31, 1), black = rgba5551(0, 0, 0, 1);
  const struct {
    const char* name;
    uint32_t offset;  // bytes from the VI origin to the colour image
    int size;
    int dx;  // RDP pixels the bands move by
  } cases[] = {
      {"two_pixels", 0, 2, 0},
      {"two_pixels_one_pixel_in", 2, 2, 1},
      {"whole_word_in_32bit_image", 0, 3, 0},
  };
  const struct {
    int y0, y1;
    uint16_t high, low;
  } bands[] = {{20, 59, red, green}, {80, 119, white, black}, {140, 179, green, green}};
  uint32_t origin = 0x100000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    origin += 0x80000;
    std::vector<uint64_t> list = beginImage(origin + c.offset, kWidth, kHeight, c.size);
    TestPicture want = solid(pixRGB(0, 0, 0));
    for (const auto& b : bands) {
      uint32_t word = (uint32_t)b.high << 16 | b.low;
      list.push_back(setFillColor(word));
      list.push_back(fillBox(20, b.y0, 299, b.y1));
      for (int x = 20; x <= 299; x++) {
        uint32_t index = (origin + c.offset) / 2 + (uint32_t)(b.y0 * kWidth + x);
        uint32_t color =
            c.size == 3 ? pixRGB((int)(word >> 24), (int)(word >> 16 & 255), (int)(word >> 8 & 255))
                        : pix5551((index & 1) ? b.low : b.high);
        paintBox(want, x + c.dx, b.y0, x + c.dx + 1, b.y1 + 1, color);
      }
    }
    plugin.draw(list);
    // A 32-bit image is shown by a VI of type 3.
    void (*vi32)(TestHost&) = [](TestHost& h) { h.reg(REG_VI_STATUS) |= 3u; };
    TestPicture got = plugin.present(origin, 0, c.size == 3 ? vi32 : nullptr);
    expectPicture(got, want, std::string(c.name) + "_" + GetParam().name());
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, E2EFillWord, ::testing::Values(kUnthreaded, kThreaded), modeName);

}  // namespace
