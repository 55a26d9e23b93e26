#pragma once
// The backends behind OpenCompressedDecoder. The input and output have been
// checked for nonzero rates and channel counts.

#include <memory>
#include <string>

#include "platform/sound/compressed.h"

namespace sound::detail {

std::unique_ptr<CompressedDecoder> OpenFfmpegDecoder(const CompressedInput& input, const PcmOutput& output,
                                                     std::string* error);
std::unique_ptr<CompressedDecoder> OpenTestDecoder(const CompressedInput& input, const PcmOutput& output,
                                                   std::string* error);

}  // namespace sound::detail
