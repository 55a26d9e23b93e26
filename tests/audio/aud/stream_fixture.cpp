/*
 * Mounts a unique temporary folder after the engine starts, and unmounts it before the engine goes
 * down.
 */
#include "stream_fixture.h"

#include "tests/support/temp_folder.h"

namespace audtest {

void StreamFileTest::SetUp() {
  AudioEngineTest::SetUp();
  ASSERT_TRUE(Mount(playcore_test::UniqueTempFolder("playcore_aud_stream"))) << "a file system on the data folder";
}

void StreamFileTest::TearDown() {
  Unmount();
  AudioEngineTest::TearDown();
}

}  // namespace audtest
