/*
 * A text object loads its identity and, for a standard text, a speaker reference; its characters
 * are set separately, as a pointer into one of the localisation manager's pools. GetText hands
 * that pointer out after asking the manager whether its texts are loaded, and CopyText goes
 * through GetText to get the same check.
 */
#include "core/game/loc_text.h"

#include "core/game/detail/loc_read.h"
#include "core/game/loc_manager.h"
#include "core/game/loc_speaker.h"
#include "core/io/stream.h"
#include "core/runtime/utils.h"
#include "core/objects/yellow_pages.h"
#include "platform/os/log.h"

std::int32_t CKLocText::Save(CKStream* stream, std::uint32_t mode) {
  (void)stream;
  (void)mode;
  return 1;
}

std::int32_t CKLocText::Load(CKStream* stream, std::uint32_t mode) {
  return CKIdentifiedObject::Load(stream, mode) == 0 ? 0 : 1;
}

std::int32_t CKLocText::AfterLoad(std::uint32_t mode) {
  (void)mode;
  return 1;
}

void CKLocText::ClearLoaded() {
  CKLocTextBase::ClearLoaded();
  // The characters belong to the pool, so dropping the pointer frees nothing.
  m_pText = nullptr;
}

const char16_t* CKLocText::GetText() const {
  const CLocManager* loc = g_pYellowPages ? g_pYellowPages->m_pLocManager : nullptr;
  // While the pools are released the pointer may name freed memory; it is not read then.
  if (!loc || !loc->AreTextsLoaded() || !m_pText) return u"";
  return m_pText;
}

char16_t* CKLocText::CopyText(char16_t* destination, std::size_t capacity) const {
  return WideStrCopy(destination, capacity, GetText());
}

std::int32_t CKStdText::Load(CKStream* stream, std::uint32_t mode) {
  const std::int32_t result = CKLocText::Load(stream, mode);
  // A failed base read leaves here, because the speaker reference can be read only right after a
  // complete base block.
  if (mode != kModeGameFile || result == 0) return result;
  if (!ReadLocRef(stream, &m_pSpeaker)) {
    PC_LOG(Warn, "loc", "speaker reference of a text cut off at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

void CKStdText::ClearLoaded() {
  CKLocText::ClearLoaded();
  m_pSpeaker = nullptr;
}
