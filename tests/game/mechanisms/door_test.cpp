// The sliding door: its record, the movement with its end lists, the detector
// pairs of the automatic mode and the pending close.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "camera/camera_service.h"
#include "core/game/game_manager.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "fx/particles_effect.h"
#include "game/mechanisms/door.h"
#include "input_logic/bind_request.h"
#include "input_logic/detector.h"
#include "physics/collision/collision_object.h"
#include "physics/navigation/path_graph.h"
#include "render/sg_hierarchy.h"
#include "tests/support/byte_stream.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/list_refs.h"

namespace {

// Each channel's total, previous value and step hold the same constant, and nothing here advances
// them. One Update therefore moves the door by one step whichever channel it reads the step from.
class StepClock : public CKClock {
 public:
  explicit StepClock(float step) {
    for (std::uint32_t i = 0; i < kClockChannelCount; ++i) m_afTotal[i] = m_afPrevious[i] = m_afStep[i] = step;
    m_fLastTime = -1.0f;
  }
  float GetTime() override { return 0.0f; }
};

// A detector whose inside the test sets; a pass turns it into entered, inside and left as the
// detectors do.
class ScriptedDetector : public CKDetectorBase {
  K_CLASS(ScriptedDetector, CKDetectorBase, kFamilyLogic, 3990)
 public:
  // Starts enabled with no state bit set, so the first pass with the hero inside counts as an
  // entry.
  ScriptedDetector() { m_u32Flags = kEnabled; }
  // The old inside bit is read before the state bits are rewritten, which is what yields the
  // edges. With m_bHeroInside false, true, true, false over four passes, the result is nothing,
  // entered and inside, inside alone, then left alone.
  bool Detect() override {
    const bool was = (m_u32Flags & kInside) != 0;
    m_u32Flags = (m_u32Flags & ~kStateBits) | (m_bHeroInside && !was ? kEntered : 0u) |
                 (m_bHeroInside ? kInside : 0u) | (was && !m_bHeroInside ? kLeft : 0u);
    ++m_u32Passes;
    return true;
  }
  bool m_bHeroInside = false;
  // Counts the calls of Detect, so a test can tell whether the door ran its detectors or left them
  // alone.
  std::uint32_t m_u32Passes = 0;
};

// A game manager whose current hero is a node the test moves.
class HeroManager : public CKGameManager {
  K_CLASS(HeroManager, CKGameManager, kFamilyLogic, 3991)
 public:
  void OnStart() override {}
  bool OnStop() override { return true; }
  void Pause() override {}
  void Resume() override {}
  void Update(CKClock* frame) override { (void)frame; }
  CKObject* GetCurrentHeroNode() override { return m_pHero; }
  CKObject* m_pHero = nullptr;
};

// Takes the translation from the modelling matrix and not from the world matrix, so the tests can
// call it right after a door update without RefreshWorldMatrix.
CKVector3 Position(const CSGMovable* node) {
  const CKMatrix* m = node->GetModellingMatrix();
  return CKVector3{m->pos.x, m->pos.y, m->pos.z};
}

struct DoorTest : ::testing::Test {
  static constexpr float kStep = 1.0f / 64.0f;  // the steps add up exactly
  static constexpr float kMax = 1.2f, kSpeed = 1.5f;

  // Only the first leaf gets a place. The second keeps its default matrix, so a later position
  // beside the first leaf can only come from the door.
  void SetUp() override {
    m_Parent.AddChild(&m_Leaf);
    m_Parent.AddChild(&m_SecondLeaf);
    CKMatrix place = *m_Leaf.GetModellingMatrix();
    place.pos = GfxV3d{2.0f, 0.0f, 12.0f};
    m_Leaf.SetMatrix(&place);
    m_Mesh.SetActive(true);
  }
  void TearDown() override {
    m_Parent.RemoveChild(&m_Leaf);
    // The second leaf's parent depends on the door: m_Parent while active, the first leaf once
    // deactivated. It is unlinked from whichever holds it, before the members are destroyed.
    if (CSGBranch* parent = m_SecondLeaf.GetParent()) parent->RemoveChild(&m_SecondLeaf);
  }

  // The door's record after the hook's: flags for the hook's life word, the given pairs.
  kwn::Bytes Record(std::uint32_t flags, std::uint16_t actions, const std::vector<CKBase*>& a,
                    const std::vector<CKBase*>& b, std::uint8_t pairCount, CKBase* effect = nullptr) {
    kwn::KwnBytes out;
    // The order of the writes is the record's layout, so it must match the order in which the door
    // reads. The count is a separate argument from the two lists so that a test can write one that
    // disagrees with them.
    out.U32(flags).U32(0).NullRef();                                        // life: flags, owner, next
    out.NullRef().NullRef().Ref(m_Refs.Name(&m_Leaf));                      // hook: next hook, linked, node
    out.F32(kMax).F32(kSpeed).F32(0.5f).U16(actions).U8(pairCount);
    // All detectors of A come first, then all of B; pair i is made of the i-th entry of each list.
    for (CKBase* d : a) out.Ref(m_Refs.Name(d));
    for (CKBase* d : b) out.Ref(m_Refs.Name(d));
    // The leading null reference stands for the sounds, which read back as null.
    out.NullRef().Ref(m_Refs.Name(&m_Mesh)).Ref(m_Refs.Name(&m_SecondLeaf));
    out.Ref(m_Refs.Name(&m_Transitions[0])).Ref(m_Refs.Name(&m_Transitions[1]));
    out.U32(0).U32(0);  // opened and closed lists, empty
    if (effect != nullptr)
      out.Ref(m_Refs.Name(effect));
    else
      out.NullRef();  // no effect
    return out.Take();
  }

  // The stream is opened with the same m_Refs that named the objects in Record, which lets the
  // references resolve to the fixture's members. Returns the door's own result: 1 when loaded, 0
  // when the record is refused.
  std::int32_t Load(CKHkDoor& door, const kwn::Bytes& bytes, std::uint32_t mode = kModeLevel) {
    playcore_test::ByteStream in;
    EXPECT_TRUE(in.Open(bytes, &m_Refs));
    return door.Load(&in.m_Stream, mode);
  }

  // A loaded, activated door along +right (axis 0), closed, with one pair of scripted detectors.
  void Make(std::uint32_t flags = 0, std::uint16_t actions = 0xFFFF) {
    // The action word holds two bits per combination, combination n at bit 2n. The default 0xFFFF
    // puts 3 in each field, which does nothing, so a door made without arguments moves only by
    // messages or commands. A failed ASSERT leaves Make alone, not the calling test.
    ASSERT_EQ(Load(m_Door, Record(flags, actions, {&m_A}, {&m_B}, 1)), 1);
    ASSERT_EQ(m_Door.AfterLoad(kModeLevel), 1);
    m_Door.OnStart();
    m_Door.Activate();
  }

  // Updates the door and nothing else: detectors get a pass only if the door gives them one, and
  // world matrices are not refreshed.
  void Run(int frames) {
    for (int i = 0; i < frames; ++i) m_Door.Update(&m_Clock);
  }

  bool MeshOn() const { return m_Mesh.IsActiveItem(); }
  // True only when both are open, so a false result says that at least one is shut.
  bool TransitionsOpen() const { return m_Transitions[0].IsOpen() && m_Transitions[1].IsOpen(); }

  // The engine and the graphics engine's frames before the nodes, which take frames.
  struct Engine {
    Engine() { InitEngineOnce(); }
  } m_Engine;
  playcore_test::GfxEngineScope m_Gfx;
  playcore_test::ListRefs m_Refs;
  CSGBranch m_Parent, m_Leaf;
  CSGLeaf m_SecondLeaf;
  CCollisionMesh m_Mesh;
  CKPFGraphTransition m_Transitions[2];
  ScriptedDetector m_A, m_B;
  StepClock m_Clock{kStep};
  // Declared last and so destroyed first, while the nodes, mesh, transitions and detectors it
  // points to still exist.
  CKHkDoor m_Door;
};

TEST_F(DoorTest, TheRecordReadsBackAndBadPairCountsFailTheLoad) {
  ScriptedDetector c, d;
  // Two pairs with distinct detectors show that the lists are split in the right place: with one
  // pair, a mix-up of order within a list could not be seen.
  ASSERT_EQ(Load(m_Door, Record(0x280, 0x1234, {&m_A, &c}, {&m_B, &d}, 2)), 1);
  EXPECT_EQ(m_Door.m_u32Flags, 0x280u);
  EXPECT_EQ(m_Door.m_pNode, &m_Leaf);
  EXPECT_FLOAT_EQ(m_Door.m_fMaxOpening, kMax);
  EXPECT_FLOAT_EQ(m_Door.m_fSpeed, kSpeed);
  EXPECT_FLOAT_EQ(m_Door.m_fEffectHeight, 0.5f);
  EXPECT_EQ(m_Door.m_u16Actions, 0x1234);
  ASSERT_EQ(m_Door.m_u8PairCount, 2);
  EXPECT_EQ(m_Door.m_DetectorsA, (std::vector<CKDetectorBase*>{&m_A, &c}));
  EXPECT_EQ(m_Door.m_DetectorsB, (std::vector<CKDetectorBase*>{&m_B, &d}));
  EXPECT_EQ(m_Door.m_pMesh, &m_Mesh);
  EXPECT_EQ(m_Door.m_pSecondLeaf, &m_SecondLeaf);
  EXPECT_EQ(m_Door.m_apTransitions[0], &m_Transitions[0]);
  EXPECT_EQ(m_Door.m_apTransitions[1], &m_Transitions[1]);
  EXPECT_EQ(m_Door.m_pSounds, nullptr);
  EXPECT_EQ(m_Door.m_pEffect, nullptr);

  // Eleven pairs do not fit the state word; a count the record cannot hold; a record cut short.
  std::vector<CKBase*> eleven(11, &m_A);
  CKHkDoor tooMany;
  // A pair takes three bits of a 32-bit word: ten pairs need 30, eleven would need 33. All 22
  // references are present here, so the count alone makes the load fail.
  EXPECT_EQ(Load(tooMany, Record(0, 0, eleven, eleven, 11)), 0);
  EXPECT_EQ(tooMany.m_u8PairCount, 0);
  CKHkDoor overlong;
  // Ten is a permitted count, so what fails this load is that the twenty detector references it
  // calls for are not in the record.
  EXPECT_EQ(Load(overlong, Record(0, 0, {}, {}, 10)), 0);
  EXPECT_TRUE(overlong.m_DetectorsA.empty()) << "nothing allocated for a count the stream cannot hold";
  kwn::Bytes cut = Record(0, 0, {&m_A}, {&m_B}, 1);
  // The bytes are taken from the end, where the effect reference stands, so a record that is sound
  // up to its last field is still refused.
  cut.resize(cut.size() - 2);
  CKHkDoor shortened;
  EXPECT_EQ(Load(shortened, cut), 0);

  // Outside level data the door reads nothing (it saves nothing).
  CKHkDoor saved;
  playcore_test::ByteStream in;
  const kwn::Bytes record = Record(0x280, 0x1234, {&m_A}, {&m_B}, 1);
  ASSERT_TRUE(in.Open(record, &m_Refs));
  // Skipping counts as success: the result is 1, with the stream still at its start and the door
  // still empty.
  EXPECT_EQ(saved.Load(&in.m_Stream, kModeLevelSave), 1);
  EXPECT_EQ(in.m_Stream.Tell(), 0);
  EXPECT_EQ(saved.m_u8PairCount, 0);
}

TEST_F(DoorTest, OpeningTakesMaxOverSpeedAndTheOpenedListFiresTheFrameAfter) {
  Make();
  EXPECT_TRUE(MeshOn());
  EXPECT_FALSE(TransitionsOpen());
  EXPECT_EQ(m_SecondLeaf.GetParent(), &m_Parent) << "the second leaf is the first's sibling while active";
  EXPECT_EQ(m_Door.HandleMessage(CKHkDoor::kMsgOpen, nullptr), 0);
  // 1.2 / 1.5 = 0.8 seconds, times 64 steps is 51.2, rounded up to 52. After 51 frames the opening
  // is 1.1953; the 52nd would reach 1.21875 and is held at 1.2.
  const int frames = static_cast<int>(std::ceil(kMax / kSpeed / kStep));  // 52
  Run(frames - 1);
  EXPECT_LT(m_Door.m_fOpening, kMax);
  EXPECT_NEAR(m_Door.m_fOpening, (frames - 1) * kStep * kSpeed, 1e-4f);
  Run(1);
  EXPECT_FLOAT_EQ(m_Door.m_fOpening, kMax) << "fully open after m / s seconds";
  // Reaching the maximum and ending the movement are two separate updates. The list, the mesh and
  // the transitions all wait for the second one.
  EXPECT_EQ(m_Door.m_OpenedList.GetFireCount(), 0u);
  EXPECT_TRUE(MeshOn()) << "collision and transitions change only at the end";
  EXPECT_FALSE(TransitionsOpen());
  Run(1);
  EXPECT_EQ(m_Door.m_OpenedList.GetFireCount(), 1u) << "the frame after the maximum is reached";
  EXPECT_FALSE(MeshOn());
  EXPECT_TRUE(TransitionsOpen());
  Run(30);
  EXPECT_EQ(m_Door.m_OpenedList.GetFireCount(), 1u) << "once";
  EXPECT_EQ(m_Door.m_ClosedList.GetFireCount(), 0u);

  // The leaves stand apart along the first leaf's right axis.
  EXPECT_FLOAT_EQ(Position(&m_Leaf).x, 2.0f + kMax);
  EXPECT_FLOAT_EQ(Position(&m_SecondLeaf).x, 2.0f - kMax);
  // SetUp gave this leaf no place, so its 12 comes from the first leaf by way of the door.
  EXPECT_FLOAT_EQ(Position(&m_SecondLeaf).z, 12.0f);

  // Deactivated: the first leaf closed, the second under it, hidden; collision off.
  m_Door.Deactivate();
  EXPECT_FLOAT_EQ(Position(&m_Leaf).x, 2.0f);
  EXPECT_EQ(m_SecondLeaf.GetParent(), &m_Leaf);
  EXPECT_TRUE(m_SecondLeaf.IsFrozen());
  EXPECT_FALSE(MeshOn());
  // Deactivating closed only the pose, not the opening itself, which is why the leaf returns to
  // 3.2 here without any update.
  m_Door.Activate();
  EXPECT_EQ(m_SecondLeaf.GetParent(), &m_Parent);
  EXPECT_FALSE(m_SecondLeaf.IsFrozen());
  EXPECT_FLOAT_EQ(Position(&m_Leaf).x, 2.0f + kMax) << "activation applies the open pose at once";
}

TEST_F(DoorTest, AParticlesEffectHangsOnTheDoorNodeAtTheEffectHeightForOneParticleLife) {
  CKParticlesEffectFxData effect;
  // Only the timed option is set beforehand, so the attach and one-life options found later must
  // have been added by the door when it opened.
  effect.SetOptions(kParticlesFxTimed);
  effect.AfterLoad(kModeLevel);
  // The steps of Make are repeated by hand because Make has no way to pass an effect into the
  // record.
  ASSERT_EQ(Load(m_Door, Record(0, 0xFFFF, {&m_A}, {&m_B}, 1, &effect)), 1);
  ASSERT_EQ(m_Door.AfterLoad(kModeLevel), 1);
  m_Door.OnStart();
  m_Door.Activate();
  ASSERT_EQ(m_Door.m_pEffect, &effect);
  EXPECT_EQ(m_Door.HandleMessage(CKHkDoor::kMsgOpen, nullptr), 0);
  Run(1);
  EXPECT_EQ(effect.GetOptions(), kParticlesFxTimed | kParticlesFxAttach | kParticlesFxOneLife);
  EXPECT_EQ(effect.GetTarget(), &m_Leaf);
  ASSERT_NE(effect.GetPlacement(), nullptr);
  EXPECT_FLOAT_EQ(effect.GetPlacement()->pos.y, 0.5f);
  // The placement carries a translation of 0.5, so it must not stay marked as identity, or the
  // height could be skipped when the matrix is applied.
  EXPECT_EQ(effect.GetPlacement()->type & kGfxMatrixIdentity, 0u);
  // The test called the effect's AfterLoad itself, so it also releases the data itself before the
  // local goes out of scope.
  effect.ReleaseData();
}

TEST_F(DoorTest, ACloseOrderWhileOpeningReversesAtOnceAndClosesTheFrameAfter) {
  Make();
  m_Door.HandleMessage(CKHkDoor::kMsgOpen, nullptr);
  // Twenty frames bring the opening to 20 * 0.0234375 = 0.46875, well short of the maximum.
  Run(20);
  const float reached = m_Door.m_fOpening;
  m_Door.HandleMessage(CKHkDoor::kMsgClose, nullptr);
  Run(1);
  EXPECT_NEAR(m_Door.m_fOpening, reached - kStep * kSpeed, 1e-5f) << "the next frame moves back";
  EXPECT_TRUE(MeshOn()) << "closed state every frame of a close";
  // One frame back is already done, so 19 more use up the rest. The steps are exact, which allows
  // the comparison with 0.0f below.
  Run(19);
  EXPECT_EQ(m_Door.m_fOpening, 0.0f);
  EXPECT_EQ(m_Door.m_ClosedList.GetFireCount(), 0u) << "the end events come the frame after";
  // IsClosed follows the opening and is already true one frame before the closed list fires.
  EXPECT_TRUE(m_Door.IsClosed());
  Run(1);
  EXPECT_EQ(m_Door.m_ClosedList.GetFireCount(), 1u);
  EXPECT_EQ(m_Door.m_OpenedList.GetFireCount(), 0u) << "never fully open";
  EXPECT_FLOAT_EQ(Position(&m_Leaf).x, 2.0f);
  EXPECT_FLOAT_EQ(Position(&m_SecondLeaf).x, 2.0f);
}

TEST_F(DoorTest, OpenAtOnceAndClosedAtOnceSendNoEvents) {
  Make();
  Run(2);  // at rest closed
  ASSERT_EQ(m_Door.m_ClosedList.GetFireCount(), 0u) << "activation leaves the door at rest";
  EXPECT_EQ(m_Door.HandleMessage(CKHkDoor::kMsgOpenAtOnce, nullptr), 0);
  EXPECT_FLOAT_EQ(m_Door.m_fOpening, kMax);
  EXPECT_FLOAT_EQ(Position(&m_Leaf).x, 2.0f + kMax);
  EXPECT_FALSE(MeshOn());
  EXPECT_TRUE(TransitionsOpen());
  // An opening set to the maximum without marking the movement as finished would fire the opened
  // list in the first of these updates.
  Run(3);
  EXPECT_EQ(m_Door.m_OpenedList.GetFireCount(), 0u) << "the next update finds it at rest";
  EXPECT_EQ(m_Door.HandleMessage(CKHkDoor::kMsgClosedAtOnce, nullptr), 0);
  EXPECT_FLOAT_EQ(Position(&m_Leaf).x, 2.0f);
  EXPECT_TRUE(MeshOn());
  Run(3);
  EXPECT_EQ(m_Door.m_ClosedList.GetFireCount(), 0u);
  // HandleMessage answers 0 for a message it handled and 1 for one it does not know.
  EXPECT_EQ(m_Door.HandleMessage(0x99C, nullptr), 1);
}

TEST_F(DoorTest, ToggleAndConditionsFollowTheFlags) {
  // Open when on (bit 8), automatic when off (bit 7).
  Make(CKHkDoor::kFlagOpenWhenOn | CKHkDoor::kFlagAutoWhenOff);
  // Unlike HandleMessage, ExecuteCommand answers 1 on success.
  std::uint32_t on[2] = {CKHkMeca::kCommandToggle, 1};
  EXPECT_EQ(m_Door.ExecuteCommand(on), 1) << "command {1, 1} switches on";
  EXPECT_TRUE(m_Door.IsOpenWanted());
  EXPECT_FALSE(m_Door.m_u32Flags & CKHkDoor::kFlagAutomatic);
  m_Door.OnPlayStart(0);  // the notification switches off
  EXPECT_FALSE(m_Door.IsOpenWanted());
  EXPECT_TRUE(m_Door.m_u32Flags & CKHkDoor::kFlagAutomatic);
  EXPECT_EQ(m_Door.GetCombination(), CKHkDoor::kNoCombination) << "switching into automatic resets the sensors";

  // No update has run since Make, so the door is still shut while its wish to open has been
  // withdrawn: the open condition reads 0 and the closed one reads 1. BindCondition answers 0 when
  // bound, and 1 for a nonzero second argument or an id it does not know.
  for (const std::uint32_t id : {CKHkDoor::kConditionOpenWanted, CKHkDoor::kConditionClosed}) {
    CKBindRequest request(id);
    ASSERT_EQ(m_Door.BindCondition(&request, 0), 0) << id;
    EXPECT_EQ(request.m_Getter.ReadByte(0), id == CKHkDoor::kConditionClosed ? 1 : 0) << id;
    CKBindRequest flagged(id);
    EXPECT_EQ(m_Door.BindCondition(&flagged, 1), 1);
  }
  CKBindRequest other(158);
  EXPECT_EQ(m_Door.BindCondition(&other, 0), 1);
}

// The table covers two directions that do not mix. Among entered A, A into B and left B, an
// entered A gives 0, otherwise an A into B gives 4, and 3 needs left B in all pairs. The mirrored
// states give 1, 5 and 2. States from both directions, or a pair with no state, give 6.
TEST(DoorCombination, PairStatesCombineFirstMatch) {
  using D = CKHkDoor;
  struct Case {
    std::vector<std::uint32_t> states;
    std::uint32_t combination;
  };
  const Case cases[] = {
      {{D::kLeftB}, 3},
      {{D::kLeftB, D::kLeftB}, 3},
      {{D::kLeftB, D::kAIntoB}, 4},
      {{D::kAIntoB}, 4},
      {{D::kEnteredA, D::kAIntoB}, 0},
      {{D::kEnteredA, D::kLeftB}, 0},
      {{D::kLeftA}, 2},
      {{D::kLeftA, D::kBIntoA}, 5},
      {{D::kBIntoA}, 5},
      {{D::kEnteredB, D::kLeftA}, 1},
      {{D::kEnteredB, D::kBIntoA, D::kLeftA}, 1},
      {{D::kEnteredA, D::kEnteredB}, 6},
      {{D::kLeftA, D::kLeftB}, 6},
      {{D::kNoState}, 6},
      {{D::kLeftB, D::kNoState}, 6},
  };
  for (const Case& c : cases) {
    std::uint32_t word = 0;
    // Pair i takes bits 3i to 3i + 2. For left B with A into B, the first state fills bits 0 to 2
    // and the second bits 3 to 5, and the word combines to 4.
    for (std::size_t i = 0; i < c.states.size(); ++i) word |= c.states[i] << (3 * i);
    EXPECT_EQ(D::Combine(word, static_cast<std::uint32_t>(c.states.size())), c.combination) << "states word " << word;
  }
}

// Combination 4 (from A into B) opens; the others do nothing.
constexpr std::uint16_t kOpenOnAIntoB = static_cast<std::uint16_t>(0xFFFF & ~(3u << 8));

TEST_F(DoorTest, AHeroWalkingFromAIntoBOpensTheDoorOncePerChange) {
  // The action word is 0xFCFF: the field of combination 4, bits 8 and 9, is 0, which opens; the
  // other fields keep 3.
  Make(CKHkDoor::kFlagAutoWhenOff, kOpenOnAIntoB);
  // Switching off is what starts the automatic mode here, because the door carries
  // kFlagAutoWhenOff.
  m_Door.Toggle(false);
  // One call is one frame: it places the hero, lets the door run its detectors, and returns the
  // state of the only pair.
  const auto step = [&](bool inA, bool inB) {
    m_A.m_bHeroInside = inA;
    m_B.m_bHeroInside = inB;
    Run(1);
    return m_Door.GetPairState(0);
  };
  EXPECT_EQ(step(false, false), CKHkDoor::kNoState);
  EXPECT_EQ(m_A.m_u32Passes, 1u) << "the door runs its detectors' passes";
  EXPECT_EQ(step(true, false), CKHkDoor::kEnteredA);
  EXPECT_EQ(m_Door.GetCombination(), 0u);
  EXPECT_FALSE(m_Door.IsOpenWanted()) << "combination 0 does nothing here";
  // Standing in both zones changes nothing yet; the crossing counts only once the hero has left A.
  EXPECT_EQ(step(true, true), CKHkDoor::kEnteredA);
  EXPECT_EQ(step(false, true), CKHkDoor::kAIntoB);
  EXPECT_EQ(m_Door.GetCombination(), 4u);
  EXPECT_TRUE(m_Door.IsOpenWanted()) << "combination 4 opens";

  // Closed by message while the combination stays 4: staying in B does not reopen it.
  m_Door.HandleMessage(CKHkDoor::kMsgClose, nullptr);
  EXPECT_EQ(step(false, true), CKHkDoor::kAIntoB);
  EXPECT_EQ(step(false, true), CKHkDoor::kAIntoB);
  EXPECT_FALSE(m_Door.IsOpenWanted()) << "the action runs once per change of combination";
  // Combination 3 has no action in this word, but it is a change, and that lets a later
  // combination 4 act again.
  EXPECT_EQ(step(false, false), CKHkDoor::kLeftB);
  EXPECT_EQ(m_Door.GetCombination(), 3u);
  // Back through B into A, then from A into B again: combination 4 anew, the door opens.
  EXPECT_EQ(step(false, true), CKHkDoor::kEnteredB);
  EXPECT_EQ(step(true, true), CKHkDoor::kEnteredB);
  EXPECT_EQ(step(true, false), CKHkDoor::kBIntoA);
  EXPECT_EQ(m_Door.GetCombination(), 5u);
  EXPECT_FALSE(m_Door.IsOpenWanted());
  step(true, true);
  EXPECT_EQ(step(false, true), CKHkDoor::kAIntoB);
  EXPECT_TRUE(m_Door.IsOpenWanted());

  // Automatic off: the detectors are left alone.
  m_Door.HandleMessage(CKHkDoor::kMsgAutoOff, nullptr);
  // The count is taken after the message, so even a single pass in the next three frames would
  // show.
  const std::uint32_t passes = m_A.m_u32Passes;
  Run(3);
  EXPECT_EQ(m_A.m_u32Passes, passes);
}

TEST_F(DoorTest, PlayStartingWithNoHeroNearLeavesAnAutomaticDoorShut) {
  // Combination 0 (entered A) opens. The play start switches the door off (automatic), then starts it.
  ASSERT_EQ(Load(m_Door, Record(CKHkDoor::kFlagAutoWhenOff, 0xFFFC, {&m_A}, {&m_B}, 1)), 1);
  m_Door.AfterLoad(kModeLevel);
  // The start sequence runs twice, before and after activation, since neither case may leave a
  // stale pair state that counts as an entry.
  m_Door.OnPlayStart(0);
  m_Door.OnStart();
  EXPECT_EQ(m_Door.GetPairState(0), CKHkDoor::kNoState);
  m_Door.Activate();
  m_Door.OnPlayStart(0);
  m_Door.OnStart();
  Run(3);
  EXPECT_FALSE(m_Door.IsOpenWanted()) << "nobody entered A";
  EXPECT_EQ(m_Door.m_fOpening, 0.0f);
  m_A.m_bHeroInside = true;
  Run(1);
  EXPECT_TRUE(m_Door.IsOpenWanted());
}

TEST_F(DoorTest, SwitchingAutomaticOnWhileAHeroStandsInAGivesStateZeroAtOnce) {
  // No automatic flag is given, so the mode can only come on through the message below.
  Make(0, 0xFFFF);
  m_A.m_bHeroInside = true;
  // The first pass sets entered and inside, the second leaves inside alone. The entry edge is thus
  // gone before the door starts to watch.
  m_A.Detect();  // the hero has stood there for a while
  m_A.Detect();
  ASSERT_FALSE(m_A.IsInState(CKDetectorBase::kStateEntered));
  EXPECT_EQ(m_Door.HandleMessage(CKHkDoor::kMsgAutoOn, nullptr), 0);
  EXPECT_EQ(m_Door.GetPairState(0), CKHkDoor::kNoState);
  Run(1);
  // The first automatic update counts a hero who already stands in A as having entered it,
  // although the detector had reported that entry long before.
  EXPECT_EQ(m_Door.GetPairState(0), CKHkDoor::kEnteredA);
  EXPECT_EQ(m_Door.GetCombination(), 0u);
  EXPECT_FALSE(m_Door.m_u32Flags & CKHkDoor::kFlagFirstPass);
}

TEST_F(DoorTest, APendingCloseWaitsUntilTheHeroIsFartherThanItsCameraPlusHalf) {
  // Combination 3 (left B without entering A) asks for a close once the hero is far enough.
  constexpr std::uint16_t kCloseOnLeftB = static_cast<std::uint16_t>((0xFFFF & ~(3u << 6)) | (1u << 6));
  CKYellowPages* pages = g_pYellowPages;
  ASSERT_NE(pages, nullptr);
  HeroManager manager;
  CSGBranch hero;
  manager.m_pHero = &hero;
  CKObject* formerManager = pages->m_pGameManager;
  CKService* formerCamera = pages->m_pSrvCamera;
  pages->m_pGameManager = &manager;
  {
    CKSrvCamera camera;  // registers itself
    // The eye sits 2 behind the hero and 3 above. The reach is 2 + 0.5 = 2.5, so the height plays
    // no part; counting it would give about 4.1, and the last position of this test would not
    // close the door.
    const auto heroAt = [&](float x, float z) {
      CKMatrix m = *hero.GetModellingMatrix();
      m.pos = GfxV3d{x, 0.0f, z};
      hero.SetMatrix(&m);
      // No scene traversal runs here, so the world matrix has to be refreshed by hand after each
      // move.
      hero.RefreshWorldMatrix(true);
      camera.m_vShownEye = CKVector3{x, 3.0f, z - 2.0f};  // 2 behind the hero: reach 2.5
    };
    // The action word is 0xFF7F: the field of combination 3, bits 6 and 7, is 1, which asks for
    // the close; the others do nothing.
    Make(CKHkDoor::kFlagAutoWhenOff, kCloseOnLeftB);
    m_Door.HandleMessage(CKHkDoor::kMsgOpenAtOnce, nullptr);
    m_Parent.RefreshWorldMatrix(true);  // the door node stands at (3.2, 12)
    m_Door.Toggle(false);
    ASSERT_TRUE(m_Door.IsOpenWanted() == false);
    // Switching to automatic left no wish to open, so it is given again; otherwise there would be
    // nothing for the pending close to withdraw.
    m_Door.HandleMessage(CKHkDoor::kMsgOpen, nullptr);
    heroAt(3.2f, 13.0f);
    // Entering and then leaving B without touching A gives left B, and with it combination 3.
    m_B.m_bHeroInside = true;
    Run(1);
    m_B.m_bHeroInside = false;
    Run(1);
    ASSERT_EQ(m_Door.GetPairState(0), CKHkDoor::kLeftB);
    EXPECT_TRUE(m_Door.m_u32Flags & CKHkDoor::kFlagClosePending);
    EXPECT_TRUE(m_Door.IsOpenWanted()) << "the hero stands 1 from the door";
    // The combination does not change any more, so it is the pending flag that keeps the request
    // alive from frame to frame.
    heroAt(3.2f, 14.4f);  // 2.4 away, within 2.5
    Run(1);
    EXPECT_TRUE(m_Door.IsOpenWanted());
    // The distance is the root of 1.9² + 2.0² = 7.61, about 2.76, which is beyond 2.5. A test of
    // each axis by itself would keep the door open.
    heroAt(5.1f, 14.0f);  // |dx| 1.9, |dz| 2.0: within each, but 2.76 in all
    Run(1);
    EXPECT_FALSE(m_Door.IsOpenWanted()) << "the close came due";
    EXPECT_FALSE(m_Door.m_u32Flags & CKHkDoor::kFlagClosePending);
    // The door is stopped while the camera and the manager still exist; the camera ends with this
    // block, before the former service is put back.
    m_Door.Deactivate();
  }
  pages->m_pGameManager = formerManager;
  pages->m_pSrvCamera = formerCamera;
}

}  // namespace
