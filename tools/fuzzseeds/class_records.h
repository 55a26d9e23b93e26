#pragma once
// The record fuzzseeds gives an object of one registered class in its level seed.

#include <cstdint>

#include "tests/support/kwn_writer.h"

namespace fuzzseeds {

// A record the tests' writers make for the class, or zeros where they write none.
kwn::Bytes ClassRecord(std::uint32_t family, std::uint32_t classId);

}  // namespace fuzzseeds
