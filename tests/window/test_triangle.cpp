// Triangles as a host draws them: libbrindor.so loaded with dlopen on a host window under
// Xvfb, triangle commands made from three vertices the way the microcode makes them, and
// the window read back pixel by pixel against the triangles the commands describe.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <string>
#include <vector>

#include "combinerwords.h"
#include "glaudit.h"
#include "testhost.h"
#include "tools/common/tribuilder.h"
#include "xwindow.h"

namespace {

const uint32_t kFb = 0x100000;     // the colour image, 320 x 240, 16-bit
const uint32_t kDepth = 0x180000;  // its depth image
const uint32_t kList = 0x300000;   // where command lists are written
const int kW = 640, kH = 480;      // the picture: two window pixels per RDP pixel
const uint32_t kBackground = pixRGB(0, 0, 255);

struct P {
  double x, y;
};

double cross(P o, P a, P b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

double segDist(P p, P a, P b) {
  double dx = b.x - a.x, dy = b.y - a.y, l = dx * dx + dy * dy;
  double u = l > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l : 0;
  u = std::max(0.0, std::min(1.0, u));
  return hypot(p.x - (a.x + u * dx), p.y - (a.y + u * dy));
}

// Distance from the triangle's boundary, positive inside, negative outside.
double signedDist(P p, const P (&t)[3]) {
  double d = std::min({segDist(p, t[0], t[1]), segDist(p, t[1], t[2]), segDist(p, t[2], t[0])});
  double d1 = cross(t[0], t[1], p), d2 = cross(t[1], t[2], p), d3 = cross(t[2], t[0], p);
  bool neg = d1 < 0 || d2 < 0 || d3<0, pos = d1> 0 || d2 > 0 || d3 > 0;
  bool area = cross(t[0], t[1], t[2]) != 0;
  return area && !(neg && pos) ? d : -d;
}

uint64_t primColor(uint32_t rgb) { return rdpcmd::setPrimColor(rgb << 8 | 0xFF); }

class TriangleWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testHaveDisplay()) << "window tests need an X server (xvfb-run)";
    win_ = testCreateWindow(kW, kH);
    ASSERT_NE(win_, 0u);
    ASSERT_TRUE(host_.load()) << host_.error();
    host_.info().hWnd = (HWND)win_;
    host_.info().hStatusBar = 0;
    ASSERT_NE(host_.init(), 0);
    host_.api().RomOpen();
    host_.runList(kList, kList);  // the screen opens at the first list
  }

  void TearDown() override {
    if (host_.library()) {
      host_.api().RomClosed();
      host_.api().UpdateScreen();
    }
    testDestroyWindow(win_);
  }

  // One frame: a blue background, then `commands`, then a full sync; shown by moving
  // the VI origin onto the colour image, and read back from the window.
  TestPicture frame(const std::vector<uint64_t>& commands) {
    host_.setVi(0x200000);
    std::vector<uint64_t> list = {
        rdpcmd::setColorImage(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 320, kFb),
        rdpcmd::setMaskImage(kDepth),
        rdpcmd::setScissor(0, 0, 320 << 2, 240 << 2),
        rdpcmd::setOtherModes((uint32_t)RDP_CYCLE_FILL << 20, 0),
        rdpcmd::setFillColor(0x003F003F),
        rdpcmd::fillRect(0, 0, 319 << 2, 239 << 2),
    };
    list.insert(list.end(), commands.begin(), commands.end());
    list.push_back(rdpcmd::syncFull());
    host_.run(kList, list);
    host_.setVi(kFb);
    host_.runList(kList, kList);
    // The picture area is the 640 x 480 band at the bottom of the client area.
    int w = 0, h = 0;
    testWindowSize(win_, &w, &h);
    return testReadWindow(win_, 0, std::max(0, h - kH), kW, kH);
  }

  // One-cycle modes whose colour and alpha are one combiner input (3 primitive, 4 shade).
  static std::vector<uint64_t> modes(unsigned input, uint32_t otherW1 = 0) {
    rdpModeWords_t cm =
        testCombineWords({15, 15, 31, input, 7, 7, 7, input}, {15, 15, 31, input, 7, 7, 7, input});
    return {rdpcmd::setOtherModes((uint32_t)RDP_CYCLE_1CYCLE << 20, otherW1),
            rdpcmd::setCombine(cm.w0, cm.w1)};
  }

  static void append(std::vector<uint64_t>& list, const std::vector<uint64_t>& more) {
    list.insert(list.end(), more.begin(), more.end());
  }

  unsigned long win_ = 0;
  TestHost host_;
};

// The centre of a window pixel in RDP pixels.
P centre(int x, int y) { return {(x + 0.5) / 2, (y + 0.5) / 2}; }

TEST_F(TriangleWindow, FlatTrianglesCoverExactlyTheirArea) {
  struct Tri {
    const char* name;
    TriVertex v[3];
    uint32_t rgb;  // primitive colour, 0xRRGGBB
  } tris[] = {
      {"left major", {{20, 20}, {100, 40}, {50, 110}}, 0xFF0000},
      {"right major", {{200, 15}, {130, 50}, {230, 120}}, 0x00FF00},
      {"flat top", {{20, 150}, {110, 150}, {60, 230}}, 0xFFFFFF},
      {"flat bottom", {{200, 140}, {140, 220}, {300, 220}}, 0xFFFF00},
      {"fractions", {{250.3, 30.6}, {310.8, 60.25}, {270.1, 100.9}}, 0xFF00FF},
      {"off the lower left", {{-30, 200}, {40, 235}, {10, 260}}, 0x00FF00},
      {"no area", {{150, 130}, {180, 130}, {210, 130}}, 0x00FFFF},
  };
  std::vector<uint64_t> list = modes(3);
  for (const Tri& t : tris) {
    list.push_back(primColor(t.rgb));
    append(list, triCommand64(t.v, TriOptions()));
  }
  TestPicture pic = frame(list);
  ASSERT_EQ(pic.width, kW);

  int wrong = 0;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      P c = centre(x, y);
      // Pixels within half an RDP pixel of an edge may go either way.
      bool edge = false;
      uint32_t want = kBackground;
      for (const Tri& t : tris) {
        P p[3] = {{t.v[0].x, t.v[0].y}, {t.v[1].x, t.v[1].y}, {t.v[2].x, t.v[2].y}};
        double d = signedDist(c, p);
        if (fabs(d) < 0.5) edge = true;
        if (d >= 0.5) want = pixRGB(t.rgb >> 16, (t.rgb >> 8) & 0xFF, t.rgb & 0xFF);
      }
      if (edge || pic.at(x, y) == want) continue;
      if (wrong++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << pic.at(x, y)
                      << ", want " << want;
    }
  EXPECT_EQ(wrong, 0);
  // The triangle with no area leaves no pixel at all.
  int cyan = 0;
  for (uint32_t p : pic.pixels) cyan += p == pixRGB(0, 255, 255);
  EXPECT_EQ(cyan, 0);
  if (wrong || cyan) testSaveArtifact("triangle_flat", pic);
}

TEST_F(TriangleWindow, ShadeIsInterpolatedBetweenTheVertices) {
  TriVertex v[3] = {{20, 10}, {300, 60}, {120, 230}};
  const double rgb[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (int i = 0; i < 3; i++) {
    v[i].r = rgb[i][0];
    v[i].g = rgb[i][1];
    v[i].b = rgb[i][2];
    v[i].a = 255;
  }
  TriOptions o;
  o.shade = true;
  std::vector<uint64_t> list = modes(4);
  append(list, triCommand64(v, o));
  TestPicture pic = frame(list);

  // Barycentric weights of each pixel centre give the colour it must have; the vertex
  // colours are bytes and the picture goes through 8-bit channels, so allow 3 steps.
  P p[3] = {{v[0].x, v[0].y}, {v[1].x, v[1].y}, {v[2].x, v[2].y}};
  double area = cross(p[0], p[1], p[2]);
  int wrong = 0, checked = 0;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      P c = centre(x, y);
      double d = signedDist(c, p);
      if (fabs(d) < 0.5) continue;
      uint32_t got = pic.at(x, y);
      bool ok;
      if (d < 0) {
        ok = got == kBackground;
      } else {
        double w0 = cross(p[1], p[2], c) / area, w1 = cross(p[2], p[0], c) / area, w2 = 1 - w0 - w1;
        double want[3];
        for (int k = 0; k < 3; k++) want[k] = w0 * rgb[0][k] + w1 * rgb[1][k] + w2 * rgb[2][k];
        ok = fabs(pixR(got) - want[0]) <= 3 && fabs(pixG(got) - want[1]) <= 3 &&
             fabs(pixB(got) - want[2]) <= 3;
        checked++;
      }
      if (!ok && wrong++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got;
    }
  EXPECT_GT(checked, 50000);
  EXPECT_EQ(wrong, 0);
  if (wrong) testSaveArtifact("triangle_shade", pic);
}

TEST_F(TriangleWindow, TheNearerTriangleWinsWhicheverComesFirst) {
  // Two overlapping triangles with depth compare and update, the depth image cleared to
  // the far plane first. The red one is nearer (z 0.25) than the green one (z 0.75).
  TriVertex red[3] = {{40, 40}, {200, 60}, {100, 200}};
  TriVertex green[3] = {{120, 30}, {280, 120}, {140, 210}};
  for (TriVertex& v : red) v.z = 0.25;
  for (TriVertex& v : green) v.z = 0.75;
  TriOptions o;
  o.zbuffer = true;
  for (int redFirst = 0; redFirst < 2; redFirst++) {
    SCOPED_TRACE(redFirst ? "red first" : "green first");
    std::vector<uint64_t> list = {
        rdpcmd::setColorImage(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 320, kDepth),
        rdpcmd::setFillColor(0xFFFCFFFC),
        rdpcmd::fillRect(0, 0, 319 << 2, 239 << 2),
        rdpcmd::setColorImage(RDP_FORMAT_RGBA, RDP_PIXEL_SIZE_16BIT, 320, kFb),
    };
    append(list, modes(3, TEST_OM_Z_COMPARE | TEST_OM_Z_UPDATE));
    for (int k = 0; k < 2; k++) {
      bool isRed = (k == 0) == (redFirst == 1);
      list.push_back(primColor(isRed ? 0xFF0000 : 0x00FF00));
      append(list, triCommand64(isRed ? red : green, o));
    }
    TestPicture pic = frame(list);
    P r[3] = {{red[0].x, red[0].y}, {red[1].x, red[1].y}, {red[2].x, red[2].y}};
    P g[3] = {{green[0].x, green[0].y}, {green[1].x, green[1].y}, {green[2].x, green[2].y}};
    int wrong = 0;
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) {
        P c = centre(x, y);
        double dr = signedDist(c, r), dg = signedDist(c, g);
        if (fabs(dr) < 0.5 || fabs(dg) < 0.5) continue;
        uint32_t want = dr > 0 ? pixRGB(255, 0, 0) : dg > 0 ? pixRGB(0, 255, 0) : kBackground;
        if (pic.at(x, y) != want && wrong++ < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << pic.at(x, y)
                        << ", want " << want;
      }
    EXPECT_EQ(wrong, 0);
    if (wrong)
      testSaveArtifact(redFirst ? "triangle_depth_red_first" : "triangle_depth_green_first", pic);
  }
}

}  // namespace
