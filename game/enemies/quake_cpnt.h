#pragma once
// Shakes. A CKQuakeCpnt describes one in the level data: a duration and
// channels, each a sine curve added, times an amplitude, to some of twelve
// shake values (three offsets, three rotations, three scale parts and three
// skews along the base's right, up and at axes). A CKQuakeCpntUpdater plays
// one description: Start, then Evaluate each frame and apply the values
// (ApplyToMatrix, ApplyToNode, or added to the owner's own offsets), Stop.
// Cameras, spawn pools, enemies and mechanisms hold updaters. Main thread only.

#include <cstdint>

#include "core/objects/updatable.h"
#include "game/enemies/curve_cpnts.h"

struct CKMatrix;
class CSGMovable;

inline constexpr std::uint32_t kQuakeValueCount = 12;

// One channel: bit k (0 to 11) of the mask adds the curve's value times the
// amplitude of k's group to shake value k. 24 bytes on disk; in memory the
// curve is a pointer.
struct CKQuakeChannel {
  CKSinCurve2DCpnt* m_pCurve = nullptr;
  std::uint32_t m_u32Mask = 0;
  float m_fOffsetAmplitude = 0.0f;    // values 0 to 2
  float m_fRotationAmplitude = 0.0f;  // values 3 to 5 (degrees)
  float m_fScaleAmplitude = 0.0f;     // values 6 to 8
  float m_fSkewAmplitude = 0.0f;      // values 9 to 11
};

class CKQuakeCpntUpdater;

class CKQuakeCpnt : public CKComponent {
  K_CLASS(CKQuakeCpnt, CKComponent, kFamilyLogic, 217)
 public:
  // Bytes of one channel in the record.
  static constexpr std::size_t kChannelRecordSize = 24;

  ~CKQuakeCpnt() override;
  // Mode 0 (other modes read nothing): f32 duration, u32 channel count, then
  // per channel the curve reference and five words (mask, the offset,
  // rotation, scale and skew amplitudes). 0 (logged) for a count the stream
  // cannot hold or a record cut short; a reference that is not a sine curve
  // leaves its channel without one (it adds 0).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  // The twelve values for one step of the updater: zeros unless it plays;
  // the step whose elapsed time reaches the duration (or any step of a
  // duration that is not positive) stops it and leaves zeros; otherwise the
  // sum of its channels. A channel without curve, or beyond the updater's
  // states, adds 0.
  void Evaluate(float* out, float dt, CKQuakeCpntUpdater* updater) const;

  // Tests and tools: the description in memory. False when out of memory.
  bool SetChannels(float duration, const CKQuakeChannel* channels, std::uint32_t count);
  float GetDuration() const { return m_fDuration; }
  std::uint32_t GetChannelCount() const { return m_u32Count; }
  const CKQuakeChannel* GetChannel(std::uint32_t i) const { return i < m_u32Count ? &m_pChannels[i] : nullptr; }

 private:
  void FreeChannels();

  float m_fDuration = 0.0f;
  CKQuakeChannel* m_pChannels = nullptr;  // engine memory, owned; capacity at least 1 once loaded
  std::uint32_t m_u32Capacity = 0;
  std::uint32_t m_u32Count = 0;
};

class CKQuakeCpntUpdater : public CKComponent {
  K_CLASS(CKQuakeCpntUpdater, CKComponent, kFamilyComponent, 38)
 public:
  ~CKQuakeCpntUpdater() override;
  // Mode 0: one reference, the description (a CKQuakeCpnt, or null). 0
  // (logged) when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: stopped at time 0, one curve state per channel of the
  // description (a single idle state without description or channels).
  std::int32_t AfterLoad(std::uint32_t mode) override;

  // With a description: playing from time 0, every channel state started.
  void Start();
  // With a description: stopped at time 0, every channel state cleared.
  void Stop();
  // Advances the shake by dt and writes the twelve values times factor;
  // zeros without a description (see CKQuakeCpnt::Evaluate).
  void Evaluate(float* outValues, float dt, float factor);
  // The shaken matrix of the values about base (null: the identity):
  // offsets along its axes, rotations in degrees about them, scale factors
  // 1 + value (at least 0.01) times its column lengths, skews towards its at
  // axis.
  static void ApplyToMatrix(const float* values, CKMatrix* out, const CKMatrix* base);
  // ApplyToMatrix, then the node's modelling matrix becomes the result.
  static void ApplyToNode(const float* values, CSGMovable* node, const CKMatrix* base);

  // Tests and tools: the description, with its curve states made as AfterLoad does.
  void SetParameters(CKQuakeCpnt* parameters);
  CKQuakeCpnt* GetParameters() const { return m_pParameters; }
  bool IsPlaying() const { return m_u8Playing != 0; }
  float GetElapsed() const { return m_fElapsed; }
  void SetElapsed(float elapsed) { m_fElapsed = elapsed; }
  // The description's duration; 0 without one.
  float GetDuration() const { return m_pParameters ? m_pParameters->GetDuration() : 0.0f; }
  std::uint32_t GetStateCount() const { return m_u32StateCount; }
  CKSinCurveState* GetState(std::uint32_t i) { return i < m_u32StateCount ? &m_pStates[i] : nullptr; }

 private:
  friend class CKQuakeCpnt;  // its Evaluate advances and stops the play

  void MakeStates();
  void FreeStates();

  CKQuakeCpnt* m_pParameters = nullptr;  // a level object, not owned
  std::uint8_t m_u8Playing = 0;
  float m_fElapsed = 0.0f;
  CKSinCurveState* m_pStates = nullptr;  // engine memory, owned
  std::uint32_t m_u32StateCapacity = 0;
  std::uint32_t m_u32StateCount = 0;
};
