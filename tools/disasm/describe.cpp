#include "tools/disasm/describe.h"

#include <stdarg.h>
#include <stdio.h>

#include "rdp/rdp.h"

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

unsigned bits(uint32_t w, int at, int n) { return (w >> at) & ((1u << n) - 1); }

// The blender's inputs: P and M pick a colour, A an alpha, B the second alpha.
const char* const kBlendColour[4] = {"IN", "MEM", "BLEND", "FOG"};
const char* const kBlendAlpha[4] = {"IN_A", "FOG_A", "SHADE_A", "0"};
const char* const kBlendSecond[4] = {"1-A", "MEM_A", "1", "0"};

std::string blendCycle(const rdpModeWords_t& om, int cycle) {
  unsigned p = cycle ? RDP_GETOM_BLEND_P1(om) : RDP_GETOM_BLEND_P0(om);
  unsigned a = cycle ? RDP_GETOM_BLEND_A1(om) : RDP_GETOM_BLEND_A0(om);
  unsigned m = cycle ? RDP_GETOM_BLEND_M1(om) : RDP_GETOM_BLEND_M0(om);
  unsigned b = cycle ? RDP_GETOM_BLEND_B1(om) : RDP_GETOM_BLEND_B0(om);
  return format("%s*%s + %s*%s", kBlendColour[p], kBlendAlpha[a], kBlendColour[m], kBlendSecond[b]);
}

// 14-bit s11.2 y coordinates.
double y112(uint32_t v) { return (double)((int32_t)(v << 18) >> 18) / 4.0; }
// s15.16 x coordinates and slopes.
double x1516(uint32_t v) { return (double)(int32_t)v / 65536.0; }

// A coefficient split over two words, its integer half in one and its fraction in the
// word four later, the high halves holding the first of each pair of channels.
double splitValue(const uint32_t* block, int intWord, int channel) {
  uint32_t i = block[intWord + channel / 2], f = block[intWord + 4 + channel / 2];
  int shift = channel & 1 ? 0 : 16;
  int16_t whole = (int16_t)(i >> shift);
  uint16_t frac = (uint16_t)(f >> shift);
  return whole + frac / 65536.0;
}

// The 16 words of shade or texture coefficients: a line per channel with its value at
// the top of the major edge and its change per pixel in x, along the edge and per line.
std::string splitBlock(const char* what, const uint32_t* block, const char* const names[4],
                       int channels) {
  std::string out;
  for (int c = 0; c < channels; c++)
    out +=
        format("%s %s=%.5f DDx=%.5f DDe=%.5f DDy=%.5f\n", what, names[c], splitValue(block, 0, c),
               splitValue(block, 2, c), splitValue(block, 8, c), splitValue(block, 10, c));
  return out;
}

}  // namespace

std::string dasmOtherModes(uint32_t w0, uint32_t w1) {
  static const char* const cycle[4] = {"1-cycle", "2-cycle", "copy", "fill"};
  static const char* const rgbDither[4] = {"magic-square", "bayer", "noise", "none"};
  static const char* const alphaDither[4] = {"pattern", "inverted-pattern", "noise", "none"};
  static const char* const zMode[4] = {"opaque", "interpenetrating", "transparent", "decal"};
  static const char* const cvgDest[4] = {"clamp", "wrap", "zap", "save"};
  // The fields the front end reads come from its own accessors; the rest only show here.
  const rdpModeWords_t om = {w0, w1};
  std::string out;
  out +=
      format("cycle_type=%s atomic_prim=%u persp_tex=%u detail_tex=%u sharpen_tex=%u tex_lod=%u\n",
             cycle[RDP_GETOM_CYCLE_TYPE(om)], bits(w0, 23, 1), RDP_GETOM_PERSP_TEX_EN(om),
             bits(w0, 18, 1), bits(w0, 17, 1), bits(w0, 16, 1));
  out += format(
      "tlut=%u tlut_type=%s sample_type=%s mid_texel=%u bi_lerp0=%u bi_lerp1=%u convert_one=%u "
      "key=%u\n",
      RDP_GETOM_EN_TLUT(om), RDP_GETOM_TLUT_TYPE(om) ? "IA16" : "RGBA16",
      RDP_GETOM_SAMPLE_TYPE(om) ? "bilinear" : "point", bits(w0, 12, 1), RDP_GETOM_BI_LERP0(om),
      bits(w0, 10, 1), bits(w0, 9, 1), bits(w0, 8, 1));
  out += format("rgb_dither=%s alpha_dither=%s\n", rgbDither[bits(w0, 6, 2)],
                alphaDither[bits(w0, 4, 2)]);
  out += format("blend_cycle0=%s blend_cycle1=%s force_blend=%u\n", blendCycle(om, 0).c_str(),
                blendCycle(om, 1).c_str(), RDP_GETOM_FORCE_BLEND(om));
  out += format("alpha_compare=%u dither_alpha=%u z_compare=%u z_update=%u z_mode=%s z_source=%s\n",
                RDP_GETOM_ALPHA_COMPARE_EN(om), bits(w1, 1, 1), RDP_GETOM_Z_COMPARE_EN(om),
                RDP_GETOM_Z_UPDATE_EN(om), zMode[RDP_GETOM_Z_MODE(om)],
                RDP_GETOM_Z_SOURCE_SEL(om) ? "primitive" : "pixel");
  out += format(
      "antialias=%u cvg_dest=%s color_on_cvg=%u image_read=%u cvg_times_alpha=%u "
      "alpha_cvg_select=%u\n",
      bits(w1, 3, 1), cvgDest[bits(w1, 8, 2)], bits(w1, 7, 1), bits(w1, 6, 1),
      RDP_GETOM_CVG_TIMES_ALPHA(om), RDP_GETOM_ALPHA_CVG_SELECT(om));
  return out;
}

std::string dasmTriangle(const uint32_t* w, int nbWords, int verbose) {
  if (nbWords < 8) return "";
  std::string out = format("%s-major level=%u tile=%u YL=%.2f YM=%.2f YH=%.2f\n",
                           bits(w[0], 23, 1) ? "left" : "right", bits(w[0], 19, 3),
                           bits(w[0], 16, 3), y112(w[0]), y112(w[1] >> 16), y112(w[1]));
  out += format("XL=%.4f DxLDy=%.4f XH=%.4f DxHDy=%.4f XM=%.4f DxMDy=%.4f\n", x1516(w[2]),
                x1516(w[3]), x1516(w[4]), x1516(w[5]), x1516(w[6]), x1516(w[7]));
  if (!verbose) return out;
  const int op = (int)RDP_OPCODE(w[0]);
  int at = 8;
  static const char* const shadeNames[4] = {"R", "G", "B", "A"};
  static const char* const texNames[3] = {"S", "T", "W"};
  // Shade, texture and depth follow the edges in that order, each when the opcode has it.
  if ((op & 4) && at + 16 <= nbWords) {
    out += splitBlock("shade", w + at, shadeNames, 4);
    at += 16;
  }
  if ((op & 2) && at + 16 <= nbWords) {
    out += splitBlock("texture", w + at, texNames, 3);
    at += 16;
  }
  if ((op & 1) && at + 4 <= nbWords)
    out += format("depth Z=%.5f DDx=%.5f DDe=%.5f DDy=%.5f\n", x1516(w[at]), x1516(w[at + 1]),
                  x1516(w[at + 2]), x1516(w[at + 3]));
  return out;
}

std::string dasmFillColor(uint32_t w1, int size) {
  const char* name = "Set_Fill_Color         ";
  if (size == RDP_PIXEL_SIZE_16BIT) {
    auto pixel = [](uint32_t p) {
      return format("(R: %u, G: %u, B: %u, A: %u)", bits(p, 11, 5), bits(p, 6, 5), bits(p, 1, 5),
                    bits(p, 0, 1));
    };
    return std::string(name) + "5551 " + pixel(w1 >> 16) + " " + pixel(w1 & 0xFFFF);
  }
  if (size == RDP_PIXEL_SIZE_8BIT)
    return std::string(name) + format("8-bit %u, %u, %u, %u", w1 >> 24, bits(w1, 16, 8),
                                      bits(w1, 8, 8), bits(w1, 0, 8));
  // A 32-bit image's pixel; before any Set_Color_Image the same four bytes, unnamed.
  return std::string(name) + (size == RDP_PIXEL_SIZE_32BIT ? "8888 " : "") +
         format("R: %u, G: %u, B: %u, A: %u", w1 >> 24, bits(w1, 16, 8), bits(w1, 8, 8),
                bits(w1, 0, 8));
}
