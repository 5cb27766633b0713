// Combiner programs under a real OpenGL context: they compile and link, the cache keys
// them as the hardware state requires, the colour registers reach them through the
// fixed-function state, and what they draw is what the combiner and blender compute.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "combinerwords.h"
#include "glaudit.h"
#include "renderer/rgl.h"
#include "xwindow.h"

namespace {

const int kSize = 16;

class Combiner : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl_.open(64, 64)) << "an X display with GLX is needed (run under xvfb-run)";
    rglClearCombiners();
  }
  void TearDown() override {
    rglClearCombiners();
    if (fbo_) glDeleteFramebuffersEXT(1, &fbo_);
    if (colorTex_) glDeleteTextures(1, &colorTex_);
    if (!textures_.empty()) glDeleteTextures((GLsizei)textures_.size(), textures_.data());
    glUseProgramObjectARB(0);
  }

  // A small RGBA8 target, so that destination alpha exists and can be read back.
  void openTarget(float r, float g, float b, float a) {
    glGenTextures(1, &colorTex_);
    glBindTexture(GL_TEXTURE_2D, colorTex_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffersEXT(1, &fbo_);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo_);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                              colorTex_, 0);
    ASSERT_EQ(glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), (GLenum)GL_FRAMEBUFFER_COMPLETE_EXT);
    glViewport(0, 0, kSize, kSize);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    clear(r, g, b, a);
  }
  void clear(float r, float g, float b, float a) {
    glDisable(GL_BLEND);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // A one-texel texture on a texture unit.
  void bindTexel(int unit, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    GLuint id;
    glGenTextures(1, &id);
    textures_.push_back(id);
    glActiveTextureARB(GL_TEXTURE0_ARB + unit);
    glBindTexture(GL_TEXTURE_2D, id);
    const uint8_t texel[4] = {r, g, b, a};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glActiveTextureARB(GL_TEXTURE0_ARB);
  }

  // The whole target, shaded with one colour.
  void drawQuad(float r, float g, float b, float a) {
    glBegin(GL_QUADS);
    glColor4f(r, g, b, a);
    glMultiTexCoord2fARB(GL_TEXTURE0_ARB, 0.5f, 0.5f);
    glMultiTexCoord2fARB(GL_TEXTURE2_ARB, 0.5f, 0.5f);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
  }

  TestPicture readTarget() {
    TestPicture p;
    p.width = p.height = kSize;
    p.pixels.resize(kSize * kSize);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, p.pixels.data());
    return p;
  }

  // Every pixel of the target within 2 of the expected RGBA; saves the picture otherwise.
  void expectTarget(const std::string& name, int r, int g, int b, int a) {
    TestPicture p = readTarget();
    int bad = 0;
    for (uint32_t px : p.pixels)
      if (abs(pixR(px) - r) > 2 || abs(pixG(px) - g) > 2 || abs(pixB(px) - b) > 2 ||
          abs(pixA(px) - a) > 2)
        bad++;
    uint32_t px = p.pixels[0];
    EXPECT_EQ(bad, 0) << name << ": expected " << r << "," << g << "," << b << "," << a << " got "
                      << pixR(px) << "," << pixG(px) << "," << pixB(px) << "," << pixA(px);
    if (bad) {
      testSaveArtifact("combiner_" + name, p);
      TestPicture want = p;
      for (uint32_t& w : want.pixels)
        w = (uint32_t)a << 24 | (uint32_t)b << 16 | (uint32_t)g << 8 | (uint32_t)r;
      testSaveArtifact("combiner_" + name + "_expected", want);
    }
  }

  TestGLContext gl_;
  GLuint fbo_ = 0, colorTex_ = 0;
  std::vector<GLuint> textures_;
};

GLhandleARB currentProgram() { return glGetHandleARB(GL_PROGRAM_OBJECT_ARB); }

std::string infoLog(GLhandleARB object) {
  GLint length = 0;
  glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
  std::string log(length > 0 ? length : 1, '\0');
  glGetInfoLogARB(object, (GLsizei)log.size(), nullptr, &log[0]);
  return log;
}

// The bound program is linked and both its shaders compiled.
void expectBoundProgramBuilt(const rglRenderChunk_t& chunk, int flags) {
  GLhandleARB program = currentProgram();
  ASSERT_NE(program, 0u);
  GLint linked = 0;
  glGetObjectParameterivARB(program, GL_OBJECT_LINK_STATUS_ARB, &linked);
  GLhandleARB shaders[4];
  GLsizei count = 0;
  glGetAttachedObjectsARB(program, 4, &count, shaders);
  EXPECT_EQ(count, 2);
  bool compiled = true;
  std::string logs = infoLog(program);
  for (GLsizei i = 0; i < count; i++) {
    GLint ok = 0;
    glGetObjectParameterivARB(shaders[i], GL_OBJECT_COMPILE_STATUS_ARB, &ok);
    compiled = compiled && ok;
    logs += infoLog(shaders[i]);
  }
  if (!linked || !compiled) {
    const char *vs, *fs;
    unsigned src, dst;
    rglCombinerSources(chunk, flags, &vs, &fs, &src, &dst);
    ADD_FAILURE() << "program not built (linked " << linked << ", compiled " << compiled << ")\n"
                  << vs << fs << logs;
  }
}

void expectColor4(const float* got, float r, float g, float b, float a, const char* what) {
  EXPECT_FLOAT_EQ(got[0], r) << what;
  EXPECT_FLOAT_EQ(got[1], g) << what;
  EXPECT_FLOAT_EQ(got[2], b) << what;
  EXPECT_FLOAT_EQ(got[3], a) << what;
}

const TestCombinerCycle kShade = {15, 15, 31, 4, 7, 7, 7, 4};

TEST_F(Combiner, GeneratedProgramsCompileAndLink) {
  std::vector<std::pair<rglRenderChunk_t, int>> modes;
  auto add = [&modes](int cycleType, const TestCombinerCycle& c0, const TestCombinerCycle& c1,
                      uint32_t w1, int flags, uint32_t blendColor) {
    rglRenderChunk_t chunk = testChunk(testCombineWords(c0, c1), testOtherModes(cycleType, w1));
    chunk.rdpState.blendColor = blendColor;
    modes.push_back({chunk, flags});
  };
  const int flagSet[] = {0, RGL_COMBINER_FLAG_8BIT, RGL_COMBINER_FLAG_TEX0_ONLY,
                         RGL_COMBINER_FLAG_8BIT | RGL_COMBINER_FLAG_TEX0_ONLY};
  const uint32_t alphaModes[] = {0, 0x3000, 0x1000, 0x0001, 0x2001};
  for (int flags : flagSet) {
    add(RDP_CYCLE_FILL, kShade, kShade, 0, flags, 0);
    for (uint32_t w1 : alphaModes)
      for (uint32_t blend : {0u, 0x80u}) add(RDP_CYCLE_COPY, kShade, kShade, w1, flags, blend);
  }
  // Every input code of every field, in both cycles.
  const unsigned sizes[8] = {16, 16, 32, 8, 8, 8, 8, 8};
  for (int field = 0; field < 8; field++) {
    for (unsigned code = 0; code < sizes[field]; code++) {
      TestCombinerCycle c = {3, 5, 4, 6, 3, 5, 4, 6};
      unsigned* f[] = {&c.saRGB, &c.sbRGB, &c.mRGB, &c.aRGB, &c.saA, &c.sbA, &c.mA, &c.aA};
      *f[field] = code;
      add(RDP_CYCLE_1CYCLE, {}, c, 0, 0, 0);
      add(RDP_CYCLE_2CYCLE, kShade, c, 0, code & 1 ? RGL_COMBINER_FLAG_TEX0_ONLY : 0, 0);
    }
  }
  // Alpha tests and every blender selector combination, one- and two-cycle.
  for (uint32_t w1 : alphaModes)
    for (uint32_t blend : {0u, 0x80u}) add(RDP_CYCLE_1CYCLE, kShade, kShade, w1, 0, blend);
  for (unsigned sel = 0; sel < 256; sel++) {
    unsigned p = sel >> 6, a = (sel >> 4) & 3, m = (sel >> 2) & 3, b = sel & 3;
    add(RDP_CYCLE_1CYCLE, kShade, kShade, TEST_OM_FORCE_BLEND | testBlenderBits(0, p, a, m, b), 0,
        0);
    add(RDP_CYCLE_2CYCLE, kShade, kShade,
        TEST_OM_FORCE_BLEND | testBlenderBits(0, p, a, m, b) | testBlenderBits(1, b, m, a, p),
        sel & 1, 0);
  }
  // Words from nowhere in particular.
  uint32_t seed = 99;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  for (int i = 0; i < 200; i++) {
    rglRenderChunk_t chunk;
    memset(&chunk, 0, sizeof chunk);
    chunk.rdpState.combineModes = {next(), next()};
    chunk.rdpState.otherModes = {next(), next()};
    chunk.rdpState.blendColor = next();
    modes.push_back({chunk, (int)(next() & 0x11)});
  }

  for (auto& mode : modes) {
    rglSetCombiner(mode.first, mode.second);
    SCOPED_TRACE(testing::Message()
                 << std::hex << "combine " << mode.first.rdpState.combineModes.w0 << " "
                 << mode.first.rdpState.combineModes.w1 << " other "
                 << mode.first.rdpState.otherModes.w0 << " " << mode.first.rdpState.otherModes.w1
                 << " flags " << mode.second);
    expectBoundProgramBuilt(mode.first, mode.second);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &active);
    EXPECT_EQ(active, GL_TEXTURE0_ARB);
    if (HasFailure()) break;
  }
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(Combiner, RegistersReachTheFixedFunctionState) {
  rglRenderChunk_t chunk =
      testChunk(testCombineWords(kShade, kShade), testOtherModes(RDP_CYCLE_1CYCLE, 0));
  struct Colors {
    uint32_t env, blend, fog, prim, fill;
    int16_t k5;
  } sets[] = {
      {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00, 0xFFFFFFFF, 0x80},
      {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, 0xFF},
  };
  GLhandleARB first = 0;
  for (const Colors& c : sets) {
    chunk.rdpState.envColor = c.env;
    chunk.rdpState.blendColor = c.blend;
    chunk.rdpState.fogColor = c.fog;
    chunk.rdpState.primColor = c.prim;
    chunk.rdpState.fillColor = c.fill;
    chunk.rdpState.convertK[5] = c.k5;
    rglSetCombiner(chunk, 0);
    auto byte = [](uint32_t v, int shift) { return (float)((v >> shift) & 0xFF) / 255.0f; };
    float got[4];
    glActiveTextureARB(GL_TEXTURE0_ARB);
    glGetTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, got);
    expectColor4(got, byte(c.env, 24), byte(c.env, 16), byte(c.env, 8), byte(c.env, 0), "env");
    glGetLightfv(GL_LIGHT0, GL_AMBIENT, got);
    expectColor4(got, byte(c.blend, 24), byte(c.blend, 16), byte(c.blend, 8), byte(c.blend, 0),
                 "blend");
    glGetLightfv(GL_LIGHT0, GL_DIFFUSE, got);
    expectColor4(got, byte(c.fog, 24), byte(c.fog, 16), byte(c.fog, 8), byte(c.fog, 0), "fog");
    glGetLightfv(GL_LIGHT0, GL_SPECULAR, got);
    expectColor4(got, byte(c.prim, 24), byte(c.prim, 16), byte(c.prim, 8), byte(c.prim, 0), "prim");
    glActiveTextureARB(GL_TEXTURE1_ARB);
    glGetTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, got);
    expectColor4(got, c.k5 / 255.0f, byte(c.fog, 16), byte(c.fog, 8), byte(c.fog, 0), "k5");
    glActiveTextureARB(GL_TEXTURE0_ARB);
    // Colours alone never make a new program.
    EXPECT_EQ(rglNbCombiners, 1);
    if (!first) first = currentProgram();
    EXPECT_EQ(currentProgram(), first);
  }

  // Fill mode: the fill colour's low 16 bits as RGBA 5551 stand for the primitive colour.
  rglRenderChunk_t fill = testChunk(testCombineWords({}, {}), testOtherModes(RDP_CYCLE_FILL, 0));
  fill.rdpState.primColor = 0xFFFFFFFF;
  fill.rdpState.fillColor = 0xABCD0000u | 16u << 11 | 8u << 6 | 4u << 1 | 1u;
  rglSetCombiner(fill, 0);
  float got[4];
  glGetLightfv(GL_LIGHT0, GL_SPECULAR, got);
  expectColor4(got, 16 / 31.0f, 8 / 31.0f, 4 / 31.0f, 1.0f, "fill");
  fill.rdpState.fillColor = 0xFFFF0000u | 31u << 11 | 31u << 1;
  rglSetCombiner(fill, 0);
  glGetLightfv(GL_LIGHT0, GL_SPECULAR, got);
  expectColor4(got, 1.0f, 0.0f, 1.0f, 0.0f, "fill without alpha");
  EXPECT_EQ(rglNbCombiners, 2);
}

TEST_F(Combiner, AProgramThatCannotBeMadeDrawsFixedFunction) {
  // Without the shader entry points a program record has no program object: the entry is
  // still cached and its blend state set, and no call reaches OpenGL for its samplers.
  const PFNGLCREATESHADEROBJECTARBPROC create = glCreateShaderObjectARB;
  const PFNGLGETUNIFORMLOCATIONARBPROC location = glGetUniformLocationARB;
  const PFNGLUNIFORM1IARBPROC uniform = glUniform1iARB;
  struct Case {
    const char* what;
    bool noUniformCalls;
  } cases[] = {
      {"shader objects cannot be created", false},
      {"no shader entry points at all", true},
  };
  // Both blender cycles blend with memory: OpenGL blending stands for them.
  uint32_t w1 =
      TEST_OM_FORCE_BLEND | testBlenderBits(0, 0, 2, 1, 0) | testBlenderBits(1, 0, 2, 1, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rglClearCombiners();
    while (glGetError() != GL_NO_ERROR) {
    }
    for (int cycleType : {RDP_CYCLE_1CYCLE, RDP_CYCLE_2CYCLE}) {
      rglRenderChunk_t chunk =
          testChunk(testCombineWords(kShade, kShade), testOtherModes(cycleType, w1));
      glCreateShaderObjectARB = nullptr;
      if (c.noUniformCalls) {
        glGetUniformLocationARB = nullptr;
        glUniform1iARB = nullptr;
      }
      rglSetCombiner(chunk, 0);
      rglSetCombiner(chunk, 0);  // and the cache hit
      glCreateShaderObjectARB = create;
      glGetUniformLocationARB = location;
      glUniform1iARB = uniform;
      EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << "cycle type " << cycleType;
      EXPECT_EQ(currentProgram(), 0u);
      EXPECT_TRUE(glIsEnabled(GL_BLEND));
    }
    EXPECT_EQ(rglNbCombiners, 2);
  }
  rglClearCombiners();
}

TEST_F(Combiner, WithoutSeparateBlendFactorsBlendsTheWholePixel) {
  const PFNGLBLENDFUNCSEPARATEPROC separate = glBlendFuncSeparate;
  glBlendFuncSeparate = nullptr;
  rglRenderChunk_t chunk = testChunk(
      testCombineWords(kShade, kShade),
      testOtherModes(RDP_CYCLE_1CYCLE, TEST_OM_FORCE_BLEND | testBlenderBits(0, 0, 2, 1, 0)));
  rglSetCombiner(chunk, 0);
  glBlendFuncSeparate = separate;
  GLint src = 0, dst = 0, srcAlpha = 0;
  glGetIntegerv(GL_BLEND_SRC_RGB, &src);
  glGetIntegerv(GL_BLEND_DST_RGB, &dst);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &srcAlpha);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(src, GL_SRC_ALPHA);
  EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(srcAlpha, GL_SRC_ALPHA);
  rglClearCombiners();
}

TEST_F(Combiner, CacheKeys) {
  // Copy mode: a program per alpha test (the bits that choose it) and per flags; other
  // bits of the mode words and the blend colour make none.
  rglRenderChunk_t copy = testChunk(testCombineWords({}, {}), testOtherModes(RDP_CYCLE_COPY, 0));
  copy.rdpState.blendColor = 0x40;
  rglSetCombiner(copy, 0);
  GLhandleARB copyProgram = currentProgram();
  const uint32_t alphaModes[] = {0x1u, 0x1000u, 0x3000u, 0x2001u};
  std::vector<GLhandleARB> copyPrograms;
  for (uint32_t w1 : alphaModes) {
    copy.rdpState.otherModes.w1 = w1;
    rglSetCombiner(copy, 0);
    EXPECT_NE(currentProgram(), copyProgram) << std::hex << w1;
    copyPrograms.push_back(currentProgram());
  }
  EXPECT_EQ(rglNbCombiners, 5);
  for (size_t i = 0; i < copyPrograms.size(); i++) {
    copy.rdpState.otherModes.w1 = alphaModes[i] | 0xFFFF0CC0u;
    copy.rdpState.blendColor = 0xC0;
    rglSetCombiner(copy, 0);
    EXPECT_EQ(currentProgram(), copyPrograms[i]) << std::hex << alphaModes[i];
  }
  copy.rdpState.otherModes.w1 = 0;
  rglSetCombiner(copy, 0);
  EXPECT_EQ(currentProgram(), copyProgram);
  EXPECT_EQ(rglNbCombiners, 5);
  rglSetCombiner(copy, RGL_COMBINER_FLAG_8BIT);
  EXPECT_EQ(rglNbCombiners, 6);
  EXPECT_NE(currentProgram(), copyProgram);

  // Fill mode is a cycle type of its own.
  rglRenderChunk_t fill = copy;
  fill.rdpState.otherModes = testOtherModes(RDP_CYCLE_FILL, 0);
  rglSetCombiner(fill, 0);
  EXPECT_EQ(rglNbCombiners, 7);
  fill.rdpState.otherModes.w1 = 0x3001;
  rglSetCombiner(fill, 0);
  EXPECT_EQ(rglNbCombiners, 7);

  // One-cycle: any mode word bit makes a new program; the same words find the old one,
  // whatever the blend colour.
  rglRenderChunk_t one =
      testChunk(testCombineWords(kShade, kShade), testOtherModes(RDP_CYCLE_1CYCLE, 0));
  rglSetCombiner(one, 0);
  GLhandleARB oneProgram = currentProgram();
  EXPECT_EQ(rglNbCombiners, 8);
  rglRenderChunk_t other = one;
  other.rdpState.otherModes.w0 |= 0x80000;  // perspective correction
  rglSetCombiner(other, 0);
  EXPECT_EQ(rglNbCombiners, 9);
  other = one;
  other.rdpState.combineModes.w1 ^= 0x1;
  rglSetCombiner(other, 0);
  EXPECT_EQ(rglNbCombiners, 10);
  rglSetCombiner(one, RGL_COMBINER_FLAG_TEX0_ONLY);
  EXPECT_EQ(rglNbCombiners, 11);
  one.rdpState.blendColor = 0xFF;
  rglSetCombiner(one, 0);
  EXPECT_EQ(rglNbCombiners, 11);
  EXPECT_EQ(currentProgram(), oneProgram);
  EXPECT_EQ(rglCombiners[7].flags, 0);
  EXPECT_EQ(rglCombiners[10].flags, RGL_COMBINER_FLAG_TEX0_ONLY);
}

TEST_F(Combiner, TheProgramAfterAFullCacheEmptiesIt) {
  rglRenderChunk_t chunk =
      testChunk(testCombineWords(kShade, kShade), testOtherModes(RDP_CYCLE_1CYCLE, 0));
  std::vector<GLhandleARB> programs;
  // 16 colour sub A codes times 8 alpha multiply codes: 128 distinct programs.
  for (unsigned i = 0; i < RGL_MAX_COMBINERS; i++) {
    TestCombinerCycle c = kShade;
    c.saRGB = i & 15;
    c.mA = i >> 4;
    chunk.rdpState.combineModes = testCombineWords({}, c);
    rglSetCombiner(chunk, 0);
    programs.push_back(currentProgram());
    ASSERT_EQ(rglNbCombiners, (int)i + 1);
  }
  for (GLhandleARB p : programs) ASSERT_TRUE(glIsProgram(p));
  rglSetCombiner(chunk, 0);  // the last one again: a hit
  EXPECT_EQ(rglNbCombiners, RGL_MAX_COMBINERS);

  chunk.rdpState.combineModes = testCombineWords(kShade, kShade);
  rglSetCombiner(chunk, RGL_COMBINER_FLAG_8BIT);
  EXPECT_EQ(rglNbCombiners, 1);
  EXPECT_EQ(rglCombiners[0].flags, RGL_COMBINER_FLAG_8BIT);
  EXPECT_EQ(rglCombiners[0].combineModes.w0, chunk.rdpState.combineModes.w0);
  EXPECT_EQ(rglCombiners[0].combineModes.w1, chunk.rdpState.combineModes.w1);
  EXPECT_EQ(rglCombiners[0].shader->program, currentProgram());
  for (size_t i = 0; i < programs.size(); i++)
    EXPECT_FALSE(glIsProgram(programs[i])) << "program " << i << " survived";

  // The first of the 128 is made again.
  TestCombinerCycle c = kShade;
  c.saRGB = 0;
  c.mA = 0;
  chunk.rdpState.combineModes = testCombineWords({}, c);
  rglSetCombiner(chunk, 0);
  EXPECT_EQ(rglNbCombiners, 2);

  rglClearCombiners();
  EXPECT_EQ(rglNbCombiners, 0);
}

TEST_F(Combiner, ProgramsComputeTheCombinerWithLiveColours) {
  openTarget(0, 0, 0, 0);
  // (PRIM - ENV) * SHADE + ENV; alpha PRIM.
  const TestCombinerCycle lerp = {3, 5, 4, 5, 7, 7, 7, 3};
  rglRenderChunk_t chunk =
      testChunk(testCombineWords(lerp, lerp), testOtherModes(RDP_CYCLE_1CYCLE, 0));
  chunk.rdpState.primColor = 0xFF8000C0;
  chunk.rdpState.envColor = 0x00FF4010;
  rglSetCombiner(chunk, 0);
  drawQuad(0.5f, 0.25f, 1.0f, 1.0f);
  // r = 1 * 0.5, g = (128 - 255) / 255 * 0.25 + 1, b = (0 - 64) / 255 + 64 / 255.
  expectTarget("lerp", 128, 223, 0, 192);

  // New colours, the same program.
  chunk.rdpState.primColor = 0x00FF0040;
  chunk.rdpState.envColor = 0x000000FF;
  rglSetCombiner(chunk, 0);
  EXPECT_EQ(rglNbCombiners, 1);
  drawQuad(1.0f, 0.5f, 0.5f, 1.0f);
  expectTarget("lerp_new_colours", 0, 128, 0, 64);

  // An 8-bit image gets the first channel in all four.
  rglSetCombiner(chunk, RGL_COMBINER_FLAG_8BIT);
  chunk.rdpState.primColor = 0x60FF00FF;
  chunk.rdpState.envColor = 0;
  rglSetCombiner(chunk, RGL_COMBINER_FLAG_8BIT);
  drawQuad(1.0f, 1.0f, 1.0f, 1.0f);
  expectTarget("eight_bit", 0x60, 0x60, 0x60, 0x60);

  // Fill mode draws the fill colour.
  rglRenderChunk_t fill = testChunk(testCombineWords({}, {}), testOtherModes(RDP_CYCLE_FILL, 0));
  fill.rdpState.fillColor = 31u << 11 | 0u << 6 | 31u << 1 | 1u;
  rglSetCombiner(fill, 0);
  drawQuad(0, 1, 0, 0);
  expectTarget("fill", 255, 0, 255, 255);
}

TEST_F(Combiner, SecondCycleReadsTheOtherTexture) {
  openTarget(0, 0, 0, 0);
  bindTexel(0, 255, 0, 0, 255);
  bindTexel(2, 0, 255, 0, 128);
  // Cycle 0 passes TEXEL0 on; cycle 1 outputs its TEXEL0 code (colour and alpha). The
  // blender reads memory in both cycles, so the program leaves the combiner's output alone.
  const TestCombinerCycle tex0 = {15, 15, 31, 1, 7, 7, 7, 1};
  uint32_t w1 =
      TEST_OM_FORCE_BLEND | testBlenderBits(0, 0, 0, 1, 0) | testBlenderBits(1, 1, 0, 0, 0);
  rglRenderChunk_t chunk =
      testChunk(testCombineWords(tex0, tex0), testOtherModes(RDP_CYCLE_2CYCLE, w1));
  rglSetCombiner(chunk, 0);
  drawQuad(0, 0, 0, 0);
  expectTarget("two_cycle_swap", 0, 255, 0, 128);
  rglSetCombiner(chunk, RGL_COMBINER_FLAG_TEX0_ONLY);
  drawQuad(0, 0, 0, 0);
  expectTarget("two_cycle_tex0_only", 255, 0, 0, 255);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  // Without force blend, blender cycle 0 (all selectors zero) runs in the program and
  // writes alpha 1.
  chunk.rdpState.otherModes.w1 = 0;
  rglSetCombiner(chunk, 0);
  drawQuad(0, 0, 0, 0);
  expectTarget("two_cycle_no_force_blend", 0, 255, 0, 255);
  // One cycle runs the second cycle's fields, where TEXEL1 is the second texture and
  // TEXEL0 the first; the first cycle's fields are not read.
  const TestCombinerCycle tex1 = {15, 15, 31, 2, 7, 7, 7, 2};
  chunk = testChunk(testCombineWords(tex0, tex1), testOtherModes(RDP_CYCLE_1CYCLE, 0));
  rglSetCombiner(chunk, 0);
  drawQuad(0, 0, 0, 0);
  expectTarget("one_cycle_tex1", 0, 255, 0, 128);
  chunk = testChunk(testCombineWords(tex1, tex0), testOtherModes(RDP_CYCLE_1CYCLE, 0));
  rglSetCombiner(chunk, 0);
  drawQuad(0, 0, 0, 0);
  expectTarget("one_cycle_tex0", 255, 0, 0, 255);
}

// Alpha compare passes a pixel whose alpha is at least the blend alpha, compared as
// 8-bit values: a threshold of 0 passes alpha 0, and one program follows the live blend
// alpha, in one-cycle mode (the shade's alpha) and in copy mode (the texel's) alike.
TEST_F(Combiner, AlphaCompareAgainstBlendAlpha) {
  openTarget(0, 0, 1, 1);
  const struct {
    const char* name;
    uint8_t blendAlpha, alpha;
    bool drawn;
  } cases[] = {
      {"threshold_0_alpha_0", 0x00, 0x00, true},
      {"threshold_1_alpha_0", 0x01, 0x00, false},
      {"equal", 0x80, 0x80, true},
      {"one_below", 0x81, 0x80, false},
      {"one_above", 0x7F, 0x80, true},
      {"threshold_0_again", 0x00, 0x00, true},
      {"full", 0xFF, 0xFF, true},
  };
  rglRenderChunk_t one = testChunk(testCombineWords(kShade, kShade),
                                   testOtherModes(RDP_CYCLE_1CYCLE, TEST_OM_ALPHA_COMPARE));
  rglRenderChunk_t copy =
      testChunk(testCombineWords({}, {}), testOtherModes(RDP_CYCLE_COPY, TEST_OM_ALPHA_COMPARE));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear(0, 0, 1, 1);
    one.rdpState.blendColor = c.blendAlpha;
    rglSetCombiner(one, 0);
    drawQuad(1, 0, 0, c.alpha / 255.0f);
    if (c.drawn)
      expectTarget("one_cycle", 255, 0, 0, c.alpha);
    else
      expectTarget("one_cycle", 0, 0, 255, 255);

    clear(0, 0, 1, 1);
    bindTexel(0, 255, 0, 0, c.alpha);
    copy.rdpState.blendColor = c.blendAlpha;
    rglSetCombiner(copy, 0);
    drawQuad(0, 0, 0, 0);
    if (c.drawn)
      expectTarget("copy", 255, 0, 0, c.alpha);
    else
      expectTarget("copy", 0, 0, 255, 255);
  }
  EXPECT_EQ(rglNbCombiners, 2);

  // Coverage times alpha with alpha-coverage select: below one half is discarded.
  clear(0, 0, 1, 1);
  one.rdpState.otherModes = testOtherModes(RDP_CYCLE_1CYCLE, 0x3000);
  rglSetCombiner(one, 0);
  drawQuad(1, 0, 0, 0.25f);
  expectTarget("coverage_discarded", 0, 0, 255, 255);
  drawQuad(1, 0, 0, 0.75f);
  expectTarget("coverage_kept", 255, 0, 0, 191);
}

TEST_F(Combiner, BlendingKeepsDestinationAlpha) {
  openTarget(0, 0, 1, 0.6f);
  // Force blend: combined colour by shade alpha, memory by one minus it.
  uint32_t w1 = TEST_OM_FORCE_BLEND | testBlenderBits(0, 0, 2, 1, 0);
  rglRenderChunk_t chunk =
      testChunk(testCombineWords(kShade, kShade), testOtherModes(RDP_CYCLE_1CYCLE, w1));
  rglSetCombiner(chunk, 0);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  GLint srcRgb, dstRgb, srcAlpha, dstAlpha;
  glGetIntegerv(GL_BLEND_SRC_RGB, &srcRgb);
  glGetIntegerv(GL_BLEND_DST_RGB, &dstRgb);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &srcAlpha);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &dstAlpha);
  EXPECT_EQ(srcRgb, GL_SRC_ALPHA);
  EXPECT_EQ(dstRgb, GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(srcAlpha, GL_ZERO);
  EXPECT_EQ(dstAlpha, GL_ONE);
  drawQuad(1, 0, 0, 0.25f);
  expectTarget("blend_keeps_alpha", 64, 0, 191, 153);

  // 8-bit images blend all four channels alike.
  rglSetCombiner(chunk, RGL_COMBINER_FLAG_8BIT);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &srcAlpha);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &dstAlpha);
  EXPECT_EQ(srcAlpha, GL_SRC_ALPHA);
  EXPECT_EQ(dstAlpha, GL_ONE_MINUS_SRC_ALPHA);

  // Force blend off: blending is switched off again, the program writes what it computes.
  chunk.rdpState.otherModes.w1 &= ~TEST_OM_FORCE_BLEND;
  rglSetCombiner(chunk, 0);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  drawQuad(0, 1, 0, 0.25f);
  expectTarget("no_blend", 0, 255, 0, 64);

  // A cache hit sets the blend state of its entry again.
  chunk.rdpState.otherModes.w1 |= TEST_OM_FORCE_BLEND;
  rglSetCombiner(chunk, 0);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  glGetIntegerv(GL_BLEND_DST_ALPHA, &dstAlpha);
  EXPECT_EQ(dstAlpha, GL_ONE);
  EXPECT_EQ(rglNbCombiners, 3);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace
