/*
 * Keeps the global directory of engine objects and answers lookups by family and class id. Query
 * serves manager classes 1 to 4 from its own slots and hands the other supported lookups to an
 * owner held in a slot. A null slot gives false, so a lookup can be made while only part of the
 * engine is up.
 */
#include "core/objects/yellow_pages.h"

#include "core/runtime/memory.h"

CKYellowPages* g_pYellowPages = nullptr;

CKYellowPages::CKYellowPages() { g_pYellowPages = this; }

CKYellowPages::~CKYellowPages() {
  if (g_pYellowPages == this) g_pYellowPages = nullptr;
}

void* CKYellowPages::operator new(std::size_t size) noexcept { return AllocMemory(size); }
void CKYellowPages::operator delete(void* block) { FreeMemory(block); }

#include "core/objects/core_manager.h"
#include "core/objects/game_loop.h"
#include "core/objects/manager.h"
#include "render/graphic.h"
#include "audio/sound_manager.h"
#include "input_logic/input.h"

namespace {
// On a null object, out is left unwritten, so callers must test the result before reading it. out
// may itself be null, which turns the call into an existence test.
bool Answer(CKBase* object, CKBase** out) {
  if (!object) return false;
  if (out) *out = object;
  return true;
}
}  // namespace

bool CKYellowPages::Query(std::uint32_t family, std::uint32_t classId, std::uint32_t index, CKBase** out) {
  switch (family) {
    case kFamilyManager:
      switch (classId) {
        case 1: return Answer(m_pServiceManager, out);
        case 2: return Answer(m_pGraphic, out);
        case 3: return Answer(m_pSoundManager, out);
        case 4: return Answer(m_pInput, out);
        default: return m_pGameLoop ? m_pGameLoop->Query(family, classId, index, out) : false;
      }
    case kFamilyService:
      return Answer(m_pServiceManager ? m_pServiceManager->FindService(classId) : nullptr, out);
    case kFamilyHook:
    case kFamilyGroup:
    case kFamilyLogic:
      return m_pCoreManager ? m_pCoreManager->Query(family, classId, index, out) : false;
    case kFamilyGeometry:
    case kFamilyGraphics:
      return m_pGraphic ? m_pGraphic->Query(family, classId, index, out) : false;
    case kFamilySceneNode:
      // Class 6 nodes are answered by the collision service alone; when its slot is null the
      // result is false, with no fallback to the graphic.
      if (classId == 6) return m_pSrvCollision ? m_pSrvCollision->Query(family, classId, index, out) : false;
      return m_pGraphic ? m_pGraphic->Query(family, classId, index, out) : false;
    default:
      // Families that hold no singletons answer no object. (Answering true without
      // writing the object would leave the caller's slot uninitialised.)
      return false;
  }
}
