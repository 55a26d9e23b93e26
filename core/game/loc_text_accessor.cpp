/*
 * Reads a component's text references from level data, either one into the single text or a list
 * into an array that grows in steps of ten and is reused by later loads.
 */
#include "core/game/loc_text_accessor.h"

#include "core/game/detail/loc_read.h"
#include "core/game/loc_text.h"
#include "core/runtime/memory.h"
#include "core/io/stream.h"
#include "platform/os/log.h"

CKLocTextAccessor::~CKLocTextAccessor() { ReleaseData(); }

void CKLocTextAccessor::ReleaseData() {
  FreeMemory(m_ppTexts);
  m_ppTexts = nullptr;
  m_u32Capacity = 0;
  m_u32Count = 0;
}

std::int32_t CKLocTextAccessor::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, sizeof(KwnObjectRef))) return 0;
  // Reset before the branch, so that after a single-text record GetEntry falls back to the single
  // text; a stored count of 0 is still followed by one reference.
  m_u32Count = 0;
  if (count < 2) {
    if (ReadLocRef(stream, &m_pText)) return 1;
    PC_LOG(Warn, "loc", "text reference of an accessor cut off at offset %d", stream->Tell());
    return 0;
  }
  if (count > m_u32Capacity) {
    // Rounds up to a multiple of kGrowth: 11 gives (11 + 9) / 10 * 10 = 20.
    const std::uint32_t capacity = (count + kGrowth - 1) / kGrowth * kGrowth;
    void* grown = ReallocMemory(m_ppTexts, capacity * sizeof(CKLocText*));
    if (!grown) {
      PC_LOG(Error, "loc", "no memory for %u text references", count);
      return 0;
    }
    m_ppTexts = static_cast<CKLocText**>(grown);
    m_u32Capacity = capacity;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    CKLocText* text = nullptr;
    if (!ReadLocRef(stream, &text)) {
      PC_LOG(Warn, "loc", "text reference %u of an accessor cut off at offset %d", i, stream->Tell());
      return 0;
    }
    // The count rises with each entry, so a cut-off record leaves just the references already
    // read.
    m_ppTexts[m_u32Count++] = text;
  }
  return 1;
}
