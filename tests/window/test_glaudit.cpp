// The OpenGL error audit itself, on a real context: errors are counted once each and
// reported at the renderer's close, nothing is counted with the audit off, and the test
// listener of glaudit.h reads the report lines of a library it cannot link against.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "glaudit_parse.h"
#include "plugin/screen.h"
#include "renderer/rgl.h"
#include "renderer/rgl_gl.h"
#include "renderer/rgl_glaudit.h"
#include "stdcapture.h"
#include "xwindow.h"

namespace {

class GLAudit : public ::testing::Test {
 protected:
  TestGLContext ctx_;
  void SetUp() override {
    ASSERT_TRUE(testHaveDisplay()) << "window tests need an X server (xvfb-run)";
    ASSERT_TRUE(ctx_.open(320, 240));
    rglSurface.width = 320;
    rglSurface.height = 240;
  }
  void TearDown() override {
    unsetenv("BRINDOR_GL_DEBUG");
    ctx_.close();
  }
  // Two invalid calls: an unknown capability and a texture of negative size.
  static void makeTwoErrors() {
    glEnable(0x7FFF);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, -4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
};

TEST_F(GLAudit, CountsErrorsAndReportsThemAtClose) {
  setenv("BRINDOR_GL_DEBUG", "1", 1);
  rglInit();
  int before = rglAuditErrors();
  makeTwoErrors();
  EXPECT_EQ(rglAuditErrors(), before + 2);
  // A valid call adds nothing.
  glEnable(GL_BLEND);
  EXPECT_EQ(rglAuditErrors(), before + 2);

  TestStdCapture err(2);
  ASSERT_TRUE(err.start());
  rglClose();
  std::string text = err.stop();
  EXPECT_NE(text.find("brindor: 2 OpenGL errors\n"), std::string::npos) << text;
  EXPECT_EQ(glaudit::reportedErrors(text), 2) << text;

  // The report counts from the last one on.
  ASSERT_TRUE(err.start());
  rglClose();
  text = err.stop();
  EXPECT_NE(text.find("brindor: 0 OpenGL errors\n"), std::string::npos) << text;
  EXPECT_EQ(glaudit::reportedErrors(text), 0) << text;
}

TEST_F(GLAudit, OffCountsNothing) {
  for (const char* value : {"", "0"}) {
    SCOPED_TRACE(std::string("BRINDOR_GL_DEBUG=") + value);
    // A fresh context: debug output is a per-context switch.
    ctx_.close();
    ASSERT_TRUE(ctx_.open(320, 240));
    setenv("BRINDOR_GL_DEBUG", value, 1);
    rglInit();
    int before = rglAuditErrors();
    makeTwoErrors();
    EXPECT_EQ(rglAuditErrors(), before);
    while (glGetError() != GL_NO_ERROR) {
    }
    rglClose();
  }
}

TEST(GLAuditReport, ReadsTheReportLines) {
  const struct {
    const char* text;
    int errors;
  } cases[] = {
      {"", 0},
      {"rglClose()\nbrindor: 0 OpenGL errors\n", 0},
      {"brindor: 3 OpenGL errors\n", 3},
      {"brindor: OpenGL error: GL_INVALID_ENUM in glEnable\nbrindor: 1 OpenGL errors\n", 1},
      {"brindor: 2 OpenGL errors\nx\nbrindor: 5 OpenGL errors\n", 7},
      {"brindor: all 64 render buffers in use\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(glaudit::reportedErrors(c.text), c.errors) << c.text;
}

}  // namespace
