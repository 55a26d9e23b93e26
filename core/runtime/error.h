#pragma once
// Engine error codes: module << 16 | number (graphics 0x10000, core 0x20000, input 0x30000).

#include <cstdint>

// The single hook every error passes through; answers the code. Also logged.
std::int32_t ReportErrorCode(std::int32_t code, const char* debugName);
