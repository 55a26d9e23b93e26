/*
 * Drops scrap on a spot near the first leading hero, over and over while the shower is enabled and
 * its detector reports someone inside. Each round in Update waits out a pause, lets
 * ChooseDropPoint move the shower's node onto the ground, takes a marker from the component and
 * then ramps marker size, volume and pitch until Land. The node's matrix holds the drop point: the
 * marker, the projectile, the landing distance and the hit source read it from there. The
 * component owns the marker pool, launches the projectile and decides on the camera shake and
 * vibration. The marker index and the shadow record must stay paired from StartMarker to
 * StopMarker.
 */
#include "game/mechanisms/scrap_shower.h"

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/quake_camera_launcher.h"
#include "core/io/stream.h"
#include "core/math/vec3_ops.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "game/common/hit_request.h"
#include "game/enemies/projectile.h"
#include "game/flow/common_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "input_logic/bind_request.h"
#include "input_logic/detector.h"
#include "input_logic/input.h"
#include "input_logic/vibration.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kScrapShowerLog = "mechanisms";

float ScrapShowerLerp(float a, float b, float l) { return a + (b - a) * l; }

}  // namespace

// ---- the component --------------------------------------------------------------------------------------------------

std::int32_t CKScrapShowerCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->ReadObjectRef(&m_pProjectiles);
  std::uint8_t count = 0;
  // The count is checked against the bytes left, four for each marker reference, before the list
  // is sized, so a damaged count cannot start a run of reads past the record's end.
  if (!stream->ReadValue(&count) || stream->GetRemaining() < 4 * static_cast<std::int32_t>(count)) {
    PC_LOG(Error, kScrapShowerLog, "scrap component: the marker list is longer than the record");
    return 0;
  }
  // Every marker begins as free (1); the free state is run-time data and is not part of the
  // record.
  m_Markers.assign(count, Marker{nullptr, 1});
  for (Marker& marker : m_Markers) stream->ReadObjectRef(&marker.m_pMarker);
  stream->ReadObjectRef(&m_pQuake);
  const bool ok = stream->ReadValue(&m_fShakeChance) && stream->ReadValue(&m_fShakeRadius);
  stream->ReadObjectRef(&m_pVibration);
  if (!ok) {
    PC_LOG(Error, kScrapShowerLog, "scrap component: the record is cut short at offset %d", stream->Tell());
    m_Markers.clear();
    return 0;
  }
  return 1;
}

// Writes the fields in the order Load reads them. The count is a single byte, which holds whatever
// Load produced, since it reads a byte too.
std::int32_t CKScrapShowerCpnt::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->WriteObjectRef(m_pProjectiles);
  stream->WriteValue(static_cast<std::uint8_t>(m_Markers.size()));
  for (const Marker& marker : m_Markers) stream->WriteObjectRef(marker.m_pMarker);
  stream->WriteObjectRef(m_pQuake);
  stream->WriteValue(m_fShakeChance);
  stream->WriteValue(m_fShakeRadius);
  stream->WriteObjectRef(m_pVibration);
  return 1;
}

// Claims the first free marker for the record and returns its index, which the caller must hand
// back to StopMarker. Answers -1 when the record is null, is already registered or no marker is
// free. The slot counts as taken even without a shadow service or marker object, so a fall can
// still run.
std::int32_t CKScrapShowerCpnt::StartMarker(CSGLeaf* owner, CKShadowCaster* record) {
  if (record == nullptr || record->m_u8Registered != 0) return -1;
  for (std::size_t i = 0; i < m_Markers.size(); ++i) {
    Marker& marker = m_Markers[i];
    if (marker.m_u32Free == 0) continue;
    if (CKSrvShadow* shadows = CKSrvShadow::Get(); shadows && marker.m_pMarker)
      shadows->RegisterCaster(marker.m_pMarker, owner, record, 0, nullptr, 0);
    record->m_u8Registered = 1;
    marker.m_u32Free = 0;
    return static_cast<std::int32_t>(i);
  }
  return -1;
}

// Does nothing for an index of -1 or a record that is not registered, so callers may release
// twice. The index must be the one StartMarker gave for this same record, as it selects both the
// caster to unregister and the slot to free.
void CKScrapShowerCpnt::StopMarker(std::int32_t index, CSGLeaf* owner, CKShadowCaster* record) {
  (void)owner;
  if (record == nullptr || record->m_u8Registered != 1) return;
  if (index < 0 || static_cast<std::size_t>(index) >= m_Markers.size()) return;
  Marker& marker = m_Markers[static_cast<std::size_t>(index)];
  if (CKSrvShadow* shadows = CKSrvShadow::Get(); shadows && marker.m_pMarker)
    shadows->UnregisterCaster(record, marker.m_pMarker);
  record->m_u8Registered = 0;
  marker.m_u32Free = 1;
}

void CKScrapShowerCpnt::SetMarkerScale(std::int32_t index, float scale) {
  if (index < 0 || static_cast<std::size_t>(index) >= m_Markers.size()) return;
  if (CKShadowCpnt* marker = m_Markers[static_cast<std::size_t>(index)].m_pMarker) {
    marker->SetWidth(scale);
    marker->SetLength(scale);
  }
}

// Answers false when there is no projectile type to launch. The fall does not depend on the
// result, because Update ends it by time.
bool CKScrapShowerCpnt::Launch(const CKVector3& start, const CKVector3& target, float speed, CKObject* owner) {
  CKProjectileType* type = m_pProjectiles ? m_pProjectiles->GetProjectileType() : nullptr;
  if (type == nullptr) return false;
  float one = 1.0f;
  return type->LaunchAt(start, target, speed, owner, nullptr, &one);
}

// Takes the squared distance and compares it with the squared radius, which avoids a square root:
// with a radius of 10, a value of 64 (8 units away) passes and 121 does not. The negated
// comparison also turns away a NaN distance.
void CKScrapShowerCpnt::OnLanded(float distance2) {
  if (!(distance2 <= m_fShakeRadius * m_fShakeRadius)) return;
  // A draw of 8192 gives 25 percent, so it shakes only when the chance is above 25. A chance of 0
  // never shakes, because the test is strict.
  const float percent = static_cast<float>(RandomInt() & 0xFFFF) * 100.0f / 32768.0f;
  if (!(percent < m_fShakeChance)) return;
  ++m_u32Shakes;
  if (m_pQuake) m_pQuake->Launch();
  CKInput* input = g_pYellowPages ? g_pYellowPages->m_pInput : nullptr;
  if (input && m_pVibration) input->StartVibration(m_pVibration);
}

// ---- the shower -----------------------------------------------------------------------------------------------------

CKHkScrapShower::CKHkScrapShower() {
  m_Probe.m_fNearHeight = 1.0f;
  m_Probe.m_Filter.m_u32Include = 1;
  m_Probe.m_Filter.m_u32Exclude = 8;
  m_Ground.Reset();
}

CSGMovable* CKHkScrapShower::Node() const {
  return m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(m_pNode) : nullptr;
}

CSGLeaf* CKHkScrapShower::NodeLeaf() const {
  return m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(m_pNode) : nullptr;
}

CKVector3 CKHkScrapShower::NodePosition() const {
  const CSGMovable* node = Node();
  const CKMatrix* m = node ? node->GetModellingMatrix() : nullptr;
  return m ? CKVector3{m->pos.x, m->pos.y, m->pos.z} : CKVector3{0.0f, 0.0f, 0.0f};
}

// Finds the first leader through the game manager's group 1. Each object's kind is checked before
// its cast, and a gap anywhere on the way gives null, which callers take as no hero to aim at or
// to measure from.
CKHkHero* CKHkScrapShower::FirstLeader() {
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (object == nullptr || !object->IsKindOf(IKCommonGameManager::kTypeId)) return nullptr;
  CKBase* group = static_cast<IKCommonGameManager*>(object)->m_apGroups[1];
  if (group == nullptr || !group->IsKindOf(CKGrpHero::kTypeId)) return nullptr;
  auto* team = static_cast<CKGrpHero*>(group);
  CKHkHero** leaders = team->GetLeaders();
  return leaders && team->GetLeaderCount() > 0 ? leaders[0] : nullptr;
}

// Reads the record strictly in file order. Once a read fails, ok stays false and the later reads
// are skipped; the interval lists are then emptied, so that Land and the enable message see no
// half-read pauses.
std::int32_t CKHkScrapShower::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  std::uint32_t spare[3] = {};
  std::uint8_t count = 0;
  // The interval count is accepted only if eight bytes remain for each entry, a minimum and a
  // maximum float.
  bool ok = stream->ReadValue(&spare[0]) && stream->ReadValue(&spare[1]) && stream->ReadValue(&spare[2]) &&
            stream->ReadValue(&m_fHeight) && stream->ReadValue(&m_fFallSpeed) && stream->ReadValue(&count) &&
            stream->GetRemaining() >= 8 * static_cast<std::int32_t>(count);
  m_vSpare = CKVector3{static_cast<float>(spare[0]), static_cast<float>(spare[1]), static_cast<float>(spare[2])};
  m_IntervalMin.assign(ok ? count : 0, 0.0f);
  m_IntervalMax.assign(ok ? count : 0, 0.0f);
  for (std::size_t i = 0; ok && i < m_IntervalMin.size(); ++i)
    ok = stream->ReadValue(&m_IntervalMin[i]) && stream->ReadValue(&m_IntervalMax[i]);
  float* const nine[9] = {&m_fWarningTime,     &m_fPredictPercent, &m_fRadius,      &m_fMarkerScaleStart, &m_fMarkerScaleEnd,
                          &m_fVolumeStart,     &m_fVolumeEnd,      &m_fPitchStart,  &m_fPitchEnd};
  for (float* f : nine) ok = ok && stream->ReadValue(f);
  ok = ok && stream->ReadValue(&m_u8Damage) && stream->ReadValue(&m_vImpulse.x) && stream->ReadValue(&m_vImpulse.y) &&
       stream->ReadValue(&m_vImpulse.z);
  if (ok) {
    stream->ReadObjectRef(&m_pComponent);
    stream->ReadObjectRef(&m_pDetector);
  }
  ok = ok && stream->ReadValue(&m_vAreaCentre.x) && stream->ReadValue(&m_vAreaCentre.y) &&
       stream->ReadValue(&m_vAreaCentre.z) && stream->ReadValue(&m_afAreaRadius[0]) &&
       stream->ReadValue(&m_afAreaRadius[1]);
  ok = ok && m_aEvents[kOnEntered].Load(stream, mode) == 1 && m_aEvents[kOnLeft].Load(stream, mode) == 1;
  if (ok) stream->ReadObjectRef(&m_pSounds);
  ok = ok && stream->ReadValue(&m_u8OffEnabled) && stream->ReadValue(&m_u8OnEnabled) &&
       stream->ReadValue(&m_u8SpareByte) && stream->ReadValue(&m_afSpare[0]) && stream->ReadValue(&m_afSpare[1]) &&
       stream->ReadValue(&m_afSpare[2]);
  if (!ok) {
    PC_LOG(Error, kScrapShowerLog, "scrap shower: the record is cut short at offset %d", stream->Tell());
    m_IntervalMin.clear();
    m_IntervalMax.clear();
    return 0;
  }
  return 1;
}

std::int32_t CKHkScrapShower::AfterLoad(std::uint32_t mode) {
  CKLifeObject::AfterLoad(mode);
  return 1;
}

void CKHkScrapShower::Clear() {
  m_IntervalMin.clear();
  m_IntervalMax.clear();
}

void CKHkScrapShower::OnPlayStart(std::uint32_t flag) {
  (void)flag;
  m_u32Flags |= kFlagEnabled;
}

// Both directions are level data: switching on applies m_u8OnEnabled and switching off applies
// m_u8OffEnabled. With m_u8OffEnabled at 1, for example, switching off enables the shower.
void CKHkScrapShower::Toggle(bool on) {
  const bool enabled = (on ? m_u8OnEnabled : m_u8OffEnabled) != 0;
  m_u32Flags = enabled ? (m_u32Flags | kFlagEnabled) : (m_u32Flags & ~kFlagEnabled);
}

std::int32_t CKHkScrapShower::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (request && request->m_u32ConditionId == kCondInside) {
    request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkScrapShower::IsInside));
    return 0;
  }
  return CKHkMeca::BindCondition(request, flag);
}

// The base class handles the message first, and its answers 2 and 3 are final. Other answers are
// replaced by 0 for the messages known here and passed on for the rest.
std::int32_t CKHkScrapShower::HandleMessage(std::uint16_t messageId, void* payload) {
  const std::int32_t base = CKHkMeca::HandleMessage(messageId, payload);
  if (base == 2 || base == 3) return base;
  switch (messageId) {
    // Enabling starts the interval list over and draws the first pause from entry 0: with 2 to 4
    // seconds and u at 0.25 the wait is 2.5 seconds. Without intervals there is no pause.
    case kMsgEnable: {
      m_u8IntervalIndex = 0;
      m_fPause = 0.0f;
      if (!m_IntervalMin.empty()) {
        const float u = static_cast<float>(RandomInt()) / 32767.0f;
        m_fPause = m_IntervalMin[0] + u * (m_IntervalMax[0] - m_IntervalMin[0]);
      }
      m_u32Flags |= kFlagEnabled;
      return 0;
    }
    // A fall already under way is not cut off: Update keeps running while falling, so the scrap
    // still lands.
    case kMsgDisable:
      m_u32Flags &= ~kFlagEnabled;
      return 0;
    // Only sets a flag; the next Update starts the drop. It skips the detector test and
    // ChooseDropPoint, so the scrap falls where the node stands now. The request is ignored while
    // disabled or already falling.
    case kMsgDropNow:
      if (IsEnabled() && !IsFalling()) {
        m_fPause = 0.0f;
        m_u32Flags |= kFlagDropNow;
      }
      return 0;
    case kMsgIgnored:
      return 0;
    // Fills in the hit for the sender. The impulse and source position are given for whoever was
    // hit, but damage only for a hero among its team's leaders; others get 0.
    case CKHitRequest::kMessage: {
      auto* request = static_cast<CKHitRequest*>(payload);
      if (request == nullptr) return 0;
      request->m_vImpulse = m_vImpulse;
      request->m_vSourcePosition = NodePosition();
      bool leader = false;
      if (request->m_pHero && request->m_pHero->IsKindOf(CKHkHero::kTypeId)) {
        auto* hero = static_cast<CKHkHero*>(request->m_pHero);
        CKGrpHero* team = hero->GetTeam();
        CKHkHero** leaders = team ? team->GetLeaders() : nullptr;
        for (std::uint8_t i = 0; leaders && i < team->GetLeaderCount(); ++i) leader = leader || leaders[i] == hero;
      }
      request->m_u8Damage = leader ? m_u8Damage : 0;
      return 0;
    }
    default:
      return base;
  }
}

void CKHkScrapShower::StopWarning() {
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(0) : nullptr) sound->Stop(false);
}

void CKHkScrapShower::OnStart() {
  // The index is reset before OnRestart so that it does not release a marker through a leftover
  // index.
  m_i32Marker = -1;
  OnRestart();
  m_Probe.m_fNearHeight = 1.0f;
  // The probe reaches as far as the drop height, which is known only after Load, so the
  // constructor cannot set it.
  m_Probe.m_fFarHeight = m_fHeight;
  m_Probe.m_Filter.m_u32Include = 1;
  m_Probe.m_Filter.m_u32Exclude = 8;
  m_Ground.Reset();
}

void CKHkScrapShower::OnRestart() {
  m_fPause = 0.0f;
  m_u8IntervalIndex = 0;
  // These flags are cleared in every case, while the sound and marker below are left alone when
  // kLifeOwnerOff is set.
  m_u32Flags &= ~(kFlagFalling | kFlagDropNow | kFlagInside);
  if (m_u32Flags & kLifeOwnerOff) return;
  StopWarning();
  if (m_i32Marker >= 0 && m_pComponent) m_pComponent->StopMarker(m_i32Marker, NodeLeaf(), &m_MarkerShadow);
  m_i32Marker = -1;
}

void CKHkScrapShower::Activate() {
  CKHkMeca::Activate();
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(0) : nullptr) sound->SetLoop(true);
}

// Abandons a fall without landing it: no shake and no new pause. The marker goes back to the pool
// here, since Land will not run for this fall.
void CKHkScrapShower::Deactivate() {
  CKHkMeca::Deactivate();
  StopWarning();
  if (m_i32Marker >= 0 && m_pComponent) m_pComponent->StopMarker(m_i32Marker, NodeLeaf(), &m_MarkerShadow);
  m_i32Marker = -1;
  m_u32Flags &= ~kFlagFalling;
}

// Sets the warning's strength, with l from 0 at the start of the fall to 1 at the landing. A
// marker scale going from 1 to 3 is 2 at l = 0.5; volume and pitch follow the same line.
void CKHkScrapShower::ApplyWarning(float l) {
  m_fMarkerScale = ScrapShowerLerp(m_fMarkerScaleStart, m_fMarkerScaleEnd, l);
  if (m_pComponent) m_pComponent->SetMarkerScale(m_i32Marker, m_fMarkerScale);
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(0) : nullptr) {
    sound->SetVolume(ScrapShowerLerp(m_fVolumeStart, m_fVolumeEnd, l));
    sound->SetPitch(ScrapShowerLerp(m_fPitchStart, m_fPitchEnd, l));
  }
}

void CKHkScrapShower::Land(float now) {
  (void)now;
  // The marker must be released before its index is reset, or the slot would stay taken.
  if (m_pComponent) m_pComponent->StopMarker(m_i32Marker, NodeLeaf(), &m_MarkerShadow);
  m_i32Marker = -1;
  StopWarning();
  m_u32Flags &= ~kFlagFalling;
  const std::size_t count = m_IntervalMin.size();
  if (count == 0) {
    m_fPause = 0.0f;
    m_u8IntervalIndex = 0;
  } else {
    // Pauses are used in turn and wrap round: with three entries, index 2 is followed by 0. The
    // draw counts down from the maximum, so 2 to 4 seconds with u at 0.25 gives 3.5.
    const std::size_t i = m_u8IntervalIndex < count ? m_u8IntervalIndex : 0;
    const float u = static_cast<float>(RandomInt() & 0xFFFF) / 32767.0f;
    m_fPause = m_IntervalMax[i] - u * (m_IntervalMax[i] - m_IntervalMin[i]);
    m_u8IntervalIndex = static_cast<std::uint8_t>((i + 1) % count);
  }
  ++m_u32Landings;
  const CKVector3 at = NodePosition();
  PC_LOG(Debug, kScrapShowerLog, "scrap: landed at (%.2f, %.2f)", static_cast<double>(at.x), static_cast<double>(at.z));
  if (CKHkHero* hero = FirstLeader(); hero && hero->GetPosition() && m_pComponent) {
    const CKVector3 d = vec3::Sub(*hero->GetPosition(), at);
    m_pComponent->OnLanded(vec3::Dot(d, d));
  }
}

// Runs one frame: the detector first, then either the current fall or the pause and the start of a
// new one. A fall returns early, so the pause drawn by Land begins to count on a later frame.
void CKHkScrapShower::Update(CKClock* frame) {
  if (!IsEnabled() && !IsFalling()) return;
  const float now = frame ? frame->GetGameTime() : 0.0f;
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (m_pDetector) {
    m_pDetector->Detect();
    if (m_pDetector->IsInState(CKDetectorBase::kStateEntered)) {
      m_aEvents[kOnEntered].Fire(this);
      m_u32Flags |= kFlagInside;
    } else if (m_pDetector->IsInState(CKDetectorBase::kStateLeft)) {
      m_aEvents[kOnLeft].Fire(this);
      m_u32Flags &= ~kFlagInside;
    } else {
      const bool inside = m_pDetector->IsInState(CKDetectorBase::kStateInside);
      m_u32Flags = inside ? (m_u32Flags | kFlagInside) : (m_u32Flags & ~kFlagInside);
    }
  }
  if (IsFalling()) {
    const float elapsed = now - m_fDropStart;
    const float fallTime = m_fFallSpeed > 0.0f ? m_fHeight / m_fFallSpeed : 0.0f;
    // The phase is the time since the projectile should leave, chosen so that it arrives as the
    // warning ends. With height 10, speed 5 and a warning of 3, the fall takes 2: the phase passes
    // 0 at 1 second and reaches 2 at 3 seconds, when Land runs.
    const float phase = elapsed - m_fWarningTime + fallTime;
    // A warning time of 0 goes straight to full strength, which also avoids dividing by it.
    if (m_fWarningTime <= 0.0f) {
      ApplyWarning(1.0f);
    } else if (elapsed < m_fWarningTime) {
      ApplyWarning(elapsed / m_fWarningTime);
    }
    // The window is one frame long, so the launch belongs to the frame in which the phase has just
    // passed 0.
    if (m_fFallSpeed > 0.0f && phase > 0.0f && phase < dt && m_pComponent) {
      const CKVector3 target = NodePosition();
      const CKVector3 start{target.x, target.y + m_fHeight, target.z};
      m_pComponent->Launch(start, target, m_fFallSpeed, this);
    }
    if (phase >= fallTime) Land(now);
    return;
  }
  if (m_fPause > 0.0f) {
    m_fPause -= dt;
    if (m_fPause >= 0.0f) return;
    m_fPause = 0.0f;
  }
  const bool dropNow = (m_u32Flags & kFlagDropNow) != 0;
  // When no point is found, the pause is already 0, so the next frame tries again with fresh
  // random draws.
  if (!dropNow && !(IsInside() && ChooseDropPoint())) return;
  if (m_pComponent == nullptr) return;
  // The record is filled after ChooseDropPoint has moved the node and before StartMarker registers
  // it, so the marker appears at the new spot and lies along the node's up direction.
  m_MarkerShadow.m_vPosition = NodePosition();
  const CSGMovable* node = Node();
  const CKMatrix* m = node ? node->GetModellingMatrix() : nullptr;
  m_MarkerShadow.m_vNormal = m ? CKVector3{m->up.x, m->up.y, m->up.z} : CKVector3{0.0f, 1.0f, 0.0f};
  m_MarkerShadow.m_fHeight = 0.0f;
  m_i32Marker = m_pComponent->StartMarker(NodeLeaf(), &m_MarkerShadow);
  // With no marker free nothing has started yet, and a pending drop request keeps its flag, so it
  // is retried on the next frame.
  if (m_i32Marker < 0) return;
  m_u32Flags = (m_u32Flags & ~kFlagDropNow) | kFlagFalling;
  m_fDropStart = now;
  m_fMarkerScale = m_fMarkerScaleStart;
  m_pComponent->SetMarkerScale(m_i32Marker, m_fMarkerScaleStart);
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(0) : nullptr) {
    sound->SetVolume(m_fVolumeStart);
    sound->SetPitch(m_fPitchStart);
    sound->Play(0.0f);
  }
}

// Picks a point and moves the node there, answering false when no usable ground is found. The
// point is either where the hero is heading or a random one in a rectangle around the hero or the
// fixed area's centre.
bool CKHkScrapShower::ChooseDropPoint() {
  CKHkHero* hero = FirstLeader();
  if (hero == nullptr || hero->GetPosition() == nullptr) return false;
  const CKVector3 heroAt = *hero->GetPosition();
  CKVector3 offset{0.0f, 0.0f, 0.0f};
  CKVector3 point = heroAt;
  const float percent = static_cast<float>(RandomInt()) / 32767.0f * 100.0f;
  if (percent < m_fPredictPercent) {
    // Aims at where the hero will be when the scrap lands if it keeps its course: at speed 4 with
    // a warning of 1.5, 6 units ahead.
    offset = vec3::Scale(*hero->GetFacingDirection(), hero->GetSpeed() * m_fWarningTime);
    point = vec3::Add(heroAt, offset);
  } else {
    const bool fixed = (m_u32Flags & kFlagFixedArea) != 0;
    const CKVector3 centre = fixed ? m_vAreaCentre : heroAt;
    const float halfX = fixed ? m_afAreaRadius[0] : m_fRadius;
    const float halfZ = fixed ? m_afAreaRadius[1] : m_fRadius;
    // A draw of 0 gives +halfX and 32767 gives -halfX, so the point can lie on either side of the
    // centre.
    offset.x = (1.0f - 2.0f * static_cast<float>(RandomInt() & 0xFFFF) / 32767.0f) * halfX;
    offset.z = (1.0f - 2.0f * static_cast<float>(RandomInt() & 0xFFFF) / 32767.0f) * halfZ;
    point = vec3::Add(centre, offset);
  }
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr) return false;
  collision->FindGround(&m_Probe, &m_Ground, &point, 1);
  // Without ground, the point steps back toward its centre by a quarter of the offset, at most
  // three times: an offset of 6 is retried at 4.5, 3 and 1.5.
  for (int back = 0; back < 3 && !m_Ground.IsFound(); ++back) {
    point = vec3::Sub(point, vec3::Scale(offset, 0.25f));
    collision->FindGround(&m_Probe, &m_Ground, &point, 1);
  }
  // Ground flagged kCollisionNoShadow is refused, as the warning marker is itself drawn as a
  // shadow.
  if (!m_Ground.IsFound() || m_Ground.m_pGround == nullptr || (m_Ground.m_pGround->m_u16Flags & kCollisionNoShadow))
    return false;
  CSGMovable* node = Node();
  if (node && node->GetModellingMatrix()) {
    CKVector3 at{0.0f, 0.0f, 0.0f};
    CKVector3 normal{0.0f, 1.0f, 0.0f};
    m_Ground.GetWorldPoint(&at);
    m_Ground.GetWorldNormal(&normal);
    CKMatrix matrix;
    CopyMatrix(&matrix, node->GetModellingMatrix());
    SetMatrixPos(&matrix, &at);
    SetMatrixUp(&matrix, &normal);
    // The copied matrix may carry the identity flag, which no longer holds once position and up
    // have been set.
    matrix.type &= ~kGfxMatrixIdentity;
    node->SetMatrix(&matrix);
  }
  return true;
}
