#pragma once
// Stand-in for the two texture-registry operations the texture dictionary
// needs until the renderable base and its texture registry are built: a
// texture raster made from an image, and the filter mode chosen for a
// texture. It holds no registry and no graphics options: mip-mapped rasters
// are never made (the mip-map option counts as off) and bilinear filtering
// counts as available. Replace with the registry when it lands.

struct GfxImage;
struct GfxRaster;
struct GfxTexture;

// A texture raster of the size and format the device chooses for the image,
// filled from it; null on any graphics-engine failure, nothing left allocated.
// The image stays the caller's.
GfxRaster* StandInCreateRasterFromImage(GfxImage* image, bool wantsMipmaps);
// Sets the filter mode (low byte of the sampling word): linear.
void StandInChooseTextureFilter(GfxTexture* texture);
