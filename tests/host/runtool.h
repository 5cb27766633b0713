// Running the project's command-line programs from tests: the built binary, with its
// standard input, output, error and exit status.
#pragma once

#include <string>
#include <vector>

struct RunResult {
  int status;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
  long maxRssKb;  // the largest resident set the program had, in KB
};

// Runs `program` with `args`, `input` on its standard input; its output goes through
// files in the test's working directory, so no pipe can fill up and block either side.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& input = "");

std::string readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::string& bytes);
