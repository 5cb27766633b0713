// Combiner description. (Skeleton: filled by the debugging-aids work.)
#include "renderer/rgl.h"

static char res[512];

const char* rglCombiner2String(rdpState_t&) { return res; }
