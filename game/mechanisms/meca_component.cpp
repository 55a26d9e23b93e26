/*
 * Passes the load notification on to the component's own operation and reads the target reference.
 */
#include "game/mechanisms/meca_component.h"

#include "core/io/stream.h"
#include "platform/os/log.h"

std::int32_t CKMecaBaseCpnt::AfterLoad(std::uint32_t mode) {
  (void)mode;
  OnAfterLoad();
  return 1;
}

std::int32_t CKMecaCpnt::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  if (stream == nullptr) return 0;
  // A result below 4 means the reference was incomplete.
  if (stream->ReadObjectRef(&m_pTarget) < 4) {
    PC_LOG(Warn, "meca", "mechanism component record cut short at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}
