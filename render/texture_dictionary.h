#pragma once
// CTextureDictionary: the level object that brings a set of named textures
// into the graphics engine. Its record carries either a whole graphics-engine
// texture dictionary chunk or the engine's own list of named pictures, each
// made into a texture with the engine's filter, addressing and mip-map
// choices.
//
// Load record (mode 0, little-endian):
//   u8 kind         0: own list follows; other: a texture dictionary chunk (0x16)
//   own list:
//     u32 count
//     count entries:
//       char[32] name   zero-terminated, at most 31 characters
//       u32 reserved
//       u32 U addressing (1 wrap, 2 mirror, 3 clamp, 4 border)
//       u32 V addressing
//       image chunk (0x18), the next one from here on
// Chunks are read through the graphics-engine stream under the CKStream
// (they share one position). Main thread only.

#include <cstdint>

#include "core/objects/object.h"

struct GfxImage;
struct GfxTexDictionary;
struct GfxTexture;

class CTextureDictionary : public CKObject {
  K_CLASS(CTextureDictionary, CKObject, kFamilyDictionary, 2)
 public:
  ~CTextureDictionary() override;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;

  // False when the name (lower-cased) carries a size suffix ('=' or, without
  // one, '@' followed somewhere by an 'x' or an 'o') or starts with one of
  // the interface and background prefixes; true otherwise.
  static bool TextureNameWantsMipmaps(const char* name);
  // The texture named so (one more reference), from the current dictionary
  // or read through the texture module; null for a file part (after the last
  // backslash) of 32 characters or more and for a texture that cannot be read.
  static GfxTexture* LoadTextureByName(const char* name);
  // Gives the texture a raster made from the image (no mip levels) and
  // destroys the raster it had; false, texture unchanged, when no raster
  // could be made.
  static bool ReplaceTextureImage(GfxTexture* texture, GfxImage* image);

  // The raster format for a picture at the colour depth of the viewport's
  // frame buffer: with alpha only when withAlpha is 1. 0 without a frame
  // buffer or at a depth of no table row.
  static std::uint32_t GetScreenRasterFormat(std::uint32_t withAlpha);
  // The table behind it, by screen depth in bits.
  static std::uint32_t ScreenRasterFormatForDepth(std::int32_t depth, std::uint32_t withAlpha);

  GfxTexDictionary* GetDictionary() const { return m_pDictionary; }
  // The engine dictionary, made empty when the record has not been read yet
  // (objects read before it add their textures to it); null when the engine
  // is not running.
  GfxTexDictionary* EnsureDictionary();
  // The texture of this dictionary named so (case of a-z ignored; no
  // reference added), or null.
  GfxTexture* FindTexture(const char* name) const;

 private:
  std::int32_t ReadOwnList(CKStream* stream);
  void ReadDictionaryChunk(CKStream* stream);

  GfxTexDictionary* m_pDictionary = nullptr;  // owned, with its textures
  bool m_bLoaded = false;
};
