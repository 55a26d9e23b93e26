// The adventure HUD's right panel: the money display and its coins, the second counter, the second
// player's progress display and counter, and the combo thresholds and rewards.
#include <cmath>
#include <cstdio>

#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "camera/camera_service.h"
#include "game/enemies/projectile.h"
#include "game/enemies/projectile_lock.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "menus/detail/menu_read.h"
#include "platform/os/log.h"
#include "render/viewport.h"
#include "ui2d/flash_elements.h"

namespace {

// Comes to 40 bytes, the least that must remain in the stream before Load starts on these
// fixed-size fields.
constexpr std::int32_t kRightFieldBytes = 2 * 16 + 2 * 4;  // G1, G2, the two scales

}  // namespace

// The longest 32-bit value, -2147483648, takes 11 characters plus the terminator, so 16 bytes hold
// any value without cutting it.
void CKZqInGameInterfaceRight::WriteNumber(std::uint32_t element, std::int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  SetElementText(element, text);
}

// Each pointer is nulled after its release, so calling this again, or after a Load that stopped
// early, does not release a texture twice.
void CKZqInGameInterfaceRight::ReleaseData() {
  CKMenu::ReleaseData();
  for (GfxTexture*& texture : m_apTextures) {
    if (texture != nullptr) GfxTextureRelease(texture);
    texture = nullptr;
  }
}

// Returns 1 on success and 0 on failure. The read order is the stream's layout, so it must not be
// rearranged. The ok flag stops the reads after the first failure, and fields read before that
// keep their new values.
std::int32_t CKZqInGameInterfaceRight::Load(CKStream* stream, std::uint32_t mode) {
  if (CKMenu::Load(stream, mode) == 0) return 0;
  bool ok = stream->GetRemaining() >= kRightFieldBytes && game::ReadGaugeRecord(stream, &m_LayoutG1) &&
            game::ReadGaugeRecord(stream, &m_LayoutG2) && stream->ReadValue(&m_fProgressScale) &&
            stream->ReadValue(&m_fIconScale);
  for (GfxTexture*& texture : m_apTextures) {
    if (!ok) break;
    ok = stream->GetRemaining() >= 2;  // a name is at least its two length bytes
    if (ok) stream->ReadTextureRef(&texture, true);
  }
  // The size test covers the coin kind and both combo tables at once: one 4-byte value plus two
  // for each level. It runs after the emitter reference because that read moves the stream on.
  ok = ok && MenuReadRef(stream, &m_pCoinEmitter) &&
       stream->GetRemaining() >= static_cast<std::int32_t>(4 * (1 + 2 * kComboLevels)) &&
       stream->ReadValue(&m_u32CoinKind);
  // The tables are stored one after the other, not as threshold and reward pairs. Save writes them
  // in the same order.
  for (std::uint32_t k = 0; ok && k < kComboLevels; ++k) ok = stream->ReadValue(&m_ai32ComboThresholds[k]);
  for (std::uint32_t k = 0; ok && k < kComboLevels; ++k) ok = stream->ReadValue(&m_ai32ComboRewards[k]);
  if (ok) return 1;
  PC_LOG(Warn, kMenuLog, "\"%s\": its fields end early at offset %d", GetName(), stream->Tell());
  return 0;
}

std::int32_t CKZqInGameInterfaceRight::Save(CKStream* stream, std::uint32_t mode) {
  if (CKMenu::Save(stream, mode) == 0) return 0;
  bool ok = true;
  for (std::int32_t threshold : m_ai32ComboThresholds) ok = ok && stream->WriteValue(threshold);
  for (std::int32_t reward : m_ai32ComboRewards) ok = ok && stream->WriteValue(reward);
  return ok ? 1 : 0;
}

// The emitter gets the same mode as the panel and is reset first. A reference that is empty or of
// another kind is skipped, and the result is the base's alone.
std::int32_t CKZqInGameInterfaceRight::Reset(std::uint32_t mode) {
  if (CKObject* emitter = KindAs<CKObject>(m_pCoinEmitter)) emitter->Reset(mode);
  return CKMenu::Reset(mode);
}

void CKZqInGameInterfaceRight::ResetElements() {
  CKMenu::ResetElements();
  for (std::uint32_t g = 0; g < kGroups; ++g) {
    ClearAnchorGroup(g);
    m_aGroups[g].m_u8Clear = g == kGroupMarker ? 1 : 0;
  }
}

// ---- operations ------------------------------------------------------------------------------------

void CKZqInGameInterfaceRight::ShowProgress() {
  Note("show gauge");
  // This test must come before kProgressShown is set below. A display that is already open takes
  // its marker at once, while one that is just opening leaves kMarkerPending for Advance to act on
  // when the clip reports ready.
  if ((m_u8Flags & kProgressShown) != 0)
    AddProgressMarker();
  else
    m_u8Flags |= kMarkerPending;
  Send(kElementShowProgress);
  m_u8Flags |= kProgressShown;
  StartPulse(kPairIcon);
  SetOscillate(kPairIcon, true);
}

// The zero step writes the amount at once without running the coin timer down. The rest of
// UpdateMoney still happens, so a pending coin may leave and the shown amount may move by one.
void CKZqInGameInterfaceRight::ShowNotEnoughMoney() {
  Note("money");
  Send(kElementShowMoney);
  m_u8Flags |= kMoneyShown;
  UpdateMoney(0.0f);
}

// A null point means there is no source, and kNoCoinSource then goes into all three coordinates.
void CKZqInGameInterfaceRight::SetCoinSource(const CKVector3* point) {
  m_vCoinSource = point != nullptr ? *point : CKVector3{kNoCoinSource, kNoCoinSource, kNoCoinSource};
}

// Opens the money display as well. While kSecondShown is set, Advance rewrites this number each
// frame and does not close the money display when the HUD timer runs out.
void CKZqInGameInterfaceRight::ShowSecondCounter() {
  Note("money bonus");
  ShowNotEnoughMoney();
  Send(kElementShowSecond);
  m_u8Flags |= kSecondShown;
  CKZqGameManager* manager = Manager();
  WriteNumber(kElementSecondText, manager != nullptr ? manager->m_i32SecondCounter : 0);
}

// Leaves the money display open; Advance closes it once the HUD timer has run out.
void CKZqInGameInterfaceRight::HideSecondCounter() {
  Note("money bonus off");
  Send(kElementHideSecond);
  m_u8Flags &= static_cast<std::uint8_t>(~kSecondShown);
}

void CKZqInGameInterfaceRight::ShowPlayerCounter(std::int32_t count) {
  Note("combo count", static_cast<float>(count));
  WriteNumber(kElementPlayerCounterText, count);
}

void CKZqInGameInterfaceRight::AddProgressMarker() {
  CKZqGameManager* manager = Manager();
  const CKZqPlayer* player = manager != nullptr ? manager->GetCurrentPlayer() : nullptr;
  if (player == nullptr) return;
  const float step = manager->m_f32GaugeStep, offset = manager->m_f32GaugeBase;
  // The gauge's length at full progress, in the same units as the current length. Zero is refused
  // below because x is divided by it.
  const float divisor = static_cast<float>(manager->m_u8MaxProgress) * step + offset;
  if (divisor == 0.0f) return;
  const float progress = static_cast<float>(player->GetProgress());
  // Half the origin comes off here (the left panel adds it).
  const float x = ((progress * step + offset - step / 2.0f) / divisor * m_LayoutG1.m_fWidth - m_LayoutG1.m_fOrigin / 2.0f) *
                  m_fProgressScale;
  // With step 10, base 20 and maximum 8, the divisor is 100. Progress 3 gives 50, less half a step
  // is 45, so a width of 200 yields 90. An origin of 20 takes off 10, and a scale of 0.5 leaves x
  // at 40. Earlier markers stay in the group, and a full group drops the new one.
  AddToAnchorGroup(kGroupMarker, m_apFlash[kElementMarker], x, m_fProgressScale * m_LayoutG1.m_fValue1 / 2.0f);
}

// ---- coins -----------------------------------------------------------------------------------------

bool CKZqInGameInterfaceRight::PickPoint(float x, float y, float depth, CKVector3* out) {
  // On failure the output is left untouched, so callers set it to a default beforehand.
  CKViewport* viewport = g_pYellowPages != nullptr ? g_pYellowPages->m_pViewport : nullptr;
  const GfxRaster* raster = viewport != nullptr ? viewport->GetFrameRaster() : nullptr;
  if (raster == nullptr) return false;
  // Input runs from 0 to 1 with y upwards, while the raster counts pixels downwards. On a 640 by
  // 480 raster, (0.25, 0.75) becomes (160, 120).
  const float screen[2] = {x * static_cast<float>(raster->m_i32Width), (1.0f - y) * static_cast<float>(raster->m_i32Height)};
  float origin[3], direction[3];
  viewport->GetPickRay(screen, origin, direction);
  const float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
  // Dividing by the length makes depth a true distance along the ray, whatever the ray's own
  // length. A zero direction yields the ray's origin.
  const float scale = length > 0.0f ? depth / length : 0.0f;
  *out = CKVector3{origin[0] + direction[0] * scale, origin[1] + direction[1] * scale, origin[2] + direction[2] * scale};
  return true;
}

// Null when the emitter is missing or when either it or what OperationA returns is of another
// kind. LaunchCoin then does nothing.
CKProjectileTypeSplineLock* CKZqInGameInterfaceRight::CoinType() const {
  const CKProjectileAccessor* emitter = KindAs<CKProjectileAccessor>(m_pCoinEmitter);
  return emitter != nullptr ? KindAs<CKProjectileTypeSplineLock>(emitter->OperationA()) : nullptr;
}

// The direction decides how the target is read: null means three world coordinates, otherwise two
// screen coordinates. The target itself must not be null.
void CKZqInGameInterfaceRight::LaunchCoin(const CKVector3& start, const float* direction, const float* target) {
  CKProjectileTypeSplineLock* emitter = CoinType();
  if (emitter == nullptr) return;
  // The coin leaves along the screen direction (x along the camera's right, y along its up), or
  // upwards toward a world point; its curve is the emitter's.
  const CKSrvCamera* camera = CKSrvCamera::Get();
  // Without a camera the world's x and y axes stand in for the screen's.
  const CKVector3 right = camera != nullptr ? camera->m_vShownRight : CKVector3{1.0f, 0.0f, 0.0f};
  const CKVector3 up = camera != nullptr ? camera->m_vShownUp : CKVector3{0.0f, 1.0f, 0.0f};
  if (direction == nullptr) {
    emitter->LaunchToPoint(start, up, 1.0f, nullptr, target[0], target[1], target[2], nullptr);
    return;
  }
  const CKVector3 along{right.x * direction[0] + up.x * direction[1], right.y * direction[0] + up.y * direction[1],
                        right.z * direction[0] + up.z * direction[1]};
  // The panel's screen points run up from the bottom; the emitter's run down from the top.
  emitter->LaunchFromScreen(start, along, 1.0f, nullptr, target[0], 1.0f - target[1], nullptr);
}

void CKZqInGameInterfaceRight::LaunchCoinBurst(std::int32_t count, float x, float y) {
  Note("coin burst", static_cast<float>(count), x, y);
  CKZqGameManager* manager = Manager();
  CKVector3 start{0.0f, 0.0f, 0.0f};
  // If no point can be picked, the coins start from the world origin set above.
  PickPoint(x, y, kCoinDepth, &start);
  const float target[2] = {kBurstTargetX, kBurstTargetY};
  const float side = x > 0.5f ? -3.0f : 3.0f;
  for (std::int32_t i = 0; i < count; ++i) {
    // The first factor is about 1/32767, so a raw value of 32767 becomes 1 and then a quarter
    // turn. A raw 16384 gives about 0.785, and with side at 3 the direction is about (0.35, 2.12).
    const float angle = static_cast<float>(RandomInt()) * 3.0518509e-05f * 1.5707964f;
    const float direction[2] = {0.5f * std::sin(angle), side * std::cos(angle)};
    LaunchCoin(start, direction, target);
    if (manager != nullptr) {
      // A running coin timer makes UpdateMoney open the money display, and the fresh HUD timer
      // keeps it from closing. A count of zero or less leaves both alone.
      m_fCoinTimer = manager->m_f32MoneyShowTime;
      manager->m_f32HudTimer = manager->m_f32HudShowTime;
    }
  }
}

// Does nothing without a manager or for a competition team. The number is written before the
// amount moves, so a change made in this call appears in the text at the next one.
void CKZqInGameInterfaceRight::UpdateMoney(float dt) {
  CKZqGameManager* manager = Manager();
  if (manager == nullptr) return;
  CKGrpZqHero* team = KindAs<CKGrpZqHero>(manager->m_apGroups[1]);
  if (team != nullptr && team->IsCompetitionTeam()) return;
  WriteNumber(kElementMoneyText, m_i32ShownMoney);
  if (m_fCoinTimer > 0.0f) {
    // The timer runs down only while the display is open. If it is closed, this call opens it and
    // takes no time off.
    if ((m_u8Flags & kMoneyShown) != 0) {
      m_fCoinTimer -= dt;
    } else {
      Send(kElementShowMoney);
      m_u8Flags |= kMoneyShown;
      manager->m_f32HudTimer = manager->m_f32HudShowTime;
    }
  } else if (m_i32CoinsPending > 0) {
    // One coin is used up each time the timer expires, even when there is no source to launch it
    // from.
    --m_i32CoinsPending;
    if (HasCoinSource()) {
      const CFlashHotSpot* spot = KindAs<CFlashHotSpot>(m_apFlash[kElementCoinTarget]);
      const float sx = spot != nullptr ? spot->m_afPosition[0] : 0.0f, sy = spot != nullptr ? spot->m_afPosition[1] : 0.0f;
      CKVector3 target{0.0f, 0.0f, 0.0f};
      PickPoint(sx, sy, kCoinDepth, &target);
      const float point[3] = {target.x, target.y, target.z};
      LaunchCoin(m_vCoinSource, nullptr, point);
    }
    // Restarting the timer here spaces pending coins by the manager's money show time.
    m_fCoinTimer = manager->m_f32MoneyShowTime;
    manager->m_f32HudTimer = manager->m_f32HudShowTime;
  }
  const std::int32_t money = manager->GetMoney();
  if (m_i32ShownMoney != money) {
    // The shown amount moves by one per call in either direction, so going from 100 to 103 takes
    // three calls. Each step also restarts the HUD timer, which holds the display open until the
    // count catches up.
    m_i32ShownMoney += m_i32ShownMoney > money ? -1 : 1;
    Send(kElementShowMoney);
    m_u8Flags |= kMoneyShown;
    manager->m_f32HudTimer = manager->m_f32HudShowTime;
  }
}

// ---- the frame -------------------------------------------------------------------------------------

std::uint32_t CKZqInGameInterfaceRight::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  if (mode == 1) {
    // Clears the five lowest flag bits and keeps the upper three.
    m_u8Flags &= static_cast<std::uint8_t>(~0x1Fu);
    SetPairScale(kPairIcon, m_fIconScale);
    m_Marker = PointRamp{};
    CKZqGameManager* manager = Manager();
    // Starting from the real amount avoids counting up from zero when the panel opens.
    m_i32ShownMoney = manager != nullptr ? manager->GetMoney() : 0;
    m_fCoinTimer = 0.0f;
    m_i32CoinsPending = 0;
    m_ai32Added[0] = m_ai32Added[1] = 0;
    m_i32LastThreshold = 0;
    m_u8SameThreshold = 0;
  } else if (mode == 2) {
    for (std::uint32_t g = 0; g < kGroups; ++g) ClearAnchorGroup(g);
  } else if (mode == 0) {
    CKClock* frame = GameFrame();
    // Without a frame clock the step is zero: Advance still runs, but timers and movement stand
    // still.
    const float dt = frame != nullptr ? frame->GetStep(1) : 0.0f;
    Advance(dt);
  }
  return GetScreenId();
}

// Runs one frame. The HUD timer is read once at the start, so a restart made by UpdateMoney counts
// for closing from the next frame on.
void CKZqInGameInterfaceRight::Advance(float dt) {
  CKZqGameManager* manager = Manager();
  const bool flying = manager != nullptr && (manager->m_u32GameFlags & (CKZqGameManager::kGameGaugeInUse0 << 1)) != 0;
  const float hudTimer = manager != nullptr ? manager->m_f32HudTimer : 0.0f;
  const CKZqPlayer* player = manager != nullptr ? manager->GetCurrentPlayer() : nullptr;
  // 1: the progress marker once the clip is ready.
  if (m_au8Incoming[kIncomingProgressReady] != 0 && (m_u8Flags & kMarkerPending) != 0) {
    AddProgressMarker();
    // Cleared so that one request adds at most one marker.
    m_u8Flags &= static_cast<std::uint8_t>(~kMarkerPending);
  }
  // 2-3: the displays close once the HUD timer has run out.
  CKGrpZqEnemy* enemies = manager != nullptr ? KindAs<CKGrpZqEnemy>(manager->m_apGroups[0]) : nullptr;
  const bool engaged = enemies != nullptr && enemies->IsZoneRunning();
  // A running enemy zone or a flying display holds the progress display open even after the timer
  // has run out.
  if (!engaged && (m_u8Flags & kProgressShown) != 0 && !flying && hudTimer <= 0.0f) {
    m_u8Flags &= static_cast<std::uint8_t>(~kProgressShown);
    Send(kElementHideProgress);
    // Passing true also clears the speed override, so step 6 removes the arrival marker in this
    // same call.
    StopElement(kPairIcon, true);
  }
  if ((m_u8Flags & kMoneyShown) != 0 && (m_u8Flags & kSecondShown) == 0 && hudTimer <= 0.0f) {
    m_u8Flags &= static_cast<std::uint8_t>(~kMoneyShown);
    Send(kElementHideMoney);
  }
  // 4-5: money and the second counter.
  UpdateMoney(dt);
  if ((m_u8Flags & kSecondShown) != 0 && manager != nullptr)
    WriteNumber(kElementSecondText, manager->m_i32SecondCounter);
  // 6: an icon whose clip runs faster marks its arrival until it slows down again.
  const CKMenuElement2d* icon = Element2dOf(kPairIcon);
  if (icon != nullptr && icon->m_u8SpeedOverride != 0) {
    if ((m_u8Flags & kArrivalAdded) == 0) {
      if (!flying) {
        // Zeroed because PairOffset writes nothing when it finds no match.
        float spot[2] = {};
        PairOffset(kPairIcon, spot);
        AddToAnchorGroup(kGroupArrival, m_apFlash[kElementMarker], spot[0], spot[1]);
      }
      // Set even while flying, so landing during the same fast spell does not add a late marker.
      m_u8Flags |= kArrivalAdded;
    }
  } else if ((m_u8Flags & kArrivalAdded) != 0) {
    ClearAnchorGroup(kGroupArrival);
    m_u8Flags &= static_cast<std::uint8_t>(~kArrivalAdded);
  }
  // 7: the second player's bar node flies to its hero while its display flies.
  std::uint32_t hero = 1;
  CKGrpZqHero* team = manager != nullptr ? KindAs<CKGrpZqHero>(manager->m_apGroups[1]) : nullptr;
  // In a competition the second player's hero is looked up; otherwise index 1 stands.
  if (team != nullptr && team->IsCompetitionTeam()) hero = manager->HeroOfPlayer(1);
  float shift = 0.0f;
  if (player != nullptr) {
    const float step = manager->m_f32GaugeStep, offset = manager->m_f32GaugeBase;
    const float divisor = static_cast<float>(manager->m_u8MaxProgress) * step + offset;
    // Half the filled length of the bar, which centres it on the hero. With step 10, base 20,
    // maximum 8, progress 3, width 200 and scale 0.5, the filled length is 50 and the shift 25.
    if (divisor != 0.0f)
      shift = (static_cast<float>(player->GetProgress()) * step + offset) * m_fProgressScale * m_LayoutG1.m_fWidth / 2.0f /
              divisor;
  }
  // Without a manager the speed is zero, so the marker stays where it is.
  StepProgressMarker(&m_Marker, flying, hero, kPairIcon, kPairBar, shift,
                     manager != nullptr ? manager->m_f32PanelElementSpeed : 0.0f, dt);
}
