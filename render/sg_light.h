#pragma once
// CSGLight: the light leaf. It carries light components in the scene: gives
// them its frame after loading, updates them every frame (also while frozen),
// keeps a world-space box of influence and, once a frame while it is reached
// and not frozen, hands itself to the light manager, which weighs its box
// against each light set it lists.
//
// A moving light (flag bit 4) re-centres its box on the origin and moves it
// to the leaf's world position every frame; any other light places its box
// once, on its first update after loading.
//
// Record (mode 0), after the leaf's: light word (the channel, u32),
// component count A, A component references, local box (six f32: maximum
// x, y, z, minimum x, y, z), lit-object count B, B light-set references, second
// light word (the priority row, u32). Save writes these fields alone.

#include <cstdint>

#include "render/sg_hierarchy.h"

class CLightComponent;
class CLightSet;

inline constexpr std::uint32_t kSGLightMoving = 0x10;

class CSGLight : public CSGLeaf {
  K_CLASS(CSGLight, CSGLeaf, kFamilySceneNode, 32)
 public:
  ~CSGLight() override;

  // The leaf part, then both arrays are freed.
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override {
    (void)messageId; (void)payload;
    return 1;
  }
  // Mode 0: Reset (0) on every component.
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Counts are checked against the stream; references must be components and
  // light sets. Answers 0 (logged) when the record is cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The leaf part; mode 0: every component moves with this leaf's frame.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
              std::uint32_t reserved2) override;

  std::uint32_t GetChannel() const { return m_u32LightWord; }
  std::uint32_t GetRow() const { return m_u32LightWord2; }
  // True when both light words are in range: only such a light adds to a set.
  bool HasValidLightWords() const;
  CLightComponent* GetComponent(std::uint32_t index) const {
    return index < m_u32LightComponentCount ? m_ppLightComponents[index] : nullptr;
  }
  std::uint32_t GetComponentCount() const { return m_u32LightComponentCount; }
  CLightSet* GetLitObject(std::uint32_t index) const {
    return index < m_u32LitObjectCount ? m_ppLitObjects[index] : nullptr;
  }
  std::uint32_t GetLitObjectCount() const { return m_u32LitObjectCount; }
  std::uint32_t GetLitObjectCapacity() const { return m_u32LitObjectCapacity; }

  CLightComponent** m_ppLightComponents = nullptr;  // engine memory, owned; the components are level objects
  std::uint32_t m_u32LightComponentCount = 0;
  std::uint32_t m_u32LightWord = 0;
  CLightSet** m_ppLitObjects = nullptr;  // engine memory, owned; the sets are level objects
  std::uint32_t m_u32LitObjectCapacity = 2;
  std::uint32_t m_u32LitObjectCount = 0;
  CKBox m_LocalBox{};  // relative to the light's position
  CKBox m_WorldBox{};
  std::uint32_t m_u32LightWord2 = 0;

 private:
  void FreeArrays();
};
