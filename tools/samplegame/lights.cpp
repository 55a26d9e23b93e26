/*
 * Builds a level's lighting records as raw bytes: one light manager, two light sets (a global one
 * and one for a corner box), the colour components they refer to, and the scene leaves that carry
 * the lights. AddSampleLights writes the base records by replacing whole class entries, so
 * AddFigureLight and AddPointLamp, which append to the same component and leaf classes, must run
 * after it or their lights are lost. Records name one another by class and index, so the order in
 * which components and leaves are stored is part of the data.
 */
#include "tools/samplegame/lights.h"

#include <cmath>
#include <vector>

#include "tools/samplegame/volumes.h"

namespace sample {
namespace {

// Light component flags.
constexpr std::uint32_t kAnimatedColour = 0x8;
constexpr std::uint32_t kColoured = 0x10;

// Components: five results per set, then the lights' own.
constexpr std::uint32_t kSetResults = 5;
// The lights' own components start right after the two sets' results, 2 * 5 = 10; a third set or a
// sixth result would shift these four numbers.
constexpr std::uint32_t kSunAmbient = 10;
constexpr std::uint32_t kSunDirectional = 11;
constexpr std::uint32_t kCornerAmbient = 12;
constexpr std::uint32_t kCornerDirectional = 13;
constexpr std::uint32_t kComponentCount = 14;

// A reference rather than a pointer keeps the array type, which the helpers taking const float
// (&)[3] need.
constexpr const float (&kCornerCentre)[3] = kCornerLightCentre;
constexpr float kCornerHalf[3] = {1.25f, 2.5f, 1.25f};

KwnObjectRef ComponentRef(std::uint32_t index) { return MakeKwnObjectRef(kFamilyLogic, kLightComponentClass, index); }

// Red goes in the low byte and alpha in the high one: (255, 40, 40, 255) gives 0xFF2828FF. Alpha
// is widened first because shifting 255 by 24 would not fit a signed int.
std::uint32_t Rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return r | (g << 8) | (b << 16) | (static_cast<std::uint32_t>(a) << 24);
}

kwn::Bytes LightComponentRecord(std::uint32_t flags, const std::uint8_t (&rgba)[4], float dx, float dy, float dz) {
  kwn::KwnBytes out;
  out.U32(flags).Raw(rgba, 4).U32(0).U32(0).F32(dx).F32(dy).F32(dz);
  return out.Take();
}

// The corner's red, low and bright by turns over the period.
kwn::Bytes PulsingComponent(float dx, float dy, float dz) {
  kwn::KwnBytes out;
  const std::uint8_t low[4] = {90, 0, 0, 255};
  out.Append(LightComponentRecord(kAnimatedColour | kColoured, low, dx, dy, dz));
  // The 3 counts the time and colour pairs on the next line and must change with them. The last
  // key repeats the first key's colour, so the pulse starts again without a jump.
  out.F32(kCornerPulsePeriod).U32(1).U32(3);
  out.F32(0.0f).U32(Rgba(90, 0, 0, 255)).F32(0.5f).U32(Rgba(255, 40, 40, 255)).F32(1.0f).U32(Rgba(90, 0, 0, 255));
  return out.Take();
}

// The upper corner goes out before the lower one: a half extent of 1.5 about the origin gives
// three times 1.5, then three times -1.5.
kwn::KwnBytes& LightBoxBytes(kwn::KwnBytes& out, const float (&centre)[3], const float (&half)[3]) {
  for (int i = 0; i < 3; ++i) out.F32(centre[i] + half[i]);
  for (int i = 0; i < 3; ++i) out.F32(centre[i] - half[i]);
  return out;
}

// The set takes kSetResults consecutive components from firstResult on: 0 gives components 0 to 4,
// 5 gives 5 to 9.
kwn::Bytes LightSet(std::uint32_t flags, const float (&centre)[3], const float (&half)[3], std::uint32_t firstResult) {
  kwn::KwnBytes out;
  out.U32(0).U32(flags);
  LightBoxBytes(out, centre, half).NullRef();
  for (std::uint32_t i = 0; i < kSetResults; ++i) out.Ref(ComponentRef(firstResult + i));
  return out.Take();
}

// A leaf at `at` under the parent: channel 0, its components and sets, its box about it, the row.
kwn::Bytes LightLeaf(KwnObjectRef parent, KwnObjectRef sibling, const float (&at)[3], const float (&half)[3],
                     const std::vector<std::uint32_t>& components, const std::vector<KwnObjectRef>& sets,
                     std::uint32_t row, std::uint8_t bone = 255) {
  kwn::KwnBytes out;
  // Three unit rows, so the leaf is not turned against its parent; the position follows as the
  // fourth row.
  out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0);
  out.F32(at[0]).F32(at[1]).F32(at[2]).U32(0);
  out.Ref(parent).U32(0).U8(bone).Ref(sibling);
  out.U32(0).U32(static_cast<std::uint32_t>(components.size()));
  for (const std::uint32_t c : components) out.Ref(ComponentRef(c));
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  // The box is centred on zero because the leaf's position row already carries `at`; adding it
  // here would offset the box twice.
  LightBoxBytes(out, origin, half).U32(static_cast<std::uint32_t>(sets.size()));
  for (const KwnObjectRef s : sets) out.Ref(s);
  out.U32(row);
  return out.Take();
}

}  // namespace

// One axis outside the corner's box is enough for the global set; a point exactly on a face still
// counts as inside.
KwnObjectRef LightSetRefAt(float x, float y, float z) {
  const float at[3] = {x, y, z};
  for (int i = 0; i < 3; ++i)
    if (at[i] < kCornerCentre[i] - kCornerHalf[i] || at[i] > kCornerCentre[i] + kCornerHalf[i])
      return GlobalLightSetRef();
  return CornerLightSetRef();
}

// The size test must come first, since a level without lights may have too few graphics classes to
// index.
bool LevelHasLights(const kwn::LevelFile& level) {
  const std::vector<kwn::ClassEntry>& managers = level.m_Families[kFamilyGraphics];
  return managers.size() > kLightManagerClass && managers[kLightManagerClass].m_u16Instances > 0;
}

void AddSampleLights(kwn::LevelFile& level, KwnObjectRef parent) {
  kwn::KwnBytes manager;
  manager.NullRef().NullRef().U32(0).U32(2).Ref(GlobalLightSetRef()).Ref(CornerLightSetRef());
  level.Class(kFamilyGraphics, kLightManagerClass) = kwn::Fetched(1, {manager.Take()});

  const float none[3] = {0.0f, 0.0f, 0.0f};
  level.Class(kFamilyGraphics, kLightSetClass) =
      kwn::Created(2, 2, {LightSet(0, none, none, 0), LightSet(1, kCornerCentre, kCornerHalf, kSetResults)});

  std::vector<kwn::Bytes> components(kComponentCount);
  const std::uint8_t black[4] = {0, 0, 0, 255};
  // Fills components 0 to 9, both sets' results, with black; the four lights' own entries are set
  // by hand below, which leaves no record empty.
  for (std::uint32_t i = 0; i < 2 * kSetResults; ++i) components[i] = LightComponentRecord(0, black, 0.0f, 1.0f, 0.0f);
  const std::uint8_t ambient[4] = {70, 66, 60, 255};
  const std::uint8_t warm[4] = {255, 214, 160, 230};
  components[kSunAmbient] = LightComponentRecord(kColoured, ambient, 0.0f, 1.0f, 0.0f);
  // Shining into the screen, down and to the left.
  components[kSunDirectional] = LightComponentRecord(kColoured, warm, -0.4f, -0.6f, 0.7f);
  components[kCornerAmbient] = PulsingComponent(0.0f, 1.0f, 0.0f);
  components[kCornerDirectional] = PulsingComponent(0.5f, -0.5f, 0.7f);
  level.Class(kFamilyLogic, kLightComponentClass) =
      kwn::Created(static_cast<std::uint16_t>(kComponentCount), static_cast<std::uint16_t>(kComponentCount),
                   std::move(components));

  // The sun reaches everything; the corner's light covers its set's box fully and hides the sun there.
  const float sunHalf[3] = {1000.0f, 1000.0f, 1000.0f};
  // The two leaves are chained as siblings and the second goes on to the first volume, so
  // AddSampleVolumes has to follow with the same parent.
  level.Class(kFamilySceneNode, kLightLeafClass) = kwn::Created(
      2, 2,
      {LightLeaf(parent, LightLeafRef(1), none, sunHalf, {kSunAmbient, kSunDirectional},
                 {GlobalLightSetRef(), CornerLightSetRef()}, 0),
       LightLeaf(parent, FirstVolumeRef(), kCornerCentre, kCornerHalf, {kCornerAmbient, kCornerDirectional},
                 {CornerLightSetRef()}, 1)});
  AddSampleVolumes(level, parent);
}

// The leaf names the figure as its parent but is not linked into any child list here; the caller
// gets its reference for that.
KwnObjectRef AddFigureLight(kwn::LevelFile& level, KwnObjectRef figure, std::uint8_t bone) {
  kwn::ClassEntry& components = level.Class(kFamilyLogic, kLightComponentClass);
  kwn::ClassEntry& leaves = level.Class(kFamilySceneNode, kLightLeafClass);
  // Both indices are read before the appends, so they are the new records' own numbers. Straight
  // after AddSampleLights they are component 14 and leaf 2.
  const auto component = static_cast<std::uint32_t>(components.m_InstanceData.size());
  const auto leaf = static_cast<std::uint32_t>(leaves.m_InstanceData.size());
  // From above the figure's head, down and towards the screen.
  const std::uint8_t lamp[4] = {255, 230, 120, 110};
  components.m_InstanceData.push_back(LightComponentRecord(kColoured, lamp, 0.3f, -0.8f, -0.5f));
  // The instance and created counts rise with each appended record, to keep them in step with the
  // stored data.
  components.m_u16Instances = static_cast<std::uint16_t>(components.m_u16Instances + 1);
  components.m_u16Created = static_cast<std::uint16_t>(components.m_u16Created + 1);
  const float at[3] = {0.0f, 1.2f, 0.0f};
  const float half[3] = {1.5f, 2.0f, 1.5f};
  leaves.m_InstanceData.push_back(LightLeaf(figure, kKwnNullRef, at, half, {component}, {GlobalLightSetRef()}, 0, bone));
  leaves.m_u16Instances = static_cast<std::uint16_t>(leaves.m_u16Instances + 1);
  leaves.m_u16Created = static_cast<std::uint16_t>(leaves.m_u16Created + 1);
  return LightLeafRef(leaf);
}

// Adds an orange light at `at` in the parent's frame, shining from there towards the parent's
// origin. As with the figure's light, the sibling is null and the leaf's reference is returned.
KwnObjectRef AddPointLamp(kwn::LevelFile& level, KwnObjectRef parent, const float (&at)[3]) {
  kwn::ClassEntry& components = level.Class(kFamilyLogic, kLightComponentClass);
  kwn::ClassEntry& leaves = level.Class(kFamilySceneNode, kLightLeafClass);
  const auto component = static_cast<std::uint32_t>(components.m_InstanceData.size());
  const auto leaf = static_cast<std::uint32_t>(leaves.m_InstanceData.size());
  const std::uint8_t orange[4] = {255, 140, 50, 160};
  const float length = std::sqrt(at[0] * at[0] + at[1] * at[1] + at[2] * at[2]);
  // The negative scale both normalises and reverses the offset: at (0, 3, 4) the length is 5 and
  // the direction (0, -0.6, -0.8). A lamp at the origin gets a zero direction instead of a
  // division by zero.
  const float scale = length > 0.0f ? -1.0f / length : 0.0f;
  components.m_InstanceData.push_back(
      LightComponentRecord(kColoured, orange, at[0] * scale, at[1] * scale, at[2] * scale));
  components.m_u16Instances = static_cast<std::uint16_t>(components.m_u16Instances + 1);
  components.m_u16Created = static_cast<std::uint16_t>(components.m_u16Created + 1);
  const float half[3] = {1.5f, 1.5f, 1.5f};
  leaves.m_InstanceData.push_back(LightLeaf(parent, kKwnNullRef, at, half, {component}, {GlobalLightSetRef()}, 0));
  leaves.m_u16Instances = static_cast<std::uint16_t>(leaves.m_u16Instances + 1);
  leaves.m_u16Created = static_cast<std::uint16_t>(leaves.m_u16Created + 1);
  return LightLeafRef(leaf);
}

// Replaces the whole hot spot class with this single record, so it must run before anything that
// appends hot spots. The spot sits 0.5 along the y axis with an identity rotation.
void AddHandHotSpot(kwn::LevelFile& level, KwnObjectRef figure, std::uint8_t bone) {
  kwn::KwnBytes out;
  out.Ref(figure).U8(bone).F32(0.0f).F32(0.5f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
  level.Class(kFamilyLogic, kHotSpotClass) = kwn::Created(1, 1, {out.Take()});
}

}  // namespace sample
