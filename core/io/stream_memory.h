#pragma once
// CKMemoryBlock, a growable byte block, and CKMemoryStream, a stream over one.
//
// A memory stream never touches bytes outside its block: reads stop at the
// block's size, writes stop at the capacity of a block that cannot grow
// (borrowed data, growth step 0, or a failed allocation), and a seek outside
// the stream is refused. Each answers the count it moved.

#include <cstdint>

#include "core/io/stream.h"

class CKMemoryBlock {
 public:
  CKMemoryBlock() = default;
  CKMemoryBlock(const CKMemoryBlock&) = delete;
  CKMemoryBlock& operator=(const CKMemoryBlock&) = delete;
  virtual ~CKMemoryBlock() { Release(); }

  // Allocates max(capacity, 10) zeroed bytes (dropping any data held) and
  // clears the size, the stream counts and the borrowed flag. False when the
  // allocation failed (the block is then empty).
  bool Init(std::int32_t capacity, std::int32_t growthStep);
  // Wraps somebody else's bytes: never grown, never freed.
  void Borrow(void* data, std::int32_t size);
  // Makes room for n bytes, rounding the capacity up to a whole number of
  // growth steps; added bytes are zero. False when the block cannot reach n.
  bool Reserve(std::int32_t n);
  // Sets the extent of valid data, growing as needed; a block that cannot
  // grow keeps the size within its capacity. False when n was cut.
  bool SetSize(std::int32_t n);
  // Frees owned data; the block is then empty.
  void Release();

  std::uint8_t* GetData() const { return m_pData; }
  std::int32_t GetCapacity() const { return m_i32Capacity; }
  std::int32_t GetSize() const { return m_i32Size; }
  std::int32_t GetGrowthStep() const { return m_i32GrowthStep; }
  std::int32_t GetReaderCount() const { return m_i32Readers; }
  std::int32_t GetWriterCount() const { return m_i32Writers; }
  bool IsBorrowed() const { return m_u8Borrowed != 0; }

  static void* operator new(std::size_t size) noexcept { return AllocMemory(size); }
  static void operator delete(void* block) { FreeMemory(block); }

 private:
  friend class CKMemoryStream;

  std::uint8_t* m_pData = nullptr;   // owned unless borrowed
  std::int32_t m_i32GrowthStep = 0;  // capacity stays a multiple of it; 0: never grows
  std::int32_t m_i32Capacity = 0;
  std::int32_t m_i32Size = 0;        // extent of valid data, never above the capacity
  std::int32_t m_i32Readers = 0;     // streams open on the block for reading
  std::int32_t m_i32Writers = 0;     // streams open on the block for writing
  std::uint8_t m_u8Borrowed = 0;
};

class CKMemoryStream : public CKStream {
 public:
  CKMemoryStream() = default;
  ~CKMemoryStream() override;

  // `target` is the CKMemoryBlock. Opening write-only (access mode 2) empties
  // the block; read-write keeps its data.
  bool Open(void* target, std::uint32_t openMode, std::uint32_t extra) override;
  std::int32_t Close() override;
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  // Answers 0, or 1 (position unchanged) for an unknown origin or a target outside 0..size.
  std::int32_t Seek(std::int32_t offset, std::int32_t origin) override;
  // Copies one line, LF included, into a buffer of `count` bytes and
  // terminates it; answers null when position + count reaches the size.
  char* ReadLine(char* buffer, std::int32_t count) override;
  // Writes the text as it is (no line-end conversion).
  std::int32_t WriteString(const char* text) override;
  __attribute__((format(printf, 2, 3))) std::int32_t Printf(const char* format, ...) override;
  bool IsEOF() override;
  std::int32_t Flush() override { return 0; }
  std::int32_t Tell() override { return m_i32Position; }

  CKMemoryBlock* GetBlock() const { return m_pBlock; }

 private:
  std::int32_t m_i32Position = 0;
  CKMemoryBlock* m_pBlock = nullptr;
  std::uint8_t m_u8CountedAs = 0;  // the block count this stream holds: 0 none, 1 reader, 2 writer
};
