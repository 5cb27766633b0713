// Reads the OpenGL error audit's report lines out of a program's standard error.
#pragma once

#include <stdio.h>

#include <string>

namespace glaudit {

// The errors the "brindor: N OpenGL errors" lines of `text` add up to.
inline int reportedErrors(const std::string& text) {
  int errors = 0;
  size_t at = 0;
  const std::string tag = "brindor: ";
  while ((at = text.find(tag, at)) != std::string::npos) {
    at += tag.size();
    int n = 0;
    char word[16] = {0};
    if (sscanf(text.c_str() + at, "%d OpenGL error%15s", &n, word) == 2 && n > 0) errors += n;
  }
  return errors;
}

}  // namespace glaudit
