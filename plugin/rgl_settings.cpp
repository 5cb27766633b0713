// The settings file. (Skeleton: filled by the spine work.)
#include "plugin/rgl_settings.h"

rglSettings_t rglSettings = {1, 640, 480, 640, 480, 1, 0, 1, 0, 0, 0};
char rgl_cwd[RGL_CWD_SIZE];

int rglReadSettings() { return -1; }
