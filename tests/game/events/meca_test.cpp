// The mechanism hook's active list, its toggle command and its release.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/mechanisms/meca.h"

namespace {

class TestMeca : public CKHkMeca {
  K_CLASS(TestMeca, CKHkMeca, kFamilyHook, 2012)
};

TEST(Meca, ActivateJoinsOnceDeactivateLeavesAndTheListRefusesThe300th) {
  ASSERT_EQ(CKHkMeca::GetActiveCount(), 0u);
  std::vector<std::unique_ptr<TestMeca>> mecas;
  // The capacity is 299, so indexes 0 to 298 fill the list and mecas.back(), index 299, is the one
  // left over to be refused.
  for (std::uint32_t i = 0; i < CKHkMeca::kActiveCapacity + 1; ++i) mecas.push_back(std::make_unique<TestMeca>());
  for (std::uint32_t i = 0; i < CKHkMeca::kActiveCapacity; ++i) mecas[i]->Activate();
  mecas[0]->Activate();
  EXPECT_EQ(CKHkMeca::GetActiveCount(), 299u) << "a second activation adds nothing";
  mecas.back()->Activate();
  EXPECT_FALSE(mecas.back()->IsActive()) << "the 300th is refused";
  EXPECT_EQ(CKHkMeca::GetActiveCount(), 299u);

  // Leaving moves the last entry into the gap.
  mecas[5]->Deactivate();
  // Entries stand in activation order until the first removal, so mecas[298] held the last slot;
  // moving it to slot 5 means list order is not kept.
  EXPECT_EQ(CKHkMeca::GetActive(5), mecas[298].get());
  EXPECT_EQ(CKHkMeca::GetActive(298), nullptr);
  // Deactivating a mechanism that has already left must not take out another entry, so the count
  // stays at 298.
  mecas[5]->Deactivate();
  EXPECT_EQ(CKHkMeca::GetActiveCount(), 298u);
  mecas.back()->Activate();
  EXPECT_TRUE(mecas.back()->IsActive()) << "room again";

  // The list is shared by all mechanisms; an entry left behind would dangle and break the zero
  // count this test starts from.
  mecas.clear();
  EXPECT_EQ(CKHkMeca::GetActiveCount(), 0u) << "a destroyed mechanism leaves the list";
}

TEST(Meca, CommandOneTogglesAndReleaseLeavesTheList) {
  TestMeca meca;
  EXPECT_EQ(meca.OnCommand(1), 0);
  EXPECT_TRUE(meca.IsActive());
  // Command 2 answers 1 and leaves the state alone, while command 1 answers 0 and flips it.
  EXPECT_EQ(meca.OnCommand(2), 1);
  EXPECT_TRUE(meca.IsActive());
  EXPECT_EQ(meca.OnCommand(1), 0);
  EXPECT_FALSE(meca.IsActive());
  meca.Activate();
  meca.Release();
  EXPECT_FALSE(meca.IsActive());
  EXPECT_EQ(meca.Reset(kModeLevel), 1);
}

TEST(Meca, RemoveFromPtrArrayMovesTheLastIntoTheGap) {
  int a = 0, b = 0, c = 0;
  void* entries[3] = {&a, &b, &c};
  std::uint32_t count = 3;
  EXPECT_TRUE(RemoveFromPtrArray(entries, &count, &a));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(entries[0], &c);
  // The search for &a now fails, and a failed search must leave the count at 2.
  EXPECT_FALSE(RemoveFromPtrArray(entries, &count, &a));
  EXPECT_TRUE(RemoveFromPtrArray(entries, &count, &b));
  EXPECT_TRUE(RemoveFromPtrArray(entries, &count, &c));
  EXPECT_EQ(count, 0u);
}

}  // namespace
