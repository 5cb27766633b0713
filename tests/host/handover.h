// The renderer's primitives called straight from white-box tests, with the front end's
// state bits handed over first, as the plugin hands them with every primitive.
#pragma once

#include "rdp/rdp.h"
#include "renderer/rgl.h"

inline void testHandOverChanged() {
  rglStateChanged(rdpChanged);
  rdpChanged = 0;
}
inline void testFillRectangle(rdpRect_t* rect) {
  testHandOverChanged();
  rglFillRectangle(rect);
}
inline void testTextureRectangle(rdpTexRect_t* rect, int flip) {
  testHandOverChanged();
  rglTextureRectangle(rect, flip);
}
inline void testTriangle(uint32_t w0, uint32_t w1, int shade, int texture, int zbuffer,
                         const uint32_t* words) {
  testHandOverChanged();
  rglTriangle(w0, w1, shade, texture, zbuffer, words);
}
