// Replays every case of the conformance set through brindor-replay (and so through
// libbrindor.so, loaded as a host loads it), compares the last presented frame with the
// case's reference picture and prints one line a case and the number that agree. With
// --floor it fails when fewer agree than the number kept in that file.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/conformance/compare.h"
#include "tools/common/png_io.h"

extern char** environ;

namespace fs = std::filesystem;
using conformance::Agreement;
using conformance::RgbPicture;

namespace {

const char kUsage[] =
    "usage: conformance --cases DIR --replay PATH --work DIR [--artifacts DIR] [--floor FILE]\n"
    "  --cases DIR      the conformance set: cases.tsv, NAME.brcap and NAME.png\n"
    "  --replay PATH    brindor-replay\n"
    "  --work DIR       scratch directory for the replayed frames and logs\n"
    "  --artifacts DIR  where a case that does not agree leaves its frame, reference and\n"
    "                   difference picture\n"
    "  --floor FILE     fail when fewer cases agree than the number in FILE\n";

// The pictures a case that does not agree leaves, after its name.
const char* const kArtifactSuffixes[] = {"-frame.png", "-reference.png", "-difference.png"};
enum { kFrameArtifact, kReferenceArtifact, kDifferenceArtifact };

struct Options {
  std::string cases, replay, work, artifacts, floor;
};

[[noreturn]] void usage(const char* why) {
  fprintf(stderr, "conformance: %s\n%s", why, kUsage);
  exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (i + 1 >= argc) usage(("missing value after " + a).c_str());
    std::string v = argv[++i];
    if (a == "--cases") {
      o.cases = v;
    } else if (a == "--replay") {
      o.replay = v;
    } else if (a == "--work") {
      o.work = v;
    } else if (a == "--artifacts") {
      o.artifacts = v;
    } else if (a == "--floor") {
      o.floor = v;
    } else {
      usage(("unknown option " + a).c_str());
    }
  }
  if (o.cases.empty() || o.replay.empty() || o.work.empty())
    usage("--cases, --replay and --work are needed");
  return o;
}

// The first column of each line of cases.tsv after its header.
std::vector<std::string> readCaseNames(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> names;
  std::string line;
  if (!std::getline(in, line)) return names;
  while (std::getline(in, line))
    if (!line.empty()) names.push_back(line.substr(0, line.find('\t')));
  return names;
}

// Runs brindor-replay on the capture with its output into `log`; returns its exit status,
// or -1 when it could not be started or did not exit by itself.
int runReplay(const std::string& replay, const std::string& capture, const std::string& outDir,
              const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<std::string> args = {replay, capture, "--out", outDir, "--quiet"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int err = posix_spawn(&pid, replay.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err) return -1;
  int status;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The frame-NNNN.png of the highest number in `dir`, or "" when there is none.
std::string lastFrame(const std::string& dir) {
  std::string best;
  long bestNumber = -1;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    long number;
    char tail[8];
    if (sscanf(name.c_str(), "frame-%ld%7s", &number, tail) != 2 || strcmp(tail, ".png")) continue;
    if (number > bestNumber) {
      bestNumber = number;
      best = e.path().string();
    }
  }
  return best;
}

bool readPicture(const std::string& path, RgbPicture& picture) {
  std::vector<uint32_t> pixels;
  int w, h;
  if (pngReadRgba(path.c_str(), pixels, &w, &h)) return false;
  picture = conformance::fromRgba(pixels, w, h);
  return true;
}

void writePicture(const std::string& path, const RgbPicture& picture) {
  std::vector<uint32_t> pixels = conformance::toRgba(picture);
  if (pngWriteRgba(path.c_str(), pixels.data(), picture.width, picture.height))
    fprintf(stderr, "conformance: cannot write %s\n", path.c_str());
}

// Replays one case and compares it; prints its line and returns whether it agrees.
bool runCase(const Options& o, const std::string& name) {
  std::string frames = o.work + "/" + name;
  fs::remove_all(frames);
  fs::create_directories(frames);
  std::string log = o.work + "/" + name + ".log";
  std::string refPath = o.cases + "/" + name + ".png";
  RgbPicture ref, frame;
  if (!readPicture(refPath, ref)) {
    printf("%-24s  cannot read the reference %s\n", name.c_str(), refPath.c_str());
    return false;
  }
  int status = runReplay(o.replay, o.cases + "/" + name + ".brcap", frames, log);
  std::string last = lastFrame(frames);
  const char* failure = nullptr;
  if (status != 0)
    failure = "replay failed";
  else if (last.empty())
    failure = "no frame presented";
  else if (!readPicture(last, frame))
    failure = "cannot read the frame";
  if (failure) {
    printf("%-24s  %s (exit status %d), see %s\n", name.c_str(), failure, status, log.c_str());
    if (!o.artifacts.empty())
      writePicture(o.artifacts + "/" + name + kArtifactSuffixes[kReferenceArtifact], ref);
    return false;
  }
  Agreement a = conformance::compare(frame, ref);
  bool agrees = conformance::agrees(a);
  printf("%-24s %7.2f %%  %6.2f dB  shift %+d %+d  %s\n", name.c_str(), a.share * 100, a.psnr, a.dx,
         a.dy, agrees ? "agrees" : "does not agree");
  if (!agrees && !o.artifacts.empty()) {
    std::string base = o.artifacts + "/" + name;
    writePicture(base + kArtifactSuffixes[kFrameArtifact], frame);
    writePicture(base + kArtifactSuffixes[kReferenceArtifact], ref);
    writePicture(base + kArtifactSuffixes[kDifferenceArtifact],
                 conformance::differencePicture(frame, ref, a));
  }
  return agrees;
}

// Pictures of an earlier run would stand for cases that may agree now; only this program's
// own files go.
void clearArtifacts(const std::string& dir) {
  fs::create_directories(dir);
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    for (const char* suffix : kArtifactSuffixes)
      if (name.size() > strlen(suffix) &&
          name.compare(name.size() - strlen(suffix), std::string::npos, suffix) == 0)
        fs::remove(e.path());
  }
}

int readFloor(const std::string& path) {
  std::ifstream in(path);
  int floor;
  if (!(in >> floor)) {
    fprintf(stderr, "conformance: cannot read a number from %s\n", path.c_str());
    exit(2);
  }
  return floor;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parseOptions(argc, argv);
  std::vector<std::string> names = readCaseNames(o.cases + "/cases.tsv");
  if (names.empty()) {
    fprintf(stderr, "conformance: no cases in %s/cases.tsv\n", o.cases.c_str());
    return 2;
  }
  fs::create_directories(o.work);
  if (!o.artifacts.empty()) clearArtifacts(o.artifacts);
  int agreeing = 0;
  for (const std::string& name : names) {
    agreeing += runCase(o, name);
    fflush(stdout);
  }
  int status = 0;
  if (!o.floor.empty()) {
    int floor = readFloor(o.floor);
    if (agreeing < floor) {
      fprintf(stderr, "conformance: fewer cases agree than the floor of %d in %s\n", floor,
              o.floor.c_str());
      status = 1;
    } else if (agreeing > floor) {
      fprintf(stderr, "conformance: more cases agree than the floor of %d: raise it in %s\n", floor,
              o.floor.c_str());
    }
  }
  if (!o.artifacts.empty() && agreeing < (int)names.size())
    fprintf(stderr, "conformance: pictures of the cases that do not agree are in %s\n",
            o.artifacts.c_str());
  printf("conformance: %d of %zu cases agree\n", agreeing, names.size());
  return status;
}
