#pragma once
// The blocs that steer a scene's graph or start effects: the pause, the
// group (a sub-graph of member nodes run as one bloc), the start-event bloc
// (fires an event list), the lock / unlock bloc (takes the actor out of the
// game or gives it back), the lightning bloc (strikes between two beacons)
// and the particle bloc (switches emitters on and off). None is exclusive or
// needs a frozen actor.

#include <cstdint>
#include <vector>

#include "camera/cinematic/cinematic_bloc.h"
#include "fx/fx_service.h"
#include "fx/lightning_object.h"
#include "core/world/beacon_kluster.h"
#include "input_logic/event_list.h"

class CKNodeFx;
class CParticlesNodeFx;

// Record after the bloc record: f32 duration.
class CKPauseCinematicBloc : public CKCinematicBloc {
  K_CLASS(CKPauseCinematicBloc, CKCinematicBloc, kFamilyCinematic, 29)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void Activate() override;
  void Update(CKClock* frame) override;
  void Finish() override;

  float m_fDuration = 0.0f;
  float m_fCountdown = 0.0f;
};

// Record after the bloc record: u32 member count and the members; first
// node; end node. The group ends when its end node has finished and has no
// links of its own; a stop stops the running members without their links.
class CKGroupBlocCinematicBloc : public CKCinematicBloc {
  K_CLASS(CKGroupBlocCinematicBloc, CKCinematicBloc, kFamilyCinematic, 7)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  void ReleaseData() override { m_Members.clear(); }
  // 0x501 stops the group whether it is listed or not.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  void Prepare() override;
  void Activate() override;
  void Update(CKClock* frame) override;
  void Finish() override;
  void Stop() override;
  void OnSceneStop() override;

  std::vector<CKCinematicNode*> m_Members;
  CKCinematicNode* m_pFirst = nullptr;
  CKCinematicNode* m_pEnd = nullptr;
};

// Record after the bloc record: an event list. Fires it in its first update
// (so it needs node flag bit 1).
class CKStartEventCinematicBloc : public CKCinematicBloc {
  K_CLASS(CKStartEventCinematicBloc, CKCinematicBloc, kFamilyCinematic, 25)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Activate() override { BeginActivation(); }
  void Update(CKClock* frame) override;

  CKEventList m_Events;
};

// The bloc record only. In its first update (node flag bit 1) it freezes the
// actor's controlling object when it runs free and frees it when it is
// frozen; a release stops the scene's other exclusive blocs on the actor.
class CKLockUnlockCinematicBloc : public CKCinematicBloc {
  K_CLASS(CKLockUnlockCinematicBloc, CKCinematicBloc, kFamilyCinematic, 36)
 public:
  void Activate() override { BeginActivation(); }
  void Update(CKClock* frame) override;
};

// Record after the bloc record: start beacon; end beacon; the lightning
// data's own record; f32 duration. Node flag bit 7 repeats strikes for the
// duration.
class CKLightningCinematicBloc : public CKCinematicBloc {
  K_CLASS(CKLightningCinematicBloc, CKCinematicBloc, kFamilyCinematic, 27)
 public:
  static constexpr std::uint32_t kRepeat = 1u << 7;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void Activate() override;
  void Update(CKClock* frame) override;
  void Stop() override;
  // A node still striking is given back.
  void OnSceneStop() override {
    m_u32Flags &= ~kListed;
    EndStrike();
  }

  CKBeaconRef m_Start;
  CKBeaconRef m_End;
  CKLightningObjectFxData m_Data;
  float m_fDuration = 0.0f;
  // Run-time.
  CKNodeFx* m_pNode = nullptr;  // a lightning node, held while it strikes
  float m_fCountdown = 0.0f;
  bool m_bWarned = false;

 private:
  // The first free, untaken effect node takes the data and strikes; false without one.
  bool Strike();
  // A node still striking is ended and given back.
  void EndStrike();
};

// Record after the bloc record: u32 emitter count and the particle nodes;
// f32 duration. Node flag bits: 7 burst (the bloc ends at once), 8 timed
// (stops itself after the duration), 9 the emitters keep running when the bloc ends.
class CKParticleCinematicBloc : public CKCinematicBloc {
  K_CLASS(CKParticleCinematicBloc, CKCinematicBloc, kFamilyCinematic, 12)
 public:
  static constexpr std::uint32_t kBurst = 1u << 7;
  static constexpr std::uint32_t kTimed = 1u << 8;
  static constexpr std::uint32_t kLeaveRunning = 1u << 9;

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  void ReleaseData() override { m_Emitters.clear(); }
  void Activate() override;
  void Update(CKClock* frame) override;
  void Finish() override;
  void Stop() override;
  void OnSceneStop() override;

  std::vector<CParticlesNodeFx*> m_Emitters;
  float m_fDuration = 0.0f;
  float m_fStartTime = -1.0f;

 private:
  void SwitchOff();
};

// Registers the movement, control and effect blocs.
void RegisterMovementAndControlBlocs();
