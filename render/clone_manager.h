#pragma once
// CCloneManager: draws the level's crowds as the players of one graphics-engine
// team. Each team player is bound to a scene clone (CClone, or CAnimatedClone
// for skinned models, anim_node.h); a clone that sees itself in a frame stamps
// its player, the manager switches on exactly the stamped players between one
// lock and one unlock of the team, and a frame with a visible player queues the
// manager in render pass 6, whose Draw renders the whole team in one call.
//
// Ownership: the team and its dictionary are the manager's. A player's frame
// tree is the team's: binding hangs it under its clone's frame (through a
// holder frame of the manager's for rigid players) and ReleaseData takes it
// back out before the team is destroyed.
//
// Level data is outside input: the clone count is checked against the
// stream, binding stops at the team's player count, and a clone of the wrong
// class for its player stays unbound (logged). Main thread only.

#include <cstdint>

#include "render/renderable.h"

class CNode;
struct GfxFrame;
struct GfxTeam;
struct GfxTexture;
struct GfxRGBA;

inline constexpr std::uint32_t kCloneManagerSettingsWords = 11;
inline constexpr std::uint32_t kCloneManagerPass = 6;

class CCloneManager : public CKRenderable {
  K_CLASS(CCloneManager, CKRenderable, kFamilyGraphics, 3)
 public:
  ~CCloneManager() override { ReleaseData(); }

  // The renderable base part; the team (its players' frames taken back
  // first, then the dictionary and the team); the clone array.
  void ReleaseData() override;
  // Mode 0: joins the save list and resets every clone.
  std::int32_t Reset(std::uint32_t mode) override;
  // Whatever the mode: the renderable base part, clone count N (nothing more
  // when 0), 16 extra bytes, the light set, N clone references, the team
  // dictionary and team chunks, then 16 bytes of sphere per player, each
  // player bound to its clone as it is read.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Tick(CKClock* clock) override { (void)clock; }
  // Switches on the players stamped this frame; queues the manager in pass 6
  // when one is.
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
              float distanceSq) override;
  // The team in one call, culling off, inside a push and pop of the render states.
  void Draw(CKClock* clock) override;
  void GetBlendSettings(std::uint8_t* translucent, std::uint8_t* alpha, std::uint8_t* alphaTest,
                        std::uint32_t* blendMode) override;
  // False in frames that skip the 3D scene.
  bool IsEnabled() override;

  // White on every material of every player whose texture is the key (last
  // to first); true when one matched. Key null: false.
  bool ResetMaterialColour(GfxTexture* key);
  // The colour on the first material (of the clone's player, element slots in
  // order, materials last to first) whose texture is the key. Nothing for a
  // node that is not a clone.
  void SetCloneMaterialColour(CNode* clone, GfxTexture* key, const GfxRGBA* colour);

  GfxTeam* GetTeam() const { return m_pTeam; }
  const std::uint32_t* GetTeamSettings() const { return m_au32TeamSettings; }
  std::uint32_t GetCloneCount() const { return m_u32CloneCount; }
  CNode* GetClone(std::uint32_t index) const { return index < m_u32Count ? m_ppClones[index] : nullptr; }
  bool IsBound(std::uint32_t index) const { return index < m_u32Count && m_ppHolders[index] != nullptr; }
  // Draws this frame: the manager was queued by the last Update.
  bool WasQueued() const { return m_bQueued; }

 private:
  bool Bind(std::uint32_t index);
  void FreeClones();

  GfxTeam* m_pTeam = nullptr;
  std::uint32_t m_au32TeamSettings[kCloneManagerSettingsWords] = {};  // the team keeps its address
  std::uint32_t m_u32CloneCount = 0;
  CNode** m_ppClones = nullptr;
  // Per clone the frame hung under the clone's frame at binding (the holder
  // made for a rigid player, the player's frame tree for a skinned one); null
  // while the clone is unbound.
  GfxFrame** m_ppHolders = nullptr;
  std::uint32_t m_u32Capacity = 10;
  std::uint32_t m_u32Count = 0;
  std::uint8_t m_au8Extra[16] = {};
  bool m_bQueued = false;
};
