// GLSL programs through the ARB shader objects, on a bare context under Xvfb: compile
// logs on standard output, drawing with a program and without one, deletion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "glaudit.h"
#include "renderer/rgl.h"
#include "renderer/rgl_gl.h"
#include "stdcapture.h"
#include "xwindow.h"

namespace {

const char* kVertexOk =
    "void main()\n"
    "{\n"
    "  gl_Position = ftransform();\n"
    "  gl_FrontColor = gl_Color;\n"
    "}\n";
const char* kVertexBad =
    "void main()\n"
    "{\n"
    "  gl_Position = ftransform() +;\n"
    "}\n";
const char* kFragmentOk =
    "void main()\n"
    "{\n"
    "  gl_FragColor = vec4(1.0, 0.5, 0.25, 1.0);\n"
    "}\n";
const char* kFragmentBad =
    "void main()\n"
    "{\n"
    "  gl_FragColor = vec4(1.0, 0.5;\n"
    "}\n";

std::string infoLog(GLhandleARB object) {
  GLint length = 0;
  glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
  if (length <= 0) return "";
  std::vector<char> buf(length + 1, 0);
  glGetInfoLogARB(object, length, nullptr, buf.data());
  return buf.data();
}

GLint compiled(GLhandleARB object) {
  GLint status = 0;
  glGetObjectParameterivARB(object, GL_OBJECT_COMPILE_STATUS_ARB, &status);
  return status;
}

class Shader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testHaveDisplay()) << "no X display";
    ASSERT_TRUE(gl.open(kSize, kSize)) << "no OpenGL context";
  }
  void TearDown() override { gl.close(); }

  // Fills the viewport with one quad in the current colour and reads it back.
  TestPicture drawQuad() {
    glViewport(0, 0, kSize, kSize);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_QUADS);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
    glFinish();
    TestPicture pic;
    pic.width = pic.height = kSize;
    pic.pixels.resize(kSize * kSize);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pic.pixels.data());
    return pic;
  }

  // Counts the pixels whose colour is not exactly `want` (0.5 and 0.25 become 128 and
  // 64 in 8-bit channels); saves the picture when there is one.
  int countWrong(const TestPicture& pic, uint32_t want, const char* name) {
    int wrong = 0;
    for (uint32_t p : pic.pixels)
      if (pixR(p) != pixR(want) || pixG(p) != pixG(want) || pixB(p) != pixB(want)) wrong++;
    if (wrong) testSaveArtifact(name, pic);
    return wrong;
  }

  static const int kSize = 32;
  TestGLContext gl;
};

struct LogCase {
  const char* name;
  const char* vertex;
  const char* fragment;
  bool vertexFails, fragmentFails;
};

// Each failing shader prints its own source, a line break and its log, vertex first,
// and nothing follows the log; a shader that compiles prints nothing. The record comes
// back with three handles all the same.
TEST_F(Shader, CompileLogsFollowTheirSourceAndNothingFollowsTheLog) {
  const LogCase cases[] = {
      {"vertex_bad", kVertexBad, kFragmentOk, true, false},
      {"fragment_bad", kVertexOk, kFragmentBad, false, true},
      {"both_bad", kVertexBad, kFragmentBad, true, true},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestStdCapture out;
    ASSERT_TRUE(out.start());
    rglShader_t* s = rglCreateShader(c.vertex, c.fragment);
    std::string printed = out.stop();
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->vertexShader, 0u);
    EXPECT_NE(s->fragmentShader, 0u);
    EXPECT_NE(s->program, 0u);
    EXPECT_NE(s->vertexShader, s->fragmentShader);
    EXPECT_EQ(compiled(s->vertexShader), c.vertexFails ? 0 : 1);
    EXPECT_EQ(compiled(s->fragmentShader), c.fragmentFails ? 0 : 1);

    std::string expected;
    if (c.vertexFails) {
      std::string log = infoLog(s->vertexShader);
      ASSERT_FALSE(log.empty());
      expected += std::string(c.vertex) + "\n" + log;
    }
    if (c.fragmentFails) {
      std::string log = infoLog(s->fragmentShader);
      ASSERT_FALSE(log.empty());
      expected += std::string(c.fragment) + "\n" + log;
    }
    EXPECT_EQ(printed, expected);
    rglDeleteShader(s);
  }
}

// A good program prints nothing, draws what its fragment source says, and binding null
// returns drawing to the fixed-function pipeline.
TEST_F(Shader, ProgramDrawsAndNullReturnsToFixedFunction) {
  TestStdCapture out;
  ASSERT_TRUE(out.start());
  rglShader_t* s = rglCreateShader(kVertexOk, kFragmentOk);
  EXPECT_EQ(out.stop(), "");
  ASSERT_NE(s, nullptr);

  glColor3ub(0, 255, 0);
  rglUseShader(s);
  EXPECT_EQ(glGetHandleARB(GL_PROGRAM_OBJECT_ARB), s->program);
  EXPECT_EQ(countWrong(drawQuad(), pixRGB(255, 128, 64), "shader_program_quad"), 0);

  rglUseShader(nullptr);
  EXPECT_EQ(glGetHandleARB(GL_PROGRAM_OBJECT_ARB), 0u);
  glColor3ub(0, 255, 0);
  EXPECT_EQ(countWrong(drawQuad(), pixRGB(0, 255, 0), "shader_fixed_quad"), 0);
  rglDeleteShader(s);
}

// Deleting a record releases the program and both shader objects.
TEST_F(Shader, DeleteReleasesTheProgramAndBothShaders) {
  rglShader_t* s = rglCreateShader(kVertexOk, kFragmentOk);
  ASSERT_NE(s, nullptr);
  GLuint program = s->program, vs = s->vertexShader, fs = s->fragmentShader;
  ASSERT_TRUE(glIsProgram(program));
  ASSERT_TRUE(glIsShader(vs));
  ASSERT_TRUE(glIsShader(fs));
  rglDeleteShader(s);
  EXPECT_FALSE(glIsProgram(program));
  EXPECT_FALSE(glIsShader(vs));
  EXPECT_FALSE(glIsShader(fs));
}

// Without the shader entry points (extensions never loaded) nothing is called through
// a null pointer: the record has no objects and binding or deleting it is harmless.
TEST_F(Shader, WithoutEntryPointsNothingCrashes) {
  PFNGLCREATESHADEROBJECTARBPROC saved = glCreateShaderObjectARB;
  glCreateShaderObjectARB = nullptr;
  TestStdCapture err(2);
  ASSERT_TRUE(err.start());
  rglShader_t* s = rglCreateShader(kVertexOk, kFragmentOk);
  std::string message = err.stop();
  glCreateShaderObjectARB = saved;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->program, 0u);
  EXPECT_EQ(s->vertexShader, 0u);
  EXPECT_EQ(s->fragmentShader, 0u);
  EXPECT_NE(message.find("rglCreateShader"), std::string::npos) << message;
  rglUseShader(s);
  EXPECT_EQ(glGetHandleARB(GL_PROGRAM_OBJECT_ARB), 0u);
  rglDeleteShader(s);
}

}  // namespace
