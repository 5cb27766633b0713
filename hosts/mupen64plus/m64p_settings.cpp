/*
 * Carries the plugin's settings between the core's configuration and rglSettings.
 * m64pSettingsStart copies the core's functions and registers a default for each key;
 * m64pSettingsApply reads the section into rglSettings and the caller's sizes, noting in two
 * static arrays what it read; m64pSettingsSummary builds its line from those arrays and from
 * rglSettingsReport. Until Start has been given a configuration, Apply changes no setting or size.
 */
#include "hosts/mupen64plus/m64p_settings.h"

#include <string.h>

#include <string>

#include "log/log.h"
#include "plugin/rgl_settings.h"

#define M64P_SETTINGS_SECTION "Video-Brindor"
#define M64P_SETTINGS_VERSION 1
// The sizes' default: follow the core's Video-General section.
#define M64P_SIZE_FROM_GENERAL 0

static m64pSettingsConfig_t m64pSettingsConfig;
static int m64pSettingsSet;
// What the section gave at the last screen open, key by key in the order of
// rglSettingKeys: whether it was read, and its value.
static int m64pSectionRead[RGL_SETTINGS_KEYS];
static int m64pSectionValue[RGL_SETTINGS_KEYS];

static m64p_handle m64pSettingsSection() {
  m64p_handle section = nullptr;
  // The flag is tested first because m64pSettingsStart(nullptr) zeroes the function pointers, and
  // OpenSection would then be a call through null.
  if (!m64pSettingsSet ||
      m64pSettingsConfig.OpenSection(M64P_SETTINGS_SECTION, &section) != M64ERR_SUCCESS)
    return nullptr;
  return section;
}

void m64pSettingsStart(const m64pSettingsConfig_t* config) {
  m64pSettingsSet = config != nullptr;
  if (!config) {
    memset(&m64pSettingsConfig, 0, sizeof m64pSettingsConfig);
    return;
  }
  // Must precede m64pSettingsSection, which calls through this copy and not through `config`.
  m64pSettingsConfig = *config;
  m64p_handle section = m64pSettingsSection();
  if (!section) {
    brLog(BR_LOG_WARNING, "brindor: the core's configuration has no section %s\n",
          M64P_SETTINGS_SECTION);
    return;
  }
  config->SetDefaultInt(section, "Version", M64P_SETTINGS_VERSION,
                        "Version of the " M64P_SETTINGS_SECTION " section");
  for (int i = 0; i < rglNbSettingKeys; i++) {
    const rglSettingKey_t& k = rglSettingKeys[i];
    int value = rglSettingsDefaults.*k.field;
    // A flag registers the plugin's own default, while any other key registers 0, so an untouched
    // size leaves the caller's value alone in m64pSettingsApply.
    if (k.flag)
      config->SetDefaultBool(section, k.name, value, k.description);
    else
      config->SetDefaultInt(section, k.name, M64P_SIZE_FROM_GENERAL,
                            (std::string(k.description) + "; 0 follows Video-General").c_str());
  }
}

void m64pSettingsApply(int* width, int* height, int* fsWidth, int* fsHeight) {
  // Cleared before the section is opened, so a failed open leaves no keys of an earlier one for
  // the summary. Values need no clearing, as they are read only where this mark is set.
  memset(m64pSectionRead, 0, sizeof m64pSectionRead);
  m64p_handle section = m64pSettingsSection();
  if (!section) return;
  struct {
    int rglSettings_t::*field;
    int* size;
  } sizes[] = {{&rglSettings_t::res_x, width},
               {&rglSettings_t::res_y, height},
               {&rglSettings_t::fs_res_x, fsWidth},
               {&rglSettings_t::fs_res_y, fsHeight}};
  for (int i = 0; i < rglNbSettingKeys; i++) {
    const rglSettingKey_t& k = rglSettingKeys[i];
    int value = 0;
    m64p_type type = k.flag ? M64TYPE_BOOL : M64TYPE_INT;
    if (m64pSettingsConfig.GetParameter(section, k.name, type, &value, sizeof value) !=
        M64ERR_SUCCESS)
      continue;
    // Recorded before the 0 test below.
    m64pSectionRead[i] = 1;
    m64pSectionValue[i] = value;
    if (k.flag) {
      rglSettings.*k.field = value != 0;
      continue;
    }
    if (value == M64P_SIZE_FROM_GENERAL) continue;
    // Matched by member pointer, so the order of rglSettingKeys does not matter here.
    for (auto& s : sizes)
      if (s.field == k.field) *s.size = value;
  }
}

// A key's value as the section or the file gives it.
static std::string m64pKeyValue(int i, int value) {
  return std::string(rglSettingKeys[i].name) + " = " + std::to_string(value);
}

std::string m64pSettingsSummary(const std::string& sizes) {
  std::string text = "settings: " + sizes + "; " M64P_SETTINGS_SECTION ": ";
  std::string section;
  for (int i = 0; i < rglNbSettingKeys; i++) {
    const rglSettingKey_t& k = rglSettingKeys[i];
    if (!m64pSectionRead[i]) continue;
    int standard = k.flag ? rglSettingsDefaults.*k.field : M64P_SIZE_FROM_GENERAL;
    // Flags are compared as 0 or 1: a stored 2 against a default of 1 counts as unchanged. A size
    // of 640 differs from 0 and is listed.
    if ((k.flag ? m64pSectionValue[i] != 0 : m64pSectionValue[i]) == standard) continue;
    section += (section.empty() ? "" : ", ") + m64pKeyValue(i, m64pSectionValue[i]);
  }
  text += section.empty() ? "every key at its default" : section;

  const rglSettingsReport_t& r = rglSettingsReport;
  text += std::string("; ") + r.path;
  if (!r.read) {
    text += ": none";
  } else {
    // Indexed by r.from[i], so the order must follow the RGL_SETTING_ constants; the not-in-file
    // and game-section values are handled before the lookup.
    static const char* const from[] = {"", "every game", "", "override"};
    std::string file;
    for (int i = 0; i < rglNbSettingKeys; i++) {
      if (r.from[i] == RGL_SETTING_NOT_IN_FILE) continue;
      std::string where =
          r.from[i] == RGL_SETTING_GAME_SECTION ? std::string("[") + r.game + "]" : from[r.from[i]];
      file += (file.empty() ? "" : ", ") + m64pKeyValue(i, r.value[i]) + " (" + where + ")";
    }
    text += ": " + (file.empty() ? std::string("no key for this game") : file);
  }
  text += std::string("; game name \"") + r.game + "\"";
  if (r.read)
    text += r.gameSection ? ", its section found in the file" : ", no section of that name";
  return text;
}
