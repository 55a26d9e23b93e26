#include "tools/samplegame/sample_fight.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/potion_kwn_writer.h"
#include "tools/samplegame/hero_figures.h"
#include "tools/samplegame/sample_ids.h"

namespace sample {

namespace {

constexpr std::uint32_t kFightSequentialClass = 393, kFightSingleClass = 492, kFightInAnchorClass = 389,
                        kFightOutAnchorClass = 390;
constexpr std::uint32_t kFightLeft = 10, kFightRight = 11;
constexpr std::uint8_t kFightNoRelease = 1u << 4;
constexpr float kFightWindow = 1000.0f;  // a step waits as long as it takes

struct FightAnchors {
  KwnObjectRef start = kKwnNullRef, success = kKwnNullRef;
};

// A single action of `player` on `action`: with `onPress` it succeeds at the press, else once let go.
kwn::Bytes FightPressRecord(std::uint16_t number, KwnObjectRef parent, std::uint8_t player, std::uint32_t action,
                            bool onPress, const FightAnchors& anchors = {}, std::int32_t step = -1) {
  kwn::KwnBytes out;
  out.U16(number).Ref(parent).U8(player).Ref(anchors.start).NullRef();
  out.I32(-1).I32(step).U8(onPress ? kFightNoRelease : 0).U32(0);
  out.F32(0.0f).F32(kFightWindow).F32(0.0f).F32(0.0f).Ref(anchors.success).NullRef();
  out.U32(action).U8(128).U8(255);
  return out.Take();
}

// A root sequence of `player` over `children` (result value 1).
kwn::Bytes FightSequenceRecord(std::uint16_t number, std::uint8_t player, const std::vector<KwnObjectRef>& children,
                               KwnObjectRef start, KwnObjectRef started, KwnObjectRef successIn, KwnObjectRef success) {
  kwn::KwnBytes out;
  out.U16(number).NullRef().U8(player).Ref(start).NullRef();
  out.I32(-1).I32(-1).U32(0).U8(0).U32(0);
  out.U32(static_cast<std::uint32_t>(children.size()));
  for (KwnObjectRef child : children) out.Ref(child);
  out.F32(1.0f).F32(0.0f).F32(0.0f);
  out.Ref(started).NullRef().Ref(successIn).NullRef().Ref(success).NullRef();
  return out.Take();
}

kwn::Bytes FightAnchorRecord(KwnObjectRef owner, KwnObjectRef link) {
  return kwn::KwnBytes().Ref(owner).U8(0).U32(1).Ref(link).Take();
}

std::uint32_t FightCount(kwn::LevelFile& level, std::uint32_t classId) {
  return static_cast<std::uint32_t>(level.Class(kFamilyLogic, classId).m_InstanceData.size());
}

}  // namespace

// A sequence of presses (each let go before the next), started again at each success. Its anchors:
// inputs 0 (the sequence's success, from the last step), 1 (its start, from its own success),
// 2 + i (step i's start: from the sequence's start for step 0, else from step i - 1's success);
// outputs 0 (started), 1 (success), 2 + i (step i's success).
KwnObjectRef AddPressSequence(kwn::LevelFile& level, std::uint16_t number, std::uint8_t player,
                              const std::vector<std::uint32_t>& actions, bool numbered) {
  const std::uint32_t in0 = FightCount(level, kFightInAnchorClass), out0 = FightCount(level, kFightOutAnchorClass);
  const auto in = [&](std::uint32_t i) { return MakeKwnObjectRef(kFamilyLogic, kFightInAnchorClass, in0 + i); };
  const auto out = [&](std::uint32_t i) { return MakeKwnObjectRef(kFamilyLogic, kFightOutAnchorClass, out0 + i); };
  const KwnObjectRef sequence =
      MakeKwnObjectRef(kFamilyLogic, kFightSequentialClass, FightCount(level, kFightSequentialClass));
  const auto steps = static_cast<std::uint32_t>(actions.size());
  std::vector<KwnObjectRef> children;
  for (std::uint32_t i = 0; i < steps; ++i)
    children.push_back(MakeKwnObjectRef(
        kFamilyLogic, kFightSingleClass,
        level.AppendCreated(kFamilyLogic, kFightSingleClass,
                            FightPressRecord(number, sequence, player, actions[i], false, {in(2 + i), out(2 + i)},
                                             numbered ? static_cast<std::int32_t>(i) : -1))));
  level.AppendCreated(kFamilyLogic, kFightSequentialClass,
                      FightSequenceRecord(number, player, children, in(1), out(0), in(0), out(1)));
  level.AppendCreated(kFamilyLogic, kFightInAnchorClass, FightAnchorRecord(sequence, out(2 + steps - 1)));
  level.AppendCreated(kFamilyLogic, kFightInAnchorClass, FightAnchorRecord(sequence, out(1)));
  for (std::uint32_t i = 0; i < steps; ++i)
    level.AppendCreated(kFamilyLogic, kFightInAnchorClass, FightAnchorRecord(children[i], out(i == 0 ? 0 : 1 + i)));
  level.AppendCreated(kFamilyLogic, kFightOutAnchorClass, FightAnchorRecord(sequence, in(2)));
  level.AppendCreated(kFamilyLogic, kFightOutAnchorClass, FightAnchorRecord(sequence, in(1)));
  for (std::uint32_t i = 0; i < steps; ++i)
    level.AppendCreated(kFamilyLogic, kFightOutAnchorClass, FightAnchorRecord(children[i], in(i + 1 < steps ? 3 + i : 0)));
  return sequence;
}

void AddSampleFightBlocks(kwn::LevelFile& level, std::vector<KwnObjectRef>* roots) {
  if (roots->size() <= kFightTwisterRoot + 1) roots->resize(kFightTwisterRoot + 2, kKwnNullRef);
  for (std::uint8_t player = 0; player < 2; ++player) {
    const auto attack = static_cast<std::uint16_t>(kFightAttackRoot + player);
    (*roots)[attack] = MakeKwnObjectRef(
        kFamilyLogic, kFightSingleClass,
        level.AppendCreated(kFamilyLogic, kFightSingleClass, FightPressRecord(attack, kKwnNullRef, player, kFightAction, true)));
  }
  for (std::uint8_t hero = 0; hero < 2; ++hero) {
    const auto power = static_cast<std::uint16_t>(kFightPowerRoot + hero);
    (*roots)[power] = AddPressSequence(level, power, hero, {kFightAction, kFightAction});
  }
  for (std::uint8_t hero = 0; hero < 2; ++hero) {
    const auto twister = static_cast<std::uint16_t>(kFightTwisterRoot + hero);
    (*roots)[twister] = AddPressSequence(level, twister, hero, {kFightLeft, kFightRight, kFightAction});
  }
}

bool AddSampleLevelPotion(kwn::LevelFile& level, kwn::GameManagerLevelRecord& manager) {
  // Its bundle, at the end of the bundle list (the group is updated as the others are).
  kwn::ClassEntry& bundles = level.Class(kFamilyLogic, kLevelPotionBundleClass);
  if (bundles.m_InstanceData.empty() || bundles.m_InstanceData.back().size() < 4) {
    std::fprintf(stderr, "samplegame: the level potion has no bundle list to join\n");
    return false;
  }
  const KwnObjectRef potionRef = MakeKwnObjectRef(kFamilyGroup, kLevelPotionClass, 0);
  const KwnObjectRef bundle = MakeKwnObjectRef(kFamilyLogic, kLevelPotionBundleClass, bundles.m_u16Created);
  const kwn::Bytes link = kwn::KwnBytes().Ref(bundle).Take();
  std::memcpy(bundles.m_InstanceData.back().data(), link.data(), link.size());
  AppendInstance(bundles, kwn::BundleRecord(kKwnNullRef, kLevelPotionUpdateKey, potionRef, kKwnNullRef, kKwnNullRef));

  // The level potion: 20 s with the storm preset (1), the heroes' animation table as its
  // animation list (entry 0, the idle pose, is the drinking), no effect nodes or sounds. It is
  // dormant until drunk (it draws random numbers only while it runs).
  kwn::KwnBytes record;
  record.Append(kwn::GroupRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef, bundle, kKwnNullRef, kKwnNullRef));
  kwn::PotionSpec spec;
  spec.m_fGuardTime = kLevelPotionGuardSeconds;
  spec.m_fWarningTime = kLevelPotionWarningSeconds;
  spec.m_fDuration = kLevelPotionSeconds;
  spec.m_Animations = HeroAnimationTableRef();
  spec.m_u8WeatherPreset = kLevelPotionWeatherPreset;
  kwn::PotionRecord(record, spec);
  level.Class(kFamilyGroup, kLevelPotionClass) = kwn::Created(1, 1, {record.Take()});
  manager.m_Texts[2] = potionRef;
  return true;
}

}  // namespace sample
