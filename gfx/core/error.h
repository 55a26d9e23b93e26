#pragma once
// The engine's error record: {module, code}. It keeps the first error recorded
// since it was last read; later errors are dropped until GfxErrorGet empties it.
// Negative codes are common to every module and are stored with module 0;
// positive codes belong to the module that records them. Main thread only.

#include <cstdint>

struct GfxError {
  std::int32_t m_i32Module;
  std::int32_t m_i32Code;
};

constexpr std::int32_t GfxErrorCommon(std::uint32_t code) { return static_cast<std::int32_t>(code); }

// The empty state: module 0 with this code.
inline constexpr std::int32_t kGfxErrorNone = GfxErrorCommon(0x80000000u);

inline constexpr std::int32_t kGfxErrorWrongState = GfxErrorCommon(0x80000001u);
inline constexpr std::int32_t kGfxErrorStreamOpen = GfxErrorCommon(0x80000002u);
inline constexpr std::int32_t kGfxErrorInvalidEnum = GfxErrorCommon(0x80000003u);
inline constexpr std::int32_t kGfxErrorChunkVersion = GfxErrorCommon(0x80000004u);
inline constexpr std::int32_t kGfxErrorImageFormat = GfxErrorCommon(0x80000009u);
inline constexpr std::int32_t kGfxErrorConversion = GfxErrorCommon(0x8000000Cu);
inline constexpr std::int32_t kGfxErrorRasterFormat = GfxErrorCommon(0x8000000Du);
inline constexpr std::int32_t kGfxErrorLockRefused = GfxErrorCommon(0x8000000Eu);
inline constexpr std::int32_t kGfxErrorUnlockRefused = GfxErrorCommon(0x80000011u);
inline constexpr std::int32_t kGfxErrorOutOfMemory = GfxErrorCommon(0x80000013u);
inline constexpr std::int32_t kGfxErrorNullArgument = GfxErrorCommon(0x80000016u);
inline constexpr std::int32_t kGfxErrorPluginRefused = GfxErrorCommon(0x80000017u);
inline constexpr std::int32_t kGfxErrorShortRead = GfxErrorCommon(0x8000001Au);
inline constexpr std::int32_t kGfxErrorShortWrite = GfxErrorCommon(0x8000001Cu);
inline constexpr std::int32_t kGfxErrorNameTooLong = GfxErrorCommon(0x8000001Eu);

// Module-specific codes.
inline constexpr std::int32_t kGfxErrorKeyframeScheme = 2;     // module 0x1B7
inline constexpr std::int32_t kGfxErrorArenaExhausted = 12;
inline constexpr std::int32_t kGfxErrorRequestUnsupported = 24;
inline constexpr std::int32_t kGfxErrorZeroVector = 25;

// Module id of the errors the core records itself.
inline constexpr std::int32_t kGfxErrorModuleCore = 1;

const GfxError* GfxErrorSet(const GfxError* error);
// Copies the stored error to out and empties the record.
GfxError* GfxErrorGet(GfxError* out);
// The message some call sites pass beside the code is not kept.
std::int32_t GfxErrorCode(std::int32_t code, const char* message = nullptr);

// GfxErrorSet of {module, code}.
void GfxErrorRecord(std::int32_t module, std::int32_t code);
