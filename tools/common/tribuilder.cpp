// Triangle commands from three vertices: see tribuilder.h.
#include "tools/common/tribuilder.h"

#include <math.h>

#include <algorithm>

namespace {

// Words per block of a triangle command.
const int kEdgeWords = 8;
const int kShadeWords = 16;
const int kTextureWords = 16;

int64_t roundFixed(double v) {
  if (!(v == v)) return 0;  // NaN from a caller's garbage
  if (v > 9.2e18) return INT64_MAX;
  if (v < -9.2e18) return INT64_MIN;
  return llround(v);
}

// 16.16 start values wrap (the top bits of an unsigned depth), gradients saturate.
uint32_t wrapFixed(double v) { return (uint32_t)(uint64_t)roundFixed(v); }

// A plane q(x, y) through three points; zero gradients when they are on a line.
struct Plane {
  double q0 = 0, x0 = 0, y0 = 0, dqdx = 0, dqdy = 0;
  double at(double x, double y) const { return q0 + dqdx * (x - x0) + dqdy * (y - y0); }
};

Plane plane(const double (&x)[3], const double (&y)[3], const double (&q)[3]) {
  Plane p;
  p.q0 = q[0];
  p.x0 = x[0];
  p.y0 = y[0];
  double x1 = x[1] - x[0], y1 = y[1] - y[0], x2 = x[2] - x[0], y2 = y[2] - y[0];
  double q1 = q[1] - q[0], q2 = q[2] - q[0];
  double den = x1 * y2 - x2 * y1;
  if (den != 0) {
    p.dqdx = (q1 * y2 - q2 * y1) / den;
    p.dqdy = (q2 * x1 - q1 * x2) / den;
  }
  return p;
}

// One interpolated quantity as the command carries it.
struct Coeffs {
  uint32_t start, dx, de, dy;
};

}  // namespace

int32_t triFixed(double v) {
  int64_t f = roundFixed(v);
  if (f > INT32_MAX) return INT32_MAX;
  if (f < INT32_MIN) return INT32_MIN;
  return (int32_t)f;
}

int triOpcode(const TriOptions& o) {
  return 0x08 | (o.shade ? 4 : 0) | (o.texture ? 2 : 0) | (o.zbuffer ? 1 : 0);
}

std::vector<uint32_t> triCommand(const TriVertex (&in)[3], const TriOptions& o) {
  // Top to bottom on quarter lines.
  TriVertex v[3] = {in[0], in[1], in[2]};
  int64_t qy[3];
  for (int i = 0; i < 3; i++) qy[i] = roundFixed(v[i].y * 4);
  int order[3] = {0, 1, 2};
  std::stable_sort(order, order + 3, [&](int a, int b) { return qy[a] < qy[b]; });
  if (qy[0] == qy[1] && qy[1] == qy[2]) {
    // All on one line: the ends become the major edge's start and the middle vertex, so
    // that the spans reach from one end to the other.
    std::stable_sort(order, order + 3, [&](int a, int b) { return v[a].x < v[b].x; });
    std::swap(order[1], order[2]);
  }
  double x[3], y[3];
  int32_t yq[3];
  for (int i = 0; i < 3; i++) {
    yq[i] = (int32_t)qy[order[i]];
    x[i] = v[order[i]].x;
    y[i] = yq[i] / 4.0;
  }
  const TriVertex* sv[3] = {&v[order[0]], &v[order[1]], &v[order[2]]};

  // Edge slopes in pixels per scanline.
  double dxhdy = y[2] > y[0] ? (x[2] - x[0]) / (y[2] - y[0]) : 0;
  double dxmdy = y[1] > y[0] ? (x[1] - x[0]) / (y[1] - y[0]) : 0;
  double dxldy = y[2] > y[1] ? (x[2] - x[1]) / (y[2] - y[1]) : 0;
  // The walk starts on the whole scanline of the top vertex.
  double ys = floor(y[0]);
  double xh = x[0] + dxhdy * (ys - y[0]);
  // A flat top has no M edge to speak of: the top span reaches the middle vertex.
  double xm = y[1] > y[0] ? x[0] + dxmdy * (ys - y[0]) : x[1];
  double xl = x[1];
  double xhAtMid = x[0] + dxhdy * (y[1] - y[0]);
  int lft = o.forceLft >= 0 ? (o.forceLft & 1) : (x[1] > xhAtMid ? 1 : 0);

  // A quantity's start on the major edge at the top scanline, and its changes.
  auto coeffs = [&](const double(&q)[3], double scale, bool wrapStart) {
    Plane p = plane(x, y, q);
    Coeffs c;
    double start = p.at(xh, ys) * scale;
    c.start = wrapStart ? wrapFixed(start) : (uint32_t)triFixed(start);
    c.dx = (uint32_t)triFixed(p.dqdx * scale);
    c.de = (uint32_t)triFixed((p.dqdy + p.dqdx * dxhdy) * scale);
    c.dy = (uint32_t)triFixed(p.dqdy * scale);
    return c;
  };
  const double kFixedOne = 65536.0;

  std::vector<uint32_t> w(kEdgeWords, 0);
  w[0] = (uint32_t)triOpcode(o) << 24 | (uint32_t)lft << 23 | (uint32_t)(o.tile & 7) << 16 |
         ((uint32_t)yq[2] & 0x3FFF);
  w[1] = ((uint32_t)yq[1] & 0x3FFF) << 16 | ((uint32_t)yq[0] & 0x3FFF);
  w[2] = (uint32_t)triFixed(xl * kFixedOne);
  w[3] = (uint32_t)triFixed(dxldy * kFixedOne);
  w[4] = (uint32_t)triFixed(xh * kFixedOne);
  w[5] = (uint32_t)triFixed(dxhdy * kFixedOne);
  w[6] = (uint32_t)triFixed(xm * kFixedOne);
  w[7] = (uint32_t)triFixed(dxmdy * kFixedOne);

  // Two quantities per block word: the first in the upper halves, the second in the lower.
  // Block offsets: 0 values, 2 x-gradients, 8 edge changes, 10 y changes (integer halves);
  // the fraction halves sit four words after each.
  auto putPair = [](std::vector<uint32_t>& out, size_t base, int word, const Coeffs& hi,
                    const Coeffs& lo) {
    const uint32_t Coeffs::*field[4] = {&Coeffs::start, &Coeffs::dx, &Coeffs::de, &Coeffs::dy};
    const int offset[4] = {0, 2, 8, 10};
    for (int k = 0; k < 4; k++) {
      uint32_t a = hi.*field[k], b = lo.*field[k];
      out[base + offset[k] + word] = (a & 0xFFFF0000u) | (b >> 16);
      out[base + offset[k] + word + 4] = (a << 16) | (b & 0xFFFF);
    }
  };

  if (o.shade) {
    double r[3], g[3], b[3], a[3];
    for (int i = 0; i < 3; i++) {
      r[i] = sv[i]->r;
      g[i] = sv[i]->g;
      b[i] = sv[i]->b;
      a[i] = sv[i]->a;
    }
    size_t base = w.size();
    w.resize(base + kShadeWords, 0);
    putPair(w, base, 0, coeffs(r, kFixedOne, false), coeffs(g, kFixedOne, false));
    putPair(w, base, 1, coeffs(b, kFixedOne, false), coeffs(a, kFixedOne, false));
  }
  if (o.texture) {
    // With perspective the walk interpolates s*W, t*W and W; the RDP divides per pixel.
    double s[3], t[3], ww[3];
    for (int i = 0; i < 3; i++) {
      double W = sv[i]->w * kTriWOne;
      ww[i] = W;
      s[i] = o.perspective ? sv[i]->s * W / 1024.0 : sv[i]->s * kTriTexelUnit;
      t[i] = o.perspective ? sv[i]->t * W / 1024.0 : sv[i]->t * kTriTexelUnit;
    }
    size_t base = w.size();
    w.resize(base + kTextureWords, 0);
    Coeffs none = {0, 0, 0, 0};
    putPair(w, base, 0, coeffs(s, 1.0, false), coeffs(t, 1.0, false));
    putPair(w, base, 1, coeffs(ww, 1.0, false), none);
  }
  if (o.zbuffer) {
    double z[3];
    for (int i = 0; i < 3; i++) z[i] = sv[i]->z;
    Coeffs c = coeffs(z, kTriDepthUnit, true);
    w.push_back(c.start);
    w.push_back(c.dx);
    w.push_back(c.de);
    w.push_back(c.dy);
  }
  return w;
}

std::vector<uint64_t> triPack64(const std::vector<uint32_t>& words) {
  std::vector<uint64_t> out;
  for (size_t i = 0; i < words.size(); i += 2) {
    uint32_t lo = i + 1 < words.size() ? words[i + 1] : 0;
    out.push_back((uint64_t)words[i] << 32 | lo);
  }
  return out;
}

std::vector<uint64_t> triCommand64(const TriVertex (&v)[3], const TriOptions& o) {
  return triPack64(triCommand(v, o));
}
