/*
 * Turns the glow messages into gradual changes of two parameter sets and gives the set to show to
 * the post-rendering effect each frame. A message first stores its time in the data, then reaches
 * the node through the service, which binds it, or directly through Pop and FadeOut. Those calls
 * work out rates and load the starting colour, or copy the look at once when there is nothing to
 * blend; Update does the gradual part. A pair of zero rates means that set is at rest. Both sets
 * are written in place, while the requests' target sets are only read.
 */
#include "fx/hdr.h"

#include <cmath>
#include <cstring>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/core_manager.h"
#include "core/objects/shared_operations.h"
#include "core/objects/yellow_pages.h"
#include "fx/fx_service.h"
#include "platform/os/log.h"
#include "render/node_fx.h"
#include "render/post_rendering_fx.h"

namespace {

constexpr const char* kHdrLog = "fx";

// Looks the object up anew on each call and keeps no pointer. The answer is null when a link on
// the way is missing, so callers have to test it.
CPostRenderingFx* HdrPostRendering() {
  CKCoreManager* core = g_pYellowPages != nullptr ? g_pYellowPages->m_pCoreManager : nullptr;
  CKObject* object = core != nullptr ? core->FindFirstObjectOfType(CPostRenderingFx::kTypeId) : nullptr;
  return object != nullptr && object->IsKindOf(CPostRenderingFx::kTypeId) ? static_cast<CPostRenderingFx*>(object)
                                                                           : nullptr;
}

// The colour and intensity rates from `from` to `to` over `time` seconds; 0
// for a time of 0 or less (the change is then immediate).
void HdrRates(const CHDRData* from, const CHDRData* to, float time, float* colourRate, float* intensityRate) {
  *colourRate = 0.0f;
  *intensityRate = 0.0f;
  // The negated comparison also catches a NaN time.
  if (!(time > 0.0f) || from == nullptr || to == nullptr) return;
  // The colour rate is the straight-line distance over all four bytes, as a share of 255 per
  // second: one channel going from 0 to 255 in 2 s gives 255 / 2 / 255 = 0.5. Blend multiplies the
  // 255 back in.
  float squared = 0.0f;
  for (int i = 0; i < 4; ++i) {
    const float d = static_cast<float>(to->m_au8Colour[i]) - static_cast<float>(from->m_au8Colour[i]);
    squared += d * d;
  }
  *colourRate = std::sqrt(squared) / time / 255.0f;
  *intensityRate = std::fabs((from->m_fAlpha - to->m_fAlpha) / time);
}

// The word and the byte, as they are.
void HdrTakeKind(CHDRData* set, const CHDRData* from) {
  if (set == nullptr || from == nullptr) return;
  set->m_u32BlendIndex = from->m_u32BlendIndex;
  set->m_u8Mode = from->m_u8Mode;
}

// This is the part Blend can move step by step. It is copied whole when a change is immediate or a
// blend has arrived.
void HdrTakeLook(CHDRData* set, const CHDRData* from) {
  if (set == nullptr || from == nullptr) return;
  std::memcpy(set->m_au8Colour, from->m_au8Colour, 4);
  set->m_fAlpha = from->m_fAlpha;
}

// Compares the exact type, so a node of a derived class is not found; empty slots in the list are
// skipped.
CKNodeFx* HdrStandaloneNode() {
  CKSrvFx* service = CKSrvFx::Get();
  if (service == nullptr) return nullptr;
  std::uint8_t count = 0;
  CKNodeFx** nodes = service->GetNodes(&count);
  for (std::uint8_t i = 0; i < count; ++i)
    if (nodes[i] != nullptr && nodes[i]->GetTypeId() == CKHDRNodeFx::kTypeId) return nodes[i];
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- data

std::uint32_t CKHDRFxData::GetNodeType() { return CKHDRNodeFx::kTypeId; }

std::int32_t CKHDRFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (!LoadBase(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  m_pTarget = nullptr;
  if (stream->ReadObjectRef(&m_pTarget) < 4 || !stream->ReadValue(&m_fDefaultTime)) {
    PC_LOG(Error, kHdrLog, "HDR data record cut off (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKHDRFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  return 1;
}

std::int32_t CKHDRFxData::AfterLoad(std::uint32_t mode) {
  (void)mode;
  // This holds until a handled message overwrites it; the default does not come back after that
  // request.
  m_fTime = m_fDefaultTime;
  return 1;
}

std::int32_t CKHDRFxData::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId != kMsgRequest && messageId != kMsgFadeOut && messageId != kMsgPush && messageId != kMsgPop)
    return CombineMessageResults(1, 1);
  // A missing payload is a time of 0: the change is immediate.
  m_fTime = payload != nullptr ? *static_cast<const float*>(payload) : 0.0f;
  CKNodeFx* found = HdrStandaloneNode();
  CKHDRNodeFx* node = found != nullptr && found->IsKindOf(CKHDRNodeFx::kTypeId) ? static_cast<CKHDRNodeFx*>(found)
                                                                                : nullptr;
  // The time is stored before this point because the binding code and Pop read it from the data.
  switch (messageId) {
    case kMsgRequest:
    case kMsgPush:
      // Bind chooses between BindPlain and BindStacked by this flag, so it must be set before the
      // request goes out.
      if (messageId == kMsgPush)
        m_u32Flags |= kStacked;
      else
        m_u32Flags &= ~kStacked;
      // The data acts as its own owner. The pop below passes the same pair, because Pop looks for
      // an entry that matches both.
      if (CKSrvFx* service = CKSrvFx::Get()) service->RequestFx(this, this);
      PC_LOG(Debug, kHdrLog, "fx: hdr start%s over %.2f s", IsStacked() ? " (stacked)" : "",
             static_cast<double>(m_fTime));
      break;
    case kMsgFadeOut:
      // The value is used as intensity units per second here, not as a duration: 2.0 takes an
      // intensity of 1 down to 0 in half a second.
      if (node != nullptr) node->FadeOut(m_fTime);
      PC_LOG(Debug, kHdrLog, "fx: hdr stop (fade out %.2f)", static_cast<double>(m_fTime));
      break;
    default:
      if (node != nullptr) node->Pop(this, this);
      PC_LOG(Debug, kHdrLog, "fx: hdr pop over %.2f s", static_cast<double>(m_fTime));
      break;
  }
  return CombineMessageResults(1, 0);
}

// ---------------------------------------------------------------- node

std::int32_t CKHDRNodeFx::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKNode3dFx::Load(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  m_pStackSet = nullptr;
  m_pDefaultSet = nullptr;
  if (stream->ReadObjectRef(&m_pStackSet) < 4 || stream->ReadObjectRef(&m_pDefaultSet) < 4) {
    PC_LOG(Error, kHdrLog, "HDR node record cut off (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKHDRNodeFx::Save(CKStream* stream, std::uint32_t mode) {
  CKNode3dFx::Save(stream, mode);
  if (mode != kModeLevel) return 1;
  stream->WriteObjectRef(m_pStackSet);
  stream->WriteObjectRef(m_pDefaultSet);
  return 1;
}

std::int32_t CKHDRNodeFx::Reset(std::uint32_t mode) {
  AddToSaveList(this);
  // The sets are reset along with the node because blending writes into them.
  if (m_pStackSet != nullptr) m_pStackSet->Reset(mode);
  if (m_pDefaultSet != nullptr) m_pDefaultSet->Reset(mode);
  return 1;
}

std::int32_t CKHDRNodeFx::AfterLoad(std::uint32_t mode) {
  (void)mode;
  m_pData = nullptr;
  m_fDefaultIntensityRate = m_fDefaultColourRate = m_fStackColourRate = m_fStackIntensityRate = 0.0f;
  return 1;
}

// One fade state serves both sets, so a new blend has to load the colour it starts from; otherwise
// it would go on from the colour of an earlier blend.
void CKHDRNodeFx::SetCurrent(const CHDRData* set) {
  if (set != nullptr) m_Fade.SetCurrent(set->m_au8Colour);
}

void CKHDRNodeFx::Bind(CKFxData* data, CKObject* owner) {
  if (data == nullptr || !data->IsKindOf(CKHDRFxData::kTypeId)) return;
  CKHDRFxData* hdr = static_cast<CKHDRFxData*>(data);
  if (hdr->IsStacked())
    BindStacked(hdr, owner);
  else
    BindPlain(hdr, owner);
}

// The rates are measured from the default set as it stands, so a request that arrives in mid-blend
// continues from the look reached so far. They must be worked out before HdrTakeLook, which would
// leave no difference to measure. The kind is not blended and switches at once.
void CKHDRNodeFx::BindPlain(CKHDRFxData* data, CKObject* owner) {
  m_pData = data;
  m_pOwner = owner;
  HdrRates(m_pDefaultSet, data->m_pTarget, data->m_fTime, &m_fDefaultColourRate, &m_fDefaultIntensityRate);
  SetCurrent(m_pDefaultSet);
  HdrTakeKind(m_pDefaultSet, data->m_pTarget);
  // Both rates are 0 for an immediate request, but also when the set already has the target's
  // look. A null target leaves the set as it is.
  if (m_fDefaultColourRate <= 0.0f && m_fDefaultIntensityRate <= 0.0f) HdrTakeLook(m_pDefaultSet, data->m_pTarget);
}

void CKHDRNodeFx::BindStacked(CKHDRFxData* data, CKObject* owner) {
  // Must be read before the push, which makes the stack non-empty.
  const bool held = !m_Stack.empty();
  m_Stack.push_back(Entry{data, owner});
  // A push without time also halts a blend that the default set was in, not just one of the stack
  // set.
  if (!(data->m_fTime > 0.0f)) {
    // Immediate: the stack set takes the target below.
    m_fDefaultColourRate = m_fDefaultIntensityRate = 0.0f;
    m_fStackColourRate = m_fStackIntensityRate = 0.0f;
  } else if (held) {
    HdrRates(m_pStackSet, data->m_pTarget, data->m_fTime, &m_fStackColourRate, &m_fStackIntensityRate);
    SetCurrent(m_pStackSet);
  } else {
    // With nothing stacked the default set was the one on show, so the colour starts from there.
    // Blend then writes the moving colour into the stack set.
    HdrRates(m_pDefaultSet, data->m_pTarget, data->m_fTime, &m_fStackColourRate, &m_fStackIntensityRate);
    SetCurrent(m_pDefaultSet);
  }
  HdrTakeKind(m_pStackSet, data->m_pTarget);
  if (m_fStackColourRate <= 0.0f && m_fStackIntensityRate <= 0.0f) HdrTakeLook(m_pStackSet, data->m_pTarget);
}

void CKHDRNodeFx::Pop(CKHDRFxData* data, CKObject* owner) {
  if (data == nullptr) return;
  // The size stands for "not found". The search runs from the top down, so of several equal
  // entries the latest goes, and an unknown pair changes neither the stack nor the rates.
  std::size_t index = m_Stack.size();
  for (std::size_t i = m_Stack.size(); i-- > 0;) {
    if (m_Stack[i].m_pData == data && m_Stack[i].m_pOwner == owner) {
      index = i;
      break;
    }
  }
  if (index == m_Stack.size()) return;
  // The entry is still on the stack here, so a size of 1 means this pop empties it and the default
  // set is shown again.
  if (m_Stack.size() == 1) {
    HdrRates(m_pDefaultSet, data->m_pTarget, data->m_fTime, &m_fDefaultColourRate, &m_fDefaultIntensityRate);
    SetCurrent(m_pDefaultSet);
    if (m_fDefaultColourRate <= 0.0f && m_fDefaultIntensityRate <= 0.0f) {
      HdrTakeKind(m_pDefaultSet, m_pStackSet);
      HdrTakeLook(m_pDefaultSet, m_pStackSet);
    }
    // With other entries left, a stack blend already running is not restarted; new rates are set
    // only when the stack set is at rest.
    m_pOwner = owner;
  } else if (m_fStackColourRate <= 0.0f && m_fStackIntensityRate <= 0.0f) {
    HdrRates(m_pStackSet, data->m_pTarget, data->m_fTime, &m_fStackColourRate, &m_fStackIntensityRate);
    SetCurrent(m_pStackSet);
    if (m_fStackColourRate <= 0.0f && m_fStackIntensityRate <= 0.0f) HdrTakeLook(m_pStackSet, data->m_pTarget);
  }
  m_Stack.erase(m_Stack.begin() + static_cast<std::ptrdiff_t>(index));
}

void CKHDRNodeFx::FadeOut(float rate) {
  // A rate of 0 or less would never bring the set back: the set stays.
  m_fDefaultIntensityRate = rate > 0.0f ? rate : 0.0f;
  // Clearing the stack makes Update show the default set, so that set first takes over the stacked
  // look and the fade starts from what was on show.
  if (!m_Stack.empty() && rate > 0.0f) {
    HdrTakeKind(m_pDefaultSet, m_pStackSet);
    HdrTakeLook(m_pDefaultSet, m_pStackSet);
  }
  m_Stack.clear();
  // With no data Update blends the default set towards a null target, which is what makes this a
  // fade out.
  m_pData = nullptr;
  m_pOwner = nullptr;
}

// Moves the shared fade colour, copies it into the set, then steps the intensity without
// overshooting. At rate 0.5 and dt 0.1 the step is 0.05, so 0.78 on the way to 0.8 lands on
// exactly 0.8.
bool CKHDRNodeFx::Blend(CHDRData* set, const CHDRData* target, float colourRate, float intensityRate, float dt) {
  static const std::uint8_t kWhite[4] = {255, 255, 255, 255};
  std::memcpy(m_Fade.m_au8Target, target != nullptr ? target->m_au8Colour : kWhite, 4);
  const float targetIntensity = target != nullptr ? target->m_fAlpha : 0.0f;
  m_Fade.Step(colourRate * dt * 255.0f);
  std::memcpy(set->m_au8Colour, m_Fade.m_au8Current, 4);
  const float step = intensityRate * dt;
  if (set->m_fAlpha < targetIntensity)
    set->m_fAlpha = set->m_fAlpha + step < targetIntensity ? set->m_fAlpha + step : targetIntensity;
  else if (set->m_fAlpha > targetIntensity)
    set->m_fAlpha = set->m_fAlpha - step > targetIntensity ? set->m_fAlpha - step : targetIntensity;
  // Exact float equality works because the last step assigns the target value itself. Colour and
  // intensity must both have arrived.
  return std::memcmp(set->m_au8Colour, m_Fade.m_au8Target, 4) == 0 && set->m_fAlpha == targetIntensity;
}

void CKHDRNodeFx::Start() { m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagIdle); }

void CKHDRNodeFx::Update(CKClock* frame) {
  if (m_pStackSet == nullptr || m_pDefaultSet == nullptr) return;
  const float dt = CKSceneNodeFx::ScaledStep(frame);
  CPostRenderingFx* post = HdrPostRendering();
  if (!m_Stack.empty() && (m_fStackColourRate != 0.0f || m_fStackIntensityRate != 0.0f)) {
    // The target is read from the current top each frame, so a blend still running after a pop
    // heads for the new top's target. The data on the stack must therefore stay alive while it is
    // listed.
    const CHDRData* target = m_Stack.back().m_pData->m_pTarget;
    if (Blend(m_pStackSet, target, m_fStackColourRate, m_fStackIntensityRate, dt)) {
      m_fStackColourRate = m_fStackIntensityRate = 0.0f;
      HdrTakeLook(m_pStackSet, target);
    }
  }
  // This runs even while the stack set is on show, so a plain change carries on underneath it.
  if (m_fDefaultColourRate != 0.0f || m_fDefaultIntensityRate != 0.0f) {
    if (m_pData != nullptr) {
      if (Blend(m_pDefaultSet, m_pData->m_pTarget, m_fDefaultColourRate, m_fDefaultIntensityRate, dt)) {
        m_fDefaultColourRate = m_fDefaultIntensityRate = 0.0f;
        HdrTakeLook(m_pDefaultSet, m_pData->m_pTarget);
      }
    } else if (Blend(m_pDefaultSet, nullptr, m_fDefaultColourRate, m_fDefaultIntensityRate, dt)) {
      m_fDefaultColourRate = m_fDefaultIntensityRate = 0.0f;
      // The fade out has finished and nothing is stacked, so the glow ends. Returning here keeps
      // the set from being handed to the effect again after Stop has cleared its flag.
      if (m_Stack.empty()) {
        Stop();
        return;
      }
    }
  }
  // The engine's level-12 trace of the shown set's intensity prints nothing.
  if (post != nullptr) post->SetHdr(m_Stack.empty() ? m_pDefaultSet : m_pStackSet);
}

// Ends the glow at once, without a fade, and drops all requests.
void CKHDRNodeFx::Stop() {
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagIdle);
  if (CPostRenderingFx* post = HdrPostRendering()) post->m_u32RenderFlags &= ~kPostRenderingHdr;
  Hide();
  m_Stack.clear();
  m_pData = nullptr;
  m_fDefaultIntensityRate = m_fDefaultColourRate = m_fStackColourRate = m_fStackIntensityRate = 0.0f;
  // The next plain request then rises from darkness: a target intensity of 0.8 over 2 s gets a
  // rate of 0.4.
  if (m_pDefaultSet != nullptr) m_pDefaultSet->m_fAlpha = 0.0f;
  PC_LOG(Debug, kHdrLog, "fx: hdr stop");
}
