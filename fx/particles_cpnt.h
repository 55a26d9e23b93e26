#pragma once
// CKParticlesCpnt: fires bursts of particles from one particle scene node at
// any position, with per-burst changes of the emitter's settings.
//
// The component remembers the emitter's settings as the level set them
// (CaptureDefaults, at play start), writes them back before every burst, then
// applies the burst's overrides. A node whose emitter takes a list of emission
// points gets the point at once (at most kParticlesMaxQueuedPoints a frame);
// any other node gets the burst queued, newest first, and Advance places the
// emitter at the newest queued burst once a frame.
//
// Queued bursts come from the size pool whose elements fit a ParticleBurst
// (chosen by sizeof, so the pointer-sized fields of a 64-bit build fit).
// Overrides records belong to the caller, who keeps them alive until the
// burst has been used.
//
// Main thread only (the effect service's update and phase notifications).

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/updatable.h"

class CParticlesNodeFx;

// Overrides bits: which fields of a ParticleOverrides apply.
inline constexpr std::uint32_t kOverrideEmissionCount = 0x1;
inline constexpr std::uint32_t kOverrideEmissionBias = 0x2;
inline constexpr std::uint32_t kOverrideEmitterSize = 0x4;
inline constexpr std::uint32_t kOverrideDirection = 0x8;
inline constexpr std::uint32_t kOverrideDirectionBias = 0x10;
inline constexpr std::uint32_t kOverrideSpeed = 0x20;
inline constexpr std::uint32_t kOverrideSpeedBias = 0x40;
inline constexpr std::uint32_t kOverrideSizes = 0x80;
inline constexpr std::uint32_t kOverrideForce = 0x100;

// Per-burst changes of the emitter's settings.
struct ParticleOverrides {
  std::uint32_t m_u32EmissionCount = 0;
  std::uint32_t m_u32EmissionBias = 0;
  CKVector3 m_EmitterSize{0, 0, 0};
  CKVector3 m_Force{0, 0, 0};
  CKVector3 m_Direction{0, 0, 0};
  CKVector3 m_DirectionBias{0, 0, 0};
  float m_fSpeed = 0.0f;
  float m_fSpeedBias = 0.0f;
  float m_fStartWidth = 0.0f;
  float m_fStartHeight = 0.0f;
  float m_fStartWidthBias = 0.0f;
  float m_fStartHeightBias = 0.0f;
  float m_fEndWidth = 0.0f;
  float m_fEndHeight = 0.0f;
  float m_fEndWidthBias = 0.0f;
  float m_fEndHeightBias = 0.0f;
  std::uint32_t m_u32Flags = 0;
};

// A queued burst.
struct ParticleBurst {
  CKVector3 m_Position;
  CKVector3 m_Direction;
  const ParticleOverrides* m_pOverrides;
  ParticleBurst* m_pNext;
};

class CKParticlesCpnt : public CKComponent {
  K_CLASS(CKParticlesCpnt, CKComponent, kFamilyComponent, 25)
 public:
  // Every queued burst goes back to the pool.
  ~CKParticlesCpnt() override;

  // Mode 0: the particle node's reference (anything that is not a particle
  // node is refused: null, logged). Other modes read nothing.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  std::int32_t Reset(std::uint32_t mode) override { (void)mode; return 1; }

  // The emitter's current settings become the saved ones.
  void CaptureDefaults();
  // The saved settings go back into the emitter.
  void RestoreDefaults();
  // One burst at the position (direction and overrides may be null).
  void Emit(const CKVector3& position, const CKVector3* direction, const ParticleOverrides* overrides);
  // Writes the selected override fields into the emitter; nothing for null.
  void ApplyOverrides(const ParticleOverrides* overrides);
  // The frame's step: the visibility of the node and the newest queued burst.
  void Advance(float frameLength);
  // Every queued burst goes back to the pool.
  void DropQueued();
  // Moves the node to the position, turns it along a non-zero direction and
  // starts its emission.
  static void PlaceEmitter(CParticlesNodeFx* node, const CKVector3& position, const CKVector3* direction);

  CParticlesNodeFx* GetNode() const { return m_pNode; }
  void SetNode(CParticlesNodeFx* node) { m_pNode = node; }
  std::uint32_t QueuedCount() const;

  // The saved settings.
  struct Defaults {
    std::uint32_t m_u32EmissionCount = 0;
    std::uint32_t m_u32EmissionBias = 0;
    CKVector3 m_EmitterSize{0, 0, 0};
    CKVector3 m_Force{0, 0, 0};
    CKVector3 m_Direction{0, 0, 0};
    CKVector3 m_DirectionBias{0, 0, 0};
    float m_fSpeed = 0.0f;
    float m_fSpeedBias = 0.0f;
    float m_afStartSize[2] = {0, 0};
    float m_afEndSize[2] = {0, 0};
    float m_afStartBias[2] = {0, 0};
    float m_afEndBias[2] = {0, 0};
  };
  const Defaults& GetDefaults() const { return m_Defaults; }

 private:
  CParticlesNodeFx* m_pNode = nullptr;
  ParticleBurst* m_pQueue = nullptr;  // newest first
  Defaults m_Defaults;
};
