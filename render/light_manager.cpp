/*
 * Blends the level's lights into light sets and turns a chosen set into one ambient and four
 * directional lights in the render world. The calls depend on their order: Tick blacks out the
 * world lights, places the sets' boxes and empties their rows; AddLight files a light, weighted by
 * box overlap, in the rows of the sets it lists; Update resolves the rows into each set's
 * components; ApplyLightSet copies these to the world lights. A light added after Update is
 * missing from that result. Init has to find a world before the sets can light anything.
 */
#include "render/light_manager.h"

#include <algorithm>
#include <cmath>

#include "core/world/level.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/frame.h"
#include "gfx/world/light.h"
#include "gfx/world/world.h"
#include "platform/os/log.h"
#include "render/light_component.h"
#include "render/renderer.h"
#include "render/sg_light.h"
#include "render/viewport.h"

namespace {
constexpr const char* kLightSetLog = "graphics";
constexpr std::uint32_t kLightRowStep = 10;  // rows and row entries grow by ten
constexpr CKColour kOpaqueBlack = {0, 0, 0, 255};
const CKVector3 kLightUp(0.0f, 1.0f, 0.0f);

CLightManager* g_pCurrentLightManager = nullptr;

bool IsOpaqueBlack(const CKColour& c) { return c.r == 0 && c.g == 0 && c.b == 0 && c.a == 255; }

// Sectors: without a level, every set counts as in the current sector.
bool LightSectorIsCurrent(std::uint32_t sector) {
  // A set with sector 0 counts as current everywhere.
  if (sector == 0) return true;
  const CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  return !level || static_cast<std::int32_t>(sector) == level->GetCurrentSector();
}

void MoveLightBox(CKBox* out, const CKBox& box, const CKVector3& by) {
  out->max = CKVector3(box.max.x + by.x, box.max.y + by.y, box.max.z + by.z);
  out->min = CKVector3(box.min.x + by.x, box.min.y + by.y, box.min.z + by.z);
}

// The old block is freed only once the new one is filled, so a failure leaves the row as it was.
// Entries are assigned into raw memory, so T must be a trivial type, like the floats and pointers
// used here.
template <class T>
bool ReserveLightRow(LightRow<T>* row, std::uint32_t capacity) {
  if (capacity <= row->m_u32Capacity) return true;
  auto* entries = static_cast<T*>(AllocMemory(sizeof(T) * capacity));
  if (!entries) return false;
  for (std::uint32_t i = 0; i < row->m_u32Count; ++i) entries[i] = row->m_pEntries[i];
  FreeMemory(row->m_pEntries);
  row->m_pEntries = entries;
  row->m_u32Capacity = capacity;
  return true;
}

// Grows the array to `count` rows, each new row with room for ten entries.
template <class T>
bool GrowLightRowArray(LightRowArray<T>* rows, std::uint32_t count) {
  if (count > rows->m_u32Capacity) {
    const std::uint32_t capacity = (count + kLightRowStep - 1) / kLightRowStep * kLightRowStep;
    auto* grown = static_cast<LightRow<T>*>(AllocMemory(sizeof(LightRow<T>) * capacity));
    if (!grown) return false;
    // Copied rows take their entry pointers along, so only the old array itself is freed below.
    for (std::uint32_t i = 0; i < capacity; ++i) grown[i] = i < rows->m_u32Count ? rows->m_pRows[i] : LightRow<T>{};
    FreeMemory(rows->m_pRows);
    rows->m_pRows = grown;
    rows->m_u32Capacity = capacity;
  }
  for (std::uint32_t i = rows->m_u32Count; i < count; ++i)
    if (!ReserveLightRow(&rows->m_pRows[i], kLightRowStep)) return false;
  rows->m_u32Count = std::max(rows->m_u32Count, count);
  return true;
}

template <class T>
void FreeLightRowArray(LightRowArray<T>* rows) {
  // Runs over the capacity, not the count: a growth that failed halfway can have given entries to
  // rows past the count.
  for (std::uint32_t i = 0; i < rows->m_u32Capacity; ++i) FreeMemory(rows->m_pRows[i].m_pEntries);
  FreeMemory(rows->m_pRows);
  *rows = LightRowArray<T>{};
}

template <class T>
void EmptyLightRows(LightRowArray<T>* rows) {
  for (std::uint32_t i = 0; i < rows->m_u32Count; ++i) rows->m_pRows[i].m_u32Count = 0;
}

template <class T>
bool AppendLightRowEntry(LightRow<T>* row, T value) {
  if (row->m_u32Count == row->m_u32Capacity && !ReserveLightRow(row, row->m_u32Capacity + kLightRowStep))
    return false;
  row->m_pEntries[row->m_u32Count++] = value;
  return true;
}

void SetLightDirection(GfxLight* light, const CKVector3& direction) {
  GfxFrame* frame = light ? GfxLightGetFrame(light) : nullptr;
  if (!frame) return;
  // The frame is a root of its own: its world matrix is its modelling matrix.
  for (GfxMatrix* m : {&frame->m_Modelling, &frame->m_LTM}) {
    m->at = direction;
    // With the identity flag left on, the matrix could be taken for an identity and the new axis
    // ignored.
    m->type &= ~kGfxMatrixIdentity;
  }
}

void LightLeaveWorld(GfxLight* light) {
  if (light && GfxLightGetWorld(light)) GfxWorldRemoveLight(GfxLightGetWorld(light), light);
}
}  // namespace

// Maps bytes to the range 0 to 1. Alpha is stored directly because the colour call is given only
// red, green and blue. The grey flag follows the bytes: (90, 90, 90) sets it, (90, 90, 91) clears
// it. Null is accepted, so callers may pass a light that was not created.
void SetLightColourBytes(GfxLight* light, const CKColour& colour) {
  if (!light) return;
  GfxLightSetColour(light, colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f);
  light->m_Colour.alpha = colour.a / 255.0f;
  std::uint8_t& flags = light->m_Object.m_Header.m_u8PrivateFlags;
  flags = (colour.r == colour.g && colour.g == colour.b) ? (flags | kGfxLightPrivateGrey)
                                                          : static_cast<std::uint8_t>(flags & ~kGfxLightPrivateGrey);
}

// ---- CLightSet

CLightSet::~CLightSet() { FreeRows(); }

void CLightSet::FreeRows() {
  FreeLightRowArray(&m_WeightRows);
  FreeLightRowArray(&m_LightRows);
}

bool CLightSet::GrowRows(std::uint32_t rowCount) {
  if (GrowLightRowArray(&m_WeightRows, rowCount) && GrowLightRowArray(&m_LightRows, rowCount)) return true;
  PC_LOG(Error, kLightSetLog, "light set: no memory for %u light rows", rowCount);
  return false;
}

bool CLightSet::InitRows() {
  // -1 means that the channel has no row to resolve.
  m_ai32HighestRow[0] = m_ai32HighestRow[1] = -1;
  return GrowRows(kLightRowStep);
}

bool CLightSet::IsInCurrentSector() const { return LightSectorIsCurrent(m_u32Sector); }

std::int32_t CLightSet::Reset(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  AddToSaveList(this);
  for (CLightComponent* component : m_apComponents)
    if (component) component->Reset(kModeLevel);
  return 1;
}

std::int32_t CLightSet::Save(CKStream* stream, std::uint32_t mode) {
  if (mode == kModeLevel) stream->WriteValue(m_u32Sector);
  stream->WriteValue(m_u32LightSetFlags);
  const CKVector3* corners[2] = {&m_LocalBox.max, &m_LocalBox.min};
  for (const CKVector3* v : corners) {
    stream->WriteValue(v->x);
    stream->WriteValue(v->y);
    stream->WriteValue(v->z);
  }
  stream->WriteObjectRef(m_pNode);
  stream->WriteObjectRefs(m_apComponents, static_cast<std::int32_t>(kLightSetComponentCount));
  return 1;
}

// Each read hangs on ok, so nothing more is read after the first failure and one message covers
// them all. The sector is in the record only in level mode, and only then are the rows set up.
std::int32_t CLightSet::Load(CKStream* stream, std::uint32_t mode) {
  bool ok = mode != kModeLevel || stream->ReadValue(&m_u32Sector);
  ok = ok && stream->ReadValue(&m_u32LightSetFlags);
  CKVector3* corners[2] = {&m_LocalBox.max, &m_LocalBox.min};
  for (CKVector3* v : corners)
    ok = ok && stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
  ok = ok && stream->ReadObjectRef(&m_pNode) >= 4;
  for (CLightComponent*& component : m_apComponents) ok = ok && stream->ReadObjectRef(&component) >= 4;
  if (!ok) {
    PC_LOG(Error, kLightSetLog, "light set record: the stream ends inside it (offset %d)", stream->Tell());
    return 0;
  }
  if (mode != kModeLevel) return 1;
  if (!InitRows()) return 0;
  for (CLightComponent* component : m_apComponents) {
    if (!component) continue;
    component->m_Colour = kOpaqueBlack;
    component->m_vDirection = CKVector3(0.0f, 0.0f, 0.0f);
  }
  return 1;
}

// Must run before lights are added, as it empties the rows they go into. A node box is shifted by
// the node's position and a camera box by the camera's, neither being rotated; in other modes, or
// without a node or camera, the local box serves as the world box.
void CLightSet::UpdateWorldBox(CKClock* clock) {
  (void)clock;
  const std::uint32_t boxMode = GetBoxMode();
  m_WorldBox = m_LocalBox;
  if (boxMode == kLightSetNodeBox && m_pNode) {
    if (IsInCurrentSector()) MoveLightBox(&m_WorldBox, m_LocalBox, *m_pNode->GetWorldPosition());
  } else if (boxMode == kLightSetCameraBox) {
    const CKViewport* viewport = g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr;
    const CSGMovable* camera = viewport ? viewport->GetCameraNode() : nullptr;
    if (camera && camera->GetModellingMatrix())
      MoveLightBox(&m_WorldBox, m_LocalBox, *CKVector3::From(&camera->GetModellingMatrix()->pos));
  }
  const CKBox& b = m_WorldBox;
  m_fVolume = (b.max.z - b.min.z) * (b.max.y - b.min.y) * (b.max.x - b.min.x);
  EmptyLightRows(&m_WeightRows);
  EmptyLightRows(&m_LightRows);
}

// Gives the share of the set's box covered by the light's box. The caller must have ruled out
// separate boxes, since negative overlaps on two axes would multiply to a positive weight.
float CLightSet::GetOverlapWeight(const CKBox* lightBox) const {
  const CKBox& s = m_WorldBox;
  const CKBox& l = *lightBox;
  // A set wholly inside gets exactly 1.0, free of rounding, because AccumulateRow compares with
  // 1.0 to decide whether lower rows show through.
  if (s.max.x <= l.max.x && s.max.y <= l.max.y && s.max.z <= l.max.z && s.min.x >= l.min.x &&
      s.min.y >= l.min.y && s.min.z >= l.min.z)
    return 1.0f;
  float overlap[3];
  float extent[3];
  const float sMax[3] = {s.max.x, s.max.y, s.max.z}, sMin[3] = {s.min.x, s.min.y, s.min.z};
  const float lMax[3] = {l.max.x, l.max.y, l.max.z}, lMin[3] = {l.min.x, l.min.y, l.min.z};
  for (int a = 0; a < 3; ++a) {
    // Equals the smaller maximum minus the larger minimum. For a set from 0 to 10 and a light from
    // 5 to 20: 20 - 0 - 5 - 10 = 5, half the set's extent.
    overlap[a] = std::max(sMax[a], lMax[a]) - std::min(sMin[a], lMin[a]) - std::fabs(sMin[a] - lMin[a]) -
                 std::fabs(sMax[a] - lMax[a]);
    extent[a] = sMax[a] - sMin[a];
  }
  if (m_fVolume != 0.0f) return overlap[0] * overlap[1] * overlap[2] / m_fVolume;
  // A flat set: the product of per-axis shares, an axis of no length counting
  // in full (the caller found the boxes overlapping on every axis).
  float weight = 1.0f;
  // Extents 10, 0, 10 with overlaps 5, 0, 10 give 0.5 * 1.0 = 0.5, where the volume would have
  // meant a division by zero.
  for (int a = 0; a < 3; ++a)
    if (extent[a] != 0.0f) weight *= overlap[a] / extent[a];
  return weight;
}

// Answers false for a channel or row out of range, or when memory runs out. Both channels share
// the rows; only the highest row in use is kept per channel, and Resolve starts from it.
bool CLightSet::AddEntry(CSGLight* light, float weight, std::uint32_t channel, std::uint32_t row) {
  if (channel >= kLightChannelCount || row >= kLightRowLimit) return false;
  if (row >= m_WeightRows.m_u32Count && !GrowRows(row + 1)) return false;
  m_ai32HighestRow[channel] = std::max(m_ai32HighestRow[channel], static_cast<std::int32_t>(row));
  if (!AppendLightRowEntry(&m_LightRows.m_pRows[row], light)) return false;
  if (!AppendLightRowEntry(&m_WeightRows.m_pRows[row], weight)) {
    --m_LightRows.m_pRows[row].m_u32Count;  // keep the two rows parallel
    return false;
  }
  return true;
}

// The components restart from black and a zero vector because AccumulateRow adds to what they
// hold. A set outside the current sector stops there, its directions left at zero.
void CLightSet::Resolve() {
  for (CLightComponent* component : m_apComponents) {
    if (!component) continue;
    component->m_Colour = kOpaqueBlack;
    component->m_vDirection = CKVector3(0.0f, 0.0f, 0.0f);
  }
  if (!IsInCurrentSector()) {
    m_ai32HighestRow[0] = m_ai32HighestRow[1] = -1;
    return;
  }
  for (std::uint32_t channel = 0; channel < kLightChannelCount; ++channel)
    if (m_ai32HighestRow[channel] != -1) AccumulateRow(m_ai32HighestRow[channel], channel);
  for (CLightComponent* component : m_apComponents) {
    if (!component) continue;
    CKVector3& d = component->m_vDirection;
    const float length = FastSqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Directions that cancel out, or a set without lights, leave no length to divide by, so up is
    // used.
    if (length == 0.0f)
      d = kLightUp;
    else
      d = CKVector3(d.x / length, d.y / length, d.z / length);
  }
  m_ai32HighestRow[0] = m_ai32HighestRow[1] = -1;
}

// Blends rows from the bottom up, each covering those below by its largest weight. With row 1 at
// 0.25 and row 0 at 1.0, the result is 0.75 of row 0 plus 0.25 of row 1. The recursion goes down
// one row per call and ends at row 0 or at a row of weight 1.0.
void CLightSet::AccumulateRow(std::int32_t row, std::uint32_t channel) {
  if (row < 0 || static_cast<std::uint32_t>(row) >= m_WeightRows.m_u32Count || channel >= kLightChannelCount) return;
  // Channel 0 fills components 0 to 2, channel 1 components 3 and 4.
  const std::uint32_t firstSlot = 3 * channel;
  const std::uint32_t slotCount = channel == 0 ? 3 : 2;
  const LightRow<float>& weights = m_WeightRows.m_pRows[row];
  const LightRow<CSGLight*>& lights = m_LightRows.m_pRows[row];
  const std::uint32_t entries = std::min(weights.m_u32Count, lights.m_u32Count);

  float largest = 0.0f;
  for (std::uint32_t e = 0; e < entries; ++e)
    if (lights.m_pEntries[e]->GetChannel() == channel) largest = std::max(largest, weights.m_pEntries[e]);

  // Full weight hides everything below, so the lower rows are skipped and the components still
  // hold the black set by Resolve.
  if (largest != 1.0f) {
    if (row > 0) AccumulateRow(row - 1, channel);
    for (std::uint32_t s = 0; s < slotCount; ++s) {
      CLightComponent* component = m_apComponents[firstSlot + s];
      if (!component) continue;
      ScaleColor(&component->m_Colour, 1.0f - largest);
      Vec3Scale(&component->m_vDirection, 1.0f - largest);
    }
  }

  float weightSum[3] = {0.0f, 0.0f, 0.0f};
  float colourSum[3][3] = {};
  CKVector3 directionSum[3] = {CKVector3(0.0f, 0.0f, 0.0f), CKVector3(0.0f, 0.0f, 0.0f),
                               CKVector3(0.0f, 0.0f, 0.0f)};
  for (std::uint32_t e = 0; e < entries; ++e) {
    const CSGLight* light = lights.m_pEntries[e];
    if (light->GetChannel() != channel) continue;
    const float w = weights.m_pEntries[e];
    const std::uint32_t count = std::min(light->GetComponentCount(), slotCount);
    for (std::uint32_t k = 0; k < count; ++k) {
      const CLightComponent* component = light->GetComponent(k);
      // The weight counts even if the component is missing or not coloured, so such lights pull
      // the average towards black.
      weightSum[k] += w;
      // A missing component is opaque black pointing up.
      if (!component) {
        AddScaledVector3(&directionSum[k], &kLightUp, w);
        continue;
      }
      if (component->m_u32Flags & kLightComponentColoured) {
        // Alpha acts as intensity: red 200 with alpha 51 and weight 0.5 adds 0.5 * 0.2 * 200 = 20.
        const float scale = w * (component->m_Colour.a / 255.0f);
        colourSum[k][0] += scale * component->m_Colour.r;
        colourSum[k][1] += scale * component->m_Colour.g;
        colourSum[k][2] += scale * component->m_Colour.b;
      }
      AddScaledVector3(&directionSum[k], &component->m_vDirection, w);
    }
  }

  for (std::uint32_t s = 0; s < slotCount; ++s) {
    CLightComponent* component = m_apComponents[firstSlot + s];
    if (!component) continue;
    // Dividing by the sum makes an average, so overlapping lights do not add up: at full alpha,
    // red 200 with weight 1.0 and red 100 with weight 0.5 give 250 / 1.5, stored as 166. A slot
    // that got no weight uses 0 and avoids the division.
    const float g = weightSum[s] != 0.0f ? 1.0f / weightSum[s] : 0.0f;
    auto toByte = [](float v) {
      const float c = std::clamp(v, 0.0f, 255.0f);
      return static_cast<std::uint8_t>(c);
    };
    const CKColour average = {toByte(g * colourSum[s][0]), toByte(g * colourSum[s][1]), toByte(g * colourSum[s][2]),
                              255};
    AddScaledColor(&component->m_Colour, &average, largest);
    AddScaledVector3(&component->m_vDirection, &directionSum[s], largest * g);
  }
}

// Leaves out opaque black components so that unlit slots do not darken the result: red 200 and 100
// beside three black ones give 150. With none left the answer has alpha 0, unlike the opaque black
// used elsewhere.
CKColour CLightSet::GetAverageColour() const {
  std::uint32_t sum[4] = {0, 0, 0, 0};
  std::uint32_t count = 0;
  for (const CLightComponent* component : m_apComponents) {
    if (!component || IsOpaqueBlack(component->m_Colour)) continue;
    const CKColour& c = component->m_Colour;
    sum[0] += c.r;
    sum[1] += c.g;
    sum[2] += c.b;
    sum[3] += c.a;
    ++count;
  }
  if (count == 0) return CKColour{0, 0, 0, 0};
  return CKColour{static_cast<std::uint8_t>(sum[0] / count), static_cast<std::uint8_t>(sum[1] / count),
                  static_cast<std::uint8_t>(sum[2] / count), static_cast<std::uint8_t>(sum[3] / count)};
}

// ---- CLightManager

CLightManager* GetCurrentLightManager() { return g_pCurrentLightManager; }

CLightManager::CLightManager() { g_pCurrentLightManager = this; }

CLightManager::~CLightManager() {
  Shutdown();
  FreeLightSets();
  // A manager built later may have taken over the pointer, which must then stay.
  if (g_pCurrentLightManager == this) g_pCurrentLightManager = nullptr;
}

// Frees the array of pointers only; the sets themselves are not deleted.
void CLightManager::FreeLightSets() {
  FreeMemory(m_ppLightSets);
  m_ppLightSets = nullptr;
  m_u32LightSetCount = 0;
}

void CLightManager::ReleaseData() {
  m_pLightSet = nullptr;
  FreeLightSets();
  m_pCurrentLightSet = nullptr;
}

std::int32_t CLightManager::Reset(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  AddToSaveList(this);
  for (std::uint32_t i = 0; i < m_u32LightSetCount; ++i)
    if (m_ppLightSets[i]) m_ppLightSets[i]->Reset(kModeLevel);
  return 1;
}

// The new array is allocated before the old one is freed, so a bad count or a lack of memory
// leaves the present sets in place. A count of 0 leaves them too.
std::int32_t CLightManager::Load(CKStream* stream, std::uint32_t mode) {
  if (!LoadBase(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, 4)) {
    PC_LOG(Error, kLightSetLog, "light manager record: bad light-set count (offset %d)", stream->Tell());
    return 0;
  }
  if (count == 0) return 1;
  auto* sets = static_cast<CLightSet**>(AllocMemory(sizeof(CLightSet*) * count));
  if (!sets) {
    PC_LOG(Error, kLightSetLog, "light manager record: no memory for %u light sets", count);
    return 0;
  }
  FreeLightSets();
  m_pCurrentLightSet = nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    sets[i] = nullptr;
    stream->ReadObjectRef(&sets[i]);
  }
  m_ppLightSets = sets;
  m_u32LightSetCapacity = count;
  m_u32LightSetCount = count;
  return 1;
}

bool CLightManager::IsEnabled() {
  const CRenderer* renderer = GetRenderer();
  return !renderer || !(renderer->m_u32Flags & CRenderer::kSkip3D);
}

void CLightManager::Tick(CKClock* clock) {
  ApplyLightSet(nullptr, 0);
  for (std::uint32_t i = 0; i < m_u32LightSetCount; ++i)
    if (m_ppLightSets[i]) m_ppLightSets[i]->UpdateWorldBox(clock);
}

void CLightManager::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
                           float distanceSq) {
  (void)passes; (void)clock; (void)camera; (void)distanceCull; (void)distanceSq;
  for (std::uint32_t i = 0; i < m_u32LightSetCount; ++i)
    if (m_ppLightSets[i]) m_ppLightSets[i]->Resolve();
}

// The lights start black. Each directional light gets a frame of its own, without which
// SetLightDirection does nothing. A light that cannot be created leaves a null slot, which the
// other methods skip.
void CLightManager::Init() {
  const CRenderer* renderer = GetRenderer();
  m_pWorld = renderer ? renderer->GetWorld() : nullptr;
  if (!m_pWorld) {
    PC_LOG(Warn, kLightSetLog, "light manager: no world, the light sets light nothing");
    return;
  }
  m_pAmbientLight = GfxLightCreate(kGfxLightAmbient);
  if (m_pAmbientLight) {
    GfxWorldAddLight(m_pWorld, m_pAmbientLight);
    GfxLightSetFlags(m_pAmbientLight, kGfxLightLightAtomics);
    SetLightColourBytes(m_pAmbientLight, kOpaqueBlack);
  }
  for (GfxLight*& light : m_apDirectionalLights) {
    light = GfxLightCreate(kGfxLightDirectional);
    if (!light) continue;
    GfxWorldAddLight(m_pWorld, light);
    GfxLightSetFlags(light, kGfxLightLightAtomics);
    SetLightColourBytes(light, kOpaqueBlack);
    if (GfxFrame* frame = GfxFrameCreate()) GfxObjectSetFrame(light, frame);
  }
}

// Can run again after an earlier call, as it may from the destructor: each pointer is cleared once
// its light is gone.
void CLightManager::Shutdown() {
  if (m_pAmbientLight) {
    LightLeaveWorld(m_pAmbientLight);
    GfxLightDestroy(m_pAmbientLight);
    m_pAmbientLight = nullptr;
  }
  for (GfxLight*& light : m_apDirectionalLights) {
    if (!light) continue;
    LightLeaveWorld(light);
    // Fetched while the light still exists, as the manager keeps no other pointer to the frame.
    GfxFrame* frame = GfxLightGetFrame(light);
    if (frame) GfxObjectRemoveFromFrame(light);
    GfxLightDestroy(light);
    if (frame) GfxFrameDestroy(frame);
    light = nullptr;
  }
  m_pCurrentLightSet = nullptr;
}

void CLightManager::AddLight(CSGLight* light) {
  if (!light || !light->HasValidLightWords()) return;
  for (std::uint32_t i = 0; i < light->GetLitObjectCount(); ++i) {
    CLightSet* set = light->GetLitObject(i);
    if (!set || !set->IsInCurrentSector()) continue;
    float weight = 1.0f;
    // A global set skips the box test and takes its lights at full weight.
    if (set->GetBoxMode() != kLightSetGlobal) {
      const CKBox& l = light->m_WorldBox;
      const CKBox& s = set->m_WorldBox;
      // Touching counts as overlapping.
      if (l.max.x < s.min.x || s.max.x < l.min.x || l.max.z < s.min.z || s.max.z < l.min.z || l.max.y < s.min.y ||
          s.max.y < l.min.y)
        continue;
      weight = set->GetOverlapWeight(&l);
    }
    set->AddEntry(light, weight, light->GetChannel(), light->GetRow());
  }
}

// Null blacks out the lights, and a set of another sector leaves them alone. Averaged puts the
// whole set into the ambient light; otherwise component 0 feeds the ambient light and 1 to 4 the
// directional ones. The set is recorded as current in each case, even when the lights did not
// change.
void CLightManager::ApplyLightSet(CLightSet* lightSet, std::uint8_t averaged) {
  if (!lightSet) {
    SetLightColourBytes(m_pAmbientLight, kOpaqueBlack);
    for (GfxLight* light : m_apDirectionalLights) {
      if (!light) continue;
      SetLightColourBytes(light, kOpaqueBlack);
      SetLightDirection(light, kLightUp);
      LightLeaveWorld(light);
    }
  } else if (!lightSet->IsInCurrentSector()) {
    // The previous lighting stays.
  } else if (averaged) {
    SetLightColourBytes(m_pAmbientLight, lightSet->GetAverageColour());
    for (GfxLight* light : m_apDirectionalLights) LightLeaveWorld(light);
  } else {
    const CLightComponent* ambient = lightSet->m_apComponents[0];
    SetLightColourBytes(m_pAmbientLight, ambient ? ambient->m_Colour : kOpaqueBlack);
    for (std::uint32_t i = 0; i < 4; ++i) {
      GfxLight* light = m_apDirectionalLights[i];
      if (!light) continue;
      const CLightComponent* component = lightSet->m_apComponents[i + 1];
      const CKColour colour = component ? component->m_Colour : kOpaqueBlack;
      SetLightColourBytes(light, colour);
      SetLightDirection(light, component ? component->m_vDirection : kLightUp);
      // A black light adds nothing, so it leaves the world. It is put back once it has a colour,
      // also when a null or averaged call had taken it out.
      if (IsOpaqueBlack(colour))
        LightLeaveWorld(light);
      else if (!GfxLightGetWorld(light) && m_pWorld)
        GfxWorldAddLight(m_pWorld, light);
    }
  }
  m_pCurrentLightSet = lightSet;
  m_u8CurrentLightFlag = averaged;
}
