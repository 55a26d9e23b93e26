// Level data of bundles and the service list, read through a reference reader.
#include <gtest/gtest.h>

#include <vector>

#include "core/objects/app_shell.h"
#include "core/runtime/containers.h"
#include "core/objects/core_classes.h"
#include "core/objects/manager.h"
#include "core/objects/object_life.h"
#include "core/io/stream.h"
#include "core/io/stream_memory.h"

namespace {

// Treats a stored reference as an index into m_Objects, so a test decides what 0, 1 and so on mean
// by filling the list. An index past the end resolves to null.
class ListRefReader : public CKReferenceReader {
 public:
  std::vector<CKBase*> m_Objects;
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
    return ref < m_Objects.size() ? m_Objects[ref] : nullptr;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
};

class KeyedHook : public CKHook {
  K_CLASS(KeyedHook, CKHook, kFamilyHook, 42)
};

class Service : public CKService {
  K_CLASS(Service, CKService, kFamilyService, 30)
};

struct Loads : ::testing::Test {
  CKMemoryBlock m_Block;
  CKMemoryStream m_Stream;
  ListRefReader m_Reader;

  void SetUp() override {
    InitEngineOnce();
    m_Block.Init(64, 64);
  }
  // Runs after the test body has ended, so objects local to a test are destroyed while the engine
  // core is still up.
  void TearDown() override { ShutdownEngineCore(); }
  // Writes the words, then reopens the same block for reading from the start. A failed ASSERT here
  // returns only from Write, not from the calling test.
  void Write(std::initializer_list<std::uint32_t> words) {
    m_Stream.SetAccessMode(kAccessWrite);
    ASSERT_TRUE(m_Stream.Open(&m_Block, 0, 0));
    for (std::uint32_t w : words) m_Stream.WriteValue(w);
    m_Stream.Close();
    m_Stream.SetAccessMode(kAccessRead);
    ASSERT_TRUE(m_Stream.Open(&m_Block, 0, 0));
    m_Stream.SetReferenceHooks(&m_Reader, nullptr);
  }
};

TEST_F(Loads, BundleSortsItsAwakeListStablyByKey) {
  KeyedHook a, b, c;
  a.m_u32UpdateKey = 5;
  b.m_u32UpdateKey = 9;
  c.m_u32UpdateKey = 5;
  a.m_pNext = &b;
  b.m_pNext = &c;
  m_Reader.m_Objects = {&a, &b, &c};
  CKBundle bundle;
  // next bundle, key, group, awake head, sleeping head
  Write({kKwnNullRef, 77, kKwnNullRef, 0, kKwnNullRef});
  EXPECT_EQ(bundle.Load(&m_Stream, kModeLevel), 1);
  EXPECT_EQ(bundle.m_u32UpdateKey, 77u);
  // Keys 5, 9, 5 in stored order a, b, c become b, a, c: the highest key goes first, and a stays
  // ahead of c.
  EXPECT_EQ(bundle.m_pAwake, &b);
  EXPECT_EQ(b.m_pNext, &a) << "equal keys keep their stored order";
  EXPECT_EQ(a.m_pNext, &c);
  EXPECT_EQ(c.m_pNext, nullptr);
}

TEST_F(Loads, CyclicListIsCut) {
  KeyedHook a, b;
  a.m_pNext = &b;
  b.m_pNext = &a;
  m_Reader.m_Objects = {&a, &b};
  CKBundle bundle;
  Write({kKwnNullRef, 1, kKwnNullRef, 0, kKwnNullRef});
  EXPECT_EQ(bundle.Load(&m_Stream, kModeLevel), 1);
  int length = 0;
  // The limit of 10 keeps the test itself from running forever if the cycle were still there.
  for (CKLifeObject* o = bundle.m_pAwake; o && length < 10; o = o->m_pNext) ++length;
  EXPECT_EQ(length, 2);
}

TEST_F(Loads, ServiceListKeepsFileOrderAndSkipsNullAndRepeats) {
  CKServiceManager manager;
  Service s1, s2;
  m_Reader.m_Objects = {&s1, &s2};
  // A count of 4, then the references s2, null, s1 and s2 again. Linking the repeat a second time
  // would turn the list into a cycle.
  Write({4, 1, kKwnNullRef, 0, 1});
  EXPECT_EQ(manager.Load(&m_Stream, kModeLevel), 1);
  EXPECT_EQ(manager.GetActiveHead(), &s2);
  EXPECT_EQ(s2.m_pNext, &s1);
  EXPECT_EQ(s1.m_pNext, nullptr);

  Write({1, 0});
  EXPECT_EQ(manager.Load(&m_Stream, kModeGameFile), 1);
  EXPECT_EQ(manager.GetActiveHead(), &s2) << "other modes leave the list untouched";

  // Announces a million entries but supplies one.
  Write({1000000, 0});
  EXPECT_EQ(manager.Load(&m_Stream, kModeLevel), 0) << "a count beyond the stream fails the load";
}

}  // namespace

namespace {

TEST_F(Loads, ObjectStackMakesEveryItemAvailable) {
  KeyedHook a, b, owner;
  m_Reader.m_Objects = {&a, &b, &owner};
  CKObjectStack stack;
  // The words are the count, the owner's reference and the two items.
  Write({2, 2, 0, 1});
  EXPECT_EQ(stack.Load(&m_Stream, kModeLevel), 1);
  EXPECT_EQ(stack.m_pOwner, &owner);
  CKBase* first = stack.Pop();
  CKBase* second = stack.Pop();
  EXPECT_EQ(stack.Pop(), nullptr);
  stack.Push(first);
  stack.Push(second);
  // The top counts the items available, so the order of pushing back does not matter.
  EXPECT_EQ(stack.m_u32Top, 2u) << "pushed back in another order, every item is available again";

  Write({50, 2, 0});
  EXPECT_EQ(stack.Load(&m_Stream, kModeLevel), 0) << "a count beyond the data fails";
}

}  // namespace
