/*
 * Gives engine lights device slot numbers, fills Direct3D light records from them and switches on
 * the slots the next object needs. A setter obtains the light's slot, fills a shared record,
 * passes it to GfxD3D9SetLight and queues the slot; GfxD3D9EnableLights then turns the queue into
 * the enabled set. Slots, records and lists all live in g_Lights. The plugin must be attached
 * before a light is set, because the slot is kept in the light's extension, and GfxD3D9LightsOpen
 * must have run, because until then the active limit is 0 and the whole queue would be cut.
 */
#include "gfx/world/d3d9/lights.h"

#include <cstddef>
#include <cstring>
#include <numbers>
#include <utility>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/memory.h"
#include "gfx/world/atomic.h"
#include "gfx/world/light.h"
#include "gfx/world/sector.h"
#include "gfx/world/world.h"
#include "platform/os/log.h"

namespace {

using d3d9::D3DLIGHT9;

// A growable array of slot numbers.
struct SlotList {
  // The count never exceeds the capacity, and the pointer is null while the capacity is 0.
  std::uint32_t m_u32Count;
  std::uint32_t m_u32Capacity;
  std::int32_t* m_pSlots;
};

// The two records are reused from light to light, so a field that a setter does not write keeps
// its earlier value.
struct LightModule {
  D3DLIGHT9 m_Directional;
  D3DLIGHT9 m_Local;
  std::uint32_t m_u32MaxActive;
  std::int32_t m_i32FreeCount;
  std::int32_t m_i32FreeCapacity;
  // Used as a stack: the slot released last is handed out first.
  std::int32_t* m_pFreeSlots;
  // Slots from here up have not been handed out since the last reset; those below are in use, on
  // the free stack, or lost when the stack could not grow.
  std::int32_t m_i32NextSlot;
  SlotList m_Queued;
  SlotList m_Enabled;
};

LightModule g_Lights{};
// Stays -1 until the plugin is attached; LightExt needs a real offset, so the public entry points
// that may run earlier test it.
std::int32_t g_i32LightExtOffset = -1;

constexpr std::int32_t kFreeStackGrowth = 256;
constexpr std::uint32_t kQueueGrowth = 8;

GfxD3D9LightExt* LightExt(void* light, std::int32_t offset) {
  return reinterpret_cast<GfxD3D9LightExt*>(static_cast<std::byte*>(light) + offset);
}

void* LightConstruct(void* object, std::int32_t offset, std::int32_t /*size*/) {
  if (object == nullptr) return nullptr;
  *LightExt(object, offset) = GfxD3D9LightExt{-1, 1.0f, 0.0f, 5.0f};
  return object;
}

// A slot goes back on the free stack, except that the last one in use resets the numbering to 0. A
// negative slot means the light never took one and is ignored.
void LightReleaseSlot(std::int32_t slot) {
  LightModule& m = g_Lights;
  if (slot < 0) return;
  // With three slots handed out and two free, 2 >= 3 - 1 holds, so the slot released now is the
  // last. A slot lost to a failed growth keeps the count short, and this reset is then not
  // reached.
  if (m.m_i32FreeCount >= m.m_i32NextSlot - 1) {
    // The last slot in use: every slot is free again.
    GfxFree(m.m_pFreeSlots);
    m.m_pFreeSlots = nullptr;
    m.m_i32FreeCount = 0;
    m.m_i32FreeCapacity = 0;
    m.m_i32NextSlot = 0;
    return;
  }
  if (m.m_i32FreeCount == m.m_i32FreeCapacity) {
    const std::int32_t capacity = m.m_i32FreeCapacity + kFreeStackGrowth;
    // The result goes to a separate pointer so that a failed growth leaves the old stack in place.
    auto* grown = static_cast<std::int32_t*>(
        GfxRealloc(m.m_pFreeSlots, static_cast<std::size_t>(capacity) * sizeof(std::int32_t), kGfxD3D9LightHint));
    if (grown == nullptr) {
      // The slot number is lost to reuse; later lights take new ones.
      PC_LOG(Warn, "gfx", "light slot %d not returned: the free stack cannot grow", slot);
      return;
    }
    m.m_pFreeSlots = grown;
    m.m_i32FreeCapacity = capacity;
  }
  m.m_pFreeSlots[m.m_i32FreeCount++] = slot;
}

void* LightDestruct(void* object, std::int32_t offset, std::int32_t /*size*/) {
  if (object == nullptr) return nullptr;
  GfxD3D9LightExt* ext = LightExt(object, offset);
  LightReleaseSlot(ext->m_i32Slot);
  // With the slot back at -1, a second call would release nothing.
  ext->m_i32Slot = -1;
  return object;
}

void* LightCopy(void* destination, const void* source, std::int32_t offset, std::int32_t /*size*/) {
  if (destination == nullptr || source == nullptr) return destination;
  // The attenuation is copied; the copy takes a slot of its own when it is
  // first set, so that destroying one of the two never frees the other's.
  const GfxD3D9LightExt* from =
      reinterpret_cast<const GfxD3D9LightExt*>(static_cast<const std::byte*>(source) + offset);
  GfxD3D9LightExt* to = LightExt(destination, offset);
  *to = *from;
  to->m_i32Slot = -1;
  return destination;
}

// A slot is taken only when the light is first set, so lights that are never drawn with use none.
// With 4 and then 2 on the free stack, the next lights get 2, then 4, then new numbers from the
// counter.
std::int32_t LightSlot(GfxLight* light) {
  GfxD3D9LightExt* ext = LightExt(light, g_i32LightExtOffset);
  if (ext->m_i32Slot < 0) {
    LightModule& m = g_Lights;
    ext->m_i32Slot = m.m_i32FreeCount > 0 ? m.m_pFreeSlots[--m.m_i32FreeCount] : m.m_i32NextSlot++;
  }
  return ext->m_i32Slot;
}

// There is no check for duplicates; the light-frame stamps keep a local light from being queued
// twice for one object.
bool LightQueue(std::int32_t slot) {
  SlotList& q = g_Lights.m_Queued;
  if (q.m_u32Count == q.m_u32Capacity) {
    const std::uint32_t capacity = q.m_u32Capacity + kQueueGrowth;
    auto* grown = static_cast<std::int32_t*>(
        GfxRealloc(q.m_pSlots, static_cast<std::size_t>(capacity) * sizeof(std::int32_t), kGfxD3D9LightHint));
    if (grown == nullptr) {
      PC_LOG(Warn, "gfx", "light slot %d left unqueued: the queue cannot grow", slot);
      return false;
    }
    // The new tail is exactly kQueueGrowth entries long because the capacity grows by that step:
    // the ninth light takes it from 8 to 16.
    std::memset(grown + q.m_u32Capacity, 0, kQueueGrowth * sizeof(std::int32_t));
    q.m_pSlots = grown;
    q.m_u32Capacity = capacity;
  }
  q.m_pSlots[q.m_u32Count++] = slot;
  return true;
}

// Pointers are cleared along with the counts, so a close followed by an open does not free the
// same array twice.
void LightFreeLists() {
  LightModule& m = g_Lights;
  GfxFree(m.m_pFreeSlots);
  GfxFree(m.m_Queued.m_pSlots);
  GfxFree(m.m_Enabled.m_pSlots);
  m.m_pFreeSlots = nullptr;
  m.m_i32FreeCount = 0;
  m.m_i32FreeCapacity = 0;
  m.m_i32NextSlot = 0;
  m.m_Queued = SlotList{};
  m.m_Enabled = SlotList{};
}

d3d9::D3DCOLORVALUE LightColour(const GfxLight* light) {
  const GfxLightColour* c = GfxLightGetColour(light);
  return d3d9::D3DCOLORVALUE{c->red, c->green, c->blue, 1.0f};
}

d3d9::D3DVECTOR LightVector(const GfxV3d& v) { return d3d9::D3DVECTOR{v.x, v.y, v.z}; }

// Null for a light without a frame; callers test for it before reading a direction or position.
const GfxMatrix* LightMatrix(GfxLight* light) {
  GfxFrame* frame = GfxLightGetFrame(light);
  return frame != nullptr ? GfxFrameGetWorldMatrix(frame) : nullptr;
}

}  // namespace

bool GfxD3D9LightPluginAttach() {
  g_i32LightExtOffset =
      GfxLightRegisterPlugin(static_cast<std::int32_t>(sizeof(GfxD3D9LightExt)), kGfxD3D9LightPluginId,
                             LightConstruct, LightDestruct, LightCopy);
  return g_i32LightExtOffset >= 0;
}

void GfxD3D9LightCopy(GfxLight* destination, const GfxLight* source) {
  if (g_i32LightExtOffset >= 0) LightCopy(destination, source, g_i32LightExtOffset, 0);
}

GfxD3D9LightExt* GfxD3D9LightGetExt(GfxLight* light) {
  return g_i32LightExtOffset < 0 ? nullptr : LightExt(light, g_i32LightExtOffset);
}

// The lists are emptied first, so opening again starts from slot 0.
std::int32_t GfxD3D9LightsOpen() {
  LightModule& m = g_Lights;
  LightFreeLists();
  {
    // The lock covers only the reading of the device capabilities.
    GfxD3D9DeviceLockGuard lock;
    const d3d9::D3DCAPS9* caps = GfxD3D9GetCaps();
    // Missing capabilities or a limit of 0 become the largest 32-bit value, so the trim in
    // GfxD3D9EnableLights then never cuts.
    m.m_u32MaxActive = caps != nullptr && caps->MaxActiveLights != 0 ? caps->MaxActiveLights : 0xFFFFFFFFu;
  }
  GfxD3D9AmbientLightColour[0] = 0.0f;
  GfxD3D9AmbientLightColour[1] = 0.0f;
  GfxD3D9AmbientLightColour[2] = 0.0f;
  GfxD3D9AmbientLightColour[3] = 1.0f;
  const d3d9::D3DCOLORVALUE black = {0.0f, 0.0f, 0.0f, 1.0f};
  std::memset(&m.m_Directional, 0, sizeof(m.m_Directional));
  m.m_Directional.Type = d3d9::D3DLIGHT_DIRECTIONAL;
  m.m_Directional.Diffuse = black;
  m.m_Directional.Specular = black;
  m.m_Directional.Ambient = black;
  // The type is left at zero here because GfxD3D9SetLocalLight writes it for each light it
  // accepts; Falloff is set only here and so holds for all spot lights.
  std::memset(&m.m_Local, 0, sizeof(m.m_Local));
  m.m_Local.Diffuse = black;
  m.m_Local.Specular = black;
  m.m_Local.Ambient = black;
  m.m_Local.Falloff = 1.0f;
  return 1;
}

void GfxD3D9LightsClose() { LightFreeLists(); }

std::int32_t GfxD3D9SetDirectionalLight(GfxLight* light) {
  LightModule& m = g_Lights;
  const std::int32_t slot = LightSlot(light);
  m.m_Directional.Diffuse = LightColour(light);
  // The matrix's at axis is the direction the light shines in.
  if (const GfxMatrix* matrix = LightMatrix(light)) m.m_Directional.Direction = LightVector(matrix->at);
  GfxD3D9SetLight(static_cast<std::uint32_t>(slot), &m.m_Directional);
  LightQueue(slot);
  return 1;
}

// Global lights that are not directional have no place of their own, so their colours are summed
// as ambient without a clamp. A directional light alone also counts as a match.
bool GfxD3D9SetGlobalLights(std::uint32_t mask) {
  GfxD3D9AmbientLightColour[0] = 0.0f;
  GfxD3D9AmbientLightColour[1] = 0.0f;
  GfxD3D9AmbientLightColour[2] = 0.0f;
  GfxD3D9AmbientLightColour[3] = 1.0f;
  bool matched = false;
  GfxWorld* world = GfxWorldGetCurrent();
  if (world != nullptr) {
    for (GfxLink* link = world->m_GlobalLights.m_pNext; link != &world->m_GlobalLights; link = link->m_pNext) {
      GfxLight* light = GfxLightFromWorldLink(link);
      if ((static_cast<std::uint32_t>(GfxLightGetFlags(light)) & mask) == 0) continue;
      matched = true;
      if (GfxLightGetType(light) == kGfxLightDirectional) {
        GfxD3D9SetDirectionalLight(light);
      } else {
        const GfxLightColour* c = GfxLightGetColour(light);
        GfxD3D9AmbientLightColour[0] += c->red;
        GfxD3D9AmbientLightColour[1] += c->green;
        GfxD3D9AmbientLightColour[2] += c->blue;
      }
    }
  }
  if (!matched) GfxSetRenderStateCached(d3d9::D3DRS_AMBIENT, 0);
  return matched;
}

void GfxD3D9ForLocalLightsReaching(GfxAtomic* atomic, std::uint32_t mask, void (*take)(GfxLight* light, void* data),
                                   void* data) {
  // The new number is taken once before both loops, so it covers all the sectors: a light linked
  // to several of them is handled at the first.
  const std::uint16_t frame = GfxLightNextLightFrame();
  const GfxSphere* sphere = GfxAtomicGetWorldBoundingSphere(atomic);
  for (GfxLink* link = atomic->m_WorldSectors.m_pNext; link != &atomic->m_WorldSectors; link = link->m_pNext) {
    GfxWorldSector* sector = GfxAtomicSectorLinkGetSector(link);
    for (GfxLink* l = sector->m_LightLinks.m_pNext; l != &sector->m_LightLinks; l = l->m_pNext) {
      GfxLight* light = reinterpret_cast<GfxLightSectorLink*>(l)->m_pLight;
      if (light->m_u16LightFrame == frame || (GfxLightGetFlags(light) & mask) == 0) continue;
      // Stamped before the frame and distance tests, so a light that fails them is not tested
      // again through another sector.
      light->m_u16LightFrame = frame;
      GfxFrame* frameOfLight = GfxLightGetFrame(light);
      if (frameOfLight == nullptr) continue;
      const GfxV3d& p = GfxFrameGetWorldMatrix(frameOfLight)->pos;
      const float dx = p.x - sphere->m_Center.x, dy = p.y - sphere->m_Center.y, dz = p.z - sphere->m_Center.z;
      const float reach = GfxLightGetRadius(light) + sphere->m_fRadius;
      // Comparing squares avoids a root. With a light radius of 10 and a sphere radius of 2, a
      // distance of 11 reaches (121 < 144), while exactly 12 does not.
      if (dx * dx + dy * dy + dz * dz < reach * reach) take(light, data);
    }
  }
}

// Fills the shared local record and sends it on only when the light is usable. The slot is taken
// before the checks, so a refused light still holds one until it is destroyed.
bool GfxD3D9SetLocalLight(GfxLight* light) {
  LightModule& m = g_Lights;
  const std::int32_t slot = LightSlot(light);
  D3DLIGHT9& record = m.m_Local;
  const GfxMatrix* matrix = LightMatrix(light);
  const float radius = GfxLightGetRadius(light);
  record.Diffuse = LightColour(light);
  if (matrix != nullptr) record.Position = LightVector(matrix->pos);
  record.Range = radius;
  // Has to come before the attenuation terms, which divide by the radius.
  if (radius == 0.0f) return false;
  const GfxD3D9LightExt* ext = LightExt(light, g_i32LightExtOffset);
  record.Attenuation0 = ext->m_fConstantAttenuation;
  // Direct3D divides brightness by a0 + a1*d + a2*d*d, so scaling by the radius makes the falloff
  // relative to it. With the default 1, 0, 5 and a radius of 10, a2 is 0.05: at distance 10 the
  // divisor is 6, at distance 5 it is 2.25.
  record.Attenuation1 = ext->m_fLinearAttenuation / radius;
  record.Attenuation2 = ext->m_fQuadraticAttenuation / (radius * radius);
  const d3d9::D3DVECTOR at = matrix != nullptr ? LightVector(matrix->at) : d3d9::D3DVECTOR{0.0f, 0.0f, 1.0f};
  switch (GfxLightGetType(light)) {
    case kGfxLightPoint:
      record.Type = d3d9::D3DLIGHT_POINT;
      // A point light has no direction or cone; clearing them removes what an earlier spot light
      // left in the shared record.
      record.Direction = d3d9::D3DVECTOR{0.0f, 0.0f, 0.0f};
      record.Theta = 0.0f;
      record.Phi = 0.0f;
      break;
    case kGfxLightSpot: {
      record.Type = d3d9::D3DLIGHT_SPOT;
      record.Direction = at;
      // The engine's cone angle is measured from the axis while Phi spans the whole cone, hence
      // the doubling: 45 degrees becomes 90.
      record.Phi = 2.0f * GfxLightGetConeAngle(light);
      // Below pi the inner cone equals the outer one, which gives a hard edge; from pi up the
      // inner cone is kept slightly smaller.
      record.Theta = record.Phi < std::numbers::pi_v<float> ? record.Phi : record.Phi - 0.001f;
      break;
    }
    case kGfxLightSoftSpot:
      record.Type = d3d9::D3DLIGHT_SPOT;
      record.Direction = at;
      // An inner cone of 0 makes the light fade all the way from the axis to the edge.
      record.Theta = 0.0f;
      record.Phi = 2.0f * GfxLightGetConeAngle(light);
      break;
    // Other types leave before the record is sent or queued.
    default:
      return false;
  }
  GfxD3D9SetLight(static_cast<std::uint32_t>(slot), &record);
  return LightQueue(slot);
}

void GfxD3D9EnableLights(std::int32_t lit, std::int32_t /*ignored*/) {
  LightModule& m = g_Lights;
  if (lit == 0) {
    GfxSetRenderStateCached(d3d9::D3DRS_LIGHTING, 0);
    return;
  }
  SlotList& queued = m.m_Queued;
  SlotList& enabled = m.m_Enabled;
  // The trim drops the end of the queue. The lighting callbacks queue directional lights first, so
  // local ones go first: with a limit of 8, two directional and nine local lights lose the last
  // three local ones.
  if (queued.m_u32Count > m.m_u32MaxActive) queued.m_u32Count = m.m_u32MaxActive;
  // Old slots are switched off before new ones go on, so the number enabled does not pass the
  // limit on the way. With 0, 1 and 2 enabled and 1 and 3 queued, 0 and 2 go off and 1 stays.
  for (std::uint32_t i = 0; i < enabled.m_u32Count; ++i) {
    bool stays = false;
    for (std::uint32_t j = 0; j < queued.m_u32Count && !stays; ++j) stays = queued.m_pSlots[j] == enabled.m_pSlots[i];
    if (!stays) GfxD3D9EnableLight(static_cast<std::uint32_t>(enabled.m_pSlots[i]), false);
  }
  for (std::uint32_t j = 0; j < queued.m_u32Count; ++j)
    GfxD3D9EnableLight(static_cast<std::uint32_t>(queued.m_pSlots[j]), true);
  if (queued.m_u32Count > 0) {
    // The queue's array becomes the enabled list and the old one is reused for the next queue,
    // without copying. The capacities must move with the pointers, since the two arrays can differ
    // in size.
    std::swap(queued.m_pSlots, enabled.m_pSlots);
    std::swap(queued.m_u32Capacity, enabled.m_u32Capacity);
    enabled.m_u32Count = queued.m_u32Count;
  } else {
    // With nothing queued the old lights are already off, so clearing the count is enough and both
    // arrays stay where they are.
    enabled.m_u32Count = 0;
  }
  queued.m_u32Count = 0;
  GfxSetRenderStateCached(d3d9::D3DRS_LIGHTING, 1);
}

std::int32_t GfxD3D9LightsNextSlot() { return g_Lights.m_i32NextSlot; }
std::int32_t GfxD3D9LightsFreeCount() { return g_Lights.m_i32FreeCount; }
std::uint32_t GfxD3D9LightsEnabledCount() { return g_Lights.m_Enabled.m_u32Count; }
