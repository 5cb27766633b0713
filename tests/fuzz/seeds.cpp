// Writes the seed corpora of the fuzz targets: the kinds of command lists, settings files
// and captures the tests use, each small. Run once by hand when the input formats change:
//   build/fuzz/fuzz_seeds tests/fuzz/corpus
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cmdinput.h"
#include "plugin/capture.h"
#include "tools/common/rdpcmd.h"
#include "tools/common/tribuilder.h"
#include "tools/replay/replayer.h"

using namespace rdpcmd;

namespace {

// Each 320 x 240 16-bit image takes 0x25800 bytes, so the one at kColor ends at 0x125800, below
// kOther at 0x180000, and that one ends below kDepth. Keep such gaps when moving an address, or
// one image draws over another.
const uint32_t kColor = 0x100000, kDepth = 0x200000, kTexture = 0x300000, kOther = 0x180000;

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return true;
}

// Scissor bounds are in quarter pixels: 1280 is 320 * 4 and 960 is 240 * 4. The cycle type is left
// to the caller, which sets it before drawing.
std::vector<uint64_t> frame(uint32_t image = kColor) {
  return {setColorImage(0, 2, 320, image), setMaskImage(kDepth), setScissor(0, 0, 1280, 960)};
}

void append(std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
}

// An 8 x 8 16-bit RGBA checkerboard in emulated byte order.
cmdinput::Region checker(uint32_t address) {
  cmdinput::Region r{address, {}};
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      // The parity of x ^ y flips between neighbours, so opaque red (0xF801) and opaque cyan
      // (0x07FF) alternate both ways. The high byte goes first, 128 bytes in all.
      uint16_t p = ((x ^ y) & 1) ? 0xF801 : 0x07FF;
      r.bytes.push_back((uint8_t)(p >> 8));
      r.bytes.push_back((uint8_t)p);
    }
  return r;
}

// `copy` picks the cycle type and `block` the load command. Tile 7 loads and tile 0 draws, both at
// TMEM 0 with lines of two 64-bit words, which is 8 texels of 16 bits.
std::vector<uint64_t> texturedRect(bool copy, bool block) {
  std::vector<uint64_t> w = frame();
  w.push_back(setOtherModes(copy ? OM_CYCLE_COPY : OM_CYCLE_1, 0));
  // Inputs A and B share code 0, so (A - B) * C is zero and the texel passes through unchanged.
  w.push_back(combine(0, 0, 0, CC_TEXEL0, 0, 0, 0, CC_ONE, 0, 0, 0, CC_TEXEL0, 0, 0, 0, CC_ONE));
  w.push_back(setTextureImage(0, 2, 8, kTexture));
  w.push_back(setTile(7, 0, 2, 2, 0));
  w.push_back(syncLoad());
  // The block load counts texels, 0 to 63 for 8 x 8, while the tile load takes inclusive corners
  // in quarter texels, hence 7 << 2.
  w.push_back(block ? loadBlock(7, 0, 0, 63, 0x200) : loadTile(7, 0, 0, 7 << 2, 7 << 2));
  w.push_back(syncPipe());
  w.push_back(setTile(0, 0, 2, 2, 0));
  w.push_back(setTileSize(0, 0, 0, 7 << 2, 7 << 2));
  // The s step has 10 fraction bits, so 1 << 10 is one texel per pixel. Copy mode handles four
  // pixels at a time and needs 4 << 10.
  texRect(w, 0, 16 << 2, 16 << 2, 48 << 2, 48 << 2, 0, 0, copy ? 4 << 10 : 1 << 10, 1 << 10);
  w.push_back(syncFull());
  return w;
}

// Needs two regions from the caller: 4-bit indices at kTexture and 16-bit colours 0x100 bytes
// above. Checker bytes serve as both, so a texel 0xF801 reads as indices 15, 8, 0 and 1.
std::vector<uint64_t> paletteRect() {
  std::vector<uint64_t> w = frame();
  w.push_back(setOtherModes(OM_CYCLE_1 | OM_TLUT_EN, 0));
  w.push_back(combine(0, 0, 0, CC_TEXEL0, 0, 0, 0, CC_ONE, 0, 0, 0, CC_TEXEL0, 0, 0, 0, CC_ONE));
  w.push_back(setTextureImage(0, 2, 1, kTexture + 0x100));
  // TMEM word 0x100 starts the upper half, where palettes live, so the indices loaded at word 0 do
  // not overwrite the colours.
  w.push_back(setTile(7, 0, 2, 0, 0x100));
  w.push_back(loadTlut(7, 0, 0, 15 << 2, 0));
  w.push_back(setTextureImage(2, 0, 8, kTexture));
  w.push_back(setTile(0, 2, 0, 1, 0));
  w.push_back(loadBlock(0, 0, 0, 63, 0x800));
  w.push_back(setTileSize(0, 0, 0, 7 << 2, 7 << 2));
  texRect(w, 0, 0, 0, 32 << 2, 32 << 2, 0, 0, 1 << 10, 1 << 10);
  w.push_back(syncFull());
  return w;
}

std::vector<uint64_t> triangles() {
  std::vector<uint64_t> w = frame();
  w.push_back(setOtherModes(OM_CYCLE_FILL, 0));
  // Clears depth by drawing to it as a colour image: 0xFFFC is the farthest 16-bit depth, so the
  // triangle depths of 0.2 to 0.8 pass the compare. The colour image must go back to kColor before
  // the triangles.
  w.push_back(setColorImage(0, 2, 320, kDepth));
  w.push_back(setFillColor(0xFFFCFFFC));
  w.push_back(fillRect(0, 0, 319 << 2, 239 << 2));
  w.push_back(setColorImage(0, 2, 320, kColor));
  w.push_back(setOtherModes(OM_CYCLE_1, OM_Z_COMPARE | OM_Z_UPDATE));
  w.push_back(combine(0, 0, 0, CC_SHADE, 0, 0, 0, CC_SHADE, 0, 0, 0, CC_SHADE, 0, 0, 0, CC_SHADE));
  TriVertex v[3] = {{10, 10}, {200, 40}, {60, 200}};
  v[0].r = 255, v[1].g = 255, v[2].b = 255;
  v[0].a = v[1].a = v[2].a = 255;
  v[0].z = 0.2, v[1].z = 0.5, v[2].z = 0.8;
  TriOptions o;
  o.shade = true;
  o.zbuffer = true;
  append(w, triCommand64(v, o));
  TriVertex t[3] = {{100, 20}, {300, 100}, {150, 230}};
  t[1].s = 8, t[2].t = 8;
  TriOptions ot;
  ot.texture = true;
  ot.perspective = true;
  append(w, triCommand64(t, ot));
  w.push_back(syncFull());
  return w;
}

// A picture drawn into one image, then loaded from it as a texture.
std::vector<uint64_t> renderToTexture() {
  std::vector<uint64_t> w = frame(kOther);
  w.push_back(setOtherModes(OM_CYCLE_FILL, 0));
  w.push_back(setFillColor(0x07C107C1));
  w.push_back(fillRect(0, 0, 63 << 2, 63 << 2));
  append(w, frame());
  w.push_back(setOtherModes(OM_CYCLE_1, 0));
  w.push_back(combine(0, 0, 0, CC_TEXEL0, 0, 0, 0, CC_ONE, 0, 0, 0, CC_TEXEL0, 0, 0, 0, CC_ONE));
  w.push_back(setTextureImage(0, 2, 320, kOther));
  // 32 texels of 2 bytes make 64 bytes, or 8 TMEM words a line. The 32 x 16 load lies inside the
  // 64 x 64 box just filled, so it reads only drawn pixels.
  w.push_back(setTile(7, 0, 2, 8, 0));
  w.push_back(loadTile(7, 0, 0, 31 << 2, 15 << 2));
  w.push_back(setTile(0, 0, 2, 8, 0));
  w.push_back(setTileSize(0, 0, 0, 31 << 2, 15 << 2));
  texRect(w, 0, 100 << 2, 100 << 2, 131 << 2, 115 << 2, 0, 0, 1 << 10, 1 << 10);
  w.push_back(syncFull());
  return w;
}

void commandSeeds(const std::string& dir) {
  struct Seed {
    const char* name;
    cmdinput::Input in;
  };
  // Seeds hold their inputs by value, so the code below can change an input after pushing it and
  // push it again as a variant.
  std::vector<Seed> seeds;
  cmdinput::Input fill;
  fill.words = frame();
  fill.words.push_back(setOtherModes(OM_CYCLE_FILL, 0));
  fill.words.push_back(setFillColor(0xF801F801));
  fill.words.push_back(fillRect(40 << 2, 30 << 2, 99 << 2, 79 << 2));
  fill.words.push_back(syncFull());
  seeds.push_back({"fill", fill});

  cmdinput::Input dmem = fill;
  dmem.flags = cmdinput::FLAG_FROM_DMEM;
  // The seven commands take 56 bytes, so the list ends at 0x838, well inside the 4 KB of DMEM.
  dmem.listAddress = 0x800;
  seeds.push_back({"fill-dmem", dmem});

  cmdinput::Input tex;
  tex.words = texturedRect(false, false);
  tex.regions.push_back(checker(kTexture));
  seeds.push_back({"texrect-tile", tex});
  tex.words = texturedRect(true, true);
  seeds.push_back({"texrect-copy-block", tex});

  cmdinput::Input pal;
  pal.words = paletteRect();
  pal.regions.push_back(checker(kTexture));
  pal.regions.push_back(checker(kTexture + 0x100));
  seeds.push_back({"palette", pal});

  cmdinput::Input tri;
  tri.words = triangles();
  tri.flags = cmdinput::FLAG_FB_READ | cmdinput::FLAG_FB_INFO;
  tri.fbAddress = kDepth;
  seeds.push_back({"triangles-depth", tri});

  cmdinput::Input rtt;
  rtt.words = renderToTexture();
  seeds.push_back({"render-to-texture", rtt});
  rtt.flags = cmdinput::FLAG_HIRES_FB | cmdinput::FLAG_FB_READ | cmdinput::FLAG_FB_WRITE;
  rtt.fbAddress = kColor;
  // 2560 is the size of four rows, at 320 pixels of 2 bytes each.
  rtt.fbBytes = 640 * 4;
  seeds.push_back({"render-to-texture-hires", rtt});

  // encode() is the counterpart of the decode() that the command target runs on its bytes, so the
  // two must change together.
  for (const Seed& s : seeds) writeFile(dir + "/" + s.name, cmdinput::encode(s.in));
}

// The text is the whole fuzz input. Its length counts too: the settings target calls ChangeWindow
// for odd sizes, as for the 37 bytes of "unthreaded". The [BRINDOR FUZZ] section carries the game
// name that target sets.
void settingsSeeds(const std::string& dir) {
  const struct {
    const char* name;
    const char* text;
  } seeds[] = {
      {"unthreaded", "threaded = 0\nres_x = 320\nres_y = 240\n"},
      {"threaded", "threaded = 1\nres_x = 320\nres_y = 240\n"},
      {"async", "threaded = 1\nasync = 1\nfb_info = 1\n"},
      {"sections",
       "# global\nthreaded = 0\nres_x = 400\n[BRINDOR FUZZ]\nres_y = 300\nlowres = 1\n"
       "[other game]\nres_x = 9999\n[override]\nno_npot_fbos = 1\nhires_fb = 0\n"},
      {"fullscreen", "threaded = 0\nfs_res_x = 320\nfs_res_y = 240\nforce_swap = 1\n"},
      {"odd", "threaded=0\n  res_x   =   +321  trailing\n[unclosed\nres_y = -5\n[]\nfb_info = 0\n"},
  };
  for (const auto& s : seeds)
    writeFile(dir + "/" + s.name, std::vector<uint8_t>(s.text, s.text + strlen(s.text)));
}

void captureSeed(const std::string& path, const std::vector<uint64_t>& list, bool extraCalls) {
  // One host serves every call, so RDRAM and registers are cleared first, or a capture would start
  // with the last one's list and register values.
  static replayHost_t host;
  std::fill(host.rdram.begin(), host.rdram.end(), 0);
  memset(host.regs, 0, sizeof host.regs);
  replayInitHost(host, 0);
  const char* name = "BRINDOR FUZZ        ";
  // The header is kept as byte-swapped 32-bit words, so ^ 3 finds each byte: the first letter goes
  // to 0x23. The name is padded with spaces to fill all 20 bytes.
  for (int i = 0; i < 20; i++) host.header[(0x20 + i) ^ 3] = (uint8_t)name[i];
  captureWriter_t w;
  if (captureOpen(w, path.c_str())) return;
  captureCall(w, host.info, CAPTURE_CALL_INITIATE_GFX);
  captureCall(w, host.info, CAPTURE_CALL_ROM_OPEN);
  // The VI as emulated software sets it for a 320 x 240 16-bit picture.
  host.regs[9] = 0x320E;
  host.regs[10] = kColor;
  host.regs[11] = 320;
  // The horizontal span 0x6C to 0x2EC is 640 wide, and a scale of 512 / 1024 gives 320 pixels. The
  // vertical span 0x25 to 0x1FF is 474 half-lines, or 237 lines, and 1037 / 1024 gives 240.
  host.regs[18] = 0x006C02EC;
  host.regs[19] = 0x002501FF;
  host.regs[21] = 512;
  host.regs[22] = 1037;
  uint32_t a = 0x1000;
  for (uint64_t word : list) {
    uint32_t hi = (uint32_t)(word >> 32), lo = (uint32_t)word;
    memcpy(&host.rdram[a], &hi, 4);
    memcpy(&host.rdram[a + 4], &lo, 4);
    a += 8;
  }
  // Start and current hold the list's first address and end the byte after it: seven commands run
  // from 0x1000 to 0x1038.
  host.regs[1] = host.regs[3] = 0x1000;
  host.regs[2] = a;
  captureCall(w, host.info, CAPTURE_CALL_PROCESS_RDP_LIST);
  // Start and current catch up with end, as after a list has been consumed, so the later calls see
  // no commands pending.
  host.regs[1] = host.regs[3] = a;
  if (extraCalls) {
    captureCall(w, host.info, CAPTURE_CALL_FB_READ, kColor);
    captureCall(w, host.info, CAPTURE_CALL_FB_WRITE, kColor, 640);
    captureCall(w, host.info, CAPTURE_CALL_CHANGE_WINDOW);
  }
  // Moving the VI to another framebuffer is what makes the update present a frame.
  host.regs[10] = kOther;
  captureCall(w, host.info, CAPTURE_CALL_UPDATE_SCREEN);
  captureCall(w, host.info, CAPTURE_CALL_ROM_CLOSED);
  captureClose(w);
}

void captureSeeds(const std::string& dir) {
  std::vector<uint64_t> fill = frame();
  fill.push_back(setOtherModes(OM_CYCLE_FILL, 0));
  fill.push_back(setFillColor(0xF801F801));
  fill.push_back(fillRect(40 << 2, 30 << 2, 99 << 2, 79 << 2));
  fill.push_back(syncFull());
  captureSeed(dir + "/fill.brcap", fill, false);
  captureSeed(dir + "/fill-calls.brcap", fill, true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fuzz_seeds CORPUS_DIR\n");
    return 2;
  }
  std::string root = argv[1];
  // mkdir makes one level only, so CORPUS_DIR must already exist. Subdirectories left from an
  // earlier run are kept, and files of the same name are overwritten.
  for (const char* sub : {"commands", "settings", "capture"})
    mkdir((root + "/" + sub).c_str(), 0755);
  commandSeeds(root + "/commands");
  settingsSeeds(root + "/settings");
  captureSeeds(root + "/capture");
  return 0;
}
