#pragma once
// The sample level's own drawables: geometries with their engine materials
// on the sector roots. The level's first is the picture's quad on its own
// node (AddSampleQuad). Sector 0 holds a textured ground, two alpha-tested
// fence boxes, a translucent pane drawn in a sorted pass, a flip-book sign
// (4 x 2 frames in 2 seconds) and a quad whose texture scrolls in four
// steps along U; its textures come as the level's own list of pictures (one
// '=' name, made without mip levels). Sector 1 brings a tiled box and its
// own texture list in the sector file, drawn while sector 1 is streamed in.

#include <cstdint>
#include <vector>

#include "core/objects/object.h"
#include "core/io/stream.h"
#include "tests/support/kwn_writer.h"

struct GfxGeometry;
struct GfxMaterial;
struct GfxRGBA;
struct GfxV3d;

namespace sample {

constexpr std::uint32_t kDrawableGeometryClass = 2;    // family 10: CGeometry
constexpr std::uint32_t kParticleGeometryClass = 1;    // family 10: CParticleGeometry
constexpr std::uint32_t kMaterialClass = 175;  // family 12: CMaterial
inline constexpr const char* kGroundTextureName = "ground=64x64";

// Drawables other writers add to the level's own geometry and material
// lists (after sector 0's, before sector 1's), named by
// SampleExtraGeometryRef and SampleExtraMaterialRef.
struct LevelDrawables {
  std::vector<kwn::Bytes> m_Geometries;  // CGeometry records
  std::vector<kwn::Bytes> m_Materials;   // CMaterial records
  std::vector<kwn::Bytes> m_Pictures;    // entries of the level's own picture list
};
KwnObjectRef SampleExtraGeometryRef(std::uint32_t index);
KwnObjectRef SampleExtraMaterialRef(std::uint32_t index);
// Adds an unlit drawable of one engine geometry stream (`stream`, as the graphics engine wrote
// it) drawn in the pass `pass`, with a material of its own, to `drawables`; answers its index
// among the extra geometries.
std::uint32_t AddStreamDrawable(LevelDrawables* drawables, std::uint32_t pass, const kwn::Bytes& stream);

// The picture's quad: the level's first geometry (its localised picture
// "locpic" on a 1 x 1 quad 2 units in front of the camera) on its own node,
// the scene root's first child (a level without a scene gets its roots).
// Called before AddSampleGeometries and the figures; false (reported on
// stderr) when the graphics engine could not write it.
constexpr std::uint32_t kQuadNodeClass = 3;  // family 11: CNode, instance 0
// A quad seen from both sides (four triangles of `material`), prelit in `colour`; u runs 0 to 1
// from corner 0 to corner 1, v is firstV at corners 0 and 1 and 1 - firstV at corners 2 and 3.
// Null when the engine cannot make it.
GfxGeometry* TwoSidedQuadGeometry(GfxMaterial* material, const GfxV3d (&corners)[4], const GfxRGBA& colour,
                                  float firstV);

KwnObjectRef SampleQuadNodeRef();
bool AddSampleQuad(kwn::LevelFile& level);

// The first geometry of a sector's renderable chain (what its root names).
KwnObjectRef SampleFirstGeometryRef(std::uint32_t sector);
// The texture dictionaries (replacing AddSampleTextures' entry), geometries
// and materials of sector 0 (with the extra drawables) and, with sectorOne,
// of sector 1's file. False
// (reported on stderr) when the graphics engine could not write them.
bool AddSampleGeometries(kwn::LevelFile& level, bool sectorOne, const LevelDrawables* extra = nullptr);

}  // namespace sample
