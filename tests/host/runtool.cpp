/*
 * Runs a program in a forked child whose standard streams are redirected to files, then reads
 * those files once the child has ended. The file names are fixed, so two runs at once in one
 * directory would overwrite each other's.
 */
#include "runtool.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// A file that cannot be opened reads as an empty string.
std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& input) {
  writeFileBytes("tool_stdin", input);
  RunResult r{-1, "", "", 0};
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("tool_stdin", O_RDONLY);
    const int out = open("tool_stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("tool_stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // `_exit` skips the exit handlers and stdio buffers inherited from the test process.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when `execv` fails, so the caller sees status 127.
    _exit(127);
  }
  if (pid <= 0) return r;
  int wstatus = 0;
  struct rusage usage;
  if (wait4(pid, &wstatus, 0, &usage) != pid) return r;
  r.maxRssKb = usage.ru_maxrss;
  // A child killed by a signal keeps status -1, but its output is still collected.
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  r.out = readFileBytes("tool_stdout");
  r.err = readFileBytes("tool_stderr");
  return r;
}
