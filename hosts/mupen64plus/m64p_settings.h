// The face's settings in the core's configuration: a section Video-Brindor with every key
// of the plugin's settings, so that `--set Video-Brindor[key]=value` and mupen64plus.cfg
// reach them.
#pragma once

#include <mupen64plus/m64p_config.h>

#include <string>

struct m64pSettingsConfig_t {
  ptr_ConfigOpenSection OpenSection;
  ptr_ConfigGetParameter GetParameter;
  ptr_ConfigSetDefaultInt SetDefaultInt;
  ptr_ConfigSetDefaultBool SetDefaultBool;
};

// PluginStartup: the section is made with its defaults (the core keeps values already set).
// With null (PluginShutdown) the section is no longer read.
void m64pSettingsStart(const m64pSettingsConfig_t* config);

// At each screen open, before Plugin/brindor.conf is read over them: the section's values
// into the plugin's settings, and its picture sizes into the four sizes given (windowed
// width and height, fullscreen width and height), each only when not 0, which leaves it to
// Video-General.
void m64pSettingsApply(int* width, int* height, int* fsWidth, int* fsHeight);

// One line on where the settings of the last screen open came from: `sizes` (where the
// window's size came from), the section's keys that are not at their defaults, the keys
// Plugin/brindor.conf set and in which of its sections, and the game name looked for.
std::string m64pSettingsSummary(const std::string& sizes);
