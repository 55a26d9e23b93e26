#pragma once
// Scene-node effects: renderable nodes whose geometries hold particle tanks,
// particle emitters or (the trail) a plain atomic that the node rewrites once
// per frame before its ordinary render hands them to the passes.
//
// CKSceneNodeFx is their abstract base: it adds the fog byte (1: the node's
// geometries are drawn with the scene fog, 0: never) and the shape of the
// update every effect keeps: a frozen node does nothing and its children
// are not visited; dt is the clock's scaled game-time step; particle data
// go through the tank's lock and unlock before CNode::Render submits them.
//
// CGlowNodeFx draws halo sprites whose size, alpha and rotation may follow
// the angle they are seen under, with random flicker; CParticlesNodeFx drives
// the last emitter of its geometry's atomic (emission switch, inherited
// motion, bone emission points, one-shot bursts, pre-warming).
//
// Main thread (the renderer's frame walk, under "Update And Extract").

#include <cstdint>

#include "core/math/math.h"
#include "render/sg_node.h"

class CParticleGeometry;
struct GfxAtomic;
struct GfxTexture;
struct PrtEmitter;
struct PrtPointList;

// A point that moves towards its target at a bounded speed.
struct CKFollowPoint {
  CKVector3 m_Target;
  CKVector3 m_Current;
  float m_fSpeed;  // largest distance covered per second

  // Moves the current point by at most dt x speed; it lands exactly on the
  // target once the remaining distance is shorter than the step.
  const CKVector3* Update(float dt);
};
static_assert(sizeof(CKFollowPoint) == 28);

// Effect randomness, all from the engine generator: a signed unit value
// 1 - 2r / 32767 and a fraction r / 32767.
float FxRandomSigned();
float FxRandomFraction();

class CKSceneNodeFx : public CNode {
  K_KIND(CKSceneNodeFx, CNode, MakeTypeId(kFamilySceneNode, 20))
 public:
  std::uint32_t GetClassId() const override { return 20; }
  // Every effect node ignores the reset.
  std::int32_t Reset(std::uint32_t mode) override { (void)mode; return 1; }
  // Mode 0 appends the fog byte.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: geometry flag bit 21 (drawn with fog) takes the fog byte on every
  // renderable, then the renderable node's part.
  std::int32_t AfterLoad(std::uint32_t mode) override;

  std::uint8_t GetFogFlag() const { return m_u8Fog; }
  void SetFogFlag(std::uint8_t fog) { m_u8Fog = fog; }

  // The frame clock's scaled game-time step (0 without a clock).
  static float ScaledStep(const CKClock* clock);
  static std::uint32_t ClockMode(const CKClock* clock);
  // The world matrix of the viewport's camera node, or null without one.
  static CKMatrix* CameraMatrix();

 protected:
  // The node's first renderable when it is a particle geometry.
  CParticleGeometry* FirstParticleGeometry() const;
  GfxAtomic* FirstAtomic() const;

  std::uint8_t m_u8Fog = 0;
};

// Glow flag bits (node flag word).
inline constexpr std::uint32_t kGlowViewDependent = 0x200;
inline constexpr std::uint32_t kGlowNormals = 0x400;
inline constexpr std::uint32_t kGlowSizeByAngle = 0x800;
inline constexpr std::uint32_t kGlowAlphaByAngle = 0x1000;
inline constexpr std::uint32_t kGlowRotationByAngle = 0x2000;
inline constexpr std::uint32_t kGlowWorldPoints = 0x4000;
inline constexpr std::uint32_t kGlowFlicker = 0x8000;
inline constexpr std::uint32_t kGlowUniformFlicker = 0x10000;

class CGlowNodeFx : public CKSceneNodeFx {
  K_CLASS(CGlowNodeFx, CKSceneNodeFx, kFamilySceneNode, 11)
 public:
  ~CGlowNodeFx() override;
  void ReleaseData() override;
  // The base record, then (every mode) count, size, colour, points (and
  // normals with flag bit 10), texture, flicker values. 0 (logged) when the
  // points do not fit the stream.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The base part, then the tank: constant size, colour, rotation, texture
  // window; the points copied in. 0 (logged) when the count exceeds the tank.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // The renderable node's update first; then, only when drawn this frame and
  // the clock runs, sizes, alphas and rotations by view angle and flicker.
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
              std::uint32_t reserved2) override;

  std::uint32_t GetCount() const { return m_u32Count; }
  float GetBaseSize() const { return m_fBaseSize; }

 private:
  void UpdateSprites(const CKVector3& eye);
  void UpdateWhole(const CKVector3& eye);
  void ConstantFlicker();
  // 1 + random x amount.
  float SizeFlickerFactor() const { return 1.0f + FxRandomFraction() * m_fSizeFlickerAmount; }
  // base + a random integer in [-range, +range], limited to a byte.
  std::uint8_t FlickerAlpha() const;

  GfxTexture* m_pTexture = nullptr;
  CKVector3* m_pPoints = nullptr;  // owned block: points, normals, world normals
  CKVector3* m_pNormals = nullptr;
  CKVector3* m_pWorldNormals = nullptr;
  float m_fBaseSize = 1.0f;
  std::uint32_t m_u32Count = 0;
  std::uint8_t m_au8Colour[4] = {255, 255, 255, 255};
  float m_fSizeFlickerThreshold = 1.0f;
  float m_fSizeFlickerAmount = 0.0f;
  float m_fAlphaFlickerThreshold = 1.0f;
  std::uint8_t m_u8AlphaFlickerBase = 0;
  std::uint8_t m_u8AlphaFlickerRange = 0;
};

// Particle node flag bits (node flag word).
inline constexpr std::uint32_t kParticlesClockStep = 0x1;
inline constexpr std::uint32_t kParticlesOneShot = 0x200;
inline constexpr std::uint32_t kParticlesEmitting = 0x400;
inline constexpr std::uint32_t kParticlesInherit = 0x800;
inline constexpr std::uint32_t kParticlesAlwaysAdvance = 0x1000;
inline constexpr std::uint32_t kParticlesBudgetChanged = 0x2000;
inline constexpr std::uint32_t kParticlesBudgetTimesRate = 0x4000;
inline constexpr std::uint32_t kParticlesEmptyBudget = 0x8000;
inline constexpr std::uint32_t kParticlesFromBones = 0x10000;
inline constexpr std::uint32_t kParticlesRandomBones = 0x20000;
inline constexpr std::uint32_t kParticlesAdvanceStopped = 0x40000;
// Queued emission points at most.
inline constexpr std::uint32_t kParticlesMaxQueuedPoints = 64;

class CParticlesNodeFx : public CKSceneNodeFx {
  K_CLASS(CParticlesNodeFx, CKSceneNodeFx, kFamilySceneNode, 19)
 public:
  void ReleaseData() override;
  // The base record, then (every mode) budget, rate, inheritance, excluded
  // bones, extra radius; previous position and velocity cleared.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The same fields; flag bit 13 set.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // The base part; the emitter (the last of the atomic's list), its point
  // list, the emission switch on the emitter.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
              std::uint32_t reserved2) override;

  // Ends the effect at once: with live particles, emission off and one
  // emitter update long enough for every particle to reach its end.
  void Step();
  // Emission on or off (flag bit 10 and the emitter's emit bit).
  void SetEmitting(bool on);
  // One burst: the one-shot flag and emission on, so the next update emits once and switches
  // emission off again.
  void EmitOnce() {
    SetFlags(GetFlags() | kParticlesOneShot);
    SetEmitting(true);
  }
  // The emitter's constant particle size; with a particle tank also the
  // tank's constant size (its size-changed bit 0x4000 set); then the radius.
  void SetParticleSize(float width, float height);
  // Queues one emission point (and its direction, when given) in the point
  // list for the next update: at most 64, and never more than the point
  // list holds. Sets flag bit 13. False, nothing changed, when refused.
  bool AddEmitPoint(const CKVector3* point, const CKVector3* direction = nullptr);
  std::uint8_t GetQueuedPoints() const { return m_u8QueuedPoints; }
  // The extra radius from the emitter's size properties (0 without).
  void ComputeEmitterRadius();

  PrtEmitter* GetEmitter() const { return m_pEmitter; }
  PrtPointList* GetPointList() const { return m_pPointList; }
  float GetExtraRadius() const { return m_fExtraRadius; }
  std::uint8_t GetBudget() const { return m_u8Budget; }
  const CKVector3& GetNodeVelocity() const { return m_Velocity; }

 private:
  bool HasLiveParticles() const;
  void AddExtraRadius();
  // Fills the point list from the parent's bones; answers the point count.
  std::uint32_t PlaceOnBones();

  float m_fStep = 0.0f;
  float m_fExtraRadius = 0.0f;
  float m_fInheritance = 0.0f;
  CKVector3 m_PreviousPosition{0, 0, 0};
  CKVector3 m_Velocity{0, 0, 0};
  std::uint8_t m_u8Budget = 0;
  std::uint8_t m_u8Rate = 0;
  std::uint8_t m_au8Excluded[4] = {255, 255, 255, 255};
  std::uint8_t m_u8QueuedPoints = 0;
  PrtPointList* m_pPointList = nullptr;  // the emitter's own property
  PrtEmitter* m_pEmitter = nullptr;
};
