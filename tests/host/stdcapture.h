// Captures what the code under test writes to a standard stream (file descriptor 1 or
// 2, through stdio or directly) between start() and stop().
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

class TestStdCapture {
 public:
  explicit TestStdCapture(int fd = 1) : fd_(fd) {}
  ~TestStdCapture() {
    if (saved_ >= 0) stop();
  }
  bool start() {
    fflush(fd_ == 1 ? stdout : stderr);
    file_ = tmpfile();
    if (!file_) return false;
    saved_ = dup(fd_);
    if (saved_ < 0) return false;
    return dup2(fileno(file_), fd_) >= 0;
  }
  // Restores the stream and returns everything written to it meanwhile.
  std::string stop() {
    std::string text;
    if (saved_ < 0) return text;
    fflush(fd_ == 1 ? stdout : stderr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    fclose(file_);
    file_ = nullptr;
    return text;
  }

 private:
  int fd_;
  int saved_ = -1;
  FILE* file_ = nullptr;
};
