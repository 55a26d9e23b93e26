#pragma once
// The scrap shower: scrap falls on the heroes while they are inside a zone.
// - CKHkScrapShower (family 2, class 73, type 4674): after a pause drawn from
//   its interval pairs (used in turn), it picks a point on the ground near the
//   first leading hero (predicted ahead of it, or at random around it, or at
//   random inside a fixed area), moves its node there, shows a growing ground
//   marker with a rising warning sound, and when the warning is over a scrap
//   projectile falls from its height onto the point. A landing close to the
//   hero may shake the camera and vibrate the pad.
//   Flags: bit 3 fixed area, 4 enabled, 5 scrap falling, 6 drop now, 7 a hero
//   inside. Messages: 0x996 enable (first pause from pair 0), 0x997 disable,
//   0x998 drop now (ignored while falling), 0xC32 the hit of a touched hero.
//   Without interval pairs the pause is 0; a fall speed of 0 or less drops
//   the scrap at once; a warning time of 0 takes the end values.
// - CKScrapShowerCpnt (family 6, class 23, type 1478): what showers share:
//   the ground markers (shadow components, each free or in use), the
//   projectile accessor, the camera shake and the pad vibration.
// Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "game/mechanisms/meca_component.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/query_records.h"
#include "render/shadow.h"

class CKBindRequest;
class CKDetectorBase;
class CKHkHero;
class CKProjectileAccessor;
class CKQuakeCameraLauncher;
class CKSoundDictionaryID;
class CKVibrationData;
class CSGLeaf;
class CSGMovable;

class CKScrapShowerCpnt : public CKMecaBaseCpnt {
  K_CLASS(CKScrapShowerCpnt, CKMecaBaseCpnt, kFamilyComponent, 23)
 public:
  static_assert(kTypeId == 1478);
  struct Marker {
    CKShadowCpnt* m_pMarker;
    std::uint32_t m_u32Free;
  };

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void Clear() override { m_Markers.clear(); }

  // A free marker registered for `owner` under `record`: its index, or -1 when the record is
  // already registered or no marker is free.
  std::int32_t StartMarker(CSGLeaf* owner, CKShadowCaster* record);
  // With the record registered: the marker unregistered and freed.
  void StopMarker(std::int32_t index, CSGLeaf* owner, CKShadowCaster* record);
  void SetMarkerScale(std::int32_t index, float scale);
  // A projectile of the accessor's type from `start` towards `target`; false when none flies.
  bool Launch(const CKVector3& start, const CKVector3& target, float speed, CKObject* owner);
  // A landing at squared distance `distance2` from the hero: shake and vibration within the
  // shake radius, with the shake chance.
  void OnLanded(float distance2);

  std::vector<Marker> m_Markers;
  CKProjectileAccessor* m_pProjectiles = nullptr;
  CKQuakeCameraLauncher* m_pQuake = nullptr;
  CKVibrationData* m_pVibration = nullptr;
  float m_fShakeChance = 0.0f;
  float m_fShakeRadius = 0.0f;
  std::uint32_t m_u32Shakes = 0;  // shakes launched (for the log and the tests)
};

class CKHkScrapShower : public CKHkMeca {
  K_CLASS(CKHkScrapShower, CKHkMeca, kFamilyHook, 73)
 public:
  static_assert(kTypeId == 4674);
  static constexpr std::uint32_t kFlagFixedArea = 1u << 3;
  static constexpr std::uint32_t kFlagEnabled = 1u << 4;
  static constexpr std::uint32_t kFlagFalling = 1u << 5;
  static constexpr std::uint32_t kFlagDropNow = 1u << 6;
  static constexpr std::uint32_t kFlagInside = 1u << 7;
  static constexpr std::uint32_t kCondInside = 155;
  enum : std::uint16_t {
    kMsgEnable = 0x996,
    kMsgDisable = 0x997,
    kMsgDropNow = 0x998,
    kMsgIgnored = 0x1304,
  };
  enum Events : std::uint32_t { kOnEntered = 0, kOnLeft = 1 };

  CKHkScrapShower();

  // ---- inherited operations ----
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Enabled.
  void OnPlayStart(std::uint32_t flag) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  void Toggle(bool on) override;
  void Clear() override;

  // Picks the drop point near the first leading hero and moves the node there; false
  // without a hero or ground that takes shadows.
  bool ChooseDropPoint();
  bool IsInside() { return (m_u32Flags & kFlagInside) != 0; }
  bool IsEnabled() const { return (m_u32Flags & kFlagEnabled) != 0; }
  bool IsFalling() const { return (m_u32Flags & kFlagFalling) != 0; }
  CKVector3 NodePosition() const;
  // The first leading hero of the hero team, or null.
  static CKHkHero* FirstLeader();

  CKVector3 m_vSpare{0.0f, 0.0f, 0.0f};
  float m_fHeight = 0.0f;
  CKScrapShowerCpnt* m_pComponent = nullptr;
  CKShadowCaster m_MarkerShadow;
  std::vector<float> m_IntervalMin;
  std::vector<float> m_IntervalMax;
  float m_fWarningTime = 0.0f;
  float m_fPredictPercent = 0.0f;
  float m_fRadius = 0.0f;
  float m_fMarkerScaleStart = 1.0f;
  float m_fMarkerScaleEnd = 1.0f;
  float m_fVolumeStart = 1.0f;
  float m_fVolumeEnd = 1.0f;
  float m_fPitchStart = 1.0f;
  float m_fPitchEnd = 1.0f;
  CKDetectorBase* m_pDetector = nullptr;
  CKVector3 m_vAreaCentre{0.0f, 0.0f, 0.0f};
  float m_afAreaRadius[2] = {0.0f, 0.0f};
  std::uint8_t m_u8Damage = 0;
  CKVector3 m_vImpulse{0.0f, 0.0f, 0.0f};
  float m_afSpare[3] = {0.0f, 0.0f, 0.0f};
  std::uint8_t m_u8SpareByte = 0;
  float m_fFallSpeed = 0.0f;
  CKEventList m_aEvents[2];
  CKSoundDictionaryID* m_pSounds = nullptr;
  std::uint8_t m_u8OffEnabled = 0;
  std::uint8_t m_u8OnEnabled = 0;
  float m_fPause = 0.0f;
  float m_fDropStart = 0.0f;
  CKGroundProbe m_Probe;
  CKGroundContact m_Ground;
  std::int32_t m_i32Marker = -1;
  std::uint8_t m_u8IntervalIndex = 0;
  float m_fMarkerScale = 0.0f;  // the scale last given to the marker
  std::uint32_t m_u32Landings = 0;

 private:
  CSGMovable* Node() const;
  CSGLeaf* NodeLeaf() const;
  void StopWarning();
  void Land(float now);
  void ApplyWarning(float l);
};
