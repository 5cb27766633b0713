// The settings file: "<working directory>/Plugin/brindor.conf", global lines, per-game
// sections named after the ROM header's game name, and "override" sections for every game.
#include "plugin/rgl_settings.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/log.h"
#include "plugin/plugin.h"

const rglSettings_t rglSettingsDefaults = {1, 640, 480, 640, 480, 1, 0, 1, 0, 0, 0};
rglSettings_t rglSettings = rglSettingsDefaults;
char rgl_cwd[RGL_CWD_SIZE];

#define RGL_CWD_MAX 480
#define RGL_SETTINGS_PATH "%s/Plugin/brindor.conf"
// Characters of one line that are looked at; the rest of a longer line is skipped.
#define RGL_SETTINGS_LINE_CHARS 254
// Where the ROM header's internal name starts, in emulated bytes.
#define RGL_GAME_NAME_OFFSET 0x20
// A section header is '[' and up to this many characters, the first ']' among them
// closing the name.
#define RGL_SECTION_CHARS 21
#define RGL_SECTION_ALL_GAMES "override"
// Bytes of the file that are read; a settings file is a few hundred bytes, so anything
// beyond this is no settings file (a symlink to a device that never ends, a log).
#define RGL_SETTINGS_MAX_BYTES (1024 * 1024)

const rglSettingKey_t rglSettingKeys[] = {
    {"res_x", &rglSettings_t::res_x, 0, "Picture width in a window"},
    {"res_y", &rglSettings_t::res_y, 0, "Picture height in a window"},
    {"fs_res_x", &rglSettings_t::fs_res_x, 0, "Display mode width for fullscreen"},
    {"fs_res_y", &rglSettings_t::fs_res_y, 0, "Display mode height for fullscreen"},
    {"hires_fb", &rglSettings_t::hires_fb, 1,
     "Sample textures taken from rendered pictures straight from their buffers"},
    {"fb_info", &rglSettings_t::fb_info, 1, "The host's framebuffer calls take effect"},
    {"force_swap", &rglSettings_t::force_swap, 1, "Present a frame at every full sync"},
    {"threaded", &rglSettings_t::threaded, 1, "Run RDP commands and OpenGL on a worker thread"},
    {"async", &rglSettings_t::async, 1,
     "With threaded, the emulator does not wait for the worker except at a full sync"},
    {"no_npot_fbos", &rglSettings_t::no_npot_fbos, 1, "Framebuffer textures of power-of-two sizes"},
    {"lowres", &rglSettings_t::lowres, 1, "Render at the console's resolution"},
};
const int rglNbSettingKeys = sizeof rglSettingKeys / sizeof rglSettingKeys[0];
static_assert(sizeof rglSettingKeys / sizeof rglSettingKeys[0] == RGL_SETTINGS_KEYS,
              "the report has a place for every key");
rglSettingsReport_t rglSettingsReport;

static int rglIsSpace(char c) { return isspace((unsigned char)c); }

// Reads one line without its newline: at most RGL_SETTINGS_LINE_CHARS characters are kept,
// the rest of a longer line is skipped, so the tail of a long comment never reads as a
// setting. Returns 0 at the end of the file or once `*budget` bytes have been read.
static int rglReadLine(FILE* file, char* line, long* budget) {
  int n = 0, c;
  int any = 0;
  while (*budget > 0 && (c = getc(file)) != EOF) {
    (*budget)--;
    any = 1;
    if (c == '\n') break;
    if (n < RGL_SETTINGS_LINE_CHARS) line[n++] = (char)c;
  }
  line[n] = 0;
  return any;
}

// The file a fault was last reported for: the file is read at InitiateGFX and again at
// every screen open, and one fault of one file is told once.
static struct {
  dev_t dev;
  ino_t ino;
  mode_t kind;
  int fault;
} rglSettingsReported;

enum { RGL_SETTINGS_NOT_REGULAR = 1, RGL_SETTINGS_TOO_LONG };

static int rglSettingsFirstReport(const struct stat& st, int fault) {
  if (rglSettingsReported.dev == st.st_dev && rglSettingsReported.ino == st.st_ino &&
      rglSettingsReported.kind == (st.st_mode & S_IFMT) && rglSettingsReported.fault == fault)
    return 0;
  rglSettingsReported.dev = st.st_dev;
  rglSettingsReported.ino = st.st_ino;
  rglSettingsReported.kind = st.st_mode & S_IFMT;
  rglSettingsReported.fault = fault;
  return 1;
}

// Opens the settings file for reading only if it is a regular file. The open never blocks
// (a FIFO would wait for a writer for ever), and the file is checked after it is opened,
// so what is read is what was checked. Returns null without a file, or with one message
// for a path that names something else.
static FILE* rglOpenSettings(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    if (rglSettingsFirstReport(st, RGL_SETTINGS_NOT_REGULAR))
      brLog(BR_LOG_WARNING, "brindor: %s is not a regular file; no settings are read from it\n",
            path);
    close(fd);
    return nullptr;
  }
  // Reads of a regular file never wait; clear the flag all the same for the stream.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* file = fdopen(fd, "r");
  if (!file) close(fd);
  return file;
}

// The line pattern " %s = %d ": white space, a key up to the next white space, white
// space, '=', white space, a decimal integer with an optional sign; the rest is ignored.
// A number beyond the range of an int is clamped to it.
static int rglParseSetting(const char* line, char* key, size_t keySize, int* value) {
  const char* p = line;
  while (*p && rglIsSpace(*p)) p++;
  const char* k = p;
  while (*p && !rglIsSpace(*p)) p++;
  size_t n = (size_t)(p - k);
  if (n == 0 || n >= keySize) return 0;
  memcpy(key, k, n);
  key[n] = 0;
  while (*p && rglIsSpace(*p)) p++;
  if (*p != '=') return 0;
  p++;
  while (*p && rglIsSpace(*p)) p++;
  const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
  if (!isdigit((unsigned char)*digits)) return 0;
  errno = 0;
  long v = strtol(p, nullptr, 10);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  *value = (int)v;
  return 1;
}

// Whether a section header selects the lines after it for this game: as the game's own
// section, as an override, or not (0). A header with no ']' within its characters names
// no game: its lines are skipped.
#define RGL_SECTION_FOR_GAME 1
#define RGL_SECTION_FOR_ALL 2
static int rglSectionApplies(const char* line, const char* game) {
  const char* name = line + 1;
  size_t avail = strlen(name);
  if (avail > RGL_SECTION_CHARS) avail = RGL_SECTION_CHARS;
  const char* close = (const char*)memchr(name, ']', avail);
  if (!close) return 0;
  size_t n = (size_t)(close - name);
  if (n == strlen(game) && memcmp(name, game, n) == 0) return RGL_SECTION_FOR_GAME;
  if (n == strlen(RGL_SECTION_ALL_GAMES) && memcmp(name, RGL_SECTION_ALL_GAMES, n) == 0)
    return RGL_SECTION_FOR_ALL;
  return 0;
}

int rglReadSettings() {
  rglSettingsReport_t& report = rglSettingsReport;
  memset(&report, 0, sizeof report);
  if (rgl_cwd[0] == 0 && !getcwd(rgl_cwd, RGL_CWD_MAX)) rgl_cwd[0] = 0;
  snprintf(report.path, sizeof report.path, RGL_SETTINGS_PATH, rgl_cwd);

  char* game = report.game;
  for (int i = 0; i < RGL_GAME_NAME_BYTES; i++)
    game[i] = gfx.HEADER ? (char)gfx.HEADER[(RGL_GAME_NAME_OFFSET + i) ^ 3] : 0;
  game[RGL_GAME_NAME_BYTES] = 0;
  for (size_t n = strlen(game); n > 0 && game[n - 1] == ' '; n--) game[n - 1] = 0;

  FILE* file = rglOpenSettings(report.path);
  if (!file) return -1;
  report.read = 1;

  // Lines before the first section apply to every game.
  int skipping = 0;
  int from = RGL_SETTING_EVERY_GAME;
  char line[RGL_SETTINGS_LINE_CHARS + 1];
  long budget = RGL_SETTINGS_MAX_BYTES;
  while (rglReadLine(file, line, &budget)) {
    if (line[0] == '#') continue;
    if (line[0] == '[' && line[1] != 0) {
      int applies = rglSectionApplies(line, game);
      skipping = !applies;
      from = applies == RGL_SECTION_FOR_GAME ? RGL_SETTING_GAME_SECTION : RGL_SETTING_OVERRIDE;
      if (applies == RGL_SECTION_FOR_GAME) report.gameSection = 1;
      continue;
    }
    if (skipping) continue;
    char key[RGL_SETTINGS_LINE_CHARS + 1];
    int value;
    if (!rglParseSetting(line, key, sizeof key, &value)) continue;
    // The worker may re-read the file while the host's thread reads threaded and async.
    for (int i = 0; i < rglNbSettingKeys; i++) {
      const rglSettingKey_t& k = rglSettingKeys[i];
      if (strcmp(key, k.name) != 0) continue;
      __atomic_store_n(&(rglSettings.*k.field), value, __ATOMIC_RELAXED);
      report.from[i] = from;
      report.value[i] = value;
    }
  }
  struct stat st;
  if (budget == 0 && getc(file) != EOF && fstat(fileno(file), &st) == 0 &&
      rglSettingsFirstReport(st, RGL_SETTINGS_TOO_LONG))
    brLog(BR_LOG_WARNING, "brindor: %s is longer than %d bytes; the rest is ignored\n", report.path,
          RGL_SETTINGS_MAX_BYTES);
  fclose(file);
  return 0;
}
