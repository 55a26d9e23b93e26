#pragma once
// The sample level's texture dictionary: one CTextureDictionary (family 9,
// class 2) whose own list holds the picture "sample", a 64x64 32-bit
// checkerboard drawn over a colour gradient.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/objects/object.h"
#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kTextureDictionaryClass = 2;  // family 9: CTextureDictionary
constexpr std::int32_t kSampleTextureSize = 64;
inline constexpr const char* kSampleTextureName = "sample";

// The dictionary's record (kind 0, one entry with its image chunk); empty
// when the graphics engine could not write the image chunk. Starts the
// graphics engine on its stand-in device for the write unless it runs.
kwn::Bytes SampleTextureDictionaryRecord();
// Paints one pixel (r, g, b, a at `rgba`) of a picture at (x, y) from the top left.
using PicturePainter = std::function<void(std::uint8_t* rgba, std::int32_t x, std::int32_t y)>;
// Appends a size x size picture to the level's dictionary (after AddSampleTextures); false when
// the level has no dictionary or the picture could not be written.
bool AppendDictionaryPicture(kwn::LevelFile& level, const char* name, std::int32_t size, const PicturePainter& paint);
// Adds the dictionary to the level, the picture's quad (geometries.h), with
// the graphics manager's level record
// (the renderer listing the sample renderable, family 13 class 2000, and the
// pointer markers, class 2001, and the texture registry holding "locpic"
// without a raster, in the dictionary); false (reported on stderr) when a
// record could not be made.
bool AddSampleTextures(kwn::LevelFile& level);
// The graphics manager's level record of AddSampleTextures, its renderer
// listing the extra renderables after its own.
kwn::Bytes GraphicLevelRecord(const kwn::LevelFile& level, const std::vector<KwnObjectRef>& extraRenderables = {});
// Appends renderables to the renderer's list in the level's graphics manager
// record (after those listed); false when the level has no such record.
bool AppendGraphicRenderables(kwn::LevelFile& level, const std::vector<KwnObjectRef>& refs);
// The pointer markers alone: the graphics manager's level record lists them
// as the renderer's only renderable, with an empty texture registry.
void AddSamplePointerMarkers(kwn::LevelFile& level);
// The graphics manager's record of a level that draws menus only: no scene roots, no listed
// renderables, an empty texture registry. Loading it registers the video manager with the
// renderer, so the level's full-screen videos step and draw.
void AddMenuOnlyGraphicRecord(kwn::LevelFile& level);

constexpr std::uint32_t kGraphicManagerClass = 2;       // family 0: CKGraphic
constexpr std::uint32_t kSampleRenderableClass = 2000;  // family 13: CKSampleRenderable
constexpr std::uint32_t kSampleMarkersClass = 2001;     // family 13: CKSampleMarkers
inline constexpr const char* kLocalisedPictureName = "locpic";
// The graphics manager's record in a level localisation file: the picture of
// "locpic" in the language (0: warm squares, 1: blue squares over the same
// gradient); empty when the image chunk could not be written.
kwn::Bytes LocalisedPictureRecord(std::uint32_t language);

}  // namespace sample
