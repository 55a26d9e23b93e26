#pragma once
// The sample level's scene graph: a plain scene root and a 2D root (the
// graphics manager's renderer record names them, textures.cpp), one background
// root per sector and the
// background records (sector 0's draws the horizon band), a root per sector
// (sector 0's hangs under the scene root in the data, sector 1's is hung by
// the level while sector 1 is active) and a zone node under sector 0's root
// whose box covers sector 0's side of the airlock: it hides itself and sector
// 0's background while the camera stands on sector 1's side. With geometries,
// each sector root holds its sector's renderables (geometries.h).

#include <cstdint>

#include "core/objects/object.h"
#include "core/io/stream.h"
#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kRootNodeClass = 1;     // family 11 (CSGRootNode): scene root, 2D root
constexpr std::uint32_t kSectorRootClass = 2;   // family 11 (CSGSectorRoot)
constexpr std::uint32_t kBkgRootClass = 10;     // family 11 (CSGBkgRootNode)
constexpr std::uint32_t kZoneNodeClass = 34;    // family 11 (CZoneNode)
constexpr std::uint32_t kZoneShapeClass = 197;  // family 12 (CMultiGeometryBasic)
constexpr std::uint32_t kBackgroundClass = 26;  // family 13 (CBackgroundManager)

// The horizon colour and sector 0's band: its line at the camera's height
// (the middle of the picture), fading in over a third of the screen height.
constexpr std::uint8_t kHorizonColour[4] = {0x30, 0x70, 0x40, 0xFF};
constexpr float kBandDepth = 0.33f;
constexpr float kHorizonHeight = 0.0f;

inline KwnObjectRef SceneRootRef() { return MakeKwnObjectRef(kFamilySceneNode, kRootNodeClass, 0); }
inline KwnObjectRef Root2DRef() { return MakeKwnObjectRef(kFamilySceneNode, kRootNodeClass, 1); }
inline KwnObjectRef BackgroundManagerRef() { return MakeKwnObjectRef(kFamilyGraphics, kBackgroundClass, 0); }
inline KwnObjectRef SectorRootRef(std::uint32_t sector) {
  return MakeKwnObjectRef(kFamilySceneNode, kSectorRootClass, sector);
}

// The background manager's record, the two roots and the background roots
// of `sectors` sectors. With `sectorRoots`, also the
// sector roots (sector 0's in the level file, the others in their sector
// files) and the zone node.
void AddSampleScene(kwn::LevelFile& level, std::uint32_t sectors, bool sectorRoots, bool geometries = false);
// Sector s's root record (sector 0's under the scene root, the zone node its
// first child), naming the first renderable of its chain.
kwn::Bytes SectorRootRecord(std::uint32_t sector, KwnObjectRef firstRenderable);
// The zone node's record, followed in sector 0's child list by nextSibling.
kwn::Bytes ZoneNodeRecord(KwnObjectRef nextSibling);
// Makes child the scene root's first child (giving a level without a scene
// a scene root and a 2D root); answers the node child is to name as its next
// sibling (sector 0's root, or null).
KwnObjectRef AddSceneRootChild(kwn::LevelFile& level, KwnObjectRef child);
// Makes `first` the zone node's next sibling in sector 0's child list;
// answers the node that followed the zone node (first's chain is to end
// there).
KwnObjectRef InsertAfterZoneNode(kwn::LevelFile& level, KwnObjectRef first);
// Makes `child` the 2D root's first child (nodes drawn over the level through the 2D camera, at
// the screen's x and y from 0 to 1 as 2D objects are).
void SetRoot2DFirstChild(kwn::LevelFile& level, KwnObjectRef child);
// True once AddSampleScene gave the level its roots.
bool LevelHasScene(const kwn::LevelFile& level);

}  // namespace sample
