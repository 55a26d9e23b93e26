#pragma once
// Light sets and the light manager.
//
// A light set (CLightSet) is a region the level's objects take their lighting
// from: the whole level (box mode 0), a fixed box (1), a box that follows a
// scene node (2) or one that follows the camera (3). Each frame the light
// leaves reached in the traversal add themselves to the sets they list, with
// the share of the set's box their own box covers; the set then blends what
// it received into five components: 0 ambient, 1-2 directional of channel 0,
// 3-4 directional of channel 1. A leaf's channel (0 or 1) is its light word,
// its priority row its second light word; higher rows are blended over lower
// ones with their largest weight as opacity.
//
// The light manager (CLightManager) owns the five engine lights it made in
// the renderer's world (one ambient, four directional, each directional on
// a frame of its own whose at axis is the light's direction) and loads a
// set's five components into them while the passes draw.
//
// Frame order: Tick (apply nothing, then every set places its box and empties
// its rows), the traversal (leaves call AddLight), Update (every set
// resolves), drawing (ApplyLightSet when the set or averaged flag changes).
// Main thread only.
//
// Level data is outside input: light words are bounded (channel 0 or 1, row
// below kLightRowLimit); a leaf outside them adds nothing.

#include <cstdint>

#include "core/objects/app_shell.h"
#include "core/math/math.h"
#include "render/renderable.h"

class CLightComponent;
class CSGLeaf;
class CSGLight;
struct GfxLight;
struct GfxWorld;

// Priority rows a light may name: a row at or beyond it is refused (logged at load).
inline constexpr std::uint32_t kLightRowLimit = 64;
inline constexpr std::uint32_t kLightChannelCount = 2;
inline constexpr std::uint32_t kLightSetComponentCount = 5;

// Box modes (CLightSet::m_u32LightSetFlags & 3).
enum : std::uint32_t {
  kLightSetGlobal = 0,
  kLightSetFixedBox = 1,
  kLightSetNodeBox = 2,
  kLightSetCameraBox = 3,
  kLightSetBoxModeMask = 3,
};

// One priority row: a growable array whose storage is kept between frames.
template <class T>
struct LightRow {
  T* m_pEntries = nullptr;  // engine memory, owned
  std::uint32_t m_u32Count = 0;
  std::uint32_t m_u32Capacity = 0;
};

// The rows of one kind; weights and lights are kept in two parallel arrays
// that always hold the same number of rows.
template <class T>
struct LightRowArray {
  LightRow<T>* m_pRows = nullptr;  // engine memory, owned
  std::uint32_t m_u32Count = 0;
  std::uint32_t m_u32Capacity = 0;
};

class CLightSet : public CKObject {
  K_CLASS(CLightSet, CKObject, kFamilyGraphics, 37)
 public:
  ~CLightSet() override;

  // Mode 0: joins the saving manager's save list; Reset (0) on every component.
  std::int32_t Reset(std::uint32_t mode) override;
  // Sector (mode 0), flags, local box, node, five components.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // As Save; mode 0 then gives the set its ten empty rows and makes its
  // components opaque black with zero directions. Answers 0 (logged) when the
  // stream ends inside the record.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  // Places m_WorldBox for the frame, computes m_fVolume, empties the rows.
  void UpdateWorldBox(CKClock* clock);
  // The share of the set's world box that the light's box covers.
  float GetOverlapWeight(const CKBox* lightBox) const;
  // Blends the rows into the five components.
  void Resolve();
  // Blends row r and, below it, the lower rows into the channel's slots.
  void AccumulateRow(std::int32_t row, std::uint32_t channel);
  // Average of the components that are not opaque black; (0, 0, 0, 0) without one.
  CKColour GetAverageColour() const;
  // Appends the light with its weight to row `row` of channel `channel`,
  // growing the rows as needed. False (logged) when memory runs out.
  bool AddEntry(CSGLight* light, float weight, std::uint32_t channel, std::uint32_t row);
  // Ten empty rows of each kind, both highest rows -1 (a mode-0 load does it).
  bool InitRows();
  // False when the set belongs to a sector other than the current one.
  bool IsInCurrentSector() const;
  std::uint32_t GetBoxMode() const { return m_u32LightSetFlags & kLightSetBoxModeMask; }

  std::uint32_t m_u32LightSetFlags = 0;
  LightRowArray<float> m_WeightRows;
  LightRowArray<CSGLight*> m_LightRows;
  std::int32_t m_ai32HighestRow[kLightChannelCount] = {-1, -1};
  CLightComponent* m_apComponents[kLightSetComponentCount] = {};
  CKBox m_LocalBox{};
  CKBox m_WorldBox{};
  float m_fVolume = 0.0f;
  CSGLeaf* m_pNode = nullptr;
  std::uint32_t m_u32Sector = 0;  // 0: every sector

 private:
  bool GrowRows(std::uint32_t rowCount);
  void FreeRows();
};

// The current light manager (the last one made), through which the render
// passes and the light leaves reach it; null when none exists.
class CLightManager;
CLightManager* GetCurrentLightManager();

class CLightManager : public CKRenderable {
  K_CLASS(CLightManager, CKRenderable, kFamilyGraphics, 36)
 public:
  CLightManager();
  ~CLightManager() override;

  // The base light set cleared and the light-set list dropped.
  void ReleaseData() override;
  // Mode 0: joins the save list and resets every light set.
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  // The renderable head, then (mode 0) the light-set count and references.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Tick(CKClock* clock) override;
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
              float distanceSq) override;
  bool IsEnabled() override;

  // Makes the five engine lights in the renderer's world (none without one).
  void Init();
  void Shutdown();
  // Adds the light to each light set it lists.
  void AddLight(CSGLight* light);
  // Loads the set (null: nothing) into the engine lights; `averaged` lights
  // with the set's average colour as ambient alone.
  void ApplyLightSet(CLightSet* lightSet, std::uint8_t averaged);

  std::uint32_t GetLightSetCount() const { return m_u32LightSetCount; }
  CLightSet* GetLightSet(std::uint32_t index) const {
    return index < m_u32LightSetCount ? m_ppLightSets[index] : nullptr;
  }
  GfxLight* GetAmbientLight() const { return m_pAmbientLight; }
  GfxLight* GetDirectionalLight(std::uint32_t index) const {
    return index < 4 ? m_apDirectionalLights[index] : nullptr;
  }

  CLightSet** m_ppLightSets = nullptr;  // engine memory, owned; the sets are level objects
  std::uint32_t m_u32LightSetCapacity = 2;
  std::uint32_t m_u32LightSetCount = 0;
  CLightSet* m_pCurrentLightSet = nullptr;
  std::uint8_t m_u8CurrentLightFlag = 0;
  GfxLight* m_pAmbientLight = nullptr;
  GfxLight* m_apDirectionalLights[4] = {};

 private:
  void FreeLightSets();
  GfxWorld* m_pWorld = nullptr;  // the renderer's world the lights were made in
};

// Sets an engine light's colour from bytes (each channel byte / 255) and its
// grey mark (red, green and blue equal).
void SetLightColourBytes(GfxLight* light, const CKColour& colour);
