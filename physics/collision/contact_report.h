#pragma once
// Contact reports: how a receiver of 0x300 or 0x301 reads one contact. The
// reports belong to the collision service's fixed pools (no destructor is
// ever called through the interface); the payload of either message is the
// first report of a chain linked through m_pNext, the most recent first.
//
// Both kinds read the contact record at their contact index in the current
// service's contact pool (g_CollisionPools). Contact index 201 means "no
// contact yet": the three tests answer false for it, and the four getters
// are defined only after one of those tests answered true.

#include <cstdint>

#include "core/math/math.h"

class CKBoundingVolume;
struct CKVolumeContact;
struct CKVolumePair;

class CKContactReport {
 public:
  static constexpr std::uint8_t kNoContact = 201;

  virtual CKBoundingVolume* GetFirstVolume() const = 0;
  virtual CKBoundingVolume* GetSecondVolume() const = 0;
  // The record's flags word is not 0.
  virtual bool HasContactData() const;
  // Every bit of the mask is set among flag bits 0-3.
  virtual bool HasContactFlags(std::uint32_t mask) const;
  // Flag bits 0-3 equal the mask.
  virtual bool ContactFlagsAre(std::uint32_t mask) const;
  virtual float GetContactTime() const;
  virtual float GetDepth() const;
  virtual const CKVector3* GetNormal() const;
  virtual const CKVector3* GetContactPoint() const;
  virtual std::int32_t IsProjectileContact() const = 0;

  CKContactReport* m_pNext = nullptr;

 protected:
  CKContactReport() = default;
  ~CKContactReport() = default;
  virtual std::uint8_t GetContactIndex() const = 0;

 private:
  // Null for index 201 (or any index outside the pool, or without a service).
  const CKVolumeContact* Contact() const;
};

// A contact of the pair tree: the pair's latest recorded contact.
class CKVolumePairReport final : public CKContactReport {
 public:
  CKBoundingVolume* GetFirstVolume() const override;
  CKBoundingVolume* GetSecondVolume() const override;
  std::int32_t IsProjectileContact() const override { return 0; }

  CKVolumePair* m_pPair = nullptr;

 protected:
  std::uint8_t GetContactIndex() const override;
};

// A contact of the projectile pass: a pooled sphere against a group member.
class CKProjectileContactReport final : public CKContactReport {
 public:
  // The sphere of its projectile entry.
  CKBoundingVolume* GetFirstVolume() const override;
  // The member of its group at its member index.
  CKBoundingVolume* GetSecondVolume() const override;
  std::int32_t IsProjectileContact() const override { return 1; }

  std::uint8_t m_u8Contact = kNoContact;  // 100 to 199
  std::uint8_t m_u8Entry = 0;
  std::uint16_t m_u16Group = 0;
  std::uint8_t m_u8Member = 0;

 protected:
  std::uint8_t GetContactIndex() const override { return m_u8Contact; }
};
