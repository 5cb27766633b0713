// Triangle setup: edge-walker commands, made from three vertices the way the microcode
// makes them, must come back as a strip that covers the same triangle with the same
// attributes; and the exact values of the walk's corner cases.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <vector>

#include "handover.h"
#include "plugin/screen.h"
#include "renderer/rgl.h"
#include "tools/common/tribuilder.h"
#include "xwindow.h"

// After GoogleTest: X11 defines macros (None, Bool) that its headers use as names.
#include <GL/glx.h>

namespace {

const uint32_t kColorImage = 0x100000, kDepthImage = 0x200000;
const uint32_t kPerspective = 1u << 19;     // otherModes.w0
const uint32_t kDepthSourcePrim = 1u << 2;  // otherModes.w1

class Triangle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ctx_ = new TestGLContext;
    ctxOpen_ = ctx_->open(64, 64);
  }
  static void TearDownTestSuite() {
    rglClose();
    delete ctx_;
    ctx_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(ctxOpen_) << "an X display with GLX is needed (run under xvfb-run)";
    rglClose();
    rdpState = rdpState_t{};
    rdpState.clip = rdpRect_t{320 * 4, 240 * 4, 0, 0};
    rdpFbAddress = kColorImage;
    rdpFbWidth = 320;
    rdpFbSize = RDP_PIXEL_SIZE_16BIT;
    rdpFbFormat = RDP_FORMAT_RGBA;
    rdpZbAddress = kDepthImage;
    rdpZbAddressSet = 1;
    rdpChanged = 0xFFFFFFFF;
  }

  // The strip a primitive appended when there were `before` strips: the next one, or the
  // first after the arrays started over.
  static const rglStrip_t* appended(int before) {
    if (nbStrips == before + 1 || (nbStrips == 1 && before > 1)) return &strips[nbStrips - 1];
    return nullptr;
  }

  static void setModes(uint32_t w0, uint32_t w1) {
    rdpState.otherModes.w0 = w0;
    rdpState.otherModes.w1 = w1;
    rdpChanged |= RDP_BITS_OTHER_MODES;
  }

  // Runs one command and returns the strip it appended.
  static const rglStrip_t* run(const std::vector<uint32_t>& w) {
    int op = (w[0] >> 24) & 0x3F;
    int before = nbStrips;
    testTriangle(w[0], w[1], (op >> 2) & 1, (op >> 1) & 1, op & 1, w.data());
    return appended(before);
  }

  static TestGLContext* ctx_;
  static bool ctxOpen_;
};
TestGLContext* Triangle::ctx_;
bool Triangle::ctxOpen_;

// ------------------------------------------------------------ geometry helpers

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

bool inside(P p, P a, P b, P c) {
  double d1 = cross(a, b, p), d2 = cross(b, c, p), d3 = cross(c, a, p);
  bool neg = d1 < 0 || d2 < 0 || d3<0, pos = d1> 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

// Distance of p from the triangle's boundary, positive inside, negative outside.
double signedDist(P p, P a, P b, P c) {
  double d = std::min(segDist(p, a, b), std::min(segDist(p, b, c), segDist(p, c, a)));
  return inside(p, a, b, c) && fabs(cross(a, b, c)) > 0 ? d : -d;
}

bool stripCovers(const rglStrip_t& s, P p) {
  for (int i = 0; i + 2 < s.nbVtxs; i++) {
    P a{s.vtxs[i].x, s.vtxs[i].y}, b{s.vtxs[i + 1].x, s.vtxs[i + 1].y},
        c{s.vtxs[i + 2].x, s.vtxs[i + 2].y};
    if (fabs(cross(a, b, c)) > 1e-9 && inside(p, a, b, c)) return true;
  }
  return false;
}

// A linear quantity over the input triangle (its y on quarter lines, as the command has it).
struct Lin {
  double q0, x0, y0, dx, dy;
  double at(double x, double y) const { return q0 + dx * (x - x0) + dy * (y - y0); }
};
Lin linear(const TriVertex (&v)[3], double (*get)(const TriVertex&)) {
  double x[3], y[3], q[3];
  for (int i = 0; i < 3; i++) {
    x[i] = v[i].x;
    y[i] = round(v[i].y * 4) / 4;
    q[i] = get(v[i]);
  }
  double x1 = x[1] - x[0], y1 = y[1] - y[0], x2 = x[2] - x[0], y2 = y[2] - y[0];
  double q1 = q[1] - q[0], q2 = q[2] - q[0], den = x1 * y2 - x2 * y1;
  Lin l{q[0], x[0], y[0], 0, 0};
  if (den != 0) {
    l.dx = (q1 * y2 - q2 * y1) / den;
    l.dy = (q2 * x1 - q1 * x2) / den;
  }
  return l;
}

// The walk evaluates attributes on the quarter pixel at or left of the vertex, so a value
// lies between the exact values there and a quarter pixel to the left.
void expectBetween(double got, double a, double b, double slack, const char* what, int i) {
  double lo = std::min(a, b) - slack, hi = std::max(a, b) + slack;
  EXPECT_TRUE(got >= lo && got <= hi)
      << what << " at vertex " << i << ": " << got << " not in [" << lo << ", " << hi << "]";
}

// ------------------------------------------------------------ table of real commands

struct TriCase {
  const char* name;
  TriVertex v[3];
};

TriVertex V(double x, double y) { return TriVertex(x, y); }

const TriCase kCases[] = {
    {"left major", {V(10, 10), V(40, 20), V(20, 50)}},
    {"right major", {V(30, 10), V(5, 25), V(40, 60)}},
    {"flat top", {V(10, 10), V(50, 10), V(30, 40)}},
    {"flat bottom", {V(30, 5), V(10, 35), V(60, 35)}},
    {"vertices in any order", {V(20, 50), V(10, 10), V(40, 20)}},
    {"sub-pixel top, steep apex", {V(20, 2.5), V(5, 17.5), V(35, 32.5)}},
    {"fractions everywhere", {V(10.3, 3.75), V(47.6, 20.25), V(22.1, 41.5)}},
    {"narrow", {V(10, 10), V(13, 60), V(9, 35.25)}},
    {"wide and short", {V(0, 100), V(300, 101), V(150, 103)}},
    {"whole picture", {V(0, 0), V(319, 120), V(100, 239)}},
    {"above and left of the picture", {V(-20, -10), V(30, 5), V(10, 40)}},
    {"degenerate: on one line", {V(10, 10), V(20, 20), V(30, 30)}},
    {"degenerate: one scanline", {V(10, 20), V(30, 20), V(50, 20)}},
    {"degenerate: one point", {V(15, 15), V(15, 15), V(15, 15)}},
};

void giveAttributes(TriVertex (&v)[3]) {
  const double r[3] = {255, 0, 30}, g[3] = {0, 255, 60}, b[3] = {0, 10, 255}, a[3] = {255, 128, 0};
  const double s[3] = {0, 31.5, 8}, t[3] = {0, 4, 63}, z[3] = {0.1, 0.5, 0.9},
               w[3] = {0.9, 0.5, 0.25};
  for (int i = 0; i < 3; i++) {
    v[i].r = r[i];
    v[i].g = g[i];
    v[i].b = b[i];
    v[i].a = a[i];
    v[i].s = s[i];
    v[i].t = t[i];
    v[i].z = z[i];
    v[i].w = w[i];
  }
}

TEST_F(Triangle, CommandsFromThreeVerticesComeBackAsTheirTriangle) {
  for (const TriCase& c : kCases) {
    for (int persp = 0; persp < 2; persp++) {
      SCOPED_TRACE(std::string(c.name) + (persp ? ", perspective" : ", affine"));
      TriVertex v[3] = {c.v[0], c.v[1], c.v[2]};
      giveAttributes(v);
      TriOptions o;
      o.shade = o.texture = o.zbuffer = true;
      o.perspective = persp;
      o.tile = 5;
      setModes(persp ? kPerspective : 0, 0);
      const rglStrip_t* s = run(triCommand(v, o));
      ASSERT_NE(s, nullptr);
      ASSERT_GE(s->nbVtxs, 1);
      ASSERT_LE(s->nbVtxs, RGL_MAX_PRIMITIVE_VTXS);
      EXPECT_EQ(s->vtxs + s->nbVtxs, &vtxs[nbVtxs]);
      EXPECT_EQ(s->tilenum, 5);
      EXPECT_EQ(s->flags & (RGL_STRIP_SHADE | RGL_STRIP_ZBUFFER),
                RGL_STRIP_SHADE | RGL_STRIP_ZBUFFER);

      P p[3];
      for (int i = 0; i < 3; i++) p[i] = {v[i].x, round(v[i].y * 4) / 4};

      // Every corner is a vertex of the strip, on its quarter line (of a triangle with no
      // area, the two ends).
      bool flat = cross(p[0], p[1], p[2]) == 0;
      for (int i = 0; i < 3; i++) {
        P a = p[(i + 1) % 3], b = p[(i + 2) % 3];
        if (flat && (a.x != b.x || a.y != b.y) && segDist(p[i], a, b) == 0) continue;
        bool found = false;
        for (int k = 0; k < s->nbVtxs; k++)
          found |= fabs(s->vtxs[k].x - p[i].x) <= 0.25 && s->vtxs[k].y == (float)p[i].y;
        EXPECT_TRUE(found) << "corner " << p[i].x << "," << p[i].y;
      }
      // The strip covers what lies inside and nothing that lies outside.
      double minX = std::min({p[0].x, p[1].x, p[2].x}) - 2,
             maxX = std::max({p[0].x, p[1].x, p[2].x}) + 2;
      double minY = std::min({p[0].y, p[1].y, p[2].y}) - 2,
             maxY = std::max({p[0].y, p[1].y, p[2].y}) + 2;
      int wrong = 0;
      double step = (maxX - minX) * (maxY - minY) > 20000 ? 1.0 : 0.25;
      for (double y = minY + step / 2; y < maxY; y += step)
        for (double x = minX + step / 2; x < maxX; x += step) {
          double d = signedDist({x, y}, p[0], p[1], p[2]);
          bool covered = stripCovers(*s, {x, y});
          if ((d > 0.3 && !covered) || (d < -0.3 && covered)) {
            if (wrong++ < 5)
              ADD_FAILURE() << "point " << x << "," << y << " inside by " << d
                            << (covered ? " is covered" : " is not covered");
          }
        }
      EXPECT_EQ(wrong, 0);

      // Attributes at each vertex are those of the triangle's planes there.
      Lin R = linear(v, [](const TriVertex& q) { return q.r; });
      Lin G = linear(v, [](const TriVertex& q) { return q.g; });
      Lin B = linear(v, [](const TriVertex& q) { return q.b; });
      Lin A = linear(v, [](const TriVertex& q) { return q.a; });
      Lin Z = linear(v, [](const TriVertex& q) { return q.z; });
      Lin W = linear(v, [](const TriVertex& q) { return q.w * kTriWOne; });
      Lin S = persp ? linear(v, [](const TriVertex& q) { return q.s * q.w * kTriWOne; })
                    : linear(v, [](const TriVertex& q) { return q.s; });
      Lin T = persp ? linear(v, [](const TriVertex& q) { return q.t * q.w * kTriWOne; })
                    : linear(v, [](const TriVertex& q) { return q.t; });
      for (int k = 0; k < s->nbVtxs; k++) {
        const rglVertex_t& e = s->vtxs[k];
        // Plus the rounding of the walked edges (15.16 slopes over the height), which moves
        // the quarter pixel by far less than 1/1000 pixel.
        double y = e.y, x = e.x + 0.001, xl = e.x - 0.251;
        // A byte is the channel's value rounded down, clamped to 0..255.
        auto byte = [](double c) { return std::max(0.0, std::min(255.0, floor(c))); };
        const Lin* ch[4] = {&R, &G, &B, &A};
        const uint8_t got[4] = {e.r, e.g, e.b, e.a};
        const char* names[4] = {"r", "g", "b", "a"};
        for (int j = 0; j < 4; j++) {
          double c0 = ch[j]->at(xl, y), c1 = ch[j]->at(x, y);
          expectBetween(got[j], byte(std::min(c0, c1) - 0.02), byte(std::max(c0, c1) + 0.02), 0,
                        names[j], k);
        }
        expectBetween(e.z, Z.at(xl, y), Z.at(x, y), 2 / 65535.0, "z", k);
        if (persp) {
          auto sOf = [&](const Lin& q, double px) { return q.at(px, y) / W.at(px, y); };
          expectBetween(e.s, sOf(S, xl), sOf(S, x), 0.01, "s", k);
          expectBetween(e.t, sOf(T, xl), sOf(T, x), 0.01, "t", k);
          auto wOf = [&](double px) { return 4294901760.0 / (W.at(px, y) + 65536.0); };
          expectBetween(e.w, wOf(xl), wOf(x), 1e-4, "w", k);
        } else {
          expectBetween(e.s, S.at(xl, y), S.at(x, y), 0.01, "s", k);
          expectBetween(e.t, T.at(xl, y), T.at(x, y), 0.01, "t", k);
          EXPECT_EQ(e.w, 1.0f) << k;
        }
      }
    }
  }
}

// ------------------------------------------------------------ hand-made commands

// Edge words of a triangle: y in 11.2, x and slopes in pixels (15.16 in the command).
std::vector<uint32_t> edges(int op, int lft, int yh, int ym, int yl, double xh, double dxh,
                            double xm, double dxm, double xl, double dxl, int tile = 0) {
  std::vector<uint32_t> w(8);
  w[0] = (uint32_t)op << 24 | (uint32_t)lft << 23 | (uint32_t)tile << 16 | (yl & 0x3FFF);
  w[1] = (uint32_t)(ym & 0x3FFF) << 16 | (yh & 0x3FFF);
  w[2] = (uint32_t)triFixed(xl * 65536);
  w[3] = (uint32_t)triFixed(dxl * 65536);
  w[4] = (uint32_t)triFixed(xh * 65536);
  w[5] = (uint32_t)triFixed(dxh * 65536);
  w[6] = (uint32_t)triFixed(xm * 65536);
  w[7] = (uint32_t)triFixed(dxm * 65536);
  return w;
}

// A shade block with the same 16.16 start, x-gradient and edge change for all channels
// but R's start, given per channel.
void appendShade(std::vector<uint32_t>& w, const uint32_t (&c)[4], uint32_t dcdx = 0,
                 uint32_t dcde = 0) {
  size_t b = w.size();
  w.resize(b + 16, 0);
  w[b + 0] = (c[0] & 0xFFFF0000u) | (c[1] >> 16);
  w[b + 1] = (c[2] & 0xFFFF0000u) | (c[3] >> 16);
  w[b + 4] = (c[0] << 16) | (c[1] & 0xFFFF);
  w[b + 5] = (c[2] << 16) | (c[3] & 0xFFFF);
  w[b + 2] = w[b + 3] = (dcdx & 0xFFFF0000u) | (dcdx >> 16);
  w[b + 6] = w[b + 7] = (dcdx << 16) | (dcdx & 0xFFFF);
  w[b + 8] = w[b + 9] = (dcde & 0xFFFF0000u) | (dcde >> 16);
  w[b + 12] = w[b + 13] = (dcde << 16) | (dcde & 0xFFFF);
}

struct VtxPos {
  float x, y;
};

void expectPositions(const rglStrip_t* s, const std::vector<VtxPos>& want) {
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->nbVtxs, (int)want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(s->vtxs[i].x, want[i].x) << "vertex " << i;
    EXPECT_EQ(s->vtxs[i].y, want[i].y) << "vertex " << i;
  }
}

TEST_F(Triangle, VerticesComeInTheOrderMHLHLHLeavingOutWhereEdgesMeet) {
  // Right major (lft 0): H runs from (20,0) on the right, M from the top to the middle
  // line on the left, L from there to the bottom.
  struct Case {
    const char* name;
    int yh, ym, yl;  // 11.2
    double xh, dxh, xm, dxm, xl, dxl;
    std::vector<VtxPos> want;
  } cases[] = {
      {"apex: XM = XH gives only H",
       0,
       40,
       80,
       20,
       0.5,
       20,
       -1,
       10,
       2,
       {{20, 0}, {10, 10}, {25, 10}, {30, 20}, {30, 20}}},
      {"XM left of XH: M then H",
       0,
       40,
       80,
       20,
       0.5,
       19,
       -1,
       9,
       2,
       {{19, 0}, {20, 0}, {9, 10}, {25, 10}, {29, 20}, {30, 20}}},
      {"YM on the start line: no top pair",
       40,
       40,
       80,
       20,
       1,
       20,
       0,
       10,
       2,
       {{10, 10}, {20, 10}, {30, 20}, {30, 20}}},
      {"flat bottom repeats the middle line",
       0,
       40,
       40,
       20,
       0.5,
       20,
       -1,
       10,
       0,
       {{20, 0}, {10, 10}, {25, 10}, {10, 10}, {25, 10}}},
      {"bottom above the middle: no bottom pair",
       0,
       40,
       36,
       20,
       0.5,
       20,
       -1,
       10,
       0,
       {{20, 0}, {10, 10}, {25, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectPositions(run(edges(0x08, 0, c.yh, c.ym, c.yl, c.xh, c.dxh, c.xm, c.dxm, c.xl, c.dxl)),
                    c.want);
  }
}

TEST_F(Triangle, ASubPixelTopStartsOnItsScanlineAndSkipsInvertedLines) {
  // YH = 0x0A (2.5 lines): the walk starts at quarter line 8 (y = 2.0).
  const uint32_t red100[4] = {100u << 16, 0, 0, 0};
  // Flat top at 2.5 from x 10 to 30: not inverted at 2.0, so the top pair is there, with
  // the start values; red grows by 1 per line down the major edge.
  std::vector<uint32_t> w = edges(0x0C, 1, 0x0A, 0x28, 0x50, 10, 0, 30, 0, 30, -2);
  appendShade(w, red100, 0, 1u << 16);
  const rglStrip_t* s = run(w);
  expectPositions(s, {{30, 2}, {10, 2}, {30, 10}, {10, 10}, {10, 20}, {10, 20}});
  if (s && s->nbVtxs == 6) {
    EXPECT_EQ(s->vtxs[0].r, 100);
    EXPECT_EQ(s->vtxs[1].r, 100);
    EXPECT_EQ(s->vtxs[2].r, 108);
    EXPECT_EQ(s->vtxs[4].r, 118);
  }

  // An apex at (20, 2.5) with edge slopes -1 and +1: lines 8 and 9 are inverted, the
  // first vertex is on quarter line 10 with the values stepped there (4 per line).
  w = edges(0x0C, 1, 0x0A, 0x28, 0x50, 20.5, -1, 19.5, 1, 27.5, -2.5);
  appendShade(w, red100, 0, 4u << 16);
  s = run(w);
  ASSERT_NE(s, nullptr);
  ASSERT_GE(s->nbVtxs, 1);
  EXPECT_EQ(s->vtxs[0].x, 20.0f);
  EXPECT_EQ(s->vtxs[0].y, 2.5f);
  EXPECT_EQ(s->vtxs[0].r, 102);
}

TEST_F(Triangle, InvertedBottomLinesAreBackedOff) {
  // Right major; L overshoots and crosses H at (28, 16), four lines above YL = 20. The
  // walk backs off from the bottom to the quarter line where the span is no longer
  // inverted, with the attributes stepped back as well (red: 100 + 1 per line).
  std::vector<uint32_t> w = edges(0x0C, 0, 0, 40, 80, 20, 0.5, 20, -1, 10, 3);
  const uint32_t red100[4] = {100u << 16, 0, 0, 0};
  appendShade(w, red100, 0, 1u << 16);
  const rglStrip_t* s = run(w);
  expectPositions(s, {{20, 0}, {10, 10}, {25, 10}, {28, 16}, {28, 16}});
  if (s && s->nbVtxs == 5) {
    EXPECT_EQ(s->vtxs[2].r, 110);
    EXPECT_EQ(s->vtxs[4].r, 116);
  }

  // Left major with the same crossing: H on the left, L coming from the right.
  w = edges(0x0C, 1, 0, 40, 80, 20, -0.5, 20, 1, 30, -3);
  appendShade(w, red100, 0, 1u << 16);
  s = run(w);
  expectPositions(s, {{20, 0}, {30, 10}, {15, 10}, {12, 16}, {12, 16}});
}

TEST_F(Triangle, ShadeClampsToTheByteRange) {
  // Left major; M a quarter pixel right of H at the top, so the M vertex adds one DcDx.
  struct Case {
    uint32_t start[4];
    uint32_t dcdx;
    uint8_t atH[4], atM[4];
  } cases[] = {
      // 0x3FF0000 (255.75) is 255 by the shift; negative is 0; 0x3FBFFFC is 254.
      {{0x00FFC000, 0x01000000, 0xFFFFFFFF, 0x00FEFFFF}, 0, {255, 255, 0, 254}, {255, 255, 0, 254}},
      // 0x3FF0000 + 1 is clamped to 255; 4 x 0x1FFFFFFF is far above; 4 x 0x80000000 wraps to 0.
      {{0x00FFC000, 0x1FFFFFFF, 0x80000000, 0x00FF0000}, 1, {255, 255, 0, 255}, {255, 255, 0, 255}},
      // A negative step below zero from 0: 0 at H, clamped at M.
      {{0x00000000, 0x00010000, 0x00800000, 0x00000000},
       0xFFF00000u,
       {0, 1, 128, 0},
       {0, 0, 124, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> w = edges(0x0C, 1, 0, 8, 16, 10, 0, 10.25, 0, 10.25, 0);
    appendShade(w, c.start, c.dcdx);
    const rglStrip_t* s = run(w);
    ASSERT_NE(s, nullptr);
    ASSERT_GE(s->nbVtxs, 2);
    const rglVertex_t &m = s->vtxs[0], &h = s->vtxs[1];
    ASSERT_EQ(m.x, 10.25f);
    ASSERT_EQ(h.x, 10.0f);
    const uint8_t gotH[4] = {h.r, h.g, h.b, h.a}, gotM[4] = {m.r, m.g, m.b, m.a};
    for (int j = 0; j < 4; j++) {
      EXPECT_EQ(gotH[j], c.atH[j]) << "H channel " << j << " start " << std::hex << c.start[j];
      EXPECT_EQ(gotM[j], c.atM[j]) << "M channel " << j << " start " << std::hex << c.start[j];
    }
  }
}

// A textured triangle whose top vertex has the given S, T, W.
std::vector<uint32_t> texturedApex(uint32_t S, uint32_t T, uint32_t W) {
  std::vector<uint32_t> w = edges(0x0A, 1, 0, 8, 16, 10, 0, 10, 0, 20, 0);
  size_t b = w.size();
  w.resize(b + 16, 0);
  w[b + 0] = (S & 0xFFFF0000u) | (T >> 16);
  w[b + 4] = (S << 16) | (T & 0xFFFF);
  w[b + 1] = W & 0xFFFF0000u;
  w[b + 5] = W << 16;
  return w;
}

TEST_F(Triangle, PerspectiveDivisionAndW) {
  struct Case {
    const char* name;
    uint32_t S, T, W;
    float s, t, w;
  } cases[] = {
      // W = 0 skips the division: S x 2^10 and T x 2^10.
      {"W = 0", 0x00010000, 0x00020000, 0, 67108864.0f, 134217728.0f, 65535.0f},
      // The largest normal W is about 1.0: one texel (0x20 in s10.5) stays one, as the
      // quotient is whole 2^-10 texels rounded toward zero.
      {"W = 0x7FFF0000", 0x00200000, 0x00400000, 0x7FFF0000, 1.0f, 2.0f,
       (float)(4294901760.0 / 2147483648.0)},
      // Division truncates toward zero, also for negative S.
      {"negative S", 0xFFFF0000, 0x00000003, 0x00030000, (float)(-349525 / 1024.0),
       (float)(16 / 1024.0), 16383.75f},
      // W + 1.0 wraps to 0 at W = -1.0; w takes the denominator before the wrap.
      {"W = -1.0", 0x00010000, 0, 0xFFFF0000, -1024.0f, 0.0f, (float)(4294901760.0 / 4294967296.0)},
  };
  setModes(kPerspective, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const rglStrip_t* s = run(texturedApex(c.S, c.T, c.W));
    ASSERT_NE(s, nullptr);
    ASSERT_GE(s->nbVtxs, 1);
    EXPECT_EQ(s->vtxs[0].s, c.s);
    EXPECT_EQ(s->vtxs[0].t, c.t);
    EXPECT_EQ(s->vtxs[0].w, c.w);
  }

  // Without perspective: S x 2^-21 texels, w = 1; point sampled, half a 2^-10 texel on
  // (a sample on a texel's edge stays in the texel after it).
  setModes(0, 0);
  const rglStrip_t* s = run(texturedApex(0x00210000, 0xFFE00000, 0x12340000));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->vtxs[0].s, 33.0f / 32 + 0.5f / 1024);
  EXPECT_EQ(s->vtxs[0].t, -1.0f + 0.5f / 1024);
  EXPECT_EQ(s->vtxs[0].w, 1.0f);

  // Untextured with perspective on: W = 3.0 everywhere, w = 16383.75 at every vertex.
  setModes(kPerspective, 0);
  TriVertex v[3] = {V(10, 10), V(40, 20), V(20, 50)};
  TriOptions o;
  o.shade = true;
  s = run(triCommand(v, o));
  ASSERT_NE(s, nullptr);
  for (int k = 0; k < s->nbVtxs; k++) EXPECT_EQ(s->vtxs[k].w, 16383.75f) << k;
}

// The RDP samples a pixel at its corner: a textured triangle without perspective carries
// its s and t steps per pixel across and down, for the drawing to move its coordinates
// back to the drawn pixels' centres; filtered, its coordinates move on by half a texel.
// With perspective the steps are not constant and stay 0.
TEST_F(Triangle, TexturedTrianglesCarryTheirStepsPerPixel) {
  TriVertex v[3] = {V(10, 10), V(40, 20), V(20, 50)};
  // s = 2 + 0.5 x - 0.25 y, t = 1 + 0.125 x + y at every vertex.
  for (TriVertex& q : v) {
    q.s = 2 + 0.5 * q.x - 0.25 * q.y;
    q.t = 1 + 0.125 * q.x + q.y;
  }
  const struct {
    const char* name;
    uint32_t modes;
    bool steps;
    float late;
  } cases[] = {
      {"point sampled", 0, true, 0.5f / 1024},
      {"filtered", 1u << 13, true, 0.5f},
      {"perspective", kPerspective, false, 0.0f},
  };
  float coords[3][RGL_MAX_PRIMITIVE_VTXS][2] = {};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setModes(c.modes, 0);
    TriOptions o;
    o.texture = true;
    o.perspective = (c.modes & kPerspective) != 0;
    const rglStrip_t* s = run(triCommand(v, o));
    ASSERT_NE(s, nullptr);
    ASSERT_GE(s->nbVtxs, 3);
    const float tol = 0.01f;
    EXPECT_NEAR(s->dsdx, c.steps ? 0.5f : 0, tol);
    EXPECT_NEAR(s->dsdy, c.steps ? -0.25f : 0, tol);
    EXPECT_NEAR(s->dtdx, c.steps ? 0.125f : 0, tol);
    EXPECT_NEAR(s->dtdy, c.steps ? 1.0f : 0, tol);
    for (int k = 0; k < s->nbVtxs; k++) {
      coords[&c - cases][k][0] = s->vtxs[k].s;
      coords[&c - cases][k][1] = s->vtxs[k].t;
    }
  }
  // Filtered, every coordinate lies half a texel (less the point-sampled nudge) further on.
  for (int k = 0; k < 3; k++)
    for (int a = 0; a < 2; a++)
      EXPECT_EQ(coords[1][k][a] - coords[0][k][a], cases[1].late - cases[0].late) << k << " " << a;
}

TEST_F(Triangle, DepthFromZOrThePrimitiveDepth) {
  TriVertex v[3] = {V(10, 10), V(40, 20), V(20, 50)};
  v[0].z = 0.25;
  v[1].z = 0.5;
  v[2].z = 0.75;
  TriOptions noDepth, depth;
  depth.zbuffer = true;

  // No depth block: 1.0 at every vertex.
  const rglStrip_t* s = run(triCommand(v, noDepth));
  ASSERT_NE(s, nullptr);
  for (int k = 0; k < s->nbVtxs; k++) EXPECT_EQ(s->vtxs[k].z, 1.0f) << k;

  // Depth block: the top vertex takes the upper half of Z.
  s = run(triCommand(v, depth));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->vtxs[0].y, 10.0f);
  EXPECT_EQ(s->vtxs[0].z, (float)(16383 / 65535.0));  // 0.25 x 65535, rounded down

  // The primitive depth's low 16 bits stand for every vertex, with or without Z.
  setModes(0, kDepthSourcePrim);
  rdpState.primitiveZ = 0xABCD8000;
  for (const TriOptions* o : {&noDepth, &depth}) {
    s = run(triCommand(v, *o));
    ASSERT_NE(s, nullptr);
    for (int k = 0; k < s->nbVtxs; k++) EXPECT_EQ(s->vtxs[k].z, (float)(0x8000 / 65535.0)) << k;
  }
}

// Combine words reading TEXEL0 and TEXEL1 in both cycles.
const uint32_t kCombineBothTexelsW0 = 1u << 20 | 2u << 15 | 2u << 5 | 1u;
const uint32_t kCycle2 = (uint32_t)RDP_CYCLE_2CYCLE << 20;

TEST_F(Triangle, TexelsAndTilesPreparedForTheChunk) {
  // The texel usage comes from the combiner: both texels read in both cycles.
  struct Case {
    const char* name;
    uint32_t cycle;
    int tile;
    uint32_t tilesConverted;
    int texFlags;
  } cases[] = {
      {"two-cycle, tile 3: tiles 3 and 4", kCycle2, 3, 1u << 3 | 1u << 4,
       RGL_STRIP_TEX1 | RGL_STRIP_TEX2},
      {"two-cycle, tile 7: only tile 0", kCycle2, 7, 1u << 0, RGL_STRIP_TEX1},
      {"one-cycle, tile 7: tile 7 alone", 0, 7, 1u << 7, RGL_STRIP_TEX1},
  };
  TriVertex v[3] = {V(10, 10), V(40, 20), V(20, 50)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rdpState.combineModes.w0 = kCombineBothTexelsW0;
    rdpState.combineModes.w1 = 0;
    rdpChanged |= RDP_BITS_COMBINE_MODES;
    setModes(c.cycle, 0);
    TriOptions o;
    o.texture = true;
    o.tile = c.tile;
    const rglStrip_t* s = run(triCommand(v, o));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->tilenum, c.tile);
    EXPECT_EQ(s->flags, RGL_STRIP_ZBUFFER | c.texFlags);
    EXPECT_EQ(curChunk->flags, c.tilesConverted);
  }
}

TEST_F(Triangle, GarbageCoefficientsGiveShortFiniteStrips) {
  // Every opcode with words from a fixed pseudo-random sequence.
  uint32_t seed = 0x12345678;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  std::vector<uint32_t> w(44);
  int dropped = 0;
  for (int n = 0; n < 20000; n++) {
    for (uint32_t& x : w) x = next();
    w[0] = (w[0] & 0xC0FFFFFF) | (uint32_t)(0x08 + (n & 7)) << 24;
    setModes((n & 8) ? kPerspective : 0, (n & 16) ? kDepthSourcePrim : 0);
    const rglStrip_t* s = run(w);
    if (!s) {
      dropped++;
      continue;
    }
    ASSERT_GE(s->nbVtxs, 1) << n;
    ASSERT_LE(s->nbVtxs, RGL_MAX_PRIMITIVE_VTXS) << n;
    for (int k = 0; k < s->nbVtxs; k++) {
      const rglVertex_t& e = s->vtxs[k];
      ASSERT_TRUE(std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.z) &&
                  std::isfinite(e.w))
          << n;
      if (w[0] & (1u << 25)) {
        ASSERT_TRUE(std::isfinite(e.s) && std::isfinite(e.t)) << n;
      }
      ASSERT_GE(e.y, -2048.0f);
      ASSERT_LT(e.y, 2048.0f);
      ASSERT_GE(e.z, 0.0f);
      ASSERT_LE(e.z, 1.0f);
    }
    ASSERT_LE(nbVtxs, RGL_MAX_VTXS);
  }
  EXPECT_EQ(dropped, 0);
}

TEST_F(Triangle, AFrameFullerThanTheArraysNeverWritesPastThem) {
  // More strips than the strip array holds, one state for all: the arrays start over
  // and the last triangle is still there.
  TriVertex v[3] = {V(1, 1), V(3, 1), V(2, 3)};
  std::vector<uint32_t> w = triCommand(v, TriOptions());
  for (int n = 0; n < RGL_MAX_STRIPS + 100; n++) {
    testTriangle(w[0], w[1], 0, 0, 0, w.data());
    ASSERT_LE(nbStrips, RGL_MAX_STRIPS);
    ASSERT_LE(nbVtxs, RGL_MAX_VTXS);
  }
  ASSERT_GT(nbStrips, 0);
  const rglStrip_t& last = strips[nbStrips - 1];
  EXPECT_EQ(last.vtxs + last.nbVtxs, &vtxs[nbVtxs]);
  // Flat top: the strip starts with the middle pair, L at the upper right corner.
  EXPECT_EQ(last.vtxs[0].x, 3.0f);
  EXPECT_EQ(last.vtxs[0].y, 1.0f);
}

TEST_F(Triangle, WithoutAContextNothingIsAppended) {
  Display* dpy = glXGetCurrentDisplay();
  GLXDrawable drawable = glXGetCurrentDrawable();
  GLXContext context = glXGetCurrentContext();
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(glXMakeCurrent(dpy, None, nullptr));
  TriVertex v[3] = {V(10, 10), V(40, 20), V(20, 50)};
  TriOptions o;
  o.shade = o.texture = o.zbuffer = true;
  std::vector<uint32_t> w = triCommand(v, o);
  testTriangle(w[0], w[1], 1, 1, 1, w.data());
  int strips = nbStrips, vertices = nbVtxs;
  ASSERT_TRUE(glXMakeCurrent(dpy, drawable, context));
  EXPECT_EQ(strips, 0);
  EXPECT_EQ(vertices, 0);
}

// ------------------------------------------------------------ depth image words

TEST(ZScale, DecompressesTheRdpDepthFormat) {
  struct Case {
    uint16_t z;
    uint32_t linear;  // the 18-bit depth
  } cases[] = {
      {0x0000, 0x00000}, {0x0003, 0x00000},  // the two low bits (delta) are ignored
      {0x0004, 0x00040}, {0x1FFC, 0x1FFC0}, {0x2000, 0x20000}, {0x3FFC, 0x2FFE0}, {0x4000, 0x30000},
      {0x6004, 0x38008}, {0x8000, 0x3C000}, {0xA000, 0x3E000}, {0xC000, 0x3F000}, {0xC004, 0x3F001},
      {0xE000, 0x3F800}, {0xFFFC, 0x3FFFF}, {0xFFFF, 0x3FFFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rglZscale(c.z), (float)(c.linear / 262143.0)) << std::hex << c.z;
  EXPECT_EQ(rglZscale(0xFFFC), 1.0f);
}

TEST(ZScale, IsStrictlyIncreasingOverAllCodes) {
  // Each exponent's range continues where the previous one ended.
  for (uint32_t z = 4; z <= 0xFFFC; z += 4)
    ASSERT_LT(rglZscale((uint16_t)(z - 4)), rglZscale((uint16_t)z)) << std::hex << z;
}

}  // namespace
