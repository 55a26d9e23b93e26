// Bounding volumes: kinds, shape types, records and the moving spheres' tracking.

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "core/io/stream_memory.h"
#include "gfx/core/frame.h"
#include "render/bounding_volume.h"
#include "tests/render/scene_fixture.h"

namespace sgtest {
namespace {

// Builds volume records as bytes, loads them into each shape and compares fields, saved bytes and
// motion tracking with what is expected. A record starts with the leaf part, goes on with the
// shared volume fields and ends with what the shape adds. Saving goes through a memory stream
// whose reference writer names objects by their place in the same ListRefs that loading used, so
// the references survive a round trip. Moving a node also fetches its frame's world matrix, so
// that a later Update sees the new position.
void Place(CSGMovable* node, float x, float y, float z) {
  CKMatrix m;
  MatrixSetIdentity(&m);
  const CKVector3 p(x, y, z);
  SetMatrixPos(&m, &p);
  node->SetMatrix(&m);
  GfxFrameGetWorldMatrix(node->GetFrame());
}

// The leaf record at (x, 0, 0), then the volume fields up to the owner.
kwn::KwnBytes VolumeRecord(float x, std::uint8_t flags, KwnObjectRef owner) {
  kwn::KwnBytes record;
  // After the 64 byte matrix come 13 bytes: a null reference, a zero word, the byte 255 and
  // another null reference. The round trip test relies on exactly this length.
  MatrixAt(record, x, 0, 0).NullRef().U32(0).U8(255).NullRef();
  // Each field has a value of its own, so two fields read in the wrong order show up in the
  // checks.
  record.U8(flags).U8(0x5A).U16(0x1234).F32(2.5f).Ref(owner);
  return record;
}

class ListWriter : public CKReferenceWriter {
 public:
  explicit ListWriter(ListRefs* refs) : m_pRefs(refs) {}
  KwnObjectRef GetObjectRef(const CKBase* object, CKUniqueId*) override {
    // The index is the reference, matching what ListRefs::Name gave out for the object. An object
    // that is not in the list is written as the null reference.
    for (std::size_t i = 0; i < m_pRefs->m_Objects.size(); ++i)
      if (m_pRefs->m_Objects[i] == object) return static_cast<KwnObjectRef>(i);
    return kKwnNullRef;
  }
  const char* GetTextureName(const GfxTexture*) override { return nullptr; }

 private:
  ListRefs* m_pRefs;
};

std::vector<std::uint8_t> SaveVolume(CKObject* object, ListRefs* refs) {
  CKMemoryBlock block;
  block.Init(512, 0);
  CKMemoryStream stream;
  ListWriter writer(refs);
  stream.SetAccessMode(kAccessReadWrite);
  // Only the writer is needed, as this stream is never used to load an object.
  stream.SetReferenceHooks(nullptr, &writer);
  stream.Open(&block, 0, 0);
  object->Save(&stream, kModeLevel);
  // The position after the save is the length written; the stream is then rewound and just that
  // many bytes are read back.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream.Tell()));
  stream.Seek(0, kSeekStart);
  stream.Read(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  stream.Close();
  return bytes;
}

using BoundingVolumeTest = SceneTest;

TEST_F(BoundingVolumeTest, EachClassAnswersItsKindsAndShapeTypeWithMovingVariantsFollowingFlag0x20) {
  struct Case {
    CKBoundingVolume* volume;
    TypeId type;
    std::vector<TypeId> kinds;
    std::int32_t staticShape;
    std::int32_t movingShape;
    bool pooled;
  };
  // The kinds run from the class's own id up through its bases. Only the dynamic classes change
  // shape with the flag, for example 971 from 0 to 2; the others answer the same number in both
  // columns.
  const Case cases[] = {
      {Make<CKBoundingSphere>(), 907, {907, 843, 523, 331}, 0, 0, false},
      {Make<CKOBB>(), 1163, {1163, 1035, 843, 523, 331}, 1, 1, false},
      {Make<CKDynamicBoundingSphere>(), 971, {971, 907, 843, 523, 331}, 0, 2, false},
      {Make<CKAABB>(), 1099, {1099, 1035, 843, 523, 331}, 3, 3, false},
      {Make<CKDynamicAABB>(), 459, {459, 1099, 1035, 843, 523, 331}, 3, 4, false},
      {Make<CKAACylinder>(), 1547, {1547, 843, 523, 331}, 5, 5, false},
      {Make<CKDynBSphereProjectile>(), 395, {395, 971, 907, 843, 523, 331}, 0, 2, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.volume->GetTypeId(), c.type);
    for (const TypeId kind : c.kinds) EXPECT_TRUE(c.volume->IsKindOf(kind)) << c.type << " is a " << kind;
    EXPECT_EQ(c.volume->GetShapeType(), c.staticShape) << c.type << " with flag 0x20 clear";
    // Replaces all the flags with the moving bit alone, so the static shape has to be checked
    // before this line.
    c.volume->m_u8VolumeFlags = kVolumeMoving;
    EXPECT_EQ(c.volume->GetShapeType(), c.movingShape) << c.type << " with flag 0x20 set";
    EXPECT_EQ(c.volume->IsPooledVolume(), c.pooled) << c.type;
  }
}

TEST_F(BoundingVolumeTest, EachShapeReadsItsOwnFieldsAfterTheVolumeRecord) {
  ListRefs refs;
  auto* owner = Make<CSGLeaf>();
  const KwnObjectRef o = refs.Name(owner);

  auto* sphere = Make<CKBoundingSphere>();
  ASSERT_EQ(LoadRecord(sphere, VolumeRecord(0, 0x40, o).Data(), &refs), 1);
  EXPECT_EQ(sphere->m_u8VolumeFlags, 0x40);
  EXPECT_EQ(sphere->m_u8VolumeByte, 0x5A);
  EXPECT_EQ(sphere->m_u16VolumeWord, 0x1234);
  EXPECT_EQ(sphere->m_fRadius, 2.5f);
  EXPECT_EQ(sphere->m_pOwner, owner);

  auto* box = Make<CKAABB>();
  ASSERT_EQ(LoadRecord(box, VolumeRecord(0, 0, o).F32(1).F32(2).F32(3).Data(), &refs), 1);
  EXPECT_EQ(box->m_vHalfExtents.z, 3.0f);
  auto* oriented = Make<CKOBB>();
  ASSERT_EQ(LoadRecord(oriented, VolumeRecord(0, 0, o).F32(4).F32(5).F32(6).Data(), &refs), 1);
  EXPECT_EQ(oriented->m_vHalfExtents.x, 4.0f);
  auto* moving = Make<CKDynamicAABB>();
  ASSERT_EQ(LoadRecord(moving, VolumeRecord(0, 0, o).F32(1).F32(2).F32(3).F32(7).F32(8).F32(9).Data(), &refs), 1);
  EXPECT_EQ(moving->m_vHalfExtents.y, 2.0f);
  EXPECT_EQ(moving->m_vMotion.z, 9.0f);
  auto* cylinder = Make<CKAACylinder>();
  ASSERT_EQ(LoadRecord(cylinder, VolumeRecord(0, 0, o).F32(1.5f).F32(4).Data(), &refs), 1);
  EXPECT_EQ(cylinder->m_fCylRadius, 1.5f);
  EXPECT_EQ(cylinder->m_fHalfHeight, 4.0f);

  EXPECT_EQ(LoadRecord(Make<CKDynamicAABB>(), VolumeRecord(0, 0, o).F32(1).F32(2).F32(3).Data(), &refs), 0)
      << "a moving box without its motion vector";
  // Any non-null value will do here: the check is that AfterLoad resets the link to null.
  cylinder->m_pCollisionLink = reinterpret_cast<CKContactReport*>(cylinder);
  cylinder->AfterLoad(kModeLevel);
  EXPECT_EQ(cylinder->m_pCollisionLink, nullptr);

  // Every shape writes back what it read; the leaf part of a save is its matrix alone.
  const std::pair<CKBoundingVolume*, CKBoundingVolume*> pairs[] = {
      {sphere, Make<CKBoundingSphere>()}, {box, Make<CKAABB>()}, {oriented, Make<CKOBB>()},
      {moving, Make<CKDynamicAABB>()},   {cylinder, Make<CKAACylinder>()}};
  for (const auto& [volume, again] : pairs) {
    std::vector<std::uint8_t> saved = SaveVolume(volume, &refs);
    // Guards the insert below, which needs a whole matrix in front of it.
    ASSERT_GE(saved.size(), 64u);
    // The same 13 bytes that VolumeRecord puts after the matrix. Loading expects them but a save
    // leaves them out, so they are inserted for the load and erased again before the two saves are
    // compared.
    const std::uint8_t links[13] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 255, 0xFF, 0xFF, 0xFF, 0xFF};
    saved.insert(saved.begin() + 64, std::begin(links), std::end(links));
    ASSERT_EQ(LoadRecord(again, kwn::Bytes(saved.begin(), saved.end()), &refs), 1) << volume->GetClassId();
    saved.erase(saved.begin() + 64, saved.begin() + 77);
    EXPECT_EQ(SaveVolume(again, &refs), saved) << volume->GetClassId();
  }
}

TEST_F(BoundingVolumeTest, AMovingSphereTracksItsFrameOnlyWithFlag0x10EvenWhenFrozen) {
  ListRefs refs;
  // The same steps run with and without the tracking flag, so the flag is the only difference
  // between the two results.
  for (const std::uint8_t flags : {std::uint8_t{0}, kVolumeTrackMotion}) {
    auto* sphere = Make<CKDynamicBoundingSphere>();
    ASSERT_EQ(LoadRecord(sphere, VolumeRecord(1, flags, kKwnNullRef).Data(), &refs), 1);
    GfxFrameGetWorldMatrix(sphere->GetFrame());
    // Loading read the position the matrix had then; the node moves before its first traversal.
    EXPECT_EQ(sphere->m_vCurrentCentre.x, 1.0f);
    Place(sphere, 4, 0, 0);
    sphere->SetFrozen(true);
    // Tracking moves the current centre into the previous one, reads the new position and
    // subtracts: 4 - 1 = 3.
    sphere->Update(nullptr, nullptr, nullptr, 0, 0);
    if (flags == 0) {
      EXPECT_EQ(sphere->m_vCurrentCentre.x, 1.0f) << "no tracking without flag 0x10";
      EXPECT_EQ(sphere->m_vDisplacement.x, 0.0f);
      continue;
    }
    EXPECT_EQ(sphere->m_vDisplacement.x, 3.0f) << "the first tracked frame gives the movement since loading";
    EXPECT_EQ(sphere->m_vPreviousCentre.x, 1.0f);
    EXPECT_EQ(sphere->m_vCurrentCentre.x, 4.0f);
    EXPECT_EQ(sphere->GetFrameStamp(), 0) << "a frozen sphere is not stamped";
    // With no move in between, the displacement falls to 4 - 4 = 0 and the previous centre catches
    // up.
    sphere->Update(nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(sphere->m_vDisplacement.x, 0.0f);
    EXPECT_EQ(sphere->m_vPreviousCentre.x, 4.0f);
  }
}

TEST_F(BoundingVolumeTest, AnInUsePooledSphereIsSavedAsAFreeOne) {
  ListRefs refs;
  auto* owner = Make<CSGLeaf>();
  const KwnObjectRef o = refs.Name(owner);
  auto* pooled = Make<CKDynBSphereProjectile>();
  auto* plain = Make<CKDynamicBoundingSphere>();
  // 0x0A is 0x08 and 0x02 together. The pooled save drops 0x02 and the owner and keeps 0x08; the
  // plain sphere loaded from the same record keeps all of it.
  ASSERT_EQ(LoadRecord(pooled, VolumeRecord(0, 0x0A, o).Data(), &refs), 1);
  ASSERT_EQ(LoadRecord(plain, VolumeRecord(0, 0x0A, o).Data(), &refs), 1);
  const std::size_t flagsAt = 64;  // after the leaf's matrix
  // Flags and byte take two bytes, the word two and the radius four, so the owner is at 64 + 8 =
  // 72 and the save is 76 bytes long.
  const std::size_t ownerAt = flagsAt + 2 + 2 + 4;
  const std::vector<std::uint8_t> saved = SaveVolume(pooled, &refs);
  ASSERT_EQ(saved.size(), ownerAt + 4);
  EXPECT_EQ(saved[flagsAt], 0x08);
  KwnObjectRef written = 0;
  std::memcpy(&written, &saved[ownerAt], 4);
  EXPECT_EQ(written, kKwnNullRef);
  EXPECT_EQ(pooled->m_u8VolumeFlags, 0x0A) << "the sphere itself stays in use";

  const std::vector<std::uint8_t> unchanged = SaveVolume(plain, &refs);
  EXPECT_EQ(unchanged[flagsAt], 0x0A) << "a volume that is not pooled is written as it is";
  std::memcpy(&written, &unchanged[ownerAt], 4);
  EXPECT_EQ(written, o);
}

}  // namespace
}  // namespace sgtest
