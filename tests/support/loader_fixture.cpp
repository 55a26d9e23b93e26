/*
 * Runs a small engine core around a real loading manager, so that a test can load prepared bytes
 * and then check what happened to each object. The test classes read their records and report to
 * one shared Trace, and a second shared list holds the keepers that LdGame::Query answers with.
 * SampleGame and SampleLevel build file contents whose references cross between entries and files,
 * and WriteData puts bytes under the temporary data root. SetUp has to come first,
 * StartGraphicsAndFileSystems is an extra step for graphics streams, and TearDown takes both down
 * again.
 */
#include "tests/support/temp_folder.h"
#include "tests/support/loader_fixture.h"

#include <fstream>

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/objects/core_classes.h"
#include "core/objects/core_manager.h"
#include "core/io/file_manager.h"
#include "core/runtime/memory.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/chunk.h"
#include "gfx/core/engine.h"

namespace ldtest {

// One trace serves the whole process, built on first use. It carries over from test to test until
// SetUp assigns a fresh one.
Trace& Traced() {
  static Trace trace;
  return trace;
}

std::vector<LdKeeper*>& Keepers() {
  static std::vector<LdKeeper*> keepers;
  return keepers;
}

namespace {

// Counts the loads of LdBase and LdTag objects; LdPicture does not call this. The abort fires on
// one load only: with m_i32AbortAfterLoads at 3, the third load raises it before reading its own
// fields, and the fourth no longer matches. Zero turns it off.
void NoteLoad() {
  Trace& trace = Traced();
  ++trace.m_i32Loads;
  if (trace.m_i32AbortAfterLoads > 0 && trace.m_i32Loads == trace.m_i32AbortAfterLoads && g_pYellowPages &&
      g_pYellowPages->m_pLoadingManager)
    g_pYellowPages->m_pLoadingManager->AbortStreaming();
}

// Both lists grow together, so entry i of the modes belongs to entry i of the objects.
void NoteAfterLoad(const CKBase* object, std::uint32_t mode) {
  Traced().m_AfterLoads.push_back(object);
  Traced().m_AfterLoadModes.push_back(mode);
}

// These adapters fit the engine's allocator to the graphics library's function table and drop its
// extra last argument.
void* GfxAlloc(std::size_t size, std::uint32_t) { return AllocMemory(size); }
void GfxFree(void* block) { FreeMemory(block); }
void* GfxRealloc(void* block, std::size_t size, std::uint32_t) { return ReallocMemory(block, size); }
void* GfxCalloc(std::size_t count, std::size_t size, std::uint32_t) { return AllocZeroedMemory(count, size); }

}  // namespace

// The value is read before the link, the order in which ValueRecord writes them. Read results are
// ignored, so this load reports success even when the record is too short.
std::int32_t LdBase::Load(CKStream* stream, std::uint32_t mode) {
  m_u32LoadMode = mode;
  NoteLoad();
  stream->ReadValue(&m_u32Value);
  stream->ReadObjectRef(&m_pLink, 0, &m_u32RawLink);
  // Reads past the record on purpose and drops the bytes. This applies to each class that inherits
  // this Load, not just LdProp.
  for (std::int32_t i = 0; i < Traced().m_i32ExtraRead; ++i) {
    std::uint8_t byte = 0;
    stream->ReadValue(&byte);
  }
  return 1;
}

std::int32_t LdBase::AfterLoad(std::uint32_t mode) {
  NoteAfterLoad(this, mode);
  return 1;
}

std::int32_t LdTag::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  NoteLoad();
  // Unlike LdBase::Load, a failed read is passed on to the caller as 0.
  return stream->ReadValue(&m_u32Value) ? 1 : 0;
}

std::int32_t LdTag::AfterLoad(std::uint32_t mode) {
  NoteAfterLoad(this, mode);
  return 1;
}

// The note comes before the base call, so whatever CKHook::AfterLoad sets off already finds this
// hook in the list.
std::int32_t LdHook::AfterLoad(std::uint32_t mode) {
  NoteAfterLoad(this, mode);
  return CKHook::AfterLoad(mode);
}

// Two failures return 0: no graphics stream, or a chunk that can't be read. m_bHadGfxStream tells
// them apart. m_u32After comes out right only if the chunk read left the stream just behind the
// chunk.
std::int32_t LdPicture::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  stream->ReadValue(&m_u32Before);
  GfxStream* gfx = stream->GetGfxStream();
  m_bHadGfxStream = gfx != nullptr;
  if (!gfx || !GfxStreamReadStructChunk(gfx, m_aChunk, sizeof m_aChunk, nullptr)) return 0;
  stream->ReadValue(&m_u32After);
  return 1;
}

// A null out makes this a pure existence test. With the two keepers of SetUp, index 2 returns
// false and leaves out untouched.
bool LdGame::Query(std::uint32_t family, std::uint32_t classId, std::uint32_t index, CKBase** out) {
  if (family != LdKeeper::kFamily || classId != LdKeeper::kClassId || index >= Keepers().size()) return false;
  if (out) *out = Keepers()[index];
  return true;
}

namespace {

// A given linkId wins over link, which is then ignored.
kwn::Bytes ValueRecord(std::uint32_t value, KwnObjectRef link, const CKUniqueId* linkId = nullptr) {
  kwn::KwnBytes out;
  out.U32(value);
  if (linkId)
    out.IdRef(*linkId);
  else
    out.Ref(link);
  return out.Take();
}

KwnObjectRef Ref(std::uint32_t family, std::uint32_t classId, std::uint32_t index = 0) {
  return MakeKwnObjectRef(family, classId, index);
}

}  // namespace

kwn::GameFile SampleGame() {
  kwn::GameFile game;
  game.m_u32GameManagerClass = LdGame::kClassId;
  // Keeper 0 names prop 1, which is stored two entries later, so the sample holds a forward
  // reference. The props point back to earlier entries.
  kwn::GameEntry keepers{LdKeeper::kTypeId, 2, false, {},
                         {ValueRecord(1, Ref(kFamilyLogic, 150, 1)), ValueRecord(2, kKwnNullRef)}};
  kwn::GameEntry tag{LdTag::kTypeId, 1, true, {kGameTagId}, {kwn::KwnBytes().U32(7).Take()}};
  kwn::GameEntry props{LdProp::kTypeId, 2, true, {kwn::MakeId(0x9001), kwn::MakeId(0x9002)},
                       {ValueRecord(10, Ref(kFamilyLogic, 160, 1)), ValueRecord(11, Ref(kFamilyLogic, 151))}};
  kwn::GameEntry core{MakeTypeId(kFamilyLogic, 9), 1, false, {}, {kwn::CoreManagerRecord(kKwnNullRef, kKwnNullRef)}};
  game.m_Entries = {keepers, tag, props, core};
  return game;
}

kwn::LevelFile SampleLevel() {
  kwn::LevelFile level;
  level.Class(kFamilyDictionary, 1) = kwn::Created(1, 1, {ValueRecord(90, Ref(kFamilyHook, 5))});
  kwn::ClassEntry& hook = level.Class(kFamilyHook, 5);
  hook = kwn::Created(1, 1, {kwn::HookRecord({}, kKwnNullRef, Ref(kFamilyLogic, 160, 1), Ref(kFamilyLogic, 150, 2))});
  hook.m_bHasIds = true;
  hook.m_InstanceIds = {kHookId};
  // The storage group's linked field names the game tag by its id.
  level.Class(kFamilyGroup, 8) = kwn::Created(1, 1);
  {
    // Fields are found by position, so the absent ones still need their null reference to keep the
    // id in the linked slot.
    kwn::KwnBytes group;
    group.U32(0).U32(0).NullRef();                  // life fields
    group.NullRef().NullRef().IdRef(kGameTagId);   // next sibling, parent, linked
    group.NullRef().NullRef().Ref(Ref(kFamilyHook, 5));  // bundle, first child, members
    level.Class(kFamilyGroup, 8).m_InstanceData = {group.Take()};
  }
  level.Class(kFamilyLogic, 9) = kwn::Fetched(1, {kwn::CoreManagerRecord(kKwnNullRef, kKwnNullRef)});
  kwn::ClassEntry& props = level.Class(kFamilyLogic, 150);
  props = kwn::Created(3, 2, {ValueRecord(21, Ref(kFamilyLogic, 9, 0)), ValueRecord(22, kKwnNullRef)});
  // The records start at index 1: value 21 is prop 1 and value 22 is prop 2, the node that the
  // hook above names.
  props.m_u16Start = 1;
  kwn::ClassEntry& tags = level.Class(kFamilyLogic, 151);
  tags = kwn::Created(2, 1, {kwn::KwnBytes().U32(41).Take()});
  tags.m_bHasIds = true;
  tags.m_u16Externals = 1;
  tags.m_ExternalIds = {kGameTagId};
  tags.m_InstanceIds = {kLevelTagId};
  // The game file gives this same tag the value 7, so 77 shows that the level's record was loaded
  // over it.
  tags.m_ExternalData = {kwn::KwnBytes().U32(77).Take()};
  level.Class(kFamilyLogic, 160) =
      kwn::Fetched(2, {ValueRecord(31, Ref(kFamilyGroup, 8)), ValueRecord(32, kKwnNullRef, &kLevelTagId)});
  return level;
}

void LoaderFixture::SetUp() {
  // The reset has to precede the keepers below, because their constructors raise m_i32Live.
  Traced() = Trace{};
  InitEngineOnce();
  RegisterCoreClasses();
  RegisterClass<LdProp>(1, "LdProp");
  RegisterClass<LdDict>(1, "LdDict");
  RegisterClass<LdKeeper>(1, "LdKeeper");
  RegisterClass<LdTag>(1, "LdTag");
  RegisterClass<LdHook>(1, "LdHook");
  RegisterClass<LdPicture>(1, "LdPicture");
  RegisterClass<LdGame>(1, "LdGame");
  // A failed ASSERT leaves SetUp at once, yet googletest still runs TearDown, which therefore
  // checks m_pLoader for null.
  ASSERT_TRUE(g_App.pCoreManager->InitTable());
  m_pLoader = CreateObjectAs<CKLoadingManager>();
  ASSERT_NE(m_pLoader, nullptr);
  // The loader fills both roles: it loads the files and resolves the references met in them.
  g_pYellowPages->m_pLoadingManager = m_pLoader;
  g_pYellowPages->m_pReferenceReader = m_pLoader;
  for (int i = 0; i < 2; ++i) {
    auto* keeper = new LdKeeper();
    // 0xC0 and 0xC1 occur in none of the sample records, so a keeper still holding one has not
    // been loaded.
    keeper->m_u32Value = 0xC0 + i;
    Keepers().push_back(keeper);
  }
  m_Data = playcore_test::UniqueTempFolder("playcore_loader");
  g_App.pFileManager->SetDataRoot((m_Data.string() + "/").c_str());
}

// The loader goes first, while the yellow pages still point to it and the keepers its objects may
// link to still exist. The class table and the engine core go last, after the objects that depend
// on them.
void LoaderFixture::TearDown() {
  if (m_pLoader) {
    m_pLoader->UnloadLevel();
    m_pLoader->ReleaseGameTable();
    DestroyObject(m_pLoader);
  }
  g_pYellowPages->m_pLoadingManager = nullptr;
  g_pYellowPages->m_pReferenceReader = nullptr;
  if (CKObject* game = g_pYellowPages->m_pGameManager) {
    DestroyObject(game);
    g_pYellowPages->m_pGameManager = nullptr;
  }
  for (LdKeeper* keeper : Keepers()) delete keeper;
  Keepers().clear();
  if (m_bGraphics) {
    CloseFileSystems();
    GfxEngineStop();
    GfxEngineClose();
    GfxEngineTerm();
  }
  g_App.pCoreManager->ReleaseTable();
  ShutdownEngineCore();
  std::filesystem::remove_all(m_Data);
}

// A failed write ends only this helper; the calling test runs on unless it checks for the failure
// itself.
void LoaderFixture::WriteData(const std::string& relative, const kwn::Bytes& bytes) {
  const std::filesystem::path path = m_Data / relative;
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(kwn::WriteFile(path.string(), bytes)) << path;
}

void LoaderFixture::StartGraphicsAndFileSystems() {
  // Static, so the table stays valid after this call returns.
  static const GfxMemoryFunctions memory = {&GfxAlloc, &GfxFree, &GfxRealloc, &GfxCalloc};
  void* window = nullptr;
  ASSERT_EQ(GfxEngineInit(&memory, 0, 4096), 1);
  ASSERT_EQ(GfxEngineOpen(&window), 1);
  ASSERT_EQ(GfxEngineStart(), 1);
  // Set before the file systems open, so TearDown stops the graphics engine even if that last step
  // fails.
  m_bGraphics = true;
  ASSERT_TRUE(OpenFileSystems());
}

}  // namespace ldtest
