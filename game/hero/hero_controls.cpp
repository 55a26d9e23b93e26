// The leader's controls: the player's action states read once a frame into
// stick axes, a magnitude, a speed band, a camera-relative direction, a
// target speed and the button bits the states read.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/common/game_utils.h"
#include "game/flow/common_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_env.h"
#include "game/hero/hk_hero.h"

using namespace heroflag;

namespace {

// Controls 0-3 give the axes, 4 jumps, 5 acts, 6 is the second action, 7 and 8 the game layer's.
constexpr std::uint8_t kJumpControl = 4;
constexpr std::uint8_t kActionControl = 5;
constexpr std::uint8_t kControl7 = 7;
constexpr std::uint8_t kControl8 = 8;
// Entries 0 to 43 of the control block are read before the button values and 44 and 45 after them;
// both loops also stop at the block's size.
constexpr std::uint32_t kMapActions = 44;
constexpr std::uint32_t kSharedActions = 2;

}  // namespace

// Goes from control to action through the team's table, then to the state in the block. An action
// beyond the block reads as not pressed.
std::uint8_t CKHkHero::ControlState(std::uint8_t control) const {
  if (m_team == nullptr || m_controlBlock == nullptr) return 0;
  const std::uint8_t action = m_team->GetControlAction(control);
  return action < m_team->GetControlBlockSize() ? m_controlBlock[action] : 0;
}

// Clears the states together with everything derived from them, so no old direction or button bit
// outlives the block. With keepLatch only the control 8 bit survives.
void CKHkHero::ClearControls(bool keepLatch) {
  if (m_controlBlock && m_team) std::memset(m_controlBlock, 0, m_team->GetControlBlockSize());
  m_controlAxisX = m_controlAxisZ = 0;
  m_rawControl = m_controlDirection = CKVector3{0.0f, 0.0f, 0.0f};
  m_controlMagnitude = m_speedBand = 0;
  m_controlValueA = m_controlValueB = 0.0f;
  m_u32W[3] &= ~kW3Control5Released;
  m_u32W[1] &= ~(kW1JumpControl | kW1Control5);
  m_u32W[4] &= ~(kW4Control7 | kW4SecondAction);
  if (!keepLatch) m_u32W[3] &= ~kW3Control8;
}

void CKHkHero::RefreshControls() {
  // The flag set at the end makes further calls return at once; it has to be cleared before the
  // next real read.
  if (m_u32W[3] & kW3ControlsRefreshed) return;
  if (m_team && m_team->IsTeamOnHold()) {
    ClearControls(false);
  } else if (m_controlBlock && m_team) {
    IKCommonGameManager* manager = HeroGameManager();
    const std::uint32_t block = m_team->GetControlBlockSize();
    for (std::uint32_t i = 0; i < kMapActions && i < block; ++i)
      m_controlBlock[i] = manager ? manager->GetActionState(i, m_playerSlot) : 0;
    m_controlValueA = manager ? manager->GetActionValue(m_team->GetControlAction(kJumpControl), m_playerSlot) : 0.0f;
    const float g = manager ? manager->GetActionValue(m_team->GetControlAction(kActionControl), m_playerSlot) : 0.0f;
    // While control 5 is latched no release is reported, and a press held in that time is marked
    // consumed. The mark outlives the latch, so letting go of that same press later is not taken
    // for a release either.
    if (m_u32W[3] & kW3Control5Latched) {
      const bool held = g != 0.0f || ControlState(kActionControl) != 0;
      m_u32W[2] = held ? (m_u32W[2] | kW2Control5Consumed) : (m_u32W[2] & ~kW2Control5Consumed);
      m_u32W[3] &= ~kW3Control5Released;
    } else {
      // A release is the step from a non-zero value to zero. It needs the previous value, so
      // m_controlValueB is replaced only afterwards.
      const bool released = (m_u32W[2] & kW2Control5Consumed) == 0 && m_controlValueB != 0.0f && g == 0.0f;
      m_u32W[3] = released ? (m_u32W[3] | kW3Control5Released) : (m_u32W[3] & ~kW3Control5Released);
      // Cleared after the release test, so the frame in which a consumed press ends stays silent
      // and the next press counts again.
      if (g == 0.0f) m_u32W[2] &= ~kW2Control5Consumed;
    }
    m_controlValueB = g;
    for (std::uint32_t i = kMapActions; i < kMapActions + kSharedActions && i < block; ++i)
      m_controlBlock[i] = manager ? manager->GetActionState(i, m_playerSlot) : 0;
  }
  UpdateControls();
  m_u32W[3] |= kW3ControlsRefreshed;
}

void CKHkHero::UpdateControls() {
  ReadInput();
  // Each axis is the difference of two opposite controls, from -255 to 255, which needs more than
  // a byte. Opposite controls held equally cancel out.
  m_controlAxisX = static_cast<std::int16_t>(ControlState(2) - ControlState(3));
  m_controlAxisZ = static_cast<std::int16_t>(ControlState(0) - ControlState(1));
  m_rawControl = CKVector3{static_cast<float>(m_controlAxisX), 0.0f, static_cast<float>(m_controlAxisZ)};
  m_controlMagnitude = 0;
  if (m_controlAxisX != 0 || m_controlAxisZ != 0) {
    // Axes of 180 and 240 have the length 300: the direction becomes (0.6, 0, 0.8) and the
    // magnitude is capped at 255 so that it fits its byte.
    const float length = std::sqrt(m_rawControl.x * m_rawControl.x + m_rawControl.z * m_rawControl.z);
    m_rawControl = game::Scale(m_rawControl, 1.0f / length);
    m_controlMagnitude = static_cast<std::uint8_t>(std::min(static_cast<std::uint32_t>(length), 255u));
  }
  // The last band reached that counts (enabled, not locked).
  m_speedBand = 0;
  // The loop runs to the end, so the highest qualifying index wins. With thresholds 0, 60 and 200,
  // a magnitude of 120 gives band 1, or band 0 if band 1 is locked.
  for (std::uint8_t b = 0; m_speedBands && b < CountSpeedBands(); ++b) {
    const CKHeroSpeedBand& band = m_speedBands[b];
    if (band.m_u8Enabled && !band.m_u8Locked && band.m_u8Threshold <= m_controlMagnitude) m_speedBand = b;
  }
  // Band 0 acts as the dead zone: the direction is dropped unless the flag keeps it. The magnitude
  // and the axes stay readable.
  if (m_speedBand == 0 && (m_u32W[5] & kW5KeepRawControl) == 0) m_rawControl = CKVector3{0.0f, 0.0f, 0.0f};
  // A steered hero keeps its target speed and wanted direction; the stick changes neither here.
  const bool steered = (m_u32W[1] & kW1Steered) != 0;
  if (!steered && m_speedBands && m_speedBand < CountSpeedBands()) {
    m_targetSpeed = m_speedBands[m_speedBand].m_afTargetSpeeds[m_speedColumn < 3 ? m_speedColumn : 0];
    // The bonus goes to a hero that is not the team's current one: a tuning of 10 makes its target
    // speed 1.1 times as high.
    if (m_team && m_team->GetCurrentHero() != this)
      m_targetSpeed *= 1.0f + Tuning(TuningByte::CurrentHeroBonus) * 0.01f;
  }
  if (m_rawControl.x == 0.0f && m_rawControl.z == 0.0f) {
    m_controlDirection = CKVector3{0.0f, 0.0f, 0.0f};
  } else {
    CKVector3 view;
    game::GetCameraViewDirection(&view);
    view = game::HorizontalDirection(view);
    // The view is turned by the stick's angle from +z, so a stick held straight forward means away
    // from the camera.
    game::RotateAboutVertical(&view, game::AngleBetweenDirections(CKVector3{0.0f, 0.0f, 1.0f}, m_rawControl));
    m_controlDirection = view;
  }
  if (!steered) {
    // With the stick released the last wanted direction stays; the facing fills in only when there
    // is none yet.
    if (!game::IsZero(m_controlDirection))
      m_wantedDirection = m_controlDirection;
    else if (game::IsZero(m_wantedDirection))
      m_wantedDirection = m_facing;
  }
  SetBit(m_u32W[1], kW1JumpControl, ControlState(kJumpControl) != 0);
  // The latch hides a held control 5 from the states until it is lifted. In the same way control 8
  // is hidden while the role reset bit is set.
  SetBit(m_u32W[1], kW1Control5, ControlState(kActionControl) != 0 && (m_u32W[3] & kW3Control5Latched) == 0);
  SetBit(m_u32W[4], kW4Control7, ControlState(kControl7) != 0);
  SetBit(m_u32W[4], kW4SecondAction, IsSecondActionPressed());
  SetBit(m_u32W[3], kW3Control8, ControlState(kControl8) != 0 && (m_u32W[1] & kW1RoleReset) == 0);
}

// ---- the getters objects use: zero for a follower ----

#define PC_HERO_CONTROL_GETTER(Type, Name, expr)         \
  Type CKHkHero::Name() {                                \
    if (!IsLeader()) return Type{};                      \
    if (m_u32W[1] & kW1Steered) RefreshControls();       \
    return expr;                                         \
  }

// A steered leader refreshes before it answers, which costs a real read only if none has been made
// since the flag was cleared. Otherwise the stored value is returned.
PC_HERO_CONTROL_GETTER(CKVector3, GetControlDirection, m_controlDirection)
PC_HERO_CONTROL_GETTER(float, GetControlAmount, m_controlValueB)
PC_HERO_CONTROL_GETTER(std::int16_t, GetControlAxisX, m_controlAxisX)
PC_HERO_CONTROL_GETTER(std::int16_t, GetControlAxisZ, m_controlAxisZ)
PC_HERO_CONTROL_GETTER(std::uint8_t, GetControlMagnitude, m_controlMagnitude)
PC_HERO_CONTROL_GETTER(std::uint8_t, GetSpeedBand, m_speedBand)
PC_HERO_CONTROL_GETTER(bool, IsJumpControlPressed, (m_u32W[1] & kW1JumpControl) != 0)
PC_HERO_CONTROL_GETTER(bool, IsActionControlPressed, (m_u32W[1] & kW1Control5) != 0)

#undef PC_HERO_CONTROL_GETTER

std::uint8_t CKHkHero::GetControlEntry() {
  if (!IsLeader() || !m_team) return 0;
  IKCommonGameManager* manager = HeroGameManager();
  return manager ? manager->GetActionEntry(m_team->GetControlAction(0), m_playerSlot) : 0;
}
