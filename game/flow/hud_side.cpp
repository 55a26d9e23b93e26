// What the adventure HUD's side panels share: their pairs' images and 2D elements, their anchor
// groups, the hero's screen position and the progress marker that flies to it.
#include <algorithm>
#include <cmath>

#include "camera/camera_service.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "render/hot_spot.h"
#include "render/sg_node.h"
#include "render/viewport.h"
#include "ui2d/flash_elements.h"
#include "ui2d/object_2d.h"

// Moves at constant speed along the straight line to the target and lands on it exactly when the
// step would overshoot. From (0, 0) to (30, 40) the distance is 50; speed 100 and dt 0.1 move it
// 10, to (6, 8). The early return for equal points also avoids dividing by zero.
void CKZqSidePanel::PointRamp::Step(float dt) {
  const float dx = m_afTarget[0] - m_afCurrent[0];
  const float dy = m_afTarget[1] - m_afCurrent[1];
  if (dx == 0.0f && dy == 0.0f) return;
  const float d = std::sqrt(dx * dx + dy * dy);
  const float move = m_fSpeed * dt;
  if (d < move) {
    m_afCurrent[0] = m_afTarget[0];
    m_afCurrent[1] = m_afTarget[1];
    return;
  }
  m_afCurrent[0] += dx / d * move;
  m_afCurrent[1] += dy / d * move;
}

// Null when there is no owner or it is of another kind, so callers must test the result before
// use.
CKZqGameManager* CKZqSidePanel::Manager() const {
  IKCommonGameManager* owner = GetOwner();
  return owner != nullptr && owner->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(owner)
                                                                        : nullptr;
}

// ---- the pairs' images and their 2D elements -------------------------------------------------------

CKMenuElement2d* CKZqSidePanel::Element2dOf(std::uint32_t pair) {
  // The pair index is not checked here, so it must be valid. An empty image returns early, which
  // keeps it from matching an element whose object is also null.
  CKBase* object = GetPairs()[pair].m_pSecond;
  if (object == nullptr) return nullptr;
  for (std::uint32_t i = 0; i < m_Elements2d.m_u32Count; ++i)
    if (m_Elements2d[i].m_pObject == object) return &m_Elements2d[i];
  return nullptr;
}

void CKZqSidePanel::StartPulse(std::uint32_t pair) {
  CKMenuElement2d* e = Element2dOf(pair);
  if (e == nullptr) return;
  // A pulse already running keeps its time and only has its values raised to the peaks again, so
  // repeated triggers do not restart its phase.
  if (e->m_u8Pulse == 0) e->m_fTime = 0.0f;
  e->m_PulseScale.m_fValue = static_cast<float>(e->m_u32PulseScalePeak);
  e->m_PulseSpeed.m_fValue = static_cast<float>(e->m_u32PulseSpeedPeak);
  e->m_u8Pulse = 1;
}

void CKZqSidePanel::SetOscillate(std::uint32_t pair, bool on) {
  if (CKMenuElement2d* e = Element2dOf(pair)) e->m_u8Oscillate = on ? 1 : 0;
}

// Ends the oscillation and rewinds the time but leaves a running pulse flagged. The speed override
// is cleared only on request, because Advance reads it to track the arrival marker.
void CKZqSidePanel::StopElement(std::uint32_t pair, bool speedOverride) {
  CKMenuElement2d* e = Element2dOf(pair);
  if (e == nullptr) return;
  e->m_u8Oscillate = 0;
  e->m_fTime = 0.0f;
  if (speedOverride) e->m_u8SpeedOverride = 0;
}

// Writes to each matching target in both the 2D and 3D lists, without stopping at the first match.
// With both false, y keeps its value.
void CKZqSidePanel::SetPairOffset(std::uint32_t pair, float x, float y, bool both) {
  CFlashHotSpot* spot = KindAs<CFlashHotSpot>(GetPairs()[pair].m_pFirst);
  CKBase* image = GetPairs()[pair].m_pSecond;
  if (spot == nullptr || image == nullptr) return;
  for (FlashTarget2d& target : spot->m_Targets2d) {
    if (target.m_pObject != image) continue;
    target.m_afOffset[0] = x;
    if (both) target.m_afOffset[1] = y;
  }
  for (FlashTarget3d& target : spot->m_Targets3d) {
    if (target.m_pNode != image) continue;
    target.m_afOffset[0] = x;
    if (both) target.m_afOffset[1] = y;
  }
}

// Looks at 2D targets only, and the last match wins. Without a match the output stays as it was,
// so callers zero it first.
void CKZqSidePanel::PairOffset(std::uint32_t pair, float* out) {
  CFlashHotSpot* spot = KindAs<CFlashHotSpot>(GetPairs()[pair].m_pFirst);
  if (spot == nullptr) return;
  for (const FlashTarget2d& target : spot->m_Targets2d) {
    if (target.m_pObject != GetPairs()[pair].m_pSecond) continue;
    out[0] = target.m_afOffset[0];
    out[1] = target.m_afOffset[1];
  }
}

// A 2D object is shown or hidden, while a scene node is frozen or unfrozen instead. Other kinds,
// or an empty image, are left alone.
void CKZqSidePanel::SetPairShown(std::uint32_t pair, bool shown) {
  CKBase* image = GetPairs()[pair].m_pSecond;
  if (CKObject2d* object = KindAs<CKObject2d>(image)) {
    if (shown)
      object->Show();
    else
      object->Hide();
  } else if (CSGLeaf* node = KindAs<CSGLeaf>(image)) {
    node->SetFrozen(!shown);
  }
}

// An image with a menu element gets the scale as that element's base; only one without an element
// has its own scale set directly.
void CKZqSidePanel::SetPairScale(std::uint32_t pair, float scale) {
  if (CKMenuElement2d* e = Element2dOf(pair)) {
    e->m_fBaseScale = scale;
  } else if (CKObject2d* object = KindAs<CKObject2d>(GetPairs()[pair].m_pSecond)) {
    object->m_afScale[0] = object->m_afScale[1] = scale;
  }
}

// ---- anchor groups ---------------------------------------------------------------------------------

bool CKZqSidePanel::AddToAnchorGroup(std::uint32_t group, CKBase* element, float x, float y) {
  if (group >= GetAnchorGroupCount()) return false;
  CKBase** refs = GetAnchorRefs(group);
  float* offsets = GetAnchorOffsets(group);
  // The group's count serves as an end index, not a length from its first slot: first 2 and count
  // 5 cover slots 2, 3 and 4. The capacity caps it to stay inside the arrays.
  const std::uint32_t end = std::min(GetAnchorGroups()[group].m_u32Count, GetAnchorCapacity(group));
  for (std::uint32_t a = GetAnchorGroups()[group].m_u32First; a < end; ++a) {
    // A null reference marks a free slot, so adding a null element would not occupy one.
    if (refs[a] != nullptr) continue;
    refs[a] = element;
    // Offsets are stored as x, y pairs, so slot 3 uses entries 6 and 7.
    offsets[2 * a] = x;
    offsets[2 * a + 1] = y;
    return true;
  }
  return false;
}

// Covers the same slots as AddToAnchorGroup but does not check the group index, so callers must
// keep it below the group count.
void CKZqSidePanel::ClearAnchorGroup(std::uint32_t group) {
  CKBase** refs = GetAnchorRefs(group);
  float* offsets = GetAnchorOffsets(group);
  const std::uint32_t end = std::min(GetAnchorGroups()[group].m_u32Count, GetAnchorCapacity(group));
  for (std::uint32_t a = GetAnchorGroups()[group].m_u32First; a < end; ++a) {
    refs[a] = nullptr;
    offsets[2 * a] = offsets[2 * a + 1] = 0.0f;
  }
}

bool CKZqSidePanel::GetCompetitorScreenPosition(std::uint32_t n, float* out) {
  CKZqGameManager* manager = Manager();
  CKGrpHero* team = manager != nullptr ? KindAs<CKGrpHero>(manager->m_apGroups[1]) : nullptr;
  // Indices above 255 are refused because the cast to eight bits would wrap them, turning 256 into
  // hero 0.
  CKHkHero* hero = team != nullptr && n <= 0xFF ? team->GetHero(static_cast<std::uint8_t>(n)) : nullptr;
  CKViewport* viewport = g_pYellowPages != nullptr ? g_pYellowPages->m_pViewport : nullptr;
  if (hero == nullptr || viewport == nullptr || hero->m_hotSpots == nullptr) return false;
  const CSGHotSpot* spot = KindAs<CSGHotSpot>(hero->m_hotSpots[0]);
  CKVector3 position;
  if (spot == nullptr || !spot->GetWorldPosition(&position)) return false;
  // Lifts the point by the hero's height plus the manager's marker height, so the marker sits
  // above the hero rather than on the hot spot.
  position.y += hero->GetHeight() + manager->m_f32MarkerHeight;
  const float point[3] = {position.x, position.y, position.z};
  float screen[2] = {};
  viewport->ProjectToScreen(point, screen, false);
  out[0] = screen[0];
  // Turns the projected y, which runs down, into the panel's upward one.
  out[1] = 1.0f - screen[1];
  if (const CKSrvCamera* camera = CKSrvCamera::Get()) {
    const CKVector3& eye = camera->m_vShownEye;
    const CKVector3& at = camera->m_vShownAt;
    const float dot =
        (position.x - eye.x) * at.x + (position.y - eye.y) * at.y + (position.z - eye.z) * at.z;
    // A negative dot product means the point lies behind the camera. Both coordinates then change
    // sign, so (0.25, 0.75) becomes (-0.25, -0.75).
    if (dot < 0.0f) {
      out[0] = -out[0];
      out[1] = -out[1];
    }
  }
  return true;
}

// Returns false and leaves the old target in place when the hero has no screen position.
bool CKZqSidePanel::HeroMarkerTarget(std::uint32_t hero, std::uint32_t iconPair, PointRamp* marker) {
  float screen[2];
  if (!GetCompetitorScreenPosition(hero, screen)) return false;
  float icon[2] = {};
  float spotOffset[2] = {};
  if (const CKObject2d* object = KindAs<CKObject2d>(GetPairs()[iconPair].m_pSecond)) {
    icon[0] = object->m_afPosition[0];
    icon[1] = object->m_afPosition[1];
  }
  PairOffset(iconPair, spotOffset);
  // The target is an offset, not a position. Taking the current spot offset from the icon's
  // position gives its resting place: hero at 0.7, icon at 0.9 and offset 0.1 give 0.7 - 0.8 =
  // -0.1.
  marker->m_afTarget[0] = screen[0] - (icon[0] - spotOffset[0]);
  marker->m_afTarget[1] = screen[1] - (icon[1] - spotOffset[1]);
  return true;
}

// Called once a frame. While flying, the icon is hidden and the bar heads for the hero; otherwise
// the icon returns and the bar glides home to offset zero at the same speed instead of jumping.
void CKZqSidePanel::StepProgressMarker(PointRamp* marker, bool flying, std::uint32_t hero, std::uint32_t iconPair,
                                       std::uint32_t barPair, float shift, float speed, float dt) {
  if (flying) {
    SetPairShown(iconPair, false);
    // The shift comes off only a freshly computed target. After a failed lookup the old target
    // already includes it, and subtracting again would make the bar drift.
    if (HeroMarkerTarget(hero, iconPair, marker)) marker->m_afTarget[0] -= shift;
  } else {
    SetPairShown(iconPair, true);
    marker->m_afTarget[0] = marker->m_afTarget[1] = 0.0f;
  }
  marker->m_fSpeed = speed;
  marker->Step(dt);
  SetPairOffset(barPair, marker->m_afCurrent[0], marker->m_afCurrent[1], true);
}
