#pragma once
// Direct3D 9 fixed-function lights of the world layer. Every light carries a
// small extension (light plugin 0x505) with the device light slot it uses
// and its attenuation; the module keeps a directional and a local light
// record, a stack of free slots, the slots queued for the next draw and the
// slots the previous draw enabled. Before each object is drawn the lighting
// steps queue the global lights, then the local lights that reach it, then
// GfxD3D9EnableLights makes the device's enabled set equal to the queue.
// Sets and enables go through the driver's state shadow, so a light that
// stays on between two objects costs no device call. Rendering thread only.

#include <cstdint>

struct GfxAtomic;
struct GfxLight;

inline constexpr std::int32_t kGfxD3D9LightPluginId = 0x505;
inline constexpr std::uint32_t kGfxD3D9LightHint = 0x103050D;

struct GfxD3D9LightExt {
  std::int32_t m_i32Slot;  // -1 while the light has none
  float m_fConstantAttenuation;
  float m_fLinearAttenuation;
  float m_fQuadraticAttenuation;
};

// Registers the extension on lights. True when the registry answered an
// offset.
bool GfxD3D9LightPluginAttach();
// The extension's copy: attenuation copied, the copy's slot -1 (it takes a
// slot of its own when first set). Nothing when either light is null.
void GfxD3D9LightCopy(GfxLight* destination, const GfxLight* source);
// The light's extension; null before the plugin is attached.
GfxD3D9LightExt* GfxD3D9LightGetExt(GfxLight* light);

// Empties the slot lists, takes the device's MaxActiveLights (0 = no limit)
// and resets the ambient colour and both records. Answers 1.
std::int32_t GfxD3D9LightsOpen();
void GfxD3D9LightsClose();

// Queues the current world's directional lights whose flags share a bit
// with mask and sums its other global lights into the ambient colour. False
// (and D3DRS_AMBIENT 0) when no light matched.
bool GfxD3D9SetGlobalLights(std::uint32_t mask);
// Queues one directional light. Answers 1.
std::int32_t GfxD3D9SetDirectionalLight(GfxLight* light);
// Queues one point or spot light; false for a radius of 0 or a type that is
// not local (nothing set or queued).
bool GfxD3D9SetLocalLight(GfxLight* light);
// Calls take(light, data) once for each local light whose flags share a bit
// with mask, linked to a sector the atomic lies in, with a frame, and
// reaching the atomic's world bounding sphere. Takes a new light frame.
void GfxD3D9ForLocalLightsReaching(GfxAtomic* atomic, std::uint32_t mask, void (*take)(GfxLight* light, void* data),
                                   void* data);
// lit 0: lighting off, the lists untouched. Otherwise enables the first
// MaxActiveLights queued slots, disables the previously enabled ones that are
// not among them, empties the queue and switches lighting on.
void GfxD3D9EnableLights(std::int32_t lit, std::int32_t ignored);

// Slot bookkeeping, for tests: the lowest slot never handed out, the free
// stack's size, and the slots the last GfxD3D9EnableLights left enabled.
std::int32_t GfxD3D9LightsNextSlot();
std::int32_t GfxD3D9LightsFreeCount();
std::uint32_t GfxD3D9LightsEnabledCount();
