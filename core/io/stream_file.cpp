/*
 * Backs the buffered stream with a file device, so that block loads and flushes in the base class
 * become device reads and writes. Open picks the device, checks the file size and resets the block
 * state; reads and writes then arrive at TransferBlock through the base class. Close flushes while
 * buffer and device still exist, then lets go of both.
 */
#include <limits>

#include "core/io/detail/stream_file_device.h"
#include "core/io/stream_file.h"
#include "platform/os/log.h"

CKFileStream::CKFileStream(CKFileDevice* device)
    : CKBufferedStream(kBlockSize, kAlignment), m_pInjectedDevice(device) {}

CKFileStream::~CKFileStream() {
  // Closing has to happen here: once the base destructor runs, a flush could no longer reach this
  // class's TransferBlock.
  if (m_pDevice) Close();
}

std::uint32_t CKFileStream::AccessBitsForOpenMode(std::uint32_t openMode) {
  // Writing modes 1 and 2 also ask for read access, because changing part of a block loads its
  // existing bytes first. Mode 2 gives 11 = 1 + 2 + 8.
  switch (openMode) {
    case 1: case 5: return 7;   // read, write, truncate
    case 2: case 6: return 11;  // read, write, keep the file
    case 3: case 7: return 8;
    case 0: case 4: case 8: return 1;  // read only
    default: return 0;
  }
}

bool CKFileStream::Open(void* target, std::uint32_t openMode, std::uint32_t extra) {
  (void)extra;
  const char* name = static_cast<const char*>(target);
  if (m_pDevice) Close();
  if (!name) return false;
  m_pDevice = m_pInjectedDevice ? m_pInjectedDevice : CreatePlatformFileDevice();
  m_bOwnsDevice = m_pInjectedDevice == nullptr;
  // Leaves the device open, so a caller past a successful device open closes it first. Clearing
  // the pointer keeps the destructor from closing it again.
  const auto giveUp = [this] {
    if (m_bOwnsDevice) delete m_pDevice;
    m_pDevice = nullptr;
    return false;
  };
  if (!m_pDevice->Open(name, AccessBitsForOpenMode(openMode))) return giveUp();
  if (!m_pDevice->Seek(0)) {
    m_pDevice->Close();
    return giveUp();
  }
  const std::int64_t size = m_pDevice->GetSize();
  if (size < 0 || size > std::numeric_limits<std::int32_t>::max()) {
    PC_LOG(Error, "stream", "'%s': size %lld is not a stream size", name, static_cast<long long>(size));
    m_pDevice->Close();
    return giveUp();
  }
  m_i32Size = static_cast<std::int32_t>(size);
  m_i32Position = 0;
  m_i32BlockIndex = -1;
  m_i32BlockOffset = m_i32BlockSize;
  m_u8Dirty = 0;
  m_u8Reserved2 = 0;
  if (!AllocateBuffer()) {
    m_pDevice->Close();
    return giveUp();
  }
  return true;
}

std::int32_t CKFileStream::Close() {
  const std::int32_t flushed = m_pDevice ? Flush() : 0;
  FreeBuffer();
  std::int32_t closed = 0;
  if (m_pDevice) {
    closed = m_pDevice->Close();
    if (m_bOwnsDevice) delete m_pDevice;
    m_pDevice = nullptr;
  }
  m_i32BlockIndex = -1;
  m_i32BlockOffset = m_i32BlockSize;
  m_u8Dirty = 0;
  return flushed != 0 ? -1 : closed;
}

std::int32_t CKFileStream::TransferBlock(const void* source, void* destination, std::int32_t offset,
                                         std::int32_t count) {
  if (!m_pDevice || count <= 0 || (source == nullptr) == (destination == nullptr)) return 0;
  std::int32_t length = count;
  // The block that ends the file is read as a whole number of blocks, as the
  // unbuffered sector reads want; the buffer has room for a full block.
  if (destination && static_cast<std::int64_t>(offset) + count == m_i32Size) {
    // In a file of 300000 bytes the last block starts at 262144 and holds 37856 bytes; the request
    // is rounded up to 131072.
    length = static_cast<std::int32_t>((static_cast<std::int64_t>(count) + kBlockSize - 1) / kBlockSize * kBlockSize);
  }
  if (m_pDevice->Tell() != offset && !m_pDevice->Seek(offset)) return 0;
  return destination ? m_pDevice->Read(destination, length) : m_pDevice->Write(source, count);
}
