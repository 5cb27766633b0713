// Texture cache, tile decoding and texture coordinate mapping.
// (Skeleton: filled by the textures work.)
#include "renderer/rgl.h"

#include "renderer/rgl_gl.h"

rglTexture_t rglTextures[RGL_MAX_TEXTURES];
rglTextureHead_t freeTextures;
rglTextureHead_t texturesByUsage;
rglTextureHead_t texturesByCrc[RGL_TEX_BUCKETS];
rglTexCacheEntry_t rglTexCache[RGL_TEX_QUICK_ENTRIES];
uint32_t rglTexCacheCounter = 1;
uint8_t rglTmpTex[RGL_TMP_TEX_BYTES];
uint8_t rglTmpTex2[RGL_TMP_TEX_BYTES];

void rglInitTextureCache() {}
rglTexture_t* rglNewTexture(uint32_t) { return &rglTextures[0]; }
void rglDeleteTexture(rglTexture_t*) {}
void rglResetTextureCache() {}
void rglTouchTMEM() {}
void rglTile(rdpTile_t&, rglTile_t&, int) {}
void rglUseTile(rglTile_t&, float&, float&, float&, float&) {}
void rglFixupMapping(rglStrip_t&, rglTile_t&, float, float, float, float, float&, float&, int) {}
