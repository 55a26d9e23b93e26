// The frog event's balls on the hero ball: their type chains, the bomb's block in every mode, the
// fuse (lit on the ground, blinking faster, exploding once where it was hidden), the colliding
// volume on at each respawn and off at each hide, the activation reset; and the hero ball's play as
// the event uses it (a kick's arc, a wall touch for one frame, the burst with no ground below, the
// ball a hero walks into held by him until it is kicked).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/sound_dictionary.h"
#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"
#include "game/events/event_balls.h"
#include "game/flow/zq_game_manager.h"
#include "render/bounding_volume.h"
#include "render/geometry.h"
#include "render/sg_node.h"
#include "tests/game/events/event_ball_record.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/collision_world.h"

namespace {

constexpr float kBallStep = 1.0f / 50.0f;

struct EventBalls : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    m_pCollision = std::make_unique<collision_world::FlatCollisionGround>();
    ASSERT_NE(m_pCollision->GetService(), nullptr);
  }
  void TearDown() override {
    m_pCollision.reset();
    HeroFixture::TearDown();
  }
  std::int32_t LoadInMode(CKObject& object, const kwn::Bytes& bytes, std::uint32_t mode) {
    m_Bytes = bytes;
    CKMemoryBlock block;
    block.Borrow(m_Bytes.data(), static_cast<std::int32_t>(m_Bytes.size()));
    CKMemoryStream in;
    in.SetAccessMode(kAccessRead);
    EXPECT_TRUE(in.Open(&block, 0, 0));
    in.SetReferenceHooks(&m_Refs, nullptr);
    const std::int32_t result = object.Load(&in, mode);
    in.Close();
    return result;
  }
  kwn::Bytes SaveInMode(CKObject& object, std::uint32_t mode) {
    CKMemoryBlock block;
    block.Init(4096, 1024);
    CKMemoryStream out;
    out.SetAccessMode(kAccessWrite);
    EXPECT_TRUE(out.Open(&block, 0, 0));
    out.SetReferenceHooks(nullptr, &m_Refs);
    EXPECT_EQ(object.Save(&out, mode), 1);
    kwn::Bytes bytes(block.GetData(), block.GetData() + out.Tell());
    out.Close();
    return bytes;
  }
  // Frames of the ball, `step` seconds each.
  void Run(CKHkHeroBall& ball, int frames, float step = kBallStep) {
    for (int f = 0; f < frames; ++f) {
      m_fTime += step;
      m_Clock.At(m_fTime, step);
      ball.Update(&m_Clock);
    }
  }
  // A bomb in play resting on the floor, so that its fuse is lit at the first frame: `fuse`
  // seconds left, blinking below `threshold`.
  void LightBomb(CKHkCrapombeBall& bomb, float fuse, float threshold, float frequency, float step) {
    bomb.m_fFuseTime = fuse;
    bomb.m_fBlinkThreshold = threshold;
    bomb.SetBlink(frequency, step);
    const CKVector3 at{1.0f, bomb.m_fStartRadius, 3.0f};
    bomb.Respawn(&at);
    ASSERT_TRUE(bomb.m_u32Flags & CKHkHeroBall::kFlagOnGround);
  }

  std::unique_ptr<collision_world::FlatCollisionGround> m_pCollision;  // a floor at height 0
  herotest::TestClock m_Clock;
  kwn::Bytes m_Bytes;
  float m_fTime = 0.0f;
};

TEST_F(EventBalls, AnswerTheirTypeChains) {
  CKHkFrogBall frog;
  CKHkCrapombeBall bomb;
  for (const TypeId type : {2u, 766u, 1022u, 3458u, 5634u, 12u}) {
    EXPECT_TRUE(frog.IsKindOf(type)) << type;
    EXPECT_TRUE(bomb.IsKindOf(type)) << type;
  }
  EXPECT_TRUE(frog.IsKindOf(8258));
  EXPECT_FALSE(frog.IsKindOf(8322));
  EXPECT_TRUE(bomb.IsKindOf(8322));
  EXPECT_FALSE(bomb.IsKindOf(8258));
  EXPECT_FALSE(frog.IsKindOf(9474)) << "not an event";
  EXPECT_EQ(frog.GetClassId(), 129u);
  EXPECT_EQ(bomb.GetClassId(), 130u);
}

TEST_F(EventBalls, TheBombReadsItsBlockInEveryModeAndWritesTheSameBytes) {
  CKSoundDictionaryID sounds;
  const KwnObjectRef soundsRef = m_Refs.Name(&sounds);
  const auto block = [soundsRef](kwn::KwnBytes& b) {
    b.F32(4.0f).F32(1.5f).F32(0.25f).U8(1).F32(7.0f).F32(8.0f).F32(9.0f).Ref(soundsRef);
  };
  CKBoundingSphere volume;
  kwn::KwnBytes level;
  balltest::BallValues values;
  values.m_fGravity = 9.5f;
  values.m_Volume = m_Refs.Name(&volume);
  balltest::WriteHeroBallRecord(level, values);
  block(level);
  CKHkCrapombeBall bomb;
  ASSERT_EQ(LoadInMode(bomb, level.Take(), kModeLevel), 1);
  EXPECT_EQ(bomb.GetGravity(), 9.5f) << "the hero ball's record first";
  EXPECT_EQ(bomb.m_fFuseTime, 4.0f);
  EXPECT_EQ(bomb.m_fBlinkThreshold, 1.5f);
  EXPECT_EQ(bomb.m_fSpareFactor, 0.25f);
  EXPECT_EQ(bomb.m_u8Exploded, 1);
  EXPECT_EQ(bomb.m_vExplosionPoint.z, 9.0f);
  EXPECT_EQ(bomb.m_pTickSounds, &sounds);

  // A save block (mode 4): the block alone; its reference's four bytes are read but name nothing.
  kwn::KwnBytes save;
  save.F32(2.0f).F32(0.5f).F32(1.0f).U8(0).F32(1.0f).F32(1.0f).F32(1.0f).Ref(soundsRef);
  CKHkCrapombeBall other;
  ASSERT_EQ(LoadInMode(other, save.Take(), 4), 1);
  EXPECT_EQ(other.m_fFuseTime, 2.0f);
  EXPECT_EQ(other.m_pTickSounds, nullptr);

  for (const std::uint32_t mode : {static_cast<std::uint32_t>(kModeLevel), 4u}) {
    const kwn::Bytes written = SaveInMode(bomb, mode);
    ASSERT_EQ(written.size(), CKHkCrapombeBall::kBlockBytes) << "mode " << mode;
    kwn::KwnBytes expected;
    block(expected);
    EXPECT_EQ(written, expected.Take()) << "mode " << mode << ": the 32-bit reference, not a pointer";
  }

  for (const std::size_t cut : {std::size_t{0}, std::size_t{12}, std::size_t{28}}) {
    kwn::KwnBytes b;
    block(b);
    kwn::Bytes bytes = b.Take();
    bytes.resize(cut);
    CKHkCrapombeBall cutBomb;
    EXPECT_EQ(LoadInMode(cutBomb, bytes, 4), 0) << "a block cut at " << cut;
  }
  kwn::KwnBytes shortHero;
  balltest::WriteHeroBallRecord(shortHero);
  kwn::Bytes bytes = shortHero.Take();
  bytes.resize(bytes.size() - 10);
  CKHkFrogBall frog;
  EXPECT_EQ(LoadInMode(frog, bytes, kModeLevel), 0) << "a hero-ball record cut short";
}

TEST_F(EventBalls, AFreshBombWaitsForItsFuseThenRunsDownToItsFuseTime) {
  CKHkCrapombeBall bomb;
  bomb.m_fFuseTime = 3.0f;
  bomb.m_fBlinkThreshold = 1.0f;
  const CKVector3 at{0.0f, 3.0f, 0.0f};
  bomb.Respawn(&at);
  EXPECT_EQ(bomb.m_fLifeTimer, CKHkCrapombeBall::kNoFuse);
  Run(bomb, 100);  // no gravity: it hangs above the floor
  EXPECT_EQ(bomb.m_fLifeTimer, CKHkCrapombeBall::kNoFuse) << "unlit: no count-down";
  EXPECT_EQ(bomb.m_u8Exploded, 0);
  // It falls: the fuse is lit in the frame it comes down on the floor (ground bit 13).
  bomb.SetTuning(CKHkHeroBall::kItemGravity, 10.0f);
  int frames = 0;
  for (; frames < 100 && !(bomb.m_u32Flags & CKHkHeroBall::kFlagOnGround); ++frames) {
    EXPECT_EQ(bomb.m_fLifeTimer, CKHkCrapombeBall::kNoFuse) << "in the air";
    Run(bomb, 1);
  }
  ASSERT_LT(frames, 100);
  EXPECT_EQ(bomb.m_fLifeTimer, 3.0f);
  EXPECT_EQ(bomb.m_fLifeTime, 3.0f) << "the life given at respawn too";
  Run(bomb, 50);
  EXPECT_NEAR(bomb.m_fLifeTimer, 2.0f, 1e-4f);
}

TEST_F(EventBalls, ABombWithTheLargestFuseNeverBlinksOrExplodes) {
  CKHkCrapombeBall bomb;
  LightBomb(bomb, CKHkCrapombeBall::kNoFuse, 2.0f, 10.0f, 1.0f);
  Run(bomb, 5000, 0.1f);
  EXPECT_EQ(bomb.m_u32Blinks, 0u);
  EXPECT_EQ(bomb.m_u8Exploded, 0);
  EXPECT_TRUE(bomb.m_u32Flags & CKHkHeroBall::kFlagInPlay);
}

TEST_F(EventBalls, BlinksComeFasterWithAPositiveStepEvenlyWithoutAndNeverAtFrequencyZero) {
  struct Case {
    float m_fFrequency, m_fStep;
    std::uint32_t m_u32Blinks;  // in the last two seconds of a three-second fuse, frames of 0.02 s
  };
  // Period 0.5: a blink when more than 0.5 s has passed since the last (the first at once).
  const Case cases[] = {{2.0f, 0.0f, 4}, {2.0f, 2.0f, 20}, {0.0f, 0.0f, 0}, {0.0f, 5.0f, 0}};
  for (const Case& c : cases) {
    CKHkCrapombeBall bomb;
    LightBomb(bomb, 3.0f, 2.0f, c.m_fFrequency, c.m_fStep);
    bomb.m_fSinceBlink = 1.0f;  // the first blink is due
    std::vector<float> at;
    for (int f = 0; f < 149; ++f) {
      const std::uint32_t before = bomb.m_u32Blinks;
      Run(bomb, 1);
      if (bomb.m_u32Blinks != before) at.push_back(m_fTime);
    }
    EXPECT_EQ(bomb.m_u32Blinks, c.m_u32Blinks) << c.m_fFrequency << " step " << c.m_fStep;
    for (std::size_t i = 2; i < at.size(); ++i) {
      const float previous = at[i - 1] - at[i - 2], gap = at[i] - at[i - 1];
      if (c.m_fStep == 0.0f) {
        EXPECT_NEAR(gap, previous, 1e-3f) << "a constant rate";
      } else {
        EXPECT_LT(gap, previous + 1e-4f) << "faster and faster";
      }
    }
    EXPECT_EQ(bomb.m_u8Exploded, 0);
  }
}

TEST_F(EventBalls, AnExplodedBombIsMarkedOnceOutOfPlayWithWhereItWasAsItsPoint) {
  CKHkCrapombeBall bomb;
  bomb.m_vSpawnPoint = CKVector3{-50.0f, 0.0f, 0.0f};
  LightBomb(bomb, 0.1f, 0.0f, 0.0f, 0.0f);
  Run(bomb, 4);
  EXPECT_EQ(bomb.m_u8Exploded, 0);
  Run(bomb, 2);
  EXPECT_EQ(bomb.m_u8Exploded, 1);
  EXPECT_FALSE(bomb.m_u32Flags & CKHkHeroBall::kFlagInPlay);
  EXPECT_EQ(bomb.m_vExplosionPoint.x, 1.0f) << "where it burst, not its spawn point";
  EXPECT_EQ(bomb.m_vExplosionPoint.z, 3.0f);
  EXPECT_EQ(bomb.m_vPosition.x, -50.0f);
  const CKVector3 again{4.0f, 0.0f, 4.0f};
  bomb.Respawn(&again);
  EXPECT_EQ(bomb.m_u8Exploded, 0);
  EXPECT_EQ(bomb.m_vExplosionPoint.x, 0.0f);
  EXPECT_EQ(bomb.m_fLifeTimer, CKHkCrapombeBall::kNoFuse);

  // Hidden by whoever holds it: the hiding place is the explosion point.
  CKHkCrapombeBall held;
  const CKVector3 hand{6.0f, 2.5f, -1.0f};
  held.Respawn(&hand);
  held.SetHidden(true);
  EXPECT_EQ(held.m_vExplosionPoint.x, 6.0f);
  EXPECT_EQ(held.m_vExplosionPoint.y, 2.5f);
  EXPECT_EQ(held.m_u8Exploded, 0) << "hidden is not exploded";
}

TEST_F(EventBalls, TheVolumeCollidesFromEachRespawnToEachHideWhateverTheArgument) {
  CKBoundingSphere frogVolume, bombVolume;
  CKHkFrogBall frog;
  CKHkCrapombeBall bomb;
  frog.m_pVolume = &frogVolume;
  bomb.m_pVolume = &bombVolume;
  for (CKHkHeroBall* ball : {static_cast<CKHkHeroBall*>(&frog), static_cast<CKHkHeroBall*>(&bomb)}) {
    const CKVector3 at{0.0f, 1.0f, 0.0f};
    ball->Respawn(&at);
    EXPECT_TRUE(ball->m_pVolume->m_u8VolumeFlags & kVolumeColliding);
    EXPECT_TRUE(ball->m_pVolume->m_u8VolumeFlags & kVolumeActive);
    ball->SetHidden(false);
    EXPECT_FALSE(ball->m_pVolume->m_u8VolumeFlags & kVolumeColliding) << "shown, and still off";
    EXPECT_TRUE(ball->m_u32Flags & CKHkHeroBall::kFlagInPlay);
    ball->Respawn(&at);
    ball->SetHidden(true);
    EXPECT_FALSE(ball->m_pVolume->m_u8VolumeFlags & (kVolumeColliding | kVolumeActive));
  }
  const CKVector3 at{2.0f, 3.0f, 4.0f};
  frog.Respawn(&at);
  EXPECT_EQ(frog.m_vPreviousPosition.x, 2.0f);
  frog.Push(CKVector3{1.0f, 0.0f, 0.0f}, 5.0f);
  Run(frog, 1);
  EXPECT_EQ(frog.m_vPreviousPosition.x, 2.0f) << "where it was when the frame began";
  EXPECT_NEAR(frog.m_vPosition.x, 2.1f, 1e-5f);
  Run(frog, 1);
  EXPECT_NEAR(frog.m_vPreviousPosition.x, 2.1f, 1e-5f);
}

TEST_F(EventBalls, ActivationMakesTheBombsPartsOpaqueWhiteAndClearsItsMark) {
  CGeometry parts[2];
  parts[0].SetColour(0x80FF0000u);
  parts[0].m_u32RenderFlags = kGeometryTranslucent;
  parts[1].SetColour(0xFF00FF00u);
  parts[0].m_pExtraRef = &parts[1];
  CNode node;
  node.SetRenderables(&parts[0]);
  CKHkCrapombeBall bomb;
  bomb.m_pNode = &node;
  bomb.m_u8Exploded = 1;
  bomb.m_fSpareFactor = 0.0f;
  bomb.m_fSinceBlink = 3.0f;
  bomb.m_vExplosionPoint = CKVector3{1.0f, 1.0f, 1.0f};
  bomb.Activate();
  for (const CGeometry& part : parts) {
    EXPECT_EQ(part.GetColour(), 0xFFFFFFFFu);
    EXPECT_FALSE(part.m_u32RenderFlags & kGeometryTranslucent);
  }
  EXPECT_EQ(bomb.m_u8Exploded, 0);
  EXPECT_EQ(bomb.m_fSpareFactor, 1.0f);
  EXPECT_EQ(bomb.m_fSinceBlink, 0.0f);
  EXPECT_EQ(bomb.m_vExplosionPoint.x, 0.0f);
  EXPECT_FALSE(bomb.m_u32Flags & CKHkHeroBall::kFlagInPlay) << "hidden after activation";
  bomb.Deactivate();
  node.SetRenderables(nullptr);
  parts[0].m_pExtraRef = nullptr;
}

}  // namespace

// The hero ball on a flat ground at height 0 with the game manager's hero team.
struct HeroBallOnGround : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    m_pGround = std::make_unique<collision_world::FlatCollisionGround>();
    g_pYellowPages->m_pGameManager = &m_Game;
  }
  void TearDown() override {
    m_Game.m_apGroups[1] = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    m_pGround.reset();
    HeroFixture::TearDown();
  }
  void Run(CKHkHeroBall& ball, int frames) {
    for (int f = 0; f < frames; ++f) {
      m_fTime += kBallStep;
      m_Clock.At(m_fTime, kBallStep);
      ball.Update(&m_Clock);
    }
  }
  std::unique_ptr<collision_world::FlatCollisionGround> m_pGround;
  CKZqGameManager m_Game;
  herotest::TestClock m_Clock;
  float m_fTime = 0.0f;
};

TEST_F(HeroBallOnGround, AThrownBallFliesItsArcAndAWallTouchLastsOneFrame) {
  CKHkFrogBall ball;
  ball.SetTuning(CKHkHeroBall::kItemGravity, 10.0f);
  ball.SetTuning(CKHkHeroBall::kItemKickAngleLow, 45.0f);
  const CKVector3 at{0.0f, 10.0f, 0.0f};
  ball.Respawn(&at);
  const CKVector3 dir = ball.ThrowDirection(CKVector3{0.0f, 0.0f, 2.0f}, 0);
  EXPECT_NEAR(dir.z, 0.70710677f, 1e-5f);
  EXPECT_NEAR(dir.y, 0.70710677f, 1e-5f);
  EXPECT_EQ(dir.x, 0.0f);
  ball.Push(dir, 10.0f);
  Run(ball, 50);
  EXPECT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagLaunched);
  // One second of flight: z = 7.07, y = 10 + 7.07 - 10 / 2 within the frame steps' error.
  EXPECT_NEAR(ball.m_vPosition.z, 7.0710677f, 1e-3f);
  EXPECT_NEAR(ball.m_vPosition.y, 12.07f, 0.15f);
  CKVector3 point, normal;
  EXPECT_FALSE(ball.GetWallContact(&point, &normal));
  ball.m_u32Flags |= CKHkHeroBall::kFlagWallContact;
  ball.m_vWallPoint = CKVector3{1.0f, 2.0f, 3.0f};
  EXPECT_TRUE(ball.GetWallContact(&point, &normal));
  EXPECT_EQ(point.y, 2.0f);
  Run(ball, 1);
  EXPECT_FALSE(ball.GetWallContact(&point, &normal)) << "cleared at the next update";
}

// Off the ground's edge nothing lies below: the ball bursts once that has lasted 0.25 s, and a
// bomb that bursts so is marked exploded (the event puts it back on the other side).
TEST_F(HeroBallOnGround, ABallWithNoGroundBelowBurstsAfterAQuarterSecond) {
  CKHkFrogBall ball;
  CKHkCrapombeBall bomb;
  bomb.m_fFuseTime = 4.0f;
  for (CKHkHeroBall* b : {static_cast<CKHkHeroBall*>(&ball), static_cast<CKHkHeroBall*>(&bomb)}) {
    b->SetTuning(CKHkHeroBall::kItemGravity, 10.0f);
    const CKVector3 past{200.0f, 3.0f, 0.0f};
    b->Respawn(&past);
    Run(*b, 12);  // 0.24 s
    EXPECT_TRUE(b->m_u32Flags & CKHkHeroBall::kFlagInPlay) << "still falling";
    Run(*b, 2);
    EXPECT_FALSE(b->m_u32Flags & CKHkHeroBall::kFlagInPlay) << "burst";
    EXPECT_EQ(b->m_fLifeTimer, 0.0f);
  }
  EXPECT_EQ(bomb.m_u8Exploded, 1);
  EXPECT_NEAR(bomb.m_vExplosionPoint.x, 200.0f, 1e-4f) << "where it burst";
  // Back over the ground the timer starts again: a ball falling onto it lands.
  const CKVector3 over{10.0f, 3.0f, 0.0f};
  ball.Respawn(&over);
  Run(ball, 100);
  EXPECT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagInPlay);
  EXPECT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagOnGround);
}

// The ball a hero walks into is his while he touches it (bit 14): a leader's, and a follower's
// (the frog's computer opponent) only with level bit 4. Kicked, it is nobody's until it has landed
// and a hero walks into it again.
TEST_F(HeroBallOnGround, AFallingBallLightsItsFuseOnLandingAndIsHeldByTheHeroTouchingItUntilKicked) {
  CKHkCrapombeBall ball;
  ball.SetTuning(CKHkHeroBall::kItemGravity, 10.0f);
  ball.SetTuning(CKHkHeroBall::kItemControlDistance, 2.5f);
  ball.SetTuning(CKHkHeroBall::kItemContactMargin, 0.3f);
  ball.SetTuning(CKHkHeroBall::kItemContactAngle, 70.0f);
  ball.SetTuning(CKHkHeroBall::kItemRestitution, 0.5f);
  ball.SetTuning(CKHkHeroBall::kItemKickAngleLow, 45.0f);
  ball.m_fFuseTime = 4.0f;
  const CKVector3 drop{10.0f, 3.0f, 0.0f};
  ball.Respawn(&drop);
  Run(ball, 100);
  EXPECT_NEAR(ball.m_vPosition.y, ball.m_fRadius, 0.02f) << "resting on the ground";
  EXPECT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagOnGround);
  EXPECT_LE(ball.m_fLifeTimer, 4.0f) << "the fuse runs from the landing";
  EXPECT_EQ(ball.GetHolder(), nullptr) << "no team yet";

  MakeTeam(0, 2, {true, false});
  StartAll();
  m_Game.m_apGroups[1] = m_pTeam;
  Run(ball, 1);
  EXPECT_EQ(ball.GetHolder(), nullptr) << "the heroes stand far away";
  const auto touching = [&](CKHkHero* hero) {
    return CKVector3{ball.m_vPosition.x - 0.5f * hero->GetRadius() - ball.m_fRadius + 0.1f, 0.0f, 0.0f};
  };
  m_Heroes[1]->PlaceAt(touching(m_Heroes[1]), CKVector3{1.0f, 0.0f, 0.0f});
  Run(ball, 1);
  EXPECT_EQ(ball.GetHolder(), nullptr) << "a follower touches it only with bit 4";
  ball.m_u32Flags |= CKHkHeroBall::kFlagFollowersTouch;
  Run(ball, 1);
  EXPECT_EQ(ball.GetHolder(), m_Heroes[1]) << "the computer's hero";
  EXPECT_EQ(CKHkHeroBall::HeldBy(m_Heroes[1]), &ball);
  ball.m_u32Flags &= ~CKHkHeroBall::kFlagFollowersTouch;
  m_Heroes[1]->PlaceAt(CKVector3{-20.0f, 0.0f, 0.0f}, CKVector3{1.0f, 0.0f, 0.0f});
  m_Heroes[0]->PlaceAt(touching(m_Heroes[0]), CKVector3{0.0f, 0.0f, 1.0f});
  Run(ball, 1);
  EXPECT_EQ(ball.GetHolder(), nullptr) << "a hero facing away does not touch it";
  m_Heroes[0]->PlaceAt(touching(m_Heroes[0]), CKVector3{1.0f, 0.0f, 0.0f});
  Run(ball, 1);
  ASSERT_EQ(ball.GetHolder(), m_Heroes[0]);
  EXPECT_EQ(CKHkHeroBall::HeldBy(m_Heroes[0]), &ball);
  EXPECT_EQ(CKHkHeroBall::HeldBy(m_Heroes[1]), nullptr);
  EXPECT_NEAR(ball.m_vPosition.y, ball.m_fRadius, 0.02f) << "on the ground at his feet, not carried";
  // Kicked: in flight and nobody's, though he still stands there, until it has landed. A team on
  // hold kicks nothing (the frog lets its team play at "go").
  m_pTeam->SetTeamOnHold(true);
  ball.Push(ball.ThrowDirection(CKVector3{1.0f, 0.0f, 0.0f}, 0), 3.0f);
  Run(ball, 1);
  EXPECT_EQ(ball.GetHolder(), m_Heroes[0]) << "on hold";
  EXPECT_FALSE(ball.m_u32Flags & CKHkHeroBall::kFlagLaunched);
  m_pTeam->SetTeamOnHold(false);
  ball.Push(ball.ThrowDirection(CKVector3{1.0f, 0.0f, 0.0f}, 0), 3.0f);
  Run(ball, 1);
  EXPECT_EQ(ball.GetHolder(), nullptr);
  EXPECT_EQ(CKHkHeroBall::HeldBy(m_Heroes[0]), nullptr);
  EXPECT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagLaunched);
  for (int f = 0; f < 200 && (ball.m_u32Flags & CKHkHeroBall::kFlagLaunched); ++f) {
    EXPECT_EQ(ball.GetHolder(), nullptr);
    Run(ball, 1);
  }
  EXPECT_FALSE(ball.m_u32Flags & CKHkHeroBall::kFlagLaunched) << "landed";
  EXPECT_GT(ball.m_vPosition.x, 10.5f) << "away along the kick";
}
