#pragma once
// Lights: directional, ambient, point and spot lights that hang on a frame.
// A light is owned by its creator; a world it is added to only links it into
// one of its light lists. The pool is taken under the world-layer lock; a
// light itself is used by one thread at a time.
//
// Chunk 0x12: struct (24 bytes) {float radius, float red, float green,
// float blue, float minus cosine of the cone angle, u32 type << 16 | flags},
// then extensions.

#include <cstddef>
#include <cstdint>

#include "gfx/core/frame_object.h"
#include "gfx/core/link.h"
#include "gfx/core/plugin_registry.h"

struct GfxFrame;
struct GfxStream;
struct GfxWorld;

// Light types (the header's sub type). Bit 0x80 marks a local light, one that
// is placed in world sectors.
inline constexpr std::uint8_t kGfxLightDirectional = 1;
inline constexpr std::uint8_t kGfxLightAmbient = 2;
inline constexpr std::uint8_t kGfxLightPoint = 0x80;
inline constexpr std::uint8_t kGfxLightSpot = 0x81;
inline constexpr std::uint8_t kGfxLightSoftSpot = 0x82;
inline constexpr std::uint8_t kGfxLightLocalBit = 0x80;
// Light flags.
inline constexpr std::uint8_t kGfxLightLightAtomics = 0x1;
inline constexpr std::uint8_t kGfxLightLightWorld = 0x2;
// Private flag: red, green and blue are equal.
inline constexpr std::uint8_t kGfxLightPrivateGrey = 0x1;

inline constexpr std::uint32_t kGfxLightHint = 0x30012;

struct GfxLightColour {
  float red;
  float green;
  float blue;
  float alpha;
};

struct GfxLight {
  GfxFrameObject m_Object;  // type 3, sub type = light type
  float m_fRadius;
  GfxLightColour m_Colour;
  float m_fMinusCosAngle;   // minus the cosine of the cone angle
  GfxLink m_WorldSectors;   // sectors a local light reaches
  GfxLink m_InWorld;        // in the world's local- or global-light list; linked to itself while in none
  std::uint16_t m_u16LightFrame;
  GfxWorld* m_pWorld;       // the world the light was added to, or null
};

// The light whose world-list link this is.
inline GfxLight* GfxLightFromWorldLink(GfxLink* link) {
  return reinterpret_cast<GfxLight*>(reinterpret_cast<char*>(link) - offsetof(GfxLight, m_InWorld));
}

inline constexpr std::int32_t kGfxLightModuleId = 0x505;
// Registers the light module (engine plugin 0x505) with the engine; 1/0.
std::int32_t GfxLightModuleAttach();
// The light module's pool: made at the module's open (after every extension
// has registered); the close destroys every light still allocated, then the
// pool. Lights exist only while the module is open.
bool GfxLightModuleOpen();
void GfxLightModuleClose();

// Null when out of memory or the light module is not open ({2, 0x80000013})
// or for a type that does not fit the header's byte.
GfxLight* GfxLightCreate(std::int32_t type);
// Plugin destructors, world list, frame link; frees the light. Answers 1.
std::int32_t GfxLightDestroy(GfxLight* light);

// Advances the engine's light-frame counter (lights met once per lit object)
// and answers the new value; atomically, since lights made on a loading
// thread read it.
std::uint16_t GfxLightNextLightFrame();

inline std::int32_t GfxLightGetType(const GfxLight* light) { return light->m_Object.m_Header.m_u8SubType; }
inline std::int32_t GfxLightGetFlags(const GfxLight* light) { return light->m_Object.m_Header.m_u8Flags; }
inline GfxLight* GfxLightSetFlags(GfxLight* light, std::int32_t flags) {
  light->m_Object.m_Header.m_u8Flags = static_cast<std::uint8_t>(flags);
  return light;
}
inline float GfxLightGetRadius(const GfxLight* light) { return light->m_fRadius; }
GfxLight* GfxLightSetRadius(GfxLight* light, float radius);
inline const GfxLightColour* GfxLightGetColour(const GfxLight* light) { return &light->m_Colour; }
// Sets red, green and blue (alpha stays) and the grey private flag.
GfxLight* GfxLightSetColour(GfxLight* light, float red, float green, float blue);
// Cone angle in radians: arc cosine of minus the stored value, clamped to
// 0..pi.
float GfxLightGetConeAngle(const GfxLight* light);
GfxLight* GfxLightSetConeAngle(GfxLight* light, float angle);
GfxLight* GfxLightSetFrame(GfxLight* light, GfxFrame* frame);
inline GfxFrame* GfxLightGetFrame(const GfxLight* light) { return GfxObjectGetFrame(&light->m_Object); }
inline GfxWorld* GfxLightGetWorld(const GfxLight* light) { return light->m_pWorld; }

std::int32_t GfxLightRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                    GfxPluginDestructor destructor, GfxPluginCopy copy);
std::int32_t GfxLightRegisterStream(std::int32_t pluginId, GfxPluginStreamRead read, GfxPluginStreamWrite write,
                                    GfxPluginStreamSize size);
std::int32_t GfxLightGetPluginOffset(std::int32_t pluginId);

// Payload bytes of the light chunk; -1 when an extension cannot say.
std::int32_t GfxLightStreamGetSize(const GfxLight* light);
GfxLight* GfxLightStreamWrite(GfxLight* light, GfxStream* stream);
// Reads after the chunk header of 0x12.
GfxLight* GfxLightStreamRead(GfxStream* stream);
