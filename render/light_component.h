#pragma once
// CLightComponent: one light of the level. A colour whose fourth byte is the
// intensity the light sets weigh it by, a direction, two words kept for the
// light manager, the frame it moves with (its light leaf's) and an optional
// colour animation looping over a key curve. The light leaf that holds the
// component links its frame after loading and updates it once a frame.
//
// Record (mode 0, little-endian): flags (u32), colour (R, G, B, A bytes),
// value C (u32), value D (u32), direction (3 x f32); with flag bit 3 the
// period (f32) and the colour key curve follow.

#include <cstdint>

#include "core/objects/app_shell.h"
#include "core/world/key_curve.h"
#include "core/math/math.h"
#include "core/objects/object.h"

class CKClock;
struct GfxFrame;

// Bits of CLightComponent::m_u32Flags.
inline constexpr std::uint32_t kLightComponentAnimated = 0x8;  // a colour animation is present
inline constexpr std::uint32_t kLightComponentColoured = 0x10;  // the light sets take its colour

// A colour looping over keys placed from 0 to 1 over the period.
struct LightColourAnimation {
  float m_fPeriod = 1.0f;  // seconds
  float m_fTime = 0.0f;    // seconds into the period
  CKKeyCurve m_ColourKeys;

  static void* operator new(std::size_t size) noexcept { return AllocMemory(size); }
  static void operator delete(void* block) { FreeMemory(block); }
};

class CLightComponent : public CKObject {
  K_CLASS(CLightComponent, CKObject, kFamilyLogic, 41)
 public:
  ~CLightComponent() override;

  // Frees the colour animation with its keys.
  void ReleaseData() override;
  // Mode 0: joins the saving manager's save list.
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Mode 0 only. Answers 0 (logged) when the stream ends inside the record.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  // The frame's colour step: with a colour animation, time advances by the
  // frame length, drops back to 0 (the excess lost) once it passes the
  // period, and the colour is the curve at time / period.
  void Update(CKClock* clock);

  std::uint32_t m_u32Flags = 0;
  CKColour m_Colour = {255, 255, 255, 255};
  std::uint32_t m_u32ValueC = 0;
  std::uint32_t m_u32ValueD = 0;
  GfxFrame* m_pFrame = nullptr;  // the light leaf's frame, not owned
  LightColourAnimation* m_pColourAnimation = nullptr;  // owned
  CKVector3 m_vDirection = CKVector3(0.0f, 0.0f, 1.0f);
};
