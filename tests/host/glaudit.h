// The OpenGL error audit of window tests. Including this header in a test file turns the
// renderer's audit on (BRINDOR_GL_DEBUG=1, seen by the linked core and by libbrindor.so
// alike) and checks that every test of the file ends with no OpenGL error:
//  - white-box, the core's own counter (rglAuditErrors) must not have moved;
//  - through dlopen, the library's "brindor: N OpenGL errors" lines, printed at each close
//    of its renderer, must all say 0. Standard error is kept in a file of the test's
//    working directory meanwhile and copied back after the test, so a crash leaves it.
// A test with errors is named on standard error and fails the program at its end.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "glaudit_parse.h"
#include "renderer/rgl_glaudit.h"

namespace glaudit {

class Listener : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& info) override {
    errorsBefore_ = rglAuditErrors();
    path_ = std::string("stderr-") + info.test_suite_name() + "." + info.name() + ".log";
    for (char& c : path_)
      if (c == '/') c = '_';
    fflush(stderr);
    saved_ = dup(2);
    file_ = fopen(path_.c_str(), "w+");
    if (file_ && saved_ >= 0) dup2(fileno(file_), 2);
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    fflush(stderr);
    std::string text;
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
    if (file_) {
      rewind(file_);
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
      fclose(file_);
      file_ = nullptr;
      unlink(path_.c_str());
    }
    fputs(text.c_str(), stderr);
    int errors = rglAuditErrors() - errorsBefore_;
    int reported = reportedErrors(text);
    // The core's own report repeats its counter: count those errors once.
    if (reported > errors) errors = reported;
    if (errors > 0) {
      fprintf(stderr, "GL audit: %s.%s ended with %d OpenGL errors\n", info.test_suite_name(),
              info.name(), errors);
      failed().push_back(std::string(info.test_suite_name()) + "." + info.name());
    }
  }
  static std::vector<std::string>& failed() {
    static std::vector<std::string> names;
    return names;
  }

 private:
  int errorsBefore_ = 0;
  int saved_ = -1;
  FILE* file_ = nullptr;
  std::string path_;
};

// A failure recorded after a test has ended is not counted by the test, so the program's
// end reports the tests with errors as one failure of its own.
class Environment : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const std::string& name : Listener::failed())
      ADD_FAILURE() << name << " ended with OpenGL errors (see its output)";
  }
};

inline bool enable() {
  setenv("BRINDOR_GL_DEBUG", "1", 1);
  ::testing::UnitTest::GetInstance()->listeners().Append(new Listener);
  ::testing::AddGlobalTestEnvironment(new Environment);
  return true;
}

static const bool enabled = enable();

}  // namespace glaudit
