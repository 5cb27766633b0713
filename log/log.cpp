/*
 * Formats printf-style messages and hands each to one process-wide sink, held in an atomic pointer
 * so that it can be replaced while other threads log.
 */
#include "log/log.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>

static std::atomic<brLogSink_t> brLogSink{brLogStdio};

// Longer messages (a shader's source with its compile log) are formatted on the heap.
#define BR_LOG_LINE_BYTES 1024

void brLogSetSink(brLogSink_t sink) { brLogSink.store(sink ? sink : brLogStdio); }

void brLogStdio(int level, const char* text) {
  FILE* stream = level <= BR_LOG_WARNING ? stderr : stdout;
  fputs(text, stream);
  fflush(stream);
}

void brLogV(int level, const char* format, va_list args) {
  char line[BR_LOG_LINE_BYTES];
  va_list again;
  // The first vsnprintf consumes `args`, so the heap pass needs its own copy.
  va_copy(again, args);
  int n = vsnprintf(line, sizeof line, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  // n leaves out the terminator: 1023 fits, 1024 goes to the heap.
  if ((size_t)n < sizeof line) {
    brLogSink.load()(level, line);
  } else if (char* text = (char*)malloc((size_t)n + 1)) {
    vsnprintf(text, (size_t)n + 1, format, again);
    brLogSink.load()(level, text);
    free(text);
  } else {
    // Without memory, the sink gets the first 1023 characters.
    brLogSink.load()(level, line);
  }
  va_end(again);
}

void brLog(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  brLogV(level, format, args);
  va_end(args);
}
