#include "tools/samplegame/scene.h"

#include <vector>

#include "tools/samplegame/geometries.h"
#include "tools/samplegame/lights.h"

namespace sample {
namespace {

// The airlock's west box (sectors.cpp): sector 0's side.
constexpr float kZoneMax[3] = {0.0f, 10.0f, 10.0f};
constexpr float kZoneMin[3] = {-100.0f, -10.0f, -10.0f};

kwn::KwnBytes& Identity(kwn::KwnBytes& out) {
  return out.F32(1).F32(0).F32(0).U32(0x20003).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0).F32(0).F32(
      0).F32(0).U32(0);
}

// The branch record: matrix, parent, flags, bone index, next sibling, first child.
kwn::KwnBytes BranchRecord(KwnObjectRef parent, KwnObjectRef firstChild) {
  kwn::KwnBytes out;
  Identity(out).Ref(parent).U32(0).U8(255).NullRef().Ref(firstChild);
  return out;
}

// A renderable node's record: the branch, no renderables, no culling distance.
kwn::KwnBytes NodeRecord(KwnObjectRef parent, KwnObjectRef firstChild, KwnObjectRef renderables = kKwnNullRef) {
  kwn::KwnBytes out = BranchRecord(parent, firstChild);
  out.Ref(renderables).F32(1.0f);
  return out;
}

KwnObjectRef BkgRootRef(std::uint32_t sector) { return MakeKwnObjectRef(kFamilySceneNode, kBkgRootClass, sector); }
KwnObjectRef ZoneNodeRef() { return MakeKwnObjectRef(kFamilySceneNode, kZoneNodeClass, 0); }
KwnObjectRef ZoneShapeRef() { return MakeKwnObjectRef(kFamilyLogic, kZoneShapeClass, 0); }

kwn::Bytes BackgroundRecord(std::uint32_t sectors) {
  kwn::KwnBytes out;
  out.NullRef().NullRef().U32(0);  // renderable head: no parent, no light set, flags
  out.U8(static_cast<std::uint8_t>(sectors));
  for (std::uint32_t s = 0; s < sectors; ++s) {
    const bool band = s == 0;
    out.Ref(BkgRootRef(s)).U32(band ? 1 : 0).F32(kBandDepth).F32(band ? kHorizonHeight : 0.0f).F32(10000.0f).U32(0);
  }
  return out.Take();
}

}  // namespace

kwn::Bytes SectorRootRecord(std::uint32_t sector, KwnObjectRef firstRenderable) {
  const bool zero = sector == 0;
  kwn::KwnBytes out = NodeRecord(zero ? SceneRootRef() : kKwnNullRef, zero ? ZoneNodeRef() : kKwnNullRef,
                                 firstRenderable);
  out.U32(sector).NullRef();
  return out.Take();
}

kwn::Bytes ZoneNodeRecord(KwnObjectRef nextSibling) {
  kwn::KwnBytes zone;
  Identity(zone).Ref(SectorRootRef(0)).U32(0).U8(255).Ref(nextSibling).NullRef();
  zone.NullRef().F32(1.0f);
  zone.U8(1).U32(1).Ref(ZoneShapeRef());  // shows and hides sector 0's background too
  return zone.Take();
}

KwnObjectRef AddSceneRootChild(kwn::LevelFile& level, KwnObjectRef child) {
  KwnObjectRef next = kKwnNullRef;
  kwn::ClassEntry& roots = level.Class(kFamilySceneNode, kRootNodeClass);
  if (roots.m_u16Instances == 0) {
    // A level without a scene: a scene root and a 2D root of its own.
    roots = kwn::Created(2, 2, {BranchRecord(kKwnNullRef, child).Take(), BranchRecord(kKwnNullRef, kKwnNullRef).Take()});
    return next;
  }
  const std::vector<kwn::ClassEntry>& sectorRoots = level.m_Families[kFamilySceneNode];
  if (sectorRoots.size() > kSectorRootClass && sectorRoots[kSectorRootClass].m_u16Instances > 0) next = SectorRootRef(0);
  roots.m_InstanceData[0] = BranchRecord(kKwnNullRef, child).Take();
  return next;
}

KwnObjectRef InsertAfterZoneNode(kwn::LevelFile& level, KwnObjectRef first) {
  kwn::ClassEntry& zones = level.Class(kFamilySceneNode, kZoneNodeClass);
  if (zones.m_InstanceData.empty()) return kKwnNullRef;
  // The next sibling follows the matrix (64 bytes), parent, flags and bone.
  constexpr std::size_t kNextAt = 64 + 4 + 4 + 1;
  const kwn::Bytes& zone = zones.m_InstanceData[0];
  KwnObjectRef next = kKwnNullRef;
  if (zone.size() >= kNextAt + 4)
    next = static_cast<KwnObjectRef>(zone[kNextAt] | (zone[kNextAt + 1] << 8) | (zone[kNextAt + 2] << 16) |
                                     (static_cast<std::uint32_t>(zone[kNextAt + 3]) << 24));
  zones.m_InstanceData[0] = ZoneNodeRecord(first);
  return next;
}

void SetRoot2DFirstChild(kwn::LevelFile& level, KwnObjectRef child) {
  // The 2D camera sees x growing to the screen's left: the root turns it round (x' = 1 - x), so
  // its nodes stand where the 2D objects of the same position do and grow the same way.
  kwn::KwnBytes root;
  root.F32(-1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0).F32(1).F32(0).F32(0).U32(0);
  root.NullRef().U32(0).U8(255).NullRef().Ref(child);
  level.Class(kFamilySceneNode, kRootNodeClass).m_InstanceData.at(1) = root.Take();
}

bool LevelHasScene(const kwn::LevelFile& level) {
  const std::vector<kwn::ClassEntry>& nodes = level.m_Families[kFamilySceneNode];
  return nodes.size() > kRootNodeClass && nodes[kRootNodeClass].m_u16Instances > 0;
}

void AddSampleScene(kwn::LevelFile& level, std::uint32_t sectors, bool sectorRoots, bool geometries) {
  level.Class(kFamilyGraphics, kBackgroundClass) = kwn::Fetched(1, {BackgroundRecord(sectors)});
  level.Class(kFamilySceneNode, kRootNodeClass) =
      kwn::Created(2, 2,
                   {BranchRecord(kKwnNullRef, sectorRoots ? SectorRootRef(0) : kKwnNullRef).Take(),
                    BranchRecord(kKwnNullRef, kKwnNullRef).Take()});
  std::vector<kwn::Bytes> backgrounds;
  for (std::uint32_t s = 0; s < sectors; ++s) backgrounds.push_back(NodeRecord(kKwnNullRef, kKwnNullRef).Take());
  level.Class(kFamilySceneNode, kBkgRootClass) =
      kwn::Created(static_cast<std::uint16_t>(sectors), static_cast<std::uint16_t>(sectors), backgrounds);
  if (!sectorRoots) return;

  kwn::ClassEntry& roots = level.Class(kFamilySceneNode, kSectorRootClass);
  const auto first = [geometries](std::uint32_t sector) {
    return geometries ? SampleFirstGeometryRef(sector) : kKwnNullRef;
  };
  roots = kwn::Created(static_cast<std::uint16_t>(sectors), 1, {SectorRootRecord(0, first(0))});
  roots.m_u16SectorInstances = 1;
  roots.m_u16SectorStart = 1;
  for (std::uint32_t s = 1; s < sectors; ++s) roots.m_SectorData.push_back(SectorRootRecord(s, first(s)));

  // The light leaves follow the zone node in sector 0's child list.
  level.Class(kFamilySceneNode, kZoneNodeClass) = kwn::Created(1, 1, {ZoneNodeRecord(LightLeafRef(0))});
  kwn::KwnBytes box;
  box.U8(0);
  for (const float v : kZoneMax) box.F32(v);
  for (const float v : kZoneMin) box.F32(v);
  level.Class(kFamilyLogic, kZoneShapeClass) = kwn::Created(1, 1, {box.Take()});
  AddSampleLights(level, SectorRootRef(0));
}

}  // namespace sample
