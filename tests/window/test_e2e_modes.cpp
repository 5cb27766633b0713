// The same command lists give the same pictures unthreaded, on the worker thread, and on
// the worker with async (where the host waits only for lists that end with a full sync):
// end to end through the plugin interface, two frames of a scene with fills, shaded and
// z-buffered triangles, a texture rectangle and a rendered picture used as a texture.
#include <gtest/gtest.h>

#include "e2e.h"
#include "glaudit.h"
#include "tools/common/tribuilder.h"

namespace {

using namespace e2e;
using namespace rdpcmd;

const uint32_t kFb[2] = {0x100000, 0x140000};
const uint32_t kDepth = 0x200000;
const uint32_t kOffscreen = 0x280000;
const uint32_t kTex = 0x300000;

TriVertex vertex(double x, double y, int r, int g, int b, double z) {
  TriVertex v(x, y);
  v.r = r;
  v.g = g;
  v.b = b;
  v.a = 255;
  v.z = z;
  return v;
}

uint64_t combinePass(uint32_t input) {
  return combine(CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, input, CC_ALPHA_ZERO, CC_ALPHA_ZERO,
                 CC_ALPHA_ZERO, CC_ONE, CC_ZERO_SUB, CC_ZERO_SUB, CC_ZERO_MUL, input, CC_ALPHA_ZERO,
                 CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ONE);
}

std::vector<uint64_t> sceneList(int frame) {
  uint32_t fb = kFb[frame & 1];
  // An off-screen 32 x 32 picture: two halves.
  std::vector<uint64_t> l = beginImage(kOffscreen, 32, 32);
  l.push_back(setFillColor(fill16(rgba5551(31, 16, 0, 1))));
  l.push_back(fillBox(0, 0, 15, 31));
  l.push_back(setFillColor(fill16(rgba5551(0, 16, 31, 1))));
  l.push_back(fillBox(16, 0, 31, 31));
  l.push_back(syncPipe());
  // The depth image, cleared, and the picture's background.
  append(l, beginImage(kDepth));
  l.push_back(setFillColor(0xFFFCFFFC));
  l.push_back(fillBox(0, 0, kWidth - 1, kHeight - 1));
  l.push_back(syncPipe());
  append(l, beginImage(fb));
  l.push_back(setFillColor(fill16(rgba5551(4, 4, 8 + frame, 1))));
  l.push_back(fillBox(0, 0, kWidth - 1, kHeight - 1));
  l.push_back(setMaskImage(kDepth));
  // Shaded, z-buffered triangles: the nearer drawn last in one frame, first in the other.
  l.push_back(setOtherModes(OM_CYCLE_1, OM_Z_COMPARE | OM_Z_UPDATE));
  l.push_back(combinePass(CC_SHADE));
  const TriVertex a[3] = {vertex(30, 100, 255, 0, 0, 0.2), vertex(200, 120, 255, 255, 0, 0.2),
                          vertex(60, 220, 255, 0, 255, 0.2)};
  const TriVertex b[3] = {vertex(120, 90, 0, 255, 0, 0.6), vertex(300, 110, 0, 255, 255, 0.6),
                          vertex(150, 230, 0, 0, 255, 0.6)};
  TriOptions o;
  o.shade = true;
  o.zbuffer = true;
  append(l, triCommand64(frame ? a : b, o));
  append(l, triCommand64(frame ? b : a, o));
  // A texture rectangle in copy mode from RDRAM, and the off-screen picture in one-cycle.
  l.push_back(setOtherModes(OM_CYCLE_COPY, 0));
  l.push_back(setTextureImage(0, 2, 8, kTex));
  l.push_back(setTile(7, 0, 2, 2, 0));
  l.push_back(syncLoad());
  l.push_back(loadTile(7, 0, 0, 7 << 2, 7 << 2));
  l.push_back(syncPipe());
  l.push_back(setTile(0, 0, 2, 2, 0));
  l.push_back(setTileSize(0, 0, 0, 7 << 2, 7 << 2));
  texRect(l, 0, (10 + frame) << 2, 10 << 2, (17 + frame) << 2, 17 << 2, 0, 0, 0x1000, 0x400);
  l.push_back(setOtherModes(OM_CYCLE_1, 0));
  l.push_back(combinePass(CC_TEXEL0));
  l.push_back(setTextureImage(0, 2, 32, kOffscreen));
  l.push_back(setTile(7, 0, 2, 8, 0));
  l.push_back(syncLoad());
  l.push_back(loadTile(7, 0, 0, 31 << 2, 31 << 2));
  l.push_back(syncPipe());
  l.push_back(setTile(0, 0, 2, 8, 0));
  l.push_back(setTileSize(0, 0, 0, 31 << 2, 31 << 2));
  texRect(l, 0, 250 << 2, 20 << 2, 282 << 2, 52 << 2, 0, 0, 0x400, 0x400);
  return l;
}

// Both frames of the scene in one mode.
std::vector<TestPicture> runScene(const Settings& s) {
  Plugin& plugin = Plugin::get();
  plugin.start(s);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++)
      plugin.host().write16(kTex + 2 * (uint32_t)(y * 8 + x), rgba5551(x * 4, y * 4, 31, 1));
  std::vector<TestPicture> pictures;
  for (int frame = 0; frame < 2; frame++) {
    plugin.draw(sceneList(frame));
    pictures.push_back(plugin.present(kFb[frame & 1]));
  }
  plugin.stop();
  return pictures;
}

TEST(E2EModes, SamePicturesInEveryMode) {
  std::string why;
  ASSERT_TRUE(Plugin::get().ready(&why)) << why;
  std::vector<TestPicture> reference = runScene(Settings{0, 0, 1});
  ASSERT_EQ(reference.size(), 2u);
  // The reference shows the scene: a fair check that the comparison compares pictures.
  for (int frame = 0; frame < 2; frame++) {
    SCOPED_TRACE(frame);
    const std::string name = "modes_unthreaded_frame" + std::to_string(frame);
    expectProbes(reference[frame],
                 {{"background", 5, 230, pix5551(rgba5551(4, 4, 8 + frame, 1)), 1},
                  {"texel (0, 0)", 10 + frame, 10, pix5551(rgba5551(0, 0, 31, 1)), 1},
                  {"texel (7, 7)", 17 + frame, 17, pix5551(rgba5551(28, 28, 31, 1)), 1},
                  {"off-screen left half", 255, 30, pix5551(rgba5551(31, 16, 0, 1)), 1},
                  {"off-screen right half", 275, 45, pix5551(rgba5551(0, 16, 31, 1)), 1}},
                 name);
    // The nearer triangle has full red at every vertex, the farther none: the overlap
    // shows full red whichever was drawn first, the farther one alone shows none.
    EXPECT_NEAR(pixR(reference[frame].at(2 * 150, 2 * 140)), 255, 2) << name << " overlap";
    EXPECT_EQ(pixR(reference[frame].at(2 * 250, 2 * 120)), 0) << name << " far triangle";
    EXPECT_GT(pixG(reference[frame].at(2 * 250, 2 * 120)), 100) << name << " far triangle";
  }
  for (const Settings& s : {Settings{1, 0, 1}, Settings{1, 1, 1}}) {
    SCOPED_TRACE(s.name());
    std::vector<TestPicture> pictures = runScene(s);
    ASSERT_EQ(pictures.size(), 2u);
    for (int frame = 0; frame < 2; frame++)
      expectPicture(pictures[frame], reference[frame],
                    std::string("modes_") + s.name() + "_frame" + std::to_string(frame), 0);
  }
}

}  // namespace
