// The files a replay leaves: its folders, made and checked before the replay starts, the
// frames of an earlier run, and the contact sheet, built as the frames come.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Makes `path` and every missing folder above it; false with the folder and the reason
// in `error`.
bool outMakeDirectories(const std::string& path, std::string& error);

// The folder of `path` (a file's path): "." when it has none.
std::string outParent(const std::string& path);

// The frames a replay writes into a folder: frame-*.png, and the dumps list-*.png,
// sync-*.png and vi-*.png. Their names, sorted; false with the reason in `error` when
// the folder cannot be read.
bool outListFrames(const std::string& dir, std::vector<std::string>& names, std::string& error);

// A file can be written at `path` (its folder is made when missing): checked by opening
// it for writing without changing it, and by removing it again when it was not there.
bool outCheckWritable(const std::string& path, std::string& error);

// The reason of the last failed system call, or `fallback` when none was left in errno.
std::string outReason(const char* fallback);

// A contact sheet of a replay's frames, a thumbnail each in rows of 8. It holds at most
// kSheetThumbnails: when full, every second one is dropped and from then on only every
// `stride`-th frame is taken, so memory stays bounded however many frames come.
class replaySheet_t {
 public:
  static constexpr int kSheetThumbnails = 64;
  static constexpr int kMaxThumbnailWidth = 256;
  replaySheet_t(int width, int height);
  // Frame `index` (counted from 0, one call per frame in order), width x height pixels.
  void add(long index, const std::vector<uint32_t>& picture);
  // Writes the sheet; false with the reason in `error`. Nothing is written without frames.
  bool write(const std::string& path, std::string& error) const;
  long stride() const { return stride_; }
  size_t thumbnails() const { return thumbs_.size(); }

 private:
  int width_, height_, tw_, th_;
  long stride_ = 1;
  std::vector<std::vector<uint32_t>> thumbs_;
};
