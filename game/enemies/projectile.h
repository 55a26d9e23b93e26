#pragma once
// Projectile types and the accessor that names one. A projectile type is a
// level object owning a fixed pool of projectiles of one kind; the projectile
// service (srv_projectiles.h) steps every active one each frame. Code that
// fires keeps a reference to a type and calls a launch operation; it never
// creates or frees projectiles. Main thread only.
//
// Pool contract, kept by every derived type:
// - the first m_u8ActiveCount pointers of the pool table are the active
//   projectiles (indices 0 to active count - 1), the others the free entries;
// - a launch answers false, changing nothing, when the pool is full; otherwise
//   it sets up the entry of table slot [active count] and then counts it, so
//   the new projectile's index is the active count before the launch;
// - Remove(i) uncounts one and swaps table slots i and [new active count]:
//   the last active projectile takes index i;
// - entries are allocated by Load and freed by ReleaseData, never in play.

#include <cstddef>
#include <cstdint>

#include "core/math/math.h"
#include "core/objects/updatable.h"
#include "physics/collision/query_records.h"

// The lock record of a locked launch (also the payload of the lock types'
// launch and refusal messages to the shooter).
struct CKLockRecord {
  CKObject* m_pTarget = nullptr;     // a hook
  CKObject* m_pAimHotSpot = nullptr;  // on the target, or null
  std::uint32_t m_u32Word = 0;
  std::uint8_t m_u8AimIndex = 0;
  std::uint32_t m_u32OwnerWord = 0;  // the collision sphere's owner word (target-lock type)
};

class CKProjectileType : public CKObject {
  K_KIND(CKProjectileType, CKObject, MakeTypeId(kFamilyLogic, 76))
 public:
  CKProjectileType();
  ~CKProjectileType() override;
  CKProjectileType(const CKProjectileType&) = delete;
  CKProjectileType& operator=(const CKProjectileType&) = delete;

  // Mode 0: the record head every type starts with, byte pool size and u32
  // flags; the active count starts at 0 and the probe masks at include 1,
  // exclude 0 (the derived Load sets what it needs and allocates the pool).
  // Other modes read nothing. Answers 1, or 0 (logged) when the head is cut off.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Frees the pool; the pool size becomes 0, so every later launch refuses.
  void ReleaseData() override;

  // Per-frame operations on active projectile `index` (below the active count).
  virtual void Step(std::uint8_t index, float dt) = 0;
  virtual void Collide(std::uint8_t index, float dt) = 0;
  // 1 when the projectile is to end now.
  virtual std::uint8_t IsFinished(std::uint8_t index) = 0;
  // Ends the projectile with its end effects, finishing with Remove.
  virtual void Release(std::uint8_t index) = 0;
  // Returns the projectile to the pool without end effects (see the contract).
  virtual void Remove(std::uint8_t index);
  virtual void UpdateNode(std::uint8_t index, float dt) = 0;
  // Launch with a fifth argument that is not used.
  virtual bool LaunchEx(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
                        CKObject* unused, const CKMatrix* orientation);
  // A projectile from `position` along the unit `direction` at `speed` units a
  // second, reporting to and credited to `shooter` (may be null), starting
  // with `orientation`'s matrix when one is given. False, with nothing
  // changed, when every entry is active. It moves from the next frame on.
  virtual bool Launch(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
                      const CKMatrix* orientation) = 0;
  // Only the lock types launch with a lock record; the base answers false.
  virtual bool LaunchLocked(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
                            const CKLockRecord* lock, const CKMatrix* orientation);
  // A projectile that passes through `target`; the last two arguments mean
  // what the type makes of them.
  virtual bool LaunchAt(const CKVector3& position, const CKVector3& target, float horizontalSpeed,
                        CKObject* shooter, void* fifth, void* sixth) = 0;
  virtual void ProcessContacts(std::uint8_t index) = 0;

  std::uint8_t GetPoolSize() const { return m_u8PoolSize; }
  std::uint8_t GetActiveCount() const { return m_u8ActiveCount; }
  std::uint32_t GetFlags() const { return m_u32Flags; }
  const CKGroundProbe& GetGroundProbe() const { return m_GroundProbe; }

 protected:
  // Allocates a pool of m_u8PoolSize zeroed entries of `entrySize` bytes each
  // (the table in block order), freeing any earlier one. False when out of memory.
  bool AllocatePool(std::size_t entrySize);
  // The entry in pool-table slot `slot`, in the derived type's format.
  template <class Entry>
  Entry* EntryAt(std::uint32_t slot) const {
    return slot < m_u8PoolSize ? static_cast<Entry*>(m_ppPoolTable[slot]) : nullptr;
  }
  // The free entry a launch fills, or null with a full pool (contract steps 1 and 2).
  void* TakeFreeEntry() const { return m_u8ActiveCount < m_u8PoolSize ? m_ppPoolTable[m_u8ActiveCount] : nullptr; }
  void CountLaunch() { ++m_u8ActiveCount; }
  // Frees the pool table and block; the pool size stays (AllocatePool reads it).
  void FreePool();

  void** m_ppPoolTable = nullptr;
  void* m_pPoolBlock = nullptr;
  CKGroundProbe m_GroundProbe;
  std::uint32_t m_u32Flags = 0;
  std::uint8_t m_u8PoolSize = 0;
  std::uint8_t m_u8ActiveCount = 0;
};

// Names one projectile type (or any object: users check the kind they read).
// Its Reset joins the level's save list.
class CKProjectileAccessor : public CKAccessor {
  K_CLASS(CKProjectileAccessor, CKAccessor, kFamilyLogic, 120)
 public:
  CKObject* OperationA() const override { return m_pObject; }
  void OperationB(CKObject* object) override { m_pObject = object; }
  // The accessed object when it is a projectile type, else null.
  CKProjectileType* GetProjectileType() const;

  // Mode 0: one object reference (after the base Load, whose answer does not count).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  void ReleaseData() override { m_pObject = nullptr; }

 private:
  CKObject* m_pObject = nullptr;
};
