// The RDP's command set: opcodes and the length of each command. The one table of both,
// used by dispatch, the disassembler, the capture listing and the replay host.
#pragma once

#include <stdint.h>

// The opcode: bits 61..56 of a command's first 64-bit word (bits 29..24 of its high half).
#define RDP_OPCODE(w0) (((w0) >> 24) & 0x3F)
#define RDP_NB_OPCODES 64

enum rdpOpcode_t {
  RDP_OP_NOOP = 0x00,
  RDP_OP_TRI_NOSHADE = 0x08,
  RDP_OP_TRI_NOSHADE_Z = 0x09,
  RDP_OP_TRI_TEX = 0x0A,
  RDP_OP_TRI_TEX_Z = 0x0B,
  RDP_OP_TRI_SHADE = 0x0C,
  RDP_OP_TRI_SHADE_Z = 0x0D,
  RDP_OP_TRI_TEXSHADE = 0x0E,
  RDP_OP_TRI_TEXSHADE_Z = 0x0F,
  RDP_OP_TEX_RECT = 0x24,
  RDP_OP_TEX_RECT_FLIP = 0x25,
  RDP_OP_SYNC_LOAD = 0x26,
  RDP_OP_SYNC_PIPE = 0x27,
  RDP_OP_SYNC_TILE = 0x28,
  RDP_OP_SYNC_FULL = 0x29,
  RDP_OP_SET_KEY_GB = 0x2A,
  RDP_OP_SET_KEY_R = 0x2B,
  RDP_OP_SET_CONVERT = 0x2C,
  RDP_OP_SET_SCISSOR = 0x2D,
  RDP_OP_SET_PRIM_DEPTH = 0x2E,
  RDP_OP_SET_OTHER_MODES = 0x2F,
  RDP_OP_LOAD_TLUT = 0x30,
  RDP_OP_SET_TILE_SIZE = 0x32,
  RDP_OP_LOAD_BLOCK = 0x33,
  RDP_OP_LOAD_TILE = 0x34,
  RDP_OP_SET_TILE = 0x35,
  RDP_OP_FILL_RECT = 0x36,
  RDP_OP_SET_FILL_COLOR = 0x37,
  RDP_OP_SET_FOG_COLOR = 0x38,
  RDP_OP_SET_BLEND_COLOR = 0x39,
  RDP_OP_SET_PRIM_COLOR = 0x3A,
  RDP_OP_SET_ENV_COLOR = 0x3B,
  RDP_OP_SET_COMBINE = 0x3C,
  RDP_OP_SET_TEXTURE_IMAGE = 0x3D,
  RDP_OP_SET_MASK_IMAGE = 0x3E,
  RDP_OP_SET_COLOR_IMAGE = 0x3F,
};

// Every command has at least one 64-bit word; the longest, a shaded, textured, z-buffered
// triangle, has 22.
#define RDP_MIN_COMMAND_BYTES 8
#define RDP_MAX_COMMAND_BYTES 176

// Bytes of each command, by opcode.
extern const int rdp_command_length[RDP_NB_OPCODES];
