// The settings record and the reader of "Plugin/brindor.conf".
#pragma once

struct rglSettings_t {
  int hires_fb;
  int res_x;
  int res_y;
  int fs_res_x;
  int fs_res_y;
  int fb_info;
  int force_swap;
  int threaded;
  int async;
  int no_npot_fbos;
  int lowres;
};

extern rglSettings_t rglSettings;
// The values every setting has until a file or a host's configuration says otherwise.
extern const rglSettings_t rglSettingsDefaults;

// The keys of the settings, in the order the README lists them: the file's names, and the
// ones a host's own configuration uses. `flag`: 0 or 1, otherwise a number.
struct rglSettingKey_t {
  const char* name;
  int rglSettings_t::*field;
  int flag;
  const char* description;
};
extern const rglSettingKey_t rglSettingKeys[];
extern const int rglNbSettingKeys;

#define RGL_CWD_SIZE 512
extern char rgl_cwd[RGL_CWD_SIZE];

// The internal name in the ROM header: 20 bytes at emulated offset 0x20.
#define RGL_GAME_NAME_BYTES 20
// As many as rglSettingKeys has.
#define RGL_SETTINGS_KEYS 11

// Where the last rglReadSettings took each key from: the kind of line that set it last.
enum rglSettingFrom_t {
  RGL_SETTING_NOT_IN_FILE,
  RGL_SETTING_EVERY_GAME,    // a line before the first section
  RGL_SETTING_GAME_SECTION,  // a line in the section named after the game
  RGL_SETTING_OVERRIDE,      // a line in an override section
};
// What the last rglReadSettings read: the file's path and whether it could be opened, the
// game name it looked for (trailing blanks removed), whether a section of that name was
// met, and where each key (in the order of rglSettingKeys) came from and its value there.
struct rglSettingsReport_t {
  char path[RGL_CWD_SIZE + 32];
  int read;
  char game[RGL_GAME_NAME_BYTES + 1];
  int gameSection;
  int from[RGL_SETTINGS_KEYS];
  int value[RGL_SETTINGS_KEYS];
};
extern rglSettingsReport_t rglSettingsReport;

// 0 when the file was read, -1 when it cannot be opened. Changes only the fields
// whose keys it meets.
int rglReadSettings();
