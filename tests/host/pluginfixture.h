// One plugin per test process, loaded with dlopen as a host loads it and never unloaded
// (its worker thread lives as long as the library), and the settings file of the test's
// own working directory.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "testhost.h"

inline TestHost& pluginHost() {
  static TestHost* host = [] {
    TestHost* h = new TestHost;
    if (!h->load()) fprintf(stderr, "cannot load the plugin: %s\n", h->error().c_str());
    return h;
  }();
  return *host;
}

inline bool pluginLoaded() { return pluginHost().library() != nullptr; }

inline void writeSettingsFile(const std::string& text) {
  mkdir("Plugin", 0755);
  FILE* f = fopen("Plugin/brindor.conf", "w");
  if (!f) return;
  fputs(text.c_str(), f);
  fclose(f);
}

// Without a display the screen cannot open; commands must run all the same. Tests that
// call this are independent of an X server.
inline void runWithoutDisplay() { setenv("DISPLAY", "", 1); }
