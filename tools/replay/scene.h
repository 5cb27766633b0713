// The embedded demo scene: a capture made at build time by brindor-scene.
#pragma once

#include <stddef.h>

extern const unsigned char brindorSceneCapture[];
extern const size_t brindorSceneCaptureSize;
