/*
 * Checks how a plugin registry lays out extra per-object data behind a base struct and runs the
 * callbacks registered for it. Each test starts with an initialised engine and fresh registries,
 * adds plugins, then inspects the returned offsets, the registry's size fields or the order of
 * callbacks. That order is captured in a global log which the callbacks append to and the fixture
 * clears, so tests do not see each other's entries. Every test runs once per engine init flag
 * value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine_fixture.h"
#include "gfx/core/plugin_registry.h"

namespace {

using gfxtest::TakeError;

// An object type with a size that is not a multiple of the plugin alignment.
struct Thing {
  void* m_pLink;
  std::int32_t m_i32Value;
};

// Each entry is a letter, the offset and a trailing space, such as "c32 ", so expected strings
// must end in a space too.
std::string g_log;
// Successful registrations return non-negative offsets, so -1 matches none and every constructor
// succeeds.
std::int32_t g_i32FailingOffset = -1;

// Logs and fills its range before reporting failure, so a failing constructor still shows up in
// the log.
void* Construct(void* object, std::int32_t offset, std::int32_t size) {
  g_log += "c" + std::to_string(offset) + " ";
  std::memset(static_cast<char*>(object) + offset, 0x5A, static_cast<std::size_t>(size));
  return offset == g_i32FailingOffset ? nullptr : object;
}

void* Destruct(void* object, std::int32_t offset, std::int32_t) {
  g_log += "d" + std::to_string(offset) + " ";
  return object;
}

void* Copy(void* destination, const void* source, std::int32_t offset, std::int32_t size) {
  g_log += "k" + std::to_string(offset) + " ";
  std::memcpy(static_cast<char*>(destination) + offset, static_cast<const char*>(source) + offset,
              static_cast<std::size_t>(size));
  return destination;
}

struct PluginRegistryTest : gfxtest::EngineFixture, ::testing::WithParamInterface<std::uint32_t> {
  void SetUp() override {
    gfxtest::EngineFixture::SetUp();
    g_log.clear();
    g_i32FailingOffset = -1;
    const GfxMemoryFunctions functions = gfxtest::CountingFunctions();
    // Must follow the base SetUp; the parameter is passed as the init flags, which is what
    // separates the two runs.
    ASSERT_EQ(GfxEngineInit(&functions, GetParam(), 0), 1);
  }
  // Registries are static records in the engine; here they outlive the engine's term in TearDown.
  GfxPluginRegistry m_Registry = GfxPluginRegistryMake(sizeof(Thing));
  GfxPluginRegistry m_Limited = GfxPluginRegistryMake(sizeof(Thing), 64);
};

TEST_P(PluginRegistryTest, OffsetsFollowTheObjectAlignedAndDisjoint) {
  // 1 and 17 leave an unaligned end that forces padding, 16 may need none, and 0 checks that an
  // empty plugin still gets an aligned, findable offset.
  const std::int32_t kSizes[] = {1, 16, 17, 0, 8};
  std::int32_t end = static_cast<std::int32_t>(sizeof(Thing));
  for (std::int32_t i = 0; i < 5; ++i) {
    const std::int32_t offset = GfxRegistryAddPlugin(&m_Registry, kSizes[i], 100 + i, nullptr, nullptr, nullptr);
    EXPECT_GE(offset, end) << "plugin " << i << " starts behind the data before it";
    EXPECT_EQ(offset % kGfxPluginDataAlignment, 0) << "plugin " << i;
    EXPECT_EQ(GfxRegistryGetPluginOffset(&m_Registry, 100 + i), offset);
    // After the zero-sized plugin, end equals its offset, so the next plugin may share that offset
    // without failing the check.
    end = offset + kSizes[i];
  }
  EXPECT_GE(m_Registry.m_i32SizeOfStruct, end);
  EXPECT_EQ(m_Registry.m_i32SizeOfStruct % kGfxPluginDataAlignment, 0);
  EXPECT_EQ(m_Registry.m_i32OrigSizeOfStruct, static_cast<std::int32_t>(sizeof(Thing)));
  EXPECT_EQ(GfxRegistryGetPluginOffset(&m_Registry, 99), -1);
}

TEST_P(PluginRegistryTest, DuplicateIdAnswersFirstOffsetAndLimitRefuses) {
  const std::int32_t first = GfxRegistryAddPlugin(&m_Registry, 4, 7, nullptr, nullptr, nullptr);
  const std::int32_t size = m_Registry.m_i32SizeOfStruct;
  // The repeated id asks for 64 bytes instead of 4, so a registry that wrongly reserved space
  // would show a changed size below.
  EXPECT_EQ(GfxRegistryAddPlugin(&m_Registry, 64, 7, nullptr, nullptr, nullptr), first);
  EXPECT_EQ(TakeError().m_i32Code, kGfxErrorPluginRefused);
  EXPECT_EQ(m_Registry.m_i32SizeOfStruct, size);

  EXPECT_GE(GfxRegistryAddPlugin(&m_Limited, 16, 1, nullptr, nullptr, nullptr), 0);
  // 64 more bytes can't fit under a limit of 64 that already has to hold Thing and the first
  // plugin.
  EXPECT_EQ(GfxRegistryAddPlugin(&m_Limited, 64, 2, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(TakeError().m_i32Code, kGfxErrorNone) << "a size limit refusal records nothing";
}

TEST_P(PluginRegistryTest, ConstructorsInOrderDestructorsInReverseCopiesInOrder) {
  const std::int32_t a = GfxRegistryAddPlugin(&m_Registry, 8, 1, Construct, Destruct, Copy);
  const std::int32_t b = GfxRegistryAddPlugin(&m_Registry, 12, 2, Construct, Destruct, Copy);
  const std::int32_t c = GfxRegistryAddPlugin(&m_Registry, 4, 3, Construct, Destruct, Copy);
  const std::string A = std::to_string(a), B = std::to_string(b), C = std::to_string(c);
  // Allocated only after all plugins are added, because each one can grow the size; a buffer sized
  // earlier would let the callbacks write past its end.
  std::vector<char> object(static_cast<std::size_t>(m_Registry.m_i32SizeOfStruct), 0);
  std::vector<char> copy(object.size(), 0);

  EXPECT_EQ(GfxRegistryInitObject(&m_Registry, object.data()), &m_Registry);
  // Marks the source's own first byte, so a copy that wrongly included the base struct would turn
  // copy[0] from 0 to 1.
  object[0] = 1;
  EXPECT_EQ(GfxRegistryCopyObject(&m_Registry, copy.data(), object.data()), &m_Registry);
  EXPECT_EQ(GfxRegistryDeinitObject(&m_Registry, object.data()), &m_Registry);
  EXPECT_EQ(g_log, "c" + A + " c" + B + " c" + C + " k" + A + " k" + B + " k" + C + " d" + C + " d" + B + " d" + A + " ");
  EXPECT_EQ(copy[static_cast<std::size_t>(b)], 0x5A) << "copy callbacks received the plugin's own offset";
  EXPECT_EQ(copy[0], 0) << "the object's own fields are not the plugins' to copy";

  g_log.clear();
  // Failing the last of three constructors leaves two finished ones to undo, enough to show that
  // the rollback runs in reverse.
  g_i32FailingOffset = c;
  EXPECT_EQ(GfxRegistryInitObject(&m_Registry, object.data()), nullptr);
  EXPECT_EQ(g_log, "c" + A + " c" + B + " c" + C + " d" + B + " d" + A + " ")
      << "the failed constructor's destructor is not called";
}

TEST_P(PluginRegistryTest, NullCallbacksDoNothing) {
  GfxRegistryAddPlugin(&m_Registry, 8, 1, nullptr, nullptr, nullptr);
  std::vector<char> object(static_cast<std::size_t>(m_Registry.m_i32SizeOfStruct), 0);
  EXPECT_NE(GfxRegistryInitObject(&m_Registry, object.data()), nullptr);
  EXPECT_NE(GfxRegistryCopyObject(&m_Registry, object.data(), object.data()), nullptr);
  EXPECT_NE(GfxRegistryDeinitObject(&m_Registry, object.data()), nullptr);
}

TEST_P(PluginRegistryTest, TermResetsEveryRegistry) {
  GfxRegistryAddPlugin(&m_Registry, 8, 1, nullptr, nullptr, nullptr);
  GfxRegistryAddPlugin(&m_Registry, 8, 2, nullptr, nullptr, nullptr);
  // Terminates within the test body so the registry, a fixture member, can still be inspected
  // afterwards.
  ASSERT_EQ(GfxEngineTerm(), 1);
  EXPECT_EQ(m_Registry.m_i32SizeOfStruct, m_Registry.m_i32OrigSizeOfStruct);
  EXPECT_EQ(m_Registry.m_pFirst, nullptr);
  EXPECT_EQ(m_Registry.m_pLast, nullptr);
  EXPECT_EQ(GfxRegistryAddPlugin(&m_Registry, 8, 3, nullptr, nullptr, nullptr), -1)
      << "no registration without an initialised engine";
}

INSTANTIATE_TEST_SUITE_P(Pooling, PluginRegistryTest, ::testing::Values(0u, kGfxEngineInitNoPooling),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                           return info.param == 0 ? std::string("Pooled") : std::string("HeapBacked");
                         });

}  // namespace
