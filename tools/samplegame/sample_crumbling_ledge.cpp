#include "tools/samplegame/sample_crumbling_ledge.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "physics/collision/collision_object.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/hero_ledge.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"

namespace sample {
namespace {

constexpr std::uint32_t kCrumblingGroundClass = 18;  // family 1: CGround
constexpr std::uint32_t kCrumblingScrapClass = 77;      // family 12: CKProjectileTypeScrap (the rubble)
constexpr std::uint32_t kCrumblingAccessorClass = 120;  // family 12: CKProjectileAccessor
// Swing: acceleration, speed and amplitude of the ledge node's bobbing.
constexpr float kCrumblingSwing[3] = {4.0f, 0.5f, 0.04f};
// Hero 0 and hero 1 can set it off.
constexpr std::uint8_t kCrumblingHeroMask = 0x3;

}  // namespace

kwn::MeshRecord CrumblingLedgeGround() {
  kwn::MeshRecord top = SampleGroundRect(kCrumblingLedgeX0, kLedgeZ0, kCrumblingLedgeX1, kLedgeZ1, kLedgeTopY, 0);
  top.flags2 = kGroundGrabbable;
  return top;
}

bool AddSampleCrumblingLedge(kwn::LevelFile& level) {
  // The ground's index among sector 0's grounds.
  const std::vector<kwn::MeshRecord> grounds = SampleSectorZeroGroundRecords();
  const kwn::MeshRecord mine = CrumblingLedgeGround();
  std::uint32_t index = 0;
  while (index < grounds.size() && grounds[index].vertices != mine.vertices) ++index;
  kwn::ClassEntry& doors = level.Class(kFamilyHook, kDoorClass);
  if (!LevelHasScene(level) || index == grounds.size() || doors.m_InstanceData.empty() ||
      doors.m_InstanceData[0].size() < 12) {
    std::fprintf(stderr, "samplegame: the crumbling ledge has no scene, no ground or no courtyard door before it\n");
    return false;
  }
  // The hook's node on the wall's top, the ledge node its child.
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  const auto first = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const KwnObjectRef hookNode = MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first);
  const KwnObjectRef ledgeNode = MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, first + 1);
  const KwnObjectRef after = InsertAfterZoneNode(level, hookNode);
  const auto add = [&nodes](float x, float y, float z, KwnObjectRef parent, KwnObjectRef next, KwnObjectRef child) {
    // Matrix, parent, flags, no bone, next sibling, first child, no geometry, culling distance.
    kwn::KwnBytes node;
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    node.F32(x).F32(y).F32(z).U32(0);
    node.Ref(parent).U32(0).U8(255).Ref(next).Ref(child).NullRef().F32(1.0f);
    AppendInstance(nodes, node.Take());
  };
  add(0.5f * (kCrumblingLedgeX0 + kCrumblingLedgeX1), kLedgeTopY, 0.5f * (kLedgeZ0 + kLedgeZ1), SectorRootRef(0), after,
      ledgeNode);
  add(0.0f, 0.0f, 0.0f, hookNode, kKwnNullRef, kKwnNullRef);

  // The debris: one accessor naming the level's rubble (the last scrap type), dropped three times.
  KwnObjectRef debris = kKwnNullRef;
  if (const kwn::ClassEntry& scrap = level.Class(kFamilyLogic, kCrumblingScrapClass); scrap.m_u16Created > 0) {
    kwn::ClassEntry& accessors = level.Class(kFamilyLogic, kCrumblingAccessorClass);
    debris = Logic(kCrumblingAccessorClass, accessors.m_u16Created);
    AppendInstance(accessors, kwn::KwnBytes().Ref(Logic(kCrumblingScrapClass, scrap.m_u16Created - 1u)).Take());
  }

  // The hook takes the door's place in the awake chain and the door's follower as its own.
  const KwnObjectRef hook = MakeKwnObjectRef(kFamilyHook, kLedgeHookClass, 0);
  kwn::Bytes& door = doors.m_InstanceData[0];
  KwnObjectRef next = kKwnNullRef;
  std::memcpy(&next, door.data() + 8, sizeof next);
  const kwn::Bytes link = kwn::KwnBytes().Ref(hook).Take();
  std::memcpy(door.data() + 8, link.data(), link.size());

  kwn::KwnBytes ledge;
  ledge.Append(kwn::HookRecord({0, 0, next}, kKwnNullRef, kKwnNullRef, hookNode));
  ledge.F32(kCrumblingSwing[0]).F32(kCrumblingSwing[1]).F32(kCrumblingSwing[2]);
  ledge.F32(kCrumblingShakeSeconds).F32(kCrumblingRespawnSeconds);
  ledge.F32(-1.5f).F32(0.0f).F32(1.5f).U8(kCrumblingHeroMask);
  ledge.Ref(ledgeNode).Ref(Logic(kCrumblingGroundClass, index));
  ledge.NullRef().NullRef().NullRef();            // no sounds, fall or shake effect
  ledge.Ref(debris).Ref(debris).Ref(debris);      // three drops of rubble
  ledge.NullRef().NullRef();                      // no vibration, no speech
  ledge.U32(0);                                   // an empty fall list
  level.Class(kFamilyHook, kLedgeHookClass) = kwn::Created(1, 1, {ledge.Take()});
  return true;
}

const char* CrumblingLedgeScript() {
  return
      // East, then south to the wall and a jump at it: the hero catches the stretch's top.
      "20 key down Left\n"
      "55 key up Left\n"
      "55 key down Down\n"
      "115 key down Space\n"
      "116 key up Space\n"
      "155 key up Down\n";
  // Then it hangs until the ledge falls, drops, and the ledge comes back 5 s later.
}

}  // namespace sample
