#include "render/texture_registry_standin.h"

#include "gfx/core/image.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"

namespace {

// Raster request word: texture raster, no mip levels.
constexpr std::int32_t kStandInTextureRequest = GfxRasterTypeTexture;

}  // namespace

GfxRaster* StandInCreateRasterFromImage(GfxImage* image, bool wantsMipmaps) {
  (void)wantsMipmaps;  // the mip-map option is off in the stand-in
  if (image == nullptr) return nullptr;
  std::int32_t width = 0, height = 0, depth = 0, createWord = kStandInTextureRequest;
  if (GfxImageFindRasterFormat(image, kStandInTextureRequest, &width, &height, &depth, &createWord) == nullptr)
    return nullptr;
  GfxRaster* raster = GfxRasterCreate(width, height, depth, createWord);
  if (raster == nullptr) return nullptr;
  // A device that wants another size (power-of-two rules) gets the image
  // resampled to it.
  GfxImage* sized = image;
  if (width != image->m_i32Width || height != image->m_i32Height) {
    sized = GfxImageResampleNew(image, width, height);
    if (sized == nullptr) {
      GfxRasterDestroy(raster);
      return nullptr;
    }
  }
  GfxRaster* filled = GfxRasterSetFromImage(raster, sized);
  if (sized != image) GfxImageDestroy(sized);
  if (filled == nullptr) {
    GfxRasterDestroy(raster);
    return nullptr;
  }
  return raster;
}

void StandInChooseTextureFilter(GfxTexture* texture) {
  if (texture != nullptr) GfxTextureSetFilterMode(texture, kGfxTextureFilterLinear);
}
