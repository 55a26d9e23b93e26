#pragma once
// CSectorAnimation: graphics-engine animations a level stores as chunks, and
// CAnimationManager: the level's list of animation sources, addressed by
// number from animated nodes.
//
// CSectorAnimation record (mode 0): u32 count N, then N times an animation
// chunk (0x1B) followed directly by 16 bytes of engine data: radius (f32)
// then centre (3 x f32). For animations of schemes 1 and 2 these go to the
// last 16 bytes of the 32 the animation manager adds to those schemes'
// custom data (the 16 before stay zero); other schemes keep nothing of them.
//
// CAnimationManager record (mode 0): u32 count N, then N object references,
// each resolved on its own: an entry that is null or not a CSectorAnimation
// stays null (logged), so "animation n of list d" is simply none.

#include <cstdint>

#include "core/objects/object.h"

struct GfxAnimation;

class CSectorAnimation : public CKObject {
  K_CLASS(CSectorAnimation, CKObject, kFamilyGraphics, 55)
 public:
  ~CSectorAnimation() override { ReleaseData(); }
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  std::uint32_t GetCount() const { return m_u32Count; }
  // Animation n, or null when n is out of range.
  GfxAnimation* GetAnimation(std::uint32_t n) const { return n < m_u32Count ? m_ppAnimations[n] : nullptr; }

 private:
  std::uint32_t m_u32Count = 0;
  GfxAnimation** m_ppAnimations = nullptr;
};

// Bytes the animation manager adds to the custom data of schemes 1 and 2, and
// the bytes of engine data kept at their end.
inline constexpr std::int32_t kSectorAnimationExtraBytes = 32;
inline constexpr std::int32_t kSectorAnimationBoundsBytes = 16;

class CAnimationManager : public CKObject {
  K_CLASS(CAnimationManager, CKObject, kFamilyGraphics, 8)
 public:
  // Enlarges the custom data of animation schemes 1 and 2 (once per engine
  // run: the schemes live until the toolkit closes).
  CAnimationManager();
  ~CAnimationManager() override { ReleaseData(); }
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  std::uint32_t GetCount() const { return m_u32Count; }
  CSectorAnimation* GetEntry(std::uint32_t d) const { return d < m_u32Count ? m_ppEntries[d] : nullptr; }
  // Animation n of list d; null (logged) when either is out of range.
  GfxAnimation* GetAnimation(std::uint32_t d, std::uint32_t n) const;

 private:
  CSectorAnimation** m_ppEntries = nullptr;
  std::uint32_t m_u32Count = 0;
};
