#pragma once
// CKEnemyModel (family 12, class 520): one model an enemy can wear. It names
// the model's parts (animated nodes), its bones (scene branches the enemy's
// pieces hang on), its matrix followers, its hot spots, and per part the
// animation table and the controller the enemy's animation channels bind to,
// and the model's sound list. The enemy hook (enemy_hook.h) keeps several of
// them (its model variants) and wears the one its fight zone selects.
//
// Level record (mode 0; other modes read nothing):
//   u8 P; P part references; P animation-table references; P controller references
//   u8 B; B bone references
//   u8 M; M follower-node references
//   u8 H; H hot-spot references
//   sound-list reference
// Every count is checked against what the stream holds before anything is
// allocated; each reference is resolved on its own and one that names
// nothing, or an object of another kind, stays null (a null part is skipped
// by everything that walks the parts). Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "core/objects/object.h"

class CAnimatedNode;
class CAnimationDictionary;
class CKAnmController;
class CKSoundDictionaryID;
class CSGBranch;
class CSGHotSpot;
class CSGLeaf;

// A node of the model that follows a matrix: its reference node (null: none)
// and the matrix it keeps relative to that reference. The enemy sets both
// when it takes the model into play and clears them when it leaves.
struct CKEnemyModelFollower {
  CSGLeaf* m_pNode = nullptr;       // loaded: the node that follows
  CSGLeaf* m_pReference = nullptr;  // run time
  CKMatrix m_Matrix{};              // run time; identity while there is no reference
};

class CKEnemyModel : public CKObject {
  K_CLASS(CKEnemyModel, CKObject, kFamilyLogic, 520)
 public:
  ~CKEnemyModel() override { ReleaseData(); }
  // Frees the arrays; the referenced objects belong to the level.
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override {
    (void)mode;
    return 1;
  }
  // Mode 0: the record above; 0 (logged, arrays freed) for a record cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: the record as Load reads it (references through the stream's writer).
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  std::uint32_t GetPartCount() const { return static_cast<std::uint32_t>(m_Parts.size()); }
  std::uint32_t GetBoneCount() const { return static_cast<std::uint32_t>(m_Bones.size()); }
  std::uint32_t GetFollowerCount() const { return static_cast<std::uint32_t>(m_Followers.size()); }
  std::uint32_t GetHotSpotCount() const { return static_cast<std::uint32_t>(m_HotSpots.size()); }
  // Null past the count (or for an entry that named nothing).
  CAnimatedNode* GetPart(std::uint32_t i) const { return i < m_Parts.size() ? m_Parts[i] : nullptr; }
  CSGBranch* GetBone(std::uint32_t i) const { return i < m_Bones.size() ? m_Bones[i] : nullptr; }
  CKEnemyModelFollower* GetFollower(std::uint32_t i) {
    return i < m_Followers.size() ? &m_Followers[i] : nullptr;
  }
  // Hot spot i (the name its callers use for the model's hot spots).
  CSGHotSpot* GetChainNode(std::uint32_t i) const { return i < m_HotSpots.size() ? m_HotSpots[i] : nullptr; }
  CAnimationDictionary* GetAnimationTable(std::uint32_t part) const {
    return part < m_AnimationTables.size() ? m_AnimationTables[part] : nullptr;
  }
  CKAnmController* GetController(std::uint32_t part) const {
    return part < m_Controllers.size() ? m_Controllers[part] : nullptr;
  }
  CKSoundDictionaryID* GetSounds() const { return m_pSounds; }

  std::vector<CAnimatedNode*> m_Parts;
  std::vector<CAnimationDictionary*> m_AnimationTables;  // one per part
  std::vector<CKAnmController*> m_Controllers;           // one per part
  std::vector<CSGBranch*> m_Bones;
  std::vector<CKEnemyModelFollower> m_Followers;
  std::vector<CSGHotSpot*> m_HotSpots;
  CKSoundDictionaryID* m_pSounds = nullptr;
};
