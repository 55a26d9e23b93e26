/*
 * Fills one engine texture dictionary from a level record and offers static helpers for names,
 * images and raster formats. Load reads a kind byte and hands over to one of two readers, which
 * both leave their result in m_pDictionary. That dictionary may exist before Load, because the
 * texture registry calls EnsureDictionary while it reads its own record; m_bLoaded tells such an
 * early dictionary from one a previous Load filled. Pictures of the own list become rasters
 * through CTextureRegistry, which in turn calls ReplaceTextureImage here for localised pictures.
 */
#include "render/texture_dictionary.h"

#include <cstring>

#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/chunk.h"
#include "gfx/core/engine.h"
#include "gfx/core/image.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream_objects.h"
#include "gfx/core/texture.h"
#include "platform/os/log.h"
#include "render/texture_registry.h"
#include "render/viewport.h"

namespace {

constexpr const char* kTexDictLog = "texdict";

// Fixed part of an own-list entry: name, reserved word, U and V.
constexpr std::int32_t kTexDictNameBytes = 32;
// 32 name bytes and three words make 44, the size of an entry without its image chunk; ReadOwnList
// passes it to ReadCount along with the count.
constexpr std::size_t kTexDictEntryFixedBytes = kTexDictNameBytes + 3 * sizeof(std::uint32_t);
// Needed only for a log message: after a chunk is found the stream stands on its data, and this
// steps back to where the header began.
constexpr std::uint32_t kTexDictChunkHeaderBytes = 12;

// Prefixes of interface, background and character pictures: drawn at their
// own size, so they get no mip levels.
constexpr const char* kTexDictFlatPrefixes[] = {"bkg_", "mec_", "her_", "npc_", "int_", "hud_", "ico_"};

// Dictionaries are destroyed only while the graphics engine runs; once it
// stops, its texture module has given back every dictionary with it.
bool TexDictEngineRunning() { return GfxEngineGetState() == kGfxEngineStateStarted; }

// Changes only A to Z, whatever the locale; other bytes pass unchanged.
char TexDictLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The qualified name makes plain that this class's version runs: a virtual call in a destructor
// never reaches a derived override.
CTextureDictionary::~CTextureDictionary() { CTextureDictionary::ReleaseData(); }

// Repeated calls return the same dictionary. m_bLoaded stays false, which is what makes the next
// Load keep the textures added here.
GfxTexDictionary* CTextureDictionary::EnsureDictionary() {
  if (m_pDictionary == nullptr && TexDictEngineRunning()) m_pDictionary = GfxTexDictionaryCreate();
  return m_pDictionary;
}

void CTextureDictionary::ReleaseData() {
  if (m_pDictionary != nullptr && TexDictEngineRunning()) GfxTexDictionaryDestroy(m_pDictionary);
  // The pointer is cleared even when the engine has stopped and nothing is destroyed, so a second
  // release or the destructor finds nothing to do.
  m_pDictionary = nullptr;
  m_bLoaded = false;
}

GfxTexture* CTextureDictionary::FindTexture(const char* name) const {
  if (m_pDictionary == nullptr || name == nullptr) return nullptr;
  return GfxTexDictionaryFindTexture(m_pDictionary, name);
}

std::int32_t CTextureDictionary::Load(CKStream* stream, std::uint32_t mode) {
  // Textures the engine reads as a side effect must not join another dictionary.
  GfxTexDictionarySetCurrent(nullptr);
  if (mode != kModeLevel) return 1;
  // A second load replaces what the first one built; an engine dictionary
  // made before the first load (the texture registry's textures, read
  // earlier in the level file) is kept and filled.
  if (m_bLoaded) ReleaseData();
  // Set before anything is read, so a record that breaks off midway also counts and the next Load
  // discards what it left.
  m_bLoaded = true;
  std::int32_t result = 1;
  std::uint8_t kind = 0;
  if (!stream->ReadValue(&kind)) {
    PC_LOG(Warn, kTexDictLog, "texture dictionary record cut off before its kind at offset %d", stream->Tell());
    result = 0;
  } else if (kind == 0) {
    result = ReadOwnList(stream);
  } else {
    // This path reports no failure: a missing or refused chunk is logged and Load still returns 1,
    // unlike a broken own list.
    ReadDictionaryChunk(stream);
  }
  // Runs after success and failure alike, so no dictionary is current when Load returns.
  GfxTexDictionarySetCurrent(nullptr);
  return result;
}

void CTextureDictionary::ReadDictionaryChunk(CKStream* stream) {
  GfxStream* gfx = stream->GetGfxStream();
  if (gfx == nullptr) {
    PC_LOG(Warn, kTexDictLog, "texture dictionary chunk at offset %d: the stream has no graphics stream",
           stream->Tell());
    return;
  }
  if (!GfxStreamFindChunk(gfx, kGfxChunkTexDictionary, nullptr, nullptr)) {
    PC_LOG(Warn, kTexDictLog, "no texture dictionary chunk after offset %d", stream->Tell());
    return;
  }
  // The early dictionary is held aside so that it can be put back if the chunk cannot be read; its
  // textures are then still found by name.
  GfxTexDictionary* early = m_pDictionary;
  m_pDictionary = GfxTexDictionaryStreamRead(gfx);
  if (m_pDictionary == nullptr) {
    PC_LOG(Warn, kTexDictLog, "texture dictionary chunk refused");
    m_pDictionary = early;
    return;
  }
  if (early == nullptr) return;
  // The textures that joined before the chunk move into the dictionary read.
  GfxTexDictionaryForAllTextures(
      early,
      [](GfxTexture* texture, void* data) {
        // A texture belongs to one dictionary at a time, so it leaves the old one before it joins
        // the new one.
        GfxTexDictionaryRemoveTexture(texture);
        GfxTexDictionaryAddTexture(static_cast<GfxTexDictionary*>(data), texture);
        return texture;
      },
      m_pDictionary);
  // By now the early dictionary is empty, so destroying it takes none of the moved textures with
  // it.
  GfxTexDictionaryDestroy(early);
}

// Returns 0 when the record can no longer be followed, and then the textures already added stay in
// the dictionary. A picture that merely cannot be turned into a texture is skipped and the list
// goes on.
std::int32_t CTextureDictionary::ReadOwnList(CKStream* stream) {
  GfxStream* gfx = stream->GetGfxStream();
  if (gfx == nullptr) {
    PC_LOG(Warn, kTexDictLog, "texture list at offset %d: the stream has no graphics stream", stream->Tell());
    return 0;
  }
  if (m_pDictionary == nullptr) m_pDictionary = GfxTexDictionaryCreate();
  if (m_pDictionary == nullptr) {
    PC_LOG(Warn, kTexDictLog, "no texture dictionary for the texture list at offset %d", stream->Tell());
    return 0;
  }
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, kTexDictEntryFixedBytes)) {
    PC_LOG(Warn, kTexDictLog, "texture list: bad entry count");
    return 0;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int32_t entryAt = stream->Tell();
    char name[kTexDictNameBytes];
    std::uint32_t words[3] = {0, 0, 0};  // reserved, U, V
    if (stream->Read(name, kTexDictNameBytes) != kTexDictNameBytes || stream->ReadWords(words, 3) != 12) {
      PC_LOG(Warn, kTexDictLog, "texture list: entry %u of %u cut off at offset %d", i, count, entryAt);
      return 0;
    }
    // The name is used as a C string from here on, so a zero must lie within its 32 bytes; without
    // one, the logging and the prefix tests would read past the array.
    if (std::memchr(name, 0, sizeof name) == nullptr) {
      PC_LOG(Warn, kTexDictLog, "texture list: entry %u at offset %d has a name of 32 characters or more", i, entryAt);
      return 0;
    }
    std::uint32_t chunkBytes = 0;
    if (!GfxStreamFindChunk(gfx, kGfxChunkImage, &chunkBytes, nullptr)) {
      PC_LOG(Info, kTexDictLog, "texture list: no image for '%s'", name);
      continue;
    }
    // The image reader may stop anywhere inside a bad chunk; the next entry
    // starts after the chunk whatever it did.
    const std::int32_t chunkAt = stream->Tell();
    // Tested as unsigned, before the size is converted for chunkEnd, so that a huge size can
    // neither turn negative nor carry the seek past the end.
    if (chunkBytes > static_cast<std::uint32_t>(stream->GetRemaining())) {
      PC_LOG(Warn, kTexDictLog, "texture list: image chunk of %u bytes for '%s' passes the end at offset %d",
             chunkBytes, name, chunkAt - static_cast<std::int32_t>(kTexDictChunkHeaderBytes));
      return 0;
    }
    GfxImage* image = GfxImageStreamRead(gfx);
    const std::int32_t chunkEnd = chunkAt + static_cast<std::int32_t>(chunkBytes);
    // With chunk data at 1000 and a size of 500 the next entry starts at 1500, even if the image
    // reader stopped at 1200.
    if (stream->Tell() != chunkEnd) stream->Seek(chunkEnd, kSeekStart);
    if (image == nullptr) {
      PC_LOG(Info, kTexDictLog, "texture list: unreadable image for '%s'", name);
      continue;
    }
    GfxRaster* raster = CTextureRegistry::CreateRasterFromImage(image, TextureNameWantsMipmaps(name));
    // The raster has its own copy of the pixels, so the image goes at once, whether or not a
    // raster came back.
    GfxImageDestroy(image);
    if (raster == nullptr) continue;
    GfxTexture* texture = GfxTextureCreate(raster);
    if (texture == nullptr) {
      // Until a texture has taken the raster over it belongs to this loop, which has to destroy
      // it.
      GfxRasterDestroy(raster);
      continue;
    }
    GfxTextureSetName(texture, name);
    // Must follow the raster's creation, since the choice depends on whether the raster has mip
    // levels.
    CTextureRegistry::ChooseTextureFilter(texture);
    GfxTextureSetAddressingU(texture, words[1]);
    GfxTextureSetAddressingV(texture, words[2]);
    GfxTexDictionaryAddTexture(m_pDictionary, texture);
  }
  return 1;
}

// Works on a lower-cased copy of at most 31 characters. A null name becomes an empty one, which
// has no suffix or prefix and so gives true.
bool CTextureDictionary::TextureNameWantsMipmaps(const char* name) {
  char lower[kTexDictNameBytes] = {};
  if (name != nullptr) {
    for (std::int32_t i = 0; i < kTexDictNameBytes - 1 && name[i] != '\0'; ++i) lower[i] = TexDictLower(name[i]);
  }
  const char* suffix = std::strchr(lower, '=');
  // '@' is looked for only when there is no '='. So "wall=64x64" gives false, while in "a@x=1" the
  // suffix is "=1", the x before it does not count and the result is true.
  if (suffix == nullptr) suffix = std::strchr(lower, '@');
  if (suffix != nullptr && std::strpbrk(suffix, "xo") != nullptr) return false;
  for (const char* prefix : kTexDictFlatPrefixes)
    if (std::strncmp(lower, prefix, std::strlen(prefix)) == 0) return false;
  return true;
}

GfxTexture* CTextureDictionary::LoadTextureByName(const char* name) {
  if (name == nullptr) return nullptr;
  const char* slash = std::strrchr(name, '\\');
  const char* file = slash != nullptr ? slash + 1 : name;
  // The length limit applies to the file part alone; the full name, path included, is what gets
  // passed on.
  if (std::strlen(file) >= static_cast<std::size_t>(kGfxTextureNameSize)) return nullptr;
  return GfxTextureRead(name, nullptr);
}

// The new raster is made and attached before the old one is destroyed, so a failure at either step
// leaves the texture as it was. The image stays the caller's to destroy; a null image ends in
// false.
bool CTextureDictionary::ReplaceTextureImage(GfxTexture* texture, GfxImage* image) {
  if (texture == nullptr) return false;
  GfxRaster* raster = CTextureRegistry::CreateRasterFromImage(image, false);
  if (raster == nullptr) return false;
  GfxRaster* previous = GfxTextureGetRaster(texture);
  if (GfxTextureSetRaster(texture, raster) == nullptr) {
    GfxRasterDestroy(raster);
    return false;
  }
  if (previous != nullptr) GfxRasterDestroy(previous);
  return true;
}

std::uint32_t CTextureDictionary::ScreenRasterFormatForDepth(std::int32_t depth, std::uint32_t withAlpha) {
  // Only the exact value 1 asks for alpha: 2 at a depth of 32 gives 0x600, the same as 0. Depths
  // 4, 8 and 24 ignore it altogether.
  const bool alpha = withAlpha == 1;
  switch (depth) {
    case 4: return 0x4000;   // 4-bit palette
    case 8: return 0x2000;   // 8-bit palette
    case 16: return alpha ? 0x300u : 0x200u;  // A4R4G4B4 : R5G6B5
    case 24: return 0x600;   // X8R8G8B8
    case 32: return alpha ? 0x500u : 0x600u;  // A8R8G8B8 : X8R8G8B8
    default: return 0;
  }
}

std::uint32_t CTextureDictionary::GetScreenRasterFormat(std::uint32_t withAlpha) {
  const CKViewport* viewport = g_pYellowPages != nullptr ? g_pYellowPages->m_pViewport : nullptr;
  const GfxRaster* frame = viewport != nullptr ? viewport->GetFrameRaster() : nullptr;
  return frame != nullptr ? ScreenRasterFormatForDepth(frame->m_i32Depth, withAlpha) : 0;
}
