#pragma once
// The audio engine plus a Windows file system on a temporary data folder.

#include "engine_fixture.h"
#include "tests/support/temp_data_files.h"

namespace audtest {

class StreamFileTest : public AudioEngineTest, protected playcore_test::TempDataFiles {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace audtest
