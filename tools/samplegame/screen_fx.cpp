#include "tools/samplegame/screen_fx.h"

#include <cstring>

#include "tools/samplegame/textures.h"

namespace sample {

namespace {

// The renderer's record inside the graphics manager's: two references and
// the horizon colour, the level value and the flags, then the count.
constexpr std::size_t kRendererCountOffset = 20;

kwn::Bytes EffectHeadRecord() { return kwn::KwnBytes().NullRef().NullRef().U32(0).Take(); }

}  // namespace

bool AppendRendererRenderables(kwn::LevelFile& level, const std::vector<KwnObjectRef>& refs) {
  kwn::ClassEntry& graphic = level.Class(kFamilyManager, kGraphicManagerClass);
  if (graphic.m_InstanceData.empty() || graphic.m_InstanceData[0].size() < kRendererCountOffset + 4) return false;
  kwn::Bytes& record = graphic.m_InstanceData[0];
  std::uint32_t count = 0;
  std::memcpy(&count, record.data() + kRendererCountOffset, 4);
  const std::size_t end = kRendererCountOffset + 4 + static_cast<std::size_t>(count) * 4;
  if (record.size() < end) return false;
  kwn::Bytes added;
  for (const KwnObjectRef ref : refs) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&ref);
    added.insert(added.end(), bytes, bytes + 4);
  }
  record.insert(record.begin() + static_cast<std::ptrdiff_t>(end), added.begin(), added.end());
  count += static_cast<std::uint32_t>(refs.size());
  std::memcpy(record.data() + kRendererCountOffset, &count, 4);
  return true;
}

bool AddSampleScreenEffects(kwn::LevelFile& level) {
  level.Class(kFamilyGraphics, kColourFxClass) = kwn::Created(1, 1, {EffectHeadRecord()});
  level.Class(kFamilyGraphics, kDistortionFxClass) = kwn::Created(1, 1, {EffectHeadRecord()});
  level.Class(kFamilyGraphics, kLensFlareFxClass) = kwn::Created(1, 1, {EffectHeadRecord()});
  return AppendRendererRenderables(level, {ColourFxRef(), DistortionFxRef(), LensFlareFxRef()});
}

}  // namespace sample
