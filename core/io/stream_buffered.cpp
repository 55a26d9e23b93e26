#include "core/io/stream_buffered.h"

#include <cstring>
#include <limits>

#include "core/runtime/memory.h"

// The block state: m_i32BlockIndex names the block the buffer holds and
// m_i32BlockOffset is the position's offset inside it. An offset equal to the
// block size means "no usable block here": the next read or write loads the
// block that holds the position (or moves a whole block straight through when
// the position starts one), after writing out a dirty buffer.

namespace {

bool IsAligned(const void* address, std::int32_t alignment) {
  return (reinterpret_cast<std::uintptr_t>(address) & static_cast<std::uintptr_t>(alignment - 1)) == 0;
}

}  // namespace

CKBufferedStream::CKBufferedStream(std::int32_t blockSize, std::int32_t alignment)
    : m_i32BlockSize(blockSize), m_i32Alignment(alignment), m_i32BlockOffset(blockSize) {}

CKBufferedStream::~CKBufferedStream() { FreeBuffer(); }

bool CKBufferedStream::AllocateBuffer() {
  FreeBuffer();
  m_pRawBuffer = static_cast<std::uint8_t*>(AllocMemory(static_cast<std::size_t>(m_i32BlockSize) + m_i32Alignment));
  if (!m_pRawBuffer) return false;
  const std::uintptr_t mask = static_cast<std::uintptr_t>(m_i32Alignment - 1);
  const std::uintptr_t raw = reinterpret_cast<std::uintptr_t>(m_pRawBuffer);
  m_pBuffer = m_pRawBuffer + (((raw + mask) & ~mask) - raw);
  return true;
}

void CKBufferedStream::FreeBuffer() {
  FreeMemory(m_pRawBuffer);
  m_pRawBuffer = nullptr;
  m_pBuffer = nullptr;
}

bool CKBufferedStream::LoadBlock() {
  const std::int64_t start = static_cast<std::int64_t>(m_i32BlockIndex) * m_i32BlockSize;
  const std::int64_t left = m_i32Size - start;
  const std::int32_t length = static_cast<std::int32_t>(left < m_i32BlockSize ? left : m_i32BlockSize);
  if (length <= 0) return true;
  return TransferBlock(nullptr, m_pBuffer, static_cast<std::int32_t>(start), length) >= length;
}

std::int32_t CKBufferedStream::Read(void* buffer, std::int32_t count) {
  if (count <= 0 || !m_pBuffer) return 0;
  const std::int32_t available = m_i32Size - m_i32Position;
  std::int32_t left = count < available ? count : (available > 0 ? available : 0);
  const std::int32_t beyond = count - left;
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (left > 0) {
    if (m_i32BlockOffset == m_i32BlockSize) {
      if (Flush() != 0) break;
      const std::int32_t index = m_i32Position / m_i32BlockSize;
      const std::int32_t inBlock = m_i32Position - index * m_i32BlockSize;
      if (inBlock == 0 && left >= m_i32BlockSize && IsAligned(out, m_i32Alignment)) {
        // A whole aligned block goes straight into the caller's memory.
        if (TransferBlock(nullptr, out, index * m_i32BlockSize, m_i32BlockSize) < m_i32BlockSize) {
          m_i32BlockIndex = -1;
          break;
        }
        m_i32BlockIndex = index;
        m_i32Position += m_i32BlockSize;
        out += m_i32BlockSize;
        left -= m_i32BlockSize;
        continue;
      }
      m_i32BlockIndex = index;
      if (!LoadBlock()) {
        m_i32BlockIndex = -1;
        break;
      }
      m_i32BlockOffset = inBlock;
    }
    const std::int32_t inBuffer = m_i32BlockSize - m_i32BlockOffset;
    const std::int32_t n = left < inBuffer ? left : inBuffer;
    std::memcpy(out, m_pBuffer + m_i32BlockOffset, static_cast<std::size_t>(n));
    m_i32Position += n;
    m_i32BlockOffset += n;
    out += n;
    left -= n;
  }
  return count - beyond - left;
}

std::int32_t CKBufferedStream::Write(const void* buffer, std::int32_t count) {
  if (count <= 0 || !m_pBuffer) return 0;
  const std::int32_t room = std::numeric_limits<std::int32_t>::max() - m_i32Position;
  std::int32_t left = count < room ? count : room;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::int32_t written = 0;
  while (left > 0) {
    if (m_i32BlockOffset == m_i32BlockSize) {
      if (Flush() != 0) break;
      const std::int32_t index = m_i32Position / m_i32BlockSize;
      const std::int32_t inBlock = m_i32Position - index * m_i32BlockSize;
      m_i32BlockIndex = index;
      // Existing bytes of the block that this write leaves in place are loaded first.
      const bool wholeBlock = inBlock == 0 && left >= m_i32BlockSize;
      if (index * m_i32BlockSize < m_i32Size && !wholeBlock && !LoadBlock()) {
        m_i32BlockIndex = -1;
        break;
      }
      m_i32BlockOffset = inBlock;
    }
    const std::int32_t inBuffer = m_i32BlockSize - m_i32BlockOffset;
    const std::int32_t n = left < inBuffer ? left : inBuffer;
    if (n == m_i32BlockSize && IsAligned(in, m_i32Alignment)) {
      if (TransferBlock(in, nullptr, m_i32BlockIndex * m_i32BlockSize, m_i32BlockSize) < m_i32BlockSize) {
        m_i32BlockIndex = -1;
        m_i32BlockOffset = m_i32BlockSize;
        break;
      }
      // The buffer does not hold this block: mark it used up. Any dirty copy
      // of it in the buffer (a Seek back inside it) is stale now.
      m_i32BlockOffset = m_i32BlockSize;
      m_u8Dirty = 0;
    } else {
      std::memcpy(m_pBuffer + m_i32BlockOffset, in, static_cast<std::size_t>(n));
      m_u8Dirty = 1;
      m_i32BlockOffset += n;
    }
    m_i32Position += n;
    if (m_i32Position > m_i32Size) m_i32Size = m_i32Position;
    in += n;
    left -= n;
    written += n;
  }
  return written;
}

std::int32_t CKBufferedStream::Seek(std::int32_t offset, std::int32_t origin) {
  std::int64_t target = offset;
  if (origin == kSeekCurrent) target += m_i32Position;
  else if (origin == kSeekEnd) target = static_cast<std::int64_t>(m_i32Size) - offset;
  else if (origin != kSeekStart) return -1;
  if (target < 0 || target > m_i32Size || !m_pBuffer) return -1;
  const std::int32_t position = static_cast<std::int32_t>(target);
  const std::int32_t index = position / m_i32BlockSize;
  // A used-up block is reloaded too: a whole block written or read straight
  // through never passed the buffer. A dirty buffer is written out first.
  if (m_i32BlockIndex < 0 || index != m_i32BlockIndex || m_i32BlockOffset == m_i32BlockSize) {
    if (Flush() != 0) return -1;
    m_i32BlockIndex = index;
    if (!LoadBlock()) {
      m_i32BlockIndex = -1;
      m_i32BlockOffset = m_i32BlockSize;
      return -1;
    }
  }
  m_i32BlockOffset = position - index * m_i32BlockSize;
  m_i32Position = position;
  return 0;
}

std::int32_t CKBufferedStream::Flush() {
  if (!m_u8Dirty) return 0;
  m_u8Dirty = 0;
  if (m_i32BlockIndex < 0) return 0;
  const std::int64_t start = static_cast<std::int64_t>(m_i32BlockIndex) * m_i32BlockSize;
  const std::int64_t left = m_i32Size - start;
  const std::int32_t length = static_cast<std::int32_t>(left < m_i32BlockSize ? left : m_i32BlockSize);
  if (length <= 0) return 0;
  return TransferBlock(m_pBuffer, nullptr, static_cast<std::int32_t>(start), length) < length ? -1 : 0;
}
