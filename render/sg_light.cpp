/*
 * Places a light in the scene and hands it to the light manager. Load reads two light words, a box
 * and two reference arrays; AfterLoad then gives the components the leaf's frame, so it has to
 * follow Load. Update drives the components, rebuilds the world box when needed and passes the
 * light on. A frame stamp of zero means the world box has not been placed yet. The object owns its
 * two arrays but not what they point to.
 */
#include "render/sg_light.h"

#include "core/io/stream.h"
#include "gfx/core/frame.h"
#include "platform/os/log.h"
#include "render/light_component.h"
#include "render/light_manager.h"
#include "render/renderer.h"

namespace {
constexpr const char* kLightLeafLog = "graphics";

// Answers false, which Load returns as its 0, so a failed read logs and leaves in one statement.
bool LightLeafReadFailed(CKStream* stream, const char* what) {
  PC_LOG(Error, kLightLeafLog, "light leaf record: bad %s (offset %d)", what, stream->Tell());
  return false;
}

// Maximum first, then minimum: ReadLightBox walks the corners in the same order, and changing one
// alone would swap them on loading.
void WriteLightBox(CKStream* stream, const CKBox& box) {
  for (const CKVector3* v : {&box.max, &box.min}) {
    stream->WriteValue(v->x);
    stream->WriteValue(v->y);
    stream->WriteValue(v->z);
  }
}

bool ReadLightBox(CKStream* stream, CKBox* box) {
  for (CKVector3* v : {&box->max, &box->min})
    if (!stream->ReadValue(&v->x) || !stream->ReadValue(&v->y) || !stream->ReadValue(&v->z)) return false;
  return true;
}

// An array of exactly `count` references of kind T; null for count 0.
template <class T>
bool ReadLightRefs(CKStream* stream, std::uint32_t count, T*** out) {
  *out = nullptr;
  if (count == 0) return true;
  auto* array = static_cast<T**>(AllocMemory(sizeof(T*) * count));
  if (!array) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    array[i] = nullptr;
    stream->ReadObjectRef(&array[i]);
  }
  *out = array;
  return true;
}
}  // namespace

CSGLight::~CSGLight() { FreeArrays(); }

// Clears each count along with its pointer, so the index checks in GetComponent and GetLitObject
// answer null afterwards instead of reading freed memory.
void CSGLight::FreeArrays() {
  FreeMemory(m_ppLightComponents);
  m_ppLightComponents = nullptr;
  m_u32LightComponentCount = 0;
  FreeMemory(m_ppLitObjects);
  m_ppLitObjects = nullptr;
  m_u32LitObjectCount = 0;
}

void CSGLight::ReleaseData() {
  CSGLeaf::ReleaseData();
  FreeArrays();
}

bool CSGLight::HasValidLightWords() const {
  return m_u32LightWord < kLightChannelCount && m_u32LightWord2 < kLightRowLimit;
}

std::int32_t CSGLight::Reset(std::uint32_t mode) {
  if (mode == kModeLevel)
    for (std::uint32_t i = 0; i < m_u32LightComponentCount; ++i)
      if (m_ppLightComponents[i]) m_ppLightComponents[i]->Reset(kModeLevel);
  return 1;
}

std::int32_t CSGLight::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->WriteValue(m_u32LightWord);
  stream->WriteValue(m_u32LightComponentCount);
  stream->WriteObjectRefs(m_ppLightComponents, static_cast<std::int32_t>(m_u32LightComponentCount));
  WriteLightBox(stream, m_LocalBox);
  stream->WriteValue(m_u32LitObjectCount);
  stream->WriteObjectRefs(m_ppLitObjects, static_cast<std::int32_t>(m_u32LitObjectCount));
  stream->WriteValue(m_u32LightWord2);
  return 1;
}

std::int32_t CSGLight::Load(CKStream* stream, std::uint32_t mode) {
  if (!CSGLeaf::Load(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  FreeArrays();
  std::uint32_t components = 0;
  if (!stream->ReadValue(&m_u32LightWord)) return LightLeafReadFailed(stream, "light word");
  if (!stream->ReadCount(&components, 4)) return LightLeafReadFailed(stream, "component count");
  if (!ReadLightRefs(stream, components, &m_ppLightComponents)) return LightLeafReadFailed(stream, "components");
  // Set only once the array is filled: if the read above fails, the count is still the 0 from
  // FreeArrays and matches the null pointer.
  m_u32LightComponentCount = components;
  if (!ReadLightBox(stream, &m_LocalBox)) return LightLeafReadFailed(stream, "box");
  std::uint32_t litObjects = 0;
  if (!stream->ReadCount(&litObjects, 4)) return LightLeafReadFailed(stream, "light-set count");
  if (litObjects != 0) {
    if (!ReadLightRefs(stream, litObjects, &m_ppLitObjects)) return LightLeafReadFailed(stream, "light sets");
    m_u32LitObjectCapacity = litObjects;
    m_u32LitObjectCount = litObjects;
  }
  if (!stream->ReadValue(&m_u32LightWord2)) return LightLeafReadFailed(stream, "second light word");
  // Out-of-range words would index past the two channels or grow the rows
  // without bound: such a light is kept but adds nothing.
  if (m_u32LightWord >= kLightChannelCount)
    PC_LOG(Warn, kLightLeafLog, "light leaf: channel %u is neither 0 nor 1, the light adds nothing", m_u32LightWord);
  if (m_u32LightWord2 >= kLightRowLimit)
    PC_LOG(Warn, kLightLeafLog, "light leaf: priority row %u refused (limit %u), the light adds nothing",
           m_u32LightWord2, kLightRowLimit);
  return 1;
}

std::int32_t CSGLight::AfterLoad(std::uint32_t mode) {
  const std::int32_t answer = CSGLeaf::AfterLoad(mode);
  if (mode == kModeLevel)
    for (std::uint32_t i = 0; i < m_u32LightComponentCount; ++i)
      if (m_ppLightComponents[i]) m_ppLightComponents[i]->m_pFrame = m_pFrame;
  return answer;
}

void CSGLight::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
                      std::uint32_t reserved2) {
  (void)passes; (void)camera; (void)reserved1; (void)reserved2;
  if (m_pFrame) {
    // Comes before the frozen test, so frozen lights get it too. Only bit 3 goes: 0x0C becomes
    // 0x04.
    std::uint8_t& bits = m_pFrame->m_Header.m_u8PrivateFlags;
    bits = static_cast<std::uint8_t>(bits & ~0x08);
  }
  for (std::uint32_t i = 0; i < m_u32LightComponentCount; ++i)
    if (m_ppLightComponents[i]) m_ppLightComponents[i]->Update(clock);
  // A frozen light keeps its stamp, so one that is frozen from loading on still has 0 and gets its
  // box placed at the first update after it thaws.
  if (IsFrozen()) return;
  const bool moving = (m_u32Flags & kSGLightMoving) != 0;
  if (moving || m_u16FrameStamp == 0) {
    if (moving) {
      // Half the size on each axis, with the old centre dropped: x from 2 to 6 gives 2, so the box
      // becomes -2 to 2. The next frame finds 2 again, so repeating the step changes nothing.
      const CKVector3 half((m_LocalBox.max.x - m_LocalBox.min.x) * 0.5f, (m_LocalBox.max.y - m_LocalBox.min.y) * 0.5f,
                           (m_LocalBox.max.z - m_LocalBox.min.z) * 0.5f);
      const CKVector3 origin(0.0f, 0.0f, 0.0f);
      MakeBoxFromCenterExtents(&m_LocalBox, &origin, &half);
    }
    // Only the position is added; the rotation and scale of the world matrix do not touch the box.
    // With x from -2 to 2 and the light at 10, the world box spans 8 to 12.
    const CKVector3& p = *GetWorldPosition();
    m_WorldBox.max = CKVector3(m_LocalBox.max.x + p.x, m_LocalBox.max.y + p.y, m_LocalBox.max.z + p.z);
    m_WorldBox.min = CKVector3(m_LocalBox.min.x + p.x, m_LocalBox.min.y + p.y, m_LocalBox.min.z + p.z);
  }
  m_u16FrameStamp = GetRenderFrameStamp();
  if (CLightManager* manager = GetCurrentLightManager()) manager->AddLight(this);
}
