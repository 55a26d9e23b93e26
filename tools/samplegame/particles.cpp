/*
 * Builds two atomics that carry particle emitters: one of textured quads, one of sparks whose
 * trails come from a second emitter on the same atomic. MakeSampleEmitters first makes a pair of
 * emitter and particle classes for each emitter, and their property tables fix which records an
 * emitter has and how large they are. The builder functions then create an emitter from such a
 * pair and write its settings straight into those records. Last, the emitters go onto their
 * atomics and the references from making the classes are dropped, which must come after the
 * emitters have been created.
 */
#include "tools/samplegame/particles.h"

#include <cstdint>
#include <vector>

#include "gfx/core/frame.h"
#include "gfx/world/atomic.h"
#include "gfx/world/particles/particle_advanced.h"
#include "gfx/world/particles/particle_standard.h"

namespace sample {

namespace {

struct SampleClasses {
  PrtEmitterClass* m_pEmitter = nullptr;
  PrtParticleClass* m_pParticle = nullptr;
};

// The id and size lists run in parallel, and a size is the byte size of the record that Property
// later hands out, so it must cover that type: a rotation record is four floats, 16 bytes, and a
// size record eight floats, 32 bytes. When a class cannot be made the result may be half filled;
// NewEmitter refuses such a pair and DropClasses releases the half that exists.
SampleClasses MakeClasses(std::uint32_t id, const std::vector<std::int32_t>& emitterIds,
                          const std::vector<std::int32_t>& emitterSizes, const std::vector<std::int32_t>& particleIds,
                          const std::vector<std::int32_t>& particleSizes) {
  SampleClasses classes;
  PrtPropertyTable* et = PrtPropertyTableCreate(static_cast<std::int32_t>(emitterIds.size()), emitterIds.data(),
                                                emitterSizes.data());
  PrtPropertyTable* pt = PrtPropertyTableCreate(static_cast<std::int32_t>(particleIds.size()), particleIds.data(),
                                                particleSizes.data());
  if (et != nullptr && pt != nullptr) {
    classes.m_pEmitter = PrtEmitterClassCreate();
    classes.m_pParticle = PrtParticleClassCreate();
  }
  if (classes.m_pEmitter != nullptr && classes.m_pParticle != nullptr) {
    // Both classes of a pair carry the same id, so it must differ between the pairs made here.
    classes.m_pEmitter->m_u32Id = id;
    classes.m_pParticle->m_u32Id = id;
    PrtClassSetPropertyTable(classes.m_pEmitter, et);
    PrtClassSetPropertyTable(classes.m_pParticle, pt);
    // The hooks in place: the advanced plugin's when it is attached.
    PrtGetEmitterClassSetupCallback()(classes.m_pEmitter);
    PrtGetParticleClassSetupCallback()(classes.m_pParticle);
  }
  // This function's own hold on the tables ends here on success and failure alike; after success
  // the classes keep using them.
  if (et != nullptr) PrtPropertyTableDestroy(et);
  if (pt != nullptr) PrtPropertyTableDestroy(pt);
  return classes;
}

void DropClasses(const SampleClasses& classes) {
  if (classes.m_pEmitter != nullptr) PrtEmitterClassDestroy(classes.m_pEmitter);
  if (classes.m_pParticle != nullptr) PrtParticleClassDestroy(classes.m_pParticle);
}

// Finds a record inside the emitter through its class's table. Callers test the result for the
// circle, sphere, colour key and sub-emitter records, but use the standard, colour, size and tank
// ones unchecked, so the tables have to list those.
template <class T>
T* Property(PrtEmitter* emitter, std::int32_t id) {
  return PrtRecord<T>(emitter, PrtPropertyOffset(emitter->m_pClass->m_pTable, id));
}

// Returns null when either class is missing, so a failure in MakeClasses needs no check of its own
// in the builders.
PrtEmitter* NewEmitter(const SampleClasses& classes, std::int32_t perBatch) {
  if (classes.m_pEmitter == nullptr || classes.m_pParticle == nullptr) return nullptr;
  PrtEmitter* emitter = PrtEmitterCreate(classes.m_pEmitter);
  if (emitter == nullptr) return nullptr;
  // The particle class is stored by plain assignment, so its reference is counted by hand; without
  // it DropClasses would take away a class the emitter still points to.
  ++classes.m_pParticle->m_i32RefCount;
  emitter->m_pParticleClass = classes.m_pParticle;
  emitter->m_i32ParticlesPerBatch = perBatch;
  return emitter;
}

// Colours are floats from 0 to 255 in red, green, blue, alpha order. The bias arrays are full
// colours too, not offsets, so a colour that is not to vary is passed twice, as the trails' end
// colour is.
void SetColours(PrtColourProperty* c, const float start[4], const float startBias[4], const float end[4],
                const float endBias[4]) {
  for (int k = 0; k < 4; ++k) {
    c->m_afStart[k] = start[k];
    c->m_afStartBias[k] = startBias[k];
    c->m_afEnd[k] = end[k];
    c->m_afEndBias[k] = endBias[k];
  }
}

// The fountain rises from a ring and fades through white and orange to
// nothing.
void FountainKeys(PrtEmitter* emitter) {
  if (auto* circle = Property<PrtCircle>(emitter, kPrtPropCircle)) *circle = PrtCircle{0.18f, 0.04f, 0.02f, 0, 0.0f};
  auto* keys = Property<PrtKeyRecord>(emitter, kPrtPropColourKeys);
  // Three keys are written below, so a record with room for fewer is left alone rather than
  // overrun; the fountain then keeps its start and end colours only.
  if (keys == nullptr || keys->m_i32NumKeys < 3) return;
  auto* key = reinterpret_cast<PrtColourKey*>(keys->m_pfKeys);
  const float times[3] = {0.15f, 0.55f, 1.0f};
  const float colours[3][4] = {{255, 255, 255, 255}, {255, 150, 40, 220}, {255, 90, 20, 0}};
  for (int k = 0; k < 3; ++k) {
    key[k] = PrtColourKey{};
    key[k].m_fTime = times[k];
    // Only the middle key's time varies. A shift of 0.1 from 0.55 leaves it between its neighbours
    // at 0.15 and 1.0, so the keys stay in order.
    key[k].m_fTimeBias = k == 1 ? 0.1f : 0.0f;
    for (int c = 0; c < 4; ++c) key[k].m_afColour[c] = key[k].m_afColourBias[c] = colours[k][c];
  }
}

// A textured fountain: coloured, growing, spinning quads thrown up and
// pulled down.
PrtEmitter* Fountain(const SampleClasses& classes, GfxTexture* texture) {
  PrtEmitter* emitter = NewEmitter(classes, 64);
  if (emitter == nullptr) return nullptr;
  PrtStdEmitter* s = Property<PrtStdEmitter>(emitter, kPrtEmitterPropStandard);
  s->m_i32Seed = 20261;
  // Room for the busiest case: 30 emissions a second of up to 3 + 2 drops, living up to 1.3 + 0.25
  // seconds, give 30 x 5 x 1.55 = 232 drops alive. Raise this along with the rate or the life.
  s->m_i32MaxParticles = 240;
  s->m_Force = GfxV3d{0.0f, -2.6f, 0.0f};
  s->m_BoxCentre = GfxV3d{1.9f, -1.7f, -0.6f};
  s->m_BoxHalfSize = GfxV3d{0.05f, 0.0f, 0.05f};
  s->m_fGap = 1.0f / 30.0f;
  s->m_i32PerEmission = 3;
  s->m_i32PerEmissionBias = 2;
  s->m_fSpeed = 2.6f;
  s->m_fSpeedBias = 0.3f;
  s->m_fLife = 1.3f;
  s->m_fLifeBias = 0.25f;
  // The fountain's frame is turned so that its local z points up.
  s->m_Direction = GfxV3d{0.0f, 0.0f, 1.0f};
  s->m_DirectionBias = GfxV3d{0.22f, 0.22f, 0.0f};
  s->m_pTexture = texture;
  const float start[4] = {140, 210, 255, 255}, startBias[4] = {220, 240, 255, 255};
  const float end[4] = {30, 90, 255, 0}, endBias[4] = {90, 60, 200, 0};
  SetColours(Property<PrtColourProperty>(emitter, kPrtEmitterPropColour), start, startBias, end, endBias);
  auto* uv = Property<PrtTexCoordsProperty>(emitter, kPrtEmitterPropTexCoords);
  // Only corner 1 is written; corner 0 keeps what the emitter was created with.
  const float corner1[8] = {1, 1, 0, 0, 1, 1, 0, 0};
  for (int k = 0; k < 8; ++k) uv->m_afCorner[1][k] = corner1[k];
  auto* rotation = Property<PrtRotationProperty>(emitter, kPrtEmitterPropRotation);
  *rotation = PrtRotationProperty{0.0f, 3.1f, 2.5f, 1.0f};
  auto* size = Property<PrtSizeProperty>(emitter, kPrtEmitterPropSize);
  *size = PrtSizeProperty{{0.1f, 0.1f}, {0.02f, 0.02f}, {0.32f, 0.32f}, {0.06f, 0.06f}};
  PrtTankRecord* tank = Property<PrtTankRecord>(emitter, kPrtEmitterPropTank);
  tank->m_i32SrcBlend = 5;  // source alpha
  tank->m_i32DstBlend = 2;  // one: the drops add up
  FountainKeys(emitter);
  return emitter;
}

// Sparks drawn as point sprites: positions, colours and sizes only.
PrtEmitter* Sparks(const SampleClasses& classes) {
  PrtEmitter* emitter = NewEmitter(classes, 64);
  if (emitter == nullptr) return nullptr;
  PrtStdEmitter* s = Property<PrtStdEmitter>(emitter, kPrtEmitterPropStandard);
  s->m_i32Seed = 4242;
  // 15 emissions a second of 4 sparks living up to 1.9 seconds make 114 alive at most, well under
  // this limit.
  s->m_i32MaxParticles = 160;
  s->m_BoxCentre = GfxV3d{0.95f, 0.95f, -0.6f};
  s->m_BoxHalfSize = GfxV3d{0.04f, 0.04f, 0.04f};
  s->m_fGap = 1.0f / 15.0f;
  s->m_i32PerEmission = 4;
  s->m_fSpeed = 0.7f;
  s->m_fSpeedBias = 0.2f;
  s->m_fLife = 1.6f;
  s->m_fLifeBias = 0.3f;
  s->m_DirectionBias = GfxV3d{1.0f, 1.0f, 1.0f};
  const float start[4] = {255, 230, 90, 255}, startBias[4] = {255, 170, 40, 255};
  // The end alpha is 60 or 40 instead of 0, so a spark is still faintly lit when its life ends.
  const float end[4] = {255, 70, 20, 60}, endBias[4] = {200, 40, 10, 40};
  SetColours(Property<PrtColourProperty>(emitter, kPrtEmitterPropColour), start, startBias, end, endBias);
  auto* size = Property<PrtSizeProperty>(emitter, kPrtEmitterPropSize);
  *size = PrtSizeProperty{{0.16f, 0.16f}, {0.04f, 0.04f}, {0.05f, 0.05f}, {0.0f, 0.0f}};
  PrtTankRecord* tank = Property<PrtTankRecord>(emitter, kPrtEmitterPropTank);
  tank->m_i32SrcBlend = 5;
  tank->m_i32DstBlend = 2;
  // Thrown outwards from a small sphere; every spark drops a trail point
  // every few frames.
  if (auto* sphere = Property<PrtSphere>(emitter, kPrtPropSphere)) *sphere = PrtSphere{0.05f, 0.03f, 1};
  if (auto* link = Property<PrtSubEmitterLink>(emitter, kPrtPropSubEmitter)) {
    *link = PrtSubEmitterLink{0.05f, 0.0f, 0.05f, 0.01f, nullptr};
  }
  return emitter;
}

// The sparks' trails: still, short-lived points that fade, emitted only
// when a spark triggers them.
PrtEmitter* Trails(const SampleClasses& classes) {
  PrtEmitter* emitter = NewEmitter(classes, 128);
  if (emitter == nullptr) return nullptr;
  // With this flag cleared the emitter makes nothing by itself, which is why no emission gap is
  // set below.
  emitter->m_u32Flags &= ~kPrtEmitterEmit;
  PrtStdEmitter* s = Property<PrtStdEmitter>(emitter, kPrtEmitterPropStandard);
  s->m_i32Seed = 777;
  // Sized from the sparks: 114 of them, each dropping a point about every 0.05 seconds that lives
  // up to 0.35 seconds, need about 114 x 20 x 0.35 = 798 points.
  s->m_i32MaxParticles = 1024;
  s->m_i32PerEmission = 1;
  s->m_fLife = 0.3f;
  s->m_fLifeBias = 0.05f;
  const float start[4] = {255, 200, 80, 200}, startBias[4] = {255, 160, 60, 200};
  const float end[4] = {200, 60, 20, 0}, endBias[4] = {200, 60, 20, 0};
  SetColours(Property<PrtColourProperty>(emitter, kPrtEmitterPropColour), start, startBias, end, endBias);
  auto* size = Property<PrtSizeProperty>(emitter, kPrtEmitterPropSize);
  *size = PrtSizeProperty{{0.08f, 0.08f}, {0.0f, 0.0f}, {0.02f, 0.02f}, {0.0f, 0.0f}};
  PrtTankRecord* tank = Property<PrtTankRecord>(emitter, kPrtEmitterPropTank);
  tank->m_i32SrcBlend = 5;
  tank->m_i32DstBlend = 2;
  return emitter;
}

}  // namespace

bool MakeSampleEmitters(GfxGeometry* geometry, GfxTexture* texture, GfxAtomic* (&atomics)[2]) {
  // Cleared before the first return, so the caller finds null for whatever was not made.
  atomics[0] = atomics[1] = nullptr;
  // Without the standard particle plugin there are no emitters.
  if (GfxAtomicGetPluginOffset(kPrtPluginId) < 0) return false;
  // The fountain: colour keys (0x200) on a circle (shape 2); the sparks: a
  // sphere (shape 3) driving a sub-emitter (0x100), the trails after them.
  const SampleClasses fountain =
      MakeClasses(0x20220, {0, 1, 2, 3, 4, 5, 6, kPrtPropColourKeys, kPrtPropCircle},
                  {40, 172, 64, 64, 16, 32, 52, 20 + 3 * 40, 20}, {0, 1, 2, 3, 4, 5, 6, kPrtPropColourKeys},
                  {16, 12, 32, 32, 8, 24, 12, 4 + 3 * 36});
  // Properties 3 and 4, the texture coordinates and the rotation, are left out, so Sparks must not
  // ask for them.
  const SampleClasses sparks =
      MakeClasses(0x30121, {0, 1, 2, 5, 6, kPrtPropSubEmitter, kPrtPropSphere}, {40, 172, 64, 32, 52, 20, 12},
                  {0, 1, 2, 5, 6, kPrtPropSubEmitter}, {16, 12, 32, 24, 12, 8});
  const SampleClasses trails = MakeClasses(0x22, {0, 1, 2, 5, 6}, {40, 172, 64, 32, 52}, {0, 1, 2, 5, 6},
                                           {16, 12, 32, 24, 12});
  // The first emitter of each row is the one its atomic depends on. Trails that could not be made
  // leave a null here, and the sparks are then used without them and still count as success.
  PrtEmitter* const lists[2][2] = {{Fountain(fountain, texture), nullptr}, {Sparks(sparks), Trails(trails)}};
  bool ok = true;
  for (int i = 0; i < 2; ++i) {
    GfxAtomic* atomic = lists[i][0] != nullptr ? GfxAtomicCreate() : nullptr;
    // Without its atomic a row's emitters have no owner, so they are destroyed here, including
    // trails whose sparks failed. The loop goes on, so one failure does not cost the other atomic.
    if (atomic == nullptr) {
      for (PrtEmitter* emitter : lists[i]) {
        if (emitter != nullptr) PrtEmitterDestroy(emitter);
      }
      ok = false;
      continue;
    }
    GfxAtomicSetGeometry(atomic, geometry, 0);
    // Added in row order, sparks before trails. The sparks' link holds no pointer to the trails,
    // so keep that order.
    for (PrtEmitter* emitter : lists[i]) {
      if (emitter != nullptr) PrtAtomicAddEmitter(atomic, emitter);
    }
    atomics[i] = atomic;
  }
  // The emitters hold their classes from here on.
  DropClasses(fountain);
  DropClasses(sparks);
  DropClasses(trails);
  return ok;
}

}  // namespace sample
