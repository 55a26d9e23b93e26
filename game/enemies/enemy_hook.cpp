/*
 * Carries one enemy from its loaded level record through play to its movement over the ground.
 * Load fills the arrays and AfterLoad resets the running state; EnterPlay then hangs nodes and
 * volumes on the current model and registers with the avoidance and shadow services, and LeavePlay
 * takes them off again. Descriptor arrays run parallel to the nodes they place, so the attach,
 * hit-sphere and trail calls rely on the sizes LoadRecord gave them. MoveStep judges a position
 * already written to m_Position: it accepts or corrects it, goes back to m_vPreviousPosition, or
 * marks the enemy doomed. The ground contact it leaves is what UpdateShadow reads and what carries
 * the enemy on moving ground in the next step.
 */
#include "game/enemies/enemy_hook.h"

#include <algorithm>
#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "game/enemies/detail/squad_links.h"
#include "game/enemies/enemy_cpnt.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/enemy_model.h"
#include "game/enemies/fight_zone.h"
#include "game/enemies/squad.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/cell_grid.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/bounding_volume.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "render/trail_node_fx.h"

namespace {

constexpr const char* kEnemyLog = "enemies";
// In modes 4 to 6 Save writes nothing and Load reads nothing, yet both report success. They must
// keep sharing this test, or the reader would fall out of step with the writer.
bool EnemyRecordSavesOnly(std::uint32_t mode) { return mode >= 4 && mode <= 6; }

}  // namespace

// The field order here is the format: two vectors, the kept bytes, then the flags, exactly as Load
// takes them. Once a write fails, the && chain skips the remaining ones.
std::int32_t CKSquadMemberRecord::Save(CKStream* stream, std::uint32_t mode) const {
  if (EnemyRecordSavesOnly(mode)) return 1;
  bool ok = true;
  for (const CKVector3* v : {&m_vTargetPosition, &m_vTargetDirection})
    ok = ok && stream->WriteValue(v->x) && stream->WriteValue(v->y) && stream->WriteValue(v->z);
  for (std::uint8_t b : m_au8Kept) ok = ok && stream->WriteValue(b);
  ok = ok && stream->WriteValue(m_u32Flags);
  return ok ? 1 : 0;
}

// On a short stream the fields after the failing one keep their old values, and the 0 returned is
// the caller's only sign that the record is mixed.
std::int32_t CKSquadMemberRecord::Load(CKStream* stream, std::uint32_t mode) {
  if (EnemyRecordSavesOnly(mode)) return 1;
  bool ok = true;
  for (CKVector3* v : {&m_vTargetPosition, &m_vTargetDirection})
    ok = ok && stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
  for (std::uint8_t& b : m_au8Kept) ok = ok && stream->ReadValue(&b);
  ok = ok && stream->ReadValue(&m_u32Flags);
  // The mode is not part of the record, so it starts again from 0 whether or not the reads
  // succeeded.
  m_u8Mode = 0;
  if (!ok) PC_LOG(Warn, "enemies", "squad member record: cut off");
  return ok ? 1 : 0;
}


// ---- record ---------------------------------------------------------------------------------------------------------

namespace {

// Reads the enemy record in order; the first failure sticks and names what was cut short.
class EnemyRecordReader {
 public:
  explicit EnemyRecordReader(CKStream* stream) : m_pStream(stream) {}
  bool Ok() const { return m_pFailed == nullptr; }
  const char* Failed() const { return m_pFailed; }
  void Fail(const char* what) {
    if (m_pFailed == nullptr) m_pFailed = what;
  }
  template <class T>
  void Value(T* value, const char* what) {
    // After a failure the target keeps its old value. LoadRecord can therefore run on with a stale
    // count, because Refs and Values stop in Fits before using it.
    if (Ok() && !m_pStream->ReadValue(value)) Fail(what);
  }
  void Vector(CKVector3* v, const char* what) {
    Value(&v->x, what);
    Value(&v->y, what);
    Value(&v->z, what);
  }
  // A count of elements of `bytes` bytes each that must fit in what the stream holds.
  bool Fits(std::uint32_t count, std::uint32_t bytes, const char* what) {
    if (!Ok()) return false;
    const std::int32_t remaining = m_pStream->GetRemaining();
    // The product is taken in 64 bits so that a large count cannot wrap to a small size. A
    // negative remainder is refused first, since the cast would turn it into a huge one.
    if (remaining < 0 || static_cast<std::uint64_t>(count) * bytes > static_cast<std::uint64_t>(remaining)) {
      Fail(what);
      return false;
    }
    return true;
  }
  template <class T>
  void Refs(std::vector<T*>* out, std::uint32_t count, const char* what) {
    // A reference takes 4 bytes in the stream, so 10 of them need 40 bytes left. Testing this
    // before assign keeps a bad count from sizing the vector.
    if (!Fits(count, 4, what)) return;
    out->assign(count, nullptr);
    // The vector already has its final size, so the slot addresses handed to ReadObjectRef do not
    // move during the loop.
    for (T*& ref : *out) m_pStream->ReadObjectRef(&ref);
  }
  template <class T>
  void Ref(T** out, const char* what) {
    if (Fits(1, 4, what)) m_pStream->ReadObjectRef(out);
  }
  template <class T>
  void Values(std::vector<T>* out, std::uint32_t count, const char* what) {
    // sizeof(T) stands for the size in the stream, so T must be a plain value with no padding.
    // Hit-sphere records are 5 bytes in the stream and are read field by field instead.
    if (!Fits(count, sizeof(T), what)) return;
    out->assign(count, T{});
    for (T& value : *out) Value(&value, what);
  }
  CKStream* Stream() const { return m_pStream; }

 private:
  CKStream* m_pStream;
  const char* m_pFailed = nullptr;
};

}  // namespace

CKHkEnemy::CKHkEnemy() { ResetGroundFields(); }

// FreeArrays first withdraws the enemy from the active list and the services, which were given
// addresses inside this object.
CKHkEnemy::~CKHkEnemy() { FreeArrays(); }

// MoveStep widens the probe heights by the fall of a step, so a restart has to bring them back to
// the bare tolerances. The state is set after Reset and so is kGroundNone whatever Reset leaves
// there.
void CKHkEnemy::ResetGroundFields() {
  m_Ground.m_Probe.m_fNearHeight = CKEnemyGround::kNearTolerance;
  m_Ground.m_Probe.m_fFarHeight = CKEnemyGround::kFarTolerance;
  m_Ground.m_Probe.m_Filter = CKCollisionFilter{};
  m_Ground.m_Contact.Reset();
  m_Ground.m_Contact.m_u32State = kGroundNone;
  m_Ground.m_fMaxStepDown = CKEnemyGround::kMaxStepDown;
}

void CKHkEnemy::FreeArrays() {
  // Must come before the clears: it walks m_HitSpheres to release what is still held, and an
  // emptied vector would lose those pointers.
  GiveBackServices();
  m_ModelVariants.clear();
  m_PartDescriptors.clear();
  m_BoneDescriptors.clear();
  m_FollowerDescriptors.clear();
  m_Volumes.clear();
  m_VolumeGroupCounts.clear();
  m_VolumeGroupFirsts.clear();
  m_VolumeDescriptors.clear();
  m_VolumeOffsets.clear();
  m_HitSphereRecords.clear();
  m_HitSphereRadii.clear();
  m_HitSphereOffsets.clear();
  m_HitSpheres.clear();
  m_ParticleNodes.clear();
  m_ParticleDescriptors.clear();
  m_TrailNodes.clear();
  m_TrailInstances.clear();
  m_InstanceNodes.clear();
  m_InstanceDescriptors.clear();
  // This matrix belongs to the enemy: AfterLoad creates it when it is null, and nulling it here
  // lets a later AfterLoad create a new one.
  if (m_pGroundMatrix != nullptr) {
    CKMatrix::Destroy(m_pGroundMatrix);
    m_pGroundMatrix = nullptr;
  }
}

// Only level mode has an enemy record; other modes end with the base class. A record that fails is
// freed again, so the arrays are either filled from a complete record or empty.
std::int32_t CKHkEnemy::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  FreeArrays();
  if (LoadRecord(stream)) return 1;
  FreeArrays();
  return 0;
}

// Reads the fields in stream order without checking each one, since the reader turns the remaining
// reads into no-ops after the first failure. The outcome is tested once, after the last field.
bool CKHkEnemy::LoadRecord(CKStream* stream) {
  EnemyRecordReader r(stream);
  std::uint8_t count = 0;
  // 1-4: model variants, part, bone and follower descriptors.
  r.Value(&count, "model variant count");
  r.Refs(&m_ModelVariants, count, "model variants");
  r.Value(&count, "part count");
  r.Values(&m_PartDescriptors, count, "part descriptors");
  r.Value(&count, "bone count");
  r.Values(&m_BoneDescriptors, count, "bone descriptors");
  r.Value(&count, "follower count");
  r.Values(&m_FollowerDescriptors, count, "follower descriptors");
  // 5-7: volumes, volume groups (both arrays even for 0 groups), volume descriptors (even for 0 volumes).
  std::uint8_t volumes = 0;
  r.Value(&volumes, "volume count");
  r.Refs(&m_Volumes, volumes, "volumes");
  r.Value(&count, "volume group count");
  r.Values(&m_VolumeGroupCounts, count, "volume group sizes");
  r.Values(&m_VolumeGroupFirsts, count, "volume group starts");
  r.Values(&m_VolumeDescriptors, volumes, "volume descriptors");
  // 8: hit spheres, only when there are some: 5-byte records, radii, offsets.
  std::uint8_t spheres = 0;
  r.Value(&spheres, "hit-sphere count");
  // One sphere takes 21 bytes over the three blocks, so 3 spheres need 63 bytes left. Checking the
  // sum here means the arrays are sized only when the whole section fits.
  if (spheres != 0 && r.Fits(spheres, 5 + 4 + 12, "hit spheres")) {
    m_HitSphereRecords.assign(spheres, CKEnemyHitSphereRecord{});
    for (CKEnemyHitSphereRecord& sphere : m_HitSphereRecords) {
      r.Value(&sphere.m_u16Flags, "hit-sphere flags");
      r.Value(&sphere.m_u8Kind, "hit-sphere kind");
      r.Value(&sphere.m_u8AttachKind, "hit-sphere attach kind");
      r.Value(&sphere.m_u8AttachIndex, "hit-sphere attach index");
    }
    r.Values(&m_HitSphereRadii, spheres, "hit-sphere radii");
    m_HitSphereOffsets.assign(spheres, CKVector3{0.0f, 0.0f, 0.0f});
    for (CKVector3& offset : m_HitSphereOffsets) r.Vector(&offset, "hit-sphere offsets");
    // One empty slot per record: ArmHitSphere fills it with a sphere from the collision service,
    // and null means not armed.
    m_HitSpheres.assign(spheres, nullptr);
  }
  // 9-11: particle nodes, trail nodes, instance nodes.
  r.Value(&count, "particle node count");
  r.Refs(&m_ParticleNodes, count, "particle nodes");
  r.Values(&m_ParticleDescriptors, count, "particle descriptors");
  r.Value(&count, "trail count");
  r.Refs(&m_TrailNodes, count, "trail nodes");
  // Kept the same length as m_TrailNodes, because the trail methods check an index against the
  // nodes and then use it in both.
  if (r.Ok()) m_TrailInstances.assign(count, kNoTrail);
  r.Value(&count, "instance node count");
  r.Refs(&m_InstanceNodes, count, "instance nodes");
  r.Values(&m_InstanceDescriptors, count, "instance descriptors");
  // 12-15: kind, squad, the kept reference, position.
  r.Value(&m_u8Kind, "kind");
  r.Ref(&m_pSquad, "squad");
  r.Ref(&m_pKeptRef, "kept reference");
  r.Vector(&m_Position, "position");
  m_vVelocity = CKVector3{0.0f, 0.0f, 0.0f};
  // 16: the path follower's own record.
  if (r.Ok() && m_PathFinder.Load(stream, kModeLevel) != 1) r.Fail("path follower");
  // 17-19: avoidance radius and weight, enemy data, shadow node.
  r.Value(&m_Avoidance.m_fRadius, "avoidance radius");
  r.Value(&m_Avoidance.m_fWeight, "avoidance weight");
  r.Ref(&m_pEnemyData, "enemy data");
  r.Ref(&m_pShadowNode, "shadow node");
  // 20: volume offsets, one per volume in valid data.
  std::uint8_t offsets = 0;
  r.Value(&offsets, "volume offset count");
  if (r.Fits(offsets, 12, "volume offsets")) {
    // Sized by the volume count rather than the offset count, so that index i fits both arrays.
    // With 3 volumes and 2 offsets, the third stays zero.
    m_VolumeOffsets.assign(volumes, CKVector3{0.0f, 0.0f, 0.0f});
    for (std::uint32_t i = 0; i < offsets; ++i) {
      // An offset beyond the last volume is still read and then dropped, which keeps the stream
      // position right for whatever follows the record.
      CKVector3 offset{0.0f, 0.0f, 0.0f};
      r.Vector(&offset, "volume offsets");
      if (i < volumes) m_VolumeOffsets[i] = offset;
    }
    if (offsets != volumes)
      PC_LOG(Warn, kEnemyLog, "enemy: %u volume offsets for %u volumes (%s)", offsets, volumes,
             offsets < volumes ? "the missing ones are zero" : "the extra ones are ignored");
  }
  if (!r.Ok()) {
    PC_LOG(Error, kEnemyLog, "enemy: the record is cut short (%s)", r.Failed());
    return false;
  }
  // The kind is later passed to the enemy group to look up models and hit-sphere counts, so a
  // value out of range rejects the whole enemy here.
  if (m_u8Kind >= kKindCount) {
    PC_LOG(Error, kEnemyLog, "enemy: kind %u past the enemy group's %u kinds", m_u8Kind, kKindCount);
    return false;
  }
  // Volume groups reaching past the volumes are clipped.
  for (std::size_t g = 0; g < m_VolumeGroupCounts.size(); ++g) {
    // Widened to 32 bits before adding: a start of 200 and a size of 100 must give 300, not a
    // wrapped byte.
    const std::uint32_t first = m_VolumeGroupFirsts[g];
    const std::uint32_t size = m_VolumeGroupCounts[g];
    if (first + size <= volumes) continue;
    // With 10 volumes, a group of 5 starting at 8 keeps 2, and one starting at 12 keeps 0. The
    // kept size is below the old one, so it still fits a byte. The group methods rely on this
    // clipping.
    const std::uint32_t kept = first < volumes ? volumes - first : 0u;
    PC_LOG(Warn, kEnemyLog, "enemy: volume group %zu (%u from %u) clipped to %u of %u volumes", g, size, first, kept,
           volumes);
    m_VolumeGroupCounts[g] = static_cast<std::uint8_t>(kept);
  }
  return true;
}

// Outside level mode only the base class runs. Otherwise the follower is finished first, then the
// running state is reset, and the ground matrix is created only if an earlier call has not done
// so.
std::int32_t CKHkEnemy::AfterLoad(std::uint32_t mode) {
  CKLifeObject::AfterLoad(mode);
  if (mode != kModeLevel) return 1;
  m_PathFinder.AfterLoad(mode);
  ResetState();
  if (m_pGroundMatrix == nullptr) m_pGroundMatrix = CKMatrix::Create();
  CreateAnimChannels();
  return 1;
}

// Used both after loading and on entering play. It only rewrites fields and withdraws nothing from
// a service, so EnterPlay has to register after it.
void CKHkEnemy::ResetState() {
  ResetGroundFields();
  m_Ground.m_fResetValue = 0.0f;
  m_u8Riding = 0;
  m_Shadow.m_u8Registered = 0;
  // The exact origin is MoveStep's sign that there is no previous position, which makes the next
  // step a first step.
  m_vPreviousPosition = CKVector3{0.0f, 0.0f, 0.0f};
  m_vVelocity = CKVector3{0.0f, 0.0f, 0.0f};
  // The avoidance entry gets its node here, before EnterPlay registers it.
  m_Avoidance.m_pNode = m_pNode;
  std::fill(m_TrailInstances.begin(), m_TrailInstances.end(), kNoTrail);
}

void CKHkEnemy::GiveBackServices() {
  // The level's nodes may be gone already: only what services keep is given back here.
  if (m_bInPlay) SquadLinkRemoveActive(this);
  m_bInPlay = false;
  UnregisterAvoidance();
  UnregisterShadow();
  // Each slot is taken by reference so that it can be nulled; a second pass then finds nothing to
  // release.
  for (CKDynBSphereProjectile*& sphere : m_HitSpheres) {
    if (sphere != nullptr) sphere->Release();
    sphere = nullptr;
  }
}

// The flag records only a successful registration. If the service is absent or refuses, a later
// call tries again.
void CKHkEnemy::RegisterAvoidance() {
  if (m_bAvoidanceRegistered) return;
  CKSrvAvoidance* service = CKSrvAvoidance::Get();
  m_bAvoidanceRegistered = service != nullptr && service->Register(&m_Avoidance);
}

// The flag is cleared even when the service no longer exists, so that the enemy can register again
// with a new one.
void CKHkEnemy::UnregisterAvoidance() {
  if (!m_bAvoidanceRegistered) return;
  if (CKSrvAvoidance* service = CKSrvAvoidance::Get()) service->Unregister(&m_Avoidance);
  m_bAvoidanceRegistered = false;
}

// ---- play -----------------------------------------------------------------------------------------------------------

float CKHkEnemy::ComputeStepValue() const {
  // The step length is capped just under half a cell. With a half cell of 0.5 the cap is 0.45: a
  // length of 0.3 stays 0.3 and 0.8 becomes 0.45. Without usable enemy data the cap itself is the
  // result.
  float stepLength = 0.0f, radius = 0.0f;
  const float cell = g_fHalfCellSize - 0.05f;
  if (!GetMoveParameters(&stepLength, &radius)) return cell;
  return std::min(stepLength, cell);
}

// Writes both results or neither, so callers set their variables beforehand and must look at the
// return value.
bool CKHkEnemy::GetMoveParameters(float* stepLength, float* avoidanceRadius) const {
  if (m_pEnemyData == nullptr || !m_pEnemyData->IsKindOf(CKEnemyCpnt::kTypeId)) return false;
  const CKHkMoveCpnt& move = static_cast<const CKEnemyCpnt*>(m_pEnemyData)->m_Move;
  *stepLength = move.m_fStepLength;
  *avoidanceRadius = move.m_fAvoidanceRadius;
  return true;
}

// The order matters: ResetState clears the shadow's registered mark and sets the avoidance node,
// so both registrations have to follow it. m_bInPlay goes up last and tells GiveBackServices that
// there is an active link to remove.
void CKHkEnemy::EnterPlay() {
  AttachParts();
  SquadLinkAddActive(this);
  ResetState();
  RegisterAvoidance();
  m_u32LifeFlags &= ~kLifeInPlayMask;
  m_fStepValue = ComputeStepValue();
  m_fStepValueSquared = std::min(m_fStepValue * m_fStepValue, g_fHalfCellSize);
  m_Shadow.m_u8Registered = 0;
  RegisterShadow();
  float stepLength = 0.0f, radius = 0.0f;
  // The radius from the enemy data replaces the one read from the record; without such data the
  // record's value stays.
  if (GetMoveParameters(&stepLength, &radius)) m_Avoidance.m_fRadius = radius;
  RebindAnimChannels();
  m_bInPlay = true;
}

// DetachParts and StopAllSounds find their targets through GetModel, so the squad and its fight
// zone must still be in place. Armed hit spheres are not touched here; DisarmHitSphere or
// GiveBackServices returns them.
void CKHkEnemy::LeavePlay() {
  DetachParts();
  StopAllSounds();
  SquadLinkRemoveActive(this);
  UnregisterAvoidance();
  UnregisterShadow();
  m_PathFinder.Stop();
  m_bInPlay = false;
}

// m_vPreviousPosition is left alone, so unless ResetState runs in between, the next MoveStep
// treats the jump as an ordinary step and tests it from the old place.
void CKHkEnemy::PlaceAt(const CKVector3& position, const CKVector3& direction, std::uint8_t arrivalMode) {
  m_Position = position;
  m_vFacing = direction;
  m_u8ArrivalMode = arrivalMode;
  m_PathFinder.StartFrom(position);
  if (m_pNode != nullptr && m_pNode->IsKindOf(CSGMovable::kTypeId)) {
    CSGMovable* node = static_cast<CSGMovable*>(m_pNode);
    const CKVector3 up{0.0f, 1.0f, 0.0f};
    node->OrientAtUp(&direction, &up);
  }
}

// Null without a squad. Callers then fall back to model variant 0 and skip the objective box.
CKGrpFightZone* CKHkEnemy::GetFightZone() const { return m_pSquad != nullptr ? m_pSquad->GetFightZone() : nullptr; }

void CKHkEnemy::RegisterShadow() {
  // UpdateShadow calls this whenever there is suitable ground, so a registered caster has to
  // return at once.
  if (m_Shadow.m_u8Registered) return;
  CKSrvShadow* service = CKSrvShadow::Get();
  CKObject* shadow = m_pShadowNode;
  if (service == nullptr || shadow == nullptr || !shadow->IsKindOf(CKShadowCpnt::kTypeId) || m_pNode == nullptr ||
      !m_pNode->IsKindOf(CSGLeaf::kTypeId))
    return;
  // The enemy gives the point, normal and height (UpdateShadow); the service does not probe.
  m_Shadow.m_u8Flags = static_cast<std::uint8_t>(kShadowKeepNormal | kShadowKeepHeight);
  service->RegisterCaster(static_cast<CKShadowCpnt*>(shadow), static_cast<CSGLeaf*>(m_pNode), &m_Shadow, 0, nullptr, 0);
}

void CKHkEnemy::UnregisterShadow() {
  // From here the mark ends up cleared even if the service or the shadow component is gone, which
  // lets RegisterShadow start afresh.
  if (!m_Shadow.m_u8Registered) return;
  CKSrvShadow* service = CKSrvShadow::Get();
  CKObject* shadow = m_pShadowNode;
  if (service != nullptr && shadow != nullptr && shadow->IsKindOf(CKShadowCpnt::kTypeId))
    service->UnregisterCaster(&m_Shadow, static_cast<CKShadowCpnt*>(shadow));
  m_Shadow.m_u8Registered = 0;
}

void CKHkEnemy::UpdateShadow() {
  CGround* ground = m_Ground.m_Contact.m_pGround;
  // No ground, or ground with bit 0x40, withdraws the caster altogether. It is registered again by
  // the first update that finds ground without that bit.
  if (ground == nullptr || (ground->m_u16Flags & 0x40) != 0) {
    UnregisterShadow();
    return;
  }
  RegisterShadow();
  // With ground but no contact, the shadow keeps the point, normal and height of the last contact.
  if (m_Ground.m_Contact.m_u32State == kGroundNone) return;
  m_Ground.m_Contact.GetWorldPoint(&m_Shadow.m_vPosition);
  m_Ground.m_Contact.GetWorldNormal(&m_Shadow.m_vNormal);
  m_Shadow.m_fHeight = m_Ground.m_fHeight;
  // Bit 4 mirrors the ground's "no shadows" bit, clear on every ground that takes them.
  m_Shadow.m_u8Flags = static_cast<std::uint8_t>(m_Shadow.m_u8Flags & ~kShadowOff);
}

// ---- pieces ---------------------------------------------------------------------------------------------------------

std::uint32_t CKHkEnemy::GetModelIndex() const {
  // A kind with a single model uses index 0 whatever the zone says; otherwise the zone's variant
  // decides, and 0 serves when there is no zone. The answer is worked out anew on each call, so it
  // must not change between AttachParts and DetachParts, or the second would walk a different
  // model.
  CKGrpEnemy* group = SquadLinkEnemyGroup();
  if (group != nullptr && group->IsSingleModel(m_u8Kind)) return 0;
  const CKGrpFightZone* zone = GetFightZone();
  return zone != nullptr ? zone->m_u32ModelVariant : 0u;
}

CKEnemyModel* CKHkEnemy::GetModel() const {
  const std::uint32_t index = GetModelIndex();
  // Null covers both an index past the loaded variants and an empty slot. With 2 variants loaded,
  // a zone variant of 2 gives null, so callers test the result.
  return index < m_ModelVariants.size() ? m_ModelVariants[index] : nullptr;
}

CKObject* CKHkEnemy::GetHeroTeam() const { return SquadLinkHeroTeam(); }

// Moves a node under the parent its descriptor names. On false the node keeps its old parent,
// except when a hot spot itself refuses it, since by then it has already been removed.
bool CKHkEnemy::AttachNode(CSGLeaf* node, std::uint16_t descriptor) {
  if (node == nullptr) return false;
  const std::uint8_t kind = EnemyAttachKind(descriptor);
  const std::uint8_t index = EnemyAttachIndex(descriptor);
  CKEnemyModel* model = GetModel();
  CSGBranch* parent = nullptr;
  switch (kind) {
    case kEnemyAttachSectorRoot: {
      CKObject* root = g_pYellowPages ? g_pYellowPages->m_pSector0Root : nullptr;
      parent = root && root->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(root) : nullptr;
      break;
    }
    case kEnemyAttachOwnNode:
      parent = m_pNode && m_pNode->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(m_pNode) : nullptr;
      break;
    case kEnemyAttachPart:
      parent = model ? model->GetPart(index) : nullptr;
      break;
    case kEnemyAttachBone:
      parent = model ? model->GetBone(index) : nullptr;
      break;
    case kEnemyAttachHotSpot: {
      const CSGHotSpot* spot = model ? model->GetChainNode(index) : nullptr;
      // Tested before the node is removed, so that a missing hot spot leaves it where it was.
      if (spot == nullptr) return false;
      if (CSGBranch* old = node->GetParent()) old->RemoveChild(node);
      return spot->AttachNode(node);
    }
    default:
      return false;
  }
  // A descriptor can name the very part being attached; hanging a node under itself would make a
  // loop in the scene tree.
  if (parent == nullptr || parent == node) return false;
  if (CSGBranch* old = node->GetParent()) old->RemoveChild(node);
  parent->AddChild(node);
  // The node starts exactly on its new parent, and callers add an offset afterwards. Under the
  // sector root it keeps its own matrix instead.
  if (kind != kEnemyAttachSectorRoot) node->SetIdentity();
  return true;
}

namespace {

CSGLeaf* AsLeaf(CKObject* object) {
  return object != nullptr && object->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(object) : nullptr;
}

void DetachFromParent(CSGLeaf* node) {
  if (node == nullptr) return;
  if (CSGBranch* parent = node->GetParent()) parent->RemoveChild(node);
}

}  // namespace

// Parts and bones come first because followers read the world matrix of one of them. Each of these
// loops stops at the shorter of the model's count and the descriptor count, so a mismatch leaves
// the surplus unattached.
void CKHkEnemy::AttachParts() {
  CKEnemyModel* model = GetModel();
  if (model != nullptr) {
    for (std::uint32_t i = 0; i < model->GetPartCount() && i < m_PartDescriptors.size(); ++i)
      AttachNode(model->GetPart(i), m_PartDescriptors[i]);
    for (std::uint32_t i = 0; i < model->GetBoneCount() && i < m_BoneDescriptors.size(); ++i)
      AttachNode(model->GetBone(i), m_BoneDescriptors[i]);
    for (std::uint32_t i = 0; i < model->GetFollowerCount() && i < m_FollowerDescriptors.size(); ++i) {
      CKEnemyModelFollower* follower = model->GetFollower(i);
      const std::uint16_t descriptor = m_FollowerDescriptors[i];
      const std::uint8_t index = EnemyAttachIndex(descriptor);
      // Kinds other than the own node, a part or a bone leave this null, and the follower then
      // gets an identity matrix.
      CSGLeaf* reference = nullptr;
      switch (EnemyAttachKind(descriptor)) {
        case kEnemyAttachOwnNode: reference = AsLeaf(m_pNode); break;
        case kEnemyAttachPart: reference = model->GetPart(index); break;
        case kEnemyAttachBone: reference = model->GetBone(index); break;
        default: break;
      }
      follower->m_pReference = reference;
      const CKMatrix* world = reference ? reference->GetWorldMatrix() : nullptr;
      // Keeps the inverse of the reference's world matrix as it is now. Combined with a later
      // world matrix it gives the movement since this moment, so the reference must already be in
      // place.
      if (world != nullptr)
        follower->m_Matrix.Invert(world);
      else
        MatrixSetIdentity(&follower->m_Matrix);
      // A reference without a world matrix is dropped, so that a set pointer goes with a real
      // inverse.
      if (world == nullptr) follower->m_pReference = nullptr;
    }
  }
  for (std::uint32_t i = 0; i < m_Volumes.size(); ++i) {
    CKBoundingVolume* volume = m_Volumes[i];
    if (volume == nullptr || !AttachNode(volume, i < m_VolumeDescriptors.size() ? m_VolumeDescriptors[i] : 0)) continue;
    if (const CKMatrix* local = volume->GetModellingMatrix(); local != nullptr && i < m_VolumeOffsets.size()) {
      // The modelling matrix is read-only, so the shift is made in a copy. The offset is added to
      // the position: {0, 1, 0} on a volume just set to identity puts it 1 above its parent.
      CKMatrix placed;
      CopyMatrix(&placed, local);
      const CKVector3& offset = m_VolumeOffsets[i];
      const CKVector3 moved{placed.pos.x + offset.x, placed.pos.y + offset.y, placed.pos.z + offset.z};
      SetMatrixPos(&placed, &moved);
      volume->SetMatrix(&placed);
    }
  }
  // Descriptor 0 leaves the particle node where it is. DetachParts makes the same test, so such a
  // node is not pulled out of a place it was not given here.
  for (std::uint32_t i = 0; i < m_ParticleNodes.size(); ++i)
    if (m_ParticleDescriptors[i] != 0) AttachNode(m_ParticleNodes[i], m_ParticleDescriptors[i]);
  // AsLeaf gives null for an object that cannot hang in the scene tree, and AttachNode ignores
  // null.
  for (std::uint32_t i = 0; i < m_InstanceNodes.size(); ++i)
    AttachNode(AsLeaf(m_InstanceNodes[i]), m_InstanceDescriptors[i]);
}

// Parts and bones go back under the enemy group's pool nodes, while volumes, particles and
// instance nodes are only taken off their parents.
void CKHkEnemy::DetachParts() {
  CKEnemyModel* model = GetModel();
  if (model != nullptr) {
    CKGrpEnemy* group = SquadLinkEnemyGroup();
    const auto giveBack = [&](CSGLeaf* node) {
      if (node == nullptr) return;
      const bool clone = node->IsKindOf(CClone::kTypeId) || node->IsKindOf(CAnimatedClone::kTypeId);
      // Clones go to pool node 0 and other nodes to the one for the model index. Without a usable
      // pool the node is merely detached, so it does not stay on the enemy.
      CKObject* pool = group ? group->GetPoolNode(clone ? 0u : GetModelIndex()) : nullptr;
      if (pool != nullptr && pool->IsKindOf(CSGBranch::kTypeId) && pool != node)
        static_cast<CSGBranch*>(pool)->AddChild(node);
      else
        DetachFromParent(node);
    };
    for (std::uint32_t i = 0; i < model->GetPartCount(); ++i) giveBack(model->GetPart(i));
    for (std::uint32_t i = 0; i < model->GetBoneCount(); ++i) giveBack(model->GetBone(i));
    if (CKAnmController* controller = model->GetController(0)) controller->Clear();
    for (std::uint32_t i = 0; i < model->GetFollowerCount(); ++i) {
      CKEnemyModelFollower* follower = model->GetFollower(i);
      // Leaves the follower as AttachParts does when there is no reference: null and identity.
      follower->m_pReference = nullptr;
      MatrixSetIdentity(&follower->m_Matrix);
    }
  }
  for (CKBoundingVolume* volume : m_Volumes) DetachFromParent(volume);
  for (std::uint32_t i = 0; i < m_ParticleNodes.size(); ++i)
    if (m_ParticleDescriptors[i] != 0) DetachFromParent(m_ParticleNodes[i]);
  for (CKObject* node : m_InstanceNodes) DetachFromParent(AsLeaf(node));
}

// ---- volumes and hit spheres ----------------------------------------------------------------------------------------

void CKHkEnemy::EnableVolume(std::uint32_t i) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (CKBoundingVolume* volume = VolumeAt(i); volume != nullptr && collision != nullptr)
    collision->ActivateCollidingVolume(volume);
}

void CKHkEnemy::DisableVolume(std::uint32_t i) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (CKBoundingVolume* volume = VolumeAt(i); volume != nullptr && collision != nullptr)
    collision->DeactivateCollidingVolume(volume);
}

void CKHkEnemy::EnableVolumeGroup(std::uint32_t g) {
  // A group is a run of neighbouring volumes: start 4 and size 3 enable volumes 4, 5 and 6.
  // LoadRecord has clipped the run to the loaded volumes.
  if (g >= m_VolumeGroupCounts.size()) return;
  for (std::uint32_t k = 0; k < m_VolumeGroupCounts[g]; ++k) EnableVolume(m_VolumeGroupFirsts[g] + k);
}

void CKHkEnemy::DisableVolumeGroup(std::uint32_t g) {
  if (g >= m_VolumeGroupCounts.size()) return;
  for (std::uint32_t k = 0; k < m_VolumeGroupCounts[g]; ++k) DisableVolume(m_VolumeGroupFirsts[g] + k);
}

// Only the named bits change: a word of 0x000F with bits 0x0006 becomes 0x0009.
void CKHkEnemy::ClearVolumeGroupFlags(std::uint32_t g, std::uint16_t bits) {
  if (g >= m_VolumeGroupCounts.size()) return;
  for (std::uint32_t k = 0; k < m_VolumeGroupCounts[g]; ++k)
    if (CKBoundingVolume* volume = VolumeAt(m_VolumeGroupFirsts[g] + k))
      volume->m_u16VolumeWord = static_cast<std::uint16_t>(volume->m_u16VolumeWord & ~bits);
}

void CKHkEnemy::SetVolumeGroupFlags(std::uint32_t g, std::uint16_t bits) {
  if (g >= m_VolumeGroupCounts.size()) return;
  for (std::uint32_t k = 0; k < m_VolumeGroupCounts[g]; ++k)
    if (CKBoundingVolume* volume = VolumeAt(m_VolumeGroupFirsts[g] + k))
      volume->m_u16VolumeWord = static_cast<std::uint16_t>(volume->m_u16VolumeWord | bits);
}

// Takes a sphere from the collision service on the first call and reuses it when armed again. If
// none is to be had, the slot stays null and a later call may try once more.
void CKHkEnemy::ArmHitSphere(std::uint32_t i) {
  if (i >= m_HitSpheres.size()) return;
  CKDynBSphereProjectile*& sphere = m_HitSpheres[i];
  if (sphere == nullptr) {
    CKSrvCollision* collision = CKSrvCollision::Get();
    sphere = collision ? collision->TakeProjectileSphere() : nullptr;
    if (sphere == nullptr) return;
  }
  const CKEnemyHitSphereRecord& record = m_HitSphereRecords[i];
  // Detached separately because AttachNode leaves the old parent in place when it fails, and the
  // sphere would then go on following it.
  DetachFromParent(sphere);
  // Packs the kind in the low byte and the index in the high one: kind 3 with index 2 gives
  // 0x0203.
  AttachNode(sphere, static_cast<std::uint16_t>(record.m_u8AttachKind | (record.m_u8AttachIndex << 8)));
  if (const CKMatrix* local = sphere->GetModellingMatrix()) {
    CKMatrix placed;
    CopyMatrix(&placed, local);
    // The offset replaces the position rather than adding to it, so arming again does not push the
    // sphere further out.
    SetMatrixPos(&placed, &m_HitSphereOffsets[i]);
    sphere->SetMatrix(&placed);
  }
  const float radius = m_HitSphereRadii[i];
  // A radius of zero or less becomes 0.001, which keeps the sphere's size positive.
  sphere->m_fRadius = radius > 0.0f ? radius : 0.001f;
  sphere->m_u8VolumeFlags = static_cast<std::uint8_t>(sphere->m_u8VolumeFlags | kArmFlags);
  sphere->m_pOwner = this;
  // The parent and the local matrix have just changed, so the world matrix must be refreshed
  // before the position is read from it.
  sphere->RefreshWorldMatrix(true);
  const CKVector3* at = sphere->GetWorldPosition();
  const CKVector3 point = at ? *at : m_HitSphereOffsets[i];
  // Previous and current centre start equal with no displacement, so the sphere's motion does not
  // begin from wherever it was last used.
  sphere->m_vPreviousCentre = point;
  sphere->m_vCurrentCentre = point;
  sphere->m_vDisplacement = CKVector3{0.0f, 0.0f, 0.0f};
  sphere->m_u32VolumeRuntime = 0;  // its two contact bytes
  sphere->m_u8VolumeByte = record.m_u8Kind;
  sphere->m_u16VolumeWord = static_cast<std::uint16_t>(sphere->m_u16VolumeWord | record.m_u16Flags);
  // Raised only when the owner, centres, kind and flags are filled in.
  sphere->m_u8VolumeFlags = static_cast<std::uint8_t>(sphere->m_u8VolumeFlags | kArmLastFlag);
}

// The sphere leaves the scene tree before it is released, so that it does not go back still
// hanging on this enemy. The null slot makes the next ArmHitSphere take a new one.
void CKHkEnemy::DisarmHitSphere(std::uint32_t i) {
  if (i >= m_HitSpheres.size() || m_HitSpheres[i] == nullptr) return;
  CKDynBSphereProjectile* sphere = m_HitSpheres[i];
  DetachFromParent(sphere);
  sphere->Release();
  m_HitSpheres[i] = nullptr;
}

void CKHkEnemy::ClearHitSphereFlags(std::uint32_t i, std::uint16_t bits) {
  if (i < m_HitSpheres.size() && m_HitSpheres[i] != nullptr)
    m_HitSpheres[i]->m_u16VolumeWord = static_cast<std::uint16_t>(m_HitSpheres[i]->m_u16VolumeWord & ~bits);
}

// An unarmed slot has no word to change and the call is dropped without a trace, so bits must be
// set after ArmHitSphere.
void CKHkEnemy::SetHitSphereFlags(std::uint32_t i, std::uint16_t bits) {
  if (i < m_HitSpheres.size() && m_HitSpheres[i] != nullptr)
    m_HitSpheres[i]->m_u16VolumeWord = static_cast<std::uint16_t>(m_HitSpheres[i]->m_u16VolumeWord | bits);
}

std::uint32_t CKHkEnemy::GetHitSphereWalkCount() const {
  const auto loaded = static_cast<std::uint32_t>(m_HitSpheres.size());
  CKGrpEnemy* group = SquadLinkEnemyGroup();
  // The smaller number wins, so that a walk stays inside m_HitSpheres: 4 for the kind but 2 loaded
  // gives 2.
  return group ? std::min(group->GetHitSphereCount(m_u8Kind), loaded) : loaded;
}

// Gives the other side of a contact. A volume that is on neither side gets the first one back, so
// pass one that is known to take part.
CKBoundingVolume* CKHkEnemy::GetContactPartner(const CKBoundingVolume* volume, const CKContactReport* contact) {
  if (contact == nullptr) return nullptr;
  CKBoundingVolume* first = contact->GetFirstVolume();
  return first == volume ? contact->GetSecondVolume() : first;
}

// ---- trails, particles, sounds --------------------------------------------------------------------------------------

void CKHkEnemy::StartTrail(std::uint32_t i, const CKVector3& a, const CKVector3& b) {
  // A trail that already holds a source is left running; StopTrail has to free it before it can
  // start again.
  if (i >= m_TrailNodes.size() || m_TrailNodes[i] == nullptr || m_TrailInstances[i] != kNoTrail) return;
  CTrailNodeFx* trail = m_TrailNodes[i];
  // The first source that is not recording is taken, as that flag marks it as in use. The index is
  // kept in a byte where kNoTrail means none, hence the second limit. With no free source the slot
  // stays kNoTrail and a later call can try again.
  for (std::uint32_t s = 0; s < trail->GetSourceCount() && s < kNoTrail; ++s) {
    TrailSource* source = trail->GetSource(s);
    if (source->m_u8Flags & kTrailRecording) continue;
    source->m_PointA = a;
    source->m_PointB = b;
    source->m_u8Flags = static_cast<std::uint8_t>(source->m_u8Flags | kTrailRecording);
    // The old length and points are dropped so that the new trail is not joined to the end of the
    // last one.
    source->m_u8LiveLength = 0;
    trail->ResetTrail(s);
    m_TrailInstances[i] = static_cast<std::uint8_t>(s);
    return;
  }
}

void CKHkEnemy::SetTrailEnds(std::uint32_t i, const CKVector3& a, const CKVector3& b) {
  // Has an effect only between StartTrail and StopTrail, while the slot names a source.
  if (i >= m_TrailNodes.size() || m_TrailNodes[i] == nullptr || m_TrailInstances[i] == kNoTrail) return;
  if (TrailSource* source = m_TrailNodes[i]->GetSource(m_TrailInstances[i])) {
    source->m_PointA = a;
    source->m_PointB = b;
  }
}

void CKHkEnemy::StopTrail(std::uint32_t i) {
  if (i >= m_TrailNodes.size() || m_TrailInstances[i] == kNoTrail) return;
  if (m_TrailNodes[i] != nullptr)
    if (TrailSource* source = m_TrailNodes[i]->GetSource(m_TrailInstances[i])) {
      source->m_u8Flags = static_cast<std::uint8_t>(source->m_u8Flags & ~kTrailRecording);
      source->m_u8LiveLength = 0;
    }
  // Forgotten even when the node is null, so that the slot does not stay marked as running.
  m_TrailInstances[i] = kNoTrail;
}

void CKHkEnemy::EmitParticles(std::uint32_t node, float a, float b, float c, const CKVector3* position,
                              std::uint8_t burst) {
  if (node >= m_ParticleNodes.size() || m_ParticleNodes[node] == nullptr) return;
  CParticlesNodeFx* particles = m_ParticleNodes[node];
  // The queued point is the position (when given) with the emission {a, b, c} as its direction.
  const CKVector3 emission{a, b, c};
  // With a full queue this point is dropped, but the node is still switched on below and emits
  // what is already queued.
  if (particles->GetQueuedPoints() < kMaxEmitPoints) {
    const CKVector3 at = position ? *position : CKVector3{0.0f, 0.0f, 0.0f};
    particles->AddEmitPoint(&at, &emission);
  }
  // Only the value 1 sets the one-shot flag; other values leave it as it is.
  if (burst == 1) particles->SetFlags(particles->GetFlags() | kParticlesOneShot);
  particles->SetEmitting(true);
}

void CKHkEnemy::PlaySound(std::uint32_t index, bool flag, bool loop, float pitch, CKObject* emitter) {
  CKEnemyModel* model = GetModel();
  CKSoundDictionaryID* sounds = model ? model->GetSounds() : nullptr;
  CKSound* sound = sounds ? sounds->GetSound(index) : nullptr;
  if (sound == nullptr) return;
  // Without an emitter the sound follows the enemy's own node. If the chosen object cannot move,
  // the sound is attached to nothing.
  CKObject* node = emitter ? emitter : m_pNode;
  sound->AttachTo(node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr);
  // The flag word stays with the sound between plays, so bit 0x40 has to be cleared as well as
  // set.
  sound->m_u32Flags = flag ? (sound->m_u32Flags | 0x40u) : (sound->m_u32Flags & ~0x40u);
  sound->SetLoop(loop);
  sound->SetPitch(pitch);
  sound->Play(0.0f);
}

void CKHkEnemy::StopSound(std::uint32_t index) {
  CKEnemyModel* model = GetModel();
  CKSoundDictionaryID* sounds = model ? model->GetSounds() : nullptr;
  if (CKSound* sound = sounds ? sounds->GetSound(index) : nullptr) sound->Stop(false);
}

void CKHkEnemy::StopAllSounds() {
  CKEnemyModel* model = GetModel();
  CKSoundDictionaryID* sounds = model ? model->GetSounds() : nullptr;
  // Counts down with i - 1 as the index, so the unsigned counter ends at 0 without wrapping.
  // Without a dictionary the loop does not run.
  for (std::uint32_t i = sounds ? sounds->GetCount() : 0u; i > 0; --i) StopSound(i - 1);
}

// ---- the movement step ----------------------------------------------------------------------------------------------

namespace {

// Compared exactly on purpose: with a tolerance, the small steps of a slow enemy would count as
// standing still.
bool SamePoint(const CKVector3& a, const CKVector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
bool IsMovingGround(const CGround* ground) { return ground != nullptr && ground->GetClassId() == CDynamicGround::kClassId; }

}  // namespace

// True means the step stands, perhaps corrected. False means the old position is back, or that
// kLifeDoomed is set and m_Position stays where it failed. m_vPreviousPosition is only read here,
// so the caller has to advance it between steps.
bool CKHkEnemy::MoveStep() {
  const CKVector3 origin{0.0f, 0.0f, 0.0f};
  const bool noPrevious = SamePoint(m_vPreviousPosition, origin);
  m_u32LifeFlags &= ~kLifeDropped;
  // 2. Riding a moving ground: carried from where it was sampled to where it is now.
  CGround* ground = m_Ground.m_Contact.m_pGround;
  // The ground here is still the last step's contact. Clearing the mark for anything but moving
  // ground also means the pointer is not null wherever riding is tested below.
  if (!IsMovingGround(ground)) m_u8Riding = 0;
  if (m_u8Riding && m_pGroundMatrix != nullptr && ground->GetMatrix() != nullptr) {
    CKVector3 local{0.0f, 0.0f, 0.0f};
    // The saved inverse turns the position into the ground's own space, and its present matrix
    // turns it back. If the ground slid from x = 10 to 12, an enemy at x = 11 is at local 1 and
    // comes out at 13.
    m_pGroundMatrix->TransformPoints(&local, &m_Position, 1);
    ground->GetMatrix()->TransformPoints(&m_Position, &local, 1);
    m_Position.y += 0.1f;
    // Renewed at once because the step may return before the new probe; the old inverse would then
    // apply the same ground motion again next time.
    if (const CKMatrix* inverse = ground->GetInverseMatrix()) CopyMatrix(m_pGroundMatrix, inverse);
  }
  // 3. Nothing moved.
  if (!m_u8Riding && SamePoint(m_Position, m_vPreviousPosition)) return true;
  const auto restore = [this] {
    m_Position = m_vPreviousPosition;
    return false;
  };
  // 4. The fight zone's objective box (bounds included).
  if (const CKGrpFightZone* zone = GetFightZone(); zone != nullptr && !zone->m_Objective.Contains(m_Position)) {
    // Stepping out of the box is refused. If the previous position was outside too, there is
    // nowhere valid to return to and the enemy is doomed.
    if (zone->m_Objective.Contains(m_vPreviousPosition)) return restore();
    m_u32LifeFlags |= kLifeDoomed;
    return false;
  }
  // 5. The path graph.
  const bool freeMovement = (m_u32MoveFlags & kMoveFree) != 0 && (m_u32MoveFlags & kMoveFreeCancel) == 0;
  // Free movement, or having no path service, skips the graph entirely and leaves the node hint as
  // it was.
  if (CKSrvPathFinding* service = CKSrvPathFinding::Get(); service != nullptr && !freeMovement) {
    const CKPFMover& mover = m_PathFinder.m_CurrentMover;
    CKPFPosition located;
    located.m_vPoint = m_Position;
    located.m_u16Node = m_u16NodeHint;
    CKPFPosition previous;
    previous.m_vPoint = m_vPreviousPosition;
    previous.m_u16Node = m_u16NodeHint;
    // Located from the last known node. When the new position is off the graph, the previous one
    // decides between going back and being doomed.
    if (!service->LocateNode(&located)) {
      if (service->LocateNode(&previous)) return restore();
      m_u32LifeFlags |= kLifeDoomed;
      return false;
    }
    // Changing nodes needs a transition that exists, is open, accepts this mover and is not marked
    // as having several passages. Without a hint there is no node to come from, so no transition
    // is asked for.
    if (m_u16NodeHint != CKPFPosition::kNoNode && located.m_u16Node != m_u16NodeHint) {
      const CKPFGraphTransition* transition = service->FindTransition(m_u16NodeHint, located.m_u16Node);
      const bool passable = transition != nullptr && (transition->m_u32Flags & CKPFGraphTransition::kSeveralPassages) == 0 &&
                            transition->AcceptsMover(mover) && (transition->m_u32Flags & CKPFGraphTransition::kOpen) != 0;
      if (!passable) return restore();
    }
    if ((m_u32LifeFlags & kLifeFreeGround) == 0 && !service->IsWalkable(located, mover)) {
      // Going back makes sense only if the old position still lies inside its node and is
      // walkable; otherwise the new one gets a last, more lenient test.
      if (m_u16NodeHint != CKPFPosition::kNoNode && service->IsInsideNode(&previous) &&
          service->IsWalkable(previous, mover))
        return restore();
      // The step value 0: the new node is tested with no margin around the position.
      m_fStepValue = 0.0f;
      CKPFMover bare = mover;
      bare.m_fRadius = 0.0f;
      const bool fits = service->IsInsideNode(&located) && service->IsWalkable(located, bare);
      // Restored before the result is looked at, so that neither way out leaves the step value at
      // 0.
      m_fStepValue = ComputeStepValue();
      if (!fits) {
        m_u32LifeFlags |= kLifeDoomed;
        return false;
      }
    }
    // Taken over only after the checks above have passed, since the next step starts its search
    // and its transition test from this node.
    m_u16NodeHint = located.m_u16Node;
  }
  // 6. The ground probe, widened by the drop since the last frame.
  const float drop = m_vPreviousPosition.y - m_Position.y;
  // Falling from y = 5.0 to 4.2 widens both heights by 0.8, so ground passed on the way down is
  // still within reach. Rising adds nothing, nor does a first step, whose previous y is only a
  // placeholder.
  const float widen = (drop > 0.0f && !noPrevious) ? drop : 0.0f;
  m_Ground.m_Probe.m_fNearHeight = widen + CKEnemyGround::kNearTolerance;
  m_Ground.m_Probe.m_fFarHeight = widen + CKEnemyGround::kFarTolerance;
  CKSrvCollision* collision = CKSrvCollision::Get();
  CKGroundContact& contact = m_Ground.m_Contact;
  if (collision != nullptr) {
    collision->FindGround(&m_Ground.m_Probe, &contact, &m_Position, 1);
  } else {
    // Without a collision service the step is handled as if there were no ground.
    contact.Reset();
    contact.m_u32State = kGroundNone;
  }
  m_Ground.m_fHeight = contact.m_fDistance;
  ground = contact.m_pGround;
  const bool moving = IsMovingGround(ground);
  if (moving && m_pGroundMatrix != nullptr && ground->GetInverseMatrix() != nullptr) {
    // Samples the ground as it stands at this probe; the next step carries the enemy from here.
    CopyMatrix(m_pGroundMatrix, ground->GetInverseMatrix());
    m_u8Riding = 1;
  } else {
    m_u8Riding = 0;
  }
  // 7. By contact state.
  const auto sweep = [&](const CKVector3& to, CKSweepHit* hit) {
    CKCollisionRay ray;
    ray.m_vOrigin = m_vPreviousPosition;
    ray.m_vMotion = CKVector3{to.x - m_vPreviousPosition.x, to.y - m_vPreviousPosition.y, to.z - m_vPreviousPosition.z};
    // Without a collision service the path counts as free.
    return collision ? collision->SweepPoint(&ray, m_Ground.m_Probe.m_fFarHeight, hit, nullptr, &m_Ground.m_Probe.m_Filter,
                                             true)
                     : kSweepFree;
  };
  const auto slide = [&](const CKVector3& to, const CKSweepHit& hit) {
    // Takes the target's x and z plus the hit's correction but keeps the old height: a target x of
    // 3 with a correction of -0.5 ends at 2.5.
    m_Position = CKVector3{to.x + hit.m_vCorrection.x, m_vPreviousPosition.y, to.z + hit.m_vCorrection.z};
  };
  switch (contact.m_u32State) {
    case kGroundAtOrBelow:
      if (!moving) {
        // Measured before the position is snapped to the ground, which would erase the difference.
        // With a limit of 1, y = 5 over ground at 3.9 counts as dropped.
        if (m_Position.y - contact.m_vPoint.y >= m_Ground.m_fMaxStepDown) m_u32LifeFlags |= kLifeDropped;
        m_Position = contact.m_vPoint;
      } else {
        contact.GetWorldPoint(&m_Position);
      }
      break;
    case kGroundNear:
      contact.GetWorldPoint(&m_Position);
      break;
    case kGroundFar:
      if (!moving) {
        // A first step has no path to sweep, so the enemy is put straight on the ground.
        if (noPrevious) {
          m_Position = contact.m_vPoint;
          break;
        }
        CKSweepHit hit;
        const CKVector3 to = m_Position;
        // A free path drops the enemy onto the ground, result 1 sends it back, and other results
        // let it slide along what was hit.
        const std::int32_t result = sweep(to, &hit);
        if (result == kSweepFree)
          m_Position = contact.m_vPoint;
        else if (result == 1)
          return restore();
        else
          slide(to, hit);
      } else {
        // Out to the moving ground's rim, then towards it.
        const CKBox& box = ground->GetBox();
        const float cx = (box.min.x + box.max.x) * 0.5f, cz = (box.min.z + box.max.z) * 0.5f;
        const float dx = m_Position.x - cx, dz = m_Position.z - cz;
        const float length = std::sqrt(dx * dx + dz * dz);
        const float ex = box.max.x - box.min.x, ey = box.max.y - box.min.y, ez = box.max.z - box.min.z;
        // Half the box's full diagonal gives a circle that encloses its footprint: 6 by 2 by 3 has
        // a diagonal of 7, so the rim lies 3.5 from the centre.
        const float half = 0.5f * std::sqrt(ex * ex + ey * ey + ez * ez);
        // Directly over the centre there is no direction to divide out, so the position itself is
        // used.
        const CKVector3 rim = length > 0.0f ? CKVector3{cx + dx / length * half, m_Position.y, cz + dz / length * half}
                                            : m_Position;
        CKSweepHit hit;
        const std::int32_t result = sweep(rim, &hit);
        if (result == kSweepFree) {
          contact.GetWorldPoint(&m_Position);
        } else {
          // The way to the ground is blocked, so the contact is discarded before either exit;
          // otherwise the next step would carry the enemy along with ground it did not reach.
          contact.Reset();
          contact.m_u32State = kGroundNone;
          m_u8Riding = 0;
          if (result == 1) return restore();
          slide(rim, hit);
        }
      }
      break;
    default: {  // no ground
      // A first step without ground is accepted as it stands, because there is no earlier place to
      // go back to.
      if (noPrevious) return true;
      CKSweepHit hit;
      const CKVector3 to = m_Position;
      const std::int32_t result = sweep(to, &hit);
      // A free path is refused here too, since it leads out over nothing; only a sliding hit lets
      // the enemy move on, at its old height.
      if (result == kSweepFree || result == 1) return restore();
      slide(to, hit);
      break;
    }
  }
  return true;
}
