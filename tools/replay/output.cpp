/*
 * Prepares the places a replay writes to and builds its contact sheet. The path helpers report
 * failure as false plus a message naming the path, so a caller can stop before any replay work.
 * The sheet gathers point-sampled thumbnails in memory as frames are added, thinning them when
 * full, and lays them out in a grid only when written.
 */
#include "tools/replay/output.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tools/common/png_io.h"

bool outMakeDirectories(const std::string& path, std::string& error) {
  // Tries each prefix that ends before a slash, then the whole path: "a/b" makes "a", then "a/b".
  // Starting at 1 skips the root's slash.
  for (size_t at = 1; at <= path.size(); at++) {
    if (at < path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) == 0 || errno == EEXIST) continue;
    error = "cannot create " + part + ": " + strerror(errno);
    return false;
  }
  // EEXIST above is also what a plain file gives, so the final path must prove to be a folder.
  struct stat st;
  if (stat(path.c_str(), &st)) {
    error = "cannot create " + path + ": " + strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = "cannot use " + path + " as a folder: " + strerror(ENOTDIR);
    return false;
  }
  return true;
}

std::string outParent(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// frame-, list-, sync- or vi-, digits, .png.
static bool isFrameName(const char* name) {
  static const char* const prefixes[] = {"frame-", "list-", "sync-", "vi-"};
  for (const char* prefix : prefixes) {
    size_t n = strlen(prefix);
    if (strncmp(name, prefix, n)) continue;
    const char* p = name + n;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') p++;
    if (p > digits && !strcmp(p, ".png")) return true;
  }
  return false;
}

bool outListFrames(const std::string& dir, std::vector<std::string>& names, std::string& error) {
  names.clear();
  DIR* d = opendir(dir.c_str());
  if (!d) {
    error = "cannot read " + dir + ": " + strerror(errno);
    return false;
  }
  // readdir returns null both at the end and on an error; only errno tells them apart.
  errno = 0;
  while (dirent* e = readdir(d))
    if (isFrameName(e->d_name)) names.push_back(e->d_name);
  // Saved before closedir, which may change errno.
  int failed = errno;
  closedir(d);
  if (failed) {
    error = "cannot read " + dir + ": " + strerror(failed);
    return false;
  }
  std::sort(names.begin(), names.end());
  return true;
}

bool outCheckWritable(const std::string& path, std::string& error) {
  if (!outMakeDirectories(outParent(path), error)) return false;
  struct stat st;
  // Remembered so that only a file this check created is removed; without O_TRUNC an existing one
  // keeps its contents.
  bool existed = stat(path.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    error = "cannot write " + path + ": " + strerror(EISDIR);
    return false;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  close(fd);
  if (!existed) unlink(path.c_str());
  return true;
}

// errno keeps old values, so callers clear it before the operation they ask about.
std::string outReason(const char* fallback) { return errno ? strerror(errno) : fallback; }

replaySheet_t::replaySheet_t(int width, int height) : width_(width), height_(height) {
  // 640 x 480 gives 160 x 120.
  tw_ = std::min(width / 4, kMaxThumbnailWidth);
  th_ = std::max(1, height * tw_ / width);
}

void replaySheet_t::add(long index, const std::vector<uint32_t>& px) {
  if (index % stride_) return;
  // At stride 1, frame 64 finds frames 0 to 63 held: 0, 2, ... 62 stay, the stride becomes 2 and
  // frame 64 is added as the 33rd.
  if ((int)thumbs_.size() == kSheetThumbnails) {
    // Keep the frames at multiples of the doubled stride: those at even places.
    for (size_t i = 0; 2 * i < thumbs_.size(); i++) thumbs_[i].swap(thumbs_[2 * i]);
    thumbs_.resize((thumbs_.size() + 1) / 2);
    stride_ *= 2;
    if (index % stride_) return;
  }
  std::vector<uint32_t> t((size_t)tw_ * th_);
  // Nearest-pixel sampling: at 640 x 480, thumbnail pixel (159, 119) reads source pixel (636,
  // 476).
  for (int y = 0; y < th_; y++)
    for (int x = 0; x < tw_; x++)
      t[(size_t)y * tw_ + x] = px[(size_t)(y * height_ / th_) * width_ + x * width_ / tw_];
  thumbs_.push_back(std::move(t));
}

bool replaySheet_t::write(const std::string& path, std::string& error) const {
  int n = (int)thumbs_.size();
  if (!n) return true;
  // Ten thumbnails make 8 columns and (10 + 7) / 8 = 2 rows.
  int cols = n < 8 ? n : 8, rows = (n + cols - 1) / cols, gap = 4;
  int sw = cols * (tw_ + gap) + gap, sh = rows * (th_ + gap) + gap;
  std::vector<uint32_t> sheet((size_t)sw * sh, 0xFF303030u);
  for (int i = 0; i < n; i++) {
    int ox = gap + (i % cols) * (tw_ + gap), oy = gap + (i / cols) * (th_ + gap);
    for (int y = 0; y < th_; y++)
      memcpy(&sheet[(size_t)(oy + y) * sw + ox], &thumbs_[i][(size_t)y * tw_], tw_ * 4);
  }
  errno = 0;
  if (pngWriteRgba(path.c_str(), sheet.data(), sw, sh)) {
    error = "cannot write " + path + ": " + outReason("PNG write error");
    return false;
  }
  return true;
}
