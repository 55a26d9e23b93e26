// Level-data Load and Save of the update-model objects, the service list and the
// core manager. References go through the stream's reference reader and writer.
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/objects/core_manager.h"
#include "core/objects/manager.h"
#include "core/objects/object_life.h"
#include "core/io/stream.h"
#include "core/objects/updatable.h"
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

// ---- cycles -----------------------------------------------------------------------------------

namespace {

constexpr const char* kCycleLog = "loader";

// Walks a list through `next`, cutting it at the first object already placed
// (in this list or in another list of the same kind).
template <class T, class Next>
void CutRepeats(T** head, std::unordered_set<T*>& placed, Next next, const char* what) {
  for (T** link = head; *link; link = &next(*link)) {
    if (!placed.insert(*link).second) {
      PC_LOG(Warn, kCycleLog, "%s list names an object twice; cut there", what);
      *link = nullptr;
      return;
    }
  }
}

void CutGroupTree(const std::vector<CKGroup*>& groups) {
  // Each group keeps at most one parent and is never its own child; a child
  // named again (by a second parent, or again in one list) is unlinked there.
  std::unordered_map<CKGroup*, CKGroup*> parentOf;
  for (CKGroup* group : groups) {
    std::unordered_set<CKGroup*> seen;
    CKGroup** link = &group->m_pFirstChild;
    while (*link) {
      CKGroup* child = *link;
      if (!seen.insert(child).second) {
        PC_LOG(Warn, kCycleLog, "group child list names a group twice; cut there");
        *link = nullptr;
        break;
      }
      if (child == group || parentOf.count(child)) {
        PC_LOG(Warn, kCycleLog, "group %s; unlinked",
               child == group ? "is its own child" : "child already has a parent");
        *link = child->m_pNextSibling;
        continue;
      }
      parentOf[child] = group;
      link = &child->m_pNextSibling;
    }
  }
  // Longer cycles through single parents: the link into the repeated group goes.
  std::unordered_set<CKGroup*> done;
  for (CKGroup* group : groups) {
    std::unordered_set<CKGroup*> path;
    for (CKGroup* at = group; at && !done.count(at);) {
      if (!path.insert(at).second) {
        CKGroup* parent = parentOf[at];
        for (CKGroup** link = &parent->m_pFirstChild; *link; link = &(*link)->m_pNextSibling) {
          if (*link == at) {
            *link = at->m_pNextSibling;
            break;
          }
        }
        parentOf.erase(at);
        PC_LOG(Warn, kCycleLog, "groups are each other's children; one link cut");
        break;
      }
      const auto up = parentOf.find(at);
      at = up == parentOf.end() ? nullptr : up->second;
    }
    done.insert(path.begin(), path.end());
  }
}

}  // namespace

void CutLoadedListCycles(CKObject* const* objects, std::size_t count) {
  std::vector<CKGroup*> groups;
  std::unordered_set<CKLifeObject*> placedInBundles;
  std::unordered_set<CKBundle*> placedBundles;
  std::unordered_set<CKHook*> placedMembers;
  std::unordered_set<CKObject*> visited;  // an object may be listed twice (game file and level tables)
  for (std::size_t i = 0; i < count; ++i) {
    CKObject* object = objects[i];
    if (!object || !visited.insert(object).second) continue;
    if (object->IsKindOf(CKBundle::kTypeId)) {
      auto* bundle = static_cast<CKBundle*>(object);
      const auto next = [](CKLifeObject* o) -> CKLifeObject*& { return o->m_pNext; };
      CutRepeats(&bundle->m_pAwake, placedInBundles, next, "bundle");
      CutRepeats(&bundle->m_pSleeping, placedInBundles, next, "bundle");
    } else if (object->IsKindOf(CKServiceLife::kTypeId)) {
      auto* life = static_cast<CKServiceLife*>(object);
      CutRepeats(&life->m_pBundles, placedBundles, [](CKBundle* b) -> CKBundle*& { return b->m_pNext; }, "bundle");
    } else if (object->IsKindOf(CKGroup::kTypeId)) {
      auto* group = static_cast<CKGroup*>(object);
      groups.push_back(group);
      if (CKHook** head = group->GetMemberListAddress())
        CutRepeats(head, placedMembers, [](CKHook* h) -> CKHook*& { return h->m_pNextHook; }, "group member");
    }
  }
  CutGroupTree(groups);
}
