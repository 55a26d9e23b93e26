// CCloudsNodeFx: placing, drifting and drawing the cloud banks.
#include "render/clouds_node_fx.h"

#include <cmath>
#include <cstring>

#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "core/io/stream.h"
#include "gfx/world/atomic.h"
#include "gfx/world/particles/particle_tank.h"
#include "platform/os/log.h"
#include "render/detail/node_fx_tank.h"
#include "render/geometry.h"
#include "render/renderer.h"

namespace {

constexpr const char* kCloudsLog = "effects";
constexpr float kCloudsPi = 3.14159265f;
// Puff positions follow the camera while the sphere set in Update stays at the origin, so the
// radius has to be large enough to cover the layer wherever the camera goes.
constexpr float kCloudsSkyRadius = 1e10f;

// The eased transition curve.
float Ease(float x) { return (1.0f - std::cos(kCloudsPi * x)) * 0.5f; }

// Bank counts come from level data and from callers unchecked, so each one passes through here
// before it is used to index m_aBanks.
std::uint32_t LimitBanks(std::uint32_t banks) { return banks < kCloudsMaxBanks ? banks : kCloudsMaxBanks; }

// Converting a float outside 0 to 255 to a byte is undefined in C++, hence the clamp before the
// cast. Fractions are cut, not rounded: 127.9 gives 127.
std::uint8_t ClampByte(float value) {
  return static_cast<std::uint8_t>(value < 0.0f ? 0.0f : value > 255.0f ? 255.0f : value);
}

}  // namespace

// The fields are read straight into the object, so a cut-off record can leave some of them changed
// when 0 is returned. The bank counts are not touched here; ApplyTargetNow fills the field and
// shows the layer.
std::int32_t CCloudsNodeFx::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKSceneNodeFx::Load(stream, mode)) return 0;
  if (!stream->ReadValue(&m_fHalfExtent) || !stream->ReadValue(&m_fFadeRate) ||
      stream->Read(&m_Stored, static_cast<std::int32_t>(sizeof m_Stored)) != static_cast<std::int32_t>(sizeof m_Stored)) {
    PC_LOG(Error, kCloudsLog, "cloud record cut off (offset %d)", stream->Tell());
    return 0;
  }
  if (mode == kModeLevel) {
    // Anything but a particle geometry draws nothing.
    CKBase* geometry = nullptr;
    // The reference starts as null and is type-checked before the cast, so Update and Fill can
    // rely on m_pGeometry being either null or a particle geometry.
    stream->ReadObjectRef(&geometry);
    m_pGeometry = geometry != nullptr && geometry->IsKindOf(CParticleGeometry::kTypeId)
                      ? static_cast<CParticleGeometry*>(geometry)
                      : nullptr;
  }
  m_u8Visible = 0;
  m_Current = m_Stored;
  m_Target = m_Stored;
  m_fWeight = 1.0f;
  m_fRate = 0.0f;
  return 1;
}

// Rolls a bank afresh in m_aBanks without touching the active or created counts, which are the
// caller's business. All ten puff slots are rolled, including those beyond m_u32Puffs.
void CCloudsNodeFx::PlaceBank(std::uint32_t index, bool upwind, float opacity) {
  if (index >= kCloudsMaxBanks) return;
  CloudBank& bank = m_aBanks[index];
  const std::int64_t range = m_Current.m_i32PuffsRange;
  // Base 5, range 2 and a draw of 16384 give 5 - 2 + floor(4 * 0.5) = 5 puffs. The sum is done in
  // 64 bits so that extreme level values cannot overflow before the clamp to 1..10, the size of
  // the puff array.
  std::int64_t puffs = m_Current.m_i32PuffsBase - range +
                       static_cast<std::int64_t>(std::floor(2.0 * static_cast<double>(range) * RandomInt() / 32768.0));
  puffs = puffs < 1 ? 1 : puffs > static_cast<std::int64_t>(kCloudsMaxPuffs) ? kCloudsMaxPuffs : puffs;
  bank.m_u32Puffs = static_cast<std::uint32_t>(puffs);
  bank.m_fOpacity = opacity;
  bank.m_afPosition[0] = upwind ? -m_fHalfExtent : FxRandomSigned() * m_fHalfExtent;
  bank.m_afPosition[1] = FxRandomSigned() * m_Current.m_fHeightSpread;
  bank.m_afPosition[2] = FxRandomSigned() * m_fHalfExtent;
  for (float(&puff)[6] : bank.m_aafPuffs) {
    for (int i = 0; i < 4; ++i) puff[i] = FxRandomSigned();
    // Each texture corner is 0 or 0.5, which picks one of four quarters of the texture; Fill adds
    // 0.5 for the opposite corner.
    puff[4] = RandomInt() >= 16384 ? 0.5f : 0.0f;
    puff[5] = RandomInt() >= 16384 ? 0.5f : 0.0f;
  }
}

// Works from m_Stored, not from m_Target, and ends a running transition. Active and created counts
// become equal, so no bank is left fading out.
void CCloudsNodeFx::ApplyTargetNow(bool visible) {
  m_Current = m_Stored;
  m_fWeight = 1.0f;
  m_fRate = 0.0f;
  m_u32Active = m_u32Created = LimitBanks(m_Current.m_u32Banks);
  for (std::uint32_t i = 0; i < m_u32Created; ++i) PlaceBank(i, false, 1.0f);
  // Only bit 0 is the shown flag; the other bits are kept.
  m_u8Visible = static_cast<std::uint8_t>((m_u8Visible & ~1u) | (visible ? 1u : 0u));
  SetFrozen(!visible);
}

void CCloudsNodeFx::SetTarget(const CloudSettings* settings, float duration) {
  // After a finished transition the weight is 1, so the new one starts at 0 and takes the whole
  // duration. One interrupted at 0.25 starts the next at 0.75, which then needs only a quarter of
  // the duration.
  m_fWeight = std::fmax(1.0f - m_fWeight, 0.0f);
  m_fRate = 1.0f / std::fmax(duration, 0.01f);
  const float sizeBase = m_Target.m_fPuffSizeBase;
  const float sizeScale = m_Target.m_fPuffSizeScale;
  m_Target = *settings;
  m_Target.m_fPuffSizeBase = sizeBase;
  m_Target.m_fPuffSizeScale = sizeScale;
}

// m_Target is left as it was. A changed bank count takes effect in the next Update that runs.
void CCloudsNodeFx::SetNow(const CloudSettings* settings) {
  m_Stored = *settings;
  m_Current = *settings;
  m_fWeight = 1.0f;
}

void CCloudsNodeFx::StepTransition(float dt) {
  if (m_fWeight >= 1.0f) return;
  const float oldBase = m_Current.m_fPuffSizeBase;
  const float next = m_fWeight + dt * m_fRate;
  if (next < 1.0f) {
    const float from = Ease(m_fWeight);
    // The start values are not kept, so each step moves m_Current by a share of the way still
    // left. From weight 0.5 to 0.75 the eased curve goes from 0.5 to about 0.854, so a = 0.354 /
    // 0.5, about 0.71 of the remaining distance.
    const float a = from < 1.0f ? (Ease(next) - from) / (1.0f - from) : 1.0f;
    auto blend = [a](float f, float t) { return (1.0f - a) * f + a * t; };
    // Walks the eight floats from m_fHeight to m_fDirection as an array. They must stay first,
    // adjacent and in the same order in CloudSettings.
    float* current = &m_Current.m_fHeight;
    const float* target = &m_Target.m_fHeight;
    for (int i = 0; i < 8; ++i) current[i] = blend(current[i], target[i]);
    m_Current.m_u32Banks = static_cast<std::uint32_t>(
        blend(static_cast<float>(m_Current.m_u32Banks), static_cast<float>(m_Target.m_u32Banks)));
    m_Current.m_i32PuffsBase = static_cast<std::int32_t>(
        blend(static_cast<float>(m_Current.m_i32PuffsBase), static_cast<float>(m_Target.m_i32PuffsBase)));
    m_Current.m_i32PuffsRange = static_cast<std::int32_t>(
        blend(static_cast<float>(m_Current.m_i32PuffsRange), static_cast<float>(m_Target.m_i32PuffsRange)));
    for (int c = 0; c < 4; ++c) {
      m_Current.m_au8Downwind[c] = ClampByte(blend(m_Current.m_au8Downwind[c], m_Target.m_au8Downwind[c]));
      m_Current.m_au8Upwind[c] = ClampByte(blend(m_Current.m_au8Upwind[c], m_Target.m_au8Upwind[c]));
    }
    m_fWeight = next;
  } else {
    m_fWeight = 1.0f;
    // Copying the whole target removes the rounding of the steps, above all in the counts and
    // colours, which are truncated at each blend.
    m_Current = m_Target;
  }
  const float shift = m_Current.m_fPuffSizeBase - oldBase;
  if (shift != 0.0f)
    for (CloudBank& bank : m_aBanks)
      for (float(&puff)[6] : bank.m_aafPuffs) puff[3] += shift;
}

void CCloudsNodeFx::Drift(float dt) {
  const float w = m_fHalfExtent;
  const float h = dt * m_Current.m_fSpeed;
  const float g = dt * m_fFadeRate;
  // A fade rate of 0 keeps the banks opaque: they wrap at the far edge.
  const bool fades = m_fFadeRate > 0.0f;
  // Fading from 1 to 0 takes 1 / rate seconds, so it starts that much travel before the edge. With
  // half extent 100, speed 5 and rate 0.5 a bank fades for 2 seconds over 10 units, from 90 to
  // 100.
  const float fadeFrom = fades ? w - m_Current.m_fSpeed / m_fFadeRate : w;
  for (std::uint32_t i = 0; i < m_u32Created; ++i) {
    CloudBank& bank = m_aBanks[i];
    bank.m_afPosition[0] += h;
    const float x = bank.m_afPosition[0];
    if (!fades) {
      if (i < m_u32Active && x > w) {
        PlaceBank(i, true, 1.0f);
        // Replaces the exact edge set by PlaceBank, keeping the overshoot: with w = 100 a bank at
        // 103 comes back at -97. This needs x, the copy taken before PlaceBank overwrote the
        // position.
        m_aBanks[i].m_afPosition[0] = x - 2.0f * w;
      }
      continue;
    }
    if (i < m_u32Active && x < fadeFrom) {
      bank.m_fOpacity = std::fmin(bank.m_fOpacity + g, 1.0f);
      continue;
    }
    bank.m_fOpacity -= g;
    if (bank.m_fOpacity > 0.0f) continue;
    bank.m_fOpacity = 0.0f;
    if (i < m_u32Active) {
      PlaceBank(i, true, 0.0f);
      m_aBanks[i].m_afPosition[0] = x - 2.0f * w;
    }
  }
  // Faded banks beyond the active count are dropped from the end.
  while (m_u32Created > m_u32Active && m_aBanks[m_u32Created - 1].m_fOpacity <= 0.0f) --m_u32Created;
}

// Needs a non-null m_pGeometry and tank data, both checked by Update. Puffs beyond the tank's
// capacity are not written.
void CCloudsNodeFx::Fill(GfxAtomic* tank) {
  GfxParticleTankInfo* info = GfxParticleTankGetData(tank);
  FxTankArray positions(tank, kGfxPTankPosition);
  FxTankArray sizes(tank, kGfxPTankSize);
  FxTankArray windows(tank, kGfxPTankVtx2TexCoords);
  FxTankArray colours(tank, kGfxPTankColour);
  const CKMatrix* eye = CameraMatrix();
  const CKVector3 camera = eye != nullptr ? CKVector3(eye->pos.x, eye->pos.y, eye->pos.z) : CKVector3(0, 0, 0);
  const float s = std::sin(m_Current.m_fDirection), c = std::cos(m_Current.m_fDirection);
  const float w = m_fHalfExtent;
  const std::uint32_t capacity = static_cast<std::uint32_t>(info->m_i32MaxPCount);
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < m_u32Created && n < capacity; ++i) {
    const CloudBank& bank = m_aBanks[i];
    // Turns field space about the vertical axis: at direction 0 the field's x axis, the drift,
    // runs along world z, and at a quarter turn along world x.
    const CKVector3 centre(camera.x + s * bank.m_afPosition[0] + c * bank.m_afPosition[2],
                           camera.y + m_Current.m_fHeight + bank.m_afPosition[1],
                           camera.z + c * bank.m_afPosition[0] - s * bank.m_afPosition[2]);
    // 0 at the upwind edge, 1 at the downwind edge: with w = 100 a bank at 50 gets 0.75 of the
    // downwind colour. An empty field takes the middle instead of dividing by zero.
    const float f = w > 0.0f ? (bank.m_afPosition[0] + w) / (2.0f * w) : 0.5f;
    std::uint8_t rgba[4];
    for (int k = 0; k < 4; ++k) {
      const float mix = f * m_Current.m_au8Downwind[k] + (1.0f - f) * m_Current.m_au8Upwind[k];
      rgba[k] = ClampByte(k == 3 ? ClampByte(mix) * bank.m_fOpacity : mix);
    }
    for (std::uint32_t p = 0; p < bank.m_u32Puffs && n < capacity; ++p, ++n) {
      const float* puff = bank.m_aafPuffs[p];
      positions.Set(n, CKVector3(centre.x + puff[0] * m_Current.m_fPuffSpread,
                                 centre.y + puff[1] * m_Current.m_fPuffVerticalSpread,
                                 centre.z + puff[2] * m_Current.m_fPuffSpread));
      const float size = m_Current.m_fPuffSizeBase + m_Current.m_fPuffSizeScale * puff[3];
      const float wh[2] = {size, size};
      sizes.SetBytes(n, wh, 8);
      const float window[4] = {puff[4], puff[5], puff[4] + 0.5f, puff[5] + 0.5f};
      windows.SetBytes(n, window, 16);
      colours.SetBytes(n, rgba, 4);
    }
  }
  GfxParticleTankSetCount(tank, static_cast<std::int32_t>(n));
  m_pGeometry->UnlockTank();
}

void CCloudsNodeFx::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
                           std::uint32_t reserved2) {
  (void)reserved1; (void)reserved2;
  if (IsFrozen() || ClockMode(clock) != kClockRunning || (m_u8Visible & 1) == 0) return;
  const float dt = ScaledStep(clock);
  StepTransition(dt);
  const std::uint32_t banks = LimitBanks(m_Current.m_u32Banks);
  if (banks > m_u32Active) {
    // Banks still fading out from an earlier cut are taken back where they are; only slots from
    // the created count upwards are placed.
    for (std::uint32_t i = m_u32Created; i < banks; ++i) PlaceBank(i, false, 0.0f);
    m_u32Active = banks;
    if (m_u32Created < banks) m_u32Created = banks;
  } else if (banks < m_u32Active) {
    m_u32Active = banks;
  }
  Drift(dt);
  GfxAtomic* tank = m_pGeometry != nullptr ? m_pGeometry->GetAtomic() : nullptr;
  // Transition and drift have already advanced, so the layer keeps moving without a tank. Fill
  // reads the tank data unchecked and must not be reached without it.
  if (tank == nullptr || GfxParticleTankGetData(tank) == nullptr) return;
  Fill(tank);
  tank->m_BoundingSphere = GfxSphere{{0.0f, 0.0f, 0.0f}, kCloudsSkyRadius};
  tank->m_Interpolator.m_i32Flags |= kGfxInterpolatorDirtySphere;
  if (Render(passes, clock, camera) == 1) m_u16FrameStamp = GetRenderFrameStamp();
}
