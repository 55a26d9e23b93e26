#pragma once
// The game manager's record reading: fields in order, the first one the stream
// cannot hold fails the load (logged with the object and the offset) and every
// later read is skipped.

#include <cstddef>
#include <cstdint>

#include "core/io/stream.h"
#include "input_logic/event_list.h"
#include "platform/os/log.h"

struct GmRecordRead {
  CKStream* m_pStream;
  const char* m_pszRecord;
  bool m_bOk = true;

  bool Fail(const char* field) {
    if (m_bOk)
      PC_LOG(Warn, "game", "CKZqGameManager: %s record ends early at offset %d (%s); the load fails", m_pszRecord,
             m_pStream->Tell(), field);
    m_bOk = false;
    return false;
  }
  template <class T>
  bool Value(T* out, const char* field) {
    if (!m_bOk) return false;
    return m_pStream->ReadValue(out) || Fail(field);
  }
  template <class T>
  bool Ref(T** out, const char* field) {
    if (!m_bOk) return false;
    return m_pStream->ReadObjectRef(out) >= 4 || Fail(field);
  }
  bool AnyRef(CKBase** out, const char* field) {
    if (!m_bOk) return false;
    return m_pStream->ReadObjectRef(out) >= 4 || Fail(field);
  }
  bool List(CKEventList* list, const char* field) {
    if (!m_bOk) return false;
    return list->Load(m_pStream, kModeLevel) == 1 || Fail(field);
  }
  // A u32 count of elements of at least `elementSize` bytes each that the stream can hold.
  bool Count(std::uint32_t* count, std::size_t elementSize, const char* field) {
    if (!m_bOk) return false;
    return m_pStream->ReadCount(count, elementSize) || Fail(field);
  }
};

