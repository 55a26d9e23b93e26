#pragma once
// Checked reads of the loader's file formats: every value read reports, on a
// short read, the file, the object being read and the offset, and every
// failure is logged once with that context.

#include <cstdarg>
#include <cstdint>

#include "core/io/stream.h"
#include "core/runtime/unique_id.h"

class KwnReader {
 public:
  KwnReader(CKStream* stream, const char* fileName)
      : m_pStream(stream), m_pszFile(fileName ? fileName : "?"), m_i32Size(stream->GetSize()) {}

  CKStream* Stream() const { return m_pStream; }
  const char* FileName() const { return m_pszFile; }
  std::int32_t Tell() const { return m_pStream->Tell(); }
  std::int32_t Size() const { return m_i32Size; }
  std::int32_t Remaining() const {
    const std::int32_t left = m_i32Size - m_pStream->Tell();
    return left > 0 ? left : 0;
  }
  bool Failed() const { return m_bFailed; }

  // The object the next messages name (family 0xFF: none).
  void SetObject(std::uint32_t family, std::uint32_t classId, std::uint32_t index) {
    m_u32Family = family;
    m_u32ClassId = classId;
    m_u32Index = index;
  }
  void ClearObject() { m_u32Family = 0xFF; }

  template <class T>
  bool Value(T* value, const char* what) {
    *value = T{};
    const std::int32_t at = Tell();
    if (m_pStream->ReadValue(value)) return true;
    return FailAt(at, "%s cut off by the end of the file", what);
  }
  bool Id(CKUniqueId* id, const char* what) {
    const std::int32_t at = Tell();
    if (id->Read(m_pStream) == 16) return true;
    id->Clear();
    return FailAt(at, "%s cut off by the end of the file", what);
  }
  bool Skip(std::int32_t bytes, const char* what) {
    const std::int32_t at = Tell();
    if (bytes <= Remaining() && m_pStream->Skip(bytes)) return true;
    return FailAt(at, "%s of %d bytes cut off by the end of the file", what, bytes);
  }

  // Logs the reason at the current offset; always false.
  bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool FailAt(std::int32_t offset, const char* format, ...) __attribute__((format(printf, 3, 4)));

 private:
  bool Report(std::int32_t offset, const char* format, va_list args);

  CKStream* m_pStream;
  const char* m_pszFile;
  std::int32_t m_i32Size;
  std::uint32_t m_u32Family = 0xFF;
  std::uint32_t m_u32ClassId = 0;
  std::uint32_t m_u32Index = 0;
  bool m_bFailed = false;
};
