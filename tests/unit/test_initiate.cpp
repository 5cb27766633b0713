// InitiateGFX of the linked core: it keeps the host's record, clears the tiles, the RDP
// state and the first 4 KB of the TMEM image and nothing else of the front end, and reads
// the settings file after setting `threaded` to 1, each time it is called.
#include <gtest/gtest.h>
#include <string.h>

#include "corehost.h"
#include "plugin/rgl_settings.h"
#include "pluginfixture.h"
#include "rdp/rdp.h"

namespace {

const uint8_t kStale = 0xA5;

void fillFrontEnd() {
  memset(rdpTiles, kStale, sizeof rdpTiles);
  memset(&rdpState, kStale, sizeof rdpState);
  memset(rdpTmem, kStale, sizeof rdpTmem);
  rdpChanged = 0x1234;
  rdpTiAddress = 0x4444;
  rdpTiWidth = 77;
  rdpFbAddress = 0x5555;
  rdpZbAddress = 0x6666;
  nbTmemAreas = 3;
}

bool allBytes(const void* p, size_t n, uint8_t v) {
  for (size_t i = 0; i < n; i++)
    if (((const uint8_t*)p)[i] != v) return false;
  return true;
}

}  // namespace

TEST(InitiateGFX, ClearsTilesStateAndTmemAndReadsTheFileWithThreadedOne) {
  runWithoutDisplay();
  static TestHost* host = new TestHost;  // a worker the core may start outlives the test
  host->bind(coreApi());
  const struct {
    const char* name;
    const char* file;
    int threaded;  // rglSettings.threaded afterwards
  } calls[] = {
      {"a file that turns the worker off", "threaded = 0\nasync = 5\nres_x = 2\n", 0},
      {"a second call with a file without the key: back to 1", "res_y = 3\n", 1},
      {"a third call, the file says 0 again", "threaded = 0\n", 0},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    writeSettingsFile(c.file);
    fillFrontEnd();
    rglSettings.threaded = 0;
    int asyncBefore = rglSettings.async;
    ASSERT_EQ(host->init(), 1);

    EXPECT_EQ(memcmp(&gfx, &host->info(), sizeof gfx), 0) << "the record is kept whole";
    EXPECT_TRUE(allBytes(rdpTiles, sizeof rdpTiles, 0));
    EXPECT_TRUE(allBytes(&rdpState, sizeof rdpState, 0));
    EXPECT_TRUE(allBytes(rdpTmem, RDP_TMEM_BYTES, 0));
    EXPECT_TRUE(allBytes(rdpTmem + RDP_TMEM_BYTES, RDP_TMEM_IMAGE_BYTES - RDP_TMEM_BYTES, kStale))
        << "the image past the first 4 KB is never cleared";
    EXPECT_EQ(rdpChanged, 0x1234u);
    EXPECT_EQ(rdpTiAddress, 0x4444u);
    EXPECT_EQ(rdpTiWidth, 77);
    EXPECT_EQ(rdpFbAddress, 0x5555u);
    EXPECT_EQ(rdpZbAddress, 0x6666u);
    EXPECT_EQ(nbTmemAreas, 3) << "the TMEM areas are emptied by a screen open only";

    EXPECT_EQ(rglSettings.threaded, c.threaded);
    EXPECT_EQ(rdpThreaded, c.threaded) << "no screen is open: the routing follows the file";
    // Settings other than `threaded` start from what the earlier call left.
    if (!strstr(c.file, "async")) {
      EXPECT_EQ(rglSettings.async, asyncBefore);
    }
  }
  EXPECT_EQ(rglSettings.async, 5);
  EXPECT_EQ(rglSettings.res_x, 2);
  EXPECT_EQ(rglSettings.res_y, 3);
}
