#pragma once
// CGeometry: the drawable a scene node holds: one graphics-engine atomic with
// its engine material (CMaterial), a colour, a blend mode and render flags.
// The scene graph asks it to queue itself in a render pass each frame; the
// pass later asks it to draw. CParticleGeometry holds a particle tank or an
// atomic with particle emitters; CSkinGeometry a skinned atomic animated by a
// node's hierarchy.
//
// A node's renderables are chained through each geometry's extra reference:
// GetNextInNode answers it when it names another geometry.
//
// Render flags (m_u32RenderFlags): bits 0-4 the render pass, bit 5 the pass
// is fixed, bits 8-9 the blend mode (0 opaque, 1 alpha, 2 additive, 3
// darken), bit 11 translucent, bit 12 forced blending, bit 13 fixed sort
// depth (bits 22-24), bit 14 no atomic in the record, bits 17-18 the layer
// (group of passes), bit 19 the first of two candidate passes, bit 20 the
// world sphere is the atomic's own, bit 21 drawn with fog.
//
// Load record (mode 0): the renderable head, extra reference, material
// reference, companion node reference (-1 none), u32 RGBA colour (alpha the
// most significant byte), then unless bit 14: u8 source (1: an atomic chunk
// 0x14 follows; other: the reference of a loaded geometry whose atomic is
// cloned), then u8 fog. A particle geometry appends u32 particle data flags
// and, with bit 14, its tank (u32 format, u32 live count, u32 capacity,
// bounding sphere, the arrays its flags name, texture by name).
//
// Main thread; a particle geometry's load and release take "Update And
// Extract" (sector files load on the streaming thread).

#include <cstdint>

#include "render/renderable.h"

class CMaterial;
class CSGMovable;
struct GfxAnimHierarchy;
struct GfxAtomic;
struct GfxGeometry;
struct GfxSphere;

inline constexpr std::uint32_t kGeometryPassFixed = 0x20;
inline constexpr std::uint32_t kGeometryBlendShift = 8;
inline constexpr std::uint32_t kGeometryBlendMask = 0x300;
inline constexpr std::uint32_t kGeometryTranslucent = 0x800;
inline constexpr std::uint32_t kGeometryForcedBlend = 0x1000;
inline constexpr std::uint32_t kGeometryFixedSort = 0x2000;
inline constexpr std::uint32_t kGeometryNoAtomic = 0x4000;
inline constexpr std::uint32_t kGeometryLayerShift = 17;
inline constexpr std::uint32_t kGeometryLayerMask = 0x60000;
inline constexpr std::uint32_t kGeometryFirstCandidate = 0x80000;
inline constexpr std::uint32_t kGeometryOwnSphere = 0x100000;
inline constexpr std::uint32_t kGeometryFog = 0x200000;
inline constexpr std::uint32_t kGeometrySortDepthShift = 22;
inline constexpr std::uint32_t kGeometryLayerCount = 3;
inline constexpr std::uint32_t kGeometryPassIndexCount = 8;
// The late pass that refraction geometries queue in.
inline constexpr std::uint32_t kGeometryRefractionPass = 16;

// Renderer pass numbers by layer and pass index.
inline constexpr std::uint8_t kGeometryPassTable[kGeometryLayerCount][kGeometryPassIndexCount] = {
    {5, 6, 7, 8, 9, 12, 13, 14},
    {19, 20, 20, 20, 21, 21, 21, 21},
    {1, 2, 3, 3, 4, 4, 4, 4},
};

// The blend factors of each blend mode: source, destination (engine blend numbers).
inline constexpr std::int32_t kGeometryBlendFactors[4][2] = {{2, 1}, {5, 6}, {5, 2}, {1, 4}};

// The engine's default colour: opaque white leaves a material's colour alone.
inline constexpr std::uint32_t kGeometryDefaultColour = 0xFFFFFFFFu;

class CGeometry : public CKRenderable {
  K_CLASS(CGeometry, CKRenderable, kFamilyGeometry, 2)
 public:
  ~CGeometry() override;

  // The light set goes, the atomic is destroyed, the material is forgotten
  // (its owner releases it).
  void ReleaseData() override;
  // The companion node's Reset. 1.
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream; (void)mode;
    return 1;
  }
  // Mode 0 reads the record; 0 (logged) for a layer of no pass row, a
  // material reference that names no CMaterial, or a record cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Prepares the atomic for the material's kind, then the companion's AfterLoad. 1.
  std::int32_t AfterLoad(std::uint32_t mode) override;

  // Steps the material's texture coordinates once per frame stamp, culls by
  // distance (cull mode 1), then queues the geometry (kinds 7 and 8 in the
  // late pass).
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t cullMode,
              float distanceSq) override;
  void Draw(CKClock* clock) override;
  void SelectPass() override;
  void GetBlendSettings(std::uint8_t* translucent, std::uint8_t* alpha, std::uint8_t* alphaTest,
                        std::uint32_t* blendMode) override;
  // Kind 1 (every pass asks so): the fixed depth of bits 22-24, or the
  // squared camera distance times the renderer's m_fInvFarSquared.
  void SetPassDepth(std::uint32_t kind) override;

  // The atomic's world bounding sphere, brought up to date from the node's
  // frame when the node moved. Null without an atomic.
  virtual const GfxSphere* GetWorldBoundingSphere(CSGMovable* node);
  virtual void ResyncBoundingSphere();
  virtual GfxGeometry* GetGfxGeometry();
  // False without an atomic.
  virtual bool IsDrawable();

  // Stores the mode (0..3) and chooses the pass again when it changed.
  void SetBlendMode(std::uint32_t mode);
  // Switches the translucent bit 0x800 to `on`; when it changed, the geometry
  // chooses its pass again. Nothing for a null geometry.
  static void SetTranslucent(CGeometry* geometry, bool on);
  // Builds the graphics-engine geometry's meshes when missing.
  bool BuildMeshes();

  // The next renderable of the same node: the extra reference of the record
  // chains a node's geometries. Null at the end (or when the reference names
  // anything but a geometry).
  CGeometry* GetNextInNode() const {
    return m_pExtraRef && m_pExtraRef->IsKindOf(kTypeId) ? static_cast<CGeometry*>(m_pExtraRef) : nullptr;
  }
  GfxAtomic* GetAtomic() const { return m_pAtomic; }
  CMaterial* GetMaterial() const { return m_pMaterial; }
  std::uint32_t GetColour() const { return m_u32Colour; }
  void SetColour(std::uint32_t colour) { m_u32Colour = colour; }
  std::uint32_t GetBlendMode() const { return (m_u32RenderFlags & kGeometryBlendMask) >> kGeometryBlendShift; }
  std::uint32_t GetLayer() const { return (m_u32RenderFlags & kGeometryLayerMask) >> kGeometryLayerShift; }

  CKBase* m_pExtraRef = nullptr;
  GfxAtomic* m_pAtomic = nullptr;  // owned
  std::uint32_t m_u32Colour = kGeometryDefaultColour;
  CMaterial* m_pMaterial = nullptr;
  CKBase* m_pCompanion = nullptr;  // a scene node, or null

 protected:
  // The CGeometry part of the record.
  std::int32_t LoadGeometryRecord(CKStream* stream);
  // Fog saved and set for the draw; the answer is what to restore.
  std::uint32_t BeginFog() const;
  static void EndFog(std::uint32_t saved);
  // Sets the renderable base's pass bits from the table; false for a layer of no row.
  bool SetPassFromTable(std::uint32_t index);
};

class CParticleGeometry : public CGeometry {
  K_CLASS(CParticleGeometry, CGeometry, kFamilyGeometry, 1)
 public:
  ~CParticleGeometry() override;

  // Under "Update And Extract".
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override {
    (void)mode;
    return 1;
  }
  // The geometry part under "Update And Extract", then the particle data.
  // 0 (logged) when a count or an array does not fit the stream.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Draw(CKClock* clock) override;
  void SelectPass() override;
  void GetBlendSettings(std::uint8_t* translucent, std::uint8_t* alpha, std::uint8_t* alphaTest,
                        std::uint32_t* blendMode) override;
  const GfxSphere* GetWorldBoundingSphere(CSGMovable* node) override;
  // A tank atomic's geometry, or the tank geometry of an emitter atomic
  // (made by running the emitters once when missing).
  GfxGeometry* GetGfxGeometry() override;
  // False for a tank without live particles.
  bool IsDrawable() override;
  virtual void UnlockTank();

  // The tank's bounding sphere from its live particles: (sqrt(r^2) + 1) x 1.1.
  void RecomputeBounds();

  std::uint32_t m_u32ParticleFlags = 0;

 private:
  std::int32_t ReadTank(CKStream* stream);
  void SetTankBlending(GfxAtomic* tank);
};

class CSkinGeometry : public CGeometry {
  K_CLASS(CSkinGeometry, CGeometry, kFamilyGeometry, 3)
 public:
  // The geometry's AfterLoad; on an adapter of vendor 0x1002 the usage flags become 2.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void SetHierarchy(GfxAnimHierarchy* hierarchy);
};
