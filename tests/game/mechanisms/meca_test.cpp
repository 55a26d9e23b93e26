// The mechanism framework: the mechanism group's active list, the toggle
// command, the group's component pass, node tinting, the linked mechanism and
// the level records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/game/game_manager.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "game/mechanisms/meca_component.h"
#include "game/mechanisms/meca_group.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/condition.h"
#include "input_logic/detector.h"
#include "platform/os/log.h"
#include "render/geometry.h"
#include "render/sg_node.h"
#include "tests/support/byte_stream.h"
#include "tests/support/list_refs.h"
#include "tests/support/meca_kwn_writer.h"

namespace {

// The engine's directory (the game manager's slot) for every test.
struct EngineEnvironment : ::testing::Environment {
  // Runs once before the first test. The global below registers the object during static
  // initialisation, and googletest then owns and deletes it.
  void SetUp() override { InitEngineOnce(); }
};
::testing::Environment* const g_pEngine = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

class TestMeca : public CKHkMeca {
  K_CLASS(TestMeca, CKHkMeca, kFamilyHook, 2012)
 public:
  // Records the value and does nothing else, so a test can see both how often and with what the
  // toggle was called.
  void Toggle(bool on) override { m_Toggles.push_back(on); }
  std::vector<bool> m_Toggles;
};

class TestLinked : public CKHkMecaLinked {
  K_CLASS(TestLinked, CKHkMecaLinked, kFamilyHook, 2013)
};

class TestGame : public CKGameManager {
 public:
  std::uint32_t GetFamily() const override { return kFamilyManager; }
  std::uint32_t GetClassId() const override { return 2014; }
  // Empty because the fixture holds the game manager as a plain member: it must not be freed
  // through this call.
  void DeletingDestructor(std::uint32_t) override {}
};

class TestDetector : public CKDetectorBase {
 public:
  // Replaces the whole flag word, so a caller must pass the enable bits along with the state bits
  // it wants.
  void SetFlags(std::uint32_t flags) { m_u32Flags = flags; }
};

// The lines of stderr written while `f` ran that hold `text`.
template <class F>
int LinesWith(const std::string& text, F&& f) {
  ::testing::internal::CaptureStderr();
  f();
  const std::string out = ::testing::internal::GetCapturedStderr();
  int count = 0;
  // The search goes on one character after each hit, so it counts occurrences: a line that held
  // the text twice would count as two.
  for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++count;
  return count;
}

// The game manager names a loaded mechanism group.
struct MecaTest : ::testing::Test {
  void SetUp() override {
    // The yellow pages are shared by all tests in the program, so the former manager is kept and
    // put back in TearDown.
    m_pFormer = g_pYellowPages->m_pGameManager;
    g_pYellowPages->m_pGameManager = &m_Game;
    // The active list is made here; without it the hooks' Activate would find no list to join.
    m_Group.AfterLoad(kModeLevel);
    m_Game.m_apGroups[CKGrpMeca::kGameManagerSlot] = &m_Group;
  }
  void TearDown() override {
    // The members are destroyed after TearDown, the hooks before the group. With the slot empty
    // they no longer look for the group through the manager.
    m_Game.m_apGroups[CKGrpMeca::kGameManagerSlot] = nullptr;
    g_pYellowPages->m_pGameManager = m_pFormer;
    os::SetLogConfigForTest(nullptr);
  }
  // The listed hooks, in order.
  std::vector<CKHkMeca*> Listed() const {
    std::vector<CKHkMeca*> out;
    // Walks to the closing null and not to the count, so it still shows the entries when the count
    // has been set to 0.
    for (std::uint32_t i = 0; m_Group.GetActive(i) != nullptr; ++i) out.push_back(m_Group.GetActive(i));
    return out;
  }

  CKObject* m_pFormer = nullptr;
  TestGame m_Game;
  CKGrpZqMeca m_Group;
  TestMeca m_Mecas[4];
};

TEST_F(MecaTest, TheActiveListKeepsTheOrderOfJoiningAndClosesGaps) {
  TestMeca* a = &m_Mecas[0];
  TestMeca* b = &m_Mecas[1];
  TestMeca* c = &m_Mecas[2];
  TestMeca* absent = &m_Mecas[3];
  struct Case {
    const char* m_pName;
    std::vector<TestMeca*> m_Remove;
    std::vector<CKHkMeca*> m_Left;
  };
  const Case cases[] = {
      {"first", {a}, {b, c}},
      {"middle", {b}, {a, c}},
      {"last", {c}, {a, b}},
      {"absent", {absent}, {a, b, c}},
      {"all", {b, a, c}, {}},
  };
  for (const Case& k : cases) {
    // Each case starts from an empty list. This also deactivates hooks that are not listed, which
    // must change nothing.
    for (TestMeca& m : m_Mecas) m.Deactivate();
    // Joining in the order a, b, b, c, a has to give a, b, c: a hook that is already listed is
    // neither added again nor moved to the end.
    a->Activate();
    b->Activate();
    b->Activate();
    c->Activate();
    a->Activate();
    ASSERT_EQ(m_Group.GetActiveCount(), 3u) << k.m_pName << ": a hook is listed once";
    // Taking b out of a, b, c moves c down one place, which leaves a, c and then the null.
    for (TestMeca* m : k.m_Remove) m->Deactivate();
    EXPECT_EQ(Listed(), k.m_Left) << k.m_pName;
    EXPECT_EQ(m_Group.GetActive(static_cast<std::uint32_t>(k.m_Left.size())), nullptr) << k.m_pName << ": ended by null";
    EXPECT_EQ(m_Group.GetActiveCount(), k.m_Left.size()) << k.m_pName;
  }
}

TEST_F(MecaTest, TheActiveListHolds299AndRefusesThe300th) {
  std::vector<std::unique_ptr<TestMeca>> mecas;
  // One hook more than the list can hold, 300 in all; the last one is kept back for the refusal.
  for (std::uint32_t i = 0; i < CKGrpMeca::kActiveCapacity + 1; ++i) mecas.push_back(std::make_unique<TestMeca>());
  for (std::uint32_t i = 0; i < CKGrpMeca::kActiveCapacity; ++i) mecas[i]->Activate();
  EXPECT_EQ(m_Group.GetActiveCount(), 299u);
  // A full list refuses with a single logged line and leaves both the count and the entries alone.
  EXPECT_EQ(LinesWith("active list full", [&] { mecas.back()->Activate(); }), 1);
  EXPECT_EQ(m_Group.GetActiveCount(), 299u);
  // The count kept by the group and the number found by walking the list are separate, so both are
  // checked.
  EXPECT_EQ(m_Group.CountListed(), 299u);
  // Readers stop at the first null, so the last slot must stay empty even when the list is full.
  EXPECT_EQ(m_Group.m_ppActive[CKGrpMeca::kActiveSlots - 1], nullptr) << "the last entry stays the end";
  // A removal makes room again, at the end of the list.
  mecas[0]->Deactivate();
  // The rest moved down by one: the second hook is now first, and the slot with index 298 is free
  // for the hook refused before.
  EXPECT_EQ(m_Group.GetActive(0), mecas[1].get());
  mecas.back()->Activate();
  EXPECT_EQ(m_Group.GetActive(298), mecas.back().get());
  // A mechanism that goes leaves the list.
  mecas.clear();
  // Destroying a hook takes it off the list by itself; otherwise the group would keep pointers to
  // destroyed objects.
  EXPECT_EQ(m_Group.CountListed(), 0u);
}

TEST_F(MecaTest, APlayStartZeroesTheCountAndKeepsTheEntries) {
  m_Mecas[0].Activate();
  m_Mecas[1].Activate();
  // Only the count is reset here. From now on it no longer matches the list, which still holds
  // both hooks.
  m_Group.OnStart();
  EXPECT_EQ(m_Group.GetActiveCount(), 0u);
  EXPECT_EQ(Listed(), (std::vector<CKHkMeca*>{&m_Mecas[0], &m_Mecas[1]}));
  // One entry is removed while the count is already 0. Counting down without a check would turn 0
  // into 0xFFFFFFFF.
  m_Mecas[0].Deactivate();
  EXPECT_EQ(m_Group.GetActiveCount(), 0u) << "the count does not wrap";
  EXPECT_EQ(Listed(), (std::vector<CKHkMeca*>{&m_Mecas[1]}));
}

TEST_F(MecaTest, WithoutAManagerAGroupOrAListActivationDoesNothing) {
  // Lets the debug messages of the meca channel through, since the test tells the cases apart by
  // the text they log.
  os::SetLogConfigForTest("warn,meca=debug");
  TestMeca& meca = m_Mecas[0];
  // The lookup is broken one link at a time: first the group has no list, then the slot holds an
  // object that is not a group, and last there is no manager at all.
  m_Group.ReleaseData();
  EXPECT_FALSE(m_Group.HasActiveList());
  EXPECT_EQ(LinesWith("no active list", [&] { meca.Activate(); }), 1);
  m_Game.m_apGroups[CKGrpMeca::kGameManagerSlot] = &meca;  // not a group
  EXPECT_EQ(LinesWith("names no mechanism group", [&] { meca.Deactivate(); }), 1);
  // TearDown puts the former manager back, so this does not reach later tests.
  g_pYellowPages->m_pGameManager = nullptr;
  EXPECT_EQ(LinesWith("no game manager", [&] { meca.Activate(); }), 1);
  EXPECT_EQ(CKHkMeca::GetMechanismGroup(), nullptr);
}

TEST_F(MecaTest, CommandOneTogglesAndAnswersOne) {
  TestMeca& meca = m_Mecas[0];
  struct Case {
    // The first word is the command and the second its value. Only a value of exactly 1 toggles
    // on; 2 toggles off but still answers 1, because the answer tells that the command was known
    // and not which way it went.
    std::uint32_t m_au32Record[2];
    std::int32_t m_i32Answer;
    std::vector<bool> m_Toggles;
  };
  const Case cases[] = {
      {{1, 1}, 1, {true}},
      {{1, 0}, 1, {false}},
      {{1, 2}, 1, {false}},
      {{2, 1}, 0, {}},
  };
  for (const Case& k : cases) {
    meca.m_Toggles.clear();
    // ExecuteCommand takes a pointer to words it may change, so it gets a copy of the constant
    // case.
    std::uint32_t record[2] = {k.m_au32Record[0], k.m_au32Record[1]};
    EXPECT_EQ(meca.ExecuteCommand(record), k.m_i32Answer) << k.m_au32Record[0] << "," << k.m_au32Record[1];
    EXPECT_EQ(meca.m_Toggles, k.m_Toggles) << k.m_au32Record[0] << "," << k.m_au32Record[1];
  }
  // A null record is answered like an unknown command.
  EXPECT_EQ(meca.ExecuteCommand(nullptr), 0);
  EXPECT_EQ(m_Group.CountListed(), 0u) << "the base's toggle lists nothing";
}

// A component that counts its calls, and leaves its group's array when told.
class CountingCpnt : public CKMecaBaseCpnt {
  K_CLASS(CountingCpnt, CKMecaBaseCpnt, kFamilyComponent, 2015)
 public:
  void OnAfterLoad() override { m_Calls.push_back("afterload"); }
  void Clear() override { m_Calls.push_back("clear"); }
  void OnGroupStart() override { m_Calls.push_back("start"); }
  void OnGroupStop() override { m_Calls.push_back("stop"); }
  void UpdateFromGroup(CKClock*) override {
    m_Calls.push_back("update");
    if (m_pLog) m_pLog->push_back(m_i32Id);
    // The call is recorded before this point, so a component that leaves still shows the update in
    // which it left.
    if (!m_bLeave) return;
    for (std::uint32_t i = 0; i < m_pGroup->m_u32ComponentCount; ++i) {
      if (m_pGroup->m_ppComponents[i] != this) continue;
      // Closes the gap by moving the later components down one place. The slot behind the new end
      // keeps its old pointer, so only the reduced count ends the array.
      for (std::uint32_t j = i; j + 1 < m_pGroup->m_u32ComponentCount; ++j)
        m_pGroup->m_ppComponents[j] = m_pGroup->m_ppComponents[j + 1];
      --m_pGroup->m_u32ComponentCount;
      // The array has changed under the loop and the component stood in it once, so the search
      // stops here.
      break;
    }
  }
  std::vector<std::string> m_Calls;
  // Shared by several components, so the ids in it show the order across the group, which the
  // separate call lists cannot.
  std::vector<int>* m_pLog = nullptr;
  CKGrpMeca* m_pGroup = nullptr;
  int m_i32Id = 0;
  bool m_bLeave = false;
};

TEST(MecaGroup, UpdatesItsComponentsInOrderRereadingTheCount) {
  playcore_test::ListRefs refs;
  CountingCpnt cpnts[3];
  std::vector<KwnObjectRef> names;
  for (CountingCpnt& c : cpnts) names.push_back(refs.Name(&c));
  playcore_test::ByteStream in;
  ASSERT_TRUE(in.Open(kwn::MecaGroupRecord(kwn::GroupRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef,
                                                            kKwnNullRef, kKwnNullRef),
                                           names),
                      &refs));
  CKGrpZqMeca group;
  ASSERT_EQ(group.Load(&in.m_Stream, kModeLevel), 1);
  ASSERT_EQ(group.GetComponentCount(), 3u);
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    cpnts[i].m_i32Id = i;
    cpnts[i].m_pLog = &order;
    cpnts[i].m_pGroup = &group;
  }
  // The first leaves as it updates: the second moves into its place and waits for the next frame.
  cpnts[0].m_bLeave = true;
  // Component 0 removes itself at index 0, which leaves 1 and 2 with a count of 2. The group goes
  // on at index 1, finds component 2 and stops. Had it kept the first count of 3, it would have
  // met the stale pointer at index 2 and updated component 2 twice.
  group.Update(nullptr);
  EXPECT_EQ(order, (std::vector<int>{0, 2}));
  EXPECT_EQ(group.GetComponentCount(), 2u);
  order.clear();
  group.Update(nullptr);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  group.OnStart();
  EXPECT_TRUE(group.OnStop());
  EXPECT_EQ(cpnts[1].m_Calls, (std::vector<std::string>{"update", "start", "stop"})) << "skipped in the first frame";
  EXPECT_EQ(cpnts[0].m_Calls, (std::vector<std::string>{"update"})) << "no longer a member";
  // A component's AfterLoad and release call its own operations.
  EXPECT_EQ(cpnts[2].AfterLoad(kModeGameFile), 1);
  // Releasing a component ends with its own Clear, which the last two recorded calls show:
  // afterload, then clear.
  cpnts[2].ReleaseData();
  EXPECT_EQ(cpnts[2].m_Calls.back(), "clear");
  EXPECT_EQ(cpnts[2].m_Calls[cpnts[2].m_Calls.size() - 2], "afterload");
}

TEST(MecaGroup, TheRecordKeepsMechanismComponentsAndChecksItsCount) {
  playcore_test::ListRefs refs;
  CKMecaCpnt cpnt;
  TestMeca notComponent;
  const KwnObjectRef cpntRef = refs.Name(&cpnt);
  const KwnObjectRef otherRef = refs.Name(&notComponent);
  // Flags 7 and owner 3 differ from each other and from 0, so the group part of the record can be
  // told apart when it is read back.
  const kwn::Bytes base = kwn::GroupRecord({7, 3, kKwnNullRef}, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef,
                                           kKwnNullRef, kKwnNullRef);
  {
    // Null and foreign entries are dropped, logged; the array has room for the record's count.
    playcore_test::ByteStream in;
    // The good reference stands between a foreign object and a null one. Both are dropped, and the
    // component moves to index 0, so the array has no holes even though its capacity stays at 3.
    ASSERT_TRUE(in.Open(kwn::MecaGroupRecord(base, {otherRef, cpntRef, kKwnNullRef}), &refs));
    CKGrpZqMeca group;
    std::int32_t answer = 0;
    EXPECT_EQ(LinesWith("dropped", [&] { answer = group.Load(&in.m_Stream, kModeLevel); }), 2);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(group.m_u32Flags, 7u);
    EXPECT_EQ(group.m_u32Owner, 3u);
    EXPECT_EQ(group.GetComponentCount(), 1u);
    EXPECT_EQ(group.m_u32ComponentCapacity, 3u);
    EXPECT_EQ(group.GetComponent(0), &cpnt);
    EXPECT_EQ(group.m_u32UpdateKey, 0x80000027u);
    EXPECT_FALSE(group.HasActiveList()) << "made at AfterLoad";
    EXPECT_EQ(group.AfterLoad(kModeLevel), 1);
    EXPECT_TRUE(group.HasActiveList());
    EXPECT_NE(group.m_u32Flags & kLifeOwnerOff, 0u);
  }
  {
    // No component: room for ten, and the update calls nothing.
    playcore_test::ByteStream in;
    ASSERT_TRUE(in.Open(kwn::MecaGroupRecord(base, {}), &refs));
    CKGrpZqMeca group;
    ASSERT_EQ(group.Load(&in.m_Stream, kModeLevel), 1);
    EXPECT_EQ(group.GetComponentCount(), 0u);
    // The array is made even for a count of 0.
    EXPECT_EQ(group.m_u32ComponentCapacity, 10u);
    group.Update(nullptr);
  }
  {
    // A count the stream cannot hold fails before anything is allocated.
    kwn::Bytes bytes = kwn::MecaGroupRecord(base, {cpntRef, cpntRef});
    // The record still promises two references, 8 bytes, but only 4 are left.
    bytes.resize(bytes.size() - 4);
    playcore_test::ByteStream in;
    ASSERT_TRUE(in.Open(bytes, &refs));
    CKGrpZqMeca group;
    EXPECT_EQ(LinesWith("do not fit", [&] { EXPECT_EQ(group.Load(&in.m_Stream, kModeLevel), 0); }), 1);
    // Still null, because the count is compared with the rest of the stream before the array is
    // made.
    EXPECT_EQ(group.m_ppComponents, nullptr);
  }
  {
    // Other modes read the group record only.
    playcore_test::ByteStream in;
    ASSERT_TRUE(in.Open(kwn::MecaGroupRecord(base, {cpntRef}), &refs));
    CKGrpZqMeca group;
    EXPECT_EQ(group.Load(&in.m_Stream, kModeLevelSave), 1);
    // The remaining length equals the whole record: in this mode the load answers 1 without taking
    // a byte.
    EXPECT_EQ(in.m_Stream.GetRemaining(), static_cast<std::int32_t>(in.m_Bytes.size()));
    EXPECT_EQ(group.GetComponentCount(), 0u);
  }
  CKGrpMecaLast last;
  EXPECT_EQ(last.m_u32UpdateKey, 0x80000009u);
  EXPECT_TRUE(last.IsKindOf(CKHookGroup::kTypeId));
  // This group shares only the hook group base, so a check for CKGrpMeca does not accept it.
  EXPECT_FALSE(last.IsKindOf(CKGrpMeca::kTypeId));
}

TEST(MecaComponent, TheRecordIsItsTargetInEveryMode) {
  playcore_test::ListRefs refs;
  TestMeca target;
  const KwnObjectRef name = refs.Name(&target);
  for (const std::uint32_t mode : {kModeLevel, kModeLevelSave}) {
    playcore_test::ByteStream in;
    ASSERT_TRUE(in.Open(kwn::MecaComponentRecord(name), &refs));
    CKMecaCpnt cpnt;
    EXPECT_EQ(cpnt.Load(&in.m_Stream, mode), 1);
    EXPECT_EQ(cpnt.m_pTarget, &target) << mode;
  }
  // Without a reference reader the four bytes are read and the target stays null.
  playcore_test::ByteStream raw;
  // The bytes are consumed even though nothing can resolve the name, so whatever follows in a
  // stream would still be read from the right place.
  ASSERT_TRUE(raw.Open(kwn::MecaComponentRecord(name), nullptr));
  CKMecaCpnt cpnt;
  EXPECT_EQ(cpnt.Load(&raw.m_Stream, kModeLevel), 1);
  EXPECT_EQ(cpnt.m_pTarget, nullptr);
  EXPECT_EQ(raw.m_Stream.GetRemaining(), 0);
  playcore_test::ByteStream cut;
  // Two bytes are too few for a 4-byte reference, so the load must report failure.
  ASSERT_TRUE(cut.Open(kwn::Bytes{1, 2}, &refs));
  EXPECT_EQ(cpnt.Load(&cut.m_Stream, kModeLevel), 0);
  EXPECT_TRUE(cpnt.IsKindOf(CKMecaBaseCpnt::kTypeId));
  EXPECT_TRUE(cpnt.IsKindOf(CKComponent::kTypeId));
}

TEST(MecaTint, ABranchAndItsTwoChildrenTakeTheColour) {
  CNode branch, first, second;
  CGeometry geometries[4];
  branch.SetRenderables(&geometries[0]);
  // The second geometry hangs on the first and not on a node, so the tint has to follow this
  // reference to reach it.
  geometries[0].m_pExtraRef = &geometries[1];
  first.SetRenderables(&geometries[2]);
  second.SetRenderables(&geometries[3]);
  branch.AddChild(&first);
  branch.AddChild(&second);
  // Set on one geometry beforehand; otherwise the check for opaque would pass without the tint
  // clearing anything.
  geometries[2].m_u32RenderFlags |= kGeometryTranslucent;
  TestMeca meca;
  // A tint of 0.5 already gives the full 0xFFFF0000 and not a blend, while 0 puts back 0xFFFFFFFF.
  meca.TintNode(&branch, 0.5f);
  for (const CGeometry& g : geometries) {
    EXPECT_EQ(g.GetColour(), 0xFFFF0000u);
    EXPECT_EQ(g.m_u32RenderFlags & kGeometryTranslucent, 0u) << "opaque";
  }
  meca.TintNode(&branch, 0.0f);
  for (const CGeometry& g : geometries) EXPECT_EQ(g.GetColour(), 0xFFFFFFFFu);
  meca.TintNode(nullptr, 1.0f);
  // The children are destroyed before the branch, so they are unhooked while all three nodes still
  // exist.
  branch.RemoveChild(&first);
  branch.RemoveChild(&second);
}

TEST_F(MecaTest, ALinkedMechanismClearsADetectorsStateOnRestartWithItsOwnerOnAndOnActivation) {
  TestLinked linked;
  TestDetector detector;
  // These two bits are set up at load and must survive each clearing; only the state bits may go.
  const std::uint32_t loaded = CKDetectorBase::kEnabled | CKDetectorBase::kEnabledAtStart;
  linked.m_pLinkedObject = &detector;
  linked.m_u32Flags = kLifeOwnerOff;
  detector.SetFlags(loaded | CKDetectorBase::kStateBits);
  // With the owner off, a restart leaves the detector alone, so the state bits set above have to
  // remain.
  linked.OnRestart();
  EXPECT_EQ(detector.GetFlags(), loaded | CKDetectorBase::kStateBits) << "owner off: kept on restart";
  linked.Activate();
  EXPECT_EQ(detector.GetFlags(), loaded) << "cleared on activation, owner off or not";
  EXPECT_EQ(m_Group.GetActive(0), &linked);
  linked.m_u32Flags = 0;
  detector.SetFlags(loaded | CKDetectorBase::kInside);
  linked.OnRestart();
  EXPECT_EQ(detector.GetFlags(), loaded) << "owner on: cleared on restart";
  linked.Deactivate();
  EXPECT_EQ(m_Group.CountListed(), 0u);

  // A condition's first words are its links and mode: it is left as it is.
  CKCombiner condition, sibling;
  // The linked object may be of another class. Clearing detector state in it without checking its
  // type would overwrite these links and flags.
  condition.m_pNextSibling = &sibling;
  condition.m_u32Flags = 0xE;
  linked.m_pLinkedObject = &condition;
  linked.OnRestart();
  linked.Activate();
  EXPECT_EQ(condition.m_pNextSibling, &sibling);
  EXPECT_EQ(condition.m_u32Flags, 0xEu);
  // The link may be null, and both calls must cope with that.
  linked.m_pLinkedObject = nullptr;
  linked.OnRestart();
  linked.Activate();
}

TEST(MecaLinked, TheRecordIsTheHooksThenTheLinkedObject) {
  playcore_test::ListRefs refs;
  CSGLeaf node;
  TestDetector detector;
  const KwnObjectRef nodeRef = refs.Name(&node);
  const KwnObjectRef detectorRef = refs.Name(&detector);
  const kwn::Bytes record =
      kwn::LinkedMecaRecord(kwn::HookRecord({5, 2, kKwnNullRef}, kKwnNullRef, kKwnNullRef, nodeRef), detectorRef);
  playcore_test::ByteStream in;
  ASSERT_TRUE(in.Open(record, &refs));
  TestLinked linked;
  ASSERT_EQ(linked.Load(&in.m_Stream, kModeLevel), 1);
  EXPECT_EQ(linked.m_u32Flags, 5u);
  EXPECT_EQ(linked.m_u32Owner, 2u);
  EXPECT_EQ(linked.m_pNode, &node);
  EXPECT_EQ(linked.m_pLinkedObject, &detector);
  // The whole record is used up, so the linked object is its last field.
  EXPECT_EQ(in.m_Stream.GetRemaining(), 0);
  EXPECT_EQ(linked.AfterLoad(kModeLevel), 1);
  EXPECT_NE(linked.m_u32Flags & kLifeOwnerOff, 0u);
  // Cut before the linked object: the load fails.
  kwn::Bytes cut = record;
  // Takes away exactly the 4-byte reference and leaves the hook part whole, so the failure can
  // come only from the linked object.
  cut.resize(cut.size() - 4);
  playcore_test::ByteStream shortIn;
  ASSERT_TRUE(shortIn.Open(cut, &refs));
  TestLinked other;
  EXPECT_EQ(other.Load(&shortIn.m_Stream, kModeLevel), 0);
  // Type ids of the bases.
  EXPECT_TRUE(linked.IsKindOf(15554));
  EXPECT_TRUE(linked.IsKindOf(3458));
  EXPECT_TRUE(linked.IsKindOf(CKHook::kTypeId));
  EXPECT_EQ(linked.m_u32UpdateKey, 0x7FFFFFFFu);
  EXPECT_FALSE(linked.MecaQueryState());
  EXPECT_EQ(linked.GetTargetPriority(nullptr, CKVector3{}), 0);
  EXPECT_EQ(linked.QueryState(), -1) << "the life-object query is another operation";
}

}  // namespace
