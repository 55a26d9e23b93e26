#pragma once
// CKSrvTrigger: the trigger service. It holds the current level's root trigger
// domain, evaluates the active part of the tree once per running frame, keeps
// the pending list of fired non-sticky events, and owns the one block in which
// every trigger's actions and every event list's entries of the level live.
//
// Threads: evaluation, firing and the passes run on the main thread. Pool
// slices are also taken by sector loads on the streaming thread; the used
// counts are atomics taken with a bound-checked add, and a streamed sector's
// slices are given back when it goes (at most one streamed sector exists, and
// its slices are the newest).

#include <atomic>
#include <cstdint>

#include "core/objects/manager.h"

class CKComparedData;
class CKTriggerDomain;
struct CKTriggerAction;

class CKSrvTrigger : public CKService {
  K_CLASS(CKSrvTrigger, CKService, kFamilyService, 18)
 public:
  static constexpr std::uint32_t kUpdateKey = 130;

  // Stores itself in the manager directory; the destructor clears the entry.
  CKSrvTrigger();
  ~CKSrvTrigger() override;
  // The directory's trigger service; null when there is none.
  static CKSrvTrigger* Get();

  // Record (mode 0): root domain reference, u32 action total, u32 reference
  // total. Allocates the pool block (overflow-checked; none when both totals
  // are 0). Refused (0, logged) while a block is held, or when it cannot be had.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Frees the pool block and forgets the level's domains.
  void ReleaseData() override;

  void OnStart() override;    // start pass of the root
  void OnRestart() override;  // events of the whole tree cleared
  bool OnStop() override;     // level end: reset pass of the root
  void Update(CKClock* frame) override;

  // Pushes an entry on the front of the pending list (CKEventList::Fire only).
  void QueueEvent(CKComparedData* entry);
  // Takes every node of the entry off the pending list.
  void DropPending(const CKComparedData* entry);

  // The next n slots of the pools; null (nothing taken) when they would pass the totals.
  CKComparedData** TakeReferences(std::uint32_t n);
  CKTriggerAction* TakeActions(std::uint32_t n);
  // A streamed sector starts loading: remember the used counts. Its unload or
  // aborted load returns to them (once).
  void MarkSectorSlices();
  void ReturnToSectorMark();

  // Changes whenever a pool block is taken or freed: a list sliced from an
  // earlier block (kept by an object that outlives its level) fires nothing.
  std::uint32_t GetPoolGeneration() const { return m_u32PoolGeneration; }
  CKTriggerDomain* GetRootDomain() const { return m_pRootDomain; }
  std::uint32_t GetActionsUsed() const { return m_u32ActionsUsed.load(); }
  std::uint32_t GetReferencesUsed() const { return m_u32ReferencesUsed.load(); }
  std::uint32_t GetPendingCount() const;

 private:
  struct PendingNode {
    CKComparedData* m_pEntry;
    PendingNode* m_pNext;
  };
  // Clears the fired bit of every pending entry and gives the nodes back.
  void ClearPending();
  static bool TakeSlice(std::atomic<std::uint32_t>& used, std::uint32_t total, std::uint32_t n, std::uint32_t* start);

  CKTriggerDomain* m_pRootDomain = nullptr;
  PendingNode* m_pPending = nullptr;
  std::uint32_t m_u32ActionTotal = 0;
  std::atomic<std::uint32_t> m_u32ActionsUsed{0};
  std::uint32_t m_u32ReferenceTotal = 0;
  std::atomic<std::uint32_t> m_u32ReferencesUsed{0};
  void* m_pBlock = nullptr;  // the action pool, then the reference pool
  CKTriggerAction* m_pActionPool = nullptr;
  CKComparedData** m_ppReferencePool = nullptr;
  std::atomic<std::uint32_t> m_u32MarkActions{0};
  std::atomic<std::uint32_t> m_u32MarkReferences{0};
  std::atomic<bool> m_bSectorMark{false};
  std::uint32_t m_u32PoolGeneration = 1;  // written on the main thread before any sector streams
};
