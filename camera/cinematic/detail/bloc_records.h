#pragma once
// What the movement, control and effect blocs share when they read their records.

#include <cstdint>

#include "camera/cinematic/cinematic_node.h"
#include "core/io/stream.h"
#include "platform/os/log.h"

namespace cinematic {

// Logs a bloc record cut short and answers 0 (the Load's failure).
inline std::int32_t RecordCut(CKStream* stream, const char* bloc) {
  PC_LOG(Warn, kCinematicLog, "%s bloc record cut off at offset %d", bloc, stream->Tell());
  return 0;
}

}  // namespace cinematic
