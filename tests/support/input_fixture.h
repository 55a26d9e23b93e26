#pragma once
// Loads an input configuration record into an input manager, as the game file's entry does.

#include <cstdint>

#include "tests/support/input_config_writer.h"

class CKInput;

namespace playcore_test {

// The manager's Load answer (mode 1); -1 when the stream could not be opened.
std::int32_t LoadInputConfig(CKInput* input, const kwn::Bytes& bytes);
// A small configuration: a keyboard and two maps ("IKCommonGameManager", "Flash Manager") in
// two contexts with count actions each, action n bound to key n.
kwn::InputConfig TwoMapInputConfig(std::uint8_t count);

}  // namespace playcore_test
