#pragma once
// The hero ball spawner: an animated machine that hands out hero balls.
// - CKHeroBallSpawnerCpnt (family 6, class 30, type 1926): the pool of balls,
//   the spawn effect, the point effect (at most 64 queued points), the input
//   icon data and the value object.
// - CKHkHeroBallSpawner (family 2, class 91, type 5826): keeps one ball parked
//   at its first hot spot, delivers it when a hero walks into it (after paying
//   its price) or at random moments, refills from the pool and recycles a far
//   ball when the pool is empty. Its five animations (idle, open, empty, eject,
//   reload; a missing one counts as ended at once) drive the cycle
//   empty -> reload -> idle -> open -> eject -> empty.
// Flag bits: 3 spawned balls start their life at the first touch, 4 switching
// off leaves it enabled, 5 switching on enables it, 6 open, 7 enabled.
// A spawner without hot spots spawns nothing (logged at load). Main thread only.

#include <cstdint>

#include "game/mechanisms/meca_component.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"

class CAnimationDictionary;
class CKBoundingVolume;
class CKCollisionObject;
class CKHkHeroBall;
class CKNodeFx;
class CKSekensLauncherCpnt;
class CKSoundDictionaryID;
class CSGHotSpot;
class CParticlesNodeFx;
struct GfxAnimation;

class CKHeroBallSpawnerCpnt : public CKMecaBaseCpnt {
  K_CLASS(CKHeroBallSpawnerCpnt, CKMecaBaseCpnt, kFamilyComponent, 30)
 public:
  static_assert(kTypeId == 1926);
  static constexpr std::uint32_t kMostPoints = 64;

  ~CKHeroBallSpawnerCpnt() override;
  void Clear() override {}
  void ReleaseData() override;
  // Mode 0: ball count, the balls, spawn effect, point effect, icon data, value object; 0,
  // logged, when cut short or when the count runs past the stream.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  // Once per frame: every ball hidden and unparked.
  void HideAll();
  // The last ball out of play, respawned and parked at `position` with the given life; null when
  // every ball is in play.
  CKHkHeroBall* SpawnBall(const CKVector3& position, float lifeTime, float startRadius, float endRadius,
                          float fullRadius, bool firstTouch);
  bool HasFreeBall() const;
  // The ball in play farthest from the point (touched, parked and drawn ones weigh less) bursts
  // silently when its weight is above 100.
  bool RecycleFarthest(float x, float y, float z);
  void PlaceSpawnEffect(float x, float y, float z);
  void AddPoint(float x, float y, float z);
  // A free effect of the icon data, or null.
  CKNodeFx* TakeIcon(CKObject* owner);
  std::int32_t GetValue() const;

  std::uint8_t m_u8HiddenThisFrame = 0;
  CKBase* m_pIconData = nullptr;
  CKBase* m_pValue = nullptr;
  std::uint8_t m_u8BallCount = 0;
  CKHkHeroBall** m_ppBalls = nullptr;
  CKBase* m_pSpawnEffect = nullptr;
  CKBase* m_pPointEffect = nullptr;
  std::uint32_t m_u32Points = 0;  // the points queued this frame (a particle point effect draws them)
  CKVector3 m_avPoints[kMostPoints] = {};
};

class CKHkHeroBallSpawner : public CKHkMeca {
  K_CLASS(CKHkHeroBallSpawner, CKHkMeca, kFamilyHook, 91)
 public:
  static_assert(kTypeId == 5826);
  static constexpr std::uint32_t kFlagFirstTouch = 1u << 3, kFlagOffKeeps = 1u << 4, kFlagOnEnables = 1u << 5;
  static constexpr std::uint32_t kFlagOpen = 1u << 6, kFlagEnabled = 1u << 7;
  enum Anim : std::uint8_t { kAnimIdle = 0, kAnimOpen, kAnimEmpty, kAnimEject, kAnimReload, kAnimCount };
  enum Sound : std::uint32_t { kSoundOpen = 0, kSoundEject = 1, kSoundRefused = 2, kSoundReload = 3 };
  enum List : std::uint32_t { kListPlayStarted = 0, kListPlayStopped, kListEjected };
  static constexpr std::uint32_t kConditionTouched = 155;
  static constexpr std::uint8_t kMostListed = 255;

  CKHkHeroBallSpawner();
  ~CKHkHeroBallSpawner() override;
  // The spawner's number among the spawners alive, in the order they were made (0 first); their count.
  std::uint32_t Number() const;
  static std::uint32_t Count();
  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  void Toggle(bool on) override;

  void Enable() { m_u32Flags |= kFlagEnabled; }
  void ClaimForPlayer(std::uint8_t player);
  void AttachSounds();
  void SpawnNextBall();
  // Condition 155: some ball of this spawner is touched by a hero.
  bool AnyBallTouched() { return m_u8Touched != 0; }

  // The animation handling (with a missing animation counted as ended at once).
  Anim CurrentAnim() const { return m_eAnim; }
  void StartAnim(Anim anim, float time);
  bool AnimEnding(float dt) const;
  void AdvanceAnim(float dt);
  float AnimTime() const;
  GfxAnimation* AnimOf(Anim anim) const;

  std::uint8_t m_u8HotSpotCount = 0;
  CSGHotSpot** m_ppHotSpots = nullptr;
  CKCollisionObject* m_pMesh = nullptr;
  CKHeroBallSpawnerCpnt* m_pCpnt = nullptr;
  CAnimationDictionary* m_pAnims = nullptr;
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKBoundingVolume* m_pVolume = nullptr;
  CKSekensLauncherCpnt* m_pSekens = nullptr;
  CKEventList m_aLists[3];
  float m_fAutoInterval = 0.0f, m_fAutoChance = 0.0f;
  float m_fBallLife = 0.0f, m_fBallStart = 0.0f, m_fBallEnd = 0.0f, m_fBallFull = 0.0f;
  float m_fIdleTime = 0.0f, m_fReleaseMoment = 0.0f, m_fPointHeight = 0.0f;
  std::uint8_t m_u8Price = 0;

  CKHkHeroBall* m_pParked = nullptr;
  CKHkHeroBall* m_apListed[kMostListed] = {};  // the spawned balls, newest first
  std::uint8_t m_u8Listed = 0;
  float m_fIdleTimer = -1.0f;
  std::uint8_t m_u8Touched = 0;
  float m_fAutoTimer = 0.0f;
  CKNodeFx* m_pIcon = nullptr;
  float m_fUpOffset = 0.0f;
  Anim m_eAnim = kAnimEmpty;
  float m_fAnimTime = 0.0f;
  std::uint32_t m_u32Delivered = 0;

 private:
  void HandleVolumeContacts();
  // The input icon goes back to the effect service.
  void ReleaseIcon();
  void Release();
  void PlaySound(std::uint32_t index, bool unlessPlaying = false);
  CKVector3 NodePosition() const;
  CKVector3 NodeUp() const;
  void EmptyList() { m_u8Listed = 0; }
  CKHkHeroBallSpawner* m_pNextSpawner = nullptr;
};

void RegisterHeroBallClasses();
