#pragma once
// Blob shadows: a textured quad laid on the ground under a caster, turned to
// its facing, shrinking and fading with its height above the ground and with
// its distance from the camera. Every shadow of a level is one particle of
// one particle-tank atomic held by the level's shadow geometry; the shadow
// service (CKSrvShadow) writes one particle (matrix, colour, texture
// rectangle) per drawn shadow each frame and the tank draws them in one call.
//
// The number of shadows drawn at once is bounded by the level's pool of
// shadow renderers (at most 255); casters beyond it wait in two queues by
// kind (0 first) and are swapped in and out by visibility and distance. A
// caster keeps a CKShadowCpnt (its shadow's parameters) and a CKShadowCaster
// record that it registers with the service.
//
// Renderer slots and waiting entries hold pointers and are built in memory;
// none is read or written whole. Main thread only.

#include <cstdint>

#include "core/objects/manager.h"
#include "core/math/math.h"
#include "physics/collision/srv_collision.h"

class CNode;
class CParticleGeometry;
class CSGLeaf;
class CKSrvShadow;
struct GfxTexture;

class CKShadowCpnt : public CKComponent {
  K_CLASS(CKShadowCpnt, CKComponent, kFamilyComponent, 18)
 public:
  // Mode 0: the 40-byte record (width, length, fade height, minimum factor,
  // maximum distance, fade distance, RGBA colour, colour speed, turn speed,
  // kind, rectangle index, always shown, smooth normal). 0 (logged) when cut
  // short or for a kind other than 0 or 1.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  void SetWidth(float width) { m_fWidth = width; }
  void SetLength(float length) { m_fLength = length; }

  float m_fWidth = 1.0f;          // the quad's right axis at full size
  float m_fLength = 1.0f;         // the quad's up axis (along the facing) at full size
  float m_fFadeHeight = 1.0f;     // height at which the size factor reaches 0
  float m_fMinFactor = 0.0f;      // lower bound of the size factor
  float m_fMaxDistance = 30.0f;   // from the camera; no shadow beyond unless always shown
  float m_fFadeDistance = 20.0f;  // from here the shadow fades towards the maximum distance
  std::uint8_t m_au8Colour[4] = {0, 0, 0, 255};  // RGBA at full strength
  float m_fColourSpeed = 1.0f;    // fraction of 255 per second
  float m_fTurnSpeed = 1.0f;      // units per second
  std::uint8_t m_u8Kind = 0;      // queue 0 (first) or 1
  std::uint8_t m_u8RectangleIndex = 0;
  std::uint8_t m_u8AlwaysShown = 0;
  std::uint8_t m_u8SmoothNormal = 0;
};

// Flag bits of CKShadowCaster.
inline constexpr std::uint8_t kShadowQueryGround = 0x1;
inline constexpr std::uint8_t kShadowKeepNormal = 0x2;
inline constexpr std::uint8_t kShadowKeepHeight = 0x4;
inline constexpr std::uint8_t kShadowPositionFromNode = 0x8;
inline constexpr std::uint8_t kShadowOff = 0x10;

// Owned and embedded by the caster. The position comes first: the ground
// query reads it as the point to probe.
struct CKShadowCaster {
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vNormal{0.0f, 1.0f, 0.0f};
  float m_fHeight = 0.0f;
  std::uint8_t m_u8Flags = kShadowQueryGround | kShadowPositionFromNode;
  std::uint8_t m_u8Registered = 0;
};

class CKShadowRendererBase {
 public:
  virtual ~CKShadowRendererBase() = default;
  virtual void Reserved() = 0;
  virtual void Init(CKShadowCpnt* component, CSGLeaf* node, CKShadowCaster* caster) = 0;
  // 0: a shadow was written to the three outputs; 1: no shadow.
  virtual std::int32_t Update(CKClock* clock, CKMatrix* outMatrix, float* outRectangle, std::uint8_t* outColour) = 0;
  virtual std::int32_t Reset(std::uint8_t keep) {
    (void)keep;
    return 0;
  }
};

class CKShadowRenderer : public CKShadowRendererBase {
 public:
  explicit CKShadowRenderer(CKSrvShadow* service = nullptr) : m_pService(service) {}
  void Reserved() override {}
  void Init(CKShadowCpnt* component, CSGLeaf* node, CKShadowCaster* caster) override;
  std::int32_t Update(CKClock* clock, CKMatrix* outMatrix, float* outRectangle, std::uint8_t* outColour) override;
  // Keep 0: the drawn alpha becomes 0 (the shadow fades in).
  std::int32_t Reset(std::uint8_t keep) override;
  // Detaches component, node and caster.
  void Forget();

  CKShadowCpnt* m_pComponent = nullptr;
  CSGLeaf* m_pNode = nullptr;
  CKShadowCaster* m_pCaster = nullptr;
  std::uint8_t m_au8TargetColour[4] = {0, 0, 0, 0};
  std::uint8_t m_au8DrawnColour[4] = {0, 0, 0, 0};
  float m_fColourSpeed = 0.0f;
  float m_afDrawnColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  CKVector3 m_vTargetNormal{0.0f, 1.0f, 0.0f};
  CKVector3 m_vDrawnNormal{0.0f, 1.0f, 0.0f};
  float m_fTurnSpeed = 0.0f;
  std::uint8_t m_u8WasDrawn = 0;
  CKGroundProbe m_Probe{0.2f, 0.0f, {1, 8}};
  CKGroundContact m_Contact;

 private:
  CKSrvShadow* m_pService;
};

struct ShadowRendererSlot {
  ShadowRendererSlot* m_pNext = nullptr;
  CKShadowRenderer* m_pRenderer = nullptr;
  CKShadowCpnt* m_pComponent = nullptr;
  CSGLeaf* m_pNode = nullptr;
  CKShadowCaster* m_pCaster = nullptr;
};

struct ShadowWaitingEntry {
  ShadowWaitingEntry* m_pNext = nullptr;
  CKShadowCpnt* m_pComponent = nullptr;
  CSGLeaf* m_pNode = nullptr;
  CKShadowCaster* m_pCaster = nullptr;
};

inline constexpr std::uint32_t kShadowPoolLimit = 255;
inline constexpr std::uint32_t kShadowCasterPass = 11;

class CKSrvShadow : public CKService {
  K_CLASS(CKSrvShadow, CKService, kFamilyService, 12)
 public:
  CKSrvShadow();
  ~CKSrvShadow() override;

  // Publishes itself in the manager directory.
  std::int32_t Init() override;
  void Shutdown() override;
  // The shadow node's matrix becomes the identity: quads are written in world space.
  void OnStart() override;
  // Everyone unregistered: active casters (list 0, then 1), then the waiting ones.
  bool OnStop() override;
  void Update(CKClock* frame) override;
  // Mode 0: u32 renderer count, u32 waiting count (each at most 255), shadow
  // node, shadow geometry, texture by name, u8 rectangle count K, K
  // rectangles of four f32, two bytes, f32 camera lift. The pools are built
  // here. 0 (logged) for counts above 255, references of the wrong kind or a
  // record cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Every slot and entry returned, renderers destroyed, tables freed, texture released.
  void ReleaseData() override;

  void RegisterCaster(CKShadowCpnt* component, CSGLeaf* node, CKShadowCaster* caster, std::uint8_t force,
                      ShadowRendererSlot* slot, std::uint8_t wholeSubtree);
  void UnregisterCaster(CKShadowCaster* caster, CKShadowCpnt* component);
  void Demote(CSGLeaf* node, CKShadowCpnt* component);
  // The caster registered with `component` (drawn or waiting), or null.
  CKShadowCaster* FindCaster(const CKShadowCpnt* component) const;
  // The shadow service of the directory, or null.
  static CKSrvShadow* Get();

  // Tests and tools: pools, node, geometry and rectangles of an in-memory service.
  bool BuildPools(std::uint32_t renderers, std::uint32_t waiting);
  void SetShadowObjects(CNode* node, CParticleGeometry* geometry) {
    m_pShadowNode = node;
    m_pShadowGeometry = geometry;
  }
  bool SetRectangles(const float* rectangles, std::uint8_t count);
  void SetCameraLift(float lift) { m_fCameraLift = lift; }

  // The rectangle (four floats) or null beyond the table.
  const float* GetRectangle(std::uint32_t index) const {
    return index < m_u8RectangleCount ? &m_pRectangles[4 * index] : nullptr;
  }
  GfxTexture* GetTexture() const { return m_pTexture; }
  CParticleGeometry* GetShadowGeometry() const { return m_pShadowGeometry; }
  CNode* GetShadowNode() const { return m_pShadowNode; }
  float GetCameraLift() const { return m_fCameraLift; }
  std::uint32_t GetRendererCount() const { return m_u32RendererCount; }
  const ShadowRendererSlot* GetActiveList(std::uint32_t kind) const { return kind < 2 ? m_apActive[kind] : nullptr; }
  const ShadowWaitingEntry* GetWaitingList(std::uint32_t kind) const { return kind < 2 ? m_apWaiting[kind] : nullptr; }
  bool HasFreeRenderer() const { return m_pFreeSlots != nullptr; }
  std::uint32_t GetLastDrawnCount() const { return m_u32LastDrawn; }

  // A waiting caster may take a renderer: its node was drawn this frame (or
  // it is always shown) and it stands within its maximum distance (or is always shown).
  static bool IsEligible(const CKShadowCpnt* component, const CSGLeaf* node);

 private:
  void FreePools();
  // Takes the caster out of the lists it is in (a forced registration).
  void TakeOutOfLists(CKShadowCaster* caster);
  void ReturnSlot(ShadowRendererSlot* slot);
  void ReturnEntry(ShadowWaitingEntry* entry);

  std::uint32_t m_u32RendererCount = 0;
  std::uint32_t m_u32WaitingCount = 0;
  CNode* m_pShadowNode = nullptr;
  CParticleGeometry* m_pShadowGeometry = nullptr;
  GfxTexture* m_pTexture = nullptr;  // one reference held
  float* m_pRectangles = nullptr;    // owned, 4 floats each
  CKShadowRenderer* m_pRenderers = nullptr;  // owned
  ShadowRendererSlot* m_pSlots = nullptr;    // owned
  ShadowRendererSlot* m_pFreeSlots = nullptr;
  ShadowRendererSlot* m_apActive[2] = {nullptr, nullptr};
  ShadowWaitingEntry* m_pEntries = nullptr;  // owned
  ShadowWaitingEntry* m_pFreeEntries = nullptr;
  ShadowWaitingEntry* m_apWaiting[2] = {nullptr, nullptr};
  std::uint8_t m_u8AfterLoad = 0;
  std::uint8_t m_u8RectangleCount = 0;
  std::uint8_t m_au8RecordBytes[2] = {0, 0};  // kept from the record; nothing reads them
  float m_fCameraLift = 0.0f;
  std::uint32_t m_u32LastDrawn = 0;
};

// The camera's eye for distance tests: the viewport camera node's position.
// False (origin) without one.
bool ShadowCameraEye(CKVector3* out);
// Registers the shadow component and the shadow service.
void RegisterShadowClasses();
