// Level-data Load and Save of the update-model objects, the service list and the
// core manager. References go through the stream's reference reader and writer.
#include <unordered_set>
#include <vector>

#include "core/core_manager.h"
#include "core/manager.h"
#include "core/object_life.h"
#include "core/stream.h"
#include "core/updatable.h"
#include "platform/os/log.h"

namespace {

// A list linked through loaded references can name an object twice and so form a
// cycle; it is cut at the first repeat so that every walk ends.
template <class T>
std::vector<T*> CollectList(T* head) {
  std::vector<T*> nodes;
  std::unordered_set<T*> seen;
  for (T* node = head; node; node = static_cast<T*>(node->m_pNext)) {
    if (!seen.insert(node).second) {
      PC_LOG(Warn, "loader", "object list names an object twice; the list is cut there");
      nodes.back()->m_pNext = nullptr;
      break;
    }
    nodes.push_back(node);
  }
  return nodes;
}

}  // namespace

std::int32_t CKLifeObject::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_u32Flags) || !stream->ReadValue(&m_u32Owner)) return 0;
  stream->ReadObjectRef(&m_pNext);
  return 1;
}

std::int32_t CKHook::Load(CKStream* stream, std::uint32_t mode) {
  if (CKLifeObject::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  stream->ReadObjectRef(&m_pNextHook);
  stream->ReadObjectRef(&m_pLinked);
  stream->ReadObjectRef(&m_pNode);
  return 1;
}

std::int32_t CKGroup::Load(CKStream* stream, std::uint32_t mode) {
  if (CKLifeObject::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  stream->ReadObjectRef(&m_pNextSibling);
  stream->ReadObjectRef(&m_pParent);
  stream->ReadObjectRef(&m_pLinked);
  stream->ReadObjectRef(&m_pBundle);
  stream->ReadObjectRef(&m_pFirstChild);
  CKHook** head = GetMemberListAddress();
  CKHook* members = nullptr;
  stream->ReadObjectRef(&members);
  if (head) *head = members;
  return 1;
}

std::int32_t CKBundle::Save(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  stream->WriteObjectRef(m_pNext);
  stream->WriteValue(m_u32UpdateKey);
  stream->WriteObjectRef(m_pGroup);
  stream->WriteObjectRef(m_pAwake);
  stream->WriteObjectRef(m_pSleeping);
  return 1;
}

std::int32_t CKBundle::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  stream->ReadObjectRef(&m_pNext);
  if (!stream->ReadValue(&m_u32UpdateKey)) return 0;
  stream->ReadObjectRef(&m_pGroup);
  stream->ReadObjectRef(&m_pAwake);
  // Highest key first; adjacent swaps only when the first key is lower, so equal keys
  // keep their stored order (a stable sort).
  std::vector<CKLifeObject*> awake = CollectList(m_pAwake);
  for (std::size_t pass = 0; pass < awake.size(); ++pass) {
    bool swapped = false;
    for (std::size_t i = 0; i + 1 < awake.size(); ++i) {
      if (awake[i]->m_u32UpdateKey < awake[i + 1]->m_u32UpdateKey) {
        std::swap(awake[i], awake[i + 1]);
        swapped = true;
      }
    }
    if (!swapped) break;
  }
  for (std::size_t i = 0; i < awake.size(); ++i) awake[i]->m_pNext = i + 1 < awake.size() ? awake[i + 1] : nullptr;
  m_pAwake = awake.empty() ? nullptr : awake.front();
  stream->ReadObjectRef(&m_pSleeping);
  CollectList(m_pSleeping);
  return 1;
}

std::int32_t CKServiceLife::Save(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  stream->WriteObjectRef(m_pBundles);
  return 1;
}

std::int32_t CKServiceLife::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  stream->ReadObjectRef(&m_pBundles);
  CollectList(m_pBundles);
  return 1;
}

std::int32_t CKServiceManager::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, sizeof(std::uint32_t))) return 0;
  ClearList();
  for (std::uint32_t i = 0; i < count; ++i) {
    CKService* service = nullptr;
    stream->ReadObjectRef(&service);
    AppendToList(service);  // null and repeated entries are skipped
  }
  return 1;
}

std::int32_t CKCoreManager::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  stream->ReadObjectRef(&m_pGroupRoot);
  stream->ReadObjectRef(&m_pServiceLife);
  return 1;
}
