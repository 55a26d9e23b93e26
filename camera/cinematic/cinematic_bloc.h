#pragma once
// CKCinematicBloc: the base of the blocs, the nodes of a scene that act on
// the game. It adds the actor scale, a speech element that can bound the
// bloc's run, an animation blend time and the rules every bloc follows when
// it is activated, finishes and stops.
//
// Bloc record (the first part of every bloc's level record): u16 list-1
// index; u16 list-2 index; u16 link count; actor reference; linked object
// reference; u32 flags; speech element reference; f32 blend time; scene
// reference.

#include <cstdint>

#include "camera/cinematic/cinematic_node.h"
#include "core/math/math.h"

class CKSekensElement;
struct GfxAnimation;

class CKCinematicBloc : public CKCinematicNode {
  K_KIND(CKCinematicBloc, CKCinematicNode, MakeTypeId(kFamilyCinematic, 33))
 public:
  CKCinematicBloc() : m_vActorScale(1.0f, 1.0f, 1.0f) {}

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override { (void)mode; return 1; }

  void Finish() override;
  void Stop() override;
  void OnSceneStop() override { m_u32Flags &= ~kListed; }

  virtual bool NeedsFrozenActor() const { return false; }
  virtual bool IsExclusive() const { return false; }
  virtual std::uint32_t GetAnimationCount() const { return 0; }
  virtual std::int32_t GetAnimationIndex(std::uint32_t which) const { (void)which; return -1; }

  // The beginning of every bloc's Activate: true when the bloc was listed
  // (started), false when it was refused (finished at once).
  bool BeginActivation();
  // The common part of every bloc's Update: false when it has just stopped the bloc.
  bool WatchSpeech();

  // The actor's animations by index in its animation table, through the
  // hook's blend driver when it has one, else through its animated node. An
  // index outside the table plays nothing and answers false. Virtual so that
  // a bloc can be driven without a skinned actor.
  virtual bool PlayActorAnimation(std::int32_t index);
  virtual bool BlendActorAnimation(std::int32_t index, std::uint32_t mode, float blendTime, float startTime);
  virtual float GetActorAnimationTime() const;
  virtual void AdvanceActorAnimation(float step);
  virtual bool IsActorAnimationEnding(float step) const;
  virtual GfxAnimation* GetActorAnimation(std::int32_t index) const;

  CKSekensElement* m_pSpeech = nullptr;
  float m_fBlendTime = 0.0f;
  std::uint32_t m_u32SpeechSeen = 0;
  CKVector3 m_vActorScale;

 private:
  // Finish steps 2 and 3: delisted, finished, the links followed.
  void Conclude();
  bool PassesExclusivity();
};
