/*
 * Holds what projectile types have in common: the record head, the pool memory and the bookkeeping
 * of active entries. A derived Load runs the base Load for size and flags, then AllocatePool makes
 * one block of entries plus a table of pointers into it. Launching and removing reorder the table
 * while the entries stay where they are in the block. The accessor at the end resolves a stored
 * reference to such a type.
 */
#include "game/enemies/projectile.h"

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/shared_operations.h"
#include "core/runtime/memory.h"
#include "platform/os/log.h"

namespace {
constexpr const char* kProjectileTypeLog = "projectiles";
}  // namespace

CKProjectileType::CKProjectileType() {
  m_GroundProbe.m_Filter.m_u32Include = 1;
  m_GroundProbe.m_Filter.m_u32Exclude = 0;
}

CKProjectileType::~CKProjectileType() { CKProjectileType::ReleaseData(); }

std::int32_t CKProjectileType::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The qualified call skips a derived override, so a reload drops the base pool and nothing else
  // here.
  CKProjectileType::ReleaseData();
  m_u8ActiveCount = 0;
  m_GroundProbe.m_Filter.m_u32Include = 1;
  m_GroundProbe.m_Filter.m_u32Exclude = 0;
  std::uint8_t poolSize = 0;
  std::uint32_t flags = 0;
  // Read into locals first, so a cut-off head never leaves a half-read pair in the members.
  if (!stream->ReadValue(&poolSize) || !stream->ReadValue(&flags)) {
    PC_LOG(Warn, kProjectileTypeLog, "projectile type: its record head is cut off at offset %d", stream->Tell());
    m_u8PoolSize = 0;
    m_u32Flags = 0;
    return 0;
  }
  m_u8PoolSize = poolSize;
  m_u32Flags = flags;
  return 1;
}

void CKProjectileType::FreePool() {
  if (m_ppPoolTable != nullptr) FreeMemory(m_ppPoolTable);
  if (m_pPoolBlock != nullptr) FreeMemory(m_pPoolBlock);
  m_ppPoolTable = nullptr;
  m_pPoolBlock = nullptr;
  m_u8ActiveCount = 0;
}

void CKProjectileType::ReleaseData() {
  FreePool();
  // A launch after the release finds a pool of 0 and refuses.
  m_u8PoolSize = 0;
}

bool CKProjectileType::AllocatePool(std::size_t entrySize) {
  FreePool();
  if (m_u8PoolSize == 0) return true;
  m_pPoolBlock = AllocZeroedMemory(m_u8PoolSize, entrySize);
  m_ppPoolTable = static_cast<void**>(AllocZeroedMemory(m_u8PoolSize, sizeof(void*)));
  // One of the two allocations may have succeeded; ReleaseData frees whichever exists and sets the
  // size to 0.
  if (m_pPoolBlock == nullptr || m_ppPoolTable == nullptr) {
    PC_LOG(Warn, kProjectileTypeLog, "projectile type: no memory for a pool of %u", m_u8PoolSize);
    CKProjectileType::ReleaseData();
    return false;
  }
  // With entries of 96 bytes, slot 2 starts out pointing 192 bytes into the block.
  for (std::uint32_t i = 0; i < m_u8PoolSize; ++i)
    m_ppPoolTable[i] = static_cast<std::uint8_t*>(m_pPoolBlock) + i * entrySize;
  return true;
}

void CKProjectileType::Remove(std::uint8_t index) {
  if (m_u8ActiveCount == 0 || index >= m_u8ActiveCount) return;
  --m_u8ActiveCount;
  // With 4 active, Remove(1) leaves 3 and swaps slots 1 and 3. A caller walking upwards must look
  // at index 1 again, since it now names another projectile. Removing the last one needs no swap.
  if (index != m_u8ActiveCount) {
    void* const removed = m_ppPoolTable[index];
    m_ppPoolTable[index] = m_ppPoolTable[m_u8ActiveCount];
    m_ppPoolTable[m_u8ActiveCount] = removed;
  }
}

bool CKProjectileType::LaunchEx(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
                                CKObject* unused, const CKMatrix* orientation) {
  (void)unused;
  return Launch(position, direction, speed, shooter, orientation);
}

bool CKProjectileType::LaunchLocked(const CKVector3& position, const CKVector3& direction, float speed,
                                    CKObject* shooter, const CKLockRecord* lock, const CKMatrix* orientation) {
  (void)position;
  (void)direction;
  (void)speed;
  (void)shooter;
  (void)lock;
  (void)orientation;
  return false;
}

CKProjectileType* CKProjectileAccessor::GetProjectileType() const {
  // The kind is tested before the cast because the reference may name any object.
  return m_pObject != nullptr && m_pObject->IsKindOf(CKProjectileType::kTypeId)
             ? static_cast<CKProjectileType*>(m_pObject)
             : nullptr;
}

std::int32_t CKProjectileAccessor::Load(CKStream* stream, std::uint32_t mode) {
  (void)CKAccessor::Load(stream, mode);
  return LoadOneReference(stream, mode, &m_pObject);
}

std::int32_t CKProjectileAccessor::Reset(std::uint32_t mode) { return AddToSaveListInLevelMode(this, mode); }
