/*
 * Keeps stream data in a growable or borrowed memory block, and gives streams a position over it.
 * The block holds the bytes, their size and capacity, and counts of attached readers and writers;
 * the stream holds a pointer to the block and its own position. The access mode must be set before
 * Open, which uses it to choose the counter and to decide whether the block is emptied. The block
 * must outlive the open stream, since Close still updates its counters.
 */
#include "core/io/stream_memory.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/runtime/memory.h"

namespace {

constexpr std::int64_t kMaxStreamSize = std::numeric_limits<std::int32_t>::max();

std::int32_t ClampToStream(std::int64_t value) {
  if (value < 0) return 0;
  return value > kMaxStreamSize ? static_cast<std::int32_t>(kMaxStreamSize) : static_cast<std::int32_t>(value);
}

}  // namespace

// Drops the old contents first and allocates at least 10 bytes, so a capacity of 4 becomes 10. A
// growth step of 0 or less fixes the capacity for good.
bool CKMemoryBlock::Init(std::int32_t capacity, std::int32_t growthStep) {
  Release();
  const std::int32_t bytes = capacity > 10 ? capacity : 10;
  m_pData = static_cast<std::uint8_t*>(AllocZeroedMemory(static_cast<std::size_t>(bytes), 1));
  m_i32GrowthStep = growthStep > 0 ? growthStep : 0;
  m_i32Capacity = m_pData ? bytes : 0;
  m_i32Size = 0;
  m_i32Readers = 0;
  m_i32Writers = 0;
  m_u8Borrowed = 0;
  return m_pData != nullptr;
}

// The caller keeps ownership: Release will not free this memory and Reserve will not grow it. The
// size starts at the full capacity, so the data can be read at once.
void CKMemoryBlock::Borrow(void* data, std::int32_t size) {
  Release();
  m_pData = static_cast<std::uint8_t*>(data);
  m_i32Capacity = data && size > 0 ? size : 0;
  m_i32Size = m_i32Capacity;
  m_u8Borrowed = 1;
}

bool CKMemoryBlock::Reserve(std::int32_t n) {
  if (n <= m_i32Capacity) return true;
  if (m_u8Borrowed || m_i32GrowthStep <= 0) return false;
  // Rounds up to whole growth steps, in 64 bits so the sum cannot overflow: n = 600 with a step of
  // 256 gives 3 steps, 768 bytes.
  const std::int64_t steps = (static_cast<std::int64_t>(n) + m_i32GrowthStep - 1) / m_i32GrowthStep;
  const std::int64_t capacity = steps * m_i32GrowthStep;
  if (capacity > kMaxStreamSize) return false;
  // The result goes to a local first, so a failed reallocation leaves the old data and capacity in
  // place.
  auto* data = static_cast<std::uint8_t*>(ReallocMemory(m_pData, static_cast<std::size_t>(capacity)));
  if (!data) return false;
  std::memset(data + m_i32Capacity, 0, static_cast<std::size_t>(capacity - m_i32Capacity));
  m_pData = data;
  m_i32Capacity = static_cast<std::int32_t>(capacity);
  return true;
}

bool CKMemoryBlock::SetSize(std::int32_t n) {
  if (n < 0) n = 0;
  // A refused growth shows in the next lines: a fixed block of 10 bytes asked for 25 ends with
  // size 10 and the answer false.
  Reserve(n);
  m_i32Size = n < m_i32Capacity ? n : m_i32Capacity;
  return m_i32Size == n;
}

void CKMemoryBlock::Release() {
  if (!m_u8Borrowed) FreeMemory(m_pData);
  m_pData = nullptr;
  m_i32Capacity = 0;
  m_i32Size = 0;
  m_u8Borrowed = 0;
}

CKMemoryStream::~CKMemoryStream() {
  if (m_pBlock) Close();
}

bool CKMemoryStream::Open(void* target, std::uint32_t openMode, std::uint32_t extra) {
  (void)openMode;
  (void)extra;
  auto* block = static_cast<CKMemoryBlock*>(target);
  // Checked before the current block is closed, so a refused target leaves the stream attached
  // where it was.
  if (!block || !block->m_pData) return false;
  if (m_pBlock) Close();
  m_pBlock = block;
  m_i32Position = 0;
  if (m_u32AccessMode == kAccessRead) {
    ++block->m_i32Readers;
    // Remembers which counter was raised, so Close lowers the same one even if the access mode has
    // changed since.
    m_u8CountedAs = 1;
  } else if (m_u32AccessMode == kAccessWrite || m_u32AccessMode == kAccessReadWrite) {
    ++block->m_i32Writers;
    m_u8CountedAs = 2;
  }
  // Write-only access starts from an empty block but keeps its capacity; read-write access keeps
  // the contents.
  if (m_u32AccessMode == kAccessWrite) block->SetSize(0);
  return true;
}

std::int32_t CKMemoryStream::Close() {
  if (m_pBlock) {
    if (m_u8CountedAs == 1) --m_pBlock->m_i32Readers;
    if (m_u8CountedAs == 2) --m_pBlock->m_i32Writers;
  }
  m_u8CountedAs = 0;
  m_pBlock = nullptr;
  return 0;
}

std::int32_t CKMemoryStream::Read(void* buffer, std::int32_t count) {
  if (!m_pBlock || count <= 0) return 0;
  const std::int32_t available = m_pBlock->m_i32Size - m_i32Position;
  const std::int32_t n = count < available ? count : available;
  // The available count can be negative when the shared block was shortened behind this position.
  if (n <= 0) return 0;
  std::memcpy(buffer, m_pBlock->m_pData + m_i32Position, static_cast<std::size_t>(n));
  m_i32Position += n;
  return n;
}

std::int32_t CKMemoryStream::Write(const void* buffer, std::int32_t count) {
  if (!m_pBlock || count <= 0) return 0;
  // The answer is not needed, because the room is measured again below. With a fixed capacity of
  // 10 and position 8, a write of 5 bytes stores 2 and answers 2.
  m_pBlock->Reserve(ClampToStream(static_cast<std::int64_t>(m_i32Position) + count));
  const std::int32_t room = m_pBlock->m_i32Capacity - m_i32Position;
  const std::int32_t n = count < room ? count : room;
  if (n <= 0) return 0;
  std::memcpy(m_pBlock->m_pData + m_i32Position, buffer, static_cast<std::size_t>(n));
  m_i32Position += n;
  if (m_i32Position > m_pBlock->m_i32Size) m_pBlock->m_i32Size = m_i32Position;
  return n;
}

std::int32_t CKMemoryStream::Seek(std::int32_t offset, std::int32_t origin) {
  if (!m_pBlock) return 1;
  std::int64_t target = offset;
  if (origin == kSeekCurrent) target += m_i32Position;
  else if (origin == kSeekEnd) target = static_cast<std::int64_t>(m_pBlock->m_i32Size) - offset;
  else if (origin != kSeekStart) return 1;
  // The end itself is a valid target, anything past it is not. With size 100, an offset of 10 from
  // kSeekEnd lands on 90.
  if (target < 0 || target > m_pBlock->m_i32Size) return 1;
  m_i32Position = static_cast<std::int32_t>(target);
  return 0;
}

char* CKMemoryStream::ReadLine(char* buffer, std::int32_t count) {
  if (!m_pBlock || !buffer || count < 1) return nullptr;
  if (static_cast<std::int64_t>(m_i32Position) + count >= m_pBlock->m_i32Size) return nullptr;
  // At most count - 1 characters, so the terminator stays inside the buffer.
  std::int32_t copied = 0;
  while (copied < count - 1) {
    const char c = static_cast<char>(m_pBlock->m_pData[m_i32Position + copied]);
    buffer[copied++] = c;
    // The LF is already copied and stays in the line; a CR does not end it.
    if (c == '\n') break;
  }
  buffer[copied] = '\0';
  m_i32Position += copied;
  return buffer;
}

std::int32_t CKMemoryStream::WriteString(const char* text) {
  if (!text) return 0;
  // The text goes out unchanged, without its terminator and with each LF left as it is.
  return Write(text, ClampToStream(static_cast<std::int64_t>(std::strlen(text))));
}

std::int32_t CKMemoryStream::Printf(const char* format, ...) {
  if (!m_pBlock || !format) return 0;
  std::va_list args;
  va_start(args, format);
  std::va_list measure;
  // Measuring uses up an argument list, so it works on a copy and leaves the original for the one
  // formatting call below.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) {
    va_end(args);
    return 0;
  }
  // The text fits when it has room, terminator or not; otherwise the block
  // grows by 512 bytes when full, else by twice the room left, and tries again.
  std::int32_t room = m_pBlock->m_i32Capacity - m_i32Position;
  while (length > room) {
    // With position 100, capacity 110 and a growth step of 64, the room of 10 asks for 120 bytes
    // and Reserve gives 128, making the room 28.
    const std::int64_t wanted = room <= 0 ? static_cast<std::int64_t>(m_i32Position) + 512
                                          : static_cast<std::int64_t>(m_i32Position) + 2 * static_cast<std::int64_t>(room);
    if (wanted > kMaxStreamSize || !m_pBlock->Reserve(static_cast<std::int32_t>(wanted))) break;
    room = m_pBlock->m_i32Capacity - m_i32Position;
  }
  std::int32_t written = 0;
  // The comparison is strict because vsnprintf also stores a terminator. The position moves by the
  // text length alone, so the terminator is not counted as stream data.
  if (length < room) {
    written = std::vsnprintf(reinterpret_cast<char*>(m_pBlock->m_pData + m_i32Position),
                             static_cast<std::size_t>(room), format, args);
  } else if (room > 0) {
    // No room for the terminator, or a block that cannot grow: keep what fits.
    auto* text = static_cast<char*>(AllocMemory(static_cast<std::size_t>(length) + 1));
    if (text) {
      std::vsnprintf(text, static_cast<std::size_t>(length) + 1, format, args);
      written = length < room ? length : room;
      std::memcpy(m_pBlock->m_pData + m_i32Position, text, static_cast<std::size_t>(written));
      FreeMemory(text);
    }
  }
  va_end(args);
  m_i32Position += written;
  if (m_i32Position > m_pBlock->m_i32Size) m_pBlock->m_i32Size = m_i32Position;
  return written;
}

bool CKMemoryStream::IsEOF() { return !m_pBlock || m_i32Position >= m_pBlock->m_i32Size; }
