#include "tools/samplegame/heroes.h"

#include <cstdio>

#include "tests/support/hero_writer.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/hero_figures.h"
#include "tools/samplegame/hero_footsteps.h"
#include "tools/samplegame/hero_sounds.h"
#include "tools/samplegame/hero_volumes.h"
#include "tools/samplegame/pylons.h"
#include "tools/samplegame/spawn.h"
#include "tools/samplegame/twister.h"
#include "tools/samplegame/water_fx.h"

namespace sample {

namespace {

// How a follower keeps formation: it stands when within 2.5 of its leader and
// outside its front cone (or beyond 1.8), stops within 0.3 of its slot, brakes
// by 2 near it down to 1, catches up over 4; other heroes' goals keep it 0.6
// away; it is placed across a transition after 2 s; a resync farther than 1.5
// is a visible jump; it stops exactly within 0.1 of a point it was sent to;
// it turns twice as fast while crossing a transition (a factor of 0 would
// leave a follower facing away from a passage unable to turn to it).
void AddFollowerTuning(herow::HeroSpec& hero) {
  hero.m_TuningValues.insert(hero.m_TuningValues.end(), {{20, 2.5f}, {21, 1.8f}, {27, 0.3f}, {28, 0.1f}, {29, 0.6f},
                                                         {30, 2.0f}, {31, 1.0f}, {32, 4.0f}, {37, 0.6f}, {43, 2.0f},
                                                         {72, 1.5f}, {79, 1.0f}, {81, 2.0f}});
}

// Hero i's hot spots on its figure's bones (the team's hot-spot table: the
// ground point and the head, both feet, both hands, the first extra shadow on
// the hips, the hands again as the rope's grips 15 and 16 and as the strikes' 18 (left, the
// left jab 45) and 19 (right, the right jab 48); hero 2's small table has the first four alone, its
// shadow cast from the ground point), appended to the level's hot spots;
// answers the hero's hot-spot array.
constexpr std::uint32_t kHeroHotSpotClass = 173;  // family 12: CSGHotSpot
std::vector<KwnObjectRef> AddHeroHotSpots(kwn::LevelFile& level, std::uint32_t i) {
  // Bones: 0 hips, 1 body, 2 and 3 the arms, 4 and 5 the legs (hero_figures.cpp).
  struct Spot {
    std::uint8_t bone;
    float x, y, z;  // from the bone's joint
  };
  // Kind 0 is the figure's place on the ground: under the hips by their rest
  // height, so it follows the body when an animation moves the hips (a held
  // hero is posed from it).
  constexpr Spot kGround{0, 0.0f, -0.85f, 0.0f}, kHips{0, 0.0f, 0.0f, 0.0f}, kHead{1, 0.0f, 0.73f, 0.0f};
  constexpr Spot kFootL{4, 0.0f, -0.81f, 0.06f}, kFootR{5, 0.0f, -0.81f, 0.06f};
  constexpr Spot kHandL{2, 0.0f, -0.56f, 0.0f}, kHandR{3, 0.0f, -0.56f, 0.0f};
  const std::uint8_t count = herow::TableCount(0, static_cast<std::uint8_t>(i), 0);
  std::vector<KwnObjectRef> refs(count, kKwnNullRef);
  const auto add = [&](std::uint8_t index, const Spot& spot) {
    if (index >= count) return;
    kwn::KwnBytes out;
    out.Ref(HeroNodeOf(i)).U8(spot.bone).F32(spot.x).F32(spot.y).F32(spot.z).F32(0.0f).F32(0.0f).F32(0.0f).F32(1.0f);
    const std::uint32_t spotIndex = level.AppendCreated(kFamilyLogic, kHeroHotSpotClass, out.Take());
    refs[index] = MakeKwnObjectRef(kFamilyLogic, kHeroHotSpotClass, spotIndex);
  };
  add(0, kGround);
  add(1, kHead);
  if (i == 2) {
    add(2, kFootL);
    add(3, kFootR);
  } else {
    add(6, kFootL);
    add(7, kFootR);
    add(2, kHandL);
    add(3, kHandR);
    add(8, kHips);
    // The hands again as the tug of war's grips on the rope (15 the front hand, 16 the back one).
    add(15, kHandR);
    add(16, kHandL);
    // The hands the plain strikes outside a fight hang the attack sphere on.
    add(18, kHandL);
    add(19, kHandR);
  }
  return refs;
}

}  // namespace

KwnObjectRef HeroNodeOf(std::uint32_t i) {
  return HeroFigureRef(i);
}

bool AddSampleHeroNodes(kwn::LevelFile& level) {
  kwn::ClassEntry& movables = level.Class(kFamilySceneNode, kMovableClass);
  if (movables.m_InstanceData.size() != kHeroNodeIndex1) {
    std::fprintf(stderr, "samplegame: the heroes' nodes are to be movables %u and %u, not from %zu\n", kHeroNodeIndex1,
                 kHeroNodeIndex1 + 1, movables.m_InstanceData.size());
    return false;
  }
  std::vector<kwn::Bytes> nodes = movables.m_InstanceData;
  nodes.push_back(kwn::MovableRecord(-50.0f, 0.5f, 1.5f));
  nodes.push_back(kwn::MovableRecord(-50.0f, 0.5f, -1.5f));
  const auto count = static_cast<std::uint16_t>(nodes.size());
  movables = kwn::Created(count, count, std::move(nodes));
  return true;
}

void AddSampleHeroes(kwn::LevelFile& level, KwnObjectRef bundle, KwnObjectRef root,
                     const std::vector<KwnObjectRef>& footstepGeometries) {
  const std::vector<KwnObjectRef> footsteps = AddSampleHeroFootsteps(level, footstepGeometries);
  herow::TeamSpec team;
  team.m_u8Mode = 0;
  for (std::uint32_t i = 0; i < kHeroCount; ++i) team.m_Heroes.push_back(HeroRef(i));
  for (std::uint32_t i = 0; i < kHeroCount; ++i) team.m_CurrentNodes.push_back(HeroNodeOf(i));
  // A hero that leads is tracked even when not current: both heroes of the two-player game.
  for (std::uint32_t i = 0; i < kHeroCount; ++i) team.m_LeaderNodes.push_back(HeroNodeOf(i));
  team.m_TwisterTimer = TwisterRef();
  team.m_CursorFxData = TargetCursorDataRef();
  team.m_Base = kwn::GroupRecord({}, kKwnNullRef, root, kKwnNullRef, bundle, kKwnNullRef, HeroRef(0));
  kwn::KwnBytes teamBytes;
  herow::WriteTeam(teamBytes, team);
  level.Class(kFamilyGroup, kHeroTeamClass) = kwn::Created(1, 1, {teamBytes.Take()});

  std::vector<kwn::Bytes> heroes;
  for (std::uint32_t i = 0; i < kHeroCount; ++i) {
    herow::HeroSpec hero;
    hero.m_Team = HeroTeamRef();
    hero.m_u8TeamIndex = static_cast<std::uint8_t>(i);
    hero.m_u8LeaderIndex = 0;
    hero.m_u8PlayerSlot = i == 0 ? 0 : 255;
    // Hero 0 stands where the game manager's walk starts; the others beside it.
    hero.m_Start.m_vPosition = CKVector3{-50.0f, 0.5f, i == 0 ? 0.0f : (i == 1 ? 1.5f : -1.5f)};
    hero.m_Start.m_vDirection = CKVector3{0.0f, 0.0f, 1.0f};
    hero.m_Start.m_u8LeaderIndex = 0;
    hero.m_Start.m_u8PlayerSlot = hero.m_u8PlayerSlot;
    hero.m_Start.m_u8StartsDisabled = 0;
    // Step tolerance 0.45 (the level's step is 0.3), ground and air acceleration, gravity 20 down to
    // a fall of 15 a second, head room, the jump grace, the wall sweep's raise (over the step),
    // radius, full bank speed, head height, node catch-up, the deepest drop walked off (the 2.8
    // one is, the pit's 4 is refused).
    hero.m_TuningValues = {{2, 0.45f}, {3, 30.0f}, {4, 12.0f}, {5, 20.0f}, {6, -15.0f}, {8, 1.8f},
                           {9, 0.2f},  {11, 0.35f}, {12, 0.4f}, {13, 6.0f}, {36, 1.6f}, {41, 4.0f},
                           {65, 3.0f}, {77, 5.0f}, {78, 40.0f}};
    // The other movement states: the steep time, slide speed, sideways factor and acceleration;
    // the swim depth, buoyancy and vertical factor; the teeter time and the hop back's speed,
    // lift and deceleration.
    hero.m_TuningValues.insert(hero.m_TuningValues.end(), {{14, 0.5f}, {15, 5.0f}, {16, 0.5f}, {17, 20.0f},
                                                           {33, 0.4f}, {34, 3.0f}, {35, 1.0f}, {66, 0.8f},
                                                           {67, 4.0f}, {68, 3.0f}, {69, 12.0f}});
    AddFollowerTuning(hero);
    // Hero 0's dangerous grounds: a fall deeper than 4 kills; knocked back at 5 and up at 4,
    // slowing at 6 a second.
    if (i == 0) {
      hero.m_TuningValues.insert(hero.m_TuningValues.end(), {{70, 4.0f}, {76, 6.0f}});
      hero.m_TuningVectors = {{1, CKVector3{5.0f, 4.0f, 1.0f}}};
    }
    // Selectable, can move, can jump, sharp turns, wall sweep, rides moving grounds, node lag;
    // the steep test at 30 degrees, can swim, refused drops.
    hero.m_TuningBytes = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {7, 1}, {8, 1}, {16, 1}, {10, 1}, {32, 30}, {15, 1}, {21, 1}};
    // Steps where the walk and the run put a foot down (a quarter and three
    // quarters through the cycle), and the hands' steps along the ledge.
    hero.m_TuningBytes.insert(hero.m_TuningBytes.end(), {{33, 25}, {34, 75}, {35, 25}, {36, 75}});
    // The basic attack (a jab, one step), started on a release of control 5 or by an event that
    // steers the hero (the arena's computer fighter).
    hero.m_TuningBytes.insert(hero.m_TuningBytes.end(), {{22, 1}, {23, 1}});
    // Hero 0 grabs ledges, shimmies and climbs up: it hangs 0.1 from the wall
    // with its feet 1.5 under the top, shimmies at 1.5 a second, settles in
    // 0.2 s, lets go of a ledge it cannot climb after 1 s and grabs again
    // 0.5 s after a release; a jump off backwards leaves at 3 out and 5 up.
    if (i == 0) {
      hero.m_TuningBytes.insert(hero.m_TuningBytes.end(), {{17, 1}, {18, 1}, {20, 1}});
      hero.m_TuningValues.insert(hero.m_TuningValues.end(), {{47, 0.1f}, {48, 1.5f}, {49, 1.5f}, {51, 3.0f},
                                                             {52, 5.0f}, {53, 6.0f}, {55, 1.0f}, {59, 0.2f},
                                                             {62, 0.5f}});
    }
    // Standing, walking (a light push), running (most of the way); two jumps, the second lower.
    hero.m_Bands = {{0.0f, 0, 1}, {2.5f, 60, 1}, {6.0f, 200, 1}, {0.0f, 255, 0}, {0.0f, 255, 0}, {0.0f, 255, 0}};
    hero.m_JumpSpeeds = {8.0f, 6.0f};
    hero.m_SoundBank = HeroSoundBankRef();
    // Splashes where it enters the water, ripples behind it while it wades or swims; the
    // target cursor over what it aims at.
    hero.m_SplashFxData = WaterSplashDataRef();
    hero.m_WakeFxData = WaterWaveDataRef();
    hero.m_CursorFxData = TargetCursorDataRef();
    // Two short bolts either side of it when it parries a blow.
    hero.m_LineFxData = ParryLineDataRef();
    // The drawn figure's main layer and the animations the states play.
    hero.m_aRefs[5] = HeroLayerRefs(i);
    hero.m_AnimTable = HeroAnimationTableRef();
    // The level's blob-shadow component casts each hero's shadow: the game
    // layer's from its first shadow hot spot (the base hero's own stays off).
    hero.m_ShadowNode = MakeKwnObjectRef(kFamilyComponent, kShadowComponentClass, 0);
    hero.m_ShadowNodes = {hero.m_ShadowNode};
    hero.m_aRefs[0] = AddHeroHotSpots(level, i);
    // The first effect node puffs at each step on dry ground.
    if (i < footsteps.size()) hero.m_aRefs[1] = {footsteps[i]};
    // The attack volume its blows land with.
    hero.m_aRefs[2] = AddHeroAttackVolumes(level, i, hero.m_u8Kind, &hero.m_VolumeRadii);
    // The body sphere balls and ball spawners feel it by.
    AddHeroBodyVolume(level, i, &hero.m_aRefs[2], &hero.m_VolumeRadii);
    const KwnObjectRef next = i + 1 < kHeroCount ? HeroRef(i + 1) : kKwnNullRef;
    hero.m_Base = kwn::HookRecord({0, 0, next}, next, kKwnNullRef, HeroNodeOf(i));
    kwn::KwnBytes bytes;
    herow::WriteHero(bytes, hero);
    heroes.push_back(bytes.Take());
  }
  level.Class(kFamilyHook, kHeroClass) = kwn::Created(kHeroCount, kHeroCount, std::move(heroes));
}

}  // namespace sample
