/*
 * Writers and readers share the one record that ErrorRecord finds. GfxErrorSet fills it only while
 * it holds the empty pair, and GfxErrorGet copies it out and restores that pair.
 */
#include "gfx/core/error.h"

#include "gfx/core/detail/engine_internal.h"

const GfxError* GfxErrorSet(const GfxError* error) {
  GfxError* record = gfx::detail::ErrorRecord();
  if (record->m_i32Module != 0 || record->m_i32Code != kGfxErrorNone) return error;
  record->m_i32Code = error->m_i32Code;
  // The module is dropped for common codes: {1, 0x80000013} is kept as {0, 0x80000013}, while {1,
  // 12} is kept unchanged.
  record->m_i32Module = error->m_i32Code < 0 ? 0 : error->m_i32Module;
  return error;
}

GfxError* GfxErrorGet(GfxError* out) {
  GfxError* record = gfx::detail::ErrorRecord();
  *out = *record;
  *record = GfxError{0, kGfxErrorNone};
  return out;
}

std::int32_t GfxErrorCode(std::int32_t code, const char*) { return code; }

void GfxErrorRecord(std::int32_t module, std::int32_t code) {
  const GfxError error{module, code};
  GfxErrorSet(&error);
}

namespace gfx::detail {

void* ErrorModuleOpen(void* object, std::int32_t offset, std::int32_t) {
  *static_cast<GfxError*>(static_cast<void*>(static_cast<char*>(object) + offset)) = GfxError{0, kGfxErrorNone};
  return object;
}

void* ErrorModuleClose(void* object, std::int32_t, std::int32_t) { return object; }

}  // namespace gfx::detail
