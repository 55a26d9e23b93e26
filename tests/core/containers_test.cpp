/*
 * Exercises the fixed-size element pools, the two linked lists, the growable pointer array and the
 * object stack. The list tests run under the same fixture as the pool tests, which sets the pools
 * up before a test and releases them after it. The array and stack tests run without that fixture.
 */
#include "core/runtime/containers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "core/runtime/memory.h"
#include "core/objects/object.h"
#include "core/runtime/size_pool.h"

namespace {

class PoolFixture : public ::testing::Test {
 protected:
  void SetUp() override { SetupSizePools(); }
  void TearDown() override { ReleaseSizePools(); }
};

using SizePools = PoolFixture;
using PooledLists = PoolFixture;

TEST_F(SizePools, ElementsComeInAddressOrderAndBlocksAreAddedWhenEmpty) {
  CKSizePool& pool = g_SizePools[2];
  ASSERT_EQ(pool.m_u32ElementSize, 3 * sizeof(void*));
  ASSERT_EQ(pool.m_u32ElementsPerBlock, 512u);
  auto* first = static_cast<unsigned char*>(pool.Take());
  auto* second = static_cast<unsigned char*>(pool.Take());
  EXPECT_EQ(second, first + pool.m_u32ElementSize);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % alignof(void*), 0u);
  // Two elements are already out, so 510 more empty the block of 512. The next Take has to add a
  // block, which becomes the head of the block chain.
  for (std::uint32_t i = 2; i < 512; ++i) pool.Take();
  EXPECT_EQ(pool.m_pFreeList, nullptr);
  void* firstBlock = pool.m_pBlocks;
  void* fromNewBlock = pool.Take();
  EXPECT_NE(pool.m_pBlocks, firstBlock);
  EXPECT_EQ(*static_cast<void**>(pool.m_pBlocks), firstBlock) << "blocks link to the previously added one";
  // The new block still has 511 free elements, but a returned element goes to the front of the
  // free list and is handed out before them.
  pool.Give(second);
  EXPECT_EQ(pool.Take(), second) << "a given-back element is taken first";
  (void)fromNewBlock;
}

TEST_F(SizePools, ReleaseFreesEveryBlock) {
  const std::size_t before = GetMemoryManager()->GetStats().liveAllocations;
  // One block holds 2047 elements, so 3000 takes need a second one and show up as two live
  // allocations, not 3000.
  for (int i = 0; i < 3000; ++i) g_SizePools[0].Take();  // two blocks of 2047
  EXPECT_EQ(GetMemoryManager()->GetStats().liveAllocations, before + 2);
  // TearDown releases the pools again, so a release must also work on pools that are already
  // empty.
  ReleaseSizePools();
  EXPECT_EQ(GetMemoryManager()->GetStats().liveAllocations, before);
  EXPECT_EQ(g_SizePools[0].m_pBlocks, nullptr);
  EXPECT_EQ(g_SizePools[0].m_pFreeList, nullptr);
}

TEST_F(PooledLists, PtrListOperations) {
  int values[4] = {};
  CKPtrList list;
  for (int& v : values) ASSERT_TRUE(list.PushFront(&v));
  EXPECT_EQ(list.Count(), 4u);
  CKPtrListIterator it = ListBegin(&list);
  EXPECT_EQ(it.m_pPrevious, nullptr);
  EXPECT_EQ(it.m_pCurrent->m_pValue, &values[3]) << "newest first";
  EXPECT_TRUE(list.Remove(&values[1]));
  EXPECT_FALSE(list.Remove(&values[1]));
  ASSERT_TRUE(list.InsertAfter(list.m_pHead, &values[1]));
  std::vector<void*> order;
  for (CKPtrListNode* node = list.m_pHead; node; node = node->m_pNext) order.push_back(node->m_pValue);
  // Front insertion gives 3, 2, 1, 0. Removing 1 leaves 3, 2, 0, and inserting it after the head
  // gives 3, 1, 2, 0.
  EXPECT_EQ(order, (std::vector<void*>{&values[3], &values[1], &values[2], &values[0]}));
  EXPECT_EQ(list.PopFront(), &values[3]);
  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.PopFront(), nullptr);
}

TEST_F(PooledLists, ListEraseAndRelease) {
  CKList list;
  for (std::uintptr_t i = 1; i <= 5; ++i) ListPushFront(&list, reinterpret_cast<void*>(i));
  std::vector<std::uintptr_t> kept;
  for (CKListIterator it = ListBegin(&list); it.m_pCurrent;) {
    if (reinterpret_cast<std::uintptr_t>(it.m_pCurrent->m_apValue[0]) % 2 == 0) {
      // Erasing moves the iterator on to the following node, so the loop advances just in the
      // other branch. Advancing here as well would skip a node: after 4 is erased, 3 would never
      // be looked at.
      ListErase(&list, &it);
    } else {
      kept.push_back(reinterpret_cast<std::uintptr_t>(it.m_pCurrent->m_apValue[0]));
      ListAdvance(&it);
    }
  }
  EXPECT_EQ(kept, (std::vector<std::uintptr_t>{5, 3, 1}));
  ListRelease(&list);
  EXPECT_EQ(list.m_pHead, nullptr);
}

TEST(PtrArray, CapacityRules) {
  CKPtrArray array;
  ASSERT_TRUE(ReservePtrArray(&array, 0));
  // A request for 0 still reserves five entries, whereas resizing to 0 below keeps one. That
  // shrink drops eleven of the twelve values, and the count must follow it down.
  EXPECT_EQ(array.m_u32Capacity, 5u);
  for (std::uintptr_t i = 0; i < 12; ++i) ASSERT_TRUE(PushPtrArray(&array, reinterpret_cast<void*>(i)));
  EXPECT_EQ(array.m_u32Count, 12u);
  EXPECT_EQ(array.m_ppData[11], reinterpret_cast<void*>(11));
  ASSERT_TRUE(ResizePtrArray(&array, 0));
  EXPECT_EQ(array.m_u32Capacity, 1u);
  EXPECT_EQ(array.m_u32Count, 1u) << "the count never exceeds the capacity";
  ReleasePtrArray(&array);
  EXPECT_EQ(array.m_ppData, nullptr);
  EXPECT_EQ(array.m_u32Count, 0u);
}

class Item : public CKObject {
 public:
  // Empty because the items live in a local array, whose memory must not be freed through the
  // object.
  void DeletingDestructor(std::uint32_t) override {}
  std::uint32_t GetFamily() const override { return 12; }
  std::uint32_t GetClassId() const override { return 0; }
};

TEST(ObjectStack, PoppedItemsPushedBackInAnotherOrderAreAllAvailable) {
  Item items[4];
  CKBase* pointers[4] = {&items[0], &items[1], &items[2], &items[3]};
  CKObjectStack stack;
  ASSERT_TRUE(stack.Assign(pointers, 4, nullptr));
  std::vector<CKBase*> taken;
  while (CKBase* item = stack.Pop()) taken.push_back(item);
  EXPECT_EQ(taken, (std::vector<CKBase*>{&items[3], &items[2], &items[1], &items[0]}));
  // The return order differs from the order of taking, so the stack cannot rely on its entries
  // still standing where they were popped. The extra push must not raise the top to 5, or one item
  // would be handed out twice.
  for (int index : {1, 3, 0, 2}) stack.Push(&items[index]);
  stack.Push(&items[1]);  // already available: ignored
  EXPECT_EQ(stack.m_u32Top, 4u);
  std::set<CKBase*> again;
  while (CKBase* item = stack.Pop()) again.insert(item);
  EXPECT_EQ(again.size(), 4u);
  EXPECT_EQ(stack.Pop(), nullptr);
}

}  // namespace
