// A screen open with no X server at all: DISPLAY is taken away before anything talks
// to X. The open fails with a message, makes no context and runs no OpenGL call; the
// host's calls around it go on without crashing.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "corehost.h"
#include "glaudit.h"
#include "plugin/plugin.h"
#include "plugin/screen.h"
#include "renderer/rgl.h"
#include "stdcapture.h"
#include "testhost.h"

namespace {

class NoDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("DISPLAY");
    mkdir("Plugin", 0755);
    FILE* f = fopen("Plugin/brindor.conf", "w");
    if (f) {
      fputs("threaded = 0\n", f);
      fclose(f);
    }
  }
};

struct WindowCase {
  const char* name;
  unsigned long window;  // what the host passes as its window
};
const WindowCase kWindows[] = {{"host_window", 0x2a00007}, {"no_window", 0}};

// White-box: rglOpenScreen itself, windowed and fullscreen, with and without a host
// window id.
TEST_F(NoDisplay, OpenFailsWithAMessageAndNoContext) {
  TestHost host;
  host.bind(coreApi());
  for (const WindowCase& c : kWindows) {
    for (int status : {RGL_STATUS_WINDOWED, RGL_STATUS_FULLSCREEN}) {
      SCOPED_TRACE(testing::Message() << c.name << " status " << status);
      host.info().hWnd = (HWND)c.window;
      host.info().hStatusBar = (HWND)0x2a00009;
      host.init();
      rglStatus = rglNextStatus = status;
      TestStdCapture err(2), out(1);
      ASSERT_TRUE(err.start());
      ASSERT_TRUE(out.start());
      int result = rglOpenScreen();
      std::string printed = out.stop();
      std::string message = err.stop();
      EXPECT_EQ(result, -1);
      EXPECT_EQ(rglScreenContext, nullptr);
      EXPECT_FALSE(rglHasContext());
      EXPECT_NE(message.find("cannot open the X display"), std::string::npos) << message;
      // The renderer never starts, so it makes no OpenGL call.
      EXPECT_EQ(printed.find("rglInit()"), std::string::npos) << printed;
      rglSwapBuffers();
      rglCloseScreen();
      EXPECT_FALSE(rglHasContext());
      EXPECT_EQ(rglStatus, status);
    }
  }
  rglStatus = rglNextStatus = RGL_STATUS_CLOSED;
}

// Through the plugin interface: a game's whole life without a screen.
TEST_F(NoDisplay, HostCallsAroundAFailedOpenDoNotCrash) {
  for (const WindowCase& c : kWindows) {
    SCOPED_TRACE(c.name);
    TestHost host;
    ASSERT_TRUE(host.load()) << host.error();
    host.info().hWnd = (HWND)c.window;
    ASSERT_NE(host.init(), 0);
    host.setVi(0x100000);
    TestStdCapture out, err(2);
    ASSERT_TRUE(out.start());
    ASSERT_TRUE(err.start());
    host.api().RomOpen();
    host.run(0x200000, {rdpcmd::setColorImage(0, 2, 320, 0x100000), rdpcmd::setFillColor(0),
                        rdpcmd::fillRect(0, 0, 319 << 2, 239 << 2), rdpcmd::syncFull()});
    host.api().UpdateScreen();
    host.api().ChangeWindow();
    host.run(0x200100, {rdpcmd::syncFull()});
    host.api().RomClosed();
    std::string message = err.stop();
    std::string printed = out.stop();
    EXPECT_NE(message.find("cannot open the X display"), std::string::npos) << message;
    EXPECT_EQ(printed.find("rglInit()"), std::string::npos) << printed;
  }
}

}  // namespace
