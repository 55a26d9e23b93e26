// Update-model bases, bundles and the object life service, and the core manager's moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/runtime/clock.h"
#include "core/objects/core_classes.h"
#include "core/objects/core_manager.h"
#include "core/objects/object_life.h"
#include "core/objects/updatable.h"
#include "core/objects/yellow_pages.h"

namespace {

// Hooks append to this in call order, so comparing the whole vector checks order as well as
// content. It outlives each test, so SetUp clears it, and tests clear it again between steps.
std::vector<std::string> g_log;

class TestHook : public CKHook {
  K_CLASS(TestHook, CKHook, kFamilyHook, 40)
 public:
  std::string m_Name;
  void Update(CKClock*) override { g_log.push_back("update:" + m_Name); }
  void Wake() override { g_log.push_back("wake:" + m_Name); }
  void Sleep() override { g_log.push_back("sleep:" + m_Name); }
  void OnStart() override { g_log.push_back("start:" + m_Name); }
  void Activate() override { g_log.push_back("activate:" + m_Name); }
  void Deactivate() override { g_log.push_back("deactivate:" + m_Name); }
};

class TestGroup : public CKHookGroup {
  K_CLASS(TestGroup, CKHookGroup, kFamilyGroup, 40)
 public:
  bool IsRoot() override { return false; }
  std::int32_t GroupQueryState() override { return 0; }
  bool m_bAccepts = true;
  bool AcceptsHook(CKObject*) override { return m_bAccepts; }
};

// A fake clock whose mode the tests set.
class FakeClock : public CKClock {
 public:
  void SetMode(std::uint32_t mode) { m_u32Mode = mode; }
};

// Reset returns the running count, so its result differs from call to call. That lets a test tell
// a container's own answer from one passed up from a member.
class ResetCounter : public CKHook {
  K_CLASS(ResetCounter, CKHook, kFamilyHook, 41)
 public:
  int resets = 0;
  std::int32_t Reset(std::uint32_t) override { return ++resets; }
};

struct UpdateModel : ::testing::Test {
  CKBundle m_Bundle;
  TestGroup m_Group;
  std::vector<TestHook*> m_Hooks;
  FakeClock m_Clock;

  void SetUp() override {
    g_log.clear();
    InitEngineOnce();
    RegisterCoreClasses();
    m_Bundle.AttachGroup(&m_Group);
    m_Clock.SetMode(kClockRunning);
  }
  void TearDown() override {
    // Hooks made by MakeHook belong to the fixture and are deleted while the engine is still up.
    // Hooks that a test keeps on its own stack must not be put in m_Hooks.
    for (TestHook* hook : m_Hooks) delete hook;
    ShutdownEngineCore();
  }
  // Key and flags are set before the hook is added, because Add uses the key to choose its place
  // and kLifeAsleep to choose the awake or sleeping list.
  TestHook* MakeHook(const std::string& name, std::uint32_t key, std::uint32_t flags = 0) {
    auto* hook = new TestHook();
    hook->m_Name = name;
    hook->m_u32UpdateKey = key;
    hook->m_u32Flags = flags;
    m_Hooks.push_back(hook);
    return hook;
  }
  std::vector<std::string> AwakeOrder() const {
    std::vector<std::string> names;
    // The cast holds only while everything on the awake list is a TestHook, so tests that add a
    // ResetCounter must not call this.
    for (CKLifeObject* o = m_Bundle.m_pAwake; o; o = o->m_pNext) names.push_back(static_cast<TestHook*>(o)->m_Name);
    return names;
  }
};

TEST_F(UpdateModel, AwakeListRunsHighestKeyFirstAndNewcomersBeforeEqualKeys) {
  // a (5) goes in first, b (9) goes ahead of it, and c (5) lands behind b but in front of a, its
  // equal.
  m_Bundle.Add(MakeHook("a", 5));
  m_Bundle.Add(MakeHook("b", 9));
  m_Bundle.Add(MakeHook("c", 5));
  EXPECT_EQ(AwakeOrder(), (std::vector<std::string>{"b", "c", "a"}));

  TestHook* d = MakeHook("d", 9, kLifeAsleep);
  m_Bundle.Add(d);
  EXPECT_EQ(m_Bundle.m_pSleeping, d);
  // d and b share key 9, so d follows the rule for newcomers when it moves over from the sleeping
  // list.
  m_Bundle.SetAwake(d, true);  // waking with the head's key puts it first
  EXPECT_EQ(AwakeOrder().front(), "d");
}

TEST_F(UpdateModel, UpdateSkipsFrozenAndOwnerOffObjectsButNotifiesThem) {
  // The keys 3, 2 and 1 fix the order in which OnStart reaches them. All three are on the awake
  // list, so what keeps the last two out of the update is their flags, not their place.
  m_Bundle.Add(MakeHook("run", 3));
  m_Bundle.Add(MakeHook("frozen", 2, kLifeFrozen));
  m_Bundle.Add(MakeHook("off", 1, kLifeOwnerOff));
  m_Bundle.Update(&m_Clock);
  EXPECT_EQ(g_log, (std::vector<std::string>{"update:run"}));
  g_log.clear();
  m_Bundle.OnStart();
  EXPECT_EQ(g_log, (std::vector<std::string>{"start:run", "start:frozen", "start:off"}));
}

TEST_F(UpdateModel, ServiceLifeWakesOnlyWhileRunning) {
  CKServiceLife life;
  life.m_pBundles = &m_Bundle;
  TestHook* hook = MakeHook("h", 1);
  m_Bundle.Add(hook);

  // While the service is paused, putting the hook to sleep sets kLifeAsleep without calling Sleep,
  // and Resume does not make up for the missed call.
  life.Pause();
  life.SetObjectAwake(hook, false, &m_Bundle);
  EXPECT_TRUE(hook->m_u32Flags & kLifeAsleep);
  life.Resume();
  EXPECT_TRUE(g_log.empty()) << "a sleep while paused only sets the bit";

  life.SetObjectAwake(hook, true, &m_Bundle);
  EXPECT_EQ(g_log, (std::vector<std::string>{"wake:h"}));
  EXPECT_FALSE(hook->m_u32Flags & kLifeAsleep);

  g_log.clear();
  // The hook has just been woken, so the clock's mode is what holds back its update.
  m_Clock.SetMode(kClockPaused);
  life.Update(&m_Clock);
  EXPECT_TRUE(g_log.empty()) << "a paused clock updates no object";
}

TEST_F(UpdateModel, ServiceLifeStartWakesAfterStartingAndStopSleepsBeforeStopping) {
  CKServiceLife life;
  life.m_pBundles = &m_Bundle;
  m_Bundle.Add(MakeHook("a", 2));
  m_Bundle.Add(MakeHook("z", 1, kLifeAsleep));
  // Every object is started before any is woken, so a Wake can count on the others having had
  // their OnStart. z is started too, but its asleep flag keeps it from being woken.
  life.OnStart();
  EXPECT_EQ(g_log, (std::vector<std::string>{"start:a", "start:z", "wake:a"})) << "asleep objects are not woken";
  EXPECT_EQ(life.m_u32Phase, static_cast<std::uint32_t>(CKServiceLife::kPhaseRunning));
  g_log.clear();
  // Mirrors the start: a was awake and gets its Sleep call, while z was already asleep and gets
  // none.
  EXPECT_TRUE(life.OnStop());
  EXPECT_EQ(g_log, (std::vector<std::string>{"sleep:a"}));
  EXPECT_EQ(life.m_u32Phase, static_cast<std::uint32_t>(CKServiceLife::kPhaseStopped));
}

TEST_F(UpdateModel, BundleResetReachesAwakeAndSleepingObjectsInEveryMode) {
  ResetCounter awake, asleep;
  asleep.m_u32Flags = kLifeAsleep;
  m_Bundle.Add(&awake);
  m_Bundle.Add(&asleep);
  const std::uint32_t modes[] = {kModeLevel, kModeGameFile, kModeLevelSave, kModeSaveProfile, kModeSaveRecords};
  int expected = 0;
  for (const std::uint32_t mode : modes) {
    // The bundle answers 1 in every round while the hooks return 1 to 5, so the result is the
    // bundle's own and not a hook's count.
    EXPECT_EQ(m_Bundle.Reset(mode), 1) << mode;
    ++expected;
    EXPECT_EQ(awake.resets, expected) << mode;
    EXPECT_EQ(asleep.resets, expected) << mode;
  }
  // Both hooks live on this stack, so they leave the bundle before they are destroyed and it keeps
  // no pointer to them.
  m_Bundle.Remove(&awake);
  m_Bundle.Remove(&asleep);
}

TEST_F(UpdateModel, StorageGroupIsARootThatTakesEveryHookAndResetsItsMembers) {
  CKGrpStorage storage;
  ResetCounter member;
  EXPECT_TRUE(storage.IsRoot());
  EXPECT_EQ(storage.GroupQueryState(), 1);
  EXPECT_TRUE(storage.AcceptsMember(&member));
  CKBundle plain;
  EXPECT_FALSE(storage.AcceptsMember(&plain)) << "only hooks are members";
  storage.AddMember(&member);
  EXPECT_EQ(storage.Reset(kModeLevel), 1);
  EXPECT_EQ(member.resets, 1);
  // member is declared after storage and so is destroyed first. Taking it out here keeps the group
  // from holding a dead pointer.
  storage.RemoveMember(&member);
}

TEST_F(UpdateModel, OwnerSectorActivatesOnlyItsObjects) {
  TestHook* hook = MakeHook("h", 1);
  // A hook owned by sector 2 starts switched off after loading and waits for that sector to be
  // activated.
  hook->m_u32Owner = 2;
  hook->AfterLoad(kModeLevel);
  EXPECT_EQ(hook->m_u32Flags, kLifeOwnerOff) << "loaded with flags 0, only the owner-off bit after AfterLoad";
  // Activating sector 3 concerns another owner, so nothing is logged and the owner-off bit stays
  // set.
  hook->OnOwnerActivated(3);
  EXPECT_TRUE(g_log.empty());
  hook->OnOwnerActivated(2);
  EXPECT_EQ(hook->m_u32Flags, 0u);
  hook->OnOwnerDeactivated(2);
  EXPECT_EQ(hook->m_u32Flags, kLifeOwnerOff);
  EXPECT_EQ(g_log, (std::vector<std::string>{"activate:h", "deactivate:h"}));
}

TEST_F(UpdateModel, HookGroupMembershipAndMoves) {
  TestGroup other;
  CKBundle otherBundle;
  otherBundle.AttachGroup(&other);
  TestHook* hook = MakeHook("h", 1);
  // Joining a group also puts the hook on the awake list of the bundle the group is attached to,
  // so one call updates two lists.
  m_Group.AddMember(hook);
  EXPECT_EQ(m_Group.m_pMembers, hook);
  EXPECT_EQ(m_Bundle.m_pAwake, hook);

  CKCoreManager* core = g_App.pCoreManager;
  other.m_u32Flags |= kGroupRefusesNew;
  EXPECT_FALSE(core->MoveToGroup(hook, &other, &m_Group)) << "a group flagged 0x08 refuses";
  EXPECT_EQ(m_Group.m_pMembers, hook) << "the hook goes back to its old group";

  other.m_u32Flags &= ~kGroupRefusesNew;
  // The flag on the source group blocks the move as well, even though the target now accepts. Both
  // flags have to be clear for the move below to succeed.
  m_Group.m_u32Flags |= kGroupKeepsMembers;
  EXPECT_FALSE(core->MoveToGroup(hook, &other, &m_Group));
  m_Group.m_u32Flags &= ~kGroupKeepsMembers;

  // A successful move changes both memberships: the hook leaves the old group and its bundle, then
  // appears in the new group and that group's bundle.
  EXPECT_TRUE(core->MoveToGroup(hook, &other, &m_Group));
  EXPECT_EQ(m_Group.m_pMembers, nullptr);
  EXPECT_EQ(other.m_pMembers, hook);
  EXPECT_EQ(otherBundle.m_pAwake, hook);
  EXPECT_EQ(m_Bundle.m_pAwake, nullptr);

  // A hook that is no member leaves the group's list as it was (the search
  // runs through the members and finds nothing).
  TestHook* stranger = MakeHook("s", 1);
  TestHook* member = MakeHook("m", 1);
  m_Group.AddMember(member);
  // The group has one real member at this point, so a removal that unlinked without finding its
  // hook would show up as a lost or changed entry.
  m_Group.RemoveMember(stranger);
  EXPECT_EQ(m_Group.m_pMembers, member);
  EXPECT_EQ(member->m_pNextHook, nullptr);
  m_Group.RemoveMember(member);
  EXPECT_EQ(m_Group.m_pMembers, nullptr);
  other.RemoveMember(hook);
  EXPECT_EQ(other.m_pMembers, nullptr);
}

TEST_F(UpdateModel, HookResetSkipsTheSceneNodeInSaveModes) {
  ResetCounter node;
  TestHook* hook = MakeHook("h", 1);
  hook->m_pNode = &node;
  // A hook passes Reset on to its node, but not in a save mode, so the node's count stays at 0
  // here and reaches 1 with kModeLevel.
  hook->Reset(kModeSaveProfile);
  EXPECT_EQ(node.resets, 0);
  hook->Reset(kModeLevel);
  EXPECT_EQ(node.resets, 1);
}

// Returns the address of its own id, which gives the object table something to file the hook
// under.
struct IdentifiedHook : public TestHook {
  CKUniqueId m_Id;
  CKUniqueId* GetUniqueId() override { return &m_Id; }
};

TEST_F(UpdateModel, UniqueIdTableFindsTheLastAddedOfEqualIds) {
  CKCoreManager* core = g_App.pCoreManager;
  ASSERT_TRUE(core->InitTable());
  IdentifiedHook first, second;
  // Both hooks get the same id, so looking up first.m_Id searches for either of them.
  first.m_Id.m_u32Words[0] = second.m_Id.m_u32Words[0] = 0x1234;
  core->AddObject(&first);
  core->AddObject(&second);
  EXPECT_EQ(core->FindObject(first.m_Id), &second);
  // The later entry hides the earlier one without replacing it. Removing second uncovers first and
  // leaves one entry of the two.
  EXPECT_TRUE(core->RemoveObject(&second));
  EXPECT_EQ(core->FindObject(first.m_Id), &first);
  EXPECT_EQ(core->GetEntryCount(), 1u);
  core->ReleaseTable();
}

TEST_F(UpdateModel, SetAwakeWithTheCurrentStateDoesNothing) {
  CKCoreManager* core = g_App.pCoreManager;
  CKServiceLife life;  // registers itself in the directory
  // The phase is set by hand instead of through OnStart, so no start or wake is logged. The hook
  // is already awake, and asking for that state again must not call Wake even while running.
  life.m_u32Phase = CKServiceLife::kPhaseRunning;
  TestHook* hook = MakeHook("h", 1);
  core->SetAwake(hook, true);
  EXPECT_TRUE(g_log.empty());
  // Freezing sets its own bit and leaves the asleep bit alone, so clearing it brings the flags
  // back to 0.
  core->SetHookFrozen(hook, true);
  EXPECT_EQ(hook->m_u32Flags, kLifeFrozen);
  core->SetHookFrozen(hook, false);
  EXPECT_EQ(hook->m_u32Flags, 0u);
}

}  // namespace
