/*
 * Wraps a configuration's bytes in a memory stream for the input manager to load, and builds a
 * small configuration to feed it.
 */
#include "tests/support/input_fixture.h"

#include "core/io/stream_memory.h"
#include "input_logic/input.h"

namespace playcore_test {

std::int32_t LoadInputConfig(CKInput* input, const kwn::Bytes& bytes) {
  if (!input) return -1;
  CKMemoryBlock block;
  // Borrow takes a non-const pointer, hence the cast; bytes has to outlive the load.
  block.Borrow(const_cast<std::uint8_t*>(bytes.data()), static_cast<std::int32_t>(bytes.size()));
  CKMemoryStream stream;
  if (!stream.Open(&block, kAccessRead, 0)) return -1;
  const std::int32_t result = input->Load(&stream, kModeGameFile);
  stream.Close();
  return result;
}

kwn::InputConfig TwoMapInputConfig(std::uint8_t count) {
  kwn::InputConfig config;
  config.m_u8Keyboards = 1;
  config.m_Names = {"IKCommonGameManager", "Flash Manager"};
  config.m_u8Contexts = 2;
  config.m_Maps.assign(2, std::vector<kwn::InputMapSpec>(2));
  // With count 3, each of the four maps binds keys 0, 1 and 2, giving 12 actions.
  for (auto& contexts : config.m_Maps)
    for (kwn::InputMapSpec& map : contexts)
      for (std::uint8_t n = 0; n < count; ++n)
        map.m_Actions.push_back(kwn::ThresholdAction({kwn::Key(n), {}, {}, {}}));
  return config;
}

}  // namespace playcore_test
