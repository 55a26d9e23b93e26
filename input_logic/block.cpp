/*
 * Carries boolean values through a circuit and keeps the lists of blocks that run per step. A
 * changed anchor calls Propagate: an output passes its value to each linked input, an input tells
 * its owning block, and a gate then recomputes and sets its output, so a whole cascade finishes
 * inside the outermost SetValue. Apart from that, blocks join and leave singly linked active
 * lists, which UpdateList walks while Update calls may be changing them. The file-level counters
 * tie nested calls together: one bounds the recursion, the others mark which blocks the current
 * walk has already updated.
 */
#include "input_logic/block.h"

#include <vector>

#include "core/runtime/memory.h"
#include "core/io/stream.h"
#include "input_logic/detail/logic_log.h"
#include "input_logic/input_block.h"
#include "input_logic/srv_input.h"
#include "platform/os/log.h"

namespace {

// Nesting of SetValue calls that propagate (main thread only).
std::uint32_t g_u32PropagationDepth = 0;
// The current list walk; 0 when none runs.
std::uint32_t g_u32Walk = 0;
// Number given to the latest outermost walk; a block whose stamp equals it has had its turn.
std::uint32_t g_u32LastWalk = 0;

}  // namespace

// ---- anchors ------------------------------------------------------------------------------------------------------

CKAnchor::~CKAnchor() { FreeMemory(m_ppLinks); }

// Capacity returns to 1 although nothing is allocated, so a null m_ppLinks, not the capacity,
// tells Link that it must allocate. Owner and value are kept.
void CKAnchor::ReleaseData() {
  FreeMemory(m_ppLinks);
  m_ppLinks = nullptr;
  m_u32Capacity = 1;
  m_u32Count = 0;
}

// The result goes into a local first, so on failure the array pointer and capacity members keep
// their old values. A request for 0 is raised to 1, which avoids a zero-sized reallocation.
bool CKAnchor::Reserve(std::uint32_t capacity) {
  if (capacity < 1) capacity = 1;
  auto* links = static_cast<CKAnchor**>(ReallocMemory(m_ppLinks, sizeof(CKAnchor*) * capacity));
  if (!links) return false;
  m_ppLinks = links;
  m_u32Capacity = capacity;
  return true;
}

std::int32_t CKAnchor::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  std::uint32_t n = 0;
  if (stream->ReadObjectRef(&m_pOwner) < 4 || !stream->ReadValue(&m_u8Value) || !stream->ReadCount(&n, 4)) {
    PC_LOG(Warn, kLogicLog, "anchor record cut off at offset %d", stream->Tell());
    return 0;
  }
  // Gates combine values bitwise, so a stored value has to be exactly 0 or 1: a 2 from the record
  // would make 2 & 1 give 0 in the And gate.
  if (m_u8Value > 1) m_u8Value = 1;
  m_u8Changed = 0;
  if (!Reserve(n)) {
    PC_LOG(Warn, kLogicLog, "anchor: no memory for %u links", n);
    return 0;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    CKAnchor* other = nullptr;
    if (stream->ReadObjectRef(&other) < 4) {
      PC_LOG(Warn, kLogicLog, "anchor link %u cut off at offset %d", i, stream->Tell());
      return 0;
    }
    // Link fills this anchor's list only; the other anchor's list is not touched. A null reference
    // is skipped without a message, so the final count can be below n.
    if (other && !Link(other))
      PC_LOG(Warn, kLogicLog, "anchor at offset %d: link %u is of the same class or repeated; dropped", stream->Tell(),
             i);
  }
  return 1;
}

bool CKAnchor::IsOpposite(const CKAnchor* other) const {
  if (!other) return false;
  return IsInput() ? other->IsKindOf(CKOutputAnchor::kTypeId) : other->IsKindOf(CKInputAnchor::kTypeId);
}

bool CKAnchor::Link(CKAnchor* other) {
  if (!IsOpposite(other)) return false;
  for (std::uint32_t i = 0; i < m_u32Count; ++i)
    if (m_ppLinks[i] == other) return false;
  // With no array yet, the nominal capacity is allocated as it stands; after that it grows by one.
  // The first link reserves 1 slot, and the second finds 1 >= 1 and reserves 2.
  if ((!m_ppLinks || m_u32Count >= m_u32Capacity) && !Reserve(m_ppLinks ? m_u32Capacity + 1 : m_u32Capacity)) {
    PC_LOG(Warn, kLogicLog, "anchor: no memory for another link");
    return false;
  }
  m_ppLinks[m_u32Count++] = other;
  return true;
}

bool CKAnchor::Unlink(CKAnchor* other) {
  if (!IsOpposite(other)) return false;
  for (std::uint32_t i = 0; i < m_u32Count; ++i) {
    if (m_ppLinks[i] != other) continue;
    m_ppLinks[i] = m_ppLinks[--m_u32Count];
    // Gives back one slot per removal and never goes below the count: capacity 3 with 3 links
    // becomes 2 with 2. The result can be ignored because a failed Reserve leaves the larger array
    // in use.
    if (m_u32Capacity > 1 && m_u32Capacity - 1 >= m_u32Count) Reserve(m_u32Capacity - 1);
    return true;
  }
  return true;
}

// Takes each link off both sides. Anchor values stay as they were, since nothing here calls
// SetValue; an input that loses its last link keeps its old value until the next Receive.
void CKAnchor::UnlinkAll() {
  while (m_u32Count) {
    CKAnchor* other = m_ppLinks[0];
    Unlink(other);
    if (other) other->Unlink(this);
    // A link of the wrong class cannot be in the list; should one be, it still goes.
    if (m_u32Count && m_ppLinks[0] == other) m_ppLinks[0] = m_ppLinks[--m_u32Count];
  }
}

void CKAnchor::SetValue(std::uint8_t value) {
  value = value ? 1 : 0;
  m_u8Changed = value != m_u8Value ? 1 : 0;
  m_u8Value = value;
  // Stopping on an unchanged value is what lets a feedback loop that has settled come to rest.
  if (!m_u8Changed) return;
  // Bounds loops that never settle, such as a Nand feeding its own input while the other input is
  // 1. Each gate uses two levels, one for its input and one for its output, so 64 levels started
  // at an input cover 32 gates in a row.
  if (g_u32PropagationDepth >= kMaxDepth) {
    PC_LOG(Warn, kLogicLog, "anchor %p: propagation nests deeper than %u; it stops here", static_cast<void*>(this),
           kMaxDepth);
    return;
  }
  PC_LOG(Debug, kLogicLog, "%s anchor %p of block %u := %u", IsInput() ? "input" : "output", static_cast<void*>(this),
         m_pOwner ? m_pOwner->m_u16Number : 0xFFFFu, value);
  ++g_u32PropagationDepth;
  Propagate();
  --g_u32PropagationDepth;
}

void CKInputAnchor::Propagate() {
  if (m_u8Changed && m_pOwner) m_pOwner->OnInputChanged(m_u8Value);
}

// With links X and Y, where X sends 0 and Y holds 1, the result is SetValue(1); if the input was
// already 1, its block hears nothing. A sender that is not in this anchor's own list has no
// influence.
void CKInputAnchor::Receive(const CKAnchor* sender, std::uint8_t value) {
  for (std::uint32_t i = 0; i < m_u32Count; ++i) {
    const CKAnchor* link = m_ppLinks[i];
    if (link == sender) {
      if (value) {
        SetValue(1);
        return;
      }
    } else if (link && link->m_u8Value) {
      SetValue(1);
      return;
    }
  }
  SetValue(0);
}

void CKOutputAnchor::Propagate() {
  if (!m_u8Changed) return;
  // A feedback path may set this anchor again during the loop, so the copy makes every receiver of
  // this pass see the same value.
  const std::uint8_t value = m_u8Value;
  // A receiver may change this list (unlinking); index and count are read afresh.
  for (std::uint32_t i = 0; i < m_u32Count; ++i) {
    CKAnchor* link = m_ppLinks[i];
    if (link && link->IsInput()) static_cast<CKInputAnchor*>(link)->Receive(this, value);
  }
}

// ---- blocks -------------------------------------------------------------------------------------------------------

std::int32_t CKBlock::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKBase* parent = nullptr;
  if (!stream->ReadValue(&m_u16Number) || stream->ReadObjectRef(&parent) < 4) {
    PC_LOG(Warn, kLogicLog, "block record cut off at offset %d", stream->Tell());
    return 0;
  }
  m_pParent = nullptr;
  if (parent) {
    if (parent->IsKindOf(CKInputBlockSequential::kTypeId))
      m_pParent = static_cast<CKInputBlockSequential*>(parent);
    else
      PC_LOG(Warn, kLogicLog, "block %u: its parent is not a sequential block; dropped", m_u16Number);
  }
  // The list fields are reset without unlinking, so a block must not be in an active list when it
  // is loaded.
  m_u8Registered = 0;
  m_pNext = nullptr;
  return 1;
}

std::int32_t CKBlock::AfterLoad(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // Holds the blocks passed so far. For parents A to B to C and back to B, the walk from A finds B
  // already seen and clears C's parent, leaving A to B to C.
  std::vector<const CKBlock*> chain{this};
  for (CKBlock* block = this; block->m_pParent; block = block->m_pParent) {
    bool repeated = false;
    for (const CKBlock* seen : chain) repeated = repeated || seen == block->m_pParent;
    if (repeated) {
      PC_LOG(Warn, kLogicLog, "block %u: its parent chain comes back to a block; cut at block %u", m_u16Number,
             block->m_u16Number);
      block->m_pParent = nullptr;
      break;
    }
    chain.push_back(block->m_pParent);
  }
  return 1;
}

// The list is looked up afresh from m_pParent, so the parent must stay the same between Register
// and Unregister, or the block is searched for in the wrong list.
CKBlock** CKBlock::ListHead() {
  if (m_pParent) return &m_pParent->m_pActive;
  CKSrvInput* service = CKSrvInput::Get();
  return service ? &service->m_pActive : nullptr;
}

void CKBlock::Register() {
  if (m_u8Registered) return;
  CKBlock** head = ListHead();
  if (!head) {
    PC_LOG(Warn, kLogicLog, "block %u: no input-block service to run in", m_u16Number);
    return;
  }
  m_pNext = *head;
  *head = this;
  m_u8Registered = 1;
}

void CKBlock::Unregister() {
  if (!m_u8Registered) return;
  // Cleared before the search so that a walk already holding this block as its next one skips its
  // Update.
  m_u8Registered = 0;
  CKBlock** link = ListHead();
  while (link && *link) {
    if (*link == this) {
      // The own next stays, so a walk that holds this block goes on past it.
      *link = m_pNext;
      return;
    }
    link = &(*link)->m_pNext;
  }
}

// For the list A, B, C, suppose A's Update stops and restarts B, giving B, A, C. The walk goes on
// with B, follows it back to A, skips A by its stamp and then reaches C. A nested call for a child
// list shares the outer walk's number.
void CKBlock::UpdateList(CKBlock* head, float step) {
  const bool outer = g_u32Walk == 0;
  if (outer) {
    // Zero is skipped on wrap-around because it means that no walk is running and is also the
    // stamp of a block never updated.
    if (++g_u32LastWalk == 0) ++g_u32LastWalk;
    g_u32Walk = g_u32LastWalk;
  }
  const std::uint32_t walk = g_u32Walk;
  for (CKBlock* block = head; block;) {
    CKBlock* next = block->m_pNext;
    if (block->m_u8Registered && block->m_u32WalkStamp != walk) {
      block->m_u32WalkStamp = walk;
      block->Update(step);
    }
    block = next;
  }
  if (outer) g_u32Walk = 0;
}

// ---- gates --------------------------------------------------------------------------------------------------------

std::int32_t CKLogicalBlock::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (CKBlock::Load(stream, mode) != 1) return 0;
  if (stream->ReadObjectRef(&m_pInputA) < 4 || stream->ReadObjectRef(&m_pInputB) < 4 ||
      stream->ReadObjectRef(&m_pOutput) < 4) {
    PC_LOG(Warn, kLogicLog, "gate %u cut off at offset %d", m_u16Number, stream->Tell());
    return 0;
  }
  return 1;
}

std::uint32_t CKLogicalBlock::CollectAnchors(CKPtrArray* out) {
  PushPtrArray(out, m_pInputA);
  PushPtrArray(out, m_pInputB);
  PushPtrArray(out, m_pOutput);
  return out->m_u32Count;
}

void CKLogicalBlock::UnlinkAnchors() {
  UnlinkAnchor(m_pInputA);
  UnlinkAnchor(m_pInputB);
  UnlinkAnchor(m_pOutput);
}

void CKLogicalBlock::OnInputChanged(std::uint8_t value) {
  (void)value;
  // The passed value is not needed: SetValue stores it in the anchor before propagating, so both
  // reads are current. A missing input counts as 0.
  SetAnchor(m_pOutput, Compute(AnchorValue(m_pInputA), AnchorValue(m_pInputB)));
}
