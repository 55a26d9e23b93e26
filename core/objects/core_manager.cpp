/*
 * Answers queries for core objects by family and class id, keeps a hash table from unique id to
 * object, and changes the frozen, awake and group state of objects. It also runs the language
 * switch, which releases texts, loads the new ones and hands them out again. Most other managers
 * are reached through g_pYellowPages, which is checked for null before use. The table works only
 * between InitTable and ReleaseTable; outside that span adding does nothing and lookups find
 * nothing.
 */
#include "core/objects/core_manager.h"

#include "core/io/file_manager.h"

#include "core/objects/updatable.h"

#include "audio/sound_manager.h"
#include "core/game/game_manager.h"
#include "core/world/level.h"
#include "core/io/loading_manager.h"
#include "core/game/loc_manager.h"
#include "core/objects/manager.h"
#include "core/objects/object_life.h"
#include "core/runtime/request_queue.h"
#include "core/game/saving_manager.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/input.h"
#include "render/graphic.h"
#include "ui2d/manager_2d.h"

CKCoreManager::~CKCoreManager() { ReleaseTable(); }

bool CKCoreManager::Query(std::uint32_t family, std::uint32_t classId, std::uint32_t index, CKBase** out) {
  CKBase* found = nullptr;
  // Logic objects are resolved in steps: class 4 is passed to the level, 5, 9 and 59 are answered
  // here, and other ids go to the game manager. A group query succeeds only for class 1.
  CKYellowPages* pages = g_pYellowPages;
  if (family == kFamilyGroup && classId == 1) {
    found = m_pGroupRoot;
  } else if (family == kFamilyLogic) {
    if (classId == 4) {
      CKLevel* level = pages ? pages->m_pLevel : nullptr;
      return level ? level->Query(family, classId, index, out) : false;
    }
    if (classId == 5) {
      found = pages ? pages->m_pLevel : nullptr;
    } else if (classId == 9) {
      found = this;
    } else if (classId == 59) {
      found = pages ? pages->m_pLocManager : nullptr;
    } else {
      CKObject* game = pages ? pages->m_pGameManager : nullptr;
      if (!game) return false;
      // The game manager's class id is not fixed, so it is compared at run time; a different id is
      // passed on to the game manager's own Query.
      if (game->GetClassId() == classId) {
        found = game;
      } else {
        return game->Query(family, classId, index, out);
      }
    }
  }
  if (!found) return false;
  // A null out turns the query into a plain existence test.
  if (out) *out = found;
  return true;
}

std::int32_t CKCoreManager::Reset(std::uint32_t mode) {
  // Other modes change nothing and still return 1.
  if (mode == kModeLevel) {
    RegisterObjectForSave(this);
    if (m_pGroupRoot) m_pGroupRoot->Reset(kModeLevel);
  }
  return 1;
}

// ---- unique-id table --------------------------------------------------------------

std::uint32_t CKCoreManager::BucketOf(const CKUniqueId& id) {
  const std::uint32_t* w = id.m_u32Words;
  // Example: words 1, 2, 4 and 100 combine to 99, and 99 % 97 selects bucket 2.
  return (w[0] ^ w[1] ^ w[2] ^ w[3]) % kBucketCount;
}

bool CKCoreManager::InitTable() {
  // Makes a repeated call start from an empty table instead of leaking the old nodes.
  ReleaseTable();
  m_ppBuckets = static_cast<Node**>(AllocZeroedMemory(kBucketCount, sizeof(Node*)));
  if (!m_ppBuckets) return false;
  m_u32BucketCount = kBucketCount;
  m_u32Entries = 0;
  return true;
}

void CKCoreManager::ReleaseTable() {
  if (!m_ppBuckets) return;
  for (std::uint32_t i = 0; i < m_u32BucketCount; ++i) {
    // The nodes belong to the table, the objects do not: only the nodes are freed.
    for (Node* node = m_ppBuckets[i]; node;) {
      // Read before the node is freed, as the link lives inside it.
      Node* next = node->next;
      FreeMemory(node);
      node = next;
    }
  }
  FreeMemory(m_ppBuckets);
  m_ppBuckets = nullptr;
  m_u32BucketCount = 0;
  m_u32Entries = 0;
}

void CKCoreManager::AddObject(CKObject* object) {
  // The table keeps a bare pointer, so an object must be removed before it is destroyed. Its id
  // must not change in between, because RemoveObject computes the bucket from the current id.
  if (!object || !m_ppBuckets) return;
  const CKUniqueId* id = object->GetUniqueId();
  if (!id) return;
  auto* node = static_cast<Node*>(AllocMemory(sizeof(Node)));
  if (!node) return;
  const std::uint32_t bucket = BucketOf(*id);
  node->key = *id;
  node->object = object;
  // New nodes go to the front and duplicates are not checked, so FindObject returns the object
  // added last under an id.
  node->next = m_ppBuckets[bucket];
  m_ppBuckets[bucket] = node;
  ++m_u32Entries;
}

bool CKCoreManager::RemoveObject(CKObject* object) {
  if (!object || !m_ppBuckets) return false;
  const CKUniqueId* id = object->GetUniqueId();
  if (!id) return false;
  // link addresses the pointer that leads to the node, so the first node of a bucket is unlinked
  // in the same way as a later one. The match is by id, not by object pointer.
  for (Node** link = &m_ppBuckets[BucketOf(*id)]; *link; link = &(*link)->next) {
    if ((*link)->key == *id) {
      Node* node = *link;
      *link = node->next;
      FreeMemory(node);
      --m_u32Entries;
      return true;
    }
  }
  return false;
}

CKObject* CKCoreManager::FindObject(const CKUniqueId& id) const {
  if (!m_ppBuckets) return nullptr;
  for (Node* node = m_ppBuckets[BucketOf(id)]; node; node = node->next)
    if (node->key == id) return node->object;
  return nullptr;
}

// ---- life state and groups ----------------------------------------------------------

void CKCoreManager::SetHookFrozen(CKLifeObject* object, bool frozen) {
  if (!object) return;
  // The flag changes after the call, so Freeze and Unfreeze still see the old state. There is no
  // test for a repeated request, unlike in SetAwake.
  if (frozen) {
    object->Freeze();
    object->m_u32Flags |= kLifeFrozen;
  } else {
    object->Unfreeze();
    object->m_u32Flags &= ~kLifeFrozen;
  }
}

bool CKCoreManager::AcceptsAlongParents(CKGroup* group, CKObject* object) {
  // Walk up while the group is not a root; the walk is bounded so that a cycle in
  // the level's parent links cannot hang it.
  for (std::uint32_t depth = 0; group && depth < 4096; ++depth) {
    // A root is asked only when it is the starting group.
    if (group->IsRoot()) return group->AcceptsMember(object);
    if (!group->AcceptsMember(object)) return false;
    CKGroup* parent = group->m_pParent;
    // Example: for a group A inside B, with B directly below a root, A and B must both accept and
    // the root is not asked.
    if (!parent || parent->IsRoot()) return true;
    group = parent;
  }
  // Reached with a null group or after 4096 steps; both count as a refusal.
  return false;
}

bool CKCoreManager::MoveToGroup(CKObject* object, CKGroup* newGroup, CKGroup* oldGroup) {
  // These checks come before any change, so a false from here or from the next test leaves the
  // membership untouched.
  if (!object || !oldGroup || !object->IsKindOf(CKHook::kTypeId)) return false;
  auto* hook = static_cast<CKHook*>(object);
  if (oldGroup->m_u32Flags & kGroupKeepsMembers) return false;
  // The object leaves its old group before the new one is asked, so acceptance is judged with the
  // object already outside.
  oldGroup->RemoveMember(hook);
  oldGroup->OnMemberRemoved(hook);
  if (newGroup && !(newGroup->m_u32Flags & kGroupRefusesNew) && AcceptsAlongParents(newGroup, object)) {
    newGroup->AddMember(hook);
    newGroup->OnMemberAdded(hook);
    return true;
  }
  // A refusal, or a null newGroup, puts the object back. The caller gets false, but the removed
  // and added notifications of oldGroup have both run.
  oldGroup->AddMember(hook);
  oldGroup->OnMemberAdded(hook);
  return false;
}

namespace {
CKBundle* BundleOf(CKLifeObject* object) {
  if (!object) return nullptr;
  // Other objects, hooks included, have no bundle here and yield null.
  if (object->IsKindOf(CKGroup::kTypeId)) return static_cast<CKGroup*>(object)->m_pBundle;
  return nullptr;
}
}  // namespace

void CKCoreManager::SetAwake(CKLifeObject* object, bool awake) {
  if (!object) return;
  const bool asleep = (object->m_u32Flags & kLifeAsleep) != 0;
  // The two values have opposite meanings, so equal means work to do: awake true with asleep true
  // wakes, and false with false puts to sleep.
  if (awake != asleep) return;  // already in the requested state
  CKServiceLife* life = g_pYellowPages ? g_pYellowPages->m_pServiceLife : nullptr;
  if (life) life->SetObjectAwake(object, awake, BundleOf(object));
}

void CKCoreManager::SetAwakeWithBundleOf(CKLifeObject* object, bool awake, CKLifeObject* holder) {
  if (!object || !holder) return;
  const bool asleep = (object->m_u32Flags & kLifeAsleep) != 0;
  if (awake != asleep) return;
  CKServiceLife* life = g_pYellowPages ? g_pYellowPages->m_pServiceLife : nullptr;
  // The bundle comes from holder, which lets a hook be handled with the bundle of its group; a
  // holder that is not a group gives null.
  if (life) life->SetObjectAwake(object, awake, BundleOf(holder));
}

// ---- texts and language ----------------------------------------------------------------

void CKCoreManager::ReleaseTexts() {
  CKYellowPages* pages = g_pYellowPages;
  if (!pages) return;
  if (pages->m_pGraphic) pages->m_pGraphic->OnTextsReleased();
  if (pages->m_pInput) pages->m_pInput->OnTextsReleased();
  if (pages->m_pSoundManager) pages->m_pSoundManager->OnTextsReleased();
  if (pages->m_pLocManager) pages->m_pLocManager->OnTextsReleased();
  if (CKServiceManager* services = pages->m_pServiceManager)
    for (std::uint32_t i = 0; i < services->GetInstanceCount(); ++i) services->GetInstance(i)->OnTextsReleased();
}

void CKCoreManager::ReloadTexts(void* argument) {
  CKYellowPages* pages = g_pYellowPages;
  if (!pages) return;
  // The localisation manager is told first here, whereas ReleaseTexts reaches it fourth.
  if (pages->m_pLocManager) pages->m_pLocManager->OnTextsLoaded(argument, 0);
  if (pages->m_pGraphic) pages->m_pGraphic->OnTextsLoaded(argument, 0);
  if (pages->m_pInput) pages->m_pInput->OnTextsLoaded(argument, 0);
  if (pages->m_pSoundManager) pages->m_pSoundManager->OnTextsLoaded(argument, 0);
  if (CKServiceManager* services = pages->m_pServiceManager)
    for (std::uint32_t i = 0; i < services->GetInstanceCount(); ++i)
      services->GetInstance(i)->OnTextsLoaded(argument, 0);
}

void CKCoreManager::ChangeLanguage(void* argument, std::uint32_t language, void* secondArgument) {
  (void)argument;
  CKYellowPages* pages = g_pYellowPages;
  // Asking for the current language ends here, before anything is released.
  if (!pages || !pages->m_pLocManager || pages->m_pLocManager->GetCurrentLanguage() == language) return;
  auto* game = static_cast<CKGameManager*>(pages->m_pGameManager);
  // Passes 0 only when a game exists and IsInScreen25 holds; without a game it passes 1.
  WaitForGameData(!(game && game->IsInScreen25()) ? 1 : 0);
  CKRequestQueue* queue = pages->m_pRequestQueue;
  if (queue) {
    // The queue has one set of saved values. A second save before the restore below would
    // overwrite them with the zeros set here.
    queue->m_bSaved[0] = queue->m_bEnabled;
    queue->m_bSaved[1] = queue->m_bAllowFilePrompts;
    queue->m_bSaved[2] = queue->m_bAllowModal;
    queue->m_bEnabled = 0;
    queue->m_bAllowFilePrompts = 0;
    queue->m_bAllowModal = 0;
  }
  CManager2d* display = pages->m_pManager2d;
  // Decided once, so that HideModal below matches ShowModal even if the game's state word changes
  // meanwhile.
  const bool showDisplay = display && !(game && (game->m_u32StateWord & CKGameManager::kStateNoModalDisplay));
  if (showDisplay) display->ShowModal(203, 0, 1.0f);
  ReleaseTexts();
  // A missing file is logged by the loader and leaves its texts released.
  if (CKLoadingManager* loader = pages->m_pLoadingManager) {
    loader->LoadLocalisation(language, kModeGlobalLoc, 0);
    // A negative level number means no level texts are loaded, just the global ones.
    if (game && game->GetCurrentLevel() >= 0)
      loader->LoadLocalisation(language, kModeLevelLoc, static_cast<std::uint32_t>(game->GetCurrentLevel()));
  }
  // Set before ReloadTexts, so that a receiver asking for the current language gets the new one.
  pages->m_pLocManager->SetCurrentLanguage(static_cast<std::uint16_t>(language));
  ReloadTexts(secondArgument);
  if (showDisplay) display->HideModal();
  if (queue) {
    // Restores the saved values instead of switching on, so a queue that was disabled before stays
    // disabled.
    queue->m_bEnabled = queue->m_bSaved[0];
    queue->m_bAllowFilePrompts = queue->m_bSaved[1];
    queue->m_bAllowModal = queue->m_bSaved[2];
  }
}

CKObject* CKCoreManager::FindFirstObjectOfType(TypeId typeId) {
  CKLoadingManager* loader = g_pYellowPages ? g_pYellowPages->m_pLoadingManager : nullptr;
  if (!loader) return nullptr;
  CKBase* object = loader->GetObject(TypeIdFamily(typeId), TypeIdClass(typeId), 0);
  // The loader returns a CKBase, so the kind is tested before the cast; an object that is not a
  // CKObject gives null.
  return object && object->IsKindOf(CKObject::kTypeId) ? static_cast<CKObject*>(object) : nullptr;
}
