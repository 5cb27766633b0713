// The log seam: every message of the plugin goes through brLog, and each host face
// decides where messages go by installing a sink. Without one, messages go to the
// standard streams as the plugin interface's face writes them.
#pragma once

#include <stdarg.h>

enum brLogLevel_t {
  BR_LOG_ERROR,    // something the plugin could not do
  BR_LOG_WARNING,  // input it does not take as given, and what it does instead
  BR_LOG_INFO,     // what a user may want to know
  BR_LOG_VERBOSE,  // the plugin's own steps
};

// Receives one message, formatted, as the code wrote it (with its own line ends).
typedef void (*brLogSink_t)(int level, const char* text);

// Installs `sink`; null restores the standard streams.
void brLogSetSink(brLogSink_t sink);

// Errors and warnings to standard error, information and steps to standard output, each
// written out at once.
void brLogStdio(int level, const char* text);

void brLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void brLogV(int level, const char* format, va_list args);
