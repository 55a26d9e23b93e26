/*
 * Emits sparks from a placed box and draws them through a particle tank. The data object holds
 * base values with random ranges and a placement; Place hands it to an idle node and starts that
 * node, which copies the placement into its own emitter. The node owns no sparks: it pools a
 * linked list of them and moves each between m_Free and m_Active, so nothing is allocated per
 * spark. Each Update frees dead sparks, moves the others, writes their matrices and colours to the
 * tank, and may then emit another burst. Start needs SetData first, and Stop returns all sparks to
 * the free list and makes the node idle again.
 */
#include "fx/spark.h"

#include <cmath>
#include <cstring>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/runtime/random.h"
#include "fx/fx_payload.h"
#include "fx/fx_service.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/particles/particle_tank.h"
#include "platform/os/log.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/node_fx.h"
#include "render/sg_node.h"

namespace {

constexpr const char* kSparkLog = "fx";
// Sparks fly off in directions no fixed sphere follows, so AfterLoad gives the atomic this very
// large bounding radius.
constexpr float kSparkUnboundedRadius = 100000.0f;
constexpr std::uint32_t kSparkTankTexCoordsSet = 0x80000;
constexpr std::uint32_t kSparkTankDataChanged = 0x800000;

// r in [-1, 1].
float SparkSigned() { return 1.0f - 2.0f * static_cast<float>(RandomInt()) / 32767.0f; }
// q in [0, 1].
float SparkUnit() { return static_cast<float>(RandomInt()) / 32767.0f; }

// Like the other read helpers, stops at the first failed read, so the rest of the output keeps its
// old value.
bool SparkReadPair(CKStream* stream, float* pair) { return stream->ReadValue(&pair[0]) && stream->ReadValue(&pair[1]); }
bool SparkReadVector(CKStream* stream, CKVector3* v) {
  return stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
}
bool SparkReadColour(CKStream* stream, std::uint8_t* rgba) { return stream->Read(rgba, 4) == 4; }

void SparkWritePair(CKStream* stream, const float* pair) {
  stream->WriteValue(pair[0]);
  stream->WriteValue(pair[1]);
}
void SparkWriteVector(CKStream* stream, const CKVector3& v) {
  stream->WriteValue(v.x);
  stream->WriteValue(v.y);
  stream->WriteValue(v.z);
}

// Answers null for a null object or one that is not a node, so a caller can pass its scene object
// unchecked.
CGeometry* SparkFirstGeometry(CKObject* object) {
  return object != nullptr && object->IsKindOf(CNode::kTypeId) ? static_cast<CNode*>(object)->GetRenderables()
                                                                : nullptr;
}

// The particle tank of a geometry, or null.
GfxParticleTankInfo* SparkTank(CGeometry* geometry) {
  // The atomic is asked whether it carries a tank before its tank data is fetched; a null geometry
  // ends here too.
  GfxAtomic* atomic = geometry != nullptr ? geometry->GetAtomic() : nullptr;
  return atomic != nullptr && GfxParticleTankAtomicHasTank(atomic) ? GfxParticleTankGetData(atomic) : nullptr;
}

// The camera's at and right rows (the world axes without a camera).
void SparkCameraRows(CKVector3* at, CKVector3* right) {
  if (const CKMatrix* camera = CKSceneNodeFx::CameraMatrix()) {
    *at = *CKVector3::From(&camera->at);
    *right = *CKVector3::From(&camera->right);
    return;
  }
  *at = CKVector3(0.0f, 0.0f, 1.0f);
  *right = CKVector3(1.0f, 0.0f, 0.0f);
}

// Moves one spark by dt; its tank matrix and colour into the outputs.
void SparkMove(CKSpark* spark, float dt, const CKVector3& cameraAt, const CKVector3& cameraRight, GfxMatrix* outMatrix,
               std::uint8_t* outColour) {
  // Drag grows with the square of the speed. Speed 10, drag 0.1 and dt 0.1 give 10 - 0.1 * 10 * 10
  // * 0.1 = 9.
  const float s = spark->m_fSpeed - dt * spark->m_fSpeed * std::fabs(spark->m_fSpeed) * spark->m_fDrag;
  // A spark without speed stays where it is, and its acceleration has no effect; its size and
  // colour still change below.
  if (s != 0.0f) {
    // The step runs along the old direction; the acceleration bends the direction for the next
    // step.
    AddScaledVector3(&spark->m_vPosition, &spark->m_vDirection, dt * s);
    CKVector3 velocity{};
    ScaleVector3(&velocity, &spark->m_vDirection, s);
    // Acceleration only turns the spark, as the length of the new velocity is dropped. Direction
    // (1, 0, 0) at s = 10 with acceleration (0, -10, 0) and dt 0.1 gives (10, -1, 0), normalized
    // to about (0.995, -0.1, 0), while the speed stays 10.
    AddScaledVector3(&velocity, &spark->m_vAcceleration, dt);
    NormalizeVector3(&velocity);
    // A velocity cancelled to zero has no direction, so the old one is kept; the orientation below
    // needs a usable axis.
    if (velocity.x != 0.0f || velocity.y != 0.0f || velocity.z != 0.0f) spark->m_vDirection = velocity;
    spark->m_fSpeed = s < 0.0f ? 0.0f : s;
  }
  spark->m_afSize[0] += dt * spark->m_afSizeRate[0];
  spark->m_afSize[1] += dt * spark->m_afSizeRate[1];

  CKMatrix m{};
  MatrixSetIdentity(&m);
  CKVector3 hint{};
  // The cross product gives an axis at right angles to both the flight and the view, which turns
  // the spark about its flight direction towards the camera.
  CrossVector3(&hint, &spark->m_vDirection, &cameraAt);
  // A spark flying straight along the view axis gives a zero cross product, so the camera's right
  // row takes its place; it is at right angles to the view and cannot be parallel to the flight as
  // well.
  if (NormalizeVector3(&hint) == 0.0f) {
    CrossVector3(&hint, &spark->m_vDirection, &cameraRight);
    NormalizeVector3(&hint);
  }
  m.SetOrientationRight(&spark->m_vDirection, &hint);
  MatrixScaleAxes(&m, spark->m_afSize[0], spark->m_afSize[1], 1.0f);
  SetMatrixPos(&m, &spark->m_vPosition);
  // The matrix now holds rotation, scale and position, so it must not go out marked as the
  // identity it began as.
  m.type = 0;
  *outMatrix = m;

  // Once the bytes match the end colour the fade is over. While they differ, the float channels
  // differ from the end colour too, so the division by the distance below is never by zero.
  if (std::memcmp(spark->m_au8Colour, spark->m_au8EndColour, 4) != 0) {
    // The fade rate is a fraction of 255 per second; this turns it into the distance in colour
    // units covered in this step.
    const float step = dt * spark->m_fFadeRate * 255.0f;
    float d2 = 0.0f;
    for (int c = 0; c < 4; ++c) {
      const float d = static_cast<float>(spark->m_au8EndColour[c]) - spark->m_afColour[c];
      d2 += d * d;
    }
    // When less than one step remains, the colour snaps to the end value, as a full step would
    // overshoot it and swing back.
    if (d2 < step * step) {
      for (int c = 0; c < 4; ++c) spark->m_afColour[c] = spark->m_au8EndColour[c];
      std::memcpy(spark->m_au8Colour, spark->m_au8EndColour, 4);
    } else {
      const float distance = std::sqrt(d2);
      for (int c = 0; c < 4; ++c) {
        // All four channels move along one straight line through colour space, so they arrive
        // together. The running value stays in floats because a byte would lose the fraction of
        // every small step.
        spark->m_afColour[c] += (spark->m_au8EndColour[c] - spark->m_afColour[c]) * step / distance;
        const float v = spark->m_afColour[c] < 0.0f ? 0.0f : (spark->m_afColour[c] > 255.0f ? 255.0f : spark->m_afColour[c]);
        spark->m_au8Colour[c] = static_cast<std::uint8_t>(v);
      }
    }
  }
  std::memcpy(outColour, spark->m_au8Colour, 4);
}

}  // namespace

// ---------------------------------------------------------------- spark

std::int32_t CKSpark::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != 0) return 1;
  // Cleared before the read, so a record that is cut off leaves no old link behind.
  m_pNext = nullptr;
  CKBase* next = nullptr;
  if (stream->ReadObjectRef(&next, CKSpark::kTypeId) < 4) {
    PC_LOG(Error, kSparkLog, "spark record cut off (offset %d)", stream->Tell());
    return 0;
  }
  m_pNext = static_cast<CKObject*>(next);
  return 1;
}

std::int32_t CKSpark::Save(CKStream* stream, std::uint32_t mode) {
  if (mode == 0) stream->WriteObjectRef(m_pNext);
  return 1;
}

// ---------------------------------------------------------------- data

CKSparkFxData::~CKSparkFxData() {
  // Frees what is still held; ReleaseData nulls both pointers, so running it first does not free
  // them twice.
  if (m_pPlacement != nullptr) CKMatrix::Destroy(m_pPlacement);
  if (m_pTexture != nullptr) GfxTextureRelease(m_pTexture);
}

std::uint32_t CKSparkFxData::GetNodeType() { return CKSparkNodeFx::kTypeId; }

std::int32_t CKSparkFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (!LoadBase(stream, mode)) return 0;
  if (mode != 0) return 1;
  bool ok = stream->ReadValue(&m_fEmissionTime);
  if (ok) {
    // Loading again over an existing record gives the old texture back first. The pointer is
    // nulled before the read so that a failed read cannot leave a released texture for the
    // destructor to release again.
    if (m_pTexture != nullptr) GfxTextureRelease(m_pTexture);
    m_pTexture = nullptr;
    ok = stream->ReadTextureRef(&m_pTexture, true) >= 2;
  }
  // The order of reads is the record's layout and must match Save field by field. The chain stops
  // at the first failure, so the fields before it already hold new values when 0 is returned.
  ok = ok && stream->ReadValue(&m_u8BlendMode) && SparkReadPair(stream, m_afSpeed) &&
       SparkReadVector(stream, &m_vAccelBase) && SparkReadVector(stream, &m_vAccelRange) &&
       SparkReadPair(stream, m_afLife) && SparkReadPair(stream, m_afInterval) && stream->ReadValue(&m_u8PerBurst) &&
       SparkReadPair(stream, m_afStartSizeBase) && SparkReadPair(stream, m_afStartSizeRange) &&
       SparkReadPair(stream, m_afEndSizeBase) && SparkReadPair(stream, m_afEndSizeRange) &&
       SparkReadVector(stream, &m_vDirBase) && SparkReadVector(stream, &m_vDirRange) && SparkReadPair(stream, m_afDrag) &&
       SparkReadVector(stream, &m_vBox) && SparkReadColour(stream, m_au8StartA) && SparkReadColour(stream, m_au8StartB) &&
       SparkReadColour(stream, m_au8EndA) && SparkReadColour(stream, m_au8EndB) && stream->ReadValue(&m_u16Flags);
  if (!ok) {
    PC_LOG(Error, kSparkLog, "spark record cut off (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

// Writes the fields in the order Load reads them; a field added to one must be added at the same
// place in the other.
std::int32_t CKSparkFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  if (mode != 0) return 1;
  stream->WriteValue(m_fEmissionTime);
  stream->WriteTextureRef(m_pTexture);
  stream->WriteValue(m_u8BlendMode);
  SparkWritePair(stream, m_afSpeed);
  SparkWriteVector(stream, m_vAccelBase);
  SparkWriteVector(stream, m_vAccelRange);
  SparkWritePair(stream, m_afLife);
  SparkWritePair(stream, m_afInterval);
  stream->WriteValue(m_u8PerBurst);
  SparkWritePair(stream, m_afStartSizeBase);
  SparkWritePair(stream, m_afStartSizeRange);
  SparkWritePair(stream, m_afEndSizeBase);
  SparkWritePair(stream, m_afEndSizeRange);
  SparkWriteVector(stream, m_vDirBase);
  SparkWriteVector(stream, m_vDirRange);
  SparkWritePair(stream, m_afDrag);
  SparkWriteVector(stream, m_vBox);
  stream->Write(m_au8StartA, 4);
  stream->Write(m_au8StartB, 4);
  stream->Write(m_au8EndA, 4);
  stream->Write(m_au8EndB, 4);
  stream->WriteValue(m_u16Flags);
  return 1;
}

// Gives the data an identity placement, so a node started without a call to Place emits at the
// origin along the world axes.
std::int32_t CKSparkFxData::AfterLoad(std::uint32_t mode) {
  if (mode != 0) return 1;
  if (m_pPlacement == nullptr) m_pPlacement = CKMatrix::Create();
  if (m_pPlacement != nullptr) {
    MatrixSetIdentity(m_pPlacement);
    m_pPlacement->type = kGfxMatrixIdentityType;
  }
  return 1;
}

void CKSparkFxData::ReleaseData() {
  if (m_pPlacement != nullptr) CKMatrix::Destroy(m_pPlacement);
  m_pPlacement = nullptr;
  if (m_pTexture != nullptr) GfxTextureRelease(m_pTexture);
  m_pTexture = nullptr;
  CKFxData::ReleaseData();
}

// Copies the matrix, so the caller's need not outlive the call. If no matrix can be created, the
// placement is dropped silently.
void CKSparkFxData::SetPlacement(const CKMatrix& matrix) {
  if (m_pPlacement == nullptr) m_pPlacement = CKMatrix::Create();
  if (m_pPlacement != nullptr) *m_pPlacement = matrix;
}

// Stores the placement first because Start reads it from the data. Each node copies it at its
// start, so a later Place with another matrix does not move the waves of sparks already running.
// The new placement stays stored even when no node is free and null is returned.
CKSparkNodeFx* CKSparkFxData::Place(const CKMatrix& placement) {
  SetPlacement(placement);
  CKSrvFx* fx = CKSrvFx::Get();
  if (fx == nullptr) return nullptr;
  std::uint8_t count = 0;
  CKNodeFx** nodes = fx->FindFx(CKSparkNodeFx::kTypeId, &count, GetEventKey());
  for (std::uint8_t i = 0; nodes != nullptr && i < count; ++i) {
    CKNodeFx* node = nodes[i];
    // A node must be both idle and not taken: an idle one may still be held by an owner who means
    // to start it later.
    if (node == nullptr || !node->IsIdle() || node->IsTaken() || !node->IsKindOf(CKSparkNodeFx::kTypeId)) continue;
    node->SetData(this);
    node->SetOwner(this);
    node->Start();
    return static_cast<CKSparkNodeFx*>(node);
  }
  return nullptr;
}

// Answers 1 for messages it does not handle and 0 for the placing message, even if the payload
// gives no placement or no node is free.
std::int32_t CKSparkFxData::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId != kMsgPlace) return 1;
  CKMatrix placement{};
  MatrixSetIdentity(&placement);
  if (FxPlacementFromPayload(payload, &placement)) Place(placement);
  return 0;
}

// ---------------------------------------------------------------- node

CKSparkNodeFx::~CKSparkNodeFx() {
  if (m_pEmitter != nullptr) CKMatrix::Destroy(m_pEmitter);
}

std::int32_t CKSparkNodeFx::Load(CKStream* stream, std::uint32_t mode) {
  if (CKNode3dFx::Load(stream, mode) == 0) return 0;
  if (mode != 0) return 1;
  // Cleared first so that a cut-off record does not leave the node with its former list.
  m_pFirstSpark = nullptr;
  if (stream->ReadObjectRef(&m_pFirstSpark) < 4 || !stream->ReadValue(&m_u32Capacity)) {
    PC_LOG(Error, kSparkLog, "spark node record cut off (offset %d)", stream->Tell());
    return 0;
  }
  if (m_pEmitter == nullptr) m_pEmitter = CKMatrix::Create();
  return 1;
}

std::int32_t CKSparkNodeFx::Save(CKStream* stream, std::uint32_t mode) {
  CKNode3dFx::Save(stream, mode);
  if (mode != 0) return 1;
  stream->WriteObjectRef(m_pFirstSpark);
  stream->WriteValue(m_u32Capacity);
  return 1;
}

std::int32_t CKSparkNodeFx::Reset(std::uint32_t mode) {
  AddToSaveList(this);
  return CKNode3dFx::Reset(mode);
}

// Replaces the node's pool by the list that begins at the given spark; null just gives up the old
// pool. Sparks are linked to the node through m_pPool, which keeps two nodes from using the same
// spark. For a list A, B, C, m_Free becomes C, B, A, and Burst, which takes from the back, uses A
// first.
void CKSparkNodeFx::SetSparks(CKSpark* first) {
  // The old sparks are let go before the new list is walked; otherwise a list sharing sparks with
  // the old one would end at the first of them.
  for (CKSpark* spark : m_Free)
    if (spark->m_pPool == this) spark->m_pPool = nullptr;
  for (CKSpark* spark : m_Active)
    if (spark->m_pPool == this) spark->m_pPool = nullptr;
  m_Free.clear();
  m_Active.clear();
  m_u32ActiveCount = 0;
  m_pFirstSpark = first;
  // Each spark joins once: the list ends at a spark already in it (or in
  // another node's pool) and at anything that is not a spark.
  std::vector<CKSpark*> order;
  for (CKObject* object = first; object != nullptr;) {
    if (!object->IsKindOf(CKSpark::kTypeId)) {
      PC_LOG(Warn, kSparkLog, "spark list names an object of type %u; the list ends there", object->GetTypeId());
      break;
    }
    auto* spark = static_cast<CKSpark*>(object);
    if (spark->m_pPool != nullptr) {
      if (spark->m_pPool != this)
        PC_LOG(Warn, kSparkLog, "spark list runs into another node's sparks; the list ends there");
      break;
    }
    spark->m_pPool = this;
    order.push_back(spark);
    object = spark->m_pNext;
  }
  // The list's front is the back of m_Free.
  m_Free.assign(order.rbegin(), order.rend());
}

std::int32_t CKSparkNodeFx::AfterLoad(std::uint32_t mode) {
  if (mode != 0) return 1;
  // Load only stored the head of the list; the pool is built here, where the links between the
  // sparks can be followed.
  SetSparks(m_pFirstSpark);
  m_pGeometry = SparkFirstGeometry(m_pSceneObject);
  if (m_pGeometry != nullptr) {
    if (GfxAtomic* atomic = m_pGeometry->GetAtomic()) {
      atomic->m_BoundingSphere = GfxSphere{{0.0f, 0.0f, 0.0f}, kSparkUnboundedRadius};
      // Clearing the dirty bit keeps the sphere set above from being recomputed, and the world
      // bound is marked dirty so that it is rebuilt from the new sphere.
      atomic->m_Interpolator.m_i32Flags &= ~kGfxInterpolatorDirtySphere;
      atomic->m_Object.m_Header.m_u8PrivateFlags =
          static_cast<std::uint8_t>(atomic->m_Object.m_Header.m_u8PrivateFlags | kGfxAtomicPrivateWorldBoundDirty);
    }
    if (GfxParticleTankInfo* tank = SparkTank(m_pGeometry)) {
      // The two corners (0, 0) and (1, 1) show the whole texture on every spark.
      tank->m_afVtxTexCoords[0] = 0.0f;
      tank->m_afVtxTexCoords[1] = 0.0f;
      tank->m_afVtxTexCoords[2] = 1.0f;
      tank->m_afVtxTexCoords[3] = 1.0f;
      tank->m_u32UpdateFlags |= kSparkTankTexCoordsSet;
    }
  }
  return 1;
}

void CKSparkNodeFx::ReleaseData() {
  // Unlinks the sparks from this node, so another node's SetSparks can take them.
  SetSparks(nullptr);
  m_pGeometry = nullptr;
  if (m_pEmitter != nullptr) CKMatrix::Destroy(m_pEmitter);
  m_pEmitter = nullptr;
  CKNode3dFx::ReleaseData();
}

// Data of another kind is treated as null, with which Start stops at once and Update does nothing.
void CKSparkNodeFx::SetData(CKFxData* data) {
  m_pData = data != nullptr && data->IsKindOf(CKSparkFxData::kTypeId) ? static_cast<CKSparkFxData*>(data) : nullptr;
}

// Fills every moving field of a spark from the data's ranges, so nothing from its former life
// remains. Needs both m_pData and m_pEmitter; Start and Update check them before any burst.
void CKSparkNodeFx::Birth(CKSpark* spark) {
  const CKSparkFxData& d = *m_pData;
  const CKMatrix& e = *m_pEmitter;
  const float r1 = SparkSigned();
  const float r2 = SparkSigned();
  const float r3 = SparkSigned();
  spark->m_vPosition = *CKVector3::From(&e.pos);
  // The box holds full edge lengths centred on the emitter: with m_vBox.x = 4 the spark starts up
  // to 2 units to either side along the right row.
  AddScaledVector3(&spark->m_vPosition, CKVector3::From(&e.right), r1 * d.m_vBox.x / 2.0f);
  AddScaledVector3(&spark->m_vPosition, CKVector3::From(&e.up), r2 * d.m_vBox.y / 2.0f);
  AddScaledVector3(&spark->m_vPosition, CKVector3::From(&e.at), r3 * d.m_vBox.z / 2.0f);

  CKVector3 local{};
  local.z = d.m_vDirBase.z + SparkSigned() * d.m_vDirRange.z;
  local.y = d.m_vDirBase.y + SparkSigned() * d.m_vDirRange.y;
  local.x = d.m_vDirBase.x + SparkSigned() * d.m_vDirRange.x;
  // The direction is given in the emitter's space and turns with it. Normalizing leaves the ranges
  // to set only the spread, not the speed.
  e.TransformVectors(&spark->m_vDirection, &local, 1);
  NormalizeVector3(&spark->m_vDirection);

  // Unlike the direction, the acceleration is not transformed by the emitter, so a downward pull
  // stays downward however the emitter is turned.
  spark->m_vAcceleration.z = d.m_vAccelBase.z + SparkSigned() * d.m_vAccelRange.z;
  spark->m_vAcceleration.y = d.m_vAccelBase.y + SparkSigned() * d.m_vAccelRange.y;
  spark->m_vAcceleration.x = d.m_vAccelBase.x + SparkSigned() * d.m_vAccelRange.x;

  spark->m_afSize[1] = d.m_afStartSizeBase[1] + SparkSigned() * d.m_afStartSizeRange[1];
  spark->m_afSize[0] = d.m_afStartSizeBase[0] + SparkSigned() * d.m_afStartSizeRange[0];
  spark->m_fAge = 0.0f;
  // Base plus or minus range: 2 and 0.5 give a life between 1.5 and 2.5 seconds.
  spark->m_fLife = d.m_afLife[0] + SparkSigned() * d.m_afLife[1];
  float endSize[2];
  endSize[1] = d.m_afEndSizeBase[1] + SparkSigned() * d.m_afEndSizeRange[1];
  endSize[0] = d.m_afEndSizeBase[0] + SparkSigned() * d.m_afEndSizeRange[0];
  // A life of 0 or less dies at its first update: no rates to compute.
  const bool lives = spark->m_fLife > 0.0f;
  // The size reaches its end value when the life runs out: from 1 to 3 over 2 seconds is a rate of
  // 1 per second.
  for (int i = 0; i < 2; ++i) spark->m_afSizeRate[i] = lives ? (endSize[i] - spark->m_afSize[i]) / spark->m_fLife : 0.0f;
  spark->m_fSpeed = d.m_afSpeed[0] + SparkSigned() * d.m_afSpeed[1];
  spark->m_fDrag = d.m_afDrag[0] + SparkSigned() * d.m_afDrag[1];
  // A negative drag would make the spark faster with every step, so a range wider than its base is
  // cut at 0.
  if (spark->m_fDrag < 0.0f) spark->m_fDrag = 0.0f;

  std::uint8_t start[4];
  if ((d.m_u16Flags & kSparkRandomColour) != 0) {
    for (int c = 0; c < 4; ++c) {
      // Each channel draws its own mix, so the result can be a colour that does not lie on the
      // straight blend between A and B. Without the flag, only the A colours are used.
      const float q = SparkUnit();
      start[c] = static_cast<std::uint8_t>((1.0f - q) * d.m_au8StartA[c] + q * d.m_au8StartB[c]);
    }
    for (int c = 0; c < 4; ++c) {
      const float q = SparkUnit();
      spark->m_au8EndColour[c] = static_cast<std::uint8_t>((1.0f - q) * d.m_au8EndA[c] + q * d.m_au8EndB[c]);
    }
  } else {
    std::memcpy(start, d.m_au8StartA, 4);
    std::memcpy(spark->m_au8EndColour, d.m_au8EndA, 4);
  }
  std::memcpy(spark->m_au8Colour, start, 4);
  float d2 = 0.0f;
  for (int c = 0; c < 4; ++c) {
    spark->m_afColour[c] = start[c];
    const float delta = static_cast<float>(spark->m_au8EndColour[c]) - static_cast<float>(start[c]);
    d2 += delta * delta;
  }
  // The rate that covers the whole colour distance in one life. Fading only alpha from 255 to 0
  // over 2 seconds gives 255 / 2 / 255 = 0.5, so a step of dt 0.1 moves alpha by 12.75.
  spark->m_fFadeRate = lives ? std::sqrt(d2) / spark->m_fLife / 255.0f : 0.0f;
}

void CKSparkNodeFx::Burst(std::uint32_t count) {
  // A spark is taken only while the free list has one.
  for (std::uint32_t i = 0; i < count && !m_Free.empty(); ++i) {
    CKSpark* spark = m_Free.back();
    m_Free.pop_back();
    // New sparks go to the front, so m_Active runs from youngest to oldest and Update writes the
    // youngest to the tank first.
    m_Active.insert(m_Active.begin(), spark);
    ++m_u32ActiveCount;
    Birth(spark);
  }
}

void CKSparkNodeFx::Start() {
  // The idle flag is cleared before the data is checked; the early way out goes through Stop,
  // which sets it again and hides the node.
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagIdle);
  Show();
  if (m_pEmitter == nullptr) m_pEmitter = CKMatrix::Create();
  if (m_pData == nullptr || m_pEmitter == nullptr) {
    // Nothing to emit: back to the pool at once.
    Stop();
    return;
  }
  if (const CKMatrix* placement = m_pData->GetPlacement())
    *m_pEmitter = *placement;
  else
    MatrixSetIdentity(m_pEmitter);
  if (m_pGeometry != nullptr) {
    if (CMaterial* material = m_pGeometry->GetMaterial()) material->SetTexture(m_pData->m_pTexture);
    m_pGeometry->SetBlendMode(m_pData->m_u8BlendMode & 3u);
  }
  // The first burst does not wait for the timer. With a capacity of 20 and 30 sparks per burst it
  // asks for 20, and Burst takes fewer if the pool is smaller.
  Burst(m_u32Capacity < m_pData->m_u8PerBurst ? m_u32Capacity : m_pData->m_u8PerBurst);
  m_fBurstTimer = m_pData->m_afInterval[0] + SparkSigned() * m_pData->m_afInterval[1];
  m_fEmissionLeft = m_pData->m_fEmissionTime;
}

// m_Active ends with its oldest spark, which thus lands at the back of m_Free and is the first to
// be used again.
void CKSparkNodeFx::FreeAll() {
  // Every active spark goes to the free list's front, in list order.
  for (CKSpark* spark : m_Active) m_Free.push_back(spark);
  m_Active.clear();
  m_u32ActiveCount = 0;
}

// Also ends sparks that are still alive. Update calls it only after the last one has died, but a
// call from elsewhere cuts the effect off at once.
void CKSparkNodeFx::Stop() {
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagIdle);
  Hide();
  FreeAll();
  if (m_pGeometry != nullptr) {
    // The texture came from the data, so the idle node's material lets go of it; Start sets the
    // next one.
    if (CMaterial* material = m_pGeometry->GetMaterial()) material->SetTexture(nullptr);
    // With the count at 0 the tank no longer shows the particles of the finished run.
    if (SparkTank(m_pGeometry) != nullptr) GfxParticleTankSetCount(m_pGeometry->GetAtomic(), 0);
  }
}

void CKSparkNodeFx::Update(CKClock* frame) {
  if (IsIdle() || m_pData == nullptr || m_pEmitter == nullptr) return;
  const float dt = CKSceneNodeFx::ScaledStep(frame);
  GfxAtomic* atomic = m_pGeometry != nullptr ? m_pGeometry->GetAtomic() : nullptr;
  GfxParticleTankInfo* tank = SparkTank(m_pGeometry);
  GfxPTankLockStruct matrices{nullptr, 0};
  GfxPTankLockStruct colours{nullptr, 0};
  std::int32_t room = 0;
  // Without a tank the sparks still move, age and die with room at 0, so the node reaches its end
  // and stops as usual.
  if (tank != nullptr) {
    GfxParticleTankLock(atomic, &matrices, kGfxPTankMatrix, kGfxPTankLockWrite);
    GfxParticleTankLock(atomic, &colours, kGfxPTankColour, kGfxPTankLockWrite);
    room = tank->m_i32MaxPCount;
  }
  CKVector3 cameraAt{};
  CKVector3 cameraRight{};
  SparkCameraRows(&cameraAt, &cameraRight);

  std::int32_t written = 0;
  // Living sparks are moved down over the dead ones in the same pass, which keeps their order;
  // kept never passes i, so no unread entry is overwritten.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < m_Active.size(); ++i) {
    CKSpark* spark = m_Active[i];
    // Age is tested before the move and raised after it. With a life of 0.25 and dt 0.1 a spark is
    // moved at ages 0, 0.1 and 0.2, then freed in the fourth update. A life of 0 or less is freed
    // without a move.
    if (!(spark->m_fAge < spark->m_fLife)) {
      m_Free.push_back(spark);
      --m_u32ActiveCount;
      continue;
    }
    GfxMatrix matrix{};
    std::uint8_t colour[4];
    SparkMove(spark, dt, cameraAt, cameraRight, &matrix, colour);
    // Sparks beyond the tank's room are not written but still move and age.
    if (written < room) {
      if (matrices.m_pData != nullptr)
        std::memcpy(matrices.m_pData + static_cast<std::ptrdiff_t>(matrices.m_i32Stride) * written, &matrix,
                    sizeof(matrix));
      if (colours.m_pData != nullptr)
        std::memcpy(colours.m_pData + static_cast<std::ptrdiff_t>(colours.m_i32Stride) * written, colour, 4);
      ++written;
    }
    spark->m_fAge += dt;
    m_Active[kept++] = spark;
  }
  m_Active.resize(kept);

  if (tank != nullptr) {
    // A particle geometry is unlocked through its own method, any other directly through the
    // atomic.
    if (auto* particles = m_pGeometry->IsKindOf(CParticleGeometry::kTypeId) ? static_cast<CParticleGeometry*>(m_pGeometry)
                                                                            : nullptr)
      particles->UnlockTank();
    else
      GfxParticleTankUnlock(atomic);
    tank->m_u32UpdateFlags |= kSparkTankDataChanged;
    GfxParticleTankSetCount(atomic, static_cast<std::int32_t>(m_u32ActiveCount));
  }

  const std::uint16_t flags = m_pData->m_u16Flags;
  // The burst comes after the tank was filled and its count set, so new sparks are first moved and
  // drawn in the next update.
  if ((flags & kSparkOneBurst) == 0) {
    m_fBurstTimer -= dt;
    if (m_fBurstTimer < 0.0f && (m_fEmissionLeft > 0.0f || (flags & kSparkEndless) != 0)) {
      const std::uint32_t room8 = static_cast<std::uint8_t>(m_u32Capacity - m_u32ActiveCount);
      Burst(room8 < m_pData->m_u8PerBurst ? room8 : m_pData->m_u8PerBurst);
      // The timer starts afresh and drops the overshoot, so one update emits at most one burst,
      // however long dt is.
      m_fBurstTimer = m_pData->m_afInterval[0] + SparkSigned() * m_pData->m_afInterval[1];
    }
  }
  m_fEmissionLeft -= dt;
  // The node waits for the last spark to die, so those alive when emission ends live out their
  // time. With the one-burst flag the emission time does not matter.
  if (m_u32ActiveCount == 0 && (m_fEmissionLeft < 0.0f || (flags & kSparkOneBurst) != 0)) Stop();
}
