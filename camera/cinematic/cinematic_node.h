#pragma once
// Cinematic nodes: the elements of a scene's graph. Every node keeps its two
// link lists as one run of its scene's link table (list 1 followed when the
// node finishes, list 2 stopped then), its flags and its place in the scene's
// active list. Doors only route the graph: the start door, the end door and
// the AND / OR logic nodes. Blocs (cinematic_bloc.h) act on the game.
//
// Door record (level mode): u32 required count; u16 list-1 index; u16 list-2
// index; u16 link count; u32 flags; linked object reference; scene reference.

#include <cstdint>

#include "core/objects/object.h"

class CKClock;
class CKCinematicScene;
class CKCinematicSceneData;

inline constexpr char kCinematicLog[] = "cinematic";

class CKCinematicNode : public CKObject {
  K_KIND(CKCinematicNode, CKObject, MakeTypeId(kFamilyCinematic, 32))
 public:
  // Node flags.
  static constexpr std::uint32_t kListed = 1u << 0;      // in the scene's active list
  static constexpr std::uint32_t kUpdated = 1u << 1;     // updated every frame while listed
  static constexpr std::uint32_t kFinished = 1u << 2;    // finished in this run
  static constexpr std::uint32_t kEndsScene = 1u << 3;   // the scene stops when it meets the node listed
  static constexpr std::uint32_t kFollowLinks = 1u << 4; // a finish follows the links
  static constexpr std::uint32_t kOncePerRun = 1u << 5;  // blocs: a second activation in a run finishes at once
  static constexpr std::uint16_t kNoList = 0xFFFF;
  // Messages.
  static constexpr std::uint16_t kMsgStart = 0x500;
  static constexpr std::uint16_t kMsgStop = 0x501;

  // 0x500 prepares and activates an unlisted node of a running scene; 0x501
  // stops a listed node. Both answer 0.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  virtual void Prepare() {}
  virtual void Activate() = 0;
  virtual void Finish() = 0;
  virtual void Update(CKClock* frame) = 0;
  virtual void Stop() = 0;
  // The scene stops while the node is listed.
  virtual void OnSceneStop() = 0;
  virtual void Pause() {}
  virtual void Resume() {}

  bool IsListed() const { return (m_u32Flags & kListed) != 0; }
  // Adds the node to its scene's active list (bit 0 set, bit 2 cleared).
  void Enlist();
  // Leaves the active list, bit 0 cleared, bit 2 set.
  void Delist();
  // With bit 4: every node of list 1 activated through the service, every
  // node of list 2 stopped.
  void FollowLinks();

  CKCinematicNode* m_pNextActive = nullptr;  // link of the scene's active list
  std::uint16_t m_u16List1 = kNoList;
  std::uint16_t m_u16List2 = kNoList;
  std::uint16_t m_u16LinkCount = 0;
  CKCinematicSceneData* m_pActor = nullptr;  // blocs only
  std::uint32_t m_u32Flags = 0;
  CKObject* m_pLinked = nullptr;             // read and written only
  CKCinematicScene* m_pScene = nullptr;
};

class CKCinematicDoor : public CKCinematicNode {
  K_KIND(CKCinematicDoor, CKCinematicNode, MakeTypeId(kFamilyCinematic, 34))
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;

  // Counter 0, delisted, finished; the links when bit 4 is set.
  void Finish() override;
  void Stop() override {}
  void OnSceneStop() override {
    m_u32Flags &= ~kListed;
    m_u32Counter = 0;
  }

  std::uint32_t m_u32Counter = 0;
  std::uint32_t m_u32Required = 0;  // AND: activations awaited (0: one)

 protected:
  // The counted activation of the end door and the logic nodes.
  void Count() {
    if (m_u32Counter == 0) Enlist();
    ++m_u32Counter;
  }
};

class CKStartDoor : public CKCinematicDoor {
  K_CLASS(CKStartDoor, CKCinematicDoor, kFamilyCinematic, 17)
 public:
  // Prepares and activates each node of list 1 in order; never listed.
  void Activate() override;
  void Finish() override {}
  void Update(CKClock* frame) override { (void)frame; }
  void OnSceneStop() override {}
};

class CKEndDoor : public CKCinematicDoor {
  K_CLASS(CKEndDoor, CKCinematicDoor, kFamilyCinematic, 31)
 public:
  void Activate() override { Count(); }
  void Update(CKClock* frame) override {
    (void)frame;
    Finish();
  }
};

class CKLogicalAnd : public CKCinematicDoor {
  K_CLASS(CKLogicalAnd, CKCinematicDoor, kFamilyCinematic, 1)
 public:
  void Activate() override;
  void Update(CKClock* frame) override;

 private:
  bool Complete() const { return m_u32Required == 0 || m_u32Required == m_u32Counter; }
};

class CKLogicalOr : public CKCinematicDoor {
  K_CLASS(CKLogicalOr, CKCinematicDoor, kFamilyCinematic, 2)
 public:
  void Activate() override;
  void Update(CKClock* frame) override;
};
