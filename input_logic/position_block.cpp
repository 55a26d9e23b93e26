/*
 * Moves a screen pointer held as fractions of the frame raster, and keeps (-1, -1) as the mark for
 * no pointer. Start registers the block, makes it current for its ancestors and centres the
 * pointer; Update then moves it each frame, and Stop clears it again. One variant always moves by
 * menu actions, another copies the mouse record and falls back to the actions without one. Loading
 * goes from the base class outwards, each level reading its own fields after its parent's.
 */
#include "input_logic/position_block.h"

#include <cmath>

#include "core/game/game_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/raster.h"
#include "input_logic/detail/logic_log.h"
#include "input_logic/input.h"
#include "platform/os/log.h"
#include "render/viewport.h"

namespace {

constexpr std::uint32_t kMenuLeft = 0, kMenuRight = 1, kMenuUp = 2, kMenuDown = 3;
// An action number of 255 means the menu direction has no action, and it then contributes no
// movement.
constexpr std::uint8_t kNoMenuAction = 255;

// The viewport's frame-buffer raster's size in pixels, 0 x 0 while there is none.
void FrameRasterSize(float* width, float* height) {
  *width = *height = 0.0f;
  const CKViewport* viewport = g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr;
  const GfxRaster* raster = viewport ? viewport->GetFrameRaster() : nullptr;
  if (!raster || raster->m_i32Width <= 0 || raster->m_i32Height <= 0) return;
  *width = static_cast<float>(raster->m_i32Width);
  *height = static_cast<float>(raster->m_i32Height);
}

}  // namespace

// ---- position base ---------------------------------------------------------------------------

void CKInputBlockPosition::Start() {
  Register();
  std::uint32_t depth = 0;
  // Overwrites whatever position block an ancestor held, so the last one started wins. The depth
  // limit also ends the walk if the parent links ever form a loop.
  for (CKInputBlockSequential* ancestor = m_pParent; ancestor && depth < CKInputBlockSequential::kMaxNesting;
       ancestor = ancestor->m_pParent, ++depth)
    ancestor->m_pCurrentPosition = this;
  // The size is taken only here, so a raster that changes size later is not noticed until the next
  // Start.
  FrameRasterSize(&m_fWidth, &m_fHeight);
  m_afPosition[0] = m_afPosition[1] = 0.5f;
}

void CKInputBlockPosition::Stop() {
  Unregister();
  m_afPosition[0] = m_afPosition[1] = -1.0f;
}

std::int32_t CKInputBlockPosition::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKInputBlock::Load(stream, mode) != 1) return 0;
  m_afPosition[0] = m_afPosition[1] = -1.0f;
  return 1;
}

// Converts to pixels, moves, clamps and converts back, so speed means the same distance on both
// axes. On a 640-wide raster, x 0.5 is 320; state 1 at speed 100 over 0.02 seconds adds 2, giving
// 322 / 640 = 0.503125.
void CKInputBlockPosition::MoveByActions(float step, float speed) {
  if (m_fWidth <= 0.0f || m_fHeight <= 0.0f) return;
  CKGameManager* game = GameManager();
  auto state = [&](std::uint32_t menuAction) -> float {
    const std::uint8_t action = game ? game->MapMenuAction(menuAction) : kNoMenuAction;
    return action == kNoMenuAction ? 0.0f : static_cast<float>(ActionState(action));
  };
  // The mark for no pointer is not a fraction and must not be scaled. It starts from pixel -1
  // instead, and the clamp below brings that inside the raster.
  const bool none = m_afPosition[0] == -1.0f && m_afPosition[1] == -1.0f;
  float px = none ? -1.0f : m_afPosition[0] * m_fWidth;
  float py = none ? -1.0f : m_afPosition[1] * m_fHeight;
  const float move = step * speed;
  px += (state(kMenuRight) - state(kMenuLeft)) * move;
  py += (state(kMenuUp) - state(kMenuDown)) * move;
  px = std::fmax(std::fmin(px, m_fWidth), 0.0f);
  py = std::fmax(std::fmin(py, m_fHeight), 0.0f);
  m_afPosition[0] = px / m_fWidth;
  m_afPosition[1] = py / m_fHeight;
}

// ---- platform variants -----------------------------------------------------------------------

std::int32_t PS2_CKInputBlockPosition::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The base part comes first in the stream, so it must be read completely before the speed.
  if (CKInputBlockPosition::Load(stream, mode) != 1) return 0;
  if (!stream->ReadValue(&m_fSpeed)) {
    PC_LOG(Warn, kLogicLog, "position block %u cut off at offset %d", m_u16Number, stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t WIN32_CKInputBlockPosition::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKInputBlockPosition::Load(stream, mode) != 1) return 0;
  if (!stream->ReadValue(&m_fSpeed) || !stream->ReadValue(&m_u8UseMouse)) {
    PC_LOG(Warn, kLogicLog, "position block %u cut off at offset %d", m_u16Number, stream->Tell());
    return 0;
  }
  return 1;
}

void WIN32_CKInputBlockPosition::Start() {
  CKInputBlockPosition::Start();
  m_bHidden = 0;
  CKInput* input = g_pYellowPages ? g_pYellowPages->m_pInput : nullptr;
  // With no input manager the pointer stays null, and Update moves by the actions instead.
  m_pMouse = input ? input->GetMouse(0) : nullptr;
}

void WIN32_CKInputBlockPosition::Stop() {
  CKInputBlockPosition::Stop();
  m_pMouse = nullptr;
}

void WIN32_CKInputBlockPosition::HidePointer() {
  // A second call must not save again: the position is already (-1, -1) and would replace the
  // point the mouse is compared with.
  if (m_bHidden) return;
  m_bHidden = 1;
  m_afSaved[0] = m_afPosition[0];
  m_afSaved[1] = m_afPosition[1];
  m_afPosition[0] = m_afPosition[1] = -1.0f;
}

void WIN32_CKInputBlockPosition::Update(float step) {
  if (!m_pMouse || !m_u8UseMouse) {
    MoveByActions(step, m_fSpeed);
    return;
  }
  m_afPosition[0] = m_pMouse->m_fPointerX;
  m_afPosition[1] = m_pMouse->m_fPointerY;
  // A mouse outside the window also reads (-1, -1). Returning here keeps the hidden state, since
  // that reading lies far from the saved point and would otherwise count as movement.
  if (!m_bHidden || (m_afPosition[0] == -1.0f && m_afPosition[1] == -1.0f)) return;
  // Both axes must be near the saved point to stay hidden. Saved at (0.50, 0.50), a mouse at
  // (0.505, 0.495) stays hidden, while (0.52, 0.50) shows it again.
  if (std::fabs(m_afPosition[0] - m_afSaved[0]) <= kShowDistance && std::fabs(m_afPosition[1] - m_afSaved[1]) <= kShowDistance)
    m_afPosition[0] = m_afPosition[1] = -1.0f;
  else
    m_bHidden = 0;
}
