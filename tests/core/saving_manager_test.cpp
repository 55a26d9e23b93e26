// The saving manager: registration pass, save streams with patched end
// offsets, object references while saving, nested and bounded saves, and
// reading save streams back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/core_manager.h"
#include "core/objects/game_loop.h"
#include "core/game/game_manager.h"
#include "core/objects/identified_object.h"
#include "core/game/save_stream.h"
#include "core/game/saving_manager.h"
#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"

namespace {

// Works as a range test because the three save modes have neighbouring values.
bool IsSaveMode(std::uint32_t mode) { return mode >= kModeLevelSave && mode <= kModeSaveRecords; }

// A saved object: a value and a reference to another object.
class Crate : public CKObject {
  K_CLASS(Crate, CKObject, kFamilyLogic, 140)
 public:
  std::int32_t Reset(std::uint32_t mode) override {
    if (IsSaveMode(mode)) m_u32Registered = g_pYellowPages->m_pSavingManager->RegisterForSave(this, 0);
    return 1;
  }
  std::int32_t Save(CKStream* stream, std::uint32_t) override {
    stream->WriteValue(m_i32Value);
    // Takes 4 bytes for a normal object or null, and 20 for an identified one, whose id follows
    // the marker. A Crate without padding therefore writes 8 or 24 bytes.
    stream->WriteObjectRef(m_pLink);
    for (std::int32_t i = 0; i < m_i32Padding; ++i) stream->WriteValue(std::uint8_t{0xAB});
    return 1;
  }
  // Reads in the order Save wrote. The padding is stepped over, so m_i32Padding must be the same
  // as at the save.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override {
    m_u32LoadMode = mode;
    stream->ReadValue(&m_i32Value);
    stream->ReadObjectRef(&m_pLink);
    for (std::int32_t i = 0; i < m_i32Padding; ++i) stream->Skip(1);
    return 1;
  }
  std::int32_t AfterLoad(std::uint32_t mode) override {
    ++m_i32AfterLoads;
    m_u32LoadMode = mode;
    return 1;
  }
  std::int32_t m_i32Value = 0;
  CKObject* m_pLink = nullptr;
  std::int32_t m_i32Padding = 0;
  std::int32_t m_i32AfterLoads = 0;
  std::uint32_t m_u32Registered = 0;
  // Starts at a value that none of these tests passes as a mode, so a missing call would show.
  std::uint32_t m_u32LoadMode = 99;
};

// An identified saved object: named across files by its unique id.
class Beacon : public CKIdentifiedObject {
  K_CLASS(Beacon, CKIdentifiedObject, kFamilyLogic, 141)
 public:
  std::int32_t Reset(std::uint32_t mode) override {
    if (IsSaveMode(mode)) RegisterObjectForSave(this);
    return 1;
  }
  std::int32_t Save(CKStream* stream, std::uint32_t) override { return stream->WriteValue(m_u16Charge) ? 1 : 0; }
  std::int32_t Load(CKStream* stream, std::uint32_t) override { return stream->ReadValue(&m_u16Charge) ? 1 : 0; }
  std::uint16_t m_u16Charge = 0;
};

// Writes a nested save stream inside its own record.
class Nest : public CKObject {
  K_CLASS(Nest, CKObject, kFamilyLogic, 142)
 public:
  std::int32_t Reset(std::uint32_t mode) override {
    if (IsSaveMode(mode)) RegisterObjectForSave(this);
    return 1;
  }
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    ++m_i32Saves;
    const std::int32_t nested = g_pYellowPages->m_pSavingManager->Save(stream, mode, 0);
    if (nested == 0) ++m_i32Refused;
    // Answers 1 even if the nested save was refused, so the refusal does not make the outer save
    // fail.
    return 1;
  }
  std::int32_t m_i32Saves = 0;
  std::int32_t m_i32Refused = 0;
};

// Names the table objects by index and identified ones by id, and resolves them back.
class Tables : public CKObjectRefSource, public CKReferenceReader {
 public:
  // The position in m_Objects becomes the index in the reference, so the list must keep its order
  // between a save and the load that follows. Identified objects must be listed too, although they
  // are named by id: an object not found here is written as null.
  KwnObjectRef FindObjectRef(const CKBase* object) override {
    for (std::size_t i = 0; i < m_Objects.size(); ++i) {
      if (m_Objects[i] != object) continue;
      if (object->IsKindOf(CKIdentifiedObject::kTypeId)) return kKwnExternalRef;
      return MakeKwnObjectRef(object->GetFamily(), object->GetClassId(), static_cast<std::uint32_t>(i));
    }
    return kKwnNullRef;
  }
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId* id) override {
    // An identified object is looked up in the core manager, so a test must have added it there
    // before loading.
    if (id) return g_App.pCoreManager->FindObject(*id);
    const std::uint32_t index = KwnRefIndex(ref);
    return index < m_Objects.size() ? m_Objects[index] : nullptr;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }

  std::vector<CKBase*> m_Objects;
};

// The registration pass reaches the objects through the game manager's Reset.
class TestGameManager : public CKGameManager {
  K_CLASS(TestGameManager, CKGameManager, kFamilyLogic, 143)
 public:
  std::int32_t Reset(std::uint32_t mode) override {
    ++m_i32Resets;
    for (CKObject* object : m_Children) object->Reset(mode);
    return 1;
  }
  std::vector<CKObject*> m_Children;
  std::int32_t m_i32Resets = 0;
};

struct Saving : ::testing::Test {
  CKSavingManager* m_pSaver = nullptr;
  CKGameLoop* m_pLoop = nullptr;
  TestGameManager* m_pGame = nullptr;
  Tables m_Tables;
  CKMemoryBlock m_Block;
  CKMemoryStream m_Stream;

  void SetUp() override {
    InitEngineOnce();
    ASSERT_TRUE(g_App.pCoreManager->InitTable());
    m_pSaver = new CKSavingManager();
    // The saver needs this source to turn objects into references. Below, the stream gets the
    // tables for reading and the saver for writing, so references written through the stream pass
    // the saver's own checks first.
    m_pSaver->SetObjectRefSource(&m_Tables);
    g_pYellowPages->m_pSavingManager = m_pSaver;
    m_pLoop = new CKGameLoop();
    m_pGame = new TestGameManager();
    g_pYellowPages->m_pGameLoop = m_pLoop;
    m_pLoop->SetGameManager(m_pGame);
    ASSERT_TRUE(m_Block.Init(256, 256));
    m_Stream.SetAccessMode(kAccessReadWrite);
    m_Stream.SetReferenceHooks(&m_Tables, m_pSaver);
    ASSERT_TRUE(m_Stream.Open(&m_Block, 0, 0));
  }
  void TearDown() override {
    // The stream goes first because its hooks point at the saver and the tables. The globals are
    // cleared before the objects they name are deleted.
    m_Stream.Close();
    m_Block.Release();
    g_pYellowPages->m_pGameLoop = nullptr;
    g_pYellowPages->m_pSavingManager = nullptr;
    m_pLoop->SetGameManager(nullptr);
    delete m_pGame;
    delete m_pLoop;
    delete m_pSaver;
    ShutdownEngineCore();
  }
  // Puts an object in both lists: the game manager's, so that the registration pass reaches it,
  // and the tables, so that a reference can name it. Some tests fill the two differently on
  // purpose.
  void Saved(std::initializer_list<CKObject*> objects) {
    for (CKObject* object : objects) {
      m_pGame->m_Children.push_back(object);
      m_Tables.m_Objects.push_back(object);
    }
  }
  std::uint32_t WordAt(std::int32_t offset) const {
    std::uint32_t word = 0;
    // Copied byte by byte because words need not be aligned; a record with 10 data bytes moves the
    // next one to offset 22.
    std::memcpy(&word, m_Block.GetData() + offset, 4);
    return word;
  }
  void Rewind() { ASSERT_EQ(m_Stream.Seek(0, kSeekStart), 0); }
};

TEST_F(Saving, RoundTripRestoresValuesAndReferences) {
  Crate a, b, c;
  Beacon beacon;
  CKUniqueId id;
  id.m_u32Words[0] = 0x1234;
  id.m_u32Words[3] = 0x99;
  beacon.SetUniqueId(&id);
  g_App.pCoreManager->AddObject(&beacon);
  a.m_i32Value = 11;
  a.m_pLink = &b;
  b.m_i32Value = 22;
  b.m_pLink = &beacon;
  c.m_i32Value = 33;
  c.m_pLink = &a;
  beacon.m_u16Charge = 700;
  // The order fixes the layout: a at 4, b at 20, c at 52 and the beacon at 68. b takes 32 bytes
  // instead of 16 because its link carries a 16-byte id.
  Saved({&a, &b, &c, &beacon});

  ASSERT_EQ(m_pSaver->Save(&m_Stream, kModeLevelSave, 0), 1);
  EXPECT_EQ(m_pGame->m_i32Resets, 1);
  EXPECT_FALSE(m_pSaver->IsSaving());
  EXPECT_EQ(m_pSaver->GetSaveMode(), static_cast<std::uint32_t>(kModeOwnBlock));
  EXPECT_EQ(m_pSaver->GetListCount(), 0u) << "the list is freed after the save";
  EXPECT_EQ(m_pSaver->GetWordA(), 8u);

  // N, then a's record: its reference, end offset, value, and b's reference.
  EXPECT_EQ(WordAt(0), 4u);
  EXPECT_EQ(WordAt(4), MakeKwnObjectRef(kFamilyLogic, 140, 0));
  EXPECT_EQ(WordAt(8), 4u + 16u) << "end offset: record start + 8 + the 8 bytes Save wrote";
  EXPECT_EQ(WordAt(16), MakeKwnObjectRef(kFamilyLogic, 140, 1));
  // b names the beacon by its unique id: -3 and 16 id bytes.
  EXPECT_EQ(WordAt(32), kKwnExternalRef);
  EXPECT_EQ(WordAt(36), 0x1234u);
  EXPECT_EQ(WordAt(48), 0x99u);
  // The beacon's own record starts with -3 and its id too.
  const std::int32_t beaconRecord = 20 + 32 + 16;
  EXPECT_EQ(WordAt(beaconRecord), kKwnExternalRef);
  EXPECT_EQ(WordAt(beaconRecord + 20), static_cast<std::uint32_t>(beaconRecord + 24 + 2));
  EXPECT_EQ(m_Stream.Tell(), beaconRecord + 26) << "the writer ends after the last record";

  // Wiped so that the values checked below can only come from the stream.
  a.m_i32Value = b.m_i32Value = c.m_i32Value = 0;
  a.m_pLink = b.m_pLink = c.m_pLink = nullptr;
  beacon.m_u16Charge = 0;
  Rewind();
  ASSERT_EQ(ReadSaveStream(&m_Stream, kModeLevelSave), 1);
  EXPECT_EQ(a.m_i32Value, 11);
  EXPECT_EQ(a.m_pLink, &b);
  EXPECT_EQ(b.m_i32Value, 22);
  EXPECT_EQ(b.m_pLink, &beacon);
  EXPECT_EQ(c.m_i32Value, 33);
  // c links back to an object loaded before it and a to one loaded after it; references resolve
  // through the tables, so the record order does not matter.
  EXPECT_EQ(c.m_pLink, &a);
  EXPECT_EQ(beacon.m_u16Charge, 700);
  for (Crate* crate : {&a, &b, &c}) {
    EXPECT_EQ(crate->m_i32AfterLoads, 1);
    EXPECT_EQ(crate->m_u32LoadMode, static_cast<std::uint32_t>(kModeLevelSave));
  }
  EXPECT_EQ(m_Stream.Tell(), beaconRecord + 26);
}

TEST_F(Saving, RegistrationListsEachObjectOnceAndOnlyDuringASave) {
  Crate a, b;
  EXPECT_EQ(m_pSaver->RegisterForSave(&a, 0), static_cast<std::uint32_t>(kModeOwnBlock))
      << "outside a save the mode is answered";
  EXPECT_EQ(m_pSaver->GetListCount(), 0u);

  // a registers first and gets 1, b gets 2, and the second visit to a finds it at index 0. That
  // last answer overwrites the first in m_u32Registered.
  Saved({&a, &b, &a});
  ASSERT_EQ(m_pSaver->Save(&m_Stream, kModeSaveRecords, 0), 1);
  EXPECT_EQ(b.m_u32Registered, 2u) << "a new entry answers the new count";
  EXPECT_EQ(a.m_u32Registered, 0u) << "a second registration answers the listed index";
  EXPECT_EQ(WordAt(0), 2u);
}

TEST_F(Saving, ListGrowsPastTenEntries) {
  // Sized once, so the pointers handed to the lists stay valid.
  std::vector<Crate> crates(23);
  for (Crate& crate : crates) Saved({&crate});
  ASSERT_EQ(m_pSaver->Save(&m_Stream, kModeSaveProfile, 0), 1);
  EXPECT_EQ(WordAt(0), 23u);
  EXPECT_EQ(crates[22].m_u32Registered, 23u);
}

TEST_F(Saving, EmptySaveIsFourBytes) {
  ASSERT_EQ(m_pSaver->Save(&m_Stream, kModeLevelSave, 0), 1);
  // The count is written even when there is nothing to save, which gives the reader a valid
  // stream.
  EXPECT_EQ(m_Block.GetSize(), 4);
  EXPECT_EQ(WordAt(0), 0u);
}

TEST_F(Saving, OtherModesAreRefused) {
  Crate a;
  Saved({&a});
  const std::uint32_t modes[] = {kModeLevel, kModeGameFile, kModeGlobalLoc, kModeOwnBlock, 8};
  for (std::uint32_t mode : modes) {
    EXPECT_EQ(m_pSaver->Save(&m_Stream, mode, 0), 0) << mode;
    EXPECT_EQ(m_Block.GetSize(), 0) << mode;
  }
  // The mode is checked before the registration pass, so a refused save has no side effects on the
  // game objects either.
  EXPECT_EQ(m_pGame->m_i32Resets, 0);
}

TEST_F(Saving, EndOffsetCoversWhatSaveWrote) {
  Crate a, b;
  a.m_i32Padding = 2;  // 4 + 4 + 2 = 10 bytes
  Saved({&a, &b});
  ASSERT_EQ(m_pSaver->Save(&m_Stream, kModeLevelSave, 0), 1);
  EXPECT_EQ(WordAt(8), 4u + 18u) << "a record whose Save writes 10 bytes ends at its start + 18";
  // a fills bytes 4 to 21, so b starts at 22 and has its end offset at 26. Its own record ends at
  // 22 + 16 = 38.
  EXPECT_EQ(WordAt(26), 22u + 16u);
}

TEST_F(Saving, ReferencesOutsideASaveAreNull) {
  Crate a;
  Beacon beacon;
  Saved({&a, &beacon});
  // Even an identified object takes just 4 bytes here: the null marker has no id after it.
  EXPECT_EQ(m_Stream.WriteObjectRef(&beacon), 4);
  EXPECT_EQ(m_Stream.WriteObjectRef(&a), 4);
  EXPECT_EQ(WordAt(0), kKwnNullRef);
  EXPECT_EQ(WordAt(4), kKwnNullRef);

  // During a save, an object outside the tables is null as well.
  Crate stranger;
  a.m_pLink = &stranger;
  // Replaces the lists so that a is known and the stranger is not. The save itself still succeeds;
  // just the link is lost.
  m_Tables.m_Objects = {&a};
  m_pGame->m_Children = {&a};
  Rewind();
  ASSERT_EQ(m_pSaver->Save(&m_Stream, kModeLevelSave, 0), 1);
  EXPECT_EQ(WordAt(16), kKwnNullRef);
}

TEST_F(Saving, ReferencesNeedTheLoadersTablesWhenNoSourceIsSet) {
  Crate a, b;
  a.m_pLink = &b;
  Saved({&a, &b});
  m_pSaver->SetObjectRefSource(nullptr);
  // The answer is still 1 and the records are written, but with null references, so a reader could
  // not match them to objects.
  ASSERT_EQ(m_pSaver->Save(&m_Stream, kModeLevelSave, 0), 1);
  EXPECT_EQ(WordAt(4), kKwnNullRef) << "without the loader's tables no object can be named";
}

TEST_F(Saving, NestedSaveKeepsTheOuterList) {
  Crate before, after;
  Nest nest;
  before.m_i32Value = 1;
  after.m_i32Value = 2;
  after.m_pLink = &before;
  Saved({&before, &nest, &after});
  // The nested save registers the same objects again, nest included, which
  // nests once more until the depth bound stops it.
  ASSERT_EQ(m_pSaver->Save(&m_Stream, kModeLevelSave, 0), 1);
  // Nest saves once at every depth, so its count equals the bound. The deepest call is the one
  // whose nested save is refused, which is why m_i32Refused stops at 1.
  EXPECT_EQ(nest.m_i32Saves, static_cast<std::int32_t>(kMaxSaveStreamDepth));
  EXPECT_EQ(nest.m_i32Refused, 1) << "the save that would need a 256th placeholder is refused";
  EXPECT_EQ(GetSaveStreamDepth(), 0u);
  EXPECT_EQ(m_pSaver->GetSaveMode(), static_cast<std::uint32_t>(kModeOwnBlock));

  // The outer stream still holds three records; the last one, written after
  // the nested saves, names its link (mode and list survived the nesting).
  before.m_i32Value = after.m_i32Value = 0;
  after.m_pLink = nullptr;
  Rewind();
  std::uint32_t count = 0;
  ASSERT_TRUE(m_Stream.ReadValue(&count));
  EXPECT_EQ(count, 3u);
  Rewind();
  // Nest's Load reads nothing: its record is passed by its end offset.
  ASSERT_EQ(ReadSaveStream(&m_Stream, kModeLevelSave), 1);
  // The values come from the outer records: the nested streams lie inside Nest's record and are
  // passed over with it.
  EXPECT_EQ(before.m_i32Value, 1);
  EXPECT_EQ(after.m_i32Value, 2);
  EXPECT_EQ(after.m_pLink, &before);
  EXPECT_EQ(m_Stream.Tell(), m_Block.GetSize());
}

TEST_F(Saving, SaveBlockSizesComeFromTheBuildRecord) {
  EXPECT_EQ(SaveBlockSize(kModeLevelSave), 0x1800);
  EXPECT_EQ(SaveBlockSize(kModeSaveProfile), 0x3000);
  EXPECT_EQ(SaveBlockSize(kModeSaveRecords), 0xC00);
  // A mode without a save block answers 0 instead of failing.
  EXPECT_EQ(SaveBlockSize(kModeLevel), 0);
}

// Three blocks of the records size in a buffer that cannot grow; a save into
// the middle one either fits, or fails and leaves every byte as it was.
TEST_F(Saving, BoundedSaveFitsItsBlockOrLeavesItAlone) {
  // The records block is 3072 bytes, so the middle one covers 3072 to 6143 of the 9216. Borrowed
  // memory cannot be enlarged, so a save that runs over would hit the third block.
  const std::int32_t blockSize = SaveBlockSize(kModeSaveRecords);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(blockSize) * 3, 0x5A);
  CKMemoryBlock area;
  area.Borrow(buffer.data(), static_cast<std::int32_t>(buffer.size()));
  CKMemoryStream stream;
  stream.SetAccessMode(kAccessReadWrite);
  stream.SetReferenceHooks(&m_Tables, m_pSaver);
  ASSERT_TRUE(stream.Open(&area, 0, 0));

  Crate a, b;
  a.m_i32Value = 5;
  a.m_pLink = &b;
  b.m_i32Value = 6;
  Saved({&a, &b});
  ASSERT_EQ(m_pSaver->SaveToBlock(&stream, kModeSaveRecords, 0, blockSize, blockSize), 1);
  // The count plus two records of 16 bytes gives 36, so the stream ends at 3108.
  const std::int32_t written = 4 + 2 * 16;
  EXPECT_EQ(stream.Tell(), blockSize + written);
  std::uint32_t firstEnd = 0;
  std::memcpy(&firstEnd, buffer.data() + blockSize + 8, 4);
  // The first record starts at 3072 + 4 and is 16 bytes long, which gives 3092. The data therefore
  // has to be read back at the same place in the area it was saved to.
  EXPECT_EQ(firstEnd, static_cast<std::uint32_t>(blockSize + 20)) << "end offsets are positions in the area";
  EXPECT_EQ(buffer[static_cast<std::size_t>(blockSize + written)], 0x5A);

  a.m_i32Value = b.m_i32Value = 0;
  a.m_pLink = nullptr;
  ASSERT_EQ(stream.Seek(blockSize, kSeekStart), 0);
  // The bound is the end of the middle block as a position in the area, not its length.
  ASSERT_EQ(ReadSaveStream(&stream, kModeSaveRecords, 2 * blockSize), 1);
  EXPECT_EQ(a.m_i32Value, 5);
  EXPECT_EQ(a.m_pLink, &b);
  EXPECT_EQ(b.m_i32Value, 6);

  // A save one byte larger than the block.
  const std::vector<std::uint8_t> before = buffer;
  // The padding is 3072 - 36 + 1 = 3037 bytes, carried by a alone, for a total of 3073.
  a.m_i32Padding = blockSize - written + 1;
  // Moved away from the block, so the check for position 0 shows that a failed save leaves the
  // position where the caller had it.
  stream.Seek(0, kSeekStart);
  EXPECT_EQ(m_pSaver->SaveToBlock(&stream, kModeSaveRecords, 0, blockSize, blockSize), 0);
  EXPECT_EQ(buffer, before) << "a save that does not fit writes nothing";
  EXPECT_EQ(stream.Tell(), 0);
  EXPECT_EQ(m_pSaver->GetSaveMode(), static_cast<std::uint32_t>(kModeOwnBlock));

  // Exactly the block size fits.
  a.m_i32Padding = blockSize - written;
  EXPECT_EQ(m_pSaver->SaveToBlock(&stream, kModeSaveRecords, 0, blockSize, blockSize), 1);
  // A successful save leaves the stream at the end of what it wrote, here the first byte of the
  // third block, which must still hold its fill.
  EXPECT_EQ(stream.Tell(), 2 * blockSize);
  EXPECT_EQ(buffer[static_cast<std::size_t>(2 * blockSize)], 0x5A);
  stream.Close();
}

}  // namespace
