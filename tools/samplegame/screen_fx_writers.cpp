/*
 * Builds level records by appending fields one at a time, so the order of the calls is the byte
 * layout and struct padding never gets in; the capture and chain records open with a shared head,
 * the blur and HDR records do not.
 */
#include "tools/samplegame/screen_fx_writers.h"

namespace sample {

kwn::KwnBytes& ScreenFxHead(kwn::KwnBytes& out, std::uint32_t renderFlags) {
  return out.NullRef().NullRef().U32(renderFlags);
}

kwn::Bytes PBufferRecord(const char* screenTexture, std::uint32_t renderFlags) {
  kwn::KwnBytes out;
  // The head returns the same writer it was given, so the chained name lands in out and Take
  // yields both.
  ScreenFxHead(out, renderFlags).ShortString(screenTexture);
  return out.Take();
}

kwn::Bytes PostRenderingRecord(KwnObjectRef capture, KwnObjectRef overlay, std::uint32_t blurLevel,
                               std::uint32_t renderFlags) {
  kwn::KwnBytes out;
  ScreenFxHead(out, renderFlags).Ref(capture).Ref(overlay).U32(blurLevel).U32(3);
  return out.Take();
}

kwn::Bytes BlurDataRecord(const BlurDataFields& f) {
  kwn::KwnBytes out;
  out.U32(f.m_u32BlendIndex).U8(f.m_u8Mode).F32(f.m_fCentreShift).F32(f.m_fForwardFactor).F32(f.m_fTurnFactor);
  out.F32(f.m_fForwardDivisor).F32(f.m_fAlpha).F32(f.m_fInset).F32(f.m_fInsetStep).F32(f.m_fLayerAlpha);
  out.F32(f.m_fCentreAlpha).U8(f.m_u8LayerCount).Raw(f.m_au8Colour, 4);
  return out.Take();
}

kwn::Bytes HdrDataRecord(const HdrDataFields& f) {
  kwn::KwnBytes out;
  out.F32(f.m_fAlpha).U32(f.m_u32BlendIndex).Raw(f.m_au8Colour, 4).U8(f.m_u8Mode);
  return out.Take();
}

}  // namespace sample
