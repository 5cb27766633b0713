// RDP command disassembler: one command, given as its 32-bit words, becomes one line of
// text. Nothing in the plugin calls it; it needs only the command table, so that it can be
// used (and linked) apart from the dispatcher.
#include "rdp/disasm.h"

#include <stdio.h>

#include "rdp/commands.h"

static const char* const image_format[8] = {"RGBA", "YUV", "CI", "IA", "I", "???", "???", "???"};
static const char* const image_size[4] = {"4-bit", "8-bit", "16-bit", "32-bit"};

// 10.2 fixed-point corners and scissor values.
#define RDP_DASM_10_2(v) ((v)*0.25f)
// Texture rectangle start coordinates are s10.5, their per-pixel steps s5.10.
#define RDP_DASM_S10_5(v) ((int16_t)(v) / 32.0f)
#define RDP_DASM_S5_10(v) ((int16_t)(v) / 1024.0f)

int rdp_dasm(const uint32_t* words, int index, int length, char* buf) {
  const size_t n = RDP_DASM_BUFFER_BYTES;
  if (length < RDP_MIN_COMMAND_BYTES) {
    snprintf(buf, n, "ERROR: length = %d\n", length);
    return 0;
  }

  const uint32_t w0 = words[index];
  const uint32_t w1 = words[index + 1];
  const int tile = (int)((w1 >> 24) & 7);
  const float a = RDP_DASM_10_2((w0 >> 12) & 0xFFF);
  const float b = RDP_DASM_10_2(w0 & 0xFFF);
  const float c = RDP_DASM_10_2((w1 >> 12) & 0xFFF);
  const float d = RDP_DASM_10_2(w1 & 0xFFF);
  const char* fmt = image_format[(w0 >> 21) & 7];
  const char* siz = image_size[(w0 >> 19) & 3];
  const int r = (int)(w1 >> 24);
  const int g = (int)((w1 >> 16) & 0xFF);
  const int bl = (int)((w1 >> 8) & 0xFF);
  const int al = (int)(w1 & 0xFF);
  const int op = (int)((w0 >> 24) & 0x3F);

  switch (op) {
    case RDP_OP_NOOP:
      snprintf(buf, n, "No Op");
      break;
    case RDP_OP_TRI_NOSHADE:
      snprintf(buf, n, "Tri_NoShade (%08X %08X)", w0, w1);
      break;
    case RDP_OP_TRI_NOSHADE_Z:
      snprintf(buf, n, "TriZ_NoShade (%08X %08X)", w0, w1);
      break;
    case RDP_OP_TRI_TEX:
      snprintf(buf, n, "Tri_Tex (%08X %08X)", w0, w1);
      break;
    case RDP_OP_TRI_TEX_Z:
      snprintf(buf, n, "TriZ_Tex (%08X %08X)", w0, w1);
      break;
    case RDP_OP_TRI_SHADE:
      snprintf(buf, n, "Tri_Shade (%08X %08X)", w0, w1);
      break;
    case RDP_OP_TRI_SHADE_Z:
      snprintf(buf, n, "TriZ_Shade (%08X %08X)", w0, w1);
      break;
    case RDP_OP_TRI_TEXSHADE:
      snprintf(buf, n, "Tri_TexShade (%08X %08X)", w0, w1);
      break;
    case RDP_OP_TRI_TEXSHADE_Z:
      snprintf(buf, n, "TriZ_TexShade (%08X %08X)", w0, w1);
      break;
    case RDP_OP_TEX_RECT:
    case RDP_OP_TEX_RECT_FLIP: {
      if (length < rdp_command_length[RDP_OP_TEX_RECT]) {
        snprintf(buf, n, "ERROR: Texture_Rectangle length = %d\n", length);
        return 0;
      }
      const uint32_t w2 = words[index + 2];
      const uint32_t w3 = words[index + 3];
      // The flipped rectangle swaps s and t when it is drawn, not in its words: the
      // labels stay in word order for both.
      snprintf(buf, n, "%s %d, %4.2f, %4.2f, %4.2f, %4.2f,  %4.4f, %4.4f, %4.4f, %4.4f",
               op == 0x24 ? "Texture_Rectangle     " : "Texture_Rectangle_Flip", tile, c, d, a, b,
               RDP_DASM_S10_5(w2 >> 16), RDP_DASM_S10_5(w2 & 0xFFFF), RDP_DASM_S5_10(w3 >> 16),
               RDP_DASM_S5_10(w3 & 0xFFFF));
      break;
    }
    case RDP_OP_SYNC_LOAD:
      snprintf(buf, n, "Sync_Load");
      break;
    case RDP_OP_SYNC_PIPE:
      snprintf(buf, n, "Sync_Pipe");
      break;
    case RDP_OP_SYNC_TILE:
      snprintf(buf, n, "Sync_Tile");
      break;
    case RDP_OP_SYNC_FULL:
      snprintf(buf, n, "Sync_Full");
      break;
    case RDP_OP_SET_SCISSOR:
      snprintf(buf, n, "Set_Scissor            %4.2f, %4.2f, %4.2f, %4.2f", a, b, c, d);
      break;
    case RDP_OP_SET_PRIM_DEPTH:
      snprintf(buf, n, "Set_Prim_Depth         %04X, %04X", w1 >> 16, w1 & 0xFFFF);
      break;
    case RDP_OP_SET_OTHER_MODES:
      snprintf(buf, n, "Set_Other_Modes        %08X %08X", w0, w1);
      break;
    case RDP_OP_LOAD_TLUT:
      snprintf(buf, n, "Load_TLUT              %d, %4.2f, %4.2f, %4.2f, %4.2f", tile, a, b, c, d);
      break;
    case RDP_OP_SET_TILE_SIZE:
      snprintf(buf, n, "Set_Tile_Size          %d, %4.2f, %4.2f, %4.2f, %4.2f", tile, a, b, c, d);
      break;
    case RDP_OP_LOAD_BLOCK:
      snprintf(buf, n, "Load_Block             %d, %03X, %03X, %03X, %03X", tile,
               (w0 >> 12) & 0xFFF, w0 & 0xFFF, (w1 >> 12) & 0xFFF, w1 & 0xFFF);
      break;
    case RDP_OP_LOAD_TILE:
      snprintf(buf, n, "Load_Tile              %d, %4.2f, %4.2f, %4.2f, %4.2f", tile, a, b, c, d);
      break;
    case RDP_OP_SET_TILE:
      // Line and TMEM address count 64-bit TMEM words; printed in bytes.
      snprintf(buf, n, "Set_Tile               %d, %s, %s, %d, %04X", tile, fmt, siz,
               (int)((w0 >> 9) & 0x1FF) * 8, (w0 & 0x1FF) * 8);
      break;
    case RDP_OP_FILL_RECT:
      snprintf(buf, n, "Fill_Rectangle         %4.2f, %4.2f, %4.2f, %4.2f", c, d, a, b);
      break;
    case RDP_OP_SET_FILL_COLOR:
      snprintf(buf, n, "Set_Fill_Color         R: %d, G: %d, B: %d, A: %d", r, g, bl, al);
      break;
    case RDP_OP_SET_FOG_COLOR:
      snprintf(buf, n, "Set_Fog_Color          R: %d, G: %d, B: %d, A: %d", r, g, bl, al);
      break;
    case RDP_OP_SET_BLEND_COLOR:
      snprintf(buf, n, "Set_Blend_Color        R: %d, G: %d, B: %d, A: %d", r, g, bl, al);
      break;
    case RDP_OP_SET_PRIM_COLOR:
      snprintf(buf, n, "Set_Prim_Color         %d, %d, R: %d, G: %d, B: %d, A: %d",
               (int)((w0 >> 8) & 0x1F), (int)(w0 & 0xFF), r, g, bl, al);
      break;
    case RDP_OP_SET_ENV_COLOR:
      snprintf(buf, n, "Set_Env_Color          R: %d, G: %d, B: %d, A: %d", r, g, bl, al);
      break;
    case RDP_OP_SET_COMBINE:
      snprintf(buf, n, "Set_Combine            %08X %08X", w0, w1);
      break;
    case RDP_OP_SET_TEXTURE_IMAGE:
      // The width is printed from the low nine bits only, so 0x3FF shows as 512.
      snprintf(buf, n, "Set_Texture_Image      %s, %s, %d, %08X", fmt, siz, (int)(w0 & 0x1FF) + 1,
               w1);
      break;
    case RDP_OP_SET_MASK_IMAGE:
      snprintf(buf, n, "Set_Mask_Image         %08X", w1);
      break;
    case RDP_OP_SET_COLOR_IMAGE:
      snprintf(buf, n, "Set_Color_Image        %s, %s, %d, %08X", fmt, siz, (int)(w0 & 0x1FF) + 1,
               w1);
      break;
    default:
      // Opcodes without a command, and Set_Convert and the key commands, which the
      // renderer does not use.
      snprintf(buf, n, "??? (%08X %08X)", w0, w1);
      break;
  }
  return rdp_command_length[op];
}
