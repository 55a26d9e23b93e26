#pragma once
// CBackgroundManager: the per-sector background records. Each sector can have
// a background scene (a root drawn through the background camera, hidden by
// its frozen flag), a distance for the background camera's far clip, fog
// switches and a horizon band: a screen-wide colour gradient under the
// horizon line, drawn after the background passes. The renderer owns the
// manager, hides every background after a level load, and ticks it each
// frame to show the backgrounds of the loaded sectors; zone nodes may hide a
// sector's background again.

#include <cstdint>

#include "render/renderable.h"

class CSGLeaf;
struct GfxIm2DVertex;

class CBackgroundManager : public CKRenderable {
  K_CLASS(CBackgroundManager, CKRenderable, kFamilyGraphics, 26)
 public:
  static constexpr float kNoDistance = 10000.0f;
  static constexpr std::uint32_t kKindHorizonBand = 1;

  struct BackgroundRecord {
    CSGLeaf* m_pRoot = nullptr;  // the sector's background scene; null: none
    std::uint32_t m_u32Reserved = 0;
    float m_fDistance = kNoDistance;  // sets the background camera's far clip; 10000: none
    std::uint32_t m_u32Kind = 0;      // 1: horizon band drawn, no background-stage fog
    float m_fBandDepth = 0.33f;       // gradient height as a share of the screen height
    float m_fHorizonHeight = 0.0f;    // world height of the horizon line / 100
    // Bit 0: fog in the background stage; bit 1: fog in the main stage;
    // bit 2: no main-stage fog, the background fog plane between the far clips.
    std::uint32_t m_u32BackgroundFlags = 0;

    static void* operator new(std::size_t size) noexcept { return AllocMemory(size); }
    static void operator delete(void* block) { FreeMemory(block); }
  };

  ~CBackgroundManager() override;

  // The light set cleared, every record freed, no records.
  void ReleaseData() override;
  // Mode 0: joins the saving manager's save list.
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  // The renderable head, then in mode 0 the record count (byte) and the
  // records (root reference, kind, band depth, horizon height, distance,
  // flags). Answers 0 (logged) when the stream ends inside them.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Tick(CKClock* clock) override { ShowActiveSectors(clock); }
  bool IsEnabled() override;

  void Init();
  BackgroundRecord** GetBackgrounds(std::uint32_t* count) const {
    if (count) *count = m_u8BackgroundCount;
    return m_ppBackgrounds;
  }
  // The record of a sector number; null beyond the records.
  BackgroundRecord* GetRecord(std::int32_t sector) const;
  // The sector whose background is current; never negative.
  std::int32_t GetCurrentIndex() const;
  // Freezes every record's root.
  void HideAll();
  // Shows the backgrounds of the loaded sectors (the streamed one when it is
  // active, and sector 0).
  void ShowActiveSectors(CKClock* clock);
  // The record's root, when it has one, frozen unless shown.
  void SetVisible(BackgroundRecord* record, std::uint32_t unused, std::uint8_t shown);
  // A zone node hides or shows its sector's background root (a sector
  // number beyond the records does nothing).
  void SetSectorRootFrozen(std::int32_t sector, bool frozen);
  // The horizon band of the current record in the colour (red, green, blue,
  // alpha), through the main camera, its states inside a push and a pop.
  void DrawHorizonBand(const std::uint8_t* colour);

  // The band's six screen vertices from the horizon's screen heights at the
  // left and right edges (yL, yR) on a W x H screen.
  static void BuildHorizonBand(GfxIm2DVertex* vertices, float yLeft, float yRight, float width, float height,
                               float depth, float z, float recipW, const std::uint8_t* colour);
  static const std::uint16_t kBandIndices[12];

 private:
  void FreeRecords();

  BackgroundRecord** m_ppBackgrounds = nullptr;  // owned, indexed by sector number
  std::uint8_t m_u8BackgroundCount = 0;
};
