/*
 * Runs a level's sky from numbered presets: two domes, a third node, a cloud layer and the
 * viewport's clear colour. Requests form a stack with a base entry at the bottom; pushing, or
 * popping the top, leads to the new top preset, at once through ApplyPreset or over time through
 * StartBlend. Update advances a blend by mixing colours into m_pCurrent and ends it with
 * ApplyPreset. ApplySky then puts m_pCurrent's colours and scrolling on the domes each frame, so
 * m_pCurrent is the link between presets and rendering.
 */
#include "game/mechanisms/weather_center.h"

#include <cmath>
#include <cstring>

#include "core/io/stream.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/math_types.h"
#include "input_logic/bind_request.h"
#include "platform/os/log.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/renderer.h"
#include "render/sg_node.h"
#include "render/viewport.h"

namespace {

constexpr const char* kWeatherLog = "meca";
// A node's geometries are chained through level references: a walk stops at
// the first geometry it has met before, and after this many in any case.
constexpr std::uint32_t kWeatherMaxGeometries = 256;

// Brings a texture offset back into [-1, 1] by whole units, in one step
// (a level's huge or non-finite value cannot make it loop).
float WeatherWrapUnit(float value) {
  if (!std::isfinite(value)) return 0.0f;
  // 2.5 loses ceil(1.5) = 2 and becomes 0.5; on the next line -2.5 becomes -0.5 in the same way.
  if (value > 1.0f) value -= std::ceil(value - 1.0f);
  if (value < -1.0f) value += std::ceil(-1.0f - value);
  // The clamp catches what rounding may leave just outside the range.
  return std::fmin(std::fmax(value, -1.0f), 1.0f);
}

std::uint32_t WeatherPackColour(const std::uint8_t rgba[4]) {
  std::uint32_t colour = 0;
  // Copying the bytes keeps red first in memory whatever the byte order, and needs no alignment of
  // the source.
  std::memcpy(&colour, rgba, sizeof colour);
  return colour;
}

// Colours the geometry: blend kinds 1 to 6 of a geometry with the forced-blend
// bit show colours with a partial alpha opaque; the geometry is translucent
// exactly when the alpha it gets is below 255.
void WeatherColourGeometry(CGeometry* geometry, const std::uint8_t rgba[4]) {
  // Works on a copy, so forcing the alpha does not alter the preset's own colour.
  std::uint8_t colour[4] = {rgba[0], rgba[1], rgba[2], rgba[3]};
  if (colour[3] != 255 && (geometry->m_u32RenderFlags & kGeometryForcedBlend) != 0) {
    // Without a material the kind is 0, outside 1 to 6, and the alpha stays partial.
    const std::uint32_t kind = geometry->GetMaterial() != nullptr ? geometry->GetMaterial()->GetKind() : 0;
    if (kind >= 1 && kind <= 6) colour[3] = 255;
  }
  geometry->SetColour(WeatherPackColour(colour));
  CGeometry::SetTranslucent(geometry, colour[3] < 255);
}

void WeatherSetClearColour(const std::uint8_t rgb[3]) {
  CKViewport* viewport = g_pYellowPages != nullptr ? g_pYellowPages->m_pViewport : nullptr;
  if (viewport == nullptr) return;
  const CKColour& now = viewport->GetClearColour();
  // Setting the colour is skipped when nothing would change, which matters because ApplySky may
  // come here every frame. The alpha is always 0.
  if (now.r == rgb[0] && now.g == rgb[1] && now.b == rgb[2] && now.a == 0) return;
  viewport->SetClearColour(CKColour{rgb[0], rgb[1], rgb[2], 0});
}

}  // namespace

// ---- CKWeatherPreset

std::int32_t CKWeatherPreset::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The cloud settings come in pieces of 32, 12 and 8 bytes, 52 in all, and reach m_Clouds only
  // after the whole record was read. A short record thus leaves m_Clouds as it was, though the
  // colours may already be overwritten.
  std::uint8_t clouds[sizeof(CloudSettings)];
  const bool ok = stream->Read(clouds, 32) == 32 && stream->Read(clouds + 32, 12) == 12 &&
                  stream->Read(clouds + 44, 8) == 8 && stream->Read(m_au8ColourB, 4) == 4 &&
                  stream->Read(m_au8ColourA, 4) == 4 && stream->ReadValue(&m_u8Flags) &&
                  stream->ReadValue(&m_afScroll[0]) && stream->ReadValue(&m_afScroll[1]);
  if (!ok) {
    PC_LOG(Error, kWeatherLog, "weather preset: record ends early at %d", stream->Tell());
    return 0;
  }
  std::memcpy(&m_Clouds, clouds, sizeof m_Clouds);
  return 1;
}

// The scroll speeds are not copied here; ApplyPreset carries them over itself.
void CKWeatherPreset::CopyFrom(const CKWeatherPreset& preset) {
  m_u8Flags = preset.m_u8Flags;
  std::memcpy(m_au8ColourA, preset.m_au8ColourA, sizeof m_au8ColourA);
  std::memcpy(m_au8ColourB, preset.m_au8ColourB, sizeof m_au8ColourB);
  m_Clouds = preset.m_Clouds;
}

// ---- CKHkWeatherCenter

CKHkWeatherCenter::~CKHkWeatherCenter() = default;

void CKHkWeatherCenter::ReleaseData() {
  // The presets are told to release their data but are not deleted here; only the pointers to them
  // are dropped.
  for (CKWeatherPreset* preset : m_Presets)
    if (preset != nullptr) preset->ReleaseData();
  m_Presets.clear();
  m_Presets.shrink_to_fit();
  m_Requests.clear();
  m_pDomeA = m_pDomeB = nullptr;
  m_pThirdNode = nullptr;
  m_pClouds = nullptr;
  m_pCurrent = nullptr;
}

std::int32_t CKHkWeatherCenter::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  std::uint8_t count = 0;
  bool ok = stream->ReadObjectRef(&m_pDomeA) >= 4 && stream->ReadObjectRef(&m_pDomeB) >= 4 &&
            stream->ReadObjectRef(&m_pThirdNode) >= 4 && stream->ReadObjectRef(&m_pClouds) >= 4 &&
            stream->ReadValue(&count);
  m_Presets.clear();
  // Each reference takes 4 bytes, so 10 presets need 40 left in the stream. The test comes before
  // the array is sized.
  if (ok && stream->GetRemaining() < static_cast<std::int32_t>(count) * 4) {
    PC_LOG(Error, kWeatherLog, "weather: %u presets do not fit the record at %d", count, stream->Tell());
    return 0;
  }
  if (ok) {
    m_Presets.assign(count, nullptr);
    ok = stream->ReadObjectRefs(m_Presets.data(), count) >= static_cast<std::int32_t>(count) * 4 &&
         stream->ReadObjectRef(&m_pCurrent) >= 4 && stream->ReadValue(&m_u8DefaultPreset);
  }
  if (!ok) {
    PC_LOG(Error, kWeatherLog, "weather: record ends early at %d", stream->Tell());
    m_Presets.clear();
    return 0;
  }
  // A progress of 1 means that no blend is running, so Update leaves the colours alone.
  m_u8From = m_u8To = 0;
  m_fRate = 1.0f;
  m_fProgress = 1.0f;
  ResetRequests(0);
  return 1;
}

std::int32_t CKHkWeatherCenter::AfterLoad(std::uint32_t mode) {
  CKLifeObject::AfterLoad(mode);
  // Preset 0 serves until OnPlayStart applies the default one. If it is missing, ApplyPreset logs
  // that and loading still succeeds.
  ApplyPreset(0);
  return 1;
}

void CKHkWeatherCenter::OnPlayStart(std::uint32_t flag) {
  (void)flag;
  // Shown with any transition finished; a default preset without clouds hides
  // them again at once, so a hidden layer is left as it is (showing it would
  // place every bank anew, drawing on the shared random numbers, for nothing).
  const CKWeatherPreset* start = GetPreset(m_u8DefaultPreset);
  if (m_pClouds != nullptr && (start == nullptr || (start->m_u8Flags & CKWeatherPreset::kHasClouds) != 0))
    m_pClouds->ApplyTargetNow(true);
  // Drops requests left from before, so play starts with the default preset as the only entry.
  ResetRequests(m_u8DefaultPreset);
  ApplyPreset(m_u8DefaultPreset);
}

bool CKHkWeatherCenter::OnStop() {
  ShowClouds(false);
  RestoreClearColour();
  return true;
}

void CKHkWeatherCenter::ResetRequests(std::uint8_t base) {
  m_Requests.clear();
  // The centre itself owns the base entry. PopPreset never removes it, so the stack keeps at least
  // one entry until ReleaseData.
  m_Requests.push_back(Request{base, this});
}

void CKHkWeatherCenter::RestoreClearColour() {
  CKViewport* viewport = g_pYellowPages != nullptr ? g_pYellowPages->m_pViewport : nullptr;
  // The viewport's own parameters come first, then the shared ones; with neither the colour is
  // black.
  const CKAppParams* params = viewport != nullptr && viewport->m_pAppParams != nullptr ? viewport->m_pAppParams
                              : g_pYellowPages != nullptr                             ? g_pYellowPages->m_pAppParams
                                                                                      : nullptr;
  const CKColour back = params != nullptr ? params->m_BackColour : CKColour{0, 0, 0, 0};
  const std::uint8_t rgb[3] = {back.r, back.g, back.b};
  WeatherSetClearColour(rgb);
}

void CKHkWeatherCenter::ShowClouds(bool shown) {
  // Acts only on a real change, so calling it repeatedly does not place the banks again.
  if (m_pClouds != nullptr && m_pClouds->IsShown() != shown) m_pClouds->ApplyTargetNow(shown);
}

void CKHkWeatherCenter::ApplyPreset(std::uint32_t index) {
  CKWeatherPreset* preset = GetPreset(index);
  if (preset == nullptr) {
    PC_LOG(Warn, kWeatherLog, "weather: preset %u missing (%u presets), nothing applied", index,
           GetPresetCount());
    return;
  }
  // This also ends a running blend and makes the preset the starting point of the next one.
  m_u8From = m_u8To = static_cast<std::uint8_t>(index);
  m_fProgress = 1.0f;
  // m_pCurrent is a working copy that blends overwrite, which keeps the numbered presets intact.
  // The second test avoids copying a preset onto itself.
  if (m_pCurrent != nullptr && m_pCurrent != preset) {
    m_pCurrent->CopyFrom(*preset);
    m_pCurrent->m_afScroll[0] = preset->m_afScroll[0];
    m_pCurrent->m_afScroll[1] = preset->m_afScroll[1];
  }
  if (m_pClouds != nullptr) {
    if (preset->m_u8Flags & CKWeatherPreset::kHasClouds) {
      // The banks stay where they are: only a hidden layer is placed anew.
      m_pClouds->SetNow(&preset->m_Clouds);
      ShowClouds(true);
    } else {
      ShowClouds(false);
    }
  }
  if (m_pThirdNode != nullptr) m_pThirdNode->SetFrozen((preset->m_u8Flags & CKWeatherPreset::kHideThird) != 0);
  if (m_pDomeA != nullptr) {
    const bool hidden = (preset->m_u8Flags & CKWeatherPreset::kClearColourNoDomeA) != 0;
    m_pDomeA->SetFrozen(hidden);
    // With dome A shown the clear colour returns to the application's; with it hidden, ApplySky
    // sets it from colour A.
    if (!hidden) RestoreClearColour();
  }
  if (m_pDomeB != nullptr) m_pDomeB->SetFrozen((preset->m_u8Flags & CKWeatherPreset::kHideDomeB) != 0);
}

// The caller must pass an existing preset and a time above 0, since neither is checked here.
// m_u8From is left alone, so colours start from the preset last applied in full.
void CKHkWeatherCenter::StartBlend(std::uint8_t to, float blendSeconds) {
  m_u8To = to;
  m_fProgress = 0.0f;
  // Four seconds give a rate of 0.25, so a frame of 0.02 s adds 0.005 to the progress.
  m_fRate = 1.0f / blendSeconds;
  if (m_pClouds != nullptr) m_pClouds->SetTarget(&m_Presets[to]->m_Clouds, blendSeconds);
}

void CKHkWeatherCenter::PushPreset(std::uint8_t preset, float blendSeconds, const CKObject* owner) {
  CKWeatherPreset* wanted = GetPreset(preset);
  if (wanted == nullptr) return;
  // The owner is only compared later, in PopPreset, and never dereferenced.
  m_Requests.push_back(Request{preset, owner});
  PC_LOG(Info, kWeatherLog, "weather: preset %u pushed", preset);
  // Only a preset with clouds is blended in; one without is applied at once, whatever time was
  // asked for.
  if (blendSeconds > 0.0f && (wanted->m_u8Flags & CKWeatherPreset::kHasClouds) != 0) {
    if (m_pClouds != nullptr) m_pClouds->ApplyTargetNow(true);
    StartBlend(preset, blendSeconds);
  } else {
    ApplyPreset(preset);
  }
}

void CKHkWeatherCenter::PopPreset(std::uint8_t preset, float blendSeconds, const CKObject* owner) {
  if (GetPreset(preset) == nullptr) return;
  if (preset == 0 && owner == this) return;
  // Never the base request at the bottom.
  for (std::size_t i = m_Requests.size(); i-- > 1;) {
    // Preset and owner must both match, and the newest such request goes. Two pushes by the same
    // owner therefore need two pops.
    if (m_Requests[i].m_u8Preset != preset || m_Requests[i].m_pOwner != owner) continue;
    const bool top = i + 1 == m_Requests.size();
    m_Requests.erase(m_Requests.begin() + static_cast<std::ptrdiff_t>(i));
    PC_LOG(Info, kWeatherLog, "weather: preset %u popped", preset);
    // In a stack of 0, 2, 5 removing 2 changes nothing on screen, while removing 5 brings back 2.
    if (!top) return;
    const std::uint8_t next = m_Requests.back().m_u8Preset;
    // The preset is checked because StartBlend indexes the array directly; a missing one goes to
    // ApplyPreset, which logs it.
    if (blendSeconds > 0.0f && GetPreset(next) != nullptr)
      StartBlend(next, blendSeconds);
    else
      ApplyPreset(next);
    return;
  }
}

std::int32_t CKHkWeatherCenter::HandleMessage(std::uint16_t messageId, void* payload) {
  // A missing payload reads as 0, which selects preset 0 as the base or shows the clouds.
  const std::uint8_t value = payload != nullptr ? *static_cast<const std::uint8_t*>(payload) : 0;
  switch (messageId) {
    case kMsgSetBase:
      if (value < GetPresetCount() && !m_Requests.empty()) {
        m_Requests.front().m_u8Preset = value;
        // The new base shows at once only if the top request names the same preset, as it does
        // when the base is the only entry. Otherwise it waits until the requests above are popped.
        if (m_Requests.back().m_u8Preset == value) ApplyPreset(value);
      }
      return 0;
    case kMsgHideClouds:
      ShowClouds(value == 0);
      return 0;
    default:
      return 1;
  }
}

std::int32_t CKHkWeatherCenter::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || request == nullptr || request->m_u32ConditionId != kCondCloudsHidden) return 1;
  request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkWeatherCenter::CloudsHidden));
  return 0;
}

void CKHkWeatherCenter::Update(CKClock* frame) {
  const float dt = frame != nullptr ? frame->GetFrameLength() : 0.0f;
  if (m_fProgress < 1.0f) {
    m_fProgress += dt * m_fRate;
    // The last step applies the target itself, which gives exact colours and also brings over its
    // flags and scroll speeds; until then m_pCurrent keeps the old ones.
    if (m_fProgress >= 1.0f) {
      ApplyPreset(m_u8To);
    } else if (m_pCurrent != nullptr) {
      const CKWeatherPreset* from = GetPreset(m_u8From);
      const CKWeatherPreset* to = GetPreset(m_u8To);
      if (from != nullptr && to != nullptr) {
        const float t = m_fProgress;
        for (int i = 0; i < 4; ++i) {
          // From 100 to 200 at a progress of 0.25 gives 75 + 50 = 125; fractions are cut off.
          m_pCurrent->m_au8ColourB[i] = static_cast<std::uint8_t>(
              (1.0f - t) * static_cast<float>(from->m_au8ColourB[i]) + t * static_cast<float>(to->m_au8ColourB[i]));
          m_pCurrent->m_au8ColourA[i] = static_cast<std::uint8_t>(
              (1.0f - t) * static_cast<float>(from->m_au8ColourA[i]) + t * static_cast<float>(to->m_au8ColourA[i]));
        }
      }
    }
  }
  ApplySky(dt);
}

void CKHkWeatherCenter::ApplySky(float frameLength) {
  const CKWeatherPreset* current = m_pCurrent;
  if (current == nullptr) return;
  if (m_pDomeB != nullptr && (current->m_u8Flags & CKWeatherPreset::kHideDomeB) == 0) {
    // Only the first geometry of dome B is coloured and scrolled, whereas dome A's whole chain is
    // coloured below.
    if (CGeometry* geometry = m_pDomeB->GetRenderables()) {
      WeatherColourGeometry(geometry, current->m_au8ColourB);
      CMaterial* material = geometry->GetMaterial();
      GfxMatrix* uv = material != nullptr ? material->GetUVTransformMatrix() : nullptr;
      const float su = current->m_afScroll[0], sv = current->m_afScroll[1];
      if (uv != nullptr && std::isfinite(su) && std::isfinite(sv)) {
        // The speeds are in texture units per second. Wrapping keeps the offset small, so it does
        // not lose precision over a long session.
        uv->pos.x = WeatherWrapUnit(uv->pos.x + su * frameLength);
        uv->pos.y = WeatherWrapUnit(uv->pos.y + sv * frameLength);
        // The position was written directly, so the matrix has to be marked as changed afterwards.
        GfxMatrixMarkChanged(uv);
      }
    }
  }
  if (m_pDomeA == nullptr) return;
  if ((current->m_u8Flags & CKWeatherPreset::kClearColourNoDomeA) == 0) {
    CGeometry* seen[kWeatherMaxGeometries];
    std::uint32_t count = 0;
    for (CGeometry* geometry = m_pDomeA->GetRenderables(); geometry != nullptr && count < kWeatherMaxGeometries;
         geometry = geometry->GetNextInNode()) {
      bool again = false;
      // The search covers only the geometries met so far, so a chain that loops back ends before
      // any is coloured twice.
      for (std::uint32_t i = 0; i < count && !again; ++i) again = seen[i] == geometry;
      if (again) break;
      seen[count++] = geometry;
      WeatherColourGeometry(geometry, current->m_au8ColourA);
    }
    return;
  }
  const CRenderer* renderer = GetRenderer();
  // While the renderer skips 3D the clear colour is left untouched; without a renderer it is still
  // set.
  if (renderer != nullptr && (renderer->m_u32Flags & CRenderer::kSkip3D) != 0) return;
  WeatherSetClearColour(current->m_au8ColourA);
}
