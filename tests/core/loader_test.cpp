// The loading manager on well-formed files: the game file, a level with every
// reference kind, the after-load order, unloading, sectors and their abort,
// localisation, save streams, graphics chunks read in place and file lookup.
#include <gtest/gtest.h>

#include <cstring>

#include "core/objects/app_shell.h"
#include "core/objects/core_manager.h"
#include "core/io/file_manager.h"
#include "core/runtime/memory.h"
#include "core/objects/object_life.h"
#include "core/io/stream_memory.h"
#include "core/runtime/threads.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/chunk.h"
#include "tests/support/loader_fixture.h"

namespace ldtest {
namespace {

using Loader = LoaderFixture;

// An unchecked cast: the caller vouches for the class, and a wrong one is not noticed here. Null
// stays null, so the result can still be tested.
template <class T>
T* As(CKBase* object) {
  return static_cast<T*>(object);
}

TEST_F(Loader, GameFileCreatesByTypeFetchesSingletonsAndResolvesInGameOrder) {
  EXPECT_TRUE(m_pLoader->IsKindOf(460));
  EXPECT_TRUE(m_pLoader->IsKindOf(CKLoadingManagerBase::kTypeId));
  EXPECT_EQ(CKLoadingManagerBase::kTypeId, 2366u);
  WriteData("GAME.KWN", SampleGame().Build());
  ASSERT_EQ(m_pLoader->LoadGame(), 1);

  ASSERT_NE(g_pYellowPages->m_pGameManager, nullptr);
  EXPECT_TRUE(g_pYellowPages->m_pGameManager->IsKindOf(LdGame::kTypeId));
  ASSERT_EQ(m_pLoader->GetGameObjectCount(), 6u);
  auto* keeper0 = As<LdKeeper>(m_pLoader->GetGameObject(0));
  auto* keeper1 = As<LdKeeper>(m_pLoader->GetGameObject(1));
  auto* tag = As<LdTag>(m_pLoader->GetGameObject(2));
  // The sample's slots are two keepers, a tag, two props and the core manager. Slots 3 and 4 form
  // the run of props, so a reference to prop 1 means slot 4, as keeper 0's link shows below.
  auto* prop0 = As<LdProp>(m_pLoader->GetGameObject(3));
  auto* prop1 = As<LdProp>(m_pLoader->GetGameObject(4));
  EXPECT_EQ(keeper0, Keepers()[0]);
  EXPECT_EQ(keeper1, Keepers()[1]);
  EXPECT_EQ(m_pLoader->GetGameObject(5), g_App.pCoreManager);
  EXPECT_TRUE(tag->IsKindOf(LdTag::kTypeId));
  EXPECT_TRUE(prop1->IsKindOf(LdProp::kTypeId));

  // A reference counts objects within the run of consecutive slots of its class.
  EXPECT_EQ(keeper0->m_pLink, prop1);
  EXPECT_EQ(keeper1->m_pLink, nullptr);
  EXPECT_EQ(prop0->m_pLink, keeper1);
  EXPECT_EQ(prop1->m_pLink, tag);
  EXPECT_EQ(tag->m_u32Value, 7u);
  EXPECT_EQ(prop0->m_u32LoadMode, kModeGameFile);
  EXPECT_EQ(g_App.pCoreManager->FindObject(kGameTagId), tag);
  EXPECT_EQ(m_pLoader->GetGameId(), SampleGame().m_Id);
  EXPECT_EQ(Traced().m_i32IdsOffered, 0) << "the props' ids are read and dropped: only identified objects hold one";

  // After-loads follow the slot order. The core manager in slot 5 is missing from the list because
  // it is not one of the tracing test classes.
  const std::vector<const CKBase*> order = {keeper0, keeper1, tag, prop0, prop1};
  EXPECT_EQ(Traced().m_AfterLoads, order);
  for (const std::uint32_t mode : Traced().m_AfterLoadModes) EXPECT_EQ(mode, kModeGameFile);
}

// How a save names the game file's objects, which no level table holds: a
// created one by the id the file gave it (even when it keeps no id itself), a
// fetched one by its game-file reference; anything else cannot be named.
TEST_F(Loader, GameFileObjectsAreNamedForASaveByTheirFileIdOrGameFileReference) {
  WriteData("GAME.KWN", SampleGame().Build());
  ASSERT_EQ(m_pLoader->LoadGame(), 1);
  LdProp stranger;
  const struct {
    CKBase* object;
    KwnObjectRef ref;
    CKUniqueId id;
  } cases[] = {
      {m_pLoader->GetGameObject(4), kKwnExternalRef, kwn::MakeId(0x9002)},  // prop 1: its id was dropped
      {m_pLoader->GetGameObject(2), kKwnExternalRef, kGameTagId},           // the identified tag
      {m_pLoader->GetGameObject(1), MakeKwnObjectRef(kFamilyLogic, LdKeeper::kClassId, 1), {}},
      {m_pLoader->GetGameObject(5), MakeKwnObjectRef(kFamilyLogic, 9, 0), {}},  // the core manager
      {&stranger, kKwnNullRef, {}},
      {nullptr, kKwnNullRef, {}},
  };
  for (const auto& c : cases) {
    // A fresh id for each case, so one left from the case before cannot pass. It is compared just
    // for the external kind; the other references name their object without an id.
    CKUniqueId id;
    EXPECT_EQ(m_pLoader->FindGameFileRef(c.object, &id), c.ref);
    if (c.ref == kKwnExternalRef) {
      EXPECT_EQ(id, c.id);
      EXPECT_EQ(m_pLoader->ResolveObjectRef(kKwnExternalRef, &id), c.object) << "the id reads back";
    }
  }
  CKUniqueId unknown = kwn::MakeId(0x9003);
  EXPECT_EQ(m_pLoader->ResolveObjectRef(kKwnExternalRef, &unknown), nullptr);
}

TEST_F(Loader, LevelResolvesEveryReferenceKindRunsAfterLoadInFamilyOrderAndUnloadsEverything) {
  WriteData("GAME.KWN", SampleGame().Build());
  ASSERT_EQ(m_pLoader->LoadGame(), 1);
  auto* gameTag = As<LdTag>(m_pLoader->GetGameObject(2));
  const std::int32_t liveBefore = Traced().m_i32Live;
  const std::uint32_t entriesBefore = g_App.pCoreManager->GetEntryCount();
  // Drops what the game file's load traced, since the order checked below is the level's alone.
  Traced().m_AfterLoads.clear();
  Traced().m_SetUps.clear();

  WriteData("LVL001/LVL01.KWN", SampleLevel().Build());
  ASSERT_EQ(m_pLoader->ImportKLevel(1), 1);
  ASSERT_TRUE(m_pLoader->HasLevel());
  EXPECT_EQ(m_pLoader->GetLevel(), 1);
  ASSERT_NE(GetMemoryManager()->GetLevelBlock(), nullptr);
  EXPECT_FALSE(GetMemoryManager()->IsLoadingLevelBlock()) << "the block is closed once the file is read";

  auto* dict = As<LdDict>(At(kFamilyDictionary, 1, 0));
  auto* hook = As<LdHook>(At(kFamilyHook, 5, 0));
  auto* group = As<CKGrpStorage>(At(kFamilyGroup, 8, 0));
  auto* prop1 = As<LdProp>(At(kFamilyLogic, 150, 1));
  auto* prop2 = As<LdProp>(At(kFamilyLogic, 150, 2));
  auto* levelTag = As<LdTag>(At(kFamilyLogic, 151, 0));
  ASSERT_TRUE(dict && hook && group && prop1 && prop2 && levelTag);
  EXPECT_TRUE(hook->IsKindOf(LdHook::kTypeId));
  EXPECT_TRUE(group->IsKindOf(CKGrpStorage::kTypeId));

  EXPECT_EQ(dict->m_pLink, hook) << "created class, index 0";
  EXPECT_EQ(hook->m_pNode, prop2) << "created class, index 2";
  EXPECT_EQ(hook->m_pLinked, Keepers()[1]) << "fetched class of several instances, through the game objects";
  EXPECT_EQ(prop1->m_pLink, g_App.pCoreManager) << "fetched class of one instance";
  EXPECT_EQ(prop2->m_pLink, nullptr) << "-1";
  EXPECT_EQ(group->m_pLinked, gameTag) << "-3 and the id of a game-file object";
  EXPECT_EQ(Keepers()[1]->m_pLink, levelTag) << "-3 and the id of a level object";
  EXPECT_EQ(Keepers()[0]->m_pLink, group);
  EXPECT_EQ(group->m_pMembers, hook);
  EXPECT_EQ(gameTag->m_u32Value, 77u) << "the external object read its data in the level";
  EXPECT_EQ(levelTag->m_u32Value, 41u);
  // Three props are created and two loaded from index 1, so the values 21 and 22 land in props 1
  // and 2, and prop 0 keeps its 0.
  EXPECT_EQ(prop1->m_u32Value, 21u);
  EXPECT_EQ(g_App.pCoreManager->FindFirstObjectOfType(LdHook::kTypeId), hook) << "instance 0 of the type";
  EXPECT_EQ(prop2->m_u32Value, 22u);
  EXPECT_EQ(As<LdProp>(At(kFamilyLogic, 150, 0))->m_u32Value, 0u) << "before the start index: not loaded";
  EXPECT_EQ(g_App.pCoreManager->FindObject(kHookId), nullptr) << "a hook that is not identified takes no id";
  EXPECT_EQ(g_App.pCoreManager->FindObject(kLevelTagId), levelTag);
  EXPECT_NE(hook->m_u32Flags & kLifeOwnerOff, 0u) << "the hook's own after-load ran";

  // Dictionaries first, then the families in number order; within a family the
  // records in class order, externals before the record's instances.
  const std::vector<const CKBase*> order = {dict, hook, prop1, prop2, gameTag, levelTag, Keepers()[0], Keepers()[1]};
  // Family decides before class, so the dictionary and the hook come ahead of the logic classes
  // 150, 151 and 160. The game's tag precedes the level's because it is the external of class 151.
  // The group is missing, as its class does not trace.
  EXPECT_EQ(Traced().m_AfterLoads, order);
  // Each hook the file made sets up its node once, after the whole after-load pass.
  ASSERT_EQ(Traced().m_SetUps.size(), 1u);
  EXPECT_EQ(Traced().m_SetUps[0].m_pHook, hook);
  EXPECT_EQ(Traced().m_SetUps[0].m_pNode, prop2);
  // The count recorded at set-up is 8, the full list, so the node was set up after the last
  // after-load. A hook set up earlier could meet a node that has not finished loading.
  EXPECT_EQ(Traced().m_SetUps[0].m_AfterLoadsBefore, order.size());

  // Names for save streams.
  EXPECT_EQ(m_pLoader->FindObjectRef(prop2), MakeKwnObjectRef(kFamilyLogic, 150, 2));
  EXPECT_EQ(m_pLoader->FindObjectRef(Keepers()[1]), MakeKwnObjectRef(kFamilyLogic, 160, 1));
  // The hook goes by its id although the core manager does not know it: the id in the level's
  // table is enough. The game file's prop in slot 3 is in no level table and so has no name here;
  // FindGameFileRef is the call that names such objects.
  EXPECT_EQ(m_pLoader->FindObjectRef(hook), kKwnExternalRef);
  EXPECT_EQ(m_pLoader->FindObjectRef(gameTag), kKwnExternalRef);
  EXPECT_EQ(m_pLoader->FindObjectRef(m_pLoader->GetGameObject(3)), kKwnNullRef);
  EXPECT_EQ(m_pLoader->FindObjectRef(nullptr), kKwnNullRef);

  const std::int32_t releasesBefore = Traced().m_i32Releases;
  m_pLoader->UnloadLevel();
  EXPECT_FALSE(m_pLoader->HasLevel());
  EXPECT_EQ(Traced().m_i32Live, liveBefore) << "every created level object is destroyed";
  EXPECT_EQ(g_App.pCoreManager->GetEntryCount(), entriesBefore);
  EXPECT_EQ(g_App.pCoreManager->FindObject(kHookId), nullptr);
  EXPECT_EQ(g_App.pCoreManager->FindObject(kGameTagId), gameTag) << "game objects stay registered";
  EXPECT_EQ(GetMemoryManager()->GetLevelBlock(), nullptr);
  // Props 0 and 1 (the level's instance count from the array start), the dictionary,
  // the hook and both keepers give their data back.
  EXPECT_EQ(Traced().m_i32Releases - releasesBefore, 6);
  // The tables go with the level, so a lookup answers null and not a pointer to a destroyed
  // object.
  EXPECT_EQ(m_pLoader->GetObject(kFamilyLogic, 150, 0), nullptr);
}

TEST_F(Loader, LevelRecordsOccupyExactlyTheirBytes) {
  // Empty records are 8 bytes; has-ids records carry (C + B) ids; a family
  // without class blocks is 6 bytes.
  kwn::LevelFile level;
  level.Class(kFamilyLogic, 0) = kwn::ClassEntry{};
  kwn::ClassEntry& tags = level.Class(kFamilyLogic, 151);
  tags = kwn::Created(3, 3, {kwn::KwnBytes().U32(1).Take(), kwn::KwnBytes().U32(2).Take(), kwn::KwnBytes().U32(3).Take()});
  tags.m_bHasIds = true;
  tags.m_u16Externals = 2;
  tags.m_ExternalIds = {kwn::MakeId(0xE1), kwn::MakeId(0xE2)};
  // The table announces 2 externals and holds their ids, while the block says 0 and carries no
  // external data. Ids are thus counted from the table, 3 + 2 = 5, and data records from the
  // block.
  tags.m_BlockExternals = 0;
  const kwn::Bytes bytes = level.Build();
  // Header 25; families: 15 counts, 152 records of 8 bytes, 5 ids; block header 8;
  // 14 empty family blocks; family 12: 6 + u32 + u16 E + u16 S + 3 records of a
  // length word and 4 bytes.
  const std::size_t expected = 25 + 15 * 2 + 152 * 8 + 5 * 16 + 8 + 14 * 6 + (6 + 4 + 2 + 2 + 3 * 8);
  // The sum is 25 + 30 + 1216 + 80 + 8 + 84 + 38 = 1481 bytes. An assertion stops the test here,
  // because loading a file of another layout would tell nothing about the records.
  ASSERT_EQ(bytes.size(), expected);
  WriteData("LVL002/LVL02.KWN", bytes);
  ASSERT_EQ(m_pLoader->ImportKLevel(2), 1);
  EXPECT_EQ(m_pLoader->GetClassRecord(kFamilyLogic, 151)->m_u16ExternalCount, 0) << "the block's count replaces the table's";
}

TEST_F(Loader, CreatedRecordWithoutIdsAndOnlyExternalsHasItsClassBlockRead) {
  // B = 0, C = 2 without ids: the family block still holds the class block with
  // its two external records (no array to read them into), then the next class.
  kwn::LevelFile level;
  kwn::ClassEntry& props = level.Class(kFamilyLogic, 150);
  props = kwn::Created(1, 0);
  props.m_u16Externals = 2;
  props.m_ExternalData = {kwn::KwnBytes().U32(1).NullRef().Take(), kwn::KwnBytes().U32(2).NullRef().Take()};
  level.Class(kFamilyLogic, 152);
  // The value 0x5EE is a marker: the keepers' block comes after the props' one, so a reader that
  // skipped the two external records or miscounted their bytes would not put it into keeper 0.
  level.Class(kFamilyLogic, 160) = kwn::Fetched(1, {kwn::KwnBytes().U32(0x5EE).NullRef().Take()});
  WriteData("GAME.KWN", SampleGame().Build());
  ASSERT_EQ(m_pLoader->LoadGame(), 1);
  WriteData("LVL002/LVL02.KWN", level.Build());
  ASSERT_EQ(m_pLoader->ImportKLevel(2), 1);
  EXPECT_EQ(Keepers()[0]->m_u32Value, 0x5EEu) << "the next class block is read in step";
  EXPECT_EQ(m_pLoader->FindObjectRef(As<LdProp>(At(kFamilyLogic, 150, 0))), MakeKwnObjectRef(kFamilyLogic, 150, 0));
}

TEST_F(Loader, SectorLoadsIntoTheLevelArrayAndAnAbortedOneReleasesExactlyWhatItLoaded) {
  kwn::LevelFile level;
  level.Class(kFamilyLogic, 150) = kwn::Created(40, 1, {kwn::KwnBytes().U32(1).NullRef().Take()});
  kwn::ClassEntry& props = level.Class(kFamilyLogic, 150);
  // Twelve instances from index 5 fill slots 5 to 16 of the 40, clear of slot 0, which the level
  // loaded itself. Record i holds 500 + i, so slot 16 gets 511.
  props.m_u16SectorInstances = 12;
  props.m_u16SectorStart = 5;
  for (std::uint32_t i = 0; i < 12; ++i)
    props.m_SectorData.push_back(kwn::KwnBytes().U32(500 + i).Ref(MakeKwnObjectRef(kFamilyLogic, 150, 0)).Take());
  level.Class(kFamilyLogic, 152);  // an empty record after it: no class block
  WriteData("LVL003/LVL03.KWN", level.Build());
  WriteData("LVL003/STR03_04.KWN", level.BuildSector());
  ASSERT_EQ(m_pLoader->ImportKLevel(3), 1);

  ASSERT_TRUE(m_pLoader->LoadSectorFile(4));
  EXPECT_EQ(m_pLoader->GetSectorState(4), kSectorLoaded);
  EXPECT_EQ(m_pLoader->GetStreamedSector(), 4);
  EXPECT_EQ(m_pLoader->GetLoadedObjectCount(), 12u);
  EXPECT_EQ(As<LdProp>(At(kFamilyLogic, 150, 5))->m_u32Value, 500u);
  EXPECT_EQ(As<LdProp>(At(kFamilyLogic, 150, 16))->m_u32Value, 511u);
  EXPECT_EQ(As<LdProp>(At(kFamilyLogic, 150, 16))->m_pLink, At(kFamilyLogic, 150, 0));
  EXPECT_FALSE(m_pLoader->LoadSectorFile(5)) << "one streamed sector at a time";

  // Releases are counted as a difference. Twelve shows that the unload gave back the sector's
  // props and left the level's own prop 0 alone.
  std::int32_t releases = Traced().m_i32Releases;
  ASSERT_TRUE(m_pLoader->UnloadSector(4));
  EXPECT_EQ(Traced().m_i32Releases - releases, 12);
  EXPECT_EQ(m_pLoader->GetSectorState(4), kSectorAbsent);
  EXPECT_EQ(m_pLoader->GetStreamedSector(), CKLoadingManager::kNoSector);

  // The abort flag is set by the tenth object's load: the eleventh is not loaded.
  Traced().m_i32AbortAfterLoads = Traced().m_i32Loads + 10;
  // The abort limit is an absolute load count, hence the current total plus 10. Of the 12 props,
  // 10 are loaded and released; the other two were not loaded and must not be released.
  releases = Traced().m_i32Releases;
  EXPECT_FALSE(m_pLoader->LoadSectorFile(4));
  EXPECT_EQ(Traced().m_i32Releases - releases, 10);
  EXPECT_EQ(m_pLoader->GetSectorState(4), kSectorAbsent);
  // Clears the flag first, so that the next load fails for its missing file and not for the old
  // abort.
  m_pLoader->ClearAbort();
  EXPECT_FALSE(m_pLoader->LoadSectorFile(9)) << "a missing sector file leaves the sector absent";
  EXPECT_EQ(m_pLoader->GetSectorState(9), kSectorAbsent);
}

TEST_F(Loader, MissingFilesAnswerTheFileErrorCode) {
  EXPECT_EQ(m_pLoader->LoadGame(), CKLoadingManager::kErrFileCannotBeOpened);
  // The error code is not zero, so callers have to compare with 1: a plain truth test would take a
  // missing file for a loaded one. A file that was opened and refused answers 0.
  EXPECT_EQ(m_pLoader->ImportKLevel(4), 0x20000);
  EXPECT_FALSE(m_pLoader->HasLevel());
  EXPECT_EQ(m_pLoader->LoadLocalisation(1, kModeGlobalLoc, 0), 0x20000);
  EXPECT_EQ(g_pYellowPages->m_pGameManager, nullptr);
}

TEST_F(Loader, DataNamesAreFoundWhateverTheCaseOnDisk) {
  WriteData("game.kwn", SampleGame().Build());
  // The directory's name is in lower case too, so the lookup has to match each part of the path
  // and not just the file name.
  WriteData("lvl001/Lvl01.kwn", SampleLevel().Build());
  EXPECT_EQ(m_pLoader->LoadGame(), 1);
  EXPECT_EQ(m_pLoader->ImportKLevel(1), 1);
}

TEST_F(Loader, LocalisationLoadsDirectoryObjectsInItsMode) {
  WriteData("03GLOC.KWN", kwn::BuildLocalisation({{kFamilyLogic, 160, kwn::KwnBytes().U32(55).NullRef().Take()}}));
  // The directory answers keepers through the game manager.
  WriteData("GAME.KWN", SampleGame().Build());
  ASSERT_EQ(m_pLoader->LoadGame(), 1);
  // The game file's load has run after-loads of its own, so the trace is cleared to leave just
  // those of the localisation.
  Traced().m_AfterLoads.clear();
  Traced().m_AfterLoadModes.clear();
  ASSERT_EQ(m_pLoader->LoadLocalisation(3, kModeGlobalLoc, 0), 1);
  EXPECT_EQ(Keepers()[0]->m_u32Value, 55u);
  EXPECT_EQ(Keepers()[0]->m_u32LoadMode, kModeGlobalLoc);
  EXPECT_EQ(Traced().m_AfterLoadModes, std::vector<std::uint32_t>{kModeGlobalLoc});
}

TEST_F(Loader, SaveStreamsResolveThroughTheLevelTables) {
  WriteData("GAME.KWN", SampleGame().Build());
  WriteData("LVL001/LVL01.KWN", SampleLevel().Build());
  ASSERT_EQ(m_pLoader->LoadGame(), 1);
  ASSERT_EQ(m_pLoader->ImportKLevel(1), 1);
  // One entry names its object by family, class and index, the other by id behind the external
  // reference. Both overwrite what the level gave: prop 1 goes from 21 to 5 and the level's tag
  // from 41 to 6.
  const kwn::Bytes save = kwn::BuildSaveStream(
      {{MakeKwnObjectRef(kFamilyLogic, 150, 1), {}, kwn::KwnBytes().U32(5).Ref(MakeKwnObjectRef(kFamilyLogic, 150, 2)).Take()},
       {kKwnExternalRef, kLevelTagId, kwn::KwnBytes().U32(6).Take()}});
  CKMemoryBlock block;
  ASSERT_TRUE(block.Init(static_cast<std::int32_t>(save.size()), 64));
  std::memcpy(block.GetData(), save.data(), save.size());
  block.SetSize(static_cast<std::int32_t>(save.size()));
  CKMemoryStream stream;
  // The loader answers the stream's references, which is how the save's link to prop 2 becomes a
  // pointer.
  stream.SetReferenceHooks(m_pLoader, nullptr);
  ASSERT_TRUE(stream.Open(&block, 0, 0));
  EXPECT_EQ(m_pLoader->ReadSaveStream(&stream, kModeLevelSave), 1);
  stream.Close();
  auto* prop1 = As<LdProp>(At(kFamilyLogic, 150, 1));
  EXPECT_EQ(prop1->m_u32Value, 5u);
  EXPECT_EQ(prop1->m_pLink, At(kFamilyLogic, 150, 2));
  EXPECT_EQ(As<LdTag>(At(kFamilyLogic, 151, 0))->m_u32Value, 6u);
  EXPECT_EQ(m_pLoader->GetLoadMode(), kModeLevel) << "the mode of the level is back";
}

TEST_F(Loader, LoadsOnTwoThreadsKeepTheirOwnModeAndBadReference) {
  // A sector whose hook names an object past the hooks streams in while the
  // main thread switches language and restores a level save: each load reads
  // in its own mode, and only the sector's load fails.
  kwn::LevelFile level = SampleLevel();
  kwn::ClassEntry& hooks = level.Class(kFamilyHook, 5);
  // Two hooks exist, 0 and 1, and the sector fills slot 1. Its record names hook 9, past the end
  // of the array, so the sector's load must fail, while the level, which does not read that
  // record, imports.
  hooks.m_u16Created = 2;
  hooks.m_u16SectorInstances = 1;
  hooks.m_u16SectorStart = 1;
  hooks.m_SectorData = {kwn::HookRecord({}, MakeKwnObjectRef(kFamilyHook, 5, 9), kKwnNullRef, kKwnNullRef)};
  WriteData("GAME.KWN", SampleGame().Build());
  WriteData("LVL001/LVL01.KWN", level.Build());
  WriteData("LVL001/STR01_02.KWN", level.BuildSector());
  WriteData("03GLOC.KWN", kwn::BuildLocalisation({{kFamilyLogic, 160, kwn::KwnBytes().U32(55).NullRef().Take()}}));
  ASSERT_EQ(m_pLoader->LoadGame(), 1);
  ASSERT_EQ(m_pLoader->ImportKLevel(1), 1);
  const kwn::Bytes save = kwn::BuildSaveStream(
      {{MakeKwnObjectRef(kFamilyLogic, 150, 1), {}, kwn::KwnBytes().U32(5).Ref(MakeKwnObjectRef(kFamilyLogic, 150, 2)).Take()}});
  CKMemoryBlock block;
  ASSERT_TRUE(block.Init(static_cast<std::int32_t>(save.size()), 0));
  std::memcpy(block.GetData(), save.data(), save.size());
  ASSERT_TRUE(block.SetSize(static_cast<std::int32_t>(save.size())));

  // The sector is loaded by the streaming thread, so the two loads below may overlap it. The files
  // and the save block are prepared before this line to leave little but loading for that time.
  ASSERT_TRUE(m_pLoader->RequestSector(2, false, nullptr, nullptr));
  EXPECT_EQ(m_pLoader->LoadLocalisation(3, kModeGlobalLoc, 0), 1);
  CKMemoryStream stream;
  stream.SetReferenceHooks(m_pLoader, nullptr);
  ASSERT_TRUE(stream.Open(&block, 0, 0));
  EXPECT_EQ(m_pLoader->ReadSaveStream(&stream, kModeLevelSave), 1);
  stream.Close();
  // The sector's state is settled just after this wait; read earlier it could still show a load
  // under way.
  m_pLoader->GetCompletionSemaphore().Wait();

  EXPECT_EQ(m_pLoader->GetSectorState(2), kSectorAbsent) << "the sector with the bad reference failed";
  EXPECT_EQ(Keepers()[0]->m_u32Value, 55u);
  EXPECT_EQ(Keepers()[0]->m_u32LoadMode, kModeGlobalLoc);
  auto* prop1 = As<LdProp>(At(kFamilyLogic, 150, 1));
  EXPECT_EQ(prop1->m_u32Value, 5u);
  // A mode or a failure shared between the threads would show here: the prop has to carry the
  // save's mode, and its link has to resolve in spite of the sector's bad reference.
  EXPECT_EQ(prop1->m_u32LoadMode, kModeLevelSave);
  EXPECT_EQ(prop1->m_pLink, At(kFamilyLogic, 150, 2));
  // The streaming thread's record goes once it has ended.
  while (GetLiveWorkerCount() != 0) SleepMilliseconds(1);
  ShutdownThreadSupport();
}

TEST_F(Loader, GraphicsChunkInsideARecordIsReadInPlaceThroughTheDevice) {
  StartGraphicsAndFileSystems();
  kwn::KwnBytes record;
  record.U32(0x1111);
  // The chunk header is three words: the kind, the size of the body and the version stamp. The
  // size is 8, the two words on the next line. The words 0x1111 and 0x2222 around the chunk belong
  // to the engine's own reading.
  record.U32(kGfxChunkStruct).U32(8).U32(GfxChunkStampEncode(kGfxChunkLibraryVersion, kGfxChunkLibraryBuild));
  record.U32(0xAAAA).U32(0xBBBB);
  record.U32(0x2222);
  kwn::GameFile game;
  // This game file is built from nothing and not from the sample, so it has to name a game manager
  // class itself.
  game.m_u32GameManagerClass = LdGame::kClassId;
  game.m_Entries = {{LdPicture::kTypeId, 1, true, {}, {record.Take()}}};
  WriteData("GAME.KWN", game.Build());
  ASSERT_EQ(m_pLoader->LoadGame(), 1);
  auto* picture = As<LdPicture>(m_pLoader->GetGameObject(0));
  EXPECT_TRUE(picture->m_bHadGfxStream);
  EXPECT_EQ(picture->m_u32Before, 0x1111u);
  EXPECT_EQ(picture->m_aChunk[0], 0xAAAAu);
  EXPECT_EQ(picture->m_aChunk[1], 0xBBBBu);
  // The chunk takes 12 bytes of header and 8 of body. Had the engine stream not moved by these 20
  // bytes, the word read here would come from inside the chunk and not be 0x2222.
  EXPECT_EQ(picture->m_u32After, 0x2222u) << "the engine stream moved with the chunk reader";
}

}  // namespace
}  // namespace ldtest
