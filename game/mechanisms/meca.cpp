/*
 * Keeps one process-wide array of the active mechanism hooks. Joining, leaving and the toggle
 * command all work on that array, so a hook is active exactly while it is found there. The entries
 * stay packed from index 0 to the count, but their order is not kept.
 */
#include "game/mechanisms/meca.h"

#include "platform/os/log.h"

namespace {

constexpr const char* kMecaLog = "meca";

struct ActiveList {
  void* m_apEntries[CKHkMeca::kActiveCapacity] = {};
  std::uint32_t m_u32Count = 0;
};

ActiveList& Active() {
  static ActiveList list;
  return list;
}

}  // namespace

bool RemoveFromPtrArray(void** entries, std::uint32_t* count, const void* item) {
  for (std::uint32_t i = 0; i < *count; ++i) {
    if (entries[i] != item) continue;
    // Removing A from A, B, C gives C, B, null and a count of 2. The last entry is copied onto
    // itself, then nulled.
    entries[i] = entries[*count - 1];
    entries[--*count] = nullptr;
    return true;
  }
  return false;
}

// The subclass part is already destroyed here, so an override of Deactivate in a subclass is not
// reached.
CKHkMeca::~CKHkMeca() { CKHkMeca::Deactivate(); }

bool CKHkMeca::IsActive() const {
  const ActiveList& list = Active();
  for (std::uint32_t i = 0; i < list.m_u32Count; ++i)
    if (list.m_apEntries[i] == this) return true;
  return false;
}

void CKHkMeca::Activate() {
  if (IsActive()) return;
  ActiveList& list = Active();
  if (list.m_u32Count >= kActiveCapacity) {
    PC_LOG(Warn, kMecaLog, "active list full (%u): mechanism refused", kActiveCapacity);
    return;
  }
  list.m_apEntries[list.m_u32Count++] = this;
}

void CKHkMeca::Deactivate() {
  ActiveList& list = Active();
  RemoveFromPtrArray(list.m_apEntries, &list.m_u32Count, this);
}

std::int32_t CKHkMeca::OnCommand(std::uint32_t command) {
  if (command != kCommandToggle) return 1;
  if (IsActive())
    Deactivate();
  else
    Activate();
  return 0;
}

void CKHkMeca::Release() { CKHkMecaLinked::Release(this); }

std::int32_t CKHkMeca::Reset(std::uint32_t mode) {
  CKHook::Reset(mode);
  return 1;
}

std::uint32_t CKHkMeca::GetActiveCount() { return Active().m_u32Count; }

// A removal moves the last hook down, so a rising index walk that deactivates hooks can skip one.
CKHkMeca* CKHkMeca::GetActive(std::uint32_t index) {
  const ActiveList& list = Active();
  return index < list.m_u32Count ? static_cast<CKHkMeca*>(list.m_apEntries[index]) : nullptr;
}

void CKHkMecaLinked::Release(CKHkMeca* meca) {
  if (meca) meca->Deactivate();
}

std::int32_t SaveNothingReturnTrue(CKObject* object, CKStream* stream, std::uint32_t mode) {
  (void)object;
  (void)stream;
  (void)mode;
  return 1;
}
