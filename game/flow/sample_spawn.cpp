/*
 * Registers one shadow caster for the level's first animated figure and counts the animated spawn
 * nodes and the animation instances they share. SampleSpawnUpdate drives both: the caster comes
 * first, so that the tally reads its flag as this update left it, and the service's drawn count is
 * added last. The result stays in a file-wide tally until the next update.
 */
#include "game/flow/sample_spawn.h"

#include "core/objects/yellow_pages.h"
#include "game/flow/sample_hook.h"
#include "render/anim_node.h"
#include "render/shadow.h"
#include "render/spawn_node.h"

namespace {

constexpr std::uint32_t kSampleSpawnPlantLimit = 64;

// The caster record lives as long as the program: the service only points
// at it, and unregisters it at the end of each level.
CKShadowCaster g_SampleCaster;
SampleSpawnTally g_SampleSpawnTally;

void KeepCasterOnFigure(CKSrvShadow* service) {
  CKBase* component = SampleLevelObject(CKShadowCpnt::kFamily, CKShadowCpnt::kClassId, 0);
  CKBase* figure = SampleLevelObject(CAnimatedNode::kFamily, CAnimatedNode::kClassId, 0);
  if (service == nullptr || component == nullptr || !component->IsKindOf(CKShadowCpnt::kTypeId) ||
      figure == nullptr || !figure->IsKindOf(CAnimatedNode::kTypeId))
    return;
  auto* node = static_cast<CAnimatedNode*>(figure);
  // A registered record is left alone; once the flag is clear again, the next update that finds
  // service, component and figure fills it anew and registers it.
  if (g_SampleCaster.m_u8Registered) return;
  g_SampleCaster.m_vPosition = *node->GetWorldPosition();
  g_SampleCaster.m_vNormal = CKVector3(0.0f, 1.0f, 0.0f);
  g_SampleCaster.m_fHeight = 0.0f;
  g_SampleCaster.m_u8Flags = kShadowQueryGround | kShadowPositionFromNode;
  service->RegisterCaster(static_cast<CKShadowCpnt*>(component), node, &g_SampleCaster, 0, nullptr, 0);
}

void TallyPlants() {
  SampleSpawnTally tally;
  const void* seen[kSampleSpawnPlantLimit] = {};
  for (std::uint32_t i = 0; i < kSampleSpawnPlantLimit; ++i) {
    CKBase* object = SampleLevelObject(CSpawnAnimatedNode::kFamily, CSpawnAnimatedNode::kClassId, i);
    // The scan ends at the first index without a matching object, so it relies on indices running
    // from 0 without gaps.
    if (object == nullptr || !object->IsKindOf(CSpawnAnimatedNode::kTypeId)) break;
    const auto* plant = static_cast<CSpawnAnimatedNode*>(object);
    if (plant->GetAnimSlot() < 0) continue;
    ++tally.m_u32Plants;
    const void* hierarchy = plant->GetAnimHierarchy();
    bool known = false;
    // Instances cannot outnumber plants, so the index into seen stays below 64. Three plants with
    // hierarchies A, A and B give 3 plants and 2 instances.
    for (std::uint32_t k = 0; k < tally.m_u32Instances && !known; ++k) known = seen[k] == hierarchy;
    if (!known) seen[tally.m_u32Instances++] = hierarchy;
  }
  tally.m_u8CasterRegistered = g_SampleCaster.m_u8Registered;
  g_SampleSpawnTally = tally;
}

}  // namespace

void SampleSpawnUpdate() {
  CKService* service = g_pYellowPages != nullptr ? g_pYellowPages->m_pSrvShadow : nullptr;
  auto* shadows = service != nullptr && service->IsKindOf(CKSrvShadow::kTypeId) ? static_cast<CKSrvShadow*>(service)
                                                                                : nullptr;
  KeepCasterOnFigure(shadows);
  TallyPlants();
  // TallyPlants has just replaced the whole tally, so this has to follow it; without a service the
  // count stays 0.
  if (shadows != nullptr) g_SampleSpawnTally.m_u32ShadowsDrawn = shadows->GetLastDrawnCount();
}

const SampleSpawnTally& GetSampleSpawnTally() { return g_SampleSpawnTally; }
