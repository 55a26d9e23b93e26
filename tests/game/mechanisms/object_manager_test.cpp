// The object manager: its three references read and written back in the same form, with and
// without a reference writer, and its bad records.
#include <gtest/gtest.h>

#include "core/io/stream_memory.h"
#include "core/objects/class_registry.h"
#include "game/mechanisms/mechanism_classes.h"
#include "game/mechanisms/object_manager.h"
#include "render/hot_spot.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/kwn_writer.h"

namespace {

// Feeds hand-built records to the manager and compares what it saves with the same bytes, using
// four hot spots as the objects referred to.
struct ObjectManagerTest : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    // Naming the objects here, in order and before any record is built, gives them the reference
    // numbers 0 to 3. The tests write these numbers directly, so 2 has to mean m_Objects[2].
    for (CSGHotSpot& object : m_Objects) m_Refs.Name(&object);
  }
  // The reference, then the two lists, each a count and its words.
  static kwn::Bytes Record(KwnObjectRef reference, const std::vector<KwnObjectRef>& first,
                           const std::vector<KwnObjectRef>& second) {
    kwn::KwnBytes out;
    out.Ref(reference).RefList(first).RefList(second);
    return out.Take();
  }
  // Saved through a stream with no reference writer.
  static kwn::Bytes SaveRaw(CKObject& object) {
    CKMemoryBlock block;
    block.Init(1024, 256);
    CKMemoryStream out;
    out.SetAccessMode(kAccessWrite);
    EXPECT_TRUE(out.Open(&block, 0, 0));
    EXPECT_EQ(object.Save(&out, kModeLevel), 1);
    // Tell gives the number of bytes written, which can be less than the block holds. The bytes
    // are copied before the stream is closed.
    kwn::Bytes bytes(block.GetData(), block.GetData() + out.Tell());
    out.Close();
    return bytes;
  }
  CSGHotSpot m_Objects[4];
};

TEST_F(ObjectManagerTest, TheEmptyRecordLoadsToEmptyListsAndSavesBackToTwelveBytes) {
  CKObjectManager manager;
  EXPECT_TRUE(manager.IsKindOf(21388));
  EXPECT_TRUE(manager.IsKindOf(12));
  const kwn::Bytes empty = Record(kKwnNullRef, {}, {});
  // Twelve bytes are one null reference and two zero counts, four bytes each.
  ASSERT_EQ(empty.size(), 12u);
  ASSERT_EQ(LoadFrom(manager, empty), 1);
  EXPECT_EQ(manager.GetReference().m_pObject, nullptr);
  EXPECT_TRUE(manager.GetFirstList().empty());
  EXPECT_TRUE(manager.GetSecondList().empty());
  EXPECT_EQ(SaveOf(manager), empty);
  EXPECT_EQ(SaveRaw(manager), empty);
}

TEST_F(ObjectManagerTest, ReferencesResolveAndAreWrittenBackInTheSameForm) {
  CKObjectManager manager;
  // The null in the middle of the first list must keep its place. The list still has three
  // entries, with 3 resolved at index 2, or the saved record would come out shorter.
  const kwn::Bytes record = Record(2, {0, kKwnNullRef, 3}, {1});
  ASSERT_EQ(LoadFrom(manager, record), 1);
  EXPECT_EQ(manager.GetReference().m_pObject, &m_Objects[2]);
  ASSERT_EQ(manager.GetFirstList().size(), 3u);
  EXPECT_EQ(manager.GetFirstList()[0].m_pObject, &m_Objects[0]);
  EXPECT_EQ(manager.GetFirstList()[1].m_pObject, nullptr);
  EXPECT_EQ(manager.GetFirstList()[2].m_pObject, &m_Objects[3]);
  ASSERT_EQ(manager.GetSecondList().size(), 1u);
  EXPECT_EQ(manager.GetSecondList()[0].m_pObject, &m_Objects[1]);
  EXPECT_EQ(SaveOf(manager), record) << "through the writer";
  EXPECT_EQ(SaveRaw(manager), record) << "without a writer: the 32-bit words as loaded, never pointers";
}

TEST_F(ObjectManagerTest, EachLoadReplacesTheListsAndABadRecordLeavesThemEmpty) {
  CKObjectManager manager;
  ASSERT_EQ(LoadFrom(manager, Record(0, {0, 1}, {2, 3})), 1);
  // The second load goes into the same manager. The first list shrinks from two entries to one and
  // the second becomes empty, so nothing is appended to or left over from the first load.
  ASSERT_EQ(LoadFrom(manager, Record(1, {3}, {})), 1);
  ASSERT_EQ(manager.GetFirstList().size(), 1u);
  EXPECT_EQ(manager.GetFirstList()[0].m_pObject, &m_Objects[3]);
  EXPECT_TRUE(manager.GetSecondList().empty());
  EXPECT_EQ(SaveOf(manager), Record(1, {3}, {}));

  kwn::Bytes cut = Record(0, {0, 1}, {2});
  // The cut falls inside the last reference of the second list. The first list was complete in the
  // record, yet it has to be empty too after the failure.
  cut.resize(cut.size() - 2);
  EXPECT_EQ(LoadFrom(manager, cut), 0);
  EXPECT_TRUE(manager.GetFirstList().empty());
  EXPECT_TRUE(manager.GetSecondList().empty());

  kwn::KwnBytes huge;
  // 0x40000000 entries of four bytes are 2^32 bytes, which wraps to 0 in 32 bits. A size check
  // done in 32-bit arithmetic would let this count through, although just one word follows it.
  huge.NullRef().U32(0x40000000u).NullRef();
  EXPECT_EQ(LoadFrom(manager, huge.Take()), 0) << "a count the record cannot hold allocates nothing";
  EXPECT_TRUE(manager.GetFirstList().empty());
}

TEST(CompassSequencerManagerRegistration, TheThreeClassesAreRegistered) {
  RegisterMechanismClasses();
  CKClassRegistry* registry = GetClassRegistry();
  ASSERT_NE(registry, nullptr);
  struct Row {
    std::uint32_t m_u32Family, m_u32ClassId;
    TypeId m_TypeId;
    const char* m_pName;
  } rows[] = {{kFamilyHook, 77, 4930, "CKHkZqCompass"},
              {kFamilyHook, 251, 16066, "CKHkParticlesSequencer"},
              {kFamilyLogic, 334, 21388, "CKObjectManager"}};
  for (const Row& r : rows) {
    // Objects are created by family and class id together, so a class registered under the wrong
    // family fails here.
    CKBase* object = registry->Create(r.m_u32Family, r.m_u32ClassId);
    ASSERT_NE(object, nullptr) << r.m_pName;
    EXPECT_TRUE(object->IsKindOf(r.m_TypeId)) << r.m_pName;
    registry->Destroy(object);
  }
}

}  // namespace
