#pragma once
// The two search engines of the path-finding service (graph nodes, and the
// cells of one node's grid) and the request slots the service plans in.
//
// A search owns preallocated entries (entry 0 stands for none), an index map
// from item to entry (0: none) and an open set. The open set pops the smallest
// f, equal f in insertion order: every insertion (a reinsertion too) takes the
// next insertion number, so a reinserted entry goes behind its equals. Paths
// depend on this order. It is an indexed binary heap keyed by (f, insertion
// number) over the entries; nothing allocates after Allocate.
//
// Threading: main thread only; the service runs one search at a time.

#include <cstdint>

#include "core/math/math.h"
#include "physics/navigation/path_graph.h"

struct CKPathSearchEntry {
  static constexpr std::uint16_t kInOpen = 0x8000;

  std::uint16_t ParentEntry() const { return m_u16Parent & 0x7FFFu; }
  bool IsOpen() const { return (m_u16Parent & kInOpen) != 0; }

  std::uint16_t m_u16Item = 0;    // graph: node index; cells: x | z << 8
  std::uint16_t m_u16Parent = 0;  // bits 0-14 the parent entry (0 none), bit 15 in the open set
  float m_fG = 0.0f;              // cost from the start
  float m_fF = 0.0f;              // g plus the weighted heuristic
  std::uint32_t m_u32Order = 0;   // insertion number
  std::uint16_t m_u16HeapSlot = 0;
};

class CKPathOpenSet {
 public:
  // Room for `capacity` entries of `entries` (indices 1 to capacity).
  bool Allocate(CKPathSearchEntry* entries, std::uint32_t capacity);
  void Free();
  void Clear() {
    m_u32Size = 0;
    m_u32Order = 0;
  }
  bool IsEmpty() const { return m_u32Size == 0; }
  std::uint32_t Size() const { return m_u32Size; }
  // Inserts behind every entry of equal f and sets the in-open flag.
  void Insert(std::uint16_t entry);
  // Takes an entry out (no-op when it is not in); clears the flag.
  void Remove(std::uint16_t entry);
  // The smallest (f, insertion number); clears its flag. The set must not be empty.
  std::uint16_t PopMin();

 private:
  bool Less(std::uint16_t a, std::uint16_t b) const;
  void Place(std::uint32_t slot, std::uint16_t entry);
  void SiftUp(std::uint32_t slot);
  void SiftDown(std::uint32_t slot);

  CKPathSearchEntry* m_pEntries = nullptr;  // borrowed
  std::uint16_t* m_pHeap = nullptr;         // engine heap, owned
  std::uint32_t m_u32Capacity = 0;
  std::uint32_t m_u32Size = 0;
  std::uint32_t m_u32Order = 0;
};

// One engine: its limits, entries, index map and open set.
class CKPathSearch {
 public:
  ~CKPathSearch() { Free(); }
  bool Allocate(std::uint32_t mapSize, std::uint16_t capacity, std::uint16_t longest, float weight);
  void Free();
  bool IsAllocated() const { return m_pEntries != nullptr; }

  // Clears the index map (once per search), the entries and the open set.
  void Begin();
  // A new entry for `key` (the index-map slot) in the open set.
  std::uint16_t Add(std::uint32_t key, std::uint16_t item, std::uint16_t parent, float g, float f);
  // Relaxes the entry of `key` (or makes one): a smaller g takes the new g, f
  // and parent and goes back into the open set behind its equals.
  void Relax(std::uint32_t key, std::uint16_t item, std::uint16_t parent, float g, float h);
  // The items from `entry` back to the start, `entry`'s first, into m_pPath
  // (at most the longest path). Answers the count, or 0 when the path reaches
  // the longest path.
  std::int32_t Rebuild(std::uint16_t entry);
  // The same when the entries ran out: the negated count of the whole chain.
  std::int32_t RebuildExhausted(std::uint16_t entry);
  // The entry count would pass the capacity after `more` new entries.
  bool IsFull(std::uint32_t more) const { return m_u16Capacity < m_u16EntryCount + more; }

  std::uint32_t m_u32MapSize = 0;
  std::uint16_t m_u16Capacity = 0;
  std::uint16_t m_u16Longest = 0;
  float m_fWeight = 0.0f;
  CKPathSearchEntry* m_pEntries = nullptr;  // capacity + 1, engine heap
  std::uint16_t m_u16EntryCount = 0;
  CKPathOpenSet m_Open;
  std::uint16_t* m_pMap = nullptr;   // item key -> entry, engine heap
  std::uint16_t* m_pPath = nullptr;  // the rebuilt items, longest entries, engine heap
  std::uint16_t m_u16PathCount = 0;
};

// One request slot.
struct CKPFRequest {
  static constexpr std::uint16_t kMaxGraphPath = 200;
  static constexpr std::uint16_t kMaxCellPath = 500;

  // State words. Bit 0 failure, 1 a path, 2 busy, 6 an exit waypoint, 7 the
  // goal waypoint, 8 a cell search pending, 9 a graph search pending.
  enum : std::uint32_t {
    kFree = 0,
    kGraphPending = 516,  // 0x204
    kCellsPending = 260,  // 0x104
    kReady = 2,
    kExit = 66,   // 0x42
    kGoal = 130,  // 0x82
    kNoPath = 1,
    kStartOff = 9,
    kGoalOff = 17,
    kOutOfEntries = 33,
  };

  // Copies both positions with their nodes, mover bits 0-12 and the radius;
  // state 516, taken, counts and indices 0, last waypoint = start.
  void Setup(const CKPFPosition& start, const CKPFPosition& goal, const CKPFMover& mover);
  // Clears mover bits 0-10; state 0, free; counts and indices 0.
  void Release();
  // The nodes come goal first; they are stored start first.
  void StoreGraphPath(const std::uint16_t* goalFirst, std::uint16_t count);
  bool IsFree() const { return m_u8Free != 0; }

  CKPFPosition m_Start;
  CKPFPosition m_Goal;
  CKPFMover m_Mover;  // step tolerance and climb limit keep their defaults
  std::uint8_t m_u8Free = 1;
  std::uint32_t m_u32State = kFree;
  std::uint16_t m_au16GraphPath[kMaxGraphPath] = {};
  std::uint16_t m_u16GraphCount = 0;
  CKCell m_aCellPath[kMaxCellPath] = {};  // the waypoint cells of the current node, start first
  std::uint16_t m_u16CellCount = 0;
  std::uint32_t m_u32GraphIndex = 0;
  std::uint32_t m_u32CellIndex = 0;
  CKVector3 m_vExitPoint{0.0f, 0.0f, 0.0f};
  std::uint32_t m_u32PassageClass = 0;
  CKVector3 m_vEntryPoint{0.0f, 0.0f, 0.0f};
  CKVector3 m_vLastWaypoint{0.0f, 0.0f, 0.0f};
};
