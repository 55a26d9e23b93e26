/*
 * Moves bounding volumes to and from a stream and follows the spheres that track their motion. The
 * base Save and Load handle the common fields, then call SaveShape or LoadShape, where boxes and
 * cylinders add their own floats, so both sides must keep one order. The moving sphere's Load sets
 * the centres that its Update later measures from.
 */
#include "render/bounding_volume.h"

#include "core/io/stream.h"
#include "platform/os/log.h"

namespace {
constexpr const char* kVolumeLog = "collision";

bool ReadVolumeVector(CKStream* stream, CKVector3* v) {
  return stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
}

void WriteVolumeVector(CKStream* stream, const CKVector3& v) {
  stream->WriteValue(v.x);
  stream->WriteValue(v.y);
  stream->WriteValue(v.z);
}
}  // namespace

std::int32_t CKBoundingVolume::Save(CKStream* stream, std::uint32_t mode) {
  CSGLeaf::Save(stream, mode);
  // An in-use pooled volume is saved as a free one.
  const bool pooledInUse = IsPooledVolume() && (m_u8VolumeFlags & (kVolumeInUse | kVolumeTransient)) ==
                                                   (kVolumeInUse | kVolumeTransient);
  // Bit 0x2 alone is dropped: flags 0x1B go out as 0x19. The volume in memory keeps its bit and
  // its owner.
  const std::uint8_t flags = pooledInUse ? static_cast<std::uint8_t>(m_u8VolumeFlags & ~kVolumeInUse) : m_u8VolumeFlags;
  stream->WriteValue(flags);
  stream->WriteValue(m_u8VolumeByte);
  stream->WriteValue(m_u16VolumeWord);
  stream->WriteValue(m_fRadius);
  stream->WriteObjectRef(pooledInUse ? nullptr : m_pOwner);
  SaveShape(stream);
  return 1;
}

std::int32_t CKBoundingVolume::Load(CKStream* stream, std::uint32_t mode) {
  if (!CSGLeaf::Load(stream, mode)) return 0;
  // The chain stops at the first failed read, so later fields keep the values they had. LoadShape
  // comes last because its fields end the record.
  const bool ok = stream->ReadValue(&m_u8VolumeFlags) && stream->ReadValue(&m_u8VolumeByte) &&
                  stream->ReadValue(&m_u16VolumeWord) && stream->ReadValue(&m_fRadius) &&
                  stream->ReadObjectRef(&m_pOwner) >= 4 && LoadShape(stream);
  m_u32VolumeRuntime = 0;
  if (!ok) {
    PC_LOG(Error, kVolumeLog, "bounding volume record (class %u): the stream ends inside it (offset %d)",
           GetClassId(), stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKBoundingVolume::AfterLoad(std::uint32_t mode) {
  m_pCollisionLink = nullptr;
  return CSGLeaf::AfterLoad(mode);
}

bool CKBoundingBox::LoadShape(CKStream* stream) { return ReadVolumeVector(stream, &m_vHalfExtents); }
void CKBoundingBox::SaveShape(CKStream* stream) const { WriteVolumeVector(stream, m_vHalfExtents); }

bool CKDynamicAABB::LoadShape(CKStream* stream) {
  return CKBoundingBox::LoadShape(stream) && ReadVolumeVector(stream, &m_vMotion);
}
void CKDynamicAABB::SaveShape(CKStream* stream) const {
  CKBoundingBox::SaveShape(stream);
  WriteVolumeVector(stream, m_vMotion);
}

bool CKAACylinder::LoadShape(CKStream* stream) {
  return stream->ReadValue(&m_fCylRadius) && stream->ReadValue(&m_fHalfHeight);
}
void CKAACylinder::SaveShape(CKStream* stream) const {
  stream->WriteValue(m_fCylRadius);
  stream->WriteValue(m_fHalfHeight);
}

std::int32_t CKDynamicBoundingSphere::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKBoundingVolume::Load(stream, mode)) return 0;
  m_vDisplacement = CKVector3(0.0f, 0.0f, 0.0f);
  // The world position the frame has now: the matrix just read is brought into it first.
  RefreshOwnWorldMatrix(false);
  // Both centres start equal, so the first tracked Update measures from here and not from the
  // world origin.
  m_vPreviousCentre = *GetWorldPosition();
  m_vCurrentCentre = m_vPreviousCentre;
  return 1;
}

void CKDynamicBoundingSphere::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
                                     std::uint32_t reserved2) {
  CSGLeaf::Update(passes, clock, camera, reserved1, reserved2);
  // With the bit clear the centres stay as they are, and the next tracked Update measures the
  // whole gap.
  if (!(m_u8VolumeFlags & kVolumeTrackMotion)) return;
  const CKVector3 position = *GetWorldPosition();
  // The old centre must be kept before it is replaced below. With current x at 2 and the frame now
  // at 5, previous becomes 2, displacement 3 and current 5.
  m_vPreviousCentre = m_vCurrentCentre;
  m_vDisplacement = CKVector3(position.x - m_vCurrentCentre.x, position.y - m_vCurrentCentre.y,
                              position.z - m_vCurrentCentre.z);
  m_vCurrentCentre = position;
}
