#pragma once
// CNode: the scene node that draws. A branch holding a chain of renderables
// (geometries attached to its frame), a frustum-culling mode and an optional
// culling distance; its CSGLeaf::Update hands its renderables to the render
// passes, then walks its children. The simple nodes built on it:
// CSGSectorRoot (the root of one level sector's scene), CSGBkgRootNode (the
// root of a background scene, seen through the background camera) and
// CZoneNode (shown only while the camera is inside one of its zone shapes).
//
// A node's renderables are chained through each geometry's extra reference
// (CGeometry::GetNextInNode); the pass link of the renderable base is only
// the renderer's, rewritten every frame.

#include <cstdint>

#include "render/sg_hierarchy.h"

class CGeometry;
class CMultiGeometryBasic;

class CNode : public CSGBranch {
  K_CLASS(CNode, CSGBranch, kFamilySceneNode, 3)
 public:
  // Culling modes (flag bits 4-5).
  enum : std::uint32_t { kCullFrustum = 0, kCullStatic = 1, kCullNone = 2, kCullNever = 3 };

  // No renderables, then the branch part.
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override { (void)mode; return 1; }
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  // The branch record, the first renderable (a geometry), the squared culling distance.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The branch part, then each renderable's atomic hangs on this node's frame
  // (under "Update And Extract": sector files load on the streaming thread).
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Frozen: nothing. Otherwise Render, stamped when it drew; then the children.
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
              std::uint32_t reserved2) override;

  // Clones keep a 16-bit tag; every other node ignores it and answers 0.
  virtual void SetUserTag(std::uint16_t tag) { (void)tag; }
  virtual std::uint16_t GetUserTag() { return 0; }
  // Hands the visible renderables to the render passes; 1 when at least one was.
  virtual std::uint8_t Render(CRenderPass** passes, CKClock* clock, GfxCamera* camera);

  std::int32_t IsDistanceCulled() const {
    return (m_u32Flags & (kSGFlagDistanceConfigured | kSGFlagDistanceEnabled)) ==
           (kSGFlagDistanceConfigured | kSGFlagDistanceEnabled);
  }
  void EnableDistanceCull(std::uint8_t value);
  // Switches the culling mode between 0 and 2 (bit 5); switching culling off
  // also switches distance culling off.
  void SetCullingDisabled(std::uint8_t value);
  std::uint32_t GetCullingMode() const { return (m_u32Flags & kSGFlagCullMask) >> 4; }

  CGeometry* GetRenderables() const { return m_pRenderables; }
  void SetRenderables(CGeometry* first) { m_pRenderables = first; }
  float GetCullDistanceSq() const { return m_fCullDistanceSq; }

 protected:
  CGeometry* m_pRenderables = nullptr;
  float m_fCullDistanceSq = 1.0f;
};

class CSGSectorRoot : public CNode {
  K_CLASS(CSGSectorRoot, CNode, kFamilySceneNode, 2)
 public:
  // Mode 0 appends the sector index (u32) and the sector-data reference.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t GetSectorIndex() override { return m_i32SectorIndex; }

  CKBase* GetSectorData() const { return m_pSectorData; }
  void SetSectorIndex(std::int32_t index) { m_i32SectorIndex = index; }

 private:
  CKBase* m_pSectorData = nullptr;  // kept from the record; nothing here reads it
  std::int32_t m_i32SectorIndex = -2;
};

class CSGBkgRootNode : public CNode {
  K_CLASS(CSGBkgRootNode, CNode, kFamilySceneNode, 10)
 public:
  // The renderable node's update seen through the viewport's background camera.
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
              std::uint32_t reserved2) override;
};

class CZoneNode : public CNode {
  K_CLASS(CZoneNode, CNode, kFamilySceneNode, 34)
 public:
  ~CZoneNode() override;
  // The renderable node's part, then the zone array is freed.
  void ReleaseData() override;
  // Mode 0: Reset (0) on every zone shape.
  std::int32_t Reset(std::uint32_t mode) override;
  // Mode 0: zone count (u32), then the zone references.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Mode 0 appends: show-background byte (flag bit 12), zone count (u32,
  // checked against the stream), the zone references (CMultiGeometryBasic).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Frozen exactly while the camera node stands outside every zone shape
  // (with flag bit 12, the sector's background root too), then the
  // renderable node's update.
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
              std::uint32_t reserved2) override;

  // True when the point lies in one of the zone shapes (boxes and spheres;
  // the other kinds hold nothing).
  bool IsInside(const CKVector3* point) const;
  std::uint32_t GetZoneCount() const { return m_u32ZoneCount; }
  std::uint32_t GetZoneCapacity() const { return m_u32ZoneCapacity; }
  CMultiGeometryBasic* GetZone(std::uint32_t index) const { return index < m_u32ZoneCount ? m_ppZones[index] : nullptr; }

 private:
  void FreeZones();

  CMultiGeometryBasic** m_ppZones = nullptr;  // owned array of level objects
  std::uint32_t m_u32ZoneCapacity = 2;
  std::uint32_t m_u32ZoneCount = 0;
};
