// CFogBoxNodeFx: the level record, the set-up and the per-frame simulation.
#include "render/fog_box_node_fx.h"

#include <cmath>
#include <cstring>

#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "core/runtime/random.h"
#include "core/io/stream.h"
#include "gfx/core/camera.h"
#include "gfx/world/atomic.h"
#include "gfx/world/particles/particle_tank.h"
#include "platform/os/log.h"
#include "render/detail/node_fx_tank.h"
#include "render/geometry.h"
#include "render/renderer.h"

namespace {

constexpr const char* kFogLog = "effects";
constexpr float kFogTwoPi = 6.28318530f;
constexpr float kFogDegreesToRadians = 0.01745329f;
constexpr float kFogUnboundedRadius = 100000.0f;

// Treats the two colours as points in four dimensions, alpha included, so the result runs from 0
// to 510 (the square root of 4 x 255 x 255). StepColour measures its remaining way and its speed
// in these units.
float Distance4(const std::uint8_t a[4], const std::uint8_t b[4]) {
  float sum = 0.0f;
  for (int c = 0; c < 4; ++c) {
    const float d = static_cast<float>(a[c]) - static_cast<float>(b[c]);
    sum += d * d;
  }
  return std::sqrt(sum);
}

// Small exponents go by repeated multiplication, larger ones by std::pow. Exponent 3 gives u * u *
// u from two passes of the loop; exponent 0 gives 1, so a near fade with that exponent leaves
// alpha unscaled inside its band.
float PowerOf(float u, std::uint8_t exponent) {
  if (exponent == 0) return 1.0f;
  if (exponent <= 7) {
    float r = u;
    for (std::uint8_t i = 1; i < exponent; ++i) r *= u;
    return r;
  }
  return std::pow(u, static_cast<float>(exponent));
}

}  // namespace

CFogBoxNodeFx::~CFogBoxNodeFx() { FreeTables(); }

// Shared by the destructor, ReleaseData, the start of Load and Load's failure path, so it has to
// cope with tables that are half built. The counts go to 0 at the end, so a second call skips the
// placement loop.
void CFogBoxNodeFx::FreeTables() {
  FxFreeArray(m_pColours);
  FxFreeArray(m_pParticles);
  FxFreeArray(m_pRotations);
  FxFreeArray(m_pRingStart);
  FxFreeArray(m_pRingSpeed);
  FxFreeArray(m_pGridBase);
  FxFreeArray(m_pStreamDrift);
  FxFreeArray(m_pDistances);
  FxFreeArray(m_pOrder);
  FxFreeArray(m_pStaticAlpha);
  FxFreeArray(m_ppVisible);
  // The placements own their matrices, so these go before the array that holds the pointers. The
  // null test covers a placement whose matrix could not be created while loading.
  for (std::uint32_t i = 0; m_pPlacements != nullptr && i < m_u32Placements; ++i)
    if (m_pPlacements[i].m_pMatrix != nullptr) CKMatrix::Destroy(m_pPlacements[i].m_pMatrix);
  FxFreeArray(m_pPlacements);
  m_u32Placements = m_u32Active = m_u32Particles = m_u32Slots = 0;
}

void CFogBoxNodeFx::ReleaseData() {
  CNode::ReleaseData();
  FreeTables();
}

std::int32_t CFogBoxNodeFx::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  // Answers 0 for the two messages handled here and 1 for others. The messages set just the ramp's
  // target and rate; Update then moves the value, and does so in mode 3 alone, where Simulate
  // multiplies it into alpha.
  if (messageId == kFogBoxMessageOn || messageId == kFogBoxMessageOff) {
    m_Ramp.m_fTarget = messageId == kFogBoxMessageOn ? m_fOnIntensity : 0.0f;
    m_Ramp.m_fRate = 1.0f;
    return 0;
  }
  return 1;
}

// Reads the record in exactly the order Save writes it, checking counts before they size an
// allocation or a loop. A failure logs the record's offset, frees the tables and answers 0. The
// run-time tables (colours, order, distances, rotations) are left to AfterLoad.
std::int32_t CFogBoxNodeFx::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKSceneNodeFx::Load(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  FreeTables();
  const std::int32_t at = stream->Tell();
  auto fail = [&](const char* what) {
    PC_LOG(Error, kFogLog, "fog box record at offset %d: %s", at, what);
    FreeTables();
    return 0;
  };
  // Takes 64 bits so that a large count cannot wrap: 0x04000000 placements of 64 bytes are 2^32
  // bytes, which would read as 0 in 32 bits and pass.
  auto fits = [&](std::uint64_t bytes) { return bytes <= static_cast<std::uint64_t>(stream->GetRemaining()); };
  std::uint32_t active = 0, placements = 0;
  if (!stream->ReadValue(&active) || !stream->ReadValue(&placements)) return fail("cut off");
  if (active > placements) return fail("more active placements than placements");
  if (!fits(static_cast<std::uint64_t>(placements) * 64u)) return fail("placement matrices do not fit the record");
  m_pPlacements = FxAllocArray<FogBoxPlacement>(placements);
  m_ppVisible = FxAllocArray<FogBoxPlacement*>(placements);
  // A null result counts as a failure only when something was asked for; a record with no
  // placements is valid.
  if (placements > 0 && (m_pPlacements == nullptr || m_ppVisible == nullptr)) return fail("no memory for placements");
  // Set before the matrices are made, so that a failure inside the loop lets FreeTables reach
  // those already created.
  m_u32Placements = placements;
  for (std::uint32_t i = 0; i < placements; ++i) {
    FogBoxPlacement& placement = m_pPlacements[i];
    placement = FogBoxPlacement{CKMatrix::Create(), 0, 1.0f, 0.0f, nullptr};
    if (placement.m_pMatrix == nullptr) return fail("no matrix for a placement");
    if (!placement.m_pMatrix->Load(stream)) return fail("placement matrix cut off");
  }
  m_u32Active = active;
  stream->ReadTextureRef(&m_pTexture, false);
  std::uint32_t particles = 0, slots = 0, words = 0;
  bool ok = stream->ReadValue(&m_u8Mode) && stream->ReadValue(&m_u8Blend) && stream->Read(m_au8Grid, 3) == 3 &&
            stream->ReadValue(&particles) && stream->ReadValue(&slots) && stream->ReadValue(&m_u32Total) &&
            stream->Read(&m_Half, 12) == 12 && stream->ReadValue(&m_fFramePeriod) && stream->ReadValue(&words);
  if (!ok) return fail("cut off");
  // The count is in words, two to a rectangle, so 72 words are the 36 rectangles the array holds.
  if (words > 2 * kFogBoxMaxRectangles) return fail("more than 36 texture rectangles");
  // The order, distance and alpha tables are indexed by placement x particles + particle. With 3
  // active placements of 50 particles the last index is 149, so at least 150 slots are needed.
  if (slots < static_cast<std::uint64_t>(active) * particles) return fail("fewer slots than placements x particles");
  // FogBoxOrder keeps the particle's index in 16 bits.
  if (particles > 0xFFFF) return fail("more particles than an order record names");
  // AfterLoad walks the grid and writes one particle per cell, so the product must match the
  // table's size: a 4 x 3 x 5 grid needs exactly 60 particles.
  if (m_u8Mode == 2 && static_cast<std::uint32_t>(m_au8Grid[0]) * m_au8Grid[1] * m_au8Grid[2] != particles)
    return fail("the grid does not hold the particle count");
  m_u32Rectangles = words / 2;
  for (std::uint32_t i = 0; i < m_u32Rectangles && ok; ++i) ok = stream->Read(m_aRectangles[i], 16) == 16;
  ok = ok && stream->Read(m_au8Sequence, static_cast<std::int32_t>(m_u32Rectangles)) ==
                 static_cast<std::int32_t>(m_u32Rectangles);
  ok = ok && stream->ReadValue(&m_u8Columns) && stream->ReadValue(&m_u8Rows) && stream->ReadValue(&m_u32KeysInUse) &&
       stream->ReadValue(&m_u32KeysStored);
  if (!ok) return fail("cut off in the texture frames");
  if (m_u32KeysStored > kFogBoxMaxKeys) return fail("more than 8 colour keys");
  for (std::uint32_t i = 0; i < m_u32KeysStored && ok; ++i) ok = stream->Read(&m_aKeys[i], 16) == 16;
  if (!ok) return fail("colour keys cut off");
  m_u32Particles = particles;
  m_u32Slots = slots;
  // Allocated in mode 1 too, although that mode stores no particle records, because Simulate takes
  // a reference to the particle before it looks at the mode.
  m_pParticles = FxAllocArray<CKFollowPoint>(particles);
  if (particles > 0 && m_pParticles == nullptr) return fail("no memory for the particles");
  if (m_u8Mode != 1) {
    if (!fits(static_cast<std::uint64_t>(particles) * 28u)) return fail("particle records do not fit the record");
    // 28 bytes are the current point, the target point (12 each) and the speed (4).
    for (std::uint32_t i = 0; i < particles && ok; ++i) ok = stream->Read(&m_pParticles[i], 28) == 28;
  }
  ok = ok && stream->ReadValue(&m_fDriftBase) && stream->ReadValue(&m_fDriftRandom) &&
       stream->ReadValue(&m_fSpinBase) && stream->ReadValue(&m_fSpinRandom) && stream->ReadValue(&m_fAngleBase) &&
       stream->ReadValue(&m_fAngleRandom);
  if (!ok) return fail("cut off in the particles");
  if (m_u8Mode == 1) {
    // Two floats per particle, stored as two whole tables: first the start angles, then the
    // speeds. They are read to keep the stream in step; AfterLoad computes both afresh.
    if (!fits(static_cast<std::uint64_t>(particles) * 8u)) return fail("ring tables do not fit the record");
    m_pRingStart = FxAllocArray<float>(particles);
    m_pRingSpeed = FxAllocArray<float>(particles);
    if (particles > 0 && (m_pRingStart == nullptr || m_pRingSpeed == nullptr)) return fail("no memory for the ring");
    for (std::uint32_t i = 0; i < particles && ok; ++i) ok = stream->ReadValue(&m_pRingStart[i]);
    for (std::uint32_t i = 0; i < particles && ok; ++i) ok = stream->ReadValue(&m_pRingSpeed[i]);
  }
  // The radius read here does not last either, since AfterLoad derives it from the box and the
  // particle size.
  ok = ok && stream->ReadValue(&m_fGridJitter) && stream->ReadValue(&m_u32Reserved) &&
       stream->ReadValue(&m_fRollSpeed) && stream->ReadValue(&m_fOnIntensity) &&
       stream->ReadValue(&m_Ramp.m_fTarget) && stream->ReadValue(&m_Ramp.m_fRate) &&
       stream->ReadValue(&m_Ramp.m_fValue) && stream->Read(m_afSideDrift, 16) == 16 &&
       stream->ReadValue(&m_fWidth) && stream->ReadValue(&m_fHeight) && stream->ReadValue(&m_fRadius) &&
       stream->ReadValue(&m_fNearDistance) && stream->ReadValue(&m_fNearRange) && stream->ReadValue(&m_u8NearExponent);
  if (!ok) return fail("cut off after the particles");
  if (!fits(slots)) return fail("the alpha table does not fit the record");
  m_pStaticAlpha = FxAllocArray<std::uint8_t>(slots);
  if (slots > 0 && m_pStaticAlpha == nullptr) return fail("no memory for the alpha table");
  if (slots > 0 && stream->Read(m_pStaticAlpha, static_cast<std::int32_t>(slots)) != static_cast<std::int32_t>(slots))
    return fail("alpha table cut off");
  return 1;
}

// Must stay in step with Load, field by field and mode by mode: particle records are left out in
// mode 1, and the ring tables appear in mode 1 alone.
std::int32_t CFogBoxNodeFx::Save(CKStream* stream, std::uint32_t mode) {
  CKSceneNodeFx::Save(stream, mode);
  if (mode != kModeLevel) return 1;
  stream->WriteValue(m_u32Active);
  stream->WriteValue(m_u32Placements);
  for (std::uint32_t i = 0; i < m_u32Placements; ++i) m_pPlacements[i].m_pMatrix->Save(stream);
  stream->WriteTextureRef(m_pTexture);
  stream->WriteValue(m_u8Mode);
  stream->WriteValue(m_u8Blend);
  stream->Write(m_au8Grid, 3);
  stream->WriteValue(m_u32Particles);
  stream->WriteValue(m_u32Slots);
  stream->WriteValue(m_u32Total);
  stream->Write(&m_Half, 12);
  stream->WriteValue(m_fFramePeriod);
  // The full arrays are written whatever number was loaded, so the count is the fixed 72 words and
  // all 36 rectangles and 36 sequence bytes must follow. The colour keys are handled the same way
  // with their maximum.
  stream->WriteValue(static_cast<std::uint32_t>(2 * kFogBoxMaxRectangles));
  stream->Write(m_aRectangles, static_cast<std::int32_t>(sizeof m_aRectangles));
  stream->Write(m_au8Sequence, static_cast<std::int32_t>(kFogBoxMaxRectangles));
  stream->WriteValue(m_u8Columns);
  stream->WriteValue(m_u8Rows);
  stream->WriteValue(m_u32KeysInUse);
  stream->WriteValue(kFogBoxMaxKeys);
  for (const FogBoxKey& key : m_aKeys) stream->Write(&key, 16);
  if (m_u8Mode != 1)
    for (std::uint32_t i = 0; i < m_u32Particles; ++i) stream->Write(&m_pParticles[i], 28);
  for (float value : {m_fDriftBase, m_fDriftRandom, m_fSpinBase, m_fSpinRandom, m_fAngleBase, m_fAngleRandom})
    stream->WriteValue(value);
  if (m_u8Mode == 1) {
    for (std::uint32_t i = 0; i < m_u32Particles; ++i) stream->WriteValue(m_pRingStart[i]);
    for (std::uint32_t i = 0; i < m_u32Particles; ++i) stream->WriteValue(m_pRingSpeed[i]);
  }
  stream->WriteValue(m_fGridJitter);
  stream->WriteValue(m_u32Reserved);
  for (float value : {m_fRollSpeed, m_fOnIntensity, m_Ramp.m_fTarget, m_Ramp.m_fRate, m_Ramp.m_fValue,
                      m_afSideDrift[0], m_afSideDrift[1], m_afSideDrift[2], m_afSideDrift[3], m_fWidth, m_fHeight,
                      m_fRadius, m_fNearDistance, m_fNearRange})
    stream->WriteValue(value);
  stream->WriteValue(m_u8NearExponent);
  if (m_u32Slots > 0) stream->Write(m_pStaticAlpha, static_cast<std::int32_t>(m_u32Slots));
  return 1;
}

// One random fraction serves all four channels, so the result lies on the straight line between
// the key's colours A and B. With A red 100, B red 200 and a fraction of 0.25 the red is 125, and
// the other channels are a quarter of the way too.
void CFogBoxNodeFx::RandomBlend(std::uint32_t key, std::uint8_t out[4]) const {
  const FogBoxKey& k = m_aKeys[key];
  const float t = FxRandomFraction();
  for (int c = 0; c < 4; ++c)
    out[c] = static_cast<std::uint8_t>(static_cast<float>(k.m_au8A[c]) +
                                       t * (static_cast<float>(k.m_au8B[c]) - static_cast<float>(k.m_au8A[c])));
}

// The random part may exceed the base, so negative results are cut to 0: base 1, spread 2 and a
// random -0.8 would give -0.6. The ring speeds in AfterLoad skip this cut and may be negative,
// which turns a particle the other way.
float CFogBoxNodeFx::DriftSpeed() const {
  const float speed = m_fDriftBase + FxRandomSigned() * m_fDriftRandom;
  return speed < 0.0f ? 0.0f : speed;
}

// With world set and a placement given, the point leaves here already through the placement's
// matrix, and the placement's scale stretches the box along z. Otherwise it stays in box
// coordinates and Update applies the matrix later. The two cases must agree with the world test in
// Update, or the matrix is applied twice or not at all.
void CFogBoxNodeFx::ScatterInBox(CKVector3* out, const FogBoxPlacement* placement, bool world) const {
  const float scale = world && placement != nullptr ? placement->m_fScale : 1.0f;
  CKVector3 local(FxRandomSigned() * m_Half.x, FxRandomSigned() * m_Half.y, FxRandomSigned() * m_Half.z * scale);
  if (world && placement != nullptr)
    placement->m_pMatrix->TransformPoints(out, &local, 1);
  else
    *out = local;
}

// Needs a successful Load and a particle geometry with its tank. It allocates the run-time tables,
// sets the tank's fixed properties, then places and colours the particles by mode. On failure it
// answers 0; if that leaves m_pOrder null, Update passes straight on to the children.
std::int32_t CFogBoxNodeFx::AfterLoad(std::uint32_t mode) {
  CKSceneNodeFx::AfterLoad(mode);
  if (mode != kModeLevel) return 1;
  CParticleGeometry* geometry = FirstParticleGeometry();
  GfxAtomic* tank = geometry != nullptr ? geometry->GetAtomic() : nullptr;
  GfxParticleTankInfo* info = tank != nullptr ? GfxParticleTankGetData(tank) : nullptr;
  const std::uint32_t P = m_u32Particles;
  // Room for one placement's particles is enough here. Update checks the capacity again for each
  // further placement it adds.
  if (info == nullptr || P > static_cast<std::uint32_t>(info->m_i32MaxPCount)) {
    PC_LOG(Error, kFogLog, "fog box: %u particles and no tank that holds them", P);
    return 0;
  }
  // The half diagonal of the box plus that of one particle, because a particle centred on a corner
  // sticks out of the box. Half sizes (3, 4, 12) give 13, a 3 x 4 particle adds 2.5, so the radius
  // is 15.5.
  const float half = std::sqrt(m_Half.x * m_Half.x + m_Half.y * m_Half.y + m_Half.z * m_Half.z);
  m_fRadius = half + 0.5f * std::sqrt(m_fWidth * m_fWidth + m_fHeight * m_fHeight);
  // A range of 0 leaves no fade band.
  m_fInvNearRange = m_fNearRange > 0.0f ? 1.0f / m_fNearRange : 0.0f;
  // Lies before any time of 0 or more, so the first Update that animates picks a frame at once.
  m_fNextFrameTime = -1.0f;
  // Colours belong to the particle and are shared by the placements. Distances and order are held
  // per placement, since each box is sorted against the camera on its own.
  m_pColours = FxAllocArray<FogBoxColour>(P);
  m_pDistances = FxAllocArray<float>(m_u32Slots);
  m_pOrder = FxAllocArray<FogBoxOrder>(m_u32Slots);
  // Pairs of floats: the angle at 2j and its speed at 2j + 1, both in degrees. The stream drift
  // table is paired likewise, with amplitude first and angular rate second.
  if ((m_u32Flags & kFogBoxRotation) != 0) m_pRotations = FxAllocArray<float>(2 * static_cast<std::size_t>(P));
  if (m_u8Mode == 2) m_pGridBase = FxAllocArray<CKVector3>(P);
  if (m_u8Mode == 3) m_pStreamDrift = FxAllocArray<float>(2 * static_cast<std::size_t>(P));
  if (P > 0 && (m_pColours == nullptr || m_pDistances == nullptr || m_pOrder == nullptr)) {
    PC_LOG(Error, kFogLog, "fog box: no memory for %u particles", P);
    return 0;
  }
  // Starts with particle j in slot j for each active placement. For placement 2 with 50 particles,
  // particle 7 has its entry at 107.
  for (std::uint32_t i = 0; i < m_u32Active; ++i)
    for (std::uint32_t j = 0; j < P; ++j) m_pOrder[i * P + j] = FogBoxOrder{j, static_cast<std::uint16_t>(j)};
  tank->m_BoundingSphere.m_fRadius = kFogUnboundedRadius;
  info->m_afSize[0] = m_fWidth;
  info->m_afSize[1] = m_fHeight;
  // The size is one value for the whole tank, so the change is marked after both numbers are in
  // place.
  FxTankMarkChanged(info, kFxTankConstSize);
  FxTankSetTextureWindow(info, 0.0f, 0.0f, 1.0f, 1.0f);
  if (m_pTexture != nullptr) FxTankSetTexture(tank, m_pTexture);
  geometry->SetBlendMode(m_u8Blend & 3u);
  if (m_pRotations != nullptr)
    for (std::uint32_t j = 0; j < P; ++j) {
      m_pRotations[2 * j + 1] = m_fSpinBase + FxRandomSigned() * m_fSpinRandom;
      m_pRotations[2 * j] = m_fAngleBase + FxRandomSigned() * m_fAngleRandom;
    }
  FxTankArray positions(tank, kGfxPTankPosition);
  const bool world = (m_u32Flags & kFogBoxWorldSpace) != 0;
  switch (m_u8Mode) {
    case 0:
    case 3:
      for (std::uint32_t j = 0; j < P; ++j) {
        CKFollowPoint& particle = m_pParticles[j];
        // Mode 0 in world space scatters in the first placement, the others in box coordinates.
        ScatterInBox(&particle.m_Current, m_u8Mode == 0 && world && m_u32Placements > 0 ? &m_pPlacements[0] : nullptr,
                     m_u8Mode == 0 && world);
        // A target equal to the current point counts as arrived, so in mode 0 the first Simulate
        // draws a real target.
        particle.m_Target = particle.m_Current;
        particle.m_fSpeed = DriftSpeed();
        // Replaces the scattered point with one on the entry face, and so has to run before the
        // position is written to the tank.
        if (m_u8Mode == 3) RestartStream(j);
        positions.Set(j, particle.m_Current);
      }
      break;
    case 1:
      for (std::uint32_t j = 0; j < P; ++j) {
        // Spaces the particles evenly round the circle: with 4 particles, number 1 starts at a
        // quarter turn, about 1.57 radians.
        m_pRingStart[j] = static_cast<float>(j) * kFogTwoPi / static_cast<float>(P);
        m_pRingSpeed[j] = m_fDriftBase + FxRandomSigned() * m_fDriftRandom;
      }
      break;
    case 2: {
      const std::uint32_t n[3] = {m_au8Grid[0], m_au8Grid[1], m_au8Grid[2]};
      // Spreads count points from -h to h with both ends included: 5 points and h 2 give -2, -1,
      // 0, 1, 2. A single point sits in the middle, which also avoids dividing by 0.
      auto along = [](std::uint32_t i, std::uint32_t count, float h) {
        return count <= 1 ? 0.0f : -h + 2.0f * h * static_cast<float>(i) / static_cast<float>(count - 1);
      };
      std::uint32_t j = 0;
      // The z index runs fastest, so cell (x, y, z) is particle (x * n[1] + y) * n[2] + z: in a 2
      // x 3 x 4 grid, cell (1, 2, 3) is number 23.
      for (std::uint32_t x = 0; x < n[0]; ++x)
        for (std::uint32_t y = 0; y < n[1]; ++y)
          for (std::uint32_t z = 0; z < n[2]; ++z, ++j) {
            const CKVector3 point(along(x, n[0], m_Half.x), along(y, n[1], m_Half.y), along(z, n[2], m_Half.z));
            m_pGridBase[j] = point;
            m_pParticles[j] = CKFollowPoint{point, point, DriftSpeed()};
            for (std::uint32_t i = 0; i < m_u32Active; ++i) positions.Set(i * P + j, point);
          }
      break;
    }
    default:
      // The remaining modes keep the points from the record; Simulate does not move them.
      for (std::uint32_t j = 0; j < P; ++j) positions.Set(j, m_pParticles[j].m_Current);
      break;
  }
  // Colours: the key table by height in mode 4, else a random blend of key j mod keys.
  const std::uint32_t keys = KeysInUse();
  FxTankArray colours(tank, kGfxPTankColour);
  for (std::uint32_t j = 0; j < P && keys > 0; ++j) {
    FogBoxColour& colour = m_pColours[j];
    if (m_u8Mode == 4) {
      // Maps height -Half.y to Half.y onto 0 to 1 and then onto the key table. With Half.y 2, y 1
      // and 3 keys, g is 0.75 and the place 1.5, halfway from key 1 to key 2. At the very top k1
      // stays on the last key instead of running past it.
      const float y = m_pParticles[j].m_Current.y;
      float g = m_Half.y != 0.0f ? (y + m_Half.y) / m_Half.y * 0.5f : 0.0f;
      g = g < 0.0f ? 0.0f : g > 1.0f ? 1.0f : g;
      const float at = g * static_cast<float>(keys - 1);
      const std::uint32_t k0 = static_cast<std::uint32_t>(at);
      const std::uint32_t k1 = k0 + 1 < keys ? k0 + 1 : k0;
      const float f = at - static_cast<float>(k0);
      for (int c = 0; c < 4; ++c)
        colour.m_au8Current[c] = static_cast<std::uint8_t>(m_aKeys[k0].m_au8A[c] +
                                                           f * (m_aKeys[k1].m_au8A[c] - m_aKeys[k0].m_au8A[c]));
    } else {
      colour.m_u32Key = j % keys;
      RandomBlend(colour.m_u32Key, colour.m_au8Current);
    }
    // Equal current and target colours make the first StepColour choose a new target straight
    // away.
    std::memcpy(colour.m_au8Target, colour.m_au8Current, 4);
    for (int c = 0; c < 4; ++c) colour.m_afCurrent[c] = colour.m_au8Current[c];
    colour.m_fSpeed = 0.0f;
    colours.SetBytes(j, colour.m_au8Current, 4);
  }
  if (m_u8Mode == 0)
    for (std::uint32_t i = 0; i < m_u32Placements; ++i) m_pPlacements[i].m_u32State = 0;
  // Comes after the loops over the active placements, which need the record's count to fill their
  // order entries.
  if ((m_u32Flags & kFogBoxStartHidden) != 0) m_u32Active = 0;
  GfxParticleTankUnlock(tank);
  return 1;
}

// Scatters the particles afresh inside one placement. It applies to mode 0 in world space alone,
// because there the stored points already include a placement's matrix and do not follow when the
// box moves. Setting the target to the new point stops the particle from heading back to its old
// one.
void CFogBoxNodeFx::RespawnParticles(std::uint32_t flag, std::uint32_t placement) {
  if (m_u8Mode != 0 || (m_u32Flags & kFogBoxWorldSpace) == 0 || flag == 0 || placement >= m_u32Placements) return;
  for (std::uint32_t j = 0; j < m_u32Particles; ++j) {
    ScatterInBox(&m_pParticles[j].m_Current, &m_pPlacements[placement], true);
    m_pParticles[j].m_Target = m_pParticles[j].m_Current;
  }
}

// Puts the particle at a random point of the -z face, aimed straight at the +z face, with a new
// speed. AfterLoad uses it for the first start and Simulate each time a particle reaches the far
// end.
void CFogBoxNodeFx::RestartStream(std::uint32_t p) {
  CKFollowPoint& particle = m_pParticles[p];
  particle.m_Current = CKVector3(FxRandomSigned() * m_Half.x, FxRandomSigned() * m_Half.y, -m_Half.z);
  particle.m_Target = CKVector3(particle.m_Current.x, particle.m_Current.y, m_Half.z);
  particle.m_fSpeed = DriftSpeed();
  if (m_pStreamDrift == nullptr || (m_afSideDrift[0] == 0.0f && m_afSideDrift[1] == 0.0f)) return;
  float a = m_afSideDrift[0] + FxRandomSigned() * m_afSideDrift[1];
  float f = m_afSideDrift[2] + FxRandomSigned() * m_afSideDrift[3];
  // The swing stays inside the box.
  const float room = std::fmin(m_Half.x - std::fabs(particle.m_Current.x), m_Half.y - std::fabs(particle.m_Current.y));
  // The swing is a circle of radius |a| about the particle's path, so it is cut to the distance to
  // the nearest side. With half sizes 5 and 3 and a start at (4, 1) the room is 1, and an
  // amplitude of -1.5 becomes -1, keeping its sign.
  if (std::fabs(a) > room) a = room > 0.0f ? std::copysign(room, a) : 0.0f;
  if (a == 0.0f) f = 0.0f;
  m_pStreamDrift[2 * p] = a;
  m_pStreamDrift[2 * p + 1] = f;
}

// Moves the colour toward its target by a constant distance per second. With fewer than two keys
// there is nothing to move between and the colour stays as it is.
void CFogBoxNodeFx::StepColour(FogBoxColour* colour, float dt) {
  const std::uint32_t keys = KeysInUse();
  if (keys < 2) return;
  if (std::memcmp(colour->m_au8Current, colour->m_au8Target, 4) != 0) {
    // The speed is stored divided by 255 and multiplied back here. A distance of 100 over 2 s
    // gives a speed of 100 / 510, and a step of 0.02 s then covers 1 unit.
    const float step = dt * colour->m_fSpeed * 255.0f;
    const float distance = Distance4(colour->m_au8Current, colour->m_au8Target);
    if (distance < step) {
      std::memcpy(colour->m_au8Current, colour->m_au8Target, 4);
      for (int c = 0; c < 4; ++c) colour->m_afCurrent[c] = colour->m_au8Target[c];
    } else {
      for (int c = 0; c < 4; ++c) {
        // The float copy keeps the fractions. Slow changes move less than one unit per frame, and
        // working on the bytes alone would lose them to truncation.
        colour->m_afCurrent[c] += (colour->m_au8Target[c] - colour->m_afCurrent[c]) * (step / distance);
        colour->m_au8Current[c] = static_cast<std::uint8_t>(colour->m_afCurrent[c]);
      }
    }
  }
  if (std::memcmp(colour->m_au8Current, colour->m_au8Target, 4) != 0) return;
  // Arrived: the next key, and a target drawn from the one after it.
  const std::uint32_t k = (colour->m_u32Key + 1) % keys;
  colour->m_u32Key = k;
  RandomBlend((k + 1) % keys, colour->m_au8Target);
  std::uint8_t from[4];
  RandomBlend(k, from);
  float factor = 1.0f + FxRandomSigned() * m_aKeys[k].m_fRandomness;
  if (factor == 0.0f) factor = 1e-6f;
  const float time = std::fabs(factor) * m_aKeys[k].m_fDuration * 255.0f;
  // The speed comes from a fresh blend of key k rather than from the current colour, so the time
  // taken is near the key's duration but not exactly it.
  colour->m_fSpeed = time > 0.0f ? Distance4(from, colour->m_au8Target) / time : 0.0f;
}

// Brings back a particle that has left the fade volume. Current and target both go through the
// placement's matrix, as mode 0 in world space stores them, and alpha 0 hides the jump in this
// frame.
void CFogBoxNodeFx::Reposition(CKFollowPoint* particle, const FogBoxPlacement* placement, std::uint8_t* alpha) {
  // One of the six faces, a random point on it; the target a step inward.
  const std::uint32_t face = static_cast<std::uint32_t>(RandomInt()) % 6;
  const float scale = placement->m_fScale;
  const float h[3] = {m_Half.x, m_Half.y, m_Half.z * scale};
  // Faces pair up by axis, odd ones on the negative side: face 5 is axis 2 with sign -1, the -z
  // face.
  const std::uint32_t axis = face / 2;
  const float sign = (face & 1) != 0 ? -1.0f : 1.0f;
  float local[3], target[3];
  for (std::uint32_t a = 0; a < 3; ++a) {
    local[a] = a == axis ? sign * h[a] : FxRandomSigned() * h[a];
    // Along the face's axis the target moves inward, along the other two to either side, each by a
    // share of Half.x. On the -z face at -6, with Half.x 3 and a fraction of 0.5, the target's z
    // is -4.5.
    target[a] = a == axis ? local[a] - sign * FxRandomFraction() * m_Half.x
                          : local[a] + FxRandomSigned() * m_Half.x;
  }
  const CKVector3 l(local[0], local[1], local[2]), t(target[0], target[1], target[2]);
  placement->m_pMatrix->TransformPoints(&particle->m_Current, &l, 1);
  placement->m_pMatrix->TransformPoints(&particle->m_Target, &t, 1);
  *alpha = 0;
}

// Advances one particle and gives its position; alpha comes in holding the colour's own value and
// is changed in modes 0 and 3. The position is in box coordinates except in mode 0 with world
// space, where the placement's matrix is already in it.
void CFogBoxNodeFx::Simulate(std::uint32_t p, float dt, const FogBoxPlacement* first, CKVector3* position,
                             std::uint8_t* alpha) {
  CKFollowPoint& particle = m_pParticles[p];
  const bool world = (m_u32Flags & kFogBoxWorldSpace) != 0;
  switch (m_u8Mode) {
    case 0:
      particle.Update(dt);
      // The exact comparison relies on the follow point landing on its target rather than close to
      // it.
      if (particle.m_Current.x == particle.m_Target.x && particle.m_Current.y == particle.m_Target.y &&
          particle.m_Current.z == particle.m_Target.z) {
        if (world) {
          // The new target is relative to where the particle is, so it may wander out of the box;
          // the volume test below catches that. Without world space, targets are drawn inside the
          // box and no test is needed.
          particle.m_Target = CKVector3(particle.m_Current.x + FxRandomSigned() * m_Half.x,
                                        particle.m_Current.y + FxRandomSigned() * m_Half.x,
                                        particle.m_Current.z + FxRandomSigned() * m_Half.x);
        } else {
          ScatterInBox(&particle.m_Target, nullptr, false);
        }
      }
      if (world) {
        // The fade volume: a segment along the placement's z axis.
        const float scale = first->m_fScale;
        const CKVector3 endsLocal[2] = {CKVector3(0, 0, -m_Half.z * scale), CKVector3(0, 0, m_Half.z * scale)};
        CKVector3 ends[2];
        first->m_pMatrix->TransformPoints(ends, endsLocal, 2);
        CKVector3 axis, rel;
        GetVector3Difference(&axis, &ends[1], &ends[0]);
        GetVector3Difference(&rel, &particle.m_Current, &ends[0]);
        const float lengthSq = axis.x * axis.x + axis.y * axis.y + axis.z * axis.z;
        // The particle's place along the axis, 0 at one end and 1 at the other; an axis without
        // length gives 0 instead of a division by 0.
        const float t = lengthSq > 0.0f ? (rel.x * axis.x + rel.y * axis.y + rel.z * axis.z) / lengthSq : 0.0f;
        CKVector3 nearest = ends[0];
        AddScaledVector3(&nearest, &axis, t);
        const float d = Vec3Distance(&nearest, &particle.m_Current);
        // Within Half.x of the axis a particle fades; from there to 1.41 times that it lives on
        // unseen, so it can drift back; beyond that or past an end it is repositioned.
        if (t >= 0.0f && t <= 1.0f && d <= m_Half.x * 1.4142135f) {
          if (d > m_Half.x) {
            *alpha = 0;
          } else if (m_Half.x > 0.0f) {
            // The smaller of the end fade and the side fade counts. With t 0.1, scale 1, Half.z
            // 10, Half.x 2 and d 1.5, the end gives 0.5 and the side 0.25, so an alpha of 200
            // becomes 50.
            const float f = std::fmin(std::fmin(std::fmin(t, 1.0f - t) * scale * m_Half.z / m_Half.x, 1.0f),
                                      1.0f - d / m_Half.x);
            *alpha = static_cast<std::uint8_t>(*alpha * f);
          }
        } else {
          Reposition(&particle, first, alpha);
        }
      }
      *position = particle.m_Current;
      break;
    case 1: {
      // The angle follows directly from the time, so no per-particle state changes. The path is an
      // ellipse in the xz plane with the box's half sizes.
      const float angle = m_fTime * m_pRingSpeed[p] + m_pRingStart[p];
      *position = CKVector3(std::cos(angle) * m_Half.x, 0.0f, std::sin(angle) * m_Half.z);
      break;
    }
    case 2:
      particle.Update(dt);
      if (particle.m_Current.x == particle.m_Target.x && particle.m_Current.y == particle.m_Target.y &&
          particle.m_Current.z == particle.m_Target.z)
        particle.m_Target = CKVector3(m_pGridBase[p].x + FxRandomSigned() * m_fGridJitter,
                                      m_pGridBase[p].y + FxRandomSigned() * m_fGridJitter,
                                      m_pGridBase[p].z + FxRandomSigned() * m_fGridJitter);
      *position = particle.m_Current;
      break;
    case 3: {
      particle.m_Target = CKVector3(particle.m_Current.x, particle.m_Current.y, m_Half.z);
      particle.Update(dt);
      if (particle.m_Current.z >= m_Half.z) RestartStream(p);
      *position = particle.m_Current;
      if (m_pStreamDrift != nullptr && m_pStreamDrift[2 * p] != 0.0f) {
        const float a = m_pStreamDrift[2 * p], f = m_pStreamDrift[2 * p + 1];
        // The swing is added to the output alone. Written into m_Current, it would pile up from
        // frame to frame.
        position->x += std::cos(f * m_fTime) * a;
        position->y += std::sin(f * m_fTime) * a;
      }
      const float along = m_Half.z * first->m_fScale;
      // Brightest at the middle of the box and 0 at both ends, replacing the colour's alpha. With
      // z -2, a length of 4 and a ramp value of 0.8, alpha is 0.5 x 0.8 x 255 = 102.
      const float fraction = along > 0.0f ? std::fabs(particle.m_Current.z) / along : 1.0f;
      *alpha = fraction < 1.0f ? static_cast<std::uint8_t>((1.0f - fraction) * m_Ramp.m_fValue * 255.0f) : 0;
      break;
    }
    default:
      *position = particle.m_Current;
      break;
  }
}

// Tests a sphere of m_fRadius round the placement's origin, moved by the node's matrix when the
// box follows it. The distance runs to the sphere's surface, so it is negative with the eye
// inside, and it is written only when the answer is true.
bool CFogBoxNodeFx::PlacementVisible(const FogBoxPlacement* placement, GfxCamera* camera, float* distance) const {
  CKVector3 centre(placement->m_pMatrix->pos.x, placement->m_pMatrix->pos.y, placement->m_pMatrix->pos.z);
  if ((m_u32Flags & kFogBoxFollowNode) != 0) GetWorldMatrix()->TransformPoints(&centre, &centre, 1);
  const GfxSphere sphere{centre, m_fRadius};
  if (camera != nullptr && GfxCameraFrustumTestSphere(camera, &sphere) == 0) return false;
  const CKMatrix* eye = CameraMatrix();
  *distance = eye != nullptr ? Vec3Distance(CKVector3::From(&eye->pos), &centre) - m_fRadius : 0.0f;
  return true;
}

// Works in passes whose order matters: simulate into the first block and copy it, move each block
// by its own placement, fade near the camera, sort in mode 4, then unlock and render. A stopped
// clock gives a step of 0, and the particles are still placed and drawn.
void CFogBoxNodeFx::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
                           std::uint32_t reserved2) {
  (void)reserved1; (void)reserved2;
  if (IsFrozen()) return;
  CParticleGeometry* geometry = FirstParticleGeometry();
  GfxAtomic* tank = geometry != nullptr ? geometry->GetAtomic() : nullptr;
  GfxParticleTankInfo* info = tank != nullptr ? GfxParticleTankGetData(tank) : nullptr;
  if (info == nullptr || m_pOrder == nullptr) {
    UpdateChildren(passes, clock, camera);
    return;
  }
  const bool runs = ClockMode(clock) == kClockRunning || (m_u32Flags & kFogBoxAdvanceAlways) != 0;
  const float dt = runs ? ScaledStep(clock) : 0.0f;
  m_fTime += dt;
  if (m_u8Mode == 3) m_Ramp.Step(dt);
  const std::uint32_t P = m_u32Particles;
  FxTankArray positions(tank, kGfxPTankPosition);
  FxTankArray colours(tank, kGfxPTankColour);
  FxTankArray rotations(tank, (m_u32Flags & kFogBoxRotation) != 0 ? kGfxPTank2DRotate : 0);
  // Placements: the first visible one simulates, the others copy its block.
  std::uint32_t visible = 0;
  m_u32Total = 0;
  const std::uint32_t capacity = positions.Capacity();
  for (std::uint32_t i = 0; i < m_u32Active; ++i) {
    FogBoxPlacement* placement = &m_pPlacements[i];
    float distance = 0.0f;
    if (!PlacementVisible(placement, camera, &distance)) continue;
    // Blocks are all of one size, so once one does not fit, later ones would not either. With 100
    // particles and a capacity of 250, two placements are drawn and the third ends the loop.
    if (static_cast<std::uint64_t>(visible + 1) * P > capacity) break;
    placement->m_fDistance = distance;
    const std::uint32_t base = visible * P;
    if (visible == 0) {
      if (m_u8Mode == 3) placement->m_pMatrix->Roll(m_fRollSpeed * dt);
      const FogBoxOrder* order = &m_pOrder[i * P];
      // The order entry names the particle and the slot that shows it. Colour and motion go by
      // particle, tank data by slot, because sorting in mode 4 separates the two.
      for (std::uint32_t r = 0; r < P; ++r) {
        const std::uint32_t p = order[r].m_u16Particle;
        const std::uint32_t slot = base + order[r].m_u32Slot;
        FogBoxColour& colour = m_pColours[p];
        StepColour(&colour, dt);
        std::uint8_t rgba[4];
        std::memcpy(rgba, colour.m_au8Current, 4);
        CKVector3 position(0, 0, 0);
        Simulate(p, dt, placement, &position, &rgba[3]);
        if (m_u8Mode == 4) rgba[3] = m_pStaticAlpha[i * P + order[r].m_u32Slot];
        positions.Set(slot, position);
        colours.SetBytes(slot, rgba, 4);
        if (rotations && m_pRotations != nullptr) {
          // The angle adds up in degrees and is turned into radians only when written to the tank.
          m_pRotations[2 * p] += m_pRotations[2 * p + 1] * dt;
          rotations.SetFloat(slot, m_pRotations[2 * p] * kFogDegreesToRadians);
        }
      }
    } else {
      // Copies the first block while it still holds untransformed points. That is why the matrices
      // wait for a later pass: otherwise the copies would inherit the first placement's transform.
      for (std::uint32_t r = 0; r < P; ++r) {
        positions.SetBytes(base + r, positions.At(r), 12);
        colours.SetBytes(base + r, colours.At(r), 4);
        if (rotations) rotations.SetBytes(base + r, rotations.At(r), 4);
      }
    }
    m_ppVisible[visible++] = placement;
    m_u32Total += P;
  }
  // The tank still holds the last frame's particles, so its count goes to 0 and its sphere to the
  // parked point before the early return.
  if (visible == 0) {
    geometry->UnlockTank();
    GfxParticleTankSetCount(tank, 0);
    tank->m_BoundingSphere = GfxSphere{{kFogBoxParked, kFogBoxParked, kFogBoxParked}, 0.0f};
    UpdateChildren(passes, clock, camera);
    return;
  }
  // Texture frames.
  if ((m_u32Flags & kFogBoxAnimateFrames) != 0 && m_fNextFrameTime < m_fTime) {
    m_fNextFrameTime = m_fTime + m_fFramePeriod;
    const std::uint32_t frames = static_cast<std::uint32_t>(m_u8Columns) * m_u8Rows;
    // Wraps at columns x rows, so with 4 x 2 frames position 7 is followed by 0; an empty layout
    // stays at 0 rather than dividing by it.
    m_u8FramePosition = static_cast<std::uint8_t>(frames > 0 ? (m_u8FramePosition + 1u) % frames : 0u);
    const std::uint32_t entry = m_u8FramePosition < kFogBoxMaxRectangles ? m_au8Sequence[m_u8FramePosition] : 0;
    // A rectangle the record did not hold reads as rectangle 0.
    const float* rect = m_aRectangles[entry < m_u32Rectangles ? entry : 0];
    FxTankSetTextureWindow(info, rect[0], rect[1], rect[2], rect[3]);
  }
  GfxParticleTankSetCount(tank, static_cast<std::int32_t>(m_u32Total));
  const CKMatrix* eye = CameraMatrix();
  const bool world = m_u8Mode == 0 && (m_u32Flags & kFogBoxWorldSpace) != 0;
  for (std::uint32_t v = visible; v-- > 0;) {
    const FogBoxPlacement* placement = m_ppVisible[v];
    const std::uint32_t base = v * P;
    for (std::uint32_t r = 0; r < P; ++r) {
      CKVector3 p = positions.Get(base + r);
      if (!world) placement->m_pMatrix->TransformPoints(&p, &p, 1);
      if ((m_u32Flags & kFogBoxFollowNode) != 0) GetWorldMatrix()->TransformPoints(&p, &p, 1);
      positions.Set(base + r, p);
    }
    // The stored distance is that of the sphere's near side. If even this lies beyond the end of
    // the fade band, no particle of the box can be inside it.
    if ((m_u32Flags & kFogBoxNearFade) == 0 || eye == nullptr ||
        placement->m_fDistance >= m_fNearDistance + m_fNearRange)
      continue;
    for (std::uint32_t r = 0; r < P; ++r) {
      const CKVector3 p = positions.Get(base + r);
      const float d = Vec3Distance(CKVector3::From(&eye->pos), &p) - m_fNearDistance;
      std::uint8_t* rgba = colours.At(base + r);
      if (rgba == nullptr) continue;
      // Alpha grows across the band by the chosen power. With near distance 2, range 4 and a
      // particle 4 away, d is 2 and the share 0.5; exponent 2 makes it 0.25, so 200 becomes 50.
      if (d < m_fNearRange && d > 0.0f)
        rgba[3] = static_cast<std::uint8_t>(rgba[3] * PowerOf(d * m_fInvNearRange, m_u8NearExponent));
      // Particles before the band or almost transparent are moved to the parked point, so they
      // cover no part of the view.
      if (d <= 0.0f || rgba[3] < 10) {
        rgba[3] = d <= 0.0f ? 0 : rgba[3];
        positions.Set(base + r, CKVector3(kFogBoxParked, kFogBoxParked, kFogBoxParked));
      }
    }
  }
  if (m_u8Mode == 4 && eye != nullptr) {
    for (std::uint32_t v = 0; v < visible; ++v) {
      // Blocks are numbered by visibility, the order and distance tables by placement. If
      // placements 0 and 2 are visible, block 1 uses the tables of placement 2.
      const std::uint32_t i = static_cast<std::uint32_t>(m_ppVisible[v] - m_pPlacements);
      const std::uint32_t base = v * P;
      FogBoxOrder* order = &m_pOrder[i * P];
      float* dist = &m_pDistances[i * P];
      for (std::uint32_t r = 0; r < P; ++r) {
        const CKVector3 p = positions.Get(base + order[r].m_u32Slot);
        CKVector3 d;
        GetVector3Difference(&d, &p, CKVector3::From(&eye->pos));
        // Squared distances sort the same way as real ones and save the root.
        dist[order[r].m_u16Particle] = d.x * d.x + d.y * d.y + d.z * d.z;
      }
      // Blended particles must be drawn from back to front. The callback exchanges position,
      // colour and rotation of two slots together, so that a particle's data stays whole; the
      // 12-byte buffer fits the largest of them.
      FogBoxSortFarthestFirst(order, P, dist, [&](std::uint32_t a, std::uint32_t b) {
        std::uint8_t t[12];
        std::memcpy(t, positions.At(base + a), 12);
        positions.SetBytes(base + a, positions.At(base + b), 12);
        positions.SetBytes(base + b, t, 12);
        std::memcpy(t, colours.At(base + a), 4);
        colours.SetBytes(base + a, colours.At(base + b), 4);
        colours.SetBytes(base + b, t, 4);
        if (rotations) {
          std::memcpy(t, rotations.At(base + a), 4);
          rotations.SetBytes(base + a, rotations.At(base + b), 4);
          rotations.SetBytes(base + b, t, 4);
        }
      });
    }
  }
  // Has to follow the last write through the tank arrays and come before the bounds and the
  // drawing.
  geometry->UnlockTank();
  geometry->RecomputeBounds();
  Render(passes, clock, camera);
  m_u16FrameStamp = GetRenderFrameStamp();
  UpdateChildren(passes, clock, camera);
}

// Null is refused because loaded placements carry a null owner and would match. The search runs
// from the end, so an owner with several boxes gets the one with the highest index.
std::int32_t CFogBoxNodeFx::FindOwnedBox(const void* owner) const {
  if (owner == nullptr) return -1;
  for (std::uint32_t i = m_u32Active; i-- > 0;)
    if (m_pPlacements[i].m_pOwner == owner) return static_cast<std::int32_t>(i);
  return -1;
}

// Takes the next unused placement from the pool the record sized and answers its index, or -1 when
// the pool is full. The matrix keeps its old content, so the caller has to set it.
std::int32_t CFogBoxNodeFx::AddOwnedBox(const void* owner, float scale) {
  if (owner == nullptr || m_u32Active >= m_u32Placements) return -1;
  FogBoxPlacement& placement = m_pPlacements[m_u32Active];
  placement.m_pOwner = owner;
  placement.m_fScale = scale;
  placement.m_u32State = 0;
  return static_cast<std::int32_t>(m_u32Active++);
}

// Keeps the active placements contiguous by moving the last one into the gap. With 5 active and
// number 1 removed, the former number 4 becomes number 1, so an index held from earlier may be
// stale; look it up again by owner. The matrix is copied by value, because each placement keeps
// the one FreeTables will destroy.
void CFogBoxNodeFx::RemoveOwnedBox(const void* owner) {
  const std::int32_t found = FindOwnedBox(owner);
  if (found < 0) return;
  FogBoxPlacement& hole = m_pPlacements[found];
  FogBoxPlacement& last = m_pPlacements[m_u32Active - 1];
  if (&hole != &last) {
    *hole.m_pMatrix = *last.m_pMatrix;
    hole.m_fScale = last.m_fScale;
    hole.m_pOwner = last.m_pOwner;
  }
  last.m_pOwner = nullptr;
  --m_u32Active;
}
