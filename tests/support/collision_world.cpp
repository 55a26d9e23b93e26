/*
 * Builds collision objects by writing a record for each and loading it back, with references
 * resolved by their index in the builder's list. Objects are therefore made from the bottom up:
 * meshes, then clusters, sectors and the level, and Refresh comes last. The builder shares the
 * directory's level pointer with the rest of the engine and puts the former level back when it
 * goes.
 */
#include "tests/support/collision_world.h"

#include "core/io/stream_memory.h"
#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/objects/game_loop.h"
#include "core/runtime/memory.h"
#include "core/objects/yellow_pages.h"
#include "core/world/level.h"
#include "core/world/mesh_kluster.h"
#include "core/world/sector.h"
#include "gfx/core/frame.h"
#include "physics/collision/srv_collision.h"
#include "render/bounding_volume.h"
#include "render/sg_movable.h"

namespace collision_world {

std::array<float, 6> Box(float minX, float minY, float minZ, float maxX, float maxY, float maxZ) {
  return {maxX, maxY, maxZ, minX, minY, minZ};
}

// Needs x0 < x1 and z0 < z1 for the normals to point up. The first triangle's edges (0, 0, dz) and
// (dx, 0, 0) have the cross product (0, dx * dz, 0); swapping one pair of bounds turns it down.
kwn::MeshRecord Flat(float x0, float z0, float x1, float z1, float y) {
  kwn::MeshRecord mesh;
  mesh.vertices = {{x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}};
  mesh.triangles = {{0, 1, 3}, {1, 2, 3}};
  return mesh;
}

Builder::~Builder() {
  if (m_pLevel) {
    // The former level returns only if this one is still the directory's, so a level set later by
    // someone else stays.
    if (g_pYellowPages && g_pYellowPages->m_pLevel == m_pLevel) g_pYellowPages->m_pLevel = m_pFormerLevel;
    m_pLevel->DeletingDestructor(kDeleteFree);
  }
  // Reverse order of making, so sectors go before their clusters and clusters before their meshes.
  for (auto it = m_Owned.rbegin(); it != m_Owned.rend(); ++it) (*it)->DeletingDestructor(kDeleteFree);
}

ServiceScope::ServiceScope() {
  CKClassRegistry* registry = GetClassRegistry();
  if (!registry->FindEntry(CKDynBSphereProjectile::kFamily, CKDynBSphereProjectile::kClassId))
    RegisterClass<CKDynBSphereProjectile>(1, "CKDynBSphereProjectile");
  // An existing scratch block is used as it is; the flag makes the destructor free only a block
  // made here.
  if (!g_pScratchBlock) {
    g_pScratchBlock = AllocMemory(kScratchBlockSize);
    m_bOwnsScratch = true;
  }
  m_pService = new CKSrvCollision();
  m_bStarted = m_pService->Init() == 1;
}

ServiceScope::~ServiceScope() {
  m_pService->Shutdown();
  m_pService->DeletingDestructor(kDeleteFree);
  // Freed after the service, whose edge buffer lies in this block.
  if (m_bOwnsScratch) {
    FreeMemory(g_pScratchBlock);
    g_pScratchBlock = nullptr;
  }
}

kwn::Bytes SaveOf(CKObject* object) {
  CKMemoryBlock block;
  if (!block.Init(256, 256)) return {};
  CKMemoryStream out;
  out.SetAccessMode(kAccessWrite);
  if (!out.Open(&block, 0, 0)) return {};
  object->Save(&out, kModeLevel);
  // The length has to be read while the stream is open; the block may be larger than what was
  // written.
  const std::int32_t written = out.Tell();
  out.Close();
  return kwn::Bytes(block.GetData(), block.GetData() + written);
}

KwnObjectRef Builder::RefOf(CKBase* object) {
  if (!object) return kKwnNullRef;
  // An object given twice gets two indices, and both resolve to it.
  m_Refs.m_Objects.push_back(object);
  return static_cast<KwnObjectRef>(m_Refs.m_Objects.size() - 1);
}

std::int32_t Builder::LoadInto(CKObject* object, const kwn::Bytes& bytes, std::int32_t* consumed) {
  // The block only borrows these bytes, so the copy has to outlive the stream.
  kwn::Bytes data = bytes;
  CKMemoryBlock block;
  block.Borrow(data.data(), static_cast<std::int32_t>(data.size()));
  CKMemoryStream in;
  in.SetAccessMode(kAccessRead);
  if (!in.Open(&block, 0, 0)) return 0;
  in.SetReferenceHooks(&m_Refs, nullptr);
  const std::int32_t result = object->Load(&in, kModeLevel);
  if (consumed) *consumed = in.Tell();
  in.Close();
  return result;
}

CKMeshKluster* Builder::Cluster(const std::array<float, 6>& box, const std::vector<CKBase*>& grounds,
                                const std::vector<CKBase*>& walls, const std::vector<CKBase*>& others,
                                CKMeshKluster* next) {
  const auto refs = [this](const std::vector<CKBase*>& list) {
    std::vector<KwnObjectRef> out;
    for (CKBase* mesh : list) out.push_back(RefOf(mesh));
    return out;
  };
  // The order in which these arguments are evaluated is unspecified, so index numbers may differ
  // between builds; each reference still resolves to its own object.
  const kwn::Bytes record = kwn::WriteMeshClusterRecord(box, refs(grounds), refs(walls), refs(others), RefOf(next));
  CKMeshKluster* cluster = Own(new CKMeshKluster());
  // A cluster that fails to load stays owned, so the caller gets null and has nothing to delete.
  return LoadInto(cluster, record) == 1 ? cluster : nullptr;
}

CKSector* Builder::Sector(std::uint16_t number, const std::array<float, 6>& box, CKMeshKluster* first) {
  kwn::KwnBytes out;
  // No event lists, scene root, airlocks, detectors or update list.
  out.U32(0).U32(0).NullRef().U16(number).U16(0).U32(0).NullRef().NullRef().NullRef();
  for (const float f : box) out.F32(f);
  out.Ref(RefOf(first));
  CKSector* sector = Own(new CKSector());
  return LoadInto(sector, out.Take()) == 1 ? sector : nullptr;
}

CKLevel* Builder::Level(const std::vector<CKSector*>& sectors) {
  kwn::KwnBytes out;
  out.NullRef().U32(static_cast<std::uint32_t>(sectors.size()));
  for (CKSector* sector : sectors) out.Ref(RefOf(sector));
  out.U32(0).U8(1).U32(0).Id(CKUniqueId{});
  // Kept out of the owned list because the destructor deletes the level before everything else.
  // Meant for one call per builder, as there is one level pointer and one former level.
  m_pLevel = new CKLevel();
  LoadInto(m_pLevel, out.Take());
  m_pFormerLevel = g_pYellowPages->m_pLevel;
  g_pYellowPages->m_pLevel = m_pLevel;
  if (!sectors.empty() && sectors[0]) sectors[0]->SetActive(true);
  return m_pLevel;
}

CSGMovable* Builder::Node(float x, float y, float z) {
  CSGMovable* node = Own(new CSGMovable());
  MoveNode(node, x, y, z);
  return node;
}

CKBoundingVolume* Builder::Volume(const Shape& shape) {
  CKBoundingVolume* volume = nullptr;
  switch (shape.kind) {
    case kShapeSphere: volume = Own(new CKBoundingSphere()); break;
    case kShapeOBB: volume = Own(new CKOBB()); break;
    case kShapeMovingSphere: {
      auto* sphere = Own(new CKDynamicBoundingSphere());
      sphere->m_u8VolumeFlags = kVolumeMoving | (shape.tracked ? kVolumeTrackMotion : 0);
      sphere->m_vDisplacement = shape.motion;
      sphere->m_vPreviousCentre = shape.previous;
      volume = sphere;
      break;
    }
    case kShapeAABB: volume = Own(new CKAABB()); break;
    case kShapeMovingAABB: {
      auto* box = Own(new CKDynamicAABB());
      box->m_u8VolumeFlags = kVolumeMoving;
      box->m_vMotion = shape.motion;
      volume = box;
      break;
    }
    // Any kind not listed above also makes a cylinder.
    default: {
      auto* cylinder = Own(new CKAACylinder());
      cylinder->m_fCylRadius = shape.cylRadius;
      cylinder->m_fHalfHeight = shape.halfHeight;
      volume = cylinder;
      break;
    }
  }
  if (auto* box = dynamic_cast<CKBoundingBox*>(volume)) box->m_vHalfExtents = shape.half;
  // Taken as given, not derived from the extents: a box with half extents of 1 needs about 1.73 to
  // be enclosed.
  volume->m_fRadius = shape.radius;
  // Has to come before the turn, since MoveNode sets a whole matrix with identity rotation and
  // would undo it.
  MoveNode(volume, shape.position.x, shape.position.y, shape.position.z);
  if (shape.turnY != 0.0f) {
    const CKVector3 up(0.0f, 1.0f, 0.0f);
    volume->SetRotation(&up, shape.turnY);
    // Called for its effect: MoveNode brought the world matrix up to date before the rotation
    // changed.
    GfxFrameGetWorldMatrix(volume->GetFrame());
  }
  return volume;
}

void Builder::MoveNode(CSGMovable* node, float x, float y, float z) {
  CKMatrix matrix;
  MatrixSetIdentity(&matrix);
  const CKVector3 position(x, y, z);
  SetMatrixPos(&matrix, &position);
  node->SetMatrix(&matrix);
  if (node->GetFrame()) GfxFrameGetWorldMatrix(node->GetFrame());
}

// Needs a level made by Level. The change flag is set before the walk so that the sectors' cluster
// passes run with it in place.
void Builder::Refresh() {
  m_pLevel->SetChangeFlags(1);
  for (CKSector* sector = m_pLevel->NextActiveSector(nullptr); sector; sector = m_pLevel->NextActiveSector(sector))
    sector->ToggleClusters();
}

FlatCollisionGround::FlatCollisionGround(float y, float half, float slope) {
  m_pService = CKSrvCollision::Get();
  if (!m_pService) {
    m_pService = new CKSrvCollision();
    m_bOwnsService = true;
  }
  kwn::MeshRecord record = Flat(-half, -half, half, half, y);
  // Tilts about x = 0, where the height stays y: with half 128 and slope 0.5 the edges lie 64
  // below and 64 above it.
  for (auto& vertex : record.vertices) vertex[1] += slope * vertex[0];
  CGround* ground = m_World.Mesh<CGround>(record, kwn::MeshKind::Ground);
  // The boxes reach 1000 past the ground's edges, and as far up and down from zero, so y and the
  // slope's rise have to fit in that range.
  const float big = half + 1000.0f;
  CKMeshKluster* cluster = m_World.Cluster(Box(-big, -big, -big, big, big, big), {ground});
  m_World.Level({m_World.Sector(0, Box(-big, -big, -big, big, big, big), cluster)});
  m_World.Refresh();
}

FlatCollisionGround::~FlatCollisionGround() {
  // This body runs before the members are destroyed, so an owned service goes before the level and
  // meshes in m_World.
  if (m_bOwnsService) m_pService->DeletingDestructor(kDeleteFree);
}

}  // namespace collision_world
