/*
 * Logs an error code in hexadecimal with its debug name, then returns it.
 */
#include "core/runtime/error.h"

#include "platform/os/log.h"

std::int32_t ReportErrorCode(std::int32_t code, const char* debugName) {
  PC_LOG(Warn, "error", "0x%X %s", static_cast<unsigned>(code), debugName ? debugName : "");
  return code;
}
