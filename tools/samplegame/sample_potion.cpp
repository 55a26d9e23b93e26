/*
 * Builds level 1's potion in two stages. The first has the graphics engine write a small red box
 * as the flask and registers it among the extra drawables; the second appends the records that use
 * it: nodes, a bonus component, hooks, a pool and the spawner. File-level variables carry the
 * flask's geometry index and a success flag from one stage to the other, so the drawables must be
 * added first. The second stage also patches the coin pool's record, which must therefore exist
 * already.
 */
#include "tools/samplegame/sample_potion.h"

#include <cstdio>
#include <cstring>

#include "tools/samplegame/character.h"
#include "tools/samplegame/coins.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/sample_ids.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {
namespace {

constexpr std::uint32_t kPotionPass = 5;  // opaque
constexpr std::uint32_t kPotionHiddenFlag = 0x4;
// Half extents: the flask is 0.28 wide and deep and 0.44 tall.
constexpr float kPotionHalf[3] = {0.14f, 0.22f, 0.14f};
constexpr std::uint8_t kPotionColour[3] = {210, 40, 60};
// Bob (motion 1), spin (bit 2), collected at once (collection 0).
constexpr std::uint32_t kPotionFlags = 1u | (1u << 2);
// The spawner's options: it places again after its delay (bit 6).
constexpr std::uint32_t kPotionSpawnerRespawn = 1u << 6;

// The writer callback takes no arguments, so the stream is handed back through this variable.
kwn::Bytes g_PotionFlask;
std::uint32_t g_potionGeometry = 0;
bool g_potionDrawn = false;

kwn::Bytes WritePotionFlask() {
  g_PotionFlask = ShadedBoxStream(kPotionHalf, 0.0f, kPotionColour);
  return g_PotionFlask;
}

}  // namespace

bool SamplePotionDrawn() { return g_potionDrawn; }

bool AddSamplePotionDrawables(LevelDrawables* drawables) {
  // Cleared first, so that a failed repeat can't leave an earlier run's geometry index in use.
  g_potionDrawn = false;
  // The returned bytes only tell success; the stream that gets registered is the one the callback
  // kept.
  const bool written = !WriteWithGraphicsEngine("potion", AttachSkinnedWriterPlugins, WritePotionFlask).empty();
  if (!written || drawables == nullptr) {
    std::fprintf(stderr, "samplegame: the potion's flask could not be written\n");
    return false;
  }
  g_potionGeometry = AddStreamDrawable(drawables, kPotionPass, g_PotionFlask);
  g_PotionFlask.clear();
  g_potionDrawn = true;
  return true;
}

bool AddSamplePotion(kwn::LevelFile& level, KwnObjectRef next) {
  kwn::ClassEntry& pools = level.Class(kFamilyGroup, kBonusPoolClass);
  // Exactly one pool may exist, since the new pool is referred to as instance 1 below. The 16
  // bytes cover the sibling reference patched at offset 12. A second call fails here, as the class
  // then holds two pools.
  if (!g_potionDrawn || !LevelHasScene(level) || pools.m_InstanceData.size() != 1 ||
      pools.m_InstanceData[0].size() < 16) {
    std::fprintf(stderr, "samplegame: the potion has no flask, no scene or no coin pool before it\n");
    return false;
  }
  // The flasks' plain nodes (hidden until placed) in sector 0's child list.
  kwn::ClassEntry& nodes = level.Class(kFamilySceneNode, kSceneNodeClass);
  // Taken before anything is appended, so that each node can name the next one before it is
  // written.
  const auto firstNode = static_cast<std::uint32_t>(nodes.m_InstanceData.size());
  const auto nodeRef = [firstNode](std::uint32_t i) {
    return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, firstNode + i);
  };
  // Puts the first flask behind the zone node and yields the node that followed it, which the last
  // flask must link to or the rest of the list is lost.
  const KwnObjectRef after = InsertAfterZoneNode(level, nodeRef(0));
  for (std::uint32_t i = 0; i < kPotionHooks; ++i) {
    kwn::KwnBytes node;
    node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
    node.F32(0.0f).F32(-50.0f).F32(0.0f).U32(0);
    node.Ref(SectorRootRef(0)).U32(kPotionHiddenFlag).U8(255);
    // With two flasks, node 0 links to node 1 and node 1 to the old follower.
    node.Ref(i + 1 < kPotionHooks ? nodeRef(i + 1) : after).NullRef().Ref(SampleExtraGeometryRef(g_potionGeometry));
    node.F32(1.0f);
    AppendInstance(nodes, node.Take());
  }

  // The component: the coins' shape of record, a red flask bobbing in place.
  kwn::ClassEntry& components = level.Class(kFamilyComponent, kBonusComponentClass);
  // The index must be read before the append below raises the count.
  const KwnObjectRef component = MakeKwnObjectRef(kFamilyComponent, kBonusComponentClass, components.m_u16Created);
  kwn::KwnBytes cpnt;
  // 0.81 is the square of the 0.9 m pick-up distance.
  cpnt.F32(0.81f).NullRef().F32(0.0f);
  cpnt.F32(0.5f).F32(0.5f).F32(0.08f).F32(1.0f).F32(0.0f);
  cpnt.F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
  cpnt.F32(0.3f).F32(0.0f).U32(kPotionFlags);
  cpnt.NullRef().U32(0).U32(0);
  AppendInstance(components, cpnt.Take());

  // The pool after the coins' (the coin pool's next sibling), its hooks its members.
  const KwnObjectRef pool = MakeKwnObjectRef(kFamilyGroup, kBonusPoolClass, 1);
  kwn::ClassEntry& hooks = level.Class(kFamilyHook, kBonusHookClass);
  const auto firstHook = static_cast<std::uint32_t>(hooks.m_InstanceData.size());
  const auto hookRef = [firstHook](std::uint32_t i) { return MakeKwnObjectRef(kFamilyHook, kBonusHookClass, firstHook + i); };
  for (std::uint32_t i = 0; i < kPotionHooks; ++i) {
    // Hook 0 names hook 1, and the last hook ends the chain with a null reference.
    const KwnObjectRef following = i + 1 < kPotionHooks ? hookRef(i + 1) : kKwnNullRef;
    kwn::KwnBytes hook;
    hook.Append(kwn::HookRecord({0, 0, kKwnNullRef}, following, kKwnNullRef, nodeRef(i)));
    hook.Ref(following).Ref(pool).Ref(component).NullRef();
    hook.F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f);
    AppendInstance(hooks, hook.Take());
  }
  kwn::KwnBytes record;
  record.Append(kwn::GroupRecord({}, kKwnNullRef, BonusGroupRef(), kKwnNullRef, kKwnNullRef, kKwnNullRef, hookRef(0)));
  record.U32(kPotionBonusKey).U32(0).U32(1).F32(1.0f).U8(0);
  record.NullRef().NullRef().NullRef().Ref(component).NullRef().NullRef();
  record.NullRef();  // no speech launcher
  AppendInstance(pools, record.Take());
  // The coin pool's record: life fields (12 bytes), then its next sibling.
  const kwn::Bytes sibling = kwn::KwnBytes().Ref(pool).Take();
  // Overwrites bytes 12 to 15 in place, leaving the rest of the coin pool's record as it was.
  std::memcpy(pools.m_InstanceData[0].data() + 12, sibling.data(), sibling.size());

  // The spawner: no sounds, at the potion's place, 3 s, no spawned list.
  kwn::KwnBytes spawner;
  spawner.Append(kwn::HookRecord({kPotionSpawnerRespawn, 0, next}, kKwnNullRef, kKwnNullRef, kKwnNullRef));
  spawner.NullRef().F32(kPotionAt[0]).F32(kPotionAt[1]).F32(kPotionAt[2]).F32(kPotionRespawnSeconds).U32(0);
  // Replaces the whole class entry, so the level holds a single spawner, instance 0, as
  // PotionSpawnerRef expects.
  level.Class(kFamilyHook, kPotionSpawnerClass) = kwn::Created(1, 1, {spawner.Take()});
  return true;
}

}  // namespace sample
