// The enemy soldier: the frame's order and state switch, hurt contacts and hit sides, the
// messages and operations others call, the animation channels, the attack sounds and its
// level record.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/runtime/clock.h"
#include "game/common/game_utils.h"
#include "game/common/hit_record.h"
#include "game/common/hit_request.h"
#include "render/anim_node.h"
#include "gfx/world/anim.h"
#include "game/enemies/enemy_cpnt.h"
#include "game/enemies/enemy_model.h"
#include "game/enemies/zq_enemy.h"
#include "physics/collision/contact_report.h"
#include "render/anim_controller.h"
#include "render/bounding_volume.h"
#include "tests/support/byte_stream.h"
#include "tests/support/enemy_kwn_writer.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/list_refs.h"
#include "game/enemies/quake_cpnt.h"

namespace {

// Time moves only through Step, which sets the length of channel 0's step; GetTime stays at 0.
// Updates without a new Step reuse the last length.
class StepClock : public CKClock {
 public:
  StepClock() {
    for (std::uint32_t i = 0; i < kClockChannelCount; ++i) m_afTotal[i] = m_afPrevious[i] = m_afStep[i] = 0.0f;
    m_fLastTime = -1.0f;
  }
  float GetTime() override { return 0.0f; }
  void Step(float dt) { m_afStep[0] = dt; }
};

// A soldier whose slots say when they run.
class TracedEnemy : public CKHkZqEnemy {
 public:
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  std::uint32_t GetClassId() const override { return 25; }
  void DeletingDestructor(std::uint32_t) override {}
  // This override and the ones below note their name and do none of the soldier's work. What a
  // test reads from m_Trace is thus the order in which Update and Kill call them.
  void ProcessContacts() override { m_Trace.push_back("contacts"); }
  bool ReactToHits(CKClock*) override {
    m_Trace.push_back("reaction");
    return m_bReacts;
  }
  void Decide(CKClock*) override { m_Trace.push_back("decision"); }
  // Records the state, the mode and the other state. On a leave, the other one is the state to
  // come, and on an enter it is the state just left. The mode is used as an index into three
  // names, so it must be update, enter or leave, numbered 0 to 2.
  std::uint8_t State(std::uint8_t state, CKClock*, std::uint32_t mode, std::uint8_t other) override {
    static const char* const kModes[] = {"update", "enter", "leave"};
    m_Trace.push_back("state " + std::to_string(state) + " " + kModes[mode] + " " + std::to_string(other));
    // Only an update may ask for a new state, through m_u8Next. Enter and leave hand back the
    // state they were given.
    return mode == kStateUpdate ? m_u8Next : state;
  }
  void UpdateEffects(CKClock*) override { m_Trace.push_back("effects"); }
  void ApplyAnimation(CKClock*) override { m_Trace.push_back("animation"); }
  void AgeAttackers(float) override { m_Trace.push_back("attackers"); }
  std::vector<std::string> m_Trace;
  bool m_bReacts = false;
  std::uint8_t m_u8Next = 0;
};

// Runs the soldier's real code. The using lines open the two channel methods to the tests, which
// build the animation channels by hand.
class PlainEnemy : public CKHkZqEnemy {
 public:
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  std::uint32_t GetClassId() const override { return 25; }
  void DeletingDestructor(std::uint32_t) override {}
  using CKHkZqEnemy::CreateAnimChannels;
  using CKHkZqEnemy::RebindAnimChannels;
};

TEST(ZqEnemyFrame, RunsItsStepsInOrderAndSwitchesStateLeavingThenEntering) {
  TracedEnemy enemy;
  StepClock frame;
  frame.Step(0.02f);
  // State 3 asks for 5, so one frame shows the whole switch: the update of 3, its leave and then
  // the enter of 5. The effects and the animation come after the switch and so already work with
  // the new state.
  enemy.m_u8State = 3;
  enemy.m_u8Next = 5;
  enemy.Update(&frame);
  const std::vector<std::string> expected = {"contacts", "reaction", "decision", "state 3 update 3", "state 3 leave 5",
                                             "state 5 enter 3", "effects", "animation", "attackers"};
  EXPECT_EQ(enemy.m_Trace, expected);
  EXPECT_EQ(enemy.GetState(), 5);

  // A reaction that decides skips the decision; a state that keeps itself is not re-entered.
  enemy.m_Trace.clear();
  // m_u8Next is still 5 and the enemy is now in state 5, so this frame asks for the state it
  // already has. Neither leave nor enter may appear in the trace.
  enemy.m_bReacts = true;
  enemy.Update(&frame);
  const std::vector<std::string> kept = {"contacts", "reaction", "state 5 update 5", "effects", "animation", "attackers"};
  EXPECT_EQ(enemy.m_Trace, kept);

  // A stopped enemy does nothing.
  enemy.m_Trace.clear();
  enemy.m_u32LifeFlags |= CKHkZqEnemy::kLifeStopped;
  enemy.Update(&frame);
  EXPECT_TRUE(enemy.m_Trace.empty());
}

TEST(ZqEnemyFrame, KillStopsTheEnemyAndOnlyAHeldOneEntersStateEleven) {
  for (const bool held : {false, true}) {
    TracedEnemy enemy;
    // Both runs start from state 6, so the holder is the only difference between them.
    enemy.m_u8State = 6;
    CKHkZqEnemy holder;
    if (held) enemy.AttachToHolder(&holder);
    enemy.Kill();
    EXPECT_NE(enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeStopped, 0u);
    EXPECT_NE(enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeDoomed, 0u);
    EXPECT_EQ(enemy.m_pHolder, nullptr);
    EXPECT_EQ(enemy.GetState(), held ? 11 : 6) << (held ? "held" : "free");
    if (held) {
      // The switch happens inside Kill, without a frame: the trace holds the leave and the enter
      // but no update, contacts or effects.
      const std::vector<std::string> expected = {"state 6 leave 11", "state 11 enter 6"};
      EXPECT_EQ(enemy.m_Trace, expected);
    }
  }
}

TEST(ZqEnemyMessages, MayBeTargetedOnlyWhileItCanBeHit) {
  PlainEnemy enemy;
  enemy.m_u8State = 1;
  // The answer 0 means the enemy may be targeted and 3 means it may not. The message needs no
  // payload.
  EXPECT_EQ(enemy.HandleMessage(0x402, nullptr), 0);
  enemy.m_u32LifeFlags |= CKHkZqEnemy::kLifeDoomed;
  EXPECT_EQ(enemy.HandleMessage(0x402, nullptr), 3) << "doomed";
  // The doomed flag is removed first, so the refusals in the loop come from the state alone.
  enemy.m_u32LifeFlags = 0;
  for (const std::uint8_t state : {0, 6, 7, 8, 9, 10, 11, 16}) {
    enemy.m_u8State = state;
    EXPECT_EQ(enemy.HandleMessage(0x402, nullptr), 3) << "state " << int(state);
  }
  CKAimPointQuery query;
  // The aim point is the position moved up by 1: a y of 2 comes back as 3.
  enemy.m_Position = CKVector3{1.0f, 2.0f, 3.0f};
  EXPECT_EQ(enemy.HandleMessage(0x400, &query), 0);
  EXPECT_FLOAT_EQ(query.m_vPoint.y, 3.0f) << "raised by 1";
  EXPECT_EQ(enemy.HandleMessage(CKHitRecord::kMessage, nullptr), 1) << "no holder fills the report";
}

// ---- hurt contacts ----------------------------------------------------------------------------------------------------

// A contact between two volumes with a fixed point.
class FixedContact : public CKContactReport {
 public:
  // Both volumes are borrowed and must outlive the contact, so the fixture frees the contact
  // first.
  FixedContact(CKBoundingVolume* a, CKBoundingVolume* b) : m_pA(a), m_pB(b) {}
  CKBoundingVolume* GetFirstVolume() const override { return m_pA; }
  CKBoundingVolume* GetSecondVolume() const override { return m_pB; }
  std::int32_t IsProjectileContact() const override { return 0; }
  const CKVector3* GetContactPoint() const override { return &m_vPoint; }
  const CKVector3* GetNormal() const override { return &m_vNormal; }
  float GetDepth() const override { return 0.0f; }
  CKBoundingVolume* m_pA;
  CKBoundingVolume* m_pB;
  CKVector3 m_vPoint{0.0f, 0.0f, 0.0f};
  CKVector3 m_vNormal{0.0f, 1.0f, 0.0f};

 protected:
  std::uint8_t GetContactIndex() const override { return kNoContact; }
};

// An attacker that fills the report with its attack and hit kind.
class Attacker : public CKObject {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 1; }
  void DeletingDestructor(std::uint32_t) override {}
  // Fills the record and answers 0 for the hit report; anything else gets 1. The payload is used
  // without a null check, so whoever sends this message has to pass a record. The counter shows
  // how often the enemy asked.
  std::int32_t HandleMessage(std::uint16_t id, void* payload) override {
    if (id != CKHitRecord::kMessage) return 1;
    auto* record = static_cast<CKHitRecord*>(payload);
    record->m_u32AttackType = m_u32Attack;
    record->m_u32SubKind = m_u32Kind;
    ++m_u32Reports;
    return 0;
  }
  std::uint32_t m_u32Attack = 1;
  std::uint32_t m_u32Kind = 0;
  std::uint32_t m_u32Reports = 0;
};

struct HurtFixture : ::testing::Test {
  void SetUp() override {
    InitEngineOnce();
    m_pGfx = std::make_unique<playcore_test::GfxEngineScope>();
    m_pOwn = std::make_unique<CKBoundingSphere>();
    m_pPartner = std::make_unique<CKBoundingSphere>();
    m_pContact = std::make_unique<FixedContact>(m_pOwn.get(), m_pPartner.get());
    m_pPartner->m_u16VolumeWord = 0x20;  // an attack
    // The enemy asks the owner of the other volume what kind of attack this was, so the report
    // comes from m_Attacker.
    m_pPartner->m_pOwner = &m_Attacker;
    m_Enemy.m_Volumes = {m_pOwn.get()};
    // The volumes are sorted into groups by a count and a first index. Here the first two groups
    // are empty and the third holds one volume, starting at index 0 of m_Volumes.
    m_Enemy.m_VolumeGroupCounts = {0, 0, 1};
    m_Enemy.m_VolumeGroupFirsts = {0, 0, 0};
    // The contact hangs on the enemy's own volume, and further ones follow through m_pNext.
    // ProcessContacts finds its hits by walking this list.
    m_pOwn->m_pCollisionLink = m_pContact.get();
    m_Enemy.m_u8State = 1;
  }
  void TearDown() override {
    // The enemy's list holds a plain pointer to m_pOwn, so it is emptied before the sphere is
    // freed. The contact goes before the two volumes it points at, and the graphics scope after
    // them.
    m_Enemy.m_Volumes.clear();
    m_pContact.reset();
    m_pPartner.reset();
    m_pOwn.reset();
    m_pGfx.reset();
    ShutdownEngineCore();
  }
  // One contact from an attack volume standing at `from` (the enemy at the origin facing +z).
  void HitFrom(const CKVector3& from) {
    // Without this reset, a second hit by the same attacker would count as a known one and only
    // refresh its mark. No new report would be asked for, and the hit side would stay as it was.
    m_Enemy.m_u8AttackerCount = 0;
    m_pContact->m_vPoint = from;
    game::PlaceNode(m_pPartner.get(), from);
    // The volume was just moved and no scene update runs here, so its world matrix is brought up
    // to date before the contact is read.
    m_pPartner->RefreshWorldMatrix(true);
    m_Enemy.ProcessContacts();
  }
  std::unique_ptr<playcore_test::GfxEngineScope> m_pGfx;
  PlainEnemy m_Enemy;
  std::unique_ptr<CKBoundingSphere> m_pOwn, m_pPartner;
  Attacker m_Attacker;
  std::unique_ptr<FixedContact> m_pContact;
};

TEST_F(HurtFixture, HitSidesFollowThePushDirectionAndTheHitKind) {
  // The side follows from the push, which is the enemy's place minus the attacker's. An attacker
  // at (-1, 0, -1) gives the push (1, 0, 1), as far ahead as sideways, and the tie goes to ahead,
  // side 4. A push of (1, 0, 0) becomes (0, 0, -1) under kind 1 and gives side 0, while kind 2
  // turns it to (0, 0, 1) and gives side 4.
  struct Case {
    const char* name;
    CKVector3 from;
    std::uint32_t attack, kind, side;
  };
  // Push direction = enemy - attacker; the enemy faces +z and its right axis is +x.
  const Case cases[] = {
      {"pushed forwards (hit from behind)", {0, 0, -1}, 1, 0, 4},
      {"pushed backwards (hit from the front)", {0, 0, 1}, 1, 0, 0},
      {"pushed to its left", {1, 0, 0}, 1, 0, 2},
      {"pushed to its right", {-1, 0, 0}, 1, 0, 3},
      {"the diagonal counts as ahead", {-1, 0, -1}, 1, 0, 4},
      {"kind 1 turns the push +90 degrees", {-1, 0, 0}, 1, 1, 0},
      {"kind 2 turns the push -90 degrees", {-1, 0, 0}, 1, 2, 4},
      {"kind 3", {0, 0, 1}, 1, 3, 1},
      {"kind 4", {0, 0, 1}, 1, 4, 5},
      {"attack 27 whatever the kind", {0, 0, 1}, 27, 0, 6},
  };
  for (const Case& c : cases) {
    m_Attacker.m_u32Attack = c.attack;
    m_Attacker.m_u32Kind = c.kind;
    // No case expects 99, so a hit that fails to write its side is noticed and can't pass with the
    // value of the case before.
    m_Enemy.m_u32HitSide = 99;
    HitFrom(c.from);
    EXPECT_EQ(m_Enemy.m_u32HitSide, c.side) << c.name;
    EXPECT_EQ(m_Enemy.m_u8HitRegistered, 1) << c.name;
  }
  m_Attacker.m_u32Attack = 1;
  m_Attacker.m_u32Kind = 7;
  // A hit from the front would normally give side 0. Starting from 2 shows that kind 7 really
  // leaves the field untouched.
  m_Enemy.m_u32HitSide = 2;
  HitFrom(CKVector3{0, 0, 1});
  EXPECT_EQ(m_Enemy.m_u32HitSide, 2u) << "another hit kind keeps the side";
}

TEST_F(HurtFixture, TheSameAttackerTwiceOnlyRefreshesItsMark) {
  FixedContact second{m_pOwn.get(), m_pPartner.get()};
  // The second contact joins the same two volumes and stands behind the first in the list, so one
  // pass meets the same attacker twice.
  m_pContact->m_pNext = &second;
  HitFrom(CKVector3{0, 0, 1});
  EXPECT_EQ(m_Enemy.m_u8AttackerCount, 1);
  EXPECT_EQ(m_Attacker.m_u32Reports, 1u) << "one report for both contacts";
  // Aging: the fresh mark goes first, then the entry.
  m_Enemy.AgeAttackers(0.02f);
  EXPECT_EQ(m_Enemy.m_u8AttackerCount, 1);
  EXPECT_EQ(m_Enemy.m_aAttackers[0].m_u8Fresh, 0);
  m_Enemy.AgeAttackers(0.02f);
  EXPECT_EQ(m_Enemy.m_u8AttackerCount, 0);
  // The second contact is local to this test, while the first belongs to the fixture, so the link
  // is cut before the local one disappears.
  m_pContact->m_pNext = nullptr;
}

TEST_F(HurtFixture, StatesSevenTenAndElevenIgnoreHurtContacts) {
  for (const std::uint8_t state : {7, 10, 11}) {
    m_Enemy.m_u8State = state;
    HitFrom(CKVector3{0, 0, 1});
    EXPECT_EQ(m_Enemy.m_u8HitRegistered, 0) << "state " << int(state);
    EXPECT_EQ(m_Enemy.m_u8AttackerCount, 0) << "state " << int(state);
  }
  // State 2 does register a hit from the same setup, which proves that the zeros above come from
  // the states and not from a contact that was never seen.
  m_Enemy.m_u8State = 2;
  HitFrom(CKVector3{0, 0, 1});
  EXPECT_EQ(m_Enemy.m_u8HitRegistered, 1);
}

TEST_F(HurtFixture, ALethalVolumeDoomsTheEnemy) {
  // The word is replaced, so the volume is lethal and no longer an ordinary attack. It dooms the
  // enemy without entering the attacker in the list. The push still points away from the volume: 0
  // - 1 = -1 along z.
  m_pPartner->m_u16VolumeWord = 0x40;
  HitFrom(CKVector3{0, 0, 1});
  EXPECT_NE(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeDoomed, 0u);
  EXPECT_NEAR(m_Enemy.m_vPushDirection.z, -1.0f, 1e-6f);
  EXPECT_EQ(m_Enemy.m_u8AttackerCount, 0);
}

// ---- animation channels ---------------------------------------------------------------------------------------------

struct ChannelFixture : ::testing::Test {
  void SetUp() override {
    m_Blender.SetSides(&m_Sides[0], &m_Sides[1]);
    for (std::size_t i = 0; i < m_Animations.size(); ++i) {
      m_Animations[i] = GfxAnimation{};
      // Animation 1 lasts 2 s and animation 3 has no length, while the others last 1 s. Different
      // lengths are needed to check the durations and the phase carried over from one animation to
      // another.
      m_Animations[i].m_fDuration = i == 3 ? 0.0f : (i == 1 ? 2.0f : 1.0f);
      m_Table[i] = &m_Animations[i];
    }
    m_Table[4] = nullptr;  // an entry that names nothing
    m_Dictionary.SetRow(static_cast<std::uint32_t>(m_Table.size()), m_Table.data());
    m_Model.m_AnimationTables = {&m_Dictionary};
    m_Model.m_Controllers = {&m_Blender};
    // The model already has its tables and its controller when it is given to the enemy. The
    // channels are created next and then bound to that model, so the order of these calls has to
    // stay.
    m_Enemy.m_ModelVariants = {&m_Model};
    m_Enemy.CreateAnimChannels();
    m_Enemy.RebindAnimChannels();
    m_Clock.Step(0.1f);
  }
  // The lists hold addresses of fixture members. They are emptied so that the destructors of the
  // model and the enemy find nothing in them to work on.
  void TearDown() override {
    m_Model.m_AnimationTables.clear();
    m_Model.m_Controllers.clear();
    m_Enemy.m_ModelVariants.clear();
  }
  // The blender has two sides and swaps them when a new animation is blended in. This returns the
  // controller of the side being blended to, so comparing two results tells whether a new blend
  // began.
  CKAnmKeyFrameController* Active() {
    CKEnemyAnimChannel* body = m_Enemy.GetChannel(0, 0);
    return body->m_Driver.GetSideController(body->m_Driver.m_i32TargetSide);
  }
  std::array<GfxAnimation, 5> m_Animations{};
  std::array<GfxAnimation*, 5> m_Table{};
  CAnimationDictionary m_Dictionary;
  CKAnmKeyFrameController m_Sides[2];
  CKBlenderController m_Blender;
  CKEnemyModel m_Model;
  PlainEnemy m_Enemy;
  StepClock m_Clock;
};

TEST_F(ChannelFixture, ARequestIsAppliedOnTheNextFrameAndTheSameIdOnlyAdvances) {
  m_Enemy.RequestAnim(0, 0.2f, 0.0f, 0);
  EXPECT_EQ(m_Enemy.GetChannel(0, 0)->m_u8Current, CKEnemyAnimChannel::kNoAnim) << "nothing before the frame";
  m_Enemy.ApplyAnimation(&m_Clock);
  EXPECT_EQ(m_Enemy.GetChannel(0, 0)->m_u8Current, 0);
  CKAnmKeyFrameController* first = Active();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetAnimation(), &m_Animations[0]);
  const float before = first->GetTime();
  const std::uint32_t mode = m_Enemy.GetChannel(0, 0)->m_Driver.m_u32Mode;
  // The same id with a loop byte of 0 leaves the running blend in place. The frame merely adds its
  // 0.1 s to the time of the same controller.
  m_Enemy.RequestAnim(0, 0.2f, 0.0f, 0);
  m_Enemy.ApplyAnimation(&m_Clock);
  EXPECT_EQ(Active(), first) << "no new blend";
  EXPECT_NEAR(first->GetTime(), before + 0.1f, 1e-6f);
  (void)mode;
  // The loop byte blends the same id in again.
  m_Enemy.RequestAnim(0, 0.2f, 0.0f, 1);
  m_Enemy.ApplyAnimation(&m_Clock);
  EXPECT_NE(Active(), first);
}

TEST_F(ChannelFixture, MissingAnimationsAreNeverDoneAndAnswerADurationOfOne) {
  EXPECT_FALSE(m_Enemy.IsAnimDone(10.0f)) << "no animation on the controller";
  EXPECT_FLOAT_EQ(m_Enemy.GetAnimDuration(4), 1.0f) << "an entry that names nothing";
  EXPECT_FLOAT_EQ(m_Enemy.GetAnimDuration(40), 1.0f) << "past the table";
  EXPECT_FLOAT_EQ(m_Enemy.GetAnimDuration(1), 2.0f);
  // An id past the table starts nothing and keeps the current animation.
  m_Enemy.RequestAnim(0, 0.2f, 0.0f, 0);
  m_Enemy.ApplyAnimation(&m_Clock);
  // The table has five entries, so 40 lies outside it. The request must be dropped without
  // disturbing animation 0, which is already playing.
  m_Enemy.RequestAnim(40, 0.2f, 0.0f, 0);
  m_Enemy.ApplyAnimation(&m_Clock);
  EXPECT_EQ(m_Enemy.GetChannel(0, 0)->m_u8Current, 0);
  EXPECT_EQ(Active()->GetAnimation(), &m_Animations[0]);
  // An animation of no length is done at once.
  m_Enemy.RequestAnim(3, 0.0f, 0.0f, 0);
  m_Enemy.ApplyAnimation(&m_Clock);
  // Even a frame of no length finds the animation done, because its duration of 0 has already been
  // reached.
  EXPECT_TRUE(m_Enemy.IsAnimDone(0.0f));
}

TEST_F(ChannelFixture, IsDoneWhenTheAnimationEndsWithinTheFrame) {
  // The third argument is the time to start from. With a length of 1 s, 0.85 + 0.1 = 0.95 is not
  // the end yet, but 0.85 + 0.2 = 1.05 goes past it.
  m_Enemy.RequestAnim(0, 0.0f, 0.85f, 0);
  m_Enemy.ApplyAnimation(&m_Clock);
  EXPECT_FALSE(m_Enemy.IsAnimDone(0.1f)) << "0.85 + 0.1 < 1";
  EXPECT_TRUE(m_Enemy.IsAnimDone(0.2f));
  EXPECT_TRUE(m_Enemy.IsAnimNearEnd(0, 0.2f));
  EXPECT_FALSE(m_Enemy.IsAnimNearEnd(2, 0.2f)) << "another id";
}

TEST_F(ChannelFixture, AReverseBlendStartsAtThePhaseReached) {
  // The time is taken as a share of the old animation, without its sign: 0.5 of 2.0 s is a phase
  // of 0.25, and so is -0.5. On the new animation of 1.0 s that gives 0.25 s, and the frame adds
  // 0.02.
  for (const float now : {0.5f, -0.5f}) {
    m_Enemy.RequestAnim(1, 0.0f, 0.0f, 0, 0, 0);  // 2.0 s
    m_Enemy.GetChannel(0, 0)->m_u8Force = 1;
    m_Enemy.ApplyAnimation(&m_Clock);
    Active()->SetTime(now);
    m_Enemy.RequestAnim(2, 0.0f, 0.0f, 0);  // 1.0 s
    m_Enemy.GetChannel(0, 0)->m_u8Reverse = 1;
    m_Enemy.m_u8State = 5;
    m_Clock.Step(0.02f);
    m_Enemy.ApplyAnimation(&m_Clock);
    EXPECT_EQ(Active()->GetAnimation(), &m_Animations[2]);
    EXPECT_NEAR(Active()->GetTime(), 0.25f + 0.02f, 1e-5f) << "from " << now;
  }
}

TEST_F(ChannelFixture, RequestsWaitWhileTheHolderDrives) {
  CKHkZqEnemy holder;
  m_Enemy.AttachToHolder(&holder);
  // While this flag is set, ApplyAnimation leaves the request waiting in the channel and keeps the
  // move animation flag as well. Nothing asked for during the hold is lost.
  m_Enemy.SetHeldFlag(true);
  m_Enemy.RequestAnim(2, 0.2f, 0.0f, 0);
  m_Enemy.m_u32LifeFlags |= CKHkZqEnemy::kLifeMoveAnim;
  m_Enemy.ApplyAnimation(&m_Clock);
  EXPECT_EQ(m_Enemy.GetChannel(0, 0)->m_u8Current, CKEnemyAnimChannel::kNoAnim);
  EXPECT_NE(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeMoveAnim, 0u);
  // The holder's calls act on the channel at once, without a request or a frame: the time is set
  // to 0.5, and adding 0.25 makes 0.75.
  m_Enemy.SetHeldAnimationById(1, 0.5f, 0, 0);
  EXPECT_EQ(Active()->GetAnimation(), &m_Animations[1]);
  m_Enemy.AddHeldTime(0.25f, 0, 0);
  EXPECT_FLOAT_EQ(m_Enemy.GetAnimTime(0, 0), 0.75f);
  // Letting go ends the holder's control. The next frame applies the request for animation 2 made
  // during the hold and uses up the move flag.
  m_Enemy.ReleaseFromHolder(&holder);
  m_Enemy.ApplyAnimation(&m_Clock);
  EXPECT_EQ(m_Enemy.GetChannel(0, 0)->m_u8Current, 2) << "applied once let go";
  EXPECT_EQ(m_Enemy.m_u32LifeFlags & CKHkZqEnemy::kLifeMoveAnim, 0u);
}

// ---- sounds ---------------------------------------------------------------------------------------------------------

TEST(ZqEnemySounds, AttackSoundsByKindAndWeaponVariant) {
  struct Case {
    std::uint8_t kind;
    std::uint32_t variant, start, strike;
  };
  // Each row gives a kind, a weapon variant, the first of the start sounds and the strike sound. A
  // start of 16 covers 16 to 19 with the strike at 20; the next sets begin at 21 and 26. Kind 0
  // takes the second set with variant 0 but the third with variant 2. Rows with 0 have no sounds.
  const Case cases[] = {{1, 0, 16, 20}, {3, 1, 21, 25}, {2, 2, 16, 20}, {0, 0, 21, 25},
                        {4, 1, 16, 20}, {0, 2, 26, 30}, {1, 2, 0, 0},   {5, 0, 0, 0}};
  for (const Case& c : cases) {
    CKZqEnemyCpnt data;
    data.m_u32WeaponVariant = c.variant;
    PlainEnemy enemy;
    enemy.m_pEnemyData = &data;
    enemy.m_u8Kind = c.kind;
    // The start sound may be any of four, so it is asked for repeatedly and checked against the
    // range. For a row without sounds, both limits are 0 and the answer must be exactly 0.
    for (int i = 0; i < 16; ++i) {
      const std::uint32_t start = enemy.GetAttackSound(CKHkZqEnemy::kSoundAttackStart);
      EXPECT_GE(start, c.start) << int(c.kind) << "/" << c.variant;
      EXPECT_LE(start, c.start == 0 ? 0 : c.start + 3) << int(c.kind) << "/" << c.variant;
    }
    EXPECT_EQ(enemy.GetAttackSound(CKHkZqEnemy::kSoundStrike), c.strike) << int(c.kind) << "/" << c.variant;
    // Sound 14 is not one of the two attack sounds, so it gives 0 whatever the kind and the
    // variant.
    EXPECT_EQ(enemy.GetAttackSound(14), 0u);
    enemy.m_pEnemyData = nullptr;
  }
}

}  // namespace

// ---- the level record -----------------------------------------------------------------------------------------------

namespace {

struct ZqRecordFixture : ::testing::Test {
  void SetUp() override {
    InitEngineOnce();
    m_pGfx = std::make_unique<playcore_test::GfxEngineScope>();
  }
  void TearDown() override {
    for (auto it = m_Owned.rbegin(); it != m_Owned.rend(); ++it) (*it)->DeletingDestructor(kDeleteFree);
    m_pGfx.reset();
    ShutdownEngineCore();
  }
  template <class T>
  KwnObjectRef Named() {
    // The fixture owns the object, and the record gets a reference to it. Loading turns that
    // reference back into the pointer through m_Refs, which is what the tests compare with.
    T* object = new T();
    m_Owned.push_back(object);
    return m_Refs.Name(object);
  }
  // Writes the hook part, the enemy part and the soldier part one after the other, in the order
  // the load reads them. The cut takes bytes off the end, so it shortens the soldier part first.
  // It must not be larger than the data, as the size is unsigned.
  std::int32_t Load(PlainEnemy* enemy, const kwn::ZqEnemyRecord& record, std::size_t cut = 0) {
    kwn::KwnBytes bytes;
    bytes.Append(kwn::HookRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef));
    bytes.Append(kwn::EnemyHookBytes(kwn::EnemyHookRecord{}));
    bytes.Append(kwn::ZqEnemyRecordBytes(record));
    kwn::Bytes data = bytes.Take();
    data.resize(data.size() - cut);
    playcore_test::ByteStream stream;
    // A stream that doesn't open gives -1, which can't be mistaken for the 0 of a failed load or
    // the 1 of a good one.
    if (!stream.Open(data, &m_Refs)) return -1;
    return enemy->Load(&stream.m_Stream, kModeLevel);
  }
  std::unique_ptr<playcore_test::GfxEngineScope> m_pGfx;
  playcore_test::ListRefs m_Refs;
  std::vector<CKBase*> m_Owned;
};

TEST_F(ZqRecordFixture, RoundTripsThroughTheWriterKeepingOnlyObjectsOfTheRightKind) {
  kwn::ZqEnemyRecord record;
  record.quake = Named<CKQuakeCpntUpdater>();
  // The reference is valid but names an object of the wrong kind. The load must still succeed and
  // leave this one pointer null, without rejecting the record.
  record.beacon = Named<CKQuakeCpntUpdater>();  // no camera beacon
  record.memberPosition = {1.0f, 2.0f, 3.0f};
  record.memberDirection = {1.0f, 0.0f, 0.0f};
  record.memberFlags = 6;
  record.launcher = Named<CKQuakeCpntUpdater>();
  record.radius = 0.75f;
  record.noteGroup = 2;
  record.walkSpeed = 1.5f;
  PlainEnemy enemy;
  ASSERT_EQ(Load(&enemy, record), 1);
  // The reference serves as the index into the list of named objects, so this compares the loaded
  // pointer with the very object made above.
  EXPECT_EQ(enemy.m_HitReport.m_pQuake, m_Refs.m_Objects[record.quake]);
  EXPECT_EQ(enemy.m_pCameraBeacon, nullptr) << "another kind stays null";
  EXPECT_EQ(enemy.m_pDropLauncher, m_Refs.m_Objects[record.launcher]);
  EXPECT_FLOAT_EQ(enemy.m_MemberRecord.m_vTargetPosition.z, 3.0f);
  EXPECT_FLOAT_EQ(enemy.m_MemberRecord.m_vTargetDirection.x, 1.0f);
  EXPECT_EQ(enemy.m_MemberRecord.m_u32Flags, 6u);
  EXPECT_EQ(enemy.m_pTintTexture, nullptr);
  EXPECT_FLOAT_EQ(enemy.m_fRadius, 0.75f);
  EXPECT_EQ(enemy.m_u32ColourIndex, 2u) << "the note group it carries is its colour";
  EXPECT_FLOAT_EQ(enemy.m_fWalkSpeed, 1.5f);
}

TEST_F(ZqRecordFixture, ARecordCutShortFailsItsLoad) {
  // The expected answer is 0 and not -1: the stream opens, and the soldier's own load has to
  // notice that the bytes run out, even when a single one is missing.
  for (const std::size_t cut : {std::size_t{1}, std::size_t{16}, std::size_t{40}}) {
    PlainEnemy enemy;
    EXPECT_EQ(Load(&enemy, kwn::ZqEnemyRecord{}, cut), 0) << "cut by " << cut;
  }
}

}  // namespace

namespace {

TEST_F(ZqRecordFixture, EnteringPlayScalesTheBodyOfKindFourOnly) {
  // Kind 4 comes first and kind 1 second, each with a new body, so the scale of 1.75 can't carry
  // over into the second run.
  for (const std::uint8_t kind : {4, 1}) {
    CAnimatedNode body;
    CKEnemyModel model;
    // The scale is put on part 0 of the model, so a model with a single part is enough here.
    model.m_Parts = {&body};
    PlainEnemy enemy;
    enemy.m_u8Kind = kind;
    enemy.m_ModelVariants = {&model};
    enemy.EnterPlay();
    const CKMatrix* matrix = body.GetModellingMatrix();
    ASSERT_NE(matrix, nullptr);
    const float expected = kind == 4 ? 1.75f : 1.0f;
    EXPECT_NEAR(matrix->right.x, expected, 1e-5f) << "kind " << int(kind);
    EXPECT_NEAR(matrix->up.y, expected, 1e-5f) << "kind " << int(kind);
    EXPECT_NEAR(matrix->at.z, expected, 1e-5f) << "kind " << int(kind);
    EXPECT_FALSE(body.IsFrozen()) << "part 0 shown";
    // Entering play also chooses the animation bases by kind: the second base is 86 for kind 4 and
    // 56 for kind 1.
    EXPECT_EQ(enemy.m_au8AnimBases[1], kind == 4 ? 86 : 56);
    // Play is left while the model is still attached. The lists are emptied afterwards because the
    // body and the model are locals that the enemy and the model merely point to.
    enemy.LeavePlay();
    enemy.m_ModelVariants.clear();
    model.m_Parts.clear();
  }
}

TEST(ZqEnemyMessages, TheHitQueryOfADroppedEnemyGivesItsDataInTheOrderFirstThirdSecond) {
  CKZqEnemyCpnt data;
  // Three different values make the order visible: the impulse takes the first as x, the third as
  // y and the second as z, so 1, 2, 3 comes back as (1, 3, 2).
  data.m_afDroppedValues[0] = 1.0f;
  data.m_afDroppedValues[1] = 2.0f;
  data.m_afDroppedValues[2] = 3.0f;
  PlainEnemy enemy;
  enemy.m_pEnemyData = &data;
  enemy.m_Position = CKVector3{4.0f, 5.0f, 6.0f};
  enemy.m_u8State = 9;
  CKHitRequest request;
  // The request starts with a damage of 9, so reading 0 afterwards proves that the enemy wrote the
  // field.
  request.m_u8Damage = 9;
  EXPECT_EQ(enemy.HandleMessage(CKHitRequest::kMessage, &request), 0);
  EXPECT_FLOAT_EQ(request.m_vImpulse.x, 1.0f);
  EXPECT_FLOAT_EQ(request.m_vImpulse.y, 3.0f);
  EXPECT_FLOAT_EQ(request.m_vImpulse.z, 2.0f);
  EXPECT_FLOAT_EQ(request.m_vSourcePosition.z, 6.0f);
  EXPECT_EQ(request.m_u8Damage, 0);
  // Outside state 9 the answer would have to come from the chosen attack. None is chosen here, so
  // the same request is turned down with 1.
  enemy.m_u8State = 1;
  EXPECT_EQ(enemy.HandleMessage(CKHitRequest::kMessage, &request), 1) << "no chosen attack's definition";
  enemy.m_pEnemyData = nullptr;
}

}  // namespace
