// The front end on its own: lists taken from RDRAM through its memory record, commands
// decoded and handed to a renderer that only records what it is given.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "rdp/rdp.h"

namespace {

struct Call {
  enum Kind { TRIANGLE, FILL_RECT, TEX_RECT, FULL_SYNC, SYNC_DROPPED, FRAME_CHECK };
  explicit Call(Kind k) : kind(k) {}
  Kind kind;
  uint32_t changed = 0, w0 = 0, w1 = 0;
  int shade = 0, texture = 0, zbuffer = 0, flag = 0;
  std::vector<uint32_t> words;
  rdpRect_t rect{};
  rdpTexRect_t texRect{};
};
std::vector<Call> calls;

void triangle(uint32_t changed, uint32_t w0, uint32_t w1, int shade, int texture, int zbuffer,
              const uint32_t* words) {
  Call c(Call::TRIANGLE);
  c.changed = changed, c.w0 = w0, c.w1 = w1, c.shade = shade, c.texture = texture,
  c.zbuffer = zbuffer;
  c.words.assign(words, words + rdp_command_length[RDP_OPCODE(w0)] / 4);
  calls.push_back(c);
}
void fillRectangle(uint32_t changed, rdpRect_t* r) {
  Call c(Call::FILL_RECT);
  c.changed = changed;
  c.rect = *r;
  calls.push_back(c);
}
void textureRectangle(uint32_t changed, rdpTexRect_t* r, int flip) {
  Call c(Call::TEX_RECT);
  c.changed = changed;
  c.texRect = *r, c.flag = flip;
  calls.push_back(c);
}
void fullSync(int hostWaits) {
  Call c(Call::FULL_SYNC);
  c.flag = hostWaits;
  calls.push_back(c);
}
void syncDropped() { calls.push_back(Call(Call::SYNC_DROPPED)); }
void frameCheck() { calls.push_back(Call(Call::FRAME_CHECK)); }

const rdpRenderer_t kRecorder = {triangle, fillRectangle, textureRectangle,
                                 fullSync, syncDropped,   frameCheck};

// 8 MB of RDRAM and the four DPC registers, as a host gives them; words in host order.
struct Machine {
  std::vector<uint8_t> rdram = std::vector<uint8_t>(RDRAM_SIZE, 0);
  uint32_t start = 0, end = 0, current = 0, status = 0;

  Machine() {
    rdpMemory = {rdram.data(), nullptr, &start, &end, &current, &status};
    rdpSetRenderer(&kRecorder);
    rdp_cmd_ptr = rdp_cmd_cur = rdp_cmd_left = 0;
    rdp_init();
    rdpChanged = 0;
    calls.clear();
  }
  ~Machine() {
    rdpSetRenderer(nullptr);
    rdpMemory = rdpMemory_t{};
  }
  // Writes 64-bit commands at `address` and points the DPC registers at them.
  void list(uint32_t address, const std::vector<uint64_t>& commands) {
    uint32_t a = address;
    for (uint64_t c : commands) {
      uint32_t hi = (uint32_t)(c >> 32), lo = (uint32_t)c;
      memcpy(&rdram[a], &hi, 4);
      memcpy(&rdram[a + 4], &lo, 4);
      a += 8;
    }
    start = current = address;
    end = a;
  }
};

uint64_t cmd(uint32_t w0, uint32_t w1) { return (uint64_t)w0 << 32 | w1; }

TEST(FrontEndAlone, CommandsReachTheRendererAsDecodedRecords) {
  Machine m;
  std::vector<uint64_t> list = {
      cmd(0x36000000 | 40 << 12 | 30, 4 << 12 | 8),                // fill rectangle (4,8)-(40,30)
      cmd(0x24000000 | 100 << 12 | 80, 2u << 24 | 20 << 12 | 16),  // texture rectangle, tile 2
      cmd(0x00400020, 0x04000400),                                 // s 2.0, t 1.0; dsdx, dtdy 1
      cmd(0x0C000000, 0x11111111),  // shaded triangle: 12 64-bit words
  };
  for (uint32_t i = 1; i < 12; i++) list.push_back(cmd(0x1000 + i, 0x2000 + i));
  list.push_back(cmd(0x29000000, 0));  // full sync
  m.list(0x1000, list);
  rdp_process_list(1, 1);

  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].kind, Call::FRAME_CHECK) << "a list starts with the frame check";
  ASSERT_EQ(calls[1].kind, Call::FILL_RECT);
  EXPECT_EQ(calls[1].rect.xl, 40);
  EXPECT_EQ(calls[1].rect.yl, 30);
  EXPECT_EQ(calls[1].rect.xh, 4);
  EXPECT_EQ(calls[1].rect.yh, 8);
  ASSERT_EQ(calls[2].kind, Call::TEX_RECT);
  EXPECT_EQ(calls[2].texRect.tilenum, 2);
  EXPECT_EQ(calls[2].texRect.xl, 100);
  EXPECT_EQ(calls[2].texRect.yh, 16);
  EXPECT_EQ(calls[2].texRect.s, 0x40);
  EXPECT_EQ(calls[2].texRect.t, 0x20);
  EXPECT_EQ(calls[2].texRect.dsdx, 0x400);
  EXPECT_EQ(calls[2].flag, 0);
  ASSERT_EQ(calls[3].kind, Call::TRIANGLE);
  EXPECT_EQ(calls[3].shade, 1);
  EXPECT_EQ(calls[3].texture, 0);
  EXPECT_EQ(calls[3].zbuffer, 0);
  ASSERT_EQ(calls[3].words.size(), 24u);
  EXPECT_EQ(calls[3].words[1], 0x11111111u);
  EXPECT_EQ(calls[3].words[22], 0x100Bu);
  EXPECT_EQ(calls[3].words[23], 0x200Bu);
  ASSERT_EQ(calls[4].kind, Call::FULL_SYNC);
  EXPECT_EQ(calls[4].flag, 0) << "without the worker nobody waits for the sync";
  // The list is finished for the host.
  EXPECT_EQ(m.current, m.end);
  EXPECT_EQ(m.start, m.end);
}

TEST(FrontEndAlone, StateCommandsLandInTheFrontEndsOwnRecordsAndTheirBitsGoWithAPrimitive) {
  Machine m;
  m.list(0x2000, {cmd(0x3F100000 | 319, 0x00100000),  // colour image: RGBA 16-bit, 320 wide
                  cmd(0x37000000, 0xF801F801),        // fill colour
                  cmd(0x2D000000, 320 << 14 | 240 << 2)});
  rdp_process_list(1, 1);
  EXPECT_EQ(rdpFbAddress, 0x100000u);
  EXPECT_EQ(rdpFbWidth, 320);
  EXPECT_EQ(rdpFbSize, RDP_PIXEL_SIZE_16BIT);
  EXPECT_EQ(rdpState.fillColor, 0xF801F801u);
  EXPECT_EQ(rdpState.clip.xl, 320 * 4);
  EXPECT_EQ(rdpState.clip.yl, 240 * 4);
  const uint32_t bits = RDP_BITS_FB_SETTINGS | RDP_BITS_FILL_COLOR | RDP_BITS_CLIP;
  EXPECT_EQ(rdpChanged, bits) << "kept until a primitive takes them";
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, Call::FRAME_CHECK);

  // The next primitive carries them; the one after carries only what changed between.
  m.list(0x2100,
         {cmd(0x36000000, 0), cmd(0x39000000, 0x80), cmd(0x36000000, 0), cmd(0x36000000, 0)});
  rdp_process_list(1, 1);
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[2].changed, bits);
  EXPECT_EQ(calls[3].changed, (uint32_t)RDP_BITS_BLEND_COLOR);
  EXPECT_EQ(calls[4].changed, 0u);
  EXPECT_EQ(rdpChanged, 0u);
}

TEST(FrontEndAlone, WithTheWorkerTheHostWaitsForSyncsAndClosedScreensDropThem) {
  // A list stored for a waiting host (async): its full syncs are reported as waited for.
  {
    Machine m;
    m.list(0x3000, {cmd(0x29000000, 0), cmd(0x27000000, 0), cmd(0x29000000, 0)});
    EXPECT_EQ(rdp_store_list(1, 1, nullptr), 2) << "two syncs completed for the waiting host";
    EXPECT_EQ(m.start, m.end) << "taken for the host on its own thread";
    rdp_process_list(0, 1);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].kind, Call::FULL_SYNC);
    EXPECT_EQ(calls[1].flag, 1);
    EXPECT_EQ(calls[2].flag, 1);
  }
  // The same with no screen open: nothing runs, and the syncs the host waits for are still
  // reported, so that the host never waits for ever.
  {
    Machine m;
    m.list(0x3000, {cmd(0x36000000, 0), cmd(0x29000000, 0), cmd(0x29000000, 0)});
    EXPECT_EQ(rdp_store_list(1, 0, nullptr), 2);
    EXPECT_NE(m.start, m.end) << "without a screen requested the registers stay";
    rdp_process_list(0, 0);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, Call::SYNC_DROPPED);
    EXPECT_EQ(calls[1].kind, Call::SYNC_DROPPED);
    EXPECT_EQ(rdp_cmd_cur, rdp_cmd_ptr) << "what was taken is dropped";
  }
}

}  // namespace
