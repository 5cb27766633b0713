// Triangle setup and rectangles. (Skeleton: filled by the geometry work.)
#include "renderer/rgl.h"

void rglTriangle(uint32_t, uint32_t, int, int, int, const uint32_t*) {}
float rglZscale(uint16_t) { return 0; }
void rglFillRectangle(rdpRect_t*) {}
void rglTextureRectangle(rdpTexRect_t*, int) {}
