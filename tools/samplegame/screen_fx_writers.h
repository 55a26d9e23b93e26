#pragma once
// Level records of the screen capture and the post-rendering chain, for the
// sample level's writers: each function answers one object's record as its
// class's Load reads it (level mode). The class ids below are those of
// family 13 (graphics), the display box's of family 12 (logic).

#include <cstdint>

#include "core/objects/object.h"
#include "core/io/stream.h"
#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kPBufferClass = 13;         // CKPBuffer
constexpr std::uint32_t kPostRenderingClass = 14;   // CPostRenderingFx
constexpr std::uint32_t kBlurDataClass = 10;        // CBlurData
constexpr std::uint32_t kHdrDataClass = 21;         // CHDRData
constexpr std::uint32_t kDisplayBoxClass = 385;     // CKDisplayBox (family 12)

// The renderable head every screen effect starts with: no parent, no light
// set, the render flags.
kwn::KwnBytes& ScreenFxHead(kwn::KwnBytes& out, std::uint32_t renderFlags = 0);

// CKPBuffer: the head, then the screen texture's name (the texture whose
// raster becomes the screen copy; materials that refract sample it).
kwn::Bytes PBufferRecord(const char* screenTexture, std::uint32_t renderFlags = 0);

// CPostRenderingFx: the head, the capture (a CKPBuffer), the overlay (a
// screen effect drawn between blur and HDR; null for none), the blur level
// (0..3) and the HDR level (always used as 3).
kwn::Bytes PostRenderingRecord(KwnObjectRef capture, KwnObjectRef overlay, std::uint32_t blurLevel,
                               std::uint32_t renderFlags = 0);

struct BlurDataFields {
  std::uint32_t m_u32BlendIndex = 1;  // 0 opaque, 1 alpha, 2 additive, 3 darken
  std::uint8_t m_u8Mode = 0;          // 1: follows the camera's motion
  float m_fCentreShift = 0.0f;
  float m_fForwardFactor = 0.0f;
  float m_fTurnFactor = 0.0f;
  float m_fForwardDivisor = 1.0f;
  float m_fAlpha = 1.0f;
  float m_fInset = 1.0f;
  float m_fInsetStep = 1.0f;
  float m_fLayerAlpha = 0.8f;
  float m_fCentreAlpha = 0.2f;
  std::uint8_t m_u8LayerCount = 8;
  std::uint8_t m_au8Colour[4] = {255, 255, 255, 255};  // red, green, blue, alpha
};
kwn::Bytes BlurDataRecord(const BlurDataFields& fields);

struct HdrDataFields {
  float m_fAlpha = 0.75f;
  std::uint32_t m_u32BlendIndex = 2;
  std::uint8_t m_au8Colour[4] = {255, 255, 255, 255};
  std::uint8_t m_u8Mode = 1;  // 1: bright pass (the reduced copy times itself)
};
kwn::Bytes HdrDataRecord(const HdrDataFields& fields);

}  // namespace sample
