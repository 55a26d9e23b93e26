#include <gtest/gtest.h>

#include "audio/aud/memory.h"
#include "engine_fixture.h"

namespace {

using audtest::AudioEngineTest;

TEST_F(AudioEngineTest, PoolEntrySizeIsRaisedToTheAlignment) {
  AudPool* const pool = AudPoolCreate(10, 4, 4, 0, nullptr, kAudHintObject | kAudModuleMemory);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->m_u32EntrySize, 12u);
  AudPoolDestroy(pool);
}

}  // namespace
