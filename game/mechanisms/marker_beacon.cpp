/*
 * Fills a marker's position and values from a fixed 28-byte record.
 */
#include "game/mechanisms/marker_beacon.h"

#include "core/io/stream.h"
#include "core/objects/class_registry.h"
#include "platform/os/log.h"

std::int32_t CKMarkerBeacon::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  // A short position read stops the test, so the values then stay unread.
  if (stream->Read(m_afPosition, sizeof(m_afPosition)) != static_cast<std::int32_t>(sizeof(m_afPosition)) ||
      stream->Read(m_au32Values, sizeof(m_au32Values)) != static_cast<std::int32_t>(sizeof(m_au32Values))) {
    PC_LOG(Error, "mechanism", "marker beacon: record ends early");
    return 0;
  }
  return 1;
}
