/*
 * Builds the level's first volume pair, a box and a sphere, and writes the collision service's
 * single record from it. The layout is kept in a file-level variable, because the service's record
 * is replaced whole each time: later pairs and owners are added to that copy and the record is
 * written again from it. AddSampleContactPair must therefore succeed before the other two
 * functions can.
 */
#include "tools/samplegame/contact_pair.h"
#include "tools/samplegame/sample_ids.h"

#include <vector>

#include "core/objects/object.h"
#include "tests/support/collision_writer.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/volumes.h"

namespace sample {
namespace {

constexpr std::uint8_t kVolumeActive = 0x1;
constexpr std::uint16_t kPlainEnabled = 0x4;       // a plain pair with its first enable bit

// The service's layout as written, so that later pairs join it.
kwn::CollisionServiceLayout g_contactLayout;

// A volume with no parent node: the leaf record at a position, then the volume fields (no owner).
kwn::KwnBytes Volume(float x, float y, float z, float radius) {
  // Unrotated axes, each row closed by a zero word, then the position as the fourth row. The
  // sphere's record ends with these fields; a box's half sizes must follow them.
  kwn::KwnBytes out;
  out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  out.F32(x).F32(y).F32(z).U32(0);
  out.NullRef().U32(0).U8(255).NullRef();
  out.U8(kVolumeActive).U8(0).U16(0).F32(radius).NullRef();
  return out;
}

}  // namespace

bool AddSampleContactPair(kwn::LevelFile& level) {
  kwn::ClassEntry& boxes = level.Class(kFamilySceneNode, kAABBClass);
  kwn::ClassEntry& service = level.Class(kFamilyService, kCollisionServiceClass);
  // Tested before any record changes, so a false return leaves the volumes and the service's
  // record as they were.
  if (boxes.m_InstanceData.empty() || service.m_InstanceData.size() != 1) return false;
  // Taken before the new box is appended, so it is that box's index: with 3 boxes present, it is
  // 3.
  const auto boxIndex = static_cast<std::uint32_t>(boxes.m_InstanceData.size());
  std::vector<kwn::Bytes> records = boxes.m_InstanceData;
  // The bounding radius of a cube of half size h is h sqrt 3.
  records.push_back(Volume(kContactBoxX, kContactBoxY, 0.0f, kContactBoxHalf * 1.7321f)
                        .F32(kContactBoxHalf).F32(kContactBoxHalf).F32(kContactBoxHalf).Take());
  const auto count = static_cast<std::uint16_t>(records.size());
  boxes = kwn::Created(count, count, std::move(records));
  level.Class(kFamilySceneNode, kContactSphereClass) =
      kwn::Created(1, 1, {Volume(0.0f, kContactSphereLift, 0.0f, kContactSphereRadius).Take()});

  kwn::CollisionServiceLayout layout;
  layout.owners = {MakeKwnObjectRef(kFamilyHook, kSampleHookClass, 0)};
  kwn::VolumePairRecord pair;
  pair.flags = kPlainEnabled;
  pair.first = MakeKwnObjectRef(kFamilySceneNode, kContactSphereClass, 0);
  pair.second = MakeKwnObjectRef(kFamilySceneNode, kAABBClass, boxIndex);
  pair.firstOwner = 0;
  layout.pairs = {pair};
  kwn::ChainInactive(&layout);
  service.m_InstanceData = {kwn::WriteCollisionServiceLayout(layout)};
  g_contactLayout = layout;
  return true;
}

bool AddSampleVolumePairs(kwn::LevelFile& level, const std::vector<kwn::VolumePairRecord>& pairs) {
  kwn::ClassEntry& service = level.Class(kFamilyService, kCollisionServiceClass);
  // An empty pair list means that the contact pair has not been written yet.
  if (service.m_InstanceData.size() != 1 || g_contactLayout.pairs.empty()) return false;
  g_contactLayout.pairs.insert(g_contactLayout.pairs.end(), pairs.begin(), pairs.end());
  kwn::ChainInactive(&g_contactLayout);
  service.m_InstanceData = {kwn::WriteCollisionServiceLayout(g_contactLayout)};
  return true;
}

std::uint16_t AddSampleVolumeOwner(kwn::LevelFile& level, KwnObjectRef owner) {
  kwn::ClassEntry& service = level.Class(kFamilyService, kCollisionServiceClass);
  // 0xFFFF is the failure answer, so the last index given out is 0xFFFE. The sample hook holds 0,
  // so the first owner added gets 1.
  if (service.m_InstanceData.size() != 1 || g_contactLayout.pairs.empty() || g_contactLayout.owners.size() >= 0xFFFF)
    return 0xFFFF;
  g_contactLayout.owners.push_back(owner);
  service.m_InstanceData = {kwn::WriteCollisionServiceLayout(g_contactLayout)};
  return static_cast<std::uint16_t>(g_contactLayout.owners.size() - 1);
}

}  // namespace sample
