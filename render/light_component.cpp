/*
 * Loads, saves and animates the record of one light. Load frees an earlier animation, reads the
 * fixed fields and, when the flags ask for it, a period and colour keys; Update then moves that
 * animation on and writes its colour over the component's own. Save and Load handle the fields in
 * the same order, so a change to one needs the same change in the other.
 */
#include "render/light_component.h"

#include "core/runtime/clock.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "platform/os/log.h"

namespace {
constexpr const char* kLightComponentLog = "graphics";

// Answers false so that Load can return the call directly: it converts to 0, the failure answer.
bool LightComponentReadFailed(CKStream* stream, const char* what) {
  PC_LOG(Error, kLightComponentLog, "light component record: the stream ends in the %s (offset %d)", what,
         stream->Tell());
  return false;
}
}  // namespace

CLightComponent::~CLightComponent() { ReleaseData(); }

void CLightComponent::ReleaseData() {
  delete m_pColourAnimation;
  m_pColourAnimation = nullptr;
}

std::int32_t CLightComponent::Reset(std::uint32_t mode) { return AddToSaveListInLevelMode(this, mode); }

std::int32_t CLightComponent::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->WriteValue(m_u32Flags);
  stream->Write(&m_Colour, 4);
  stream->WriteValue(m_u32ValueC);
  stream->WriteValue(m_u32ValueD);
  stream->WriteValue(m_vDirection.x);
  stream->WriteValue(m_vDirection.y);
  stream->WriteValue(m_vDirection.z);
  if ((m_u32Flags & kLightComponentAnimated) && m_pColourAnimation) {
    stream->WriteValue(m_pColourAnimation->m_fPeriod);
    m_pColourAnimation->m_ColourKeys.Save(stream);
  }
  return 1;
}

std::int32_t CLightComponent::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // A second load must not leak the animation of the first.
  ReleaseData();
  if (!stream->ReadValue(&m_u32Flags)) return LightComponentReadFailed(stream, "flags");
  if (stream->Read(&m_Colour, 4) != 4) return LightComponentReadFailed(stream, "colour");
  if (!stream->ReadValue(&m_u32ValueC) || !stream->ReadValue(&m_u32ValueD))
    return LightComponentReadFailed(stream, "values");
  if (!stream->ReadValue(&m_vDirection.x) || !stream->ReadValue(&m_vDirection.y) ||
      !stream->ReadValue(&m_vDirection.z))
    return LightComponentReadFailed(stream, "direction");
  if (!(m_u32Flags & kLightComponentAnimated)) return 1;
  m_pColourAnimation = new LightColourAnimation();
  // The struct's operator new is noexcept, so a failed allocation gives null here instead of
  // throwing.
  if (!m_pColourAnimation) {
    PC_LOG(Error, kLightComponentLog, "light component record: no memory for the colour animation");
    return 0;
  }
  // A failure from here on leaves the new animation attached; the next ReleaseData frees it.
  if (!stream->ReadValue(&m_pColourAnimation->m_fPeriod)) return LightComponentReadFailed(stream, "period");
  if (!m_pColourAnimation->m_ColourKeys.Load(stream)) return LightComponentReadFailed(stream, "colour keys");
  return 1;
}

void CLightComponent::Update(CKClock* clock) {
  if (!(m_u32Flags & kLightComponentAnimated) || !m_pColourAnimation || !clock) return;
  LightColourAnimation& animation = *m_pColourAnimation;
  animation.m_fTime += clock->GetFrameLength();
  if (animation.m_fTime > animation.m_fPeriod) animation.m_fTime = 0.0f;
  const CKKeyCurve& keys = animation.m_ColourKeys;
  float x = 0.0f;
  if (animation.m_fPeriod > 0.0f)
    x = animation.m_fTime / animation.m_fPeriod;
  else if (keys.GetCount() > 0)
    x = keys.GetKeys()[0].x;  // no period to divide by: the first key's colour
  // Overwrites the loaded colour, so a Save after an update stores the colour of that moment. The
  // time is not stored: a loaded animation starts at 0.
  keys.EvaluateColor(&m_Colour, x);
}
