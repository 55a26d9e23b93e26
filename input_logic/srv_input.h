#pragma once
// CKSrvInput: the input-block service. It keeps the level's root blocks in
// level order, by which game code reaches a circuit by number, and the active
// list of started roots, which it updates once a running frame on the
// unscaled game-time step. Main thread only.

#include <cstdint>

#include "core/objects/manager.h"

class CKBlock;

class CKSrvInput : public CKService {
  K_CLASS(CKSrvInput, CKService, kFamilyService, 27)
 public:
  static constexpr std::uint32_t kUpdateKey = 121;
  // Clock channel of the unscaled game time.
  static constexpr std::uint32_t kStepChannel = 1;

  // Stores itself in the manager directory; the destructor clears the entry.
  CKSrvInput();
  ~CKSrvInput() override;
  // The directory's input-block service; null when there is none.
  static CKSrvInput* Get();

  std::int32_t Init() override;
  void Shutdown() override;
  // Record (mode 0): two u32 words, u32 n, n root references, icon scale.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Icon scale := 2.0.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // The level goes: its roots and the active list are forgotten.
  void ReleaseData() override;
  // Level end: every running root is stopped (the next one taken before each call).
  bool OnStop() override;
  void Update(CKClock* frame) override;

  // The root at position n; null when n is not below the count.
  CKBlock* GetBlock(std::uint32_t n) const;
  std::uint32_t GetRootCount() const { return m_u32RootCount; }
  float GetIconScale() const { return m_fIconScale; }

  std::uint32_t m_au32Words[2] = {0, 0};
  CKBlock* m_pActive = nullptr;  // head of the registered roots

 private:
  CKBlock** m_ppRoots = nullptr;
  std::uint32_t m_u32RootCount = 0;
  std::uint32_t m_u32RootCapacity = 0;
  float m_fIconScale = 2.0f;
};
