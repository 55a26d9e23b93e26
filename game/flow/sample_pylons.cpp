/*
 * Plays three effects around level 1's pylons: a glow held over the corner light, a bolt on a
 * timer and an arc on demand. Update runs the first two each frame, and StrikeArc is called from
 * outside when the arc is wanted. Each effect looks up its data in the level again at every use
 * and quietly does nothing while the data or the effect service is absent. The glow's node is kept
 * between updates; the arc's is given back at once, and the bolt is requested without keeping one.
 */
#include "game/flow/sample_pylons.h"

#include "core/objects/object.h"
#include "core/runtime/clock.h"
#include "fx/electric_arc.h"
#include "fx/fx_service.h"
#include "fx/lightning_object.h"
#include "fx/quad.h"
#include "game/flow/sample_hook.h"
#include "platform/os/log.h"
#include "render/node_fx.h"
#include "render/sg_light.h"

namespace {

constexpr const char* kPylonsLog = "sample";
// The bolt's pale blue, painted on it (red, green, blue, alpha bytes).
constexpr std::uint32_t kPylonBoltColour = 0xFFFFD2B4u;
// The level holds a handful of lightning data: the hero sequence's and the pylons'.
constexpr std::uint32_t kPylonLightningSearch = 16;

template <class T>
T* PylonLevelData(std::uint32_t index) {
  // The kind is checked as well as the class id, since the static_cast relies on it.
  CKBase* object = SampleLevelObject(kFamilyLogic, T::kClassId, index);
  return object != nullptr && object->IsKindOf(T::kTypeId) ? static_cast<T*>(object) : nullptr;
}

CKLightningObjectFxData* PylonBoltData() {
  for (std::uint32_t i = 0; i < kPylonLightningSearch; ++i) {
    CKBase* object = SampleLevelObject(kFamilyLogic, CKLightningObjectFxData::kClassId, i);
    // An empty index ends the search, while an object of another kind is merely passed over.
    if (object == nullptr) return nullptr;
    if (!object->IsKindOf(CKLightningObjectFxData::kTypeId)) continue;
    auto* data = static_cast<CKLightningObjectFxData*>(object);
    if (data->GetEventKey() == kSamplePylonBoltKey) return data;
  }
  return nullptr;
}

}  // namespace

void CKSamplePylons::Update(CKObject* owner, CKClock* frame) {
  KeepGlow(owner);
  if (frame == nullptr) return;
  m_fBoltTimer += frame->GetFrameLength();
  if (m_fBoltTimer < kSamplePylonBoltPeriod) return;
  // Subtracting the period keeps the remainder, so the rhythm does not drift: a timer of 1.99 plus
  // a 0.03 frame gives 2.02, one bolt, and 0.02 carried on. One update plays at most one bolt.
  m_fBoltTimer -= kSamplePylonBoltPeriod;
  Bolt(owner);
}

void CKSamplePylons::KeepGlow(CKObject* owner) {
  CKBase* leaf = SampleLevelObject(kFamilySceneNode, CSGLight::kClassId, kSampleCornerLightLeaf);
  if (leaf == nullptr || !leaf->IsKindOf(CSGLight::kTypeId)) return;
  if (const CKMatrix* world = static_cast<CSGLight*>(leaf)->GetWorldMatrix())
    m_vGlow = CKVector3(world->pos.x, world->pos.y + kSampleGlowLift, world->pos.z);
  // A restart stops every node: the glow is taken again.
  if (m_pGlow != nullptr && !m_pGlow->IsIdle() && m_pGlow->IsTaken()) return;
  // The old node has stopped or is no longer taken; it is let go before another is asked for.
  if (m_pGlow != nullptr) m_pGlow->Release(owner);
  m_pGlow = nullptr;
  auto* data = PylonLevelData<CKQuadFxData>(0);
  CKSrvFx* fx = CKSrvFx::Get();
  if (data == nullptr || fx == nullptr) return;
  // The data gets the address of m_vGlow, not a copy, so this object must stay in place while the
  // data uses it. The position refreshed above then moves the glow along with the light.
  data->SetPositionSource(&m_vGlow);
  // When no node is free this leaves null, and the next update tries again.
  m_pGlow = fx->TakeFree(data, owner);
}

void CKSamplePylons::Bolt(CKObject* owner) {
  CKLightningObjectFxData* data = PylonBoltData();
  CKSrvFx* fx = CKSrvFx::Get();
  if (data == nullptr || fx == nullptr) return;
  // The bolt hangs along the camera's up axis: its start stands that far over the pylon's top.
  CKVector3 up(0.0f, 1.0f, 0.0f);
  if (const CKMatrix* camera = CKSceneNodeFx::CameraMatrix()) up = *CKVector3::From(&camera->up);
  const CKVector3 top = SamplePylonTop(1);
  // Pylon 1's top is at y = -2.8 + 3.0 = 0.2, so with up at (0, 1, 0) and a length of 4 the bolt
  // starts at y = 4.2.
  data->m_vStart = CKVector3(top.x + up.x * data->m_fLength, top.y + up.y * data->m_fLength,
                             top.z + up.z * data->m_fLength);
  data->m_u8Options = static_cast<std::uint8_t>(data->m_u8Options | CKLightningObjectFxData::kPaintColour);
  data->m_u32Colour = kPylonBoltColour;
  fx->RequestFx(data, owner);
  ++m_u32Bolts;
}

void CKSamplePylons::StrikeArc(CKObject* owner) {
  auto* data = PylonLevelData<CKElectricArcFxData>(0);
  CKSrvFx* fx = CKSrvFx::Get();
  if (data == nullptr || fx == nullptr) return;
  CKNodeFx* node = fx->TakeFree(data, owner);
  if (node == nullptr) {
    PC_LOG(Debug, kPylonsLog, "pylons: no free arc node");
    return;
  }
  if (node->IsKindOf(CKElectricArcNodeFx::kTypeId)) {
    // The ends run from (3.4, -0.6, 8.2) to (1.3, 0.2, 8.2). They are set while the node is still
    // held, before the release below.
    static_cast<CKElectricArcNodeFx*>(node)->SetEndPoints(SamplePylonTop(0), SamplePylonTop(1), owner);
    ++m_u32Arcs;
  }
  // The arc plays on by itself for its lifetime.
  node->Release(owner);
}
