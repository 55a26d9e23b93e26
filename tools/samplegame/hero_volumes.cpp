#include "tools/samplegame/hero_volumes.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "tests/support/collision_writer.h"
#include "tests/support/hero_writer.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/contact_pair.h"
#include "tools/samplegame/hero_figures.h"
#include "tools/samplegame/heroes.h"

namespace sample {
namespace {

// An attack (0x20) that hits hard (0x4), of a hero's volume type (3): crumbly scenery takes it
// as a strong hit.
constexpr std::uint16_t kAttackWord = 0x20 | 0x4;
constexpr std::uint8_t kAttackVolumeType = 3;
constexpr std::uint16_t kAttackPairEnabled = 0x4;  // a plain pair with its first enable bit
constexpr std::uint8_t kAttackVolumeIndex = 6, kAttackVolumeIndexKind2 = 2;

std::vector<KwnObjectRef> g_attackSpheres;
std::vector<KwnObjectRef> g_bodySpheres;

constexpr std::uint8_t kBodyVolumeIndex = 1;
constexpr std::uint8_t kBodyTouchFlag = 0x2;  // the touch bit ball spawners and hero balls read
constexpr std::uint16_t kBodySolidWord = 0x100;
// A branch node's child reference: after the matrix, parent, flags, bone and next.
constexpr std::size_t kBodyNodeChildAt = 64 + 4 + 4 + 1 + 4;

// The leaf record under the hero's figure node, then the volume: touch bit, solid, radius, owner.
kwn::Bytes BodySphereRecord(std::uint32_t hero) {
  kwn::KwnBytes out;
  out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  out.F32(0).F32(kHeroBodyLift).F32(0).U32(0);
  out.Ref(HeroFigureRef(hero)).U32(0).U8(255).NullRef();
  out.U8(kBodyTouchFlag).U8(0).U16(kBodySolidWord).F32(kHeroBodyRadius).Ref(HeroRef(hero));
  return out.Take();
}

// The leaf record (identity, no parent), then the volume: off, type, attack word, radius, owner.
kwn::Bytes AttackSphereRecord(std::uint32_t hero) {
  kwn::KwnBytes out;
  out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  out.F32(0).F32(0).F32(0).U32(0);
  out.NullRef().U32(0).U8(255).NullRef();
  out.U8(0).U8(kAttackVolumeType).U16(kAttackWord).F32(kHeroAttackRadius).Ref(HeroRef(hero));
  return out.Take();
}

// An enabled pair from every volume of `firsts` to every target, added to the collision service;
// the targets' side reports to the service's owner `targetOwner` (0xFFFF: none).
bool AddHeroVolumePairs(kwn::LevelFile& level, const std::vector<KwnObjectRef>& firsts,
                        const std::vector<KwnObjectRef>& targets, const char* what,
                        std::uint16_t targetOwner = 0xFFFF) {
  std::vector<kwn::VolumePairRecord> pairs;
  for (const KwnObjectRef first : firsts)
    for (const KwnObjectRef target : targets) {
      kwn::VolumePairRecord pair;
      pair.flags = kAttackPairEnabled;
      pair.first = first;
      pair.second = target;
      pair.secondOwner = targetOwner;
      pairs.push_back(pair);
    }
  if (!AddSampleVolumePairs(level, pairs)) {
    std::fprintf(stderr, "samplegame: the heroes' %s pairs have no collision service\n", what);
    return false;
  }
  return true;
}

}  // namespace

void AddHeroBodyVolume(kwn::LevelFile& level, std::uint32_t hero, std::vector<KwnObjectRef>* refs,
                       std::vector<float>* radii) {
  if (hero == 0) g_bodySpheres.clear();
  if (refs == nullptr || refs->size() <= kBodyVolumeIndex) return;
  kwn::ClassEntry& figures = level.Class(kFamilySceneNode, kAnimatedNodeClass);
  const std::uint32_t figure = KwnRefIndex(HeroFigureRef(hero));
  if (figure >= figures.m_InstanceData.size() || figures.m_InstanceData[figure].size() < kBodyNodeChildAt + 4) {
    std::fprintf(stderr, "samplegame: hero %u has no figure node for its body sphere\n", hero);
    return;
  }
  KwnObjectRef child = kKwnNullRef;
  std::memcpy(&child, figures.m_InstanceData[figure].data() + kBodyNodeChildAt, sizeof child);
  if (child != kKwnNullRef) {
    std::fprintf(stderr, "samplegame: hero %u's figure node already has a child\n", hero);
    return;
  }
  const std::uint32_t sphere = level.AppendCreated(kFamilySceneNode, kContactSphereClass, BodySphereRecord(hero));
  const KwnObjectRef ref = MakeKwnObjectRef(kFamilySceneNode, kContactSphereClass, sphere);
  std::memcpy(figures.m_InstanceData[figure].data() + kBodyNodeChildAt, &ref, sizeof ref);
  (*refs)[kBodyVolumeIndex] = ref;
  g_bodySpheres.push_back(ref);
  if (radii != nullptr) {
    radii->resize(refs->size(), 0.0f);
    (*radii)[kBodyVolumeIndex] = kHeroBodyRadius;
  }
}

bool AddHeroBodyPairs(kwn::LevelFile& level, const std::vector<KwnObjectRef>& targets, std::size_t heroes) {
  const std::vector<KwnObjectRef> bodies(g_bodySpheres.begin(),
                                         g_bodySpheres.begin() + static_cast<std::ptrdiff_t>(std::min(heroes, g_bodySpheres.size())));
  return AddHeroVolumePairs(level, bodies, targets, "body");
}

std::vector<KwnObjectRef> AddHeroAttackVolumes(kwn::LevelFile& level, std::uint32_t hero, std::uint8_t kind,
                                               std::vector<float>* radii) {
  if (hero == 0) g_attackSpheres.clear();
  const std::uint8_t count = herow::TableCount(0, static_cast<std::uint8_t>(hero), 2);
  std::vector<KwnObjectRef> refs(count, kKwnNullRef);
  const std::uint8_t index = kind == 2 ? kAttackVolumeIndexKind2 : kAttackVolumeIndex;
  if (index >= count) return refs;
  const std::uint32_t sphere = level.AppendCreated(kFamilySceneNode, kContactSphereClass, AttackSphereRecord(hero));
  refs[index] = MakeKwnObjectRef(kFamilySceneNode, kContactSphereClass, sphere);
  g_attackSpheres.push_back(refs[index]);
  if (radii != nullptr) {
    radii->resize(count, 0.0f);
    (*radii)[index] = kHeroAttackRadius;
  }
  return refs;
}

bool AddHeroAttackPairs(kwn::LevelFile& level, const std::vector<KwnObjectRef>& targets, std::uint16_t targetOwner) {
  return AddHeroVolumePairs(level, g_attackSpheres, targets, "attack", targetOwner);
}

}  // namespace sample
