/*
 * Runs full-screen colour fades as renderables that queue themselves in a render pass. A fade is
 * set up from explicit values or from a loaded record, and the caller then switches it on. Each
 * Update moves the current colour towards the target, turns back or switches off when it has
 * arrived, and adds the effect to the pass of its layer; Draw later blends a quad of that colour
 * over the screen. Mode, layer, hold and active state share the render flags with the base class,
 * so changes there must mask their own bits.
 */
#include "render/screen_fx.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/runtime/clock.h"
#include "core/io/stream.h"
#include "platform/os/log.h"
#include "render/post_rendering_fx.h"
#include "render/render_pass.h"
#include "render/renderer.h"

namespace {

constexpr const char* kScreenFxLog = "render";

// Render passes of the colour layers 0-3.
constexpr std::uint32_t kColourLayerPass[4] = {16, 16, 17, 21};

// Speed of a transition over `time` seconds; at once when the time is 0 or less.
float TransitionSpeed(float distance, float time) {
  // Written as a negated test so that a NaN time also counts as at once. Update treats the
  // infinite speed as a jump to the target.
  if (!(time > 0.0f)) return std::numeric_limits<float>::infinity();
  // Speed is in full channel ranges per second. A distance of 255 over 2 seconds gives 0.5, and a
  // frame of 0.02 seconds then moves 0.02 * 0.5 * 255 = 2.55 units, which takes 100 frames.
  return distance / time / 255.0f;
}

// Straight-line distance over all four channels, alpha included, so a fade of alpha alone takes
// its full time too.
float ColourDistance(const std::uint8_t* a, const std::uint8_t* b) {
  float sum = 0.0f;
  for (int i = 0; i < 4; ++i) {
    const float d = static_cast<float>(a[i]) - static_cast<float>(b[i]);
    sum += d * d;
  }
  return std::sqrt(sum);
}

}  // namespace

// --- CColorizedScreenData -----------------------------------------------

std::int32_t CColorizedScreenData::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // Cleared before the first read and set again only at the end, so each early return leaves a
  // record that StartFromData refuses.
  m_u8Valid = 0;
  if (stream->Read(m_FromColour, 4) != 4 || stream->Read(m_ToColour, 4) != 4 || !stream->ReadValue(&m_fFadeInTime) ||
      !stream->ReadValue(&m_fReturnTime) || !stream->ReadValue(&m_u8BlendIndex) ||
      !stream->ReadValue(&m_u8TransitionMode) || !stream->ReadValue(&m_u8Flags)) {
    PC_LOG(Error, kScreenFxLog, "colour fade record cut off (offset %d)", stream->Tell());
    return 0;
  }
  if (m_u8BlendIndex >= kScreenFxBlendIndices) {
    PC_LOG(Error, kScreenFxLog, "colour fade record: blend index %u is not 0-3", m_u8BlendIndex);
    return 0;
  }
  m_u8Valid = 1;
  return 1;
}

// Must write the fields in the order and sizes Load reads them. The valid mark is not part of the
// record.
std::int32_t CColorizedScreenData::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->Write(m_FromColour, 4);
  stream->Write(m_ToColour, 4);
  stream->WriteValue(m_fFadeInTime);
  stream->WriteValue(m_fReturnTime);
  stream->WriteValue(m_u8BlendIndex);
  stream->WriteValue(m_u8TransitionMode);
  stream->WriteValue(m_u8Flags);
  return 1;
}

std::uint32_t CColorizedScreenData::GetLayer() const {
  // Bit 0 works inverted as the upper half of the layer number: flags 0x1 give layer 0, 0x3 layer
  // 1, 0x0 layer 2 and 0x2 layer 3.
  const std::uint32_t high = (m_u8Flags & kFlagLayerBit1) != 0 ? 1 : 0;
  return (m_u8Flags & kFlagLayerBit0) != 0 ? high : 2 + high;
}

// --- CColorizedScreenFx ---------------------------------------------------

std::int32_t CColorizedScreenFx::Load(CKStream* stream, std::uint32_t mode) { return LoadBase(stream, mode); }

// A loaded effect starts switched off and without a record, whatever its stored flags say.
std::int32_t CColorizedScreenFx::AfterLoad(std::uint32_t mode) {
  m_pData = nullptr;
  if (mode == kModeLevel) m_u32RenderFlags &= ~kActive;
  return 1;
}

bool CColorizedScreenFx::IsEnabled() {
  if (GetLayer() < 2) return true;
  const CRenderer* renderer = GetRenderer();
  // Without a renderer there is no frame flag to obey, so the effect counts as enabled.
  return renderer == nullptr || (renderer->m_u32Flags & CRenderer::kSkip2D) == 0;
}

void CColorizedScreenFx::SetPassDepth(std::uint32_t kind) {
  const std::uint32_t layer = GetLayer();
  // Layers 0 and 1 share pass 16, so the depth tells them apart: kind 1 gives layer 0 the depth
  // 10000 and layer 1 the depth 0, and kind 2 swaps them.
  const bool deep = (kind == 1 && (layer == 0 || layer == 2)) || (kind == 2 && (layer == 1 || layer == 3));
  m_fPassDepth = deep ? 10000.0f : 0.0f;
}

bool CColorizedScreenFx::Start(const std::uint8_t* fromRgba, std::uint32_t blendIndex, std::uint32_t layer,
                               std::uint32_t transitionMode, const std::uint8_t* toRgba, float fadeInTime,
                               float returnTime) {
  if (blendIndex >= kScreenFxBlendIndices) {
    PC_LOG(Error, kScreenFxLog, "colour fade: blend index %u is not 0-3; not started", blendIndex);
    return false;
  }
  m_pData = nullptr;
  // Active and keep-running bits survive a restart; mode, layer and hold are replaced. Mode 2 on
  // layer 3 adds 0x800 + 0x3000 = 0x3800.
  m_u32RenderFlags = (m_u32RenderFlags & ~(kModeMask | kLayerMask | kHold)) | ((transitionMode & 3) << kModeShift) |
                     ((layer & 3) << kLayerShift);
  m_u32BlendIndex = blendIndex;
  std::memcpy(m_FromColour, fromRgba, 4);
  std::memcpy(m_ToColour, toRgba, 4);
  std::memcpy(m_CurrentColour, fromRgba, 4);
  // The floats keep the fractions that the colour bytes lose. With steps of 0.4 a channel goes
  // 0.4, 0.8, 1.2 and its byte 0, 0, 1; stepping the byte itself would never leave 0.
  for (int i = 0; i < 4; ++i) m_afChannels[i] = static_cast<float>(fromRgba[i]);
  std::memcpy(m_TargetColour, (transitionMode & 3) == 0 ? fromRgba : toRgba, 4);
  const float distance = ColourDistance(toRgba, fromRgba);
  m_fSpeed = TransitionSpeed(distance, fadeInTime);
  m_fReturnSpeed = TransitionSpeed(distance, returnTime);
  m_u8Returning = 0;
  return true;
}

bool CColorizedScreenFx::StartFromData(CColorizedScreenData* data) {
  if (data == nullptr || data->m_u8Valid == 0) return false;
  if (!Start(data->m_FromColour, data->m_u8BlendIndex, data->GetLayer(), data->m_u8TransitionMode, data->m_ToColour,
             data->m_fFadeInTime, data->m_fReturnTime))
    return false;
  // Set after Start, which clears the record pointer and the hold bit.
  m_pData = data;
  m_u32RenderFlags &= ~(kKeepRunning | kHold);
  if ((data->m_u8Flags & CColorizedScreenData::kFlagKeepRunning) != 0) m_u32RenderFlags |= kKeepRunning;
  if ((data->m_u8Flags & CColorizedScreenData::kFlagHold) != 0) m_u32RenderFlags |= kHold;
  return true;
}

void CColorizedScreenFx::SetActive(bool on) {
  if (on)
    m_u32RenderFlags |= kActive;
  else
    m_u32RenderFlags &= ~kActive;
}

void CColorizedScreenFx::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
                                float distanceSq) {
  (void)camera; (void)distanceCull; (void)distanceSq;
  if (!IsActive()) return;
  float dt = clock != nullptr ? clock->GetFrameLength() : 0.0f;
  // With a zero step a paused fade still queues itself and stays on screen; an infinite speed
  // still completes.
  if ((clock == nullptr || clock->GetMode() != kClockRunning) && (m_u32RenderFlags & kKeepRunning) == 0) dt = 0.0f;
  const std::uint32_t mode = GetTransitionMode();
  const bool hold = (m_u32RenderFlags & kHold) != 0;
  // Tested before the step, so the frame that reaches the target is still queued and the effect
  // ends one Update later.
  const bool atTarget = std::memcmp(m_CurrentColour, m_TargetColour, 4) == 0;
  if (mode == 1 && atTarget && !hold) {
    SetActive(false);
    return;
  }
  if (mode == 2 && atTarget) {
    // First arrival of mode 2: the starting colour becomes the target and the return speed takes
    // over. With equal colours the effect is queued once more here and switches off on the next
    // Update.
    if (m_u8Returning == 0) {
      m_u8Returning = 1;
      m_fSpeed = m_fReturnSpeed;
      std::memcpy(m_TargetColour, m_FromColour, 4);
    } else if (!hold) {
      SetActive(false);
      return;
    }
  }
  // Compares again instead of using atTarget, because the turn above may have changed the target;
  // the way back then begins in the same Update.
  if ((mode == 1 || mode == 2) && std::memcmp(m_CurrentColour, m_TargetColour, 4) != 0) {
    float delta[4];
    float distance = 0.0f;
    for (int i = 0; i < 4; ++i) {
      delta[i] = static_cast<float>(m_TargetColour[i]) - m_afChannels[i];
      distance += delta[i] * delta[i];
    }
    distance = std::sqrt(distance);
    // Infinity is passed on unmultiplied, since a dt of 0 times infinity would be NaN and the jump
    // would never happen.
    const float step = std::isinf(m_fSpeed) ? m_fSpeed : dt * m_fSpeed * 255.0f;
    if (distance < step || std::isinf(step)) {
      // Landing on the exact bytes prevents overshoot and lets the next Update recognise the
      // arrival.
      std::memcpy(m_CurrentColour, m_TargetColour, 4);
      for (int i = 0; i < 4; ++i) m_afChannels[i] = static_cast<float>(m_TargetColour[i]);
    } else if (step > 0.0f) {
      for (int i = 0; i < 4; ++i) {
        // Each channel gets its share of the step, so all arrive together. Deltas of 30 and 40
        // make a distance of 50, and a step of 5 adds 3 and 4.
        m_afChannels[i] += delta[i] / distance * step;
        m_CurrentColour[i] = static_cast<std::uint8_t>(std::fmin(std::fmax(m_afChannels[i], 0.0f), 255.0f));
      }
    }
  }
  // Modes 0 and 3 come here without a step, so they show a constant colour until SetActive(false).
  if (passes != nullptr && passes[kColourLayerPass[GetLayer()]] != nullptr)
    passes[kColourLayerPass[GetLayer()]]->Add(this);
}

void CColorizedScreenFx::Draw(CKClock* clock) {
  (void)clock;
  // The effect may have been switched off after it was queued.
  if (!IsActive()) return;
  std::uint32_t source = 0, destination = 0;
  ScreenFxBlendFactors(m_u32BlendIndex, &source, &destination);
  static constexpr std::uint8_t kWhite[4] = {255, 255, 255, 255};
  DrawFullScreenQuad(false, source, destination, 0.0f, 0.0f, m_CurrentColour, kWhite, nullptr);
}
