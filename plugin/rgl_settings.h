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

// 0 when the file was read, -1 when it cannot be opened. Changes only the fields
// whose keys it meets.
int rglReadSettings();
