// What brindor-replay leaves and says, as a user meets it: a folder of an earlier run is
// refused or cleared, missing folders are made, outputs that cannot be written are refused
// before anything is replayed, progress suits a log or a terminal, a capture cut short is
// replayed up to the cut, and frame dumps show the image being drawn into.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "plugin/capture.h"
#include "runtool.h"
#include "scripthost.h"
#include "testhost.h"
#include "xwindow.h"

namespace {

using namespace rdpcmd;
using namespace scripthost;

const std::string kReplay = BRINDOR_BUILD_DIR "/brindor-replay";
const std::string kDisasm = BRINDOR_BUILD_DIR "/brindor-disasm";

std::string absolute(const std::string& path) {
  char cwd[4096];
  return std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + path;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The lines of `text` that begin with `prefix`.
std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    at = end + 1;
  }
  return out;
}

TEST(ReplayOutputs, AFolderOfAnEarlierRunIsRefusedOrClearedWithForce) {
  ASSERT_TRUE(testHaveDisplay());
  RunResult first = runProgram(kReplay, {"--out", "used", "--force", "--quiet"});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(readFrames("used").size(), 48u);
  // A dump of an earlier run counts as a frame; a file of the user's does not.
  writeFileBytes("used/vi-0003.png", "old dump");
  writeFileBytes("used/notes.txt", "mine");

  RunResult refused = runProgram(kReplay, {"--out", "used", "--frames", "2", "--quiet"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find(absolute("used") + " holds 49 frames of an earlier run"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  EXPECT_EQ(readFrames("used").size(), 48u) << "a refused run changed the folder";

  RunResult forced = runProgram(kReplay, {"--out", "used", "--frames", "2", "--force", "--quiet"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(readFrames("used").size(), 2u);
  EXPECT_FALSE(exists("used/frame-0002.png"));
  EXPECT_FALSE(exists("used/frame-0047.png"));
  EXPECT_FALSE(exists("used/vi-0003.png"));
  EXPECT_EQ(readFileBytes("used/notes.txt"), "mine");
}

TEST(ReplayOutputs, MissingFoldersAreMadeAndUnwritableOutputsAreRefusedFirst) {
  ASSERT_TRUE(testHaveDisplay());
  system("rm -rf deep");
  RunResult deep =
      runProgram(kReplay, {"--out", "deep/a/b/c", "--frames", "1", "--sheet", "deep/sheets/s.png",
                           "--digest", "deep/d/run.digest", "--quiet"});
  EXPECT_EQ(deep.status, 0) << deep.err;
  EXPECT_EQ(readFrames("deep/a/b/c").size(), 1u);
  EXPECT_TRUE(exists("deep/sheets/s.png"));
  EXPECT_TRUE(exists("deep/d/run.digest"));

  writeFileBytes("plain", "a file, not a folder");
  mkdir("a_folder", 0755);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--out", "plain/x"}, "cannot create " + absolute("plain/x") + ": Not a directory"},
      {{"--out", "plain"}, "cannot use " + absolute("plain") + " as a folder: Not a directory"},
      {{"--sheet", "plain/sheet.png"},
       "cannot use " + absolute("plain") + " as a folder: Not a directory"},
      {{"--sheet", "a_folder"}, "cannot write " + absolute("a_folder") + ": Is a directory"},
      {{"--digest", "plain/run.digest"},
       "cannot use " + absolute("plain") + " as a folder: Not a directory"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string out = "refused-" + std::to_string(n++);
    system(("rm -rf " + out).c_str());
    std::vector<std::string> args = c.args;
    if (args[0] != "--out") args.insert(args.end(), {"--out", out});
    SCOPED_TRACE(args[0] + " " + args[1]);
    RunResult r = runProgram(kReplay, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("brindor-replay: " + c.message), std::string::npos) << r.err;
    // Refused before the replay: no frame anywhere.
    EXPECT_TRUE(readFrames(out).empty());
  }

  // A file that takes no bytes (a full disk): found when it is written, with the reason.
  RunResult full = runProgram(kReplay, {"--digest", "/dev/full", "--frames", "1", "--quiet"});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("cannot write /dev/full: No space left on device"), std::string::npos)
      << full.err;

  for (const char* option : {"--width", "--height"}) {
    RunResult r = runProgram(kReplay, {"--out", "x", option, "5000"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(std::string(option) + " takes a number from 64 to 4096"),
              std::string::npos)
        << r.err;
  }
}

// Runs the replay with its standard error on a terminal; returns what it wrote there.
std::string runOnATerminal(const std::vector<std::string>& args, int* status) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // Standard output stays on the terminal too; only the streams matter here.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kReplay.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kReplay.c_str(), argv.data());
    _exit(127);
  }
  std::string text;
  if (pid < 0) return text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    text.append(buf, (size_t)n);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  close(master);
  *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return text;
}

TEST(ReplayOutputs, ProgressIsPlainLinesInALogAndARewrittenLineOnATerminal) {
  ASSERT_TRUE(testHaveDisplay());
  // Into a file: a line at each tenth of the capture, no carriage return.
  RunResult logged = runProgram(kReplay, {"--out", "progress", "--force"});
  ASSERT_EQ(logged.status, 0) << logged.err;
  EXPECT_EQ(logged.err.find('\r'), std::string::npos) << logged.err;
  std::vector<std::string> lines = linesStarting(logged.err, "brindor-replay: ");
  ASSERT_GE(lines.size(), 6u) << logged.err;
  for (size_t i = 0; i + 1 < lines.size(); i++) {
    SCOPED_TRACE(lines[i]);
    const std::string tenth = std::to_string((i + 1) * 10) + "%,";
    EXPECT_EQ(lines[i].compare(16, tenth.size(), tenth), 0) << "not the tenth in order";
    EXPECT_NE(lines[i].find(" frames/s"), std::string::npos);
  }
  EXPECT_NE(lines.back().find("48 frames"), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find("written to " + absolute("progress")), std::string::npos);

  // --quiet: none of the replay's own lines.
  RunResult quiet = runProgram(kReplay, {"--out", "progress", "--force", "--quiet"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_TRUE(linesStarting(quiet.err, "brindor-replay: ").empty()) << quiet.err;

  // On a terminal: the line is rewritten in place, ending with the summary.
  int status = -1;
  std::string shown = runOnATerminal({"--out", "progress", "--force"}, &status);
  EXPECT_EQ(status, 0) << shown;
  EXPECT_NE(shown.find("\rbrindor-replay: 48 frames"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("brindor-replay: 10%"), std::string::npos) << shown;
}

// The events of a capture: where each starts.
std::vector<size_t> eventOffsets(const std::string& bytes) {
  std::vector<size_t> at;
  captureReader_t r;
  captureEventView_t ev;
  if (captureBegin(r, (const uint8_t*)bytes.data(), bytes.size())) return at;
  for (size_t pos = r.pos; captureNext(r, ev) == CAPTURE_NEXT_EVENT; pos = r.pos) at.push_back(pos);
  return at;
}

bool samePictures(const std::vector<TestPicture>& a, const std::vector<TestPicture>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i].width != b[i].width || a[i].pixels != b[i].pixels) return false;
  return true;
}

// A capture cut inside an event, at several places: the replay writes the frames of the
// events before the cut, exactly those of the same capture ending at that event, says
// where the cut is and exits with 3; the disassembler lists the same lists the same way.
TEST(ReplayOutputs, ACaptureCutShortIsReplayedUpToTheCut) {
  ASSERT_TRUE(testHaveDisplay());
  ASSERT_TRUE(writeScriptCapture("whole.brcap", threeFrames));
  const std::string whole = readFileBytes("whole.brcap");
  const std::vector<size_t> events = eventOffsets(whole);
  ASSERT_GT(events.size(), 12u);
  RunResult full = runProgram(kReplay, {"whole.brcap", "--out", "cut-whole", "--force", "--quiet"});
  ASSERT_EQ(full.status, 0) << full.err;
  const std::vector<TestPicture> allFrames = readFrames("cut-whole");
  ASSERT_EQ(allFrames.size(), 3u);

  // Cuts 3 bytes into a head, and in the middle of events early, midway and last.
  std::vector<size_t> cuts;
  for (size_t k : {(size_t)2, events.size() / 2, events.size() - 4, events.size() - 1}) {
    size_t start = events[k], end = k + 1 < events.size() ? events[k + 1] : whole.size();
    cuts.push_back(k == 2 ? start + 3 : (start + end) / 2);
  }
  std::vector<size_t> frameCounts;
  for (size_t cut : cuts) {
    size_t start = 0;
    for (size_t e : events)
      if (e < cut) start = e;
    SCOPED_TRACE("cut at " + std::to_string(cut) + " inside the event at " + std::to_string(start));
    writeFileBytes("cut.brcap", whole.substr(0, cut));
    writeFileBytes("boundary.brcap", whole.substr(0, start));

    RunResult r = runProgram(kReplay, {"cut.brcap", "--out", "cut-frames", "--force", "--quiet"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(absolute("cut.brcap") + ": capture ends inside an event at offset " +
                         std::to_string(start) + "; replayed up to it"),
              std::string::npos)
        << r.err;
    RunResult b =
        runProgram(kReplay, {"boundary.brcap", "--out", "cut-boundary", "--force", "--quiet"});
    EXPECT_EQ(b.status, 0) << b.err;
    std::vector<TestPicture> frames = readFrames("cut-frames");
    EXPECT_TRUE(samePictures(frames, readFrames("cut-boundary")));
    std::vector<TestPicture> prefix(allFrames.begin(), allFrames.begin() + frames.size());
    EXPECT_TRUE(samePictures(frames, prefix)) << "not the first frames of the whole capture";
    frameCounts.push_back(frames.size());

    RunResult listed = runProgram(kDisasm, {"cut.brcap"});
    RunResult boundary = runProgram(kDisasm, {"boundary.brcap"});
    EXPECT_EQ(listed.status, 3) << listed.err;
    EXPECT_EQ(boundary.status, 0) << boundary.err;
    EXPECT_EQ(listed.out, boundary.out);
    EXPECT_NE(listed.err.find("cut.brcap: capture ends inside an event at offset " +
                              std::to_string(start) + "; listed up to it"),
              std::string::npos)
        << listed.err;
  }
  // The cuts fall before the first frame, between frames and after the last.
  EXPECT_EQ(frameCounts.front(), 0u);
  EXPECT_EQ(frameCounts.back(), 3u);
  EXPECT_TRUE(frameCounts[1] > 0 && frameCounts[1] < 3) << frameCounts[1];
}

// A single-buffered program: the VI shows the image the lists draw into, a red band that
// grows by 60 lines each list (as a program that draws as the beam goes).
const int kBands = 4;
void growingBand(ScriptHost& h) {
  h.vi(kFbA);
  h.call(CAPTURE_CALL_UPDATE_SCREEN);
  for (int k = 0; k < kBands; k++) {
    std::vector<uint64_t> l = ScriptHost::fillBox(kFbA, kRed, 0, 60 * k, 319, 60 * k + 59);
    l.push_back(syncFull());
    h.run(l);
    h.call(CAPTURE_CALL_UPDATE_SCREEN);
  }
}

// The same band drawn by one list with a full sync after each part, into an image the VI
// does not show (the VI shows the other image, cleared blue).
void growingBandInOneListOffscreen(ScriptHost& h) {
  h.fill(kFbA, kBlue, true);
  h.vi(kFbA);
  h.call(CAPTURE_CALL_UPDATE_SCREEN);
  std::vector<uint64_t> l;
  for (int k = 0; k < kBands; k++) {
    for (uint64_t w : ScriptHost::fillBox(kFbB, kRed, 0, 60 * k, 319, 60 * k + 59)) l.push_back(w);
    l.push_back(syncFull());
  }
  h.run(l);
  h.call(CAPTURE_CALL_UPDATE_SCREEN);
}

// The rows of a dump that are red: the band's height, or -1 when a row is neither red
// above the band nor black below it.
int redRows(const TestPicture& p) {
  int rows = 0;
  bool below = false;
  for (int y = 0; y < p.height; y++) {
    int red = 0, black = 0;
    for (int x = 0; x < p.width; x++) {
      red += p.at(x, y) == kShowRed;
      black += p.at(x, y) == kShowBlack;
    }
    if (red == p.width && !below)
      rows++;
    else if (black == p.width)
      below = true;
    else
      return -1;
  }
  return rows;
}

TEST(ReplayOutputs, DumpsShowTheImageBeingDrawnIntoAsItGrows) {
  ASSERT_TRUE(testHaveDisplay());
  ASSERT_TRUE(writeScriptCapture("band.brcap", growingBand));
  ASSERT_TRUE(writeScriptCapture("band-offscreen.brcap", growingBandInOneListOffscreen));
  const struct {
    const char* capture;
    const char* mode;
    std::vector<std::string> options;
    int first;        // the number of the first dump of the band
    bool noneBefore;  // the call before it came before any colour image: no dump
  } cases[] = {
      {"band.brcap", "vi", {}, 1, true},
      {"band.brcap", "vi", {"--threaded", "0"}, 1, true},
      {"band.brcap", "list", {}, 0, false},
      // sync-0000 is the blue image the VI shows.
      {"band-offscreen.brcap", "sync", {}, 1, false},
      {"band-offscreen.brcap", "sync", {"--threaded", "0"}, 1, false},
  };
  for (const auto& c : cases) {
    std::string out = std::string("dump-") + c.mode + (c.options.empty() ? "" : "-unthreaded");
    SCOPED_TRACE(out);
    std::vector<std::string> args = {c.capture, "--out",  out,   "--force",
                                     "--quiet", "--dump", c.mode};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = runProgram(kReplay, args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<TestPicture> dumps;
    for (int n = c.first; n < c.first + kBands; n++) {
      char name[32];
      snprintf(name, sizeof name, "/%s-%04d.png", c.mode, n);
      dumps.push_back(readPng(out + name));
    }
    // The picture size, each band 60 of 240 lines: 120 rows of 480 more each time.
    for (int k = 0; k < kBands; k++) {
      SCOPED_TRACE(k);
      ASSERT_EQ(dumps[k].width, 640);
      ASSERT_EQ(dumps[k].height, 480);
      EXPECT_EQ(redRows(dumps[k]), 120 * (k + 1));
      if (redRows(dumps[k]) != 120 * (k + 1))
        testSaveArtifact(out + "-" + std::to_string(k), dumps[k]);
    }
    if (c.noneBefore) {
      char before[32];
      snprintf(before, sizeof before, "/%s-%04d.png", c.mode, c.first - 1);
      EXPECT_FALSE(exists(out + before)) << "a dump before any colour image";
    }
  }
  RunResult async =
      runProgram(kReplay, {"band.brcap", "--out", "x", "--dump", "vi", "--async", "1"});
  EXPECT_EQ(async.status, 2);
  EXPECT_NE(async.err.find("--dump needs --async 0"), std::string::npos) << async.err;
}

// 100 frames, frame i all red, green or blue as i % 3, drawn into two images in turn.
const int kSheetFrames = 100;
void hundredFrames(ScriptHost& h) {
  const uint16_t colours[3] = {kRed, kGreen, kBlue};
  for (int i = 0; i < kSheetFrames; i++) {
    uint32_t fb = i % 2 ? kFbB : kFbA;
    h.fill(fb, colours[i % 3], true);
    h.vi(fb);
    h.call(CAPTURE_CALL_UPDATE_SCREEN);
  }
}

// The contact sheet holds a bounded number of thumbnails: the 48 demo frames all, the 100
// frames of a longer replay every second one (frames 0, 2, ... 98), in order.
TEST(ReplayOutputs, TheSheetKeepsEveryFrameOrAStrideOfThem) {
  ASSERT_TRUE(testHaveDisplay());
  ASSERT_TRUE(writeScriptCapture("hundred.brcap", hundredFrames));
  const uint32_t shown[3] = {kShowRed, kShowGreen, kShowBlue};
  const struct {
    const char* name;
    std::vector<std::string> capture;
    int frames, thumbnails, stride;
  } cases[] = {
      {"demo", {}, 48, 48, 1},
      {"hundred", {"hundred.brcap"}, kSheetFrames, 50, 2},
  };
  // Thumbnails a quarter of the 640 x 480 picture, 4 pixels apart, 8 to a row.
  const int tw = 160, th = 120, gap = 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = std::string("sheet-") + c.name;
    std::vector<std::string> args = c.capture;
    args.insert(args.end(), {"--out", out, "--force", "--quiet", "--sheet", out + "/sheet.png"});
    RunResult r = runProgram(kReplay, args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(readFrames(out).size(), (size_t)c.frames);
    TestPicture sheet = readPng(out + "/sheet.png");
    const int rows = (c.thumbnails + 7) / 8;
    EXPECT_EQ(sheet.width, 8 * (tw + gap) + gap);
    ASSERT_EQ(sheet.height, rows * (th + gap) + gap);
    if (c.capture.empty()) continue;
    int wrong = 0;
    for (int t = 0; t < c.thumbnails; t++) {
      int x = gap + (t % 8) * (tw + gap) + tw / 2, y = gap + (t / 8) * (th + gap) + th / 2;
      wrong += sheet.at(x, y) != shown[(t * c.stride) % 3];
    }
    EXPECT_EQ(wrong, 0);
    if (wrong) testSaveArtifact(std::string("sheet-") + c.name, sheet);
  }
}

}  // namespace
