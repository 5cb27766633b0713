// Triangle commands made the way the RSP microcode makes them.
//
// The RDP does not take three vertices: it takes an edge-walker description (three y
// values in 11.2, the x of each edge with its slope per scanline in 15.16, and for every
// interpolated quantity a start value on the major edge with its change per pixel along
// x and per scanline along the major edge, in the 16.16 integer/fraction split layout).
// triCommand computes that description from three screen-space vertices, as emulated
// software does before it hands the words to the RDP, so that tests and demo scenes can
// draw triangles given by their corners.
//
//   TriVertex v[3] = {{10, 10}, {40, 20}, {20, 50}};
//   v[0].r = 255; ...
//   TriOptions o;
//   o.shade = true;
//   host.run(addr, triCommand64(v, o));          // through the plugin interface
//   std::vector<uint32_t> w = triCommand(v, o);  // or the 32-bit words, word 0 first
//
// Conventions:
// - x, y are pixels of the colour image (y down), with fractions. y is rounded to the
//   nearest quarter line, the precision of the command's y values; x is kept exact.
// - The vertices may come in any order; the builder sorts them top to bottom. The major
//   edge H runs from the top vertex to the bottom one, M from the top to the middle one,
//   L from the middle to the bottom one; lft is set when H is the left edge.
// - XH and XM are given on the whole scanline that contains the top vertex (the RDP
//   starts its walk there), XL at the middle vertex's y, and every start value on the
//   major edge at that top scanline.
// - A degenerate triangle (all three on a line) gets zero gradients; its attributes are
//   those of the top vertex. When all three share one quarter line, the two ends become
//   the top and middle vertices, so that its spans run from one end to the other.
#pragma once

#include <stdint.h>

#include <vector>

struct TriVertex {
  double x = 0, y = 0;                // pixels
  double r = 0, g = 0, b = 0, a = 0;  // shade, 0..255 (one step of an 8-bit channel)
  double s = 0, t = 0;                // texture coordinate in texels
  double w = 1;                       // the RDP's normalised 1/w, 0 < w <= 1 (1 nearest)
  double z = 0;                       // depth, 0..1 (as the vertex's depth will read)
  TriVertex() = default;
  TriVertex(double x_, double y_) : x(x_), y(y_) {}
};

struct TriOptions {
  bool shade = false;
  bool texture = false;
  bool zbuffer = false;
  // Perspective-corrected texture: the texture block carries s*W, t*W and W, all linear
  // in screen space; without it, s and t themselves and W = w.
  bool perspective = false;
  int tile = 0;
  // Forces the lft flag (0 or 1) instead of computing it; -1 computes it. A wrong flag
  // makes a command whose spans are inverted everywhere.
  int forceLft = -1;
};

// The opcode of a triangle command, 0x08..0x0F.
int triOpcode(const TriOptions& options);
// The command as 32-bit words, word 0 first: 8 edge words, then 16 shade, 16 texture
// and 4 depth words as the options ask.
std::vector<uint32_t> triCommand(const TriVertex (&v)[3], const TriOptions& options);
// The same command as 64-bit words, high word first, for TestHost::writeCommands.
std::vector<uint64_t> triCommand64(const TriVertex (&v)[3], const TriOptions& options);
// Pairs 32-bit command words into 64-bit ones (an odd last word is padded with 0).
std::vector<uint64_t> triPack64(const std::vector<uint32_t>& words);

// Quantities as the command carries them, for tests that reason about the coefficients:
// a real number to signed 15.16 / 16.16 (saturating), and the scale of each block.
int32_t triFixed(double v);
// One texel of s or t in the 16.16 texture values without perspective (s10.5 in the
// integer half).
const double kTriTexelUnit = 32.0 * 65536.0;
// The W of a vertex with w = 1.
const double kTriWOne = 2147418112.0;  // 0x7FFF0000
// One step of depth (1/65535) in the 16.16 Z.
const double kTriDepthUnit = 65536.0 * 65535.0;
