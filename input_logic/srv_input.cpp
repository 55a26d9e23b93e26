/*
 * Holds the root blocks in an array that Load fills in record order, and walks a separate chain of
 * started blocks linked through m_pNext from m_pActive. Init makes the first array, ReleaseData
 * empties it but keeps its memory for the next Load, and Shutdown or the destructor frees it.
 * Update and OnStop work on the chain alone.
 */
#include "input_logic/srv_input.h"

#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/block.h"
#include "input_logic/detail/logic_log.h"
#include "platform/os/log.h"

CKSrvInput::CKSrvInput() {
  m_u32UpdateKey = kUpdateKey;
  if (g_pYellowPages) g_pYellowPages->m_pSrvInput = this;
}

CKSrvInput::~CKSrvInput() {
  if (g_pYellowPages && g_pYellowPages->m_pSrvInput == this) g_pYellowPages->m_pSrvInput = nullptr;
  FreeMemory(m_ppRoots);
}

CKSrvInput* CKSrvInput::Get() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvInput : nullptr;
  return service && service->IsKindOf(kTypeId) ? static_cast<CKSrvInput*>(service) : nullptr;
}

std::int32_t CKSrvInput::Init() {
  FreeMemory(m_ppRoots);
  m_ppRoots = static_cast<CKBlock**>(AllocZeroedMemory(1, sizeof(CKBlock*)));
  m_u32RootCapacity = m_ppRoots ? 1 : 0;
  m_u32RootCount = 0;
  return 1;
}

void CKSrvInput::Shutdown() {
  FreeMemory(m_ppRoots);
  m_ppRoots = nullptr;
  m_u32RootCapacity = 0;
  m_u32RootCount = 0;
  m_pActive = nullptr;
}

void CKSrvInput::ReleaseData() {
  m_u32RootCount = 0;
  m_pActive = nullptr;
}

std::int32_t CKSrvInput::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  std::uint32_t n = 0;
  m_u32RootCount = 0;
  m_pActive = nullptr;
  if (!stream->ReadValue(&m_au32Words[0]) || !stream->ReadValue(&m_au32Words[1]) || !stream->ReadCount(&n, 4)) {
    PC_LOG(Warn, kLogicLog, "input-block service record cut off at offset %d", stream->Tell());
    return 0;
  }
  if (n > m_u32RootCapacity) {
    // The result goes to a local first, so a failed call leaves m_ppRoots and its capacity as they
    // were. Load does not shrink the array: after a level with 5 roots, one with 3 keeps 5 slots.
    auto* roots = static_cast<CKBlock**>(ReallocMemory(m_ppRoots, sizeof(CKBlock*) * n));
    if (!roots) {
      PC_LOG(Warn, kLogicLog, "input-block service: no memory for %u roots", n);
      return 0;
    }
    m_ppRoots = roots;
    m_u32RootCapacity = n;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    m_ppRoots[i] = nullptr;
    if (stream->ReadObjectRef(&m_ppRoots[i]) < 4) {
      PC_LOG(Warn, kLogicLog, "input-block service: root %u cut off", i);
      return 0;
    }
    // Raised after the slot is read, so a record cut off at root 3 leaves a count of 3 and
    // GetBlock returns null from there on.
    ++m_u32RootCount;
  }
  if (!stream->ReadValue(&m_fIconScale)) {
    PC_LOG(Warn, kLogicLog, "input-block service: icon scale cut off");
    return 0;
  }
  return 1;
}

std::int32_t CKSrvInput::AfterLoad(std::uint32_t mode) {
  (void)mode;
  // Replaces the scale that Load took from the record.
  m_fIconScale = 2.0f;
  return 1;
}

CKBlock* CKSrvInput::GetBlock(std::uint32_t n) const { return n < m_u32RootCount ? m_ppRoots[n] : nullptr; }

bool CKSrvInput::OnStop() {
  for (CKBlock* block = m_pActive; block;) {
    // Read before Stop, so the walk does not depend on what Stop leaves in the block's m_pNext.
    CKBlock* next = block->m_pNext;
    block->Stop();
    block = next;
  }
  return true;
}

void CKSrvInput::Update(CKClock* frame) {
  if (!frame || frame->GetMode() != 0) return;
  CKBlock::UpdateList(m_pActive, frame->GetStep(kStepChannel));
}
