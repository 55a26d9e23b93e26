#pragma once
// CKCameraFogDatas: the fog and background-view settings a camera names.
// Record (load mode 0; save writes nothing): main fog colour (bytes r, g, b
// and one byte the renderer ignores), main fog start (percent of the main far
// clip), main fog density, background fog colour, background fog start,
// background far share (percent), background fog density.

#include <cstdint>

#include "core/objects/object.h"

class CKCameraFogDatas : public CKObject {
  K_CLASS(CKCameraFogDatas, CKObject, kFamilyLogic, 233)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  // The values the camera service answers when no camera gives any.
  static const CKCameraFogDatas& Defaults();

  std::uint8_t m_au8MainColor[4] = {0, 0, 0, 255};
  float m_fMainFogStart = 0.01f;
  float m_fMainFogDensity = 0.01f;
  std::uint8_t m_au8BackgroundColor[4] = {0, 0, 0, 255};
  float m_fBackgroundFogStart = 0.01f;
  float m_fBackgroundFarShare = 100.0f;
  float m_fBackgroundFogDensity = 100.0f;
};
