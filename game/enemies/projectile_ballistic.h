#pragma once
// CKProjectileTypeBallisticPFX: the general projectile type. Its projectiles
// fly under gravity and drag, test the ground below and ahead of them, touch
// other volumes through a pooled collision sphere, then land, bounce or stick
// by the flags; they may carry a fire ball, a trail, particles and a flight
// sound, spin or roll, and end with an explosion or a shock wave dealt in the
// shooter's name. The lock types derive from it: they re-create the pool with
// larger entries (RecreatePool) that start with this type's Entry.
//
// Record (mode 0), after the projectile type head (byte pool size, u32 flags):
// nine f32 (gravity, bounce, drag, lifetime, probe radius, speed threshold,
// trail half-width, spin rate, sphere radius), byte sphere mode, byte ground
// test, six references (particles A, particles B, trail node, explosion,
// shock-wave and fire-ball data), u16 damage mask, byte damage kind, one
// node reference per pool entry, u32 hit definition index, the sound list
// reference, f32 sound distance and a kept byte. Main thread only.

#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

#include "game/enemies/projectile.h"
#include "physics/collision/collision_object.h"

class CKDynBSphereProjectile;
class CKFireBallNodeFx;
class CKFxData;
class CKNodeFx;
class CKSoundDictionaryID;
class CParticlesNodeFx;
class CSGLeaf;
class CTrailNodeFx;

class CKProjectileTypeBallisticPFX : public CKProjectileType {
  K_CLASS(CKProjectileTypeBallisticPFX, CKProjectileType, kFamilyLogic, 80)
 public:
  // Flags word (level data).
  static constexpr std::uint32_t kFollowDirection = 0x1;    // node turns with the flight (else position only)
  static constexpr std::uint32_t kBounce = 0x2;             // bounce mode
  static constexpr std::uint32_t kStick = 0x4;              // stick mode
  static constexpr std::uint32_t kEndWhenSlow = 0x8;        // ends below speed 0.1
  static constexpr std::uint32_t kEndWithAge = 0x10;        // ends past the lifetime
  static constexpr std::uint32_t kImpactParticles = 0x20;   // particles A at impacts
  static constexpr std::uint32_t kFlightParticles = 0x40;   // particles B each step
  static constexpr std::uint32_t kTrail = 0x80;
  static constexpr std::uint32_t kRandomTurn = 0x100;       // random start; with kFollowDirection: rolls
  static constexpr std::uint32_t kGroundAll = 0x200;        // ground filter without exclusion
  static constexpr std::uint32_t kExplodeAtEnd = 0x400;
  static constexpr std::uint32_t kWaveAtEnd = 0x800;
  static constexpr std::uint32_t kFireBall = 0x1000;
  static constexpr std::uint32_t kWaveAtImpact = 0x2000;    // landing, bounce or sticking
  static constexpr std::uint32_t kContactsOnlyEmit = 0x4000;
  static constexpr std::uint32_t kEndOnKind1 = 0x8000;
  static constexpr std::uint32_t kEndOnKind3 = 0x10000;
  static constexpr std::uint32_t kEndOnKind2 = 0x20000;
  static constexpr std::uint32_t kSpinY = 0x40000;
  static constexpr std::uint32_t kTrailSecondAxis = 0x80000;  // camera up / node right
  static constexpr std::uint32_t kTrailNodeAxes = 0x100000;
  static constexpr std::uint32_t kFlightSound = 0x200000;
  static constexpr std::uint32_t kSpinX = 0x400000;
  static constexpr std::uint32_t kEndWithoutHold = 0x800000;  // stick mode: no ground to stick to ends it
  static constexpr std::uint32_t kSpinZ = 0x1000000;

  // Entry flags.
  static constexpr std::uint8_t kEntryActive = 0x1;
  static constexpr std::uint8_t kEntryStopped = 0x4;
  static constexpr std::uint8_t kEntrySoundStarted = 0x8;

  // Messages to the shooter (payload: the projectile's position).
  static constexpr std::uint16_t kMsgBounced = 0x2800;
  static constexpr std::uint16_t kMsgStuck = 0x2801;
  static constexpr std::uint16_t kMsgRemoved = 0x2802;

  static constexpr std::uint8_t kSphereModeTake = 1;
  static constexpr std::uint32_t kMaxSpheresTaken = 50;
  static constexpr float kMinSphereRadius = 0.001f;
  static constexpr float kSlowSpeed = 0.1f;

  // One pool entry. Trivially destructible: pools are freed as raw blocks.
  struct Entry {
    CKObject* m_pShooter = nullptr;
    CSGLeaf* m_pNode = nullptr;  // level data
    CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
    CKVector3 m_vPrevious{0.0f, 0.0f, 0.0f};
    CKVector3 m_vDirection{0.0f, 0.0f, 1.0f};
    float m_fSpeed = 0.0f;
    CKDynBSphereProjectile* m_pSphere = nullptr;
    CKGroundContact m_Ground;
    std::uint8_t m_u8Flags = 0;
    float m_fAge = 0.0f;
    std::uint8_t m_u8PoolIndex = 0;  // place in the pool block: trail source and sound
    CKFireBallNodeFx* m_pFireBall = nullptr;
  };
  static_assert(std::is_trivially_destructible_v<Entry>);

  CKProjectileTypeBallisticPFX();
  ~CKProjectileTypeBallisticPFX() override;
  CKProjectileTypeBallisticPFX(const CKProjectileTypeBallisticPFX&) = delete;
  CKProjectileTypeBallisticPFX& operator=(const CKProjectileTypeBallisticPFX&) = delete;

  // Answers 0 (logged, empty pool) when the record is cut off.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Passed on to the effect data and the sound list except in modes 4 to 6.
  std::int32_t Reset(std::uint32_t mode) override;
  // 0xC32 (the hit query) answers 0 when answered; everything else 1.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  void Step(std::uint8_t index, float dt) override;
  void Collide(std::uint8_t index, float dt) override;
  std::uint8_t IsFinished(std::uint8_t index) override;
  void Release(std::uint8_t index) override;
  void Remove(std::uint8_t index) override;
  void UpdateNode(std::uint8_t index, float dt) override;
  bool Launch(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
              const CKMatrix* orientation) override;
  // The apex arc through `target`; false with a horizontal speed not above 0.
  bool LaunchAt(const CKVector3& position, const CKVector3& target, float horizontalSpeed, CKObject* shooter,
                void* fifth, void* sixth) override;
  void ProcessContacts(std::uint8_t index) override;
  // Queues the projectile's position in particles B (at most 64 a frame) and turns them on.
  virtual void EmitFlightParticles(std::uint8_t index);

  // Active projectile `index`, or null.
  const Entry* GetEntry(std::uint8_t index) const {
    return index < m_u8ActiveCount ? EntryAt<Entry>(index) : nullptr;
  }
  Entry* GetEntry(std::uint8_t index) { return index < m_u8ActiveCount ? EntryAt<Entry>(index) : nullptr; }

  float m_fGravity = 0.0f;
  float m_fBounce = 0.0f;
  float m_fDrag = 0.0f;
  float m_fLifetime = 0.0f;
  float m_fProbeRadius = 0.0f;
  float m_fSpeedThreshold = 0.0f;
  float m_fTrailHalfWidth = 0.0f;
  float m_fSpinRate = 0.0f;  // degrees a second
  float m_fSphereRadius = 0.0f;
  std::uint8_t m_u8SphereMode = 0;
  std::uint8_t m_u8GroundTest = 0;
  float m_fSoundDistance = 0.0f;
  std::uint8_t m_u8KeptByte = 0;
  CParticlesNodeFx* m_pParticlesA = nullptr;  // impacts
  CParticlesNodeFx* m_pParticlesB = nullptr;  // flight
  CTrailNodeFx* m_pTrail = nullptr;           // one source per pool entry
  CKFxData* m_pExplosionData = nullptr;
  CKFxData* m_pShockWaveData = nullptr;
  CKFxData* m_pFireBallData = nullptr;
  CKSoundDictionaryID* m_pSounds = nullptr;  // sound i: entry i's flight sound
  std::uint8_t m_u8DamageKind = 0;
  std::uint16_t m_u16DamageMask = 0;
  std::uint32_t m_u32HitDefinition = 0;

 protected:
  // A pool of the current pool size in entries of E (derived from Entry),
  // each set up as a loaded entry with the node given for its place.
  template <class E>
  bool BuildPool(const std::vector<CSGLeaf*>& nodes) {
    static_assert(std::is_base_of_v<Entry, E> && std::is_trivially_destructible_v<E>);
    if (!AllocatePool(sizeof(E))) return false;
    for (std::uint32_t i = 0; i < m_u8PoolSize; ++i) {
      E* entry = ::new (m_ppPoolTable[i]) E();
      InitLoadedEntry(entry, static_cast<std::uint8_t>(i), i < nodes.size() ? nodes[i] : nullptr);
    }
    return true;
  }
  // The pool again in entries of E, each taking over the node of the entry of
  // its place; every projectile in flight is removed first.
  template <class E>
  bool RecreatePool() {
    while (m_u8ActiveCount > 0) Remove(0);
    std::vector<CSGLeaf*> nodes(m_u8PoolSize, nullptr);
    for (std::uint32_t i = 0; i < m_u8PoolSize; ++i) {
      const Entry* entry = EntryAt<Entry>(i);
      if (entry != nullptr && entry->m_u8PoolIndex < nodes.size()) nodes[entry->m_u8PoolIndex] = entry->m_pNode;
    }
    return BuildPool<E>(nodes);
  }
  // Shooter null, at the origin facing +z, no ground, flags 0; the node hidden.
  static void InitLoadedEntry(Entry* entry, std::uint8_t poolIndex, CSGLeaf* node);
  // The common set-up of every launch; the caller counts it.
  void SetUpEntry(Entry* entry, const CKVector3& position, const CKVector3& direction, float speed,
                  CKObject* shooter, const CKMatrix* orientation);
  // The shooter bounces, stops and explosions are credited to: the one the
  // sphere recorded, or the entry's own without a sphere.
  static CKObject* CreditedShooter(const Entry& entry);
  static void Tell(CKBase* receiver, std::uint16_t message, Entry* entry);
  void EmitImpactParticles(const CKVector3& at);
  void Explode(const Entry& entry, const CKVector3& at);
  void LaunchWave(const Entry& entry, const CKVector3& at);
  void PlaceTrail(const Entry& entry);
  void StartTrail(const Entry& entry, bool start);
  void StartSound(Entry* entry);
  // The flight particles, trail and flight sound of a step that moved projectile `index`.
  void FlightEffects(std::uint8_t index);

 private:
  CKNodeFx* TakeEffect(CKFxData* data);
  void ProbeGround(Entry* entry);
  // An edge crossed from the previous position to the current one: true with its hit.
  bool CrossesEdge(const Entry& entry, struct CKEdgeHit* hit);
  void CollideLand(Entry* entry);
  void CollideBounce(Entry* entry);
  void CollideStick(Entry* entry);
};
