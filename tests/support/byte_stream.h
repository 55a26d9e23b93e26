#pragma once
// A record the test built, opened for reading through a memory stream with the given
// reference reader.

#include "core/io/stream_memory.h"
#include "tests/support/kwn_writer.h"

namespace playcore_test {

struct ByteStream {
  bool Open(const kwn::Bytes& bytes, CKReferenceReader* refs) {
    m_Bytes = bytes;
    m_Block.Borrow(m_Bytes.data(), static_cast<std::int32_t>(m_Bytes.size()));
    m_Stream.SetAccessMode(kAccessRead);
    m_Stream.SetReferenceHooks(refs, nullptr);
    return m_Stream.Open(&m_Block, 1, 0);
  }
  kwn::Bytes m_Bytes;
  CKMemoryBlock m_Block;
  CKMemoryStream m_Stream;
};

}  // namespace playcore_test
