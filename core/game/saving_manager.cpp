/*
 * Gathers the objects that take part in a save, has WriteSaveStream write them, and names the
 * objects they refer to. Save installs a fresh list and the mode, then calls Reset on the game
 * loop and the core manager; Reset bodies such as CKPlayer's call RegisterObjectForSave, which
 * ends in RegisterForSave. The filled list is written, and the previous list and mode are put
 * back. SaveToBlock wraps the same path in a staged write of limited size.
 */
#include "core/game/saving_manager.h"

#include "gfx/core/texture.h"

#include "core/objects/app_shell.h"
#include "core/objects/core_manager.h"
#include "core/objects/game_loop.h"
#include "core/io/loading_manager.h"
#include "core/runtime/memory.h"
#include "core/game/save_stream.h"
#include "core/runtime/unique_id.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/texture.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kSavingLog = "save";

bool IsSaveMode(std::uint32_t mode) { return mode >= kModeLevelSave && mode <= kModeSaveRecords; }

// Carries the arguments of Save through the single context pointer that WriteBoundedBlock hands to
// its writer.
struct BlockSave {
  CKSavingManager* manager;
  std::uint32_t mode;
  std::uint32_t extra;
};

std::int32_t SaveInto(CKStream* stream, void* context) {
  const auto* save = static_cast<const BlockSave*>(context);
  return save->manager->Save(stream, save->mode, save->extra);
}

}  // namespace

CKSavingManager::~CKSavingManager() { FreeList(); }

void CKSavingManager::FreeList() {
  FreeMemory(m_ppList);
  m_ppList = nullptr;
  m_u32Count = 0;
  m_u32Capacity = 0;
}

std::uint32_t CKSavingManager::RegisterForSave(CKObject* object, std::uint32_t reserved) {
  (void)reserved;
  if (!IsSaving() || !m_ppList) return m_u32SaveMode;
  if (!object) return m_u32Count;
  // An object registered twice gets one record. The third object to join is answered 3, the new
  // count; registered again, it is answered 2, its index.
  for (std::uint32_t i = 0; i < m_u32Count; ++i)
    if (m_ppList[i] == object) return i;
  if (m_u32Count == m_u32Capacity) {
    const std::uint32_t capacity = m_u32Capacity + kListGrowth;
    // Room grows in tens: 10, 20, 30. The member is replaced only after the call has succeeded; on
    // failure the count stays and the save goes on without this object.
    auto** list = static_cast<CKObject**>(ReallocMemory(m_ppList, capacity * sizeof(CKObject*)));
    if (!list) {
      PC_LOG(Error, kSavingLog, "save list cannot grow past %u objects; %s left out", m_u32Count,
             object->GetDebugName());
      return m_u32Count;
    }
    m_ppList = list;
    m_u32Capacity = capacity;
  }
  m_ppList[m_u32Count++] = object;
  return m_u32Count;
}

CKObjectRefSource* CKSavingManager::GetObjectRefSource() const {
  if (m_pRefSource) return m_pRefSource;
  const CKYellowPages* pages = YellowPages();
  return pages ? dynamic_cast<CKObjectRefSource*>(pages->m_pLoadingManager) : nullptr;
}

KwnObjectRef CKSavingManager::GetObjectRef(const CKBase* object, CKUniqueId* id) {
  if (!object || !IsSaving()) return kKwnNullRef;
  CKObjectRefSource* source = GetObjectRefSource();
  if (!source) return kKwnNullRef;
  const KwnObjectRef ref = source->FindObjectRef(object);
  // An object outside the level tables may come from the game file (the player
  // records, their game states).
  if (ref == kKwnNullRef) return source->FindGameFileRef(object, id);
  // Past this line the reference is kKwnExternalRef, which stands for an id stored after it, so
  // *id must be filled before it is returned.
  if (ref != kKwnExternalRef) return ref;
  // Identified objects are named by their unique id; one without an id cannot be named.
  auto* identified = dynamic_cast<CKObject*>(const_cast<CKBase*>(object));
  const CKUniqueId* unique = identified ? identified->GetUniqueId() : nullptr;
  if (!unique) {
    PC_LOG(Warn, kSavingLog, "object of type %u has no unique id; written as a null reference",
           object->GetTypeId());
    return kKwnNullRef;
  }
  *id = *unique;
  return kKwnExternalRef;
}

const char* CKSavingManager::GetTextureName(const GfxTexture* texture) {
  return texture ? GfxTextureGetName(texture) : nullptr;
}

std::int32_t CKSavingManager::Save(CKStream* stream, std::uint32_t mode, std::uint32_t extra) {
  (void)extra;
  if (!stream || !IsSaveMode(mode)) {
    PC_LOG(Error, kSavingLog, "save in mode %u refused: only modes 4, 5 and 6 save", mode);
    return 0;
  }
  // Refused before the registration pass, so no Reset runs and the outer save's list stays
  // untouched.
  if (GetSaveStreamDepth() >= kMaxSaveStreamDepth) {
    PC_LOG(Error, kSavingLog, "save in mode %u refused: saves nested %u deep", mode, GetSaveStreamDepth());
    return 0;
  }
  // Allocated before any member changes, so a failure here has nothing to undo.
  auto** list = static_cast<CKObject**>(AllocMemory(kListGrowth * sizeof(CKObject*)));
  if (!list) {
    PC_LOG(Error, kSavingLog, "save in mode %u refused: no memory for the save list", mode);
    return 0;
  }
  // A nested save (from an object's Save) runs with a list of its own; the
  // outer save carries on with its list and mode afterwards.
  CKObject** const outerList = m_ppList;
  const std::uint32_t outerCount = m_u32Count;
  const std::uint32_t outerCapacity = m_u32Capacity;
  const std::uint32_t outerMode = m_u32SaveMode;
  m_ppList = list;
  m_u32Count = 0;
  m_u32Capacity = kListGrowth;
  m_u32SaveMode = mode;

  // The mode and list must be in place by now, since RegisterForSave ignores objects outside a
  // save. What the game loop registers comes first in the stream; if nothing registers, the save
  // is a bare count of 0.
  if (CKYellowPages* pages = YellowPages()) {
    if (CKGameLoop* loop = pages->m_pGameLoop) loop->Reset(mode);
    if (CKCoreManager* core = pages->m_pCoreManager) core->Reset(mode);
  }
  // The list is taken from the member, not from the local pointer, because registration may have
  // moved it while growing.
  const std::int32_t result = WriteSaveStream(stream, m_ppList, m_u32Count, mode);

  // This save's list must be freed before the outer one is put back, or FreeList would release the
  // outer list. For an outermost save the restored values are those of the idle state.
  FreeList();
  m_u32WordA = kInitialWordA;
  m_ppList = outerList;
  m_u32Count = outerCount;
  m_u32Capacity = outerCapacity;
  m_u32SaveMode = outerMode;
  return result;
}

std::int32_t CKSavingManager::SaveToBlock(CKStream* stream, std::uint32_t mode, std::uint32_t extra,
                                          std::int32_t blockStart, std::int32_t blockSize) {
  // May live on the stack, as WriteBoundedBlock calls SaveInto before it returns.
  BlockSave save{this, mode, extra};
  return WriteBoundedBlock(stream, blockStart, blockSize, &SaveInto, &save);
}

void RegisterObjectForSave(CKObject* object) {
  // Reset bodies may call this in other modes too: outside a save RegisterForSave leaves the list
  // alone.
  if (g_pYellowPages && g_pYellowPages->m_pSavingManager) g_pYellowPages->m_pSavingManager->RegisterForSave(object, 0);
}

std::int32_t AddToSaveList(CKObject* object) {
  RegisterObjectForSave(object);
  return 1;
}

std::int32_t AddToSaveListInLevelMode(CKObject* object, std::uint32_t mode) {
  if (mode == kModeLevel) RegisterObjectForSave(object);
  return 1;
}

std::int32_t SaveBlockSize(std::uint32_t mode) {
  switch (mode) {
    case kModeLevelSave:
      return static_cast<std::int32_t>(g_BuildInfo.levelBlockSize);
    case kModeSaveProfile:
      return static_cast<std::int32_t>(g_BuildInfo.profileSectionSize);
    case kModeSaveRecords:
      return static_cast<std::int32_t>(g_BuildInfo.recordsSectionSize);
    default:
      // No save fits a size of 0, as even an empty one needs 4 bytes for its count.
      return 0;
  }
}
