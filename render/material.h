#pragma once
// CMaterial: the engine's companion of one graphics-engine material. Level
// data makes one for each material that needs more than the graphics engine
// gives by itself: an effect kind (the material-effects plugin's kinds 1-6
// and the engine's own kinds 7-11), animated texture coordinates, textures
// of the engine's own kinds and an optional surface-particle record.
// Geometries reach their material through their record; the graphics engine
// reaches the CMaterial of a graphics-engine material through the material
// extension registered by AttachPlugin.
//
// Flags: bit 0 needs blending, bit 1 the blended passes, bit 2 the
// texture-coordinate matrices are not owned, bits 3-6 the effect kind, bit 8
// texture-coordinate animation, bit 9 a surface-particle record follows,
// bit 11 the kind was replaced by a fallback (AfterLoad only), then per
// coordinate set s at bit 12 + 7 x s: type (3 bits), U animated, V animated,
// U stepped, V stepped.
//
// Load record (mode 0, little-endian): geometry reference (its first
// material is driven), u32 flags, the kind's head (kind 7: companion
// reference, u32 use count, f32 strength; kind 8: the same, f32 coefficient,
// overlay texture by name), the coordinate sets from the last to the first
// (flag 0x100, kinds 5 and 6), the kind's tail (kind 9: u8 count, 7 alpha
// references; kind 10: bytes 6, 4, 5, u32, texture by name, u32; kind 11:
// texture by name), the surface particles (flag 0x200: u32 mode, f32 near,
// f32 far, u32 value, emitter source and particle object references), f32
// distance. Main thread (or the streaming thread under the loader's lock).

#include <cstdint>

#include "core/objects/object.h"

class CKClock;
struct CKMatrix;
struct GfxAtomic;
struct GfxIm3DVertex;
struct GfxMaterial;
struct GfxMatrix;
struct GfxTexture;

inline constexpr std::uint32_t kMaterialNeedsBlending = 0x1;
inline constexpr std::uint32_t kMaterialBlendedPasses = 0x2;
inline constexpr std::uint32_t kMaterialMatricesNotOwned = 0x4;
inline constexpr std::uint32_t kMaterialKindShift = 3;
inline constexpr std::uint32_t kMaterialKindMask = 0x78;
inline constexpr std::uint32_t kMaterialUVAnimation = 0x100;
inline constexpr std::uint32_t kMaterialSurfaceParticles = 0x200;
inline constexpr std::uint32_t kMaterialFellBack = 0x800;
inline constexpr std::uint32_t kMaterialKindCount = 12;
inline constexpr std::uint32_t kMaterialMaxAlphaLayers = 7;

// The graphics-engine material extension's plugin id.
inline constexpr std::int32_t kMaterialPluginId = 0x10000;

// One animated texture-coordinate set. Which fields a type uses:
// scroll (0) and spin (1): rates, steps, counters, pausing flags, pause and
// pause timer per axis; flip-book (2): rates, columns, rows, period, scale
// and the accumulated offsets; sway (3): amplitude and speed in the two rate
// slots; wave (4): amplitude U and speed U in the rate slots, amplitude V,
// speed V and a byte kept from the record.
struct UVAnimationSet {
  float m_fRateU;  // sway and wave: amplitude (U)
  float m_fRateV;  // sway and wave: speed (U)
  std::uint8_t m_au8Steps[2];
  std::uint8_t m_au8Counter[2];
  std::uint8_t m_au8Pausing[2];
  std::uint16_t m_u16Columns;
  std::uint16_t m_u16Rows;
  float m_fPeriod;          // seconds
  std::uint8_t m_u8WaveByte;
  float m_fPauseU;          // flip-book: scale; wave: amplitude V
  float m_fTimerU;          // flip-book: accumulated U offset
  float m_fPauseV;          // flip-book: accumulated V offset; wave: speed V
  float m_fTimerV;
};

// The effect data of each kind; which member is live follows the kind bits.
union MaterialEffectData {
  struct {
    UVAnimationSet m_aSets[2];  // kind 5 uses set 0, kind 6 both
  } m_UV;
  struct {
    float m_fStrength;
    float m_fCoefficient;    // kind 8
    GfxTexture* m_pOverlay;  // kind 8; one reference held
    GfxIm3DVertex* m_pVertexWork;  // made on the first draw, grown to the largest vertex count drawn
    void* m_pSecondWork;           // kind 8; no operation makes it
    std::uint32_t m_u32WorkVertices;  // the room of the vertex work buffer
  } m_Refraction;  // kinds 7 and 8
  struct {
    std::uint8_t m_au8AlphaRefs[kMaterialMaxAlphaLayers];
    std::uint8_t m_u8Count;
  } m_Layers;  // kind 9
  struct {
    GfxTexture* m_pTexture;  // one reference held
    std::uint8_t m_au8Bytes[3];
    std::uint32_t m_au32Words[2];
  } m_Shader;  // kinds 10 and 11 (11 uses the texture only)
};

class CMaterial;

// Made when flag 0x200 is set; used by the surface-particle effects.
struct MaterialSurfaceParticles {
  CMaterial* m_pOwner;
  CKBase* m_pEmitterSource;
  CKBase* m_pParticleObject;
  std::uint32_t m_u32Mode;  // 1, 2 or 3
  float m_fNear;
  float m_fFar;
  std::uint32_t m_u32Value;
};

class CMaterial : public CKObject {
  K_CLASS(CMaterial, CKObject, kFamilyLogic, 175)
 public:
  // Fills the class-wide kind-switch table.
  CMaterial();
  ~CMaterial() override;

  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream; (void)mode;
    return 1;
  }
  // Mode 0 reads the record; 0 (logged) for a kind of no table row, a layer
  // count above 7, a record cut short, or a geometry reference that gives
  // no graphics-engine material (the record is still read to its end).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // In mode 0 a kind the device cannot draw is replaced by its fallback.
  std::int32_t AfterLoad(std::uint32_t mode) override;

  // Registers the material extension with the graphics engine (between the
  // engine's init and its open). False when the engine refused it.
  static bool AttachPlugin();
  // The CMaterial driving a graphics-engine material, or null.
  static CMaterial* FromGfxMaterial(const GfxMaterial* material);

  // Gives the graphics-engine material this texture unless it has it already. 1.
  std::int32_t SetTexture(GfxTexture* texture);
  // Kinds 2 and 3: the environment map of the effect; kind 8: the overlay.
  GfxTexture* GetEffectTexture() const;
  void SetEffectCoefficient(float value);
  float GetEnvMapCoefficient() const;
  GfxMatrix* GetUVTransformMatrix() const;
  GfxMatrix* GetSecondUVTransformMatrix() const;
  GfxMatrix* GetUVTransform(std::uint32_t index) const;
  void GetUVTransformMatrices(GfxMatrix** first, GfxMatrix** second) const;
  void SetUVTransforms(GfxMatrix* first, GfxMatrix* second);
  // The refraction strength of kinds 7 and 8.
  float GetStrength() const;
  // Kinds 7 and 8: the vertex work buffer of the refraction render, with room
  // for at least vertexCount vertices; made or grown when it has less room.
  // Null (logged) for another kind or when memory runs out.
  GfxIm3DVertex* GetWorkBuffer(const GfxAtomic* atomic, std::uint32_t vertexCount);
  // With the shader manager's pipeline switch: its shader-level answer;
  // otherwise the kinds below 10.
  static bool IsEffectKindSupported(std::uint32_t kind);
  // The fallback for an unsupported kind: the table's chain from the kind,
  // at most 12 candidates.
  static std::uint32_t SelectFallbackKind(std::uint32_t kind);
  // Prepares a geometry's atomic for the material's kind (the geometry's AfterLoad).
  static void SetupAtomic(GfxAtomic* atomic, std::uint32_t kind);
  // Steps the texture-coordinate matrices of kinds 5 and 6 by the frame
  // record; nothing unless its clock runs.
  void UpdateUVAnimation(CKClock* clock);
  // The per-kind update (UpdateUVAnimation for kinds 5 and 6, none for the others).
  void RunKindUpdate(CKClock* clock);

  GfxMaterial* GetGfxMaterial() const { return m_pMaterial; }
  std::uint32_t GetFlags() const { return m_u32Flags; }
  // Sets flag bits (kMaterialNeedsBlending and the like); the kind bits are not for this.
  void AddFlags(std::uint32_t bits) { m_u32Flags |= bits & ~kMaterialKindMask; }
  std::uint32_t GetKind() const { return (m_u32Flags & kMaterialKindMask) >> kMaterialKindShift; }
  const MaterialEffectData& GetEffectData() const { return m_Effect; }
  MaterialEffectData& GetEffectData() { return m_Effect; }
  const MaterialSurfaceParticles* GetSurfaceParticles() const { return m_pSurfaceParticles; }
  float GetDistance() const { return m_fDistance; }

  // The refraction companion shared by the kind 7 and 8 materials: the
  // scene node updated into the passes before each of their geometries.
  static CKBase* GetRefractionCompanion();
  static std::uint32_t GetRefractionUses();
  // Forgets the companion (logged with the reason): for level data whose
  // companion cannot be drawn.
  static void DropRefractionCompanion(const char* reason);
  // A scene node that goes: the companion, when it is that node, is cleared
  // (the companion never outlives its node, whatever the use count says).
  static void ForgetRefractionCompanion(const CKBase* node);

  std::uint16_t m_u16FrameStamp = 0;  // the renderer's stamp of the last coordinate update

 private:
  bool ReadUVSets(CKStream* stream, std::uint32_t kind);
  void ReleaseEffectData();
  void ReleaseWorkBuffers();
  static void SwitchKeepTexture(CMaterial* material, std::uint32_t toKind);
  static void SwitchToPlain(CMaterial* material, std::uint32_t toKind);

  GfxMaterial* m_pMaterial = nullptr;  // one reference held
  std::uint32_t m_u32Flags = 0;
  MaterialEffectData m_Effect;
  float m_fDistance = 50.0f;  // kept from the record; nothing reads it
  MaterialSurfaceParticles* m_pSurfaceParticles = nullptr;
  std::uint32_t m_u32Reserved = 0;
};

// The stepping of the texture-coordinate animation, for one set on one matrix.
void StepUVAnimationSet(UVAnimationSet* set, std::uint32_t setFlags, CKMatrix* matrix, float dt, float t);
// Wraps into [-1, 1] by whole steps of 1 (a value above 1 ends in (0, 1], one
// below -1 in [-1, 0)); a non-finite value becomes 0.
float WrapUVOffset(float value);
