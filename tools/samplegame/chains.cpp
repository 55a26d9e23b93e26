#include "tools/samplegame/chains.h"

#include "tools/samplegame/character.h"

namespace sample {

void AddSampleChains(kwn::LevelFile& level) {
  // One link on the top bone; its parent matrix is the bone below's. The
  // joint turns about x and y within the limits and never rolls.
  const std::uint32_t head = static_cast<std::uint32_t>(kFigureHandBone);
  kwn::KwnBytes ik;
  ik.NullRef().Ref(FigureRef(kLookingFigure)).U8(1).U32(head - 1).U8(1);
  ik.U8(1).U8(1).U8(1).F32(-kLookPitchLimit).F32(kLookPitchLimit).F32(-kLookYawLimit).F32(kLookYawLimit).F32(0).F32(0);
  ik.U8(0).U8(0).F32(0.1f).F32(0).F32(0).F32(0);
  ik.U32(head).U8(10);
  level.Class(kFamilyGraphics, kIKChainClass) = kwn::Created(1, 1, {ik.Take()});

  kwn::KwnBytes aim;
  aim.NullRef().U8(2).Ref(FigureRef(kLookingFigure)).U32(1).U32(2).U8(3);
  aim.F32(-45.0f).F32(0.0f).F32(45.0f).F32(-30.0f).F32(0.0f).F32(30.0f);
  level.Class(kFamilyGraphics, kAnimatedChainClass) = kwn::Created(1, 1, {aim.Take()});
}

}  // namespace sample
