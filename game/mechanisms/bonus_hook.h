#pragma once
// Collectable bonuses.
// - CKHkBonus (family 2, class 113, type 7234, abstract) and CKHkBasicBonus
//   (class 114, type 7298, "CKHkBasicBonus"): a bonus owned by a bonus pool. The
//   pool places it (spawned at a point and launched, or shown at a level beacon)
//   and updates it every frame: it bobs, falls to its rest height or flies under
//   gravity 12 m/s^2 bouncing off ground edges, ages and times out; once a hero
//   touches it, it runs its collection (immediate, magnet flight to the hero,
//   rising) and credits the pool. The bonus's life-object flags word carries its
//   modes (kBonus* below), copied from the component by SetModes.
// - CKBonusBaseCpnt (family 6, class 24, type 1542, abstract), CKBonusCpnt (class
//   22, type 1414, "CKBonusCpnt"): the pool's shared description, with the spin
//   and bob matrix every bonus of the pool takes, recomputed once a frame.
// - CKBonusSpitterCpnt (class 45, type 2886, "CKBonusSpitterCpnt"): a data
//   component with a list of u16 pairs, for objects that spit bonuses.
// A bonus without pool or component is not updated. Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "core/objects/updatable.h"
#include "game/mechanisms/beacon_service.h"
#include "physics/collision/collision_object.h"

class CKGrpBonusPool;
class CKBonusCpnt;

// The bonuses' log channel.
inline constexpr const char* kBonusLog = "bonus";

// Mode bits of a bonus's life-object flags word.
enum : std::uint32_t {
  kBonusSpin = 1u << 3,
  kBonusMotionShift = 4,      // 0 still, 1 bob, 2 fall to rest height, 3 flight
  kBonusScaleShift = 6,
  kBonusOrientShift = 8,      // while collecting: 0 unit or scale, 1 shared matrix, 2 plus a turn
  kBonusCollectShift = 10,    // 0 immediate, 1 magnet, 2 rise, 3 immediate and silent
  kBonusAtPoint = 1u << 12,
  kBonusAttached = 1u << 13,  // under a moving ground's node
};

class CKHkBonus : public CKHook {
  K_KIND(CKHkBonus, CKHook, MakeTypeId(kFamilyHook, 113))
 public:
  static_assert(kTypeId == 7234);

  // ---- the bonus's own operations, in this order ----
  // The collection is over: the position goes once more to the pool's collected
  // effect, the node hides (and leaves a moving ground).
  virtual void Release() = 0;
  // Starts as a spawned bonus at `position` with `lifetime` seconds (0 or below: never).
  virtual void Place(const CKVector3& position, float lifetime) = 0;
  // Starts the collection by `collector`; `beacon` (null for none) is the level
  // beacon whose collected bit is set at once. Nothing before the minimum age.
  virtual void Collect(CKObject* collector, const CKBeaconRef* beacon) = 0;
  virtual bool IsCollecting() = 0;
  // Rests at a point without lifetime, collectable at once.
  virtual void SetPosition(const CKVector3& position) = 0;
  // Rests at a level beacon (its three i16 coordinates x 0.1).
  virtual void PlaceAtBeacon(const CKBeaconRef& beacon) = 0;
  // Hides the node (and leaves a moving ground).
  virtual void Hide() = 0;
  // Forgets the ground contact; hides the bonus when it sits on a moving ground.
  virtual void ResetContact() = 0;

  // True once the bonus is released or free: its node is hidden.
  bool IsGone() const;

  CKHkBonus* m_pPoolLink = nullptr;  // next bonus of the pool's list it is in
};

class CKHkBasicBonus : public CKHkBonus {
  K_CLASS(CKHkBasicBonus, CKHkBonus, kFamilyHook, 114)
 public:
  static_assert(kTypeId == 7298);
  static constexpr float kGravity = 12.0f;
  static constexpr float kMinFlightTime = 0.1f;
  static constexpr float kSpawnMinAge = 0.3f;

  CKHkBasicBonus();

  // ---- CKHkBonus ----
  void Release() override;
  void Place(const CKVector3& position, float lifetime) override;
  void Collect(CKObject* collector, const CKBeaconRef* beacon) override;
  bool IsCollecting() override { return m_pCollector != nullptr; }
  void SetPosition(const CKVector3& position) override;
  void PlaceAtBeacon(const CKBeaconRef& beacon) override;
  void Hide() override;
  void ResetContact() override;

  // ---- inherited ----
  std::int32_t Reset(std::uint32_t mode) override;
  // Mode 0: the hook record, the pool link, pool, component and collector, then
  // lifetime, height, age, minimum age and velocity. 0, logged, when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void Update(CKClock* frame) override;

  // Sends the spawned bonus off: vector x and z are the horizontal displacement
  // to the landing point, y the vertical launch speed; `contact`, when given, is
  // copied into the bonus's ground contact first.
  void Launch(const CKVector3& vector, const CKGroundContact* contact);
  // Starts the flight to `collector` at `velocity`: the bonus is then collecting.
  void SendToCollector(const CKVector3& velocity, CKObject* collector);
  // Copies the component's mode bits into the flags word.
  void SetModes();
  // The collection reached the collector.
  void Arrive();

  std::uint32_t GetMotionMode() const { return (m_u32Flags >> kBonusMotionShift) & 3u; }
  std::uint32_t GetCollectMode() const { return (m_u32Flags >> kBonusCollectShift) & 3u; }

  CKGrpBonusPool* m_pPool = nullptr;
  CKBonusCpnt* m_pComponent = nullptr;
  CKObject* m_pCollector = nullptr;
  float m_fLifetime = 0.0f;
  float m_fHeight = 0.0f;
  float m_fAge = 0.0f;
  float m_fMinAge = 0.0f;
  CKVector3 m_vVelocity{0.0f, 0.0f, 0.0f};
  CKGroundContact m_Contact;
  CKBeaconRef m_Beacon;
};

class CKBonusBaseCpnt : public CKComponent {
  K_KIND(CKBonusBaseCpnt, CKComponent, MakeTypeId(kFamilyComponent, 24))
 public:
  static_assert(kTypeId == 1542);

  std::int32_t Reset(std::uint32_t mode) override;
  // Pick-up radius value; mode 0 the sound bank; lifetime (nothing in modes 4 to 6).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  // Compared with squared distances: the square of the radius in metres.
  float m_fPickUpRadius = 0.0f;
  float m_fLifetime = 0.0f;
  CKObject* m_pSoundBank = nullptr;  // sound 0 the pick-up, sound 1 the spawn
};

class CKBonusCpnt : public CKBonusBaseCpnt {
  K_CLASS(CKBonusCpnt, CKBonusBaseCpnt, kFamilyComponent, 22)
 public:
  static_assert(kTypeId == 1414);
  // Flags word bits.
  static constexpr std::uint32_t kSoundAtTouch = 1u << 9;

  CKBonusCpnt();

  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  // The spin and bob matrix at the frame's game time.
  void UpdateSharedMatrix(CKClock* frame);
  void UpdateSharedMatrixAt(float seconds);

  std::uint32_t GetScaleMode() const { return (m_u32Flags >> 3) & 3u; }
  float GetRestHeight() const { return m_fScale * m_fRestFactor; }

  CKMatrix m_mShared;
  float m_fSpinRate = 0.0f;    // turns a second
  float m_fRestFactor = 0.0f;
  float m_fBobBase = 0.0f;     // metres
  float m_fBobAmplitude = 0.0f;
  float m_fRestSpeed = 0.0f;
  float m_fBobRate = 0.0f;     // cycles a second
  float m_fScale = 1.0f;
  float m_fTurnRate = 0.0f;    // degrees a second
  float m_fMagnetAccel = 0.0f;
  float m_fRiseSpeed = 0.0f;
  float m_fSteering = 0.0f;
  float m_fCollectTime = 0.0f;
  std::uint32_t m_u32Flags = 0;
  CKObject* m_pLinkedObject = nullptr;
  std::uint32_t m_au32Spare[2] = {0, 0};
};

class CKBonusSpitterCpnt : public CKComponent {
  K_CLASS(CKBonusSpitterCpnt, CKComponent, kFamilyComponent, 45)
 public:
  static_assert(kTypeId == 2886);
  // Pairs a record may hold; a larger count fails the load.
  static constexpr std::uint32_t kMaxPairs = 4096;
  struct Pair {
    std::uint16_t m_u16First = 0;
    std::uint16_t m_u16Second = 0;
  };

  // Mode 0: 24, 8 and 1 raw bytes, u32 count and the pairs (checked against the stream).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  std::uint8_t m_au8Data24[24] = {};
  std::uint8_t m_au8Data8[8] = {};
  std::uint8_t m_u8Byte = 0;
  std::vector<Pair> m_Pairs;
};
