/*
 * Holds one light beam at a time and turns that into events, particles, sounds and visible stage
 * nodes. HandleMessage decides whether a ray is taken or lost and calls Accept or Unlight; Update
 * then reads the receiving flag and StageAt to show, fade or hide the nodes. m_pCurrentRay links
 * both ends: a ray is taken only while it is null, and a leave message counts only for that same
 * ray. The lit flag and its start time, which pace the gradual reveal, are only read or cleared
 * here.
 */
#include "game/mechanisms/receptacle.h"

#include <algorithm>
#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/io/stream.h"
#include "core/runtime/clock.h"
#include "game/common/node_alpha.h"
#include "physics/collision/collision_object.h"
#include "platform/os/log.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kReceptacleLog = "meca";
meca::LogNumberCount g_ReceptacleLogCount;

CSGLeaf* ReceptacleLeaf(CKObject* node) {
  return node && node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(node) : nullptr;
}

// Hiding is done by freezing the leaf. A null node or one that is not a CSGLeaf is skipped, so
// callers pass record references unchecked.
void ShowReceptacleNode(CKObject* node, bool shown) {
  if (CSGLeaf* leaf = ReceptacleLeaf(node)) leaf->SetFrozen(!shown);
}

}  // namespace

std::int32_t CKHkLightReceptacle::Load(CKStream* stream, std::uint32_t mode) {
  m_LogNumber.Take(g_ReceptacleLogCount);
  if (CKHkLightMeca::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  std::uint8_t count = 0;
  bool ok = stream->ReadObjectRef(&m_pMainNode) >= 4 && stream->ReadValue(&count);
  // A stage is a reference and a u32: at least 8 bytes.
  if (ok && static_cast<std::int64_t>(count) * 8 > stream->GetRemaining()) {
    PC_LOG(Error, kReceptacleLog, "receptacle: %u stages do not fit the record at %d", count, stream->Tell());
    return 0;
  }
  // From here each read is chained through ok, so the first short read stops all later ones and
  // the single test below catches it.
  if (ok) {
    m_Stages.assign(count, Stage{});
    for (Stage& stage : m_Stages)
      ok = ok && stream->ReadObjectRef(&stage.m_pNode) >= 4 && stream->ReadValue(&stage.m_u32SoundId);
  }
  ok = ok && stream->ReadValue(&m_u8FadeStages) && stream->ReadValue(&m_fFadeSpeed) &&
       stream->ReadObjectRef(&m_pVolume) >= 4 && stream->ReadValue(&m_u8ToggleSetting) &&
       stream->ReadObjectRef(&m_pSounds) >= 4;
  for (CParticlesNodeFx*& particles : m_apParticles) ok = ok && stream->ReadObjectRef(&particles) >= 4;
  ok = ok && stream->ReadValue(&m_fEffectHeight);
  if (!ok) {
    PC_LOG(Error, kReceptacleLog, "receptacle: record ends early at %d", stream->Tell());
    // Dropping the stages keeps Update from walking a half-read list; with none left its loop does
    // not run.
    m_Stages.clear();
    return 0;
  }
  return 1;
}

void CKHkLightReceptacle::Accept(CKHkLightRay* ray) {
  SetFlag(kFlagReceiving, true);
  m_u8State = 1;
  m_OnEvents.Fire(this);
  for (CParticlesNodeFx* particles : m_apParticles)
    if (particles) particles->SetEmitting(true);
  if (m_apParticles[0]) m_apParticles[0]->SetFlags(m_apParticles[0]->GetFlags() | (1u << 9));
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundAccept) : nullptr) sound->Play(0.0f);
  if (CKSound* loop = m_pSounds ? m_pSounds->GetSound(kSoundLoop) : nullptr) {
    loop->SetLoop(true);
    loop->Play(0.0f);
  }
  m_pCurrentRay = ray;
  PC_LOG(Info, kReceptacleLog, "receptacle %u: receiving", m_LogNumber.Get());
}

// Starts at 1: particle node 0, which Accept also starts and flags, is left as it is.
void CKHkLightReceptacle::StopEffects() {
  for (int i = 1; i < 4; ++i)
    if (m_apParticles[i]) m_apParticles[i]->SetEmitting(false);
  if (CKSound* loop = m_pSounds ? m_pSounds->GetSound(kSoundLoop) : nullptr) loop->Stop(false);
}

// The off events fire only if a beam was being received, and before the flag is cleared, so a
// handler still sees the receptacle as receiving. Particles and the loop sound are not touched;
// StopEffects does that.
void CKHkLightReceptacle::Unlight() {
  if (IsReceiving()) {
    m_OffEvents.Fire(this);
    PC_LOG(Info, kReceptacleLog, "receptacle %u: dark", m_LogNumber.Get());
  }
  SetFlag(kFlagReceiving, false);
  m_u8State = 0;
  m_pCurrentRay = nullptr;
  m_u8Lit = 0;
  m_fLitSince = 0.0f;
}

std::int32_t CKHkLightReceptacle::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case kMsgRayEvent: {
      // A latched receptacle swallows ray messages while receiving, so even its own ray leaving
      // does not darken it. Switch messages still get through.
      if (IsReceiving() && (m_u8LightFlags & kFlagLatching)) return 0;
      const auto* event = static_cast<const CKLightRayEvent*>(payload);
      if (event == nullptr) return 1;
      switch (event->m_u8Op) {
        case CKLightRayEvent::kArrive:
          // A refused ray returns 1 and an accepted one 0. The beam end must lie within the target
          // radius, a test that kForceArrive skips.
          if (!m_u8Powered || m_pCurrentRay != nullptr || event->m_pRay == nullptr ||
              !IsWithinTargetRadius(event->m_pRay->m_vBeamEnd))
            return 1;
          Accept(event->m_pRay);
          return 0;
        case CKLightRayEvent::kLeave:
          // Another beam leaving must not darken a receptacle that holds this one.
          if (event->m_pRay != nullptr && event->m_pRay == m_pCurrentRay) {
            Unlight();
            StopEffects();
          }
          return 0;
        case CKLightRayEvent::kForceArrive:
          if (m_u8Powered && m_pCurrentRay == nullptr && event->m_pRay != nullptr) Accept(event->m_pRay);
          return 0;
        default:
          return 1;
      }
    }
    case kMsgSwitchOn:
      m_u8Powered = 1;
      return 0;
    case kMsgSwitchOff:
      m_u8Powered = 0;
      Unlight();
      return 0;
    default:
      return CKHkLightMeca::HandleMessage(messageId, payload);
  }
}

std::int32_t CKHkLightReceptacle::StageAt(float time) const {
  const std::int32_t k = static_cast<std::int32_t>(m_Stages.size());
  if (!m_u8Lit) return (m_u8LightFlags & kFlagReceiving) ? k : -1;
  // No delay: every stage at once.
  if (!(m_fLightDelay > 0.0f)) return k;
  // Elapsed share of the delay, scaled to the stage count. With 4 stages, a delay of 2 and 1.25
  // elapsed, fill is 2.5 and the result is 2, so stages 0, 1 and 2 count as reached.
  const float fill = (time - m_fLitSince) / m_fLightDelay * static_cast<float>(k);
  return fill >= static_cast<float>(k) ? k : static_cast<std::int32_t>(fill);
}

void CKHkLightReceptacle::Update(CKClock* frame) {
  CKHkLightMeca::Update(frame);
  const bool hidden = !IsReceiving();
  ShowReceptacleNode(m_pMainNode, !hidden);
  const float now = frame ? frame->GetGameTime() : 0.0f;
  const std::int32_t stage = StageAt(now);
  const std::int32_t k = static_cast<std::int32_t>(m_Stages.size());
  // Time given to one stage: 4 stages over a delay of 2 get 0.5 each. Zero stages or no delay
  // gives 0 or less, which the fade below treats as fully opaque.
  const float l = k > 0 ? m_fLightDelay / static_cast<float>(k) : 0.0f;
  for (std::int32_t i = k - 1; i >= 0; --i) {
    const Stage& s = m_Stages[static_cast<std::size_t>(i)];
    // Stages not yet reached follow the main node: visible while receiving, hidden otherwise. A
    // StageAt result of -1 puts every stage here.
    if (stage < i) {
      ShowReceptacleNode(s.m_pNode, !hidden);
      continue;
    }
    if (m_u8FadeStages) {
      // Stage i starts fading in at i times l. With l 0.5, speed 1 and 1.25 elapsed, stage 2 is at
      // (1.25 - 1.0) / 0.5 = 0.5, giving alpha 127. The clamp keeps earlier stages at 255.
      const float fade = l > 0.0f ? ((now - m_fLitSince) - l * static_cast<float>(i)) / l * m_fFadeSpeed : 1.0f;
      game::SetNodeAlpha(s.m_pNode, static_cast<std::uint8_t>(255.0f * std::clamp(fade, 0.0f, 1.0f)), false);
    }
    CSGLeaf* leaf = ReceptacleLeaf(s.m_pNode);
    // Still frozen means the stage is appearing this frame, so the sound plays once per
    // appearance. The test has to come before the node is shown below.
    if (leaf && leaf->IsFrozen())
      if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundAccept) : nullptr) {
        sound->Play(0.0f);
      }
    ShowReceptacleNode(s.m_pNode, true);
  }
}

void CKHkLightReceptacle::SetUpNode(CKObject* node) {
  if (node == nullptr || !node->IsKindOf(CSGMovable::kTypeId)) return;
  for (const std::uint32_t index : {kSoundAccept, kSoundLoop})
    if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr)
      sound->AttachTo(static_cast<CSGMovable*>(node));
}

void CKHkLightReceptacle::OnRestart() {
  CKHkLightMeca::OnRestart();
  m_u8Powered = 1;
  m_pCurrentRay = nullptr;
  // Power and the held ray are reset even when the owner is off; only the volume and effects are
  // left alone then.
  if (m_u32Flags & kLifeOwnerOff) return;
  light_detail::ParentVolume(m_pVolume, Node());
  StopEffects();
}

void CKHkLightReceptacle::Activate() {
  CKHkLightMeca::Activate();
  for (CParticlesNodeFx* particles : m_apParticles) {
    if (particles == nullptr) continue;
    // Each particle node gets a pure translation, raised by m_fEffectHeight along y.
    CKMatrix place;
    MatrixSetIdentity(&place);
    const CKVector3 height{0.0f, m_fEffectHeight, 0.0f};
    SetMatrixPos(&place, &height);
    particles->SetMatrix(&place);
  }
  m_u8Powered = 1;
  m_pCurrentRay = nullptr;
  // The flag is cleared directly rather than through Unlight, so activating fires no off events.
  SetFlag(kFlagReceiving, false);
  ShowReceptacleNode(m_pMainNode, false);
  for (const Stage& stage : m_Stages) ShowReceptacleNode(stage.m_pNode, false);
  StopEffects();
  light_detail::ParentVolume(m_pVolume, Node());
  light_detail::SetVolumeActive(m_pVolume, true);
}

void CKHkLightReceptacle::Deactivate() {
  CKHkLightMeca::Deactivate();
  light_detail::SetVolumeActive(m_pVolume, false);
  // Activate hid these nodes; leaving them unfrozen here means an inactive receptacle shows its
  // main node and all stages.
  ShowReceptacleNode(m_pMainNode, true);
  for (const Stage& stage : m_Stages) ShowReceptacleNode(stage.m_pNode, true);
  light_detail::UnparentVolume(m_pVolume);
}
