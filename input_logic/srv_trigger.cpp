/*
 * Hands out slices of one level-wide memory block and drives the trigger tree from the root
 * domain. Load sizes the block from the record's totals, after which triggers and event lists take
 * slices by raising a used count; single slices are not freed, but the counts can go back to a
 * sector mark. Fired events wait on a linked list of pooled nodes. Update evaluates the tree and
 * then clears that list, so an event stays visible to the whole evaluation that follows its
 * firing.
 */
#include "input_logic/srv_trigger.h"

#include <new>

#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "core/runtime/size_pool.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/condition.h"
#include "input_logic/detail/logic_log.h"
#include "input_logic/trigger.h"
#include "platform/os/log.h"

namespace {

// Pending nodes are two-word records.
constexpr std::uint32_t kPendingPool = 1;

}  // namespace

CKSrvTrigger::CKSrvTrigger() {
  m_u32UpdateKey = kUpdateKey;
  if (g_pYellowPages) g_pYellowPages->m_pSrvTrigger = this;
}

CKSrvTrigger::~CKSrvTrigger() {
  if (g_pYellowPages && g_pYellowPages->m_pSrvTrigger == this) g_pYellowPages->m_pSrvTrigger = nullptr;
  // The entries may be gone already: only the nodes go back.
  while (PendingNode* node = m_pPending) {
    m_pPending = node->m_pNext;
    GiveToPool<kPendingPool>(node);
  }
  // ReleaseData is not called here because its ClearPending writes to the entries.
  FreeMemory(m_pBlock);
}

CKSrvTrigger* CKSrvTrigger::Get() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvTrigger : nullptr;
  return service && service->IsKindOf(kTypeId) ? static_cast<CKSrvTrigger*>(service) : nullptr;
}

std::int32_t CKSrvTrigger::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // Slices are plain pointers into the block, so replacing a held one would leave their holders
  // with dangling pointers. ReleaseData has to come first.
  if (m_pBlock) {
    PC_LOG(Warn, kLogicLog, "trigger service: a second level record while a pool is held; refused");
    return 0;
  }
  CKTriggerDomain* root = nullptr;
  std::uint32_t actions = 0, references = 0;
  if (stream->ReadObjectRef(&root) < 4 || !stream->ReadValue(&actions) || !stream->ReadValue(&references)) {
    PC_LOG(Warn, kLogicLog, "trigger service record cut off at offset %d", stream->Tell());
    return 0;
  }
  std::size_t actionBytes = 0, referenceBytes = 0, total = 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(actions), sizeof(CKTriggerAction), &actionBytes) ||
      __builtin_mul_overflow(static_cast<std::size_t>(references), sizeof(CKComparedData*), &referenceBytes) ||
      __builtin_add_overflow(actionBytes, referenceBytes, &total)) {
    PC_LOG(Warn, kLogicLog, "trigger service: pools of %u actions and %u references overflow", actions, references);
    return 0;
  }
  // The reference pool starts actionBytes into the block. As the action size is a multiple of the
  // pointer alignment, that offset is aligned for whatever number of actions the record declares.
  static_assert(sizeof(CKTriggerAction) % alignof(CKComparedData*) == 0, "the reference pool follows the actions");
  void* block = nullptr;
  if (total) {
    block = AllocZeroedMemory(1, total);
    if (!block) {
      PC_LOG(Warn, kLogicLog, "trigger service: no memory for pools of %u actions and %u references", actions,
             references);
      return 0;
    }
  }
  // Members change from here on, after the last failure return, so a refused or cut-off record
  // leaves the service as it was.
  m_pBlock = block;
  ++m_u32PoolGeneration;
  m_pRootDomain = root;
  m_u32ActionTotal = actions;
  m_u32ReferenceTotal = references;
  m_u32ActionsUsed = 0;
  m_u32ReferencesUsed = 0;
  m_bSectorMark = false;
  m_pActionPool = static_cast<CKTriggerAction*>(block);
  // With 3 actions and 5 references, the first reference slot lies right behind the third action.
  // With both totals 0 there is no block and both pool pointers stay null, so a request for a
  // slice fails.
  m_ppReferencePool = block ? reinterpret_cast<CKComparedData**>(static_cast<unsigned char*>(block) + actionBytes)
                            : nullptr;
  return 1;
}

void CKSrvTrigger::ReleaseData() {
  // Writes to the pending entries, so ReleaseData must run while they still exist.
  ClearPending();
  FreeMemory(m_pBlock);
  m_pBlock = nullptr;
  ++m_u32PoolGeneration;
  m_pActionPool = nullptr;
  m_ppReferencePool = nullptr;
  m_pRootDomain = nullptr;
  m_u32ActionTotal = m_u32ReferenceTotal = 0;
  m_u32ActionsUsed = 0;
  m_u32ReferencesUsed = 0;
  m_bSectorMark = false;
}

bool CKSrvTrigger::TakeSlice(std::atomic<std::uint32_t>& used, std::uint32_t total, std::uint32_t n,
                             std::uint32_t* start) {
  std::uint32_t current = used.load();
  do {
    // Compares with the room left instead of adding, which could wrap. With a total of 10 and 7
    // used, n = 3 fits and starts at 7, while n = 4 is refused. A failed exchange reloads current,
    // so the bound is tested again before each retry.
    if (current > total || n > total - current) return false;
  } while (!used.compare_exchange_weak(current, current + n));
  *start = current;
  return true;
}

CKComparedData** CKSrvTrigger::TakeReferences(std::uint32_t n) {
  std::uint32_t start = 0;
  if (!m_ppReferencePool || !TakeSlice(m_u32ReferencesUsed, m_u32ReferenceTotal, n, &start)) {
    PC_LOG(Warn, kLogicLog, "trigger service: %u more references pass the declared total of %u", n,
           m_u32ReferenceTotal);
    return nullptr;
  }
  return m_ppReferencePool + start;
}

CKTriggerAction* CKSrvTrigger::TakeActions(std::uint32_t n) {
  std::uint32_t start = 0;
  if (!m_pActionPool || !TakeSlice(m_u32ActionsUsed, m_u32ActionTotal, n, &start)) {
    PC_LOG(Warn, kLogicLog, "trigger service: %u more actions pass the declared total of %u", n, m_u32ActionTotal);
    return nullptr;
  }
  return m_pActionPool + start;
}

void CKSrvTrigger::MarkSectorSlices() {
  m_u32MarkActions = m_u32ActionsUsed.load();
  m_u32MarkReferences = m_u32ReferencesUsed.load();
  // Set last, so a thread that sees the flag also sees both marks.
  m_bSectorMark = true;
}

void CKSrvTrigger::ReturnToSectorMark() {
  // The exchange lets one call per mark through. If 40 actions were used at the mark and the
  // sector took 15, the count drops from 55 to 40; a slice anyone else took after the mark would
  // be given back with them.
  if (!m_bSectorMark.exchange(false)) return;
  m_u32ActionsUsed = m_u32MarkActions.load();
  m_u32ReferencesUsed = m_u32MarkReferences.load();
}

void CKSrvTrigger::QueueEvent(CKComparedData* entry) {
  auto* node = TakeFromPool<PendingNode, kPendingPool>();
  if (!node) {
    PC_LOG(Warn, kLogicLog, "trigger service: no pool node for a fired event; it stays fired");
    return;
  }
  node->m_pEntry = entry;
  node->m_pNext = m_pPending;
  m_pPending = node;
  // Goes up by one for each node queued for the entry; ClearPending sets it back to 0.
  ++entry->m_u32Pending;
}

void CKSrvTrigger::DropPending(const CKComparedData* entry) {
  // Pointing at the link instead of the node removes the head and later nodes in the same way.
  // After a removal the link already holds the next node, so it is not advanced. The walk goes to
  // the end because an entry can have several nodes, and it compares the entry's address without
  // reading the entry.
  PendingNode** link = &m_pPending;
  while (PendingNode* node = *link) {
    if (node->m_pEntry == entry) {
      *link = node->m_pNext;
      GiveToPool<kPendingPool>(node);
    } else {
      link = &node->m_pNext;
    }
  }
}

std::uint32_t CKSrvTrigger::GetPendingCount() const {
  std::uint32_t count = 0;
  for (const PendingNode* node = m_pPending; node; node = node->m_pNext) ++count;
  return count;
}

void CKSrvTrigger::ClearPending() {
  while (PendingNode* node = m_pPending) {
    m_pPending = node->m_pNext;
    node->m_pEntry->ClearFired();
    node->m_pEntry->m_u32Pending = 0;
    GiveToPool<kPendingPool>(node);
  }
}

void CKSrvTrigger::OnStart() {
  if (m_pRootDomain) m_pRootDomain->Start();
  // Comes after the pass, so that events queued during it do not reach the first frame's
  // evaluation.
  ClearPending();
}

void CKSrvTrigger::OnRestart() {
  if (m_pRootDomain) m_pRootDomain->ClearEvents();
  ClearPending();
}

bool CKSrvTrigger::OnStop() {
  if (m_pRootDomain) m_pRootDomain->ResetTree();
  ClearPending();
  return true;
}

void CKSrvTrigger::Update(CKClock* frame) {
  // Leaving here also skips ClearPending: events fired before or during a pause are still pending
  // at the next running frame.
  if (!frame || frame->GetMode() != 0) return;
  if (m_pRootDomain && m_pRootDomain->IsActive()) m_pRootDomain->Evaluate();
  // Runs even when the root is missing or inactive, so fired events do not pile up.
  ClearPending();
}
