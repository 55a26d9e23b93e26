/*
 * Checks the class registry through a small class registered under a high id: how far its family's
 * row grows, which names it answers, and how ids nobody registered come back null. Engine start in
 * SetUp must precede registration. Array destruction order is recorded in two globals by the
 * class's destructor.
 */
#include "core/objects/class_registry.h"

#include <gtest/gtest.h>

#include "core/objects/app_shell.h"

namespace {

// Room for eight destructions; a test that reads the order sets the count to 0 first.
int g_destroyOrder[8];
int g_destroyCount = 0;

class CKTestThing : public CKObject {
  K_CLASS(CKTestThing, CKObject, kFamilyLogic, 45)
 public:
  CKTestThing() : m_i32Index(s_next++) {}
  ~CKTestThing() override { g_destroyOrder[g_destroyCount++] = m_i32Index; }
  int m_i32Index;
  static int s_next;
};
int CKTestThing::s_next = 0;

struct RegistryFixture : ::testing::Test {
  void SetUp() override { InitEngineOnce(); }
  void TearDown() override { ShutdownEngineCore(); }
};

TEST_F(RegistryFixture, RegistrationGrowsRowToNextMultipleOfTwenty) {
  CKClassRegistry* registry = GetClassRegistry();
  ASSERT_NE(registry, nullptr);
  RegisterClass<CKTestThing>(1, "CKTestThing");
  EXPECT_EQ(registry->GetRowCount(kFamilyLogic), 46u);
  // Id 45 needs 46 entries, and 46 rounded up to a multiple of 20 is 60.
  EXPECT_EQ(registry->GetRowCapacity(kFamilyLogic), 60u);
  for (std::uint32_t id = 0; id < 45; ++id) EXPECT_EQ(registry->GetTypeName(kFamilyLogic, id), nullptr) << id;
  EXPECT_STREQ(registry->GetTypeName(kFamilyLogic, 45), "Type '12', Id '45'");
  EXPECT_EQ(registry->GetMaxClassId(kFamilyLogic), 45u);
  EXPECT_EQ(registry->GetMaxClassId(kFamilyDictionary), 0u);
}

TEST_F(RegistryFixture, ArrayDestroysLastElementFirst) {
  RegisterClass<CKTestThing>(1, "CKTestThing");
  // Restarting the numbering gives the elements 0, 1, 2 in construction order, so the destructors
  // record 2, 1, 0.
  CKTestThing::s_next = 0;
  g_destroyCount = 0;
  std::uint16_t size = 0;
  CKBase* first = GetClassRegistry()->CreateArray(kFamilyLogic, 45, 3, &size);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(size, sizeof(CKTestThing));
  GetClassRegistry()->DestroyArray(first);
  ASSERT_EQ(g_destroyCount, 3);
  EXPECT_EQ(g_destroyOrder[0], 2);
  EXPECT_EQ(g_destroyOrder[1], 1);
  EXPECT_EQ(g_destroyOrder[2], 0);
}

TEST_F(RegistryFixture, UnregisteredClassAnswersNull) {
  EXPECT_EQ(CreateObjectByType(MakeTypeId(kFamilyLogic, 1999)), nullptr);
  EXPECT_EQ(CreateObjectByClass(40, 1), nullptr);
}

}  // namespace
