#pragma once
// CKParticlesSequencerCpnt: plays scripted sequences of particle emissions on a
// fixed set of particle scene nodes.
//
// A sequence is divided into steps. Each step places its nodes at their own
// matrices (followed by the step matrix) and, at keyed times offset by a
// random jitter drawn at every start of the step, switches each node's
// emission on or off. A step ends after its duration (looping byte 0), wraps
// (looping byte 1) or, with any other looping byte, stays current after its
// last key until another step, Stop or its owner's deactivation.
//
// The holder (the particle sequencer hook) plays steps, places or attaches the
// sequence and calls Advance once a frame; it reads the current step after
// Advance to learn whether the step still runs.
//
// Matrices come from the matrix free list and go back to it at ReleaseData.
// Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "core/objects/updatable.h"

class CKClock;
class CParticlesNodeFx;
class CSGBranch;

// Actions of an entry at a key.
inline constexpr std::uint32_t kSequenceActionNone = 0;
inline constexpr std::uint32_t kSequenceActionStart = 1;
inline constexpr std::uint32_t kSequenceActionStop = 2;
inline constexpr std::uint32_t kSequenceActionRestart = 3;

struct ParticleSequenceEntry {
  CParticlesNodeFx* m_pNode = nullptr;   // null ends the walk when keys fire
  std::vector<std::uint32_t> m_Actions;  // one per key
  CKMatrix* m_pMatrix = nullptr;         // the node's placement within the step (pool)
};

struct ParticleSequenceStep {
  std::uint8_t m_u8Looping = 0;  // 0 ends after the duration, 1 wraps, others neither
  float m_fDuration = 0.0f;
  std::vector<float> m_KeyTimes;
  std::vector<float> m_KeyJitters;  // drawn at each start of the step
  std::vector<float> m_KeyRanges;
  std::vector<ParticleSequenceEntry> m_Entries;
  std::uint16_t m_u16KeyCount = 0;
  std::uint16_t m_u16EntryCount = 0;
  CKMatrix* m_pStepMatrix = nullptr;  // applied after each entry's matrix (pool)
};

class CKParticlesSequencerCpnt : public CKComponent {
  K_CLASS(CKParticlesSequencerCpnt, CKComponent, kFamilyComponent, 50)
 public:
  static_assert(kTypeId == 3206);
  static constexpr std::uint8_t kEnded = 0x1;
  static constexpr std::uint8_t kAttached = 0x2;
  static constexpr std::uint8_t kPlaced = 0x4;

  ~CKParticlesSequencerCpnt() override { ReleaseData(); }

  // Mode 0: u16 node count N, u16 step count S, N node references, S steps
  // (looping u8, duration f32, u16 key count K, u16 entry count E, K keys of
  // time, jitter and range, E entries of a reference, K u32 actions and a
  // matrix, the step matrix). Counts are checked against the stream before
  // anything is allocated; 0 (logged) on a cut or bad record. In every mode
  // the flags become 0 and the current step -1.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  std::int32_t Reset(std::uint32_t mode) override { (void)mode; return 1; }
  // Every matrix back to the pool, every array freed.
  void ReleaseData() override;
  // Ends the current step (hard) when its attached nodes hang under the sector.
  virtual void OnOwnerDeactivated(std::uint32_t owner);

  // Starts step `index` (0-based); nothing past the step count.
  void PlayStep(std::uint32_t index);
  // The frame's step: fires the keys that are due, wraps or ends the step.
  void Advance(CKClock* frame);
  // Stops everything at once: every node of the component flushed and hidden.
  void Stop();
  // The current step's nodes under a world matrix.
  void PlaceAt(const CKMatrix* matrix);
  // The current step's nodes as children of a scene node.
  void AttachTo(CSGBranch* node);
  // Soft: the particles live on; hard: flushed and hidden.
  void EndStep(bool hard);
  void Detach();
  void FireKey(std::uint32_t step, std::uint32_t key);
  void JitterKeys(std::uint32_t step);
  // The scene root of the holder's sector (sector 0's when the holder is no
  // hook, owns sector 0, or names a sector outside the level).
  CSGBranch* GetSceneRoot() const;

  void SetHolder(CKObject* holder) { m_pHolder = holder; }
  std::int32_t GetCurrentStep() const { return m_i32CurrentStep; }
  std::int32_t GetPreviousStep() const { return m_i32PreviousStep; }
  std::int32_t GetLastKey() const { return m_i32LastKey; }
  float GetStepTime() const { return m_fStepTime; }
  std::uint8_t GetFlags() const { return m_u8Flags; }
  std::uint16_t GetNodeCount() const { return m_u16NodeCount; }
  std::uint16_t GetStepCount() const { return m_u16StepCount; }
  ParticleSequenceStep* GetStep(std::uint32_t index) {
    return index < m_Steps.size() ? &m_Steps[index] : nullptr;
  }

 private:
  ParticleSequenceStep* Current() {
    return m_i32CurrentStep >= 0 ? GetStep(static_cast<std::uint32_t>(m_i32CurrentStep)) : nullptr;
  }
  bool LoadStep(CKStream* stream, ParticleSequenceStep* step);
  void ClearPlacement();

  std::vector<CParticlesNodeFx*> m_Nodes;
  std::vector<ParticleSequenceStep> m_Steps;
  std::uint16_t m_u16NodeCount = 0;
  std::uint16_t m_u16StepCount = 0;
  float m_fStepTime = 0.0f;
  std::int32_t m_i32CurrentStep = -1;
  std::int32_t m_i32LastKey = -1;
  std::int32_t m_i32PreviousStep = -1;
  std::uint8_t m_u8Flags = 0;
  CKObject* m_pHolder = nullptr;
};
