#include "tools/samplegame/twister.h"

#include "tests/support/hero_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/screen_fx.h"

namespace sample {
namespace {

// A plain node under sector 0's root: identity matrix, hidden, never culled, no renderables.
kwn::Bytes SpinNodeRecord(KwnObjectRef next) {
  constexpr std::uint32_t kHidden = 0x4, kCullNone = 0x20;
  kwn::KwnBytes node;
  node.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0).F32(0).F32(0).F32(0).U32(0);
  node.Ref(SectorRootRef(0)).U32(kHidden | kCullNone).U8(255).Ref(next).NullRef();
  node.NullRef().F32(1.0f);
  return node.Take();
}

}  // namespace

void AddSampleTwister(kwn::LevelFile& level) {
  const auto nodeRef = [](std::uint32_t i) { return MakeKwnObjectRef(kFamilySceneNode, kSceneNodeClass, i); };
  const auto first = static_cast<std::uint32_t>(level.Class(kFamilySceneNode, kSceneNodeClass).m_InstanceData.size());
  const KwnObjectRef next = InsertAfterZoneNode(level, nodeRef(first));
  level.AppendCreated(kFamilySceneNode, kSceneNodeClass, SpinNodeRecord(nodeRef(first + 1)));
  level.AppendCreated(kFamilySceneNode, kSceneNodeClass, SpinNodeRecord(next));

  // Motor 0 at strength 120 until stopped (mode 0).
  kwn::KwnBytes vibration;
  vibration.U8(0).U8(120).F32(0.0f).U8(0);
  const std::uint32_t rumble = level.AppendCreated(kFamilyLogic, kVibrationClass, vibration.Take());

  herow::TwisterSpec spec;
  spec.m_SpinA = nodeRef(first);
  spec.m_SpinB = nodeRef(first + 1);
  spec.m_u32LevelWord = kTwisterLevels;
  spec.m_fDuration = kTwisterSeconds;
  spec.m_fOrbitRadius = 1.5f;
  spec.m_u8PressesPerLevel = 2;
  spec.m_Windows = {0.6f, 0.5f, 0.4f};
  spec.m_u8Slots = 4;
  spec.m_Vibration = MakeKwnObjectRef(kFamilyLogic, kVibrationClass, rumble);
  spec.m_ScreenTint = ColourFxRef();
  spec.m_u8TintValue = 1;
  spec.m_u32TintColour = 0x60A08040;  // a brownish dust tint
  kwn::ClassEntry& twister = level.Class(kFamilyComponent, kTwisterClass);
  twister = kwn::Created(1, 1, {herow::WriteTwister(spec)});
}

}  // namespace sample
