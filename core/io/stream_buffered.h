#pragma once
// CKBufferedStream: a stream that moves its data in fixed-size blocks through
// one aligned buffer; whole aligned blocks go straight between the caller's
// memory and the backing store (CKStream::TransferBlock of the concrete stream).

#include <cstdint>

#include "core/io/stream.h"

class CKBufferedStream : public CKStream {
 public:
  CKBufferedStream(std::int32_t blockSize, std::int32_t alignment);
  ~CKBufferedStream() override;

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  // Answers 0, or -1 (nothing changed) for a target outside 0..size or a failed transfer.
  std::int32_t Seek(std::int32_t offset, std::int32_t origin) override;
  bool IsEOF() override { return m_i32Position >= m_i32Size; }
  std::int32_t Flush() override;
  std::int32_t Tell() override { return m_i32Position; }
  std::int32_t GetSize() override { return m_i32Size; }

  std::int32_t GetBlockSize() const { return m_i32BlockSize; }
  std::int32_t GetBlockIndex() const { return m_i32BlockIndex; }

 protected:
  // Allocates the block buffer (block size + alignment bytes) and aligns it.
  bool AllocateBuffer();
  void FreeBuffer();
  // Moves the current block's bytes (min(size - block start, block size)) into the buffer.
  bool LoadBlock();

  std::uint8_t* m_pRawBuffer = nullptr;  // owned, engine memory
  std::uint8_t* m_pBuffer = nullptr;     // m_pRawBuffer advanced to the alignment
  std::int32_t m_i32BlockSize;
  std::int32_t m_i32Alignment;           // a power of two
  std::int32_t m_i32Position = 0;
  // Offset inside the current block; equal to the block size when no block is
  // loaded or the block is used up.
  std::int32_t m_i32BlockOffset;
  std::int32_t m_i32BlockIndex = -1;     // -1: no block
  std::int32_t m_i32Size = 0;            // grows when writing past it
  std::uint8_t m_u8Dirty = 0;            // the buffer holds bytes not yet written out
};
