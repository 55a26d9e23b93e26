// The loader on corrupt files: each case fails its load with a logged reason,
// leaves nothing of the file behind and never reads or writes out of bounds
// (the check build's sanitizers watch the last part).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/objects/core_manager.h"
#include "core/runtime/memory.h"
#include "core/objects/object_life.h"
#include "core/objects/yellow_pages.h"
#include "tests/support/loader_fixture.h"

namespace ldtest {
namespace {

// Adds what the corrupt-file tests share: dropping a game manager that a load made, and comparing
// the state after a refused level with counts taken before it.
struct LoaderBadInput : LoaderFixture {
  // The game manager a game file made is the game loop's to destroy; here, the test's.
  void DropGameManager() {
    // A load may be refused before it has made a game manager, so null is a normal case. The
    // directory's pointer is cleared after the destroy, or the next call would find a dangling
    // one.
    if (CKObject* game = g_pYellowPages->m_pGameManager) {
      DestroyObject(game);
      g_pYellowPages->m_pGameManager = nullptr;
    }
  }
  // The two counts are baselines taken after the game file has loaded, so the game's own objects
  // and ids do not show as leaks. The text in `what` tells which pass of a loop failed.
  void ExpectNoLevelLeft(std::int32_t live, std::uint32_t entries, const std::string& what) {
    EXPECT_FALSE(m_pLoader->HasLevel()) << what;
    EXPECT_EQ(Traced().m_i32Live, live) << what << ": level objects destroyed";
    EXPECT_EQ(g_App.pCoreManager->GetEntryCount(), entries) << what << ": level ids unregistered";
    EXPECT_EQ(GetMemoryManager()->GetLevelBlock(), nullptr) << what;
  }
};

// One way to spoil a level. m_Corrupt edits the description before it is built into bytes;
// m_i32ExtraRead leaves the file intact and makes the traced test objects read more than their
// record holds.
struct LevelCase {
  const char* m_pszName;
  std::function<void(kwn::LevelFile&)> m_Corrupt;
  std::int32_t m_i32ExtraRead = 0;
};

KwnObjectRef Ref(std::uint32_t family, std::uint32_t classId, std::uint32_t index) {
  return MakeKwnObjectRef(family, classId, index);
}

// Replaces the dictionary's link with `ref`.
std::function<void(kwn::LevelFile&)> DictLinks(KwnObjectRef ref) {
  // Captures the reference by value, since the returned function runs after this call has ended.
  // One record replaces the dictionary's list, so the load has to resolve exactly this reference.
  return [ref](kwn::LevelFile& level) {
    level.Class(kFamilyDictionary, 1).m_InstanceData = {kwn::KwnBytes().U32(1).Ref(ref).Take()};
  };
}

TEST_F(LoaderBadInput, CorruptLevelFilesFailAndLeaveNothingBehind) {
  WriteData("GAME.KWN", SampleGame().Build());
  ASSERT_EQ(m_pLoader->LoadGame(), 1);
  const std::int32_t live = Traced().m_i32Live;
  const std::uint32_t entries = g_App.pCoreManager->GetEntryCount();

  // The limits follow from the sample level, which creates 3 props (class 150) and loads 2 of them
  // from index 1. A start of 2 gives 2 + 2 = 4, one past the array; 4 instances exceed the 3
  // objects; and a reference to index 3 is one past the last prop, index 2.
  const LevelCase cases[] = {
      {"a family lists more classes than the table's total",
       [](kwn::LevelFile& l) { l.m_TotalOverride = 150; }},
      {"the class-record total cannot fit the file", [](kwn::LevelFile& l) { l.m_TotalOverride = 0x10000000; }},
      {"an unregistered class", [](kwn::LevelFile& l) { l.Class(kFamilyLogic, 170) = kwn::Created(1, 1); }},
      {"a created class that carries no data (an error class) with ids",
       [](kwn::LevelFile& l) {
         kwn::ClassEntry& errors = l.Class(kFamilyError, 1);
         errors = kwn::Created(1, 1);
         errors.m_bHasIds = true;
       }},
      {"more instances than created objects", [](kwn::LevelFile& l) { l.Class(kFamilyLogic, 150).m_u16Instances = 4; }},
      {"a block's external count above the table's",
       [](kwn::LevelFile& l) {
         // A second external record is added together with the raised count, so the block holds
         // what it announces and the mismatch with the table's count is the fault left to find.
         kwn::ClassEntry& tags = l.Class(kFamilyLogic, 151);
         tags.m_BlockExternals = 2;
         tags.m_ExternalData.push_back(kwn::KwnBytes().U32(1).Take());
       }},
      {"start index plus count past the array", [](kwn::LevelFile& l) { l.Class(kFamilyLogic, 150).m_u16Start = 2; }},
      {"a record reads past its length word", [](kwn::LevelFile&) {}, 1},
      {"a reference to family 20", DictLinks(Ref(20, 1, 0))},
      {"a reference to a class id the family does not have", DictLinks(Ref(kFamilyLogic, 400, 0))},
      {"a reference to an instance past the created array", DictLinks(Ref(kFamilyLogic, 150, 3))},
      {"a reference past a fetched class's instances", DictLinks(Ref(kFamilyLogic, 160, 5))},
      {"a reference to an empty record", DictLinks(Ref(kFamilyLogic, 100, 0))},
      {"a fetched object the directory does not hold",
       [](kwn::LevelFile& l) { l.Class(kFamilyLogic, 160).m_u16Instances = 3; }},
      {"a memory block larger than the arena", [](kwn::LevelFile& l) { l.m_u32BlockSize = 0xFFFFFFF0u; }},
      {"more class blocks announced than records can load",
       [](kwn::LevelFile& l) { l.m_BlockCountOverride[kFamilyLogic] = 9; }},
      {"a beacon cluster that refuses its record (too many records)",
       [](kwn::LevelFile& l) {
         const std::uint8_t cluster[20] = {};
         l.Class(kFamilyLogic, 73) =
             kwn::Created(1, 1, {kwn::KwnBytes().NullRef().Raw(cluster, sizeof cluster).U16(4).U16(300).Take()});
       }},
  };
  // One loader takes the cases in turn, so a refusal that left something behind would upset the
  // later ones too. Each case starts from a fresh sample, which keeps the corruptions from adding
  // up.
  for (const LevelCase& test : cases) {
    kwn::LevelFile level = SampleLevel();
    test.m_Corrupt(level);
    WriteData("LVL001/LVL01.KWN", level.Build());
    // The extra read is switched on for this one load and off straight after, since the traced
    // state outlives the pass and the intact level at the end must load.
    Traced().m_i32ExtraRead = test.m_i32ExtraRead;
    EXPECT_EQ(m_pLoader->ImportKLevel(1), 0) << test.m_pszName;
    Traced().m_i32ExtraRead = 0;
    ExpectNoLevelLeft(live, entries, test.m_pszName);
  }

  // The last record's length word claims more bytes than follow it (the record
  // of 24 bytes is followed by the 6-byte blocks of families 13 and 14).
  kwn::Bytes overlong = SampleLevel().Build();
  const std::uint32_t claimed = 1000;
  // Counting back from the end: 12 bytes are the two empty family blocks, 24 the record and 4 its
  // length word, so the copy lands on that word. The 36 bytes that follow it are far fewer than
  // the claimed 1000. memcpy is used because the word need not be aligned.
  std::memcpy(overlong.data() + overlong.size() - 12 - 24 - 4, &claimed, 4);
  WriteData("LVL001/LVL01.KWN", overlong);
  EXPECT_EQ(m_pLoader->ImportKLevel(1), 0) << "a length word past the end of the file";
  ExpectNoLevelLeft(live, entries, "a length word past the end of the file");

  // The untouched level still loads after all that.
  WriteData("LVL001/LVL01.KWN", SampleLevel().Build());
  EXPECT_EQ(m_pLoader->ImportKLevel(1), 1);
}

TEST_F(LoaderBadInput, EveryTruncatedLevelFileFails) {
  WriteData("GAME.KWN", SampleGame().Build());
  ASSERT_EQ(m_pLoader->LoadGame(), 1);
  const std::int32_t live = Traced().m_i32Live;
  const std::uint32_t entries = g_App.pCoreManager->GetEntryCount();
  const kwn::Bytes whole = SampleLevel().Build();
  // Runs from the empty file to one byte short of the whole; the full length is left out because
  // that file loads. The cut falls at each byte in turn, so it also splits fields in the middle.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    WriteData("LVL001/LVL01.KWN", kwn::Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    const std::string what = "cut at " + std::to_string(length);
    EXPECT_EQ(m_pLoader->ImportKLevel(1), 0) << what;
    ExpectNoLevelLeft(live, entries, what);
  }
}

// A level may name the game file's core manager, whose record (the group root, the object
// life service) is the game file's: whether the level loads or is refused, the directory's
// group root stays, and the next level that fetches it loads.
TEST_F(LoaderBadInput, ALevelLeavesTheDirectorysGroupRootAsItWas) {
  kwn::GameFile game = SampleGame();
  // Gives the core manager's entry a record that names the group root. The root's own entry is
  // appended after the loop, because push_back may move the entries the loop is walking.
  for (kwn::GameEntry& entry : game.m_Entries)
    if (entry.m_Type == MakeTypeId(kFamilyLogic, 9)) entry.m_Data = {kwn::CoreManagerRecord(Ref(kFamilyGroup, 1, 0), kKwnNullRef)};
  game.m_Entries.push_back({CKGroupRoot::kTypeId, 1, true, {kwn::MakeId(0x5A01)}, {}});
  WriteData("GAME.KWN", game.Build());
  ASSERT_EQ(m_pLoader->LoadGame(), 1);
  CKBase* root = nullptr;
  ASSERT_TRUE(g_pYellowPages->Query(kFamilyGroup, 1, 0, &root));
  ASSERT_NE(root, nullptr);

  // A level that fetches the group root and gives it its level record (no members).
  const auto fetchingRoot = [] {
    kwn::LevelFile level = SampleLevel();
    // An empty entry takes the core manager out of this level, so the group root is reached by its
    // own fetched record and not by way of the core manager's.
    level.Class(kFamilyLogic, 9) = kwn::ClassEntry{};
    kwn::KwnBytes group;
    group.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef().NullRef().NullRef().NullRef();
    level.Class(kFamilyGroup, 1) = kwn::Fetched(1, {group.Take()});
    return level;
  };
  struct Case {
    const char* name;
    KwnObjectRef rootRef;  // the group root the level's core manager record names
    bool refusedAfter;     // a later record (a prop's) names no object of the tables
    std::int32_t loads;
  };
  const Case cases[] = {
      {"a record naming no object of the tables", Ref(kFamilyManager, 0, 0), false, 1},
      {"a record naming nothing", kKwnNullRef, false, 1},
      {"a record naming the group root, the level refused after it", Ref(kFamilyGroup, 1, 0), true, 0},
      {"a record naming no object, the level refused after it", Ref(kFamilyManager, 0, 0), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kwn::LevelFile level = SampleLevel();
    level.Class(kFamilyLogic, 9) = kwn::Fetched(1, {kwn::CoreManagerRecord(c.rootRef, kKwnNullRef)});
    // Props are class 150 and the core manager is class 9 of the same family, and records are read
    // in class order. The refusal thus comes after the core manager's record has been read, when a
    // change to the directory's group root would already have happened.
    if (c.refusedAfter) level.Class(kFamilyLogic, 150).m_InstanceData[0] = kwn::KwnBytes().U32(21).Ref(Ref(kFamilyManager, 0, 0)).Take();
    WriteData("LVL001/LVL01.KWN", level.Build());
    EXPECT_EQ(m_pLoader->ImportKLevel(1), c.loads);
    m_pLoader->UnloadLevel();
    CKBase* after = nullptr;
    EXPECT_TRUE(g_pYellowPages->Query(kFamilyGroup, 1, 0, &after));
    EXPECT_EQ(after, root) << "the directory's group root";
    WriteData("LVL001/LVL01.KWN", fetchingRoot().Build());
    EXPECT_EQ(m_pLoader->ImportKLevel(1), 1) << "the next level fetches the group root";
    m_pLoader->UnloadLevel();
  }
}

struct GameCase {
  const char* m_pszName;
  std::function<void(kwn::GameFile&)> m_Corrupt;
  std::int32_t m_i32ExtraRead = 0;
};

TEST_F(LoaderBadInput, CorruptGameFilesFailAndReleaseTheirObjects) {
  // The sample holds 6 objects, so 4 slots are too few. Its first entry fetches the keepers, of
  // which the directory has 2, so a count of 3 asks for one it cannot give. Class 150 is
  // registered, as a prop, so that case tests the kind of the class and not its presence.
  const GameCase cases[] = {
      {"more objects than slots", [](kwn::GameFile& g) { g.m_SlotCountOverride = 4; }},
      {"a slot count the file cannot hold", [](kwn::GameFile& g) { g.m_SlotCountOverride = 0x40000000; }},
      {"a type id of a class that carries no data",
       [](kwn::GameFile& g) { g.m_Entries.push_back({MakeTypeId(kFamilyError, 1), 1, true, {}, {}}); }},
      {"an unregistered type id",
       [](kwn::GameFile& g) { g.m_Entries.push_back({MakeTypeId(kFamilyLogic, 171), 1, true, {}, {}}); }},
      {"a type id of family 20", [](kwn::GameFile& g) { g.m_Entries[0].m_Type = MakeTypeId(20, 160); }},
      {"a type id with bits above the class id", [](kwn::GameFile& g) { g.m_Entries[0].m_Type |= 1u << 20; }},
      {"a fetched object the directory does not hold", [](kwn::GameFile& g) { g.m_Entries[0].m_u32Count = 3; }},
      {"a game manager class that is no game manager", [](kwn::GameFile& g) { g.m_u32GameManagerClass = 150; }},
      {"a game manager class out of range", [](kwn::GameFile& g) { g.m_u32GameManagerClass = 0x900; }},
      {"a record reads past its length word", [](kwn::GameFile&) {}, 1},
  };
  for (const GameCase& test : cases) {
    kwn::GameFile game = SampleGame();
    test.m_Corrupt(game);
    WriteData("GAME.KWN", game.Build());
    Traced().m_i32ExtraRead = test.m_i32ExtraRead;
    EXPECT_EQ(m_pLoader->LoadGame(), 0) << test.m_pszName;
    Traced().m_i32ExtraRead = 0;
    // Comes before the counts, so that a game manager made ahead of the refusal does not pass for
    // a leaked object.
    DropGameManager();
    EXPECT_EQ(m_pLoader->GetGameObjectCount(), 0u) << test.m_pszName;
    EXPECT_EQ(Traced().m_i32Live, 2) << test.m_pszName << ": only the directory's keepers live";
    EXPECT_EQ(g_App.pCoreManager->GetEntryCount(), 0u) << test.m_pszName;
  }
  const kwn::Bytes whole = SampleGame().Build();
  for (std::size_t length = 0; length < whole.size(); ++length) {
    WriteData("GAME.KWN", kwn::Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    EXPECT_EQ(m_pLoader->LoadGame(), 0) << "cut at " << length;
    DropGameManager();
    EXPECT_EQ(Traced().m_i32Live, 2) << "cut at " << length;
    EXPECT_EQ(g_App.pCoreManager->GetEntryCount(), 0u) << "cut at " << length;
  }
}

TEST_F(LoaderBadInput, CorruptSectorAndLocalisationFilesFail) {
  kwn::LevelFile level;
  level.Class(kFamilyLogic, 150) = kwn::Created(4, 1, {kwn::KwnBytes().U32(1).NullRef().Take()});
  kwn::ClassEntry& props = level.Class(kFamilyLogic, 150);
  props.m_u16SectorInstances = 2;
  props.m_u16SectorStart = 3;  // 3 + 2 passes the 4 created objects
  // The level with the bad sector range still imports: the range is judged when the sector's own
  // file loads, so the failure is expected from LoadSectorFile.
  WriteData("LVL001/LVL01.KWN", level.Build());
  WriteData("LVL001/STR01_00.KWN", level.BuildSector());
  ASSERT_EQ(m_pLoader->ImportKLevel(1), 1);
  EXPECT_FALSE(m_pLoader->LoadSectorFile(0));
  EXPECT_EQ(m_pLoader->GetSectorState(0), kSectorAbsent);

  kwn::LevelFile other = level;
  // Called for its side effect: asking for class 151 makes the entry and so lengthens the class
  // table. `other` is a copy and the level file is not written again, so the extra class is in the
  // sector file alone.
  other.Class(kFamilyLogic, 151);  // the sector lists a class the level does not have
  WriteData("LVL001/STR01_01.KWN", other.BuildSector());
  EXPECT_FALSE(m_pLoader->LoadSectorFile(1));
  EXPECT_TRUE(m_pLoader->HasLevel()) << "a bad sector leaves the level loaded";

  kwn::Bytes loc = kwn::BuildLocalisation({{kFamilyLogic, 160, kwn::KwnBytes().U32(1).NullRef().Take()}});
  loc[0] = 0xFF;  // count far above what the file holds
  WriteData("01GLOC.KWN", loc);
  // The answer 0 means the file was opened and refused; a file that cannot be opened answers
  // 0x20000, so this also shows that the file was found.
  EXPECT_EQ(m_pLoader->LoadLocalisation(1, kModeGlobalLoc, 0), 0);
  WriteData("01GLOC.KWN", kwn::BuildLocalisation({{31, 160, {}}}));
  EXPECT_EQ(m_pLoader->LoadLocalisation(1, kModeGlobalLoc, 0), 0) << "family out of range";
}

TEST_F(LoaderBadInput, CyclesInLevelAndSectorListsAreCutAndPlayEnds) {
  const KwnObjectRef hook0 = Ref(kFamilyHook, 5, 0), hook1 = Ref(kFamilyHook, 5, 1);
  const KwnObjectRef group = Ref(kFamilyGroup, 8, 0), bundle = Ref(kFamilyLogic, 3, 0);
  kwn::LevelFile level;
  // Hook 0 of the level's bundle leads to hook 1, a sector slot; the sector's
  // hook 1 leads back to hook 0.
  kwn::ClassEntry& hooks = level.Class(kFamilyHook, 5);
  // Two hooks are created and the level loads one, so slot 1 waits for the sector to fill it:
  // start 1 plus 1 instance is 2, just inside the array.
  hooks = kwn::Created(2, 1, {kwn::HookRecord({0, 0, hook1}, kKwnNullRef, kKwnNullRef, kKwnNullRef)});
  hooks.m_u16SectorInstances = 1;
  hooks.m_u16SectorStart = 1;
  hooks.m_SectorData = {kwn::HookRecord({0, 0, hook0}, kKwnNullRef, kKwnNullRef, kKwnNullRef)};
  // A group that is its own first child.
  level.Class(kFamilyGroup, 8) =
      kwn::Created(1, 1, {kwn::GroupRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef, bundle, group, hook0)});
  level.Class(kFamilyLogic, 3) = kwn::Created(1, 1, {kwn::BundleRecord(kKwnNullRef, 5, group, hook0, kKwnNullRef)});
  level.Class(kFamilyService, 1) = kwn::Created(1, 1, {kwn::ServiceLifeRecord(bundle)});
  WriteData("LVL001/LVL01.KWN", level.Build());
  WriteData("LVL001/STR01_00.KWN", level.BuildSector());
  ASSERT_EQ(m_pLoader->ImportKLevel(1), 1);
  auto* storage = static_cast<CKGroup*>(m_pLoader->ResolveObjectRef(group, nullptr));
  auto* bundles = static_cast<CKBundle*>(m_pLoader->ResolveObjectRef(bundle, nullptr));
  auto* life = static_cast<CKServiceLife*>(m_pLoader->ResolveObjectRef(Ref(kFamilyService, 1, 0), nullptr));
  ASSERT_TRUE(storage && bundles && life);
  EXPECT_EQ(storage->m_pFirstChild, nullptr) << "the group is unlinked from its own child list";
  // Loading the sector is what closes the ring, hook 0 to hook 1 and back, so the cut has to
  // happen here and not during the level load.
  ASSERT_TRUE(m_pLoader->LoadSectorFile(0));

  // Gives up at 10, so a ring that was not cut yields a wrong number and not a test that hangs.
  // The cut list is hook 0, hook 1, null, which counts 2.
  const auto length = [](CKLifeObject* head) {
    int n = 0;
    for (; head && n < 10; head = head->m_pNext) ++n;
    return n;
  };
  EXPECT_EQ(length(bundles->m_pAwake), 2) << "the cycle through the sector's hook is cut";
  // Play runs over the lists and ends.
  life->OnStart();
  life->Reset(kModeLevelSave);
  storage->Reset(kModeLevel);
  EXPECT_TRUE(life->OnStop());

  // A cycle made after the load still ends every walk.
  bundles->m_pAwake->m_pNext->m_pNext = bundles->m_pAwake;
  // The second awake hook now leads back to the first, and no load follows to cut the ring. The
  // next calls have to stop by themselves; that they return is what is tested.
  bundles->Reset(kModeLevel);
  bundles->SleepAll();
  bundles->Remove(storage);  // not in the list: the search ends without finding it
  // Opens the ring again so that nothing later meets it. The line relies on the awake list still
  // holding both hooks after the three calls above.
  bundles->m_pAwake->m_pNext->m_pNext = nullptr;
}

}  // namespace
}  // namespace ldtest
