#pragma once
// CTextureRegistry: the level's named textures, made by the level file with
// or without rasters and refilled with localised pictures by the level's
// localisation file. It also makes texture rasters from images and chooses
// texture filters for the texture-dictionary code, from the graphics
// manager's device options.
//
// Load, mode 0 (level file):
//   u32 count N; N entries: i16 name length L (0..259), L name bytes,
//   u8 create raster, u32 width, height, depth, raster flags, addressing,
//   filter; then a reference to the CTextureDictionary the textures join.
// Load, mode 2 (level localisation file):
//   u32 count N; N times a short string (texture name) and an image chunk (0x18).
// Main thread only.

#include <cstdint>

#include "core/runtime/memory.h"

class CKStream;
struct GfxImage;
struct GfxRaster;
struct GfxTexture;

struct TextureRegistryEntry {
  char m_szName[260];
  std::int16_t m_i16NameLength;
  std::uint8_t m_u8CreateRaster;
  std::uint32_t m_u32Width;
  std::uint32_t m_u32Height;
  std::uint32_t m_u32Depth;
  std::uint32_t m_u32RasterFlags;
  std::uint32_t m_u32Addressing;  // 1 wrap, 2 mirror, 3 clamp, 4 border (U and V)
  std::uint32_t m_u32Filter;      // low byte used
  GfxTexture* m_pTexture;
};

class CTextureRegistry {
 public:
  static void* operator new(std::size_t size) noexcept { return AllocMemory(size); }
  static void operator delete(void* block) { FreeMemory(block); }

  virtual ~CTextureRegistry() { Release(); }
  // Every texture leaves its dictionary and is released; one still held
  // elsewhere is left without a raster. Then the entries go.
  virtual void Release();
  virtual std::int32_t Reset(std::uint32_t mode) { (void)mode; return 1; }
  virtual std::int32_t Save(CKStream* stream, std::uint32_t mode) { (void)stream; (void)mode; return 1; }
  // Mode 0: the level record; mode 2: the localised pictures; else nothing.
  // 0 when the record is corrupt (logged with its offset).
  virtual std::int32_t Load(CKStream* stream, std::uint32_t mode);
  virtual std::int32_t AfterLoad(std::uint32_t mode) { (void)mode; return 1; }
  virtual std::int32_t Reserved(void* a, void* b) { (void)a; (void)b; return 1; }

  // A texture raster filled from the image (the image stays the caller's),
  // with mip levels when wanted and the device's mip-map option is on; null
  // on any graphics-engine failure, nothing left allocated.
  static GfxRaster* CreateRasterFromImage(GfxImage* image, bool wantsMipmaps);
  // Filter 6 or 5 for a mip-mapped raster (trilinear or not) while the
  // mip-map option is on; else 2 with bilinear filtering, else 1.
  static void ChooseTextureFilter(GfxTexture* texture);

  std::uint32_t GetCount() const { return m_u32Count; }
  const TextureRegistryEntry* GetEntry(std::uint32_t i) const { return i < m_u32Count ? &m_pEntries[i] : nullptr; }

 private:
  std::int32_t LoadLevel(CKStream* stream);
  std::int32_t LoadLocalised(CKStream* stream);

  TextureRegistryEntry* m_pEntries = nullptr;
  std::uint32_t m_u32Count = 0;
};
