/*
 * Connects mechanism hooks to the level's group, which is looked up through the game manager on
 * every call and never stored, so a hook holds no pointer to a group that has gone. Activation and
 * deactivation change the group's active list, and do nothing but log when there is no usable one.
 * The file also tints a mechanism's node tree, and lets a linked mechanism clear the detection
 * state of the object it refers to.
 */
#include "game/mechanisms/meca_hook.h"

#include <cstring>

#include "core/game/game_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "game/mechanisms/meca_group.h"
#include "input_logic/detector.h"
#include "platform/os/log.h"
#include "render/geometry.h"
#include "render/sg_node.h"

namespace {

// Both casts depend on the type checks before them; a missing or different object gives null.
CKGrpMeca* GameManagerGroup() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (manager == nullptr || !manager->IsKindOf(CKGameManager::kTypeId)) return nullptr;
  CKBase* group = static_cast<CKGameManager*>(manager)->m_apGroups[CKGrpMeca::kGameManagerSlot];
  return group && group->IsKindOf(CKGrpMeca::kTypeId) ? static_cast<CKGrpMeca*>(group) : nullptr;
}

// Colours the geometries of a CNode, then the children of a branch, first child first; false
// once the walk has met more nodes than exist.
bool TintTree(CKBase* node, std::uint32_t colour) {
  if (node == nullptr) return true;
  CSGWalk walk(CSGWalk::kDown);
  if (!walk.Visit()) return false;
  if (node->IsKindOf(CNode::kTypeId)) {
    // A top byte below 255 counts as translucent: 0x80FFFFFF has 128 there and does, 0xFFFFFFFF
    // does not.
    const bool translucent = (colour >> 24) < 255;
    for (CGeometry* geometry = static_cast<CNode*>(node)->GetRenderables(); geometry != nullptr;
         geometry = geometry->GetNextInNode()) {
      geometry->SetColour(colour);
      // The pass is selected again only when the translucent flag really changes; a new colour
      // alone leaves it as it is.
      if (translucent != ((geometry->m_u32RenderFlags & kGeometryTranslucent) != 0)) {
        geometry->m_u32RenderFlags = translucent ? (geometry->m_u32RenderFlags | kGeometryTranslucent)
                                                 : (geometry->m_u32RenderFlags & ~kGeometryTranslucent);
        geometry->SelectPass();
      }
    }
  }
  if (node->IsKindOf(CSGBranch::kTypeId)) {
    for (CSGLeaf* child = static_cast<CSGBranch*>(node)->GetFirstChild(); child != nullptr;
         child = child->GetNextSibling())
      if (!TintTree(child, colour)) return false;
  }
  return true;
}

}  // namespace

// ---- CKHkMeca --------------------------------------------------------------------------------

CKHkMeca::~CKHkMeca() {
  // Quietly: at a level's end the game manager has let go of the group before the hooks go.
  if (CKGrpMeca* group = GameManagerGroup()) group->RemoveActive(this);
}

// A null `what` makes the lookup silent; otherwise the text opens the log line that tells which
// link was missing.
CKGrpMeca* CKHkMeca::GetMechanismGroup(const char* what) {
  CKGrpMeca* group = GameManagerGroup();
  if (group != nullptr && group->HasActiveList()) return group;
  if (what != nullptr) {
    const CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
    PC_LOG(Debug, kMecaLog, "%s: %s", what,
           manager == nullptr ? "no game manager"
           : group == nullptr ? "the game manager names no mechanism group"
                              : "the mechanism group has no active list");
  }
  return nullptr;
}

std::int32_t CKHkMeca::Reset(std::uint32_t mode) {
  CKHook::Reset(mode);
  return 1;
}

void CKHkMeca::Activate() {
  if (CKGrpMeca* group = GetMechanismGroup("mechanism activated")) group->AddActive(this);
}

void CKHkMeca::Deactivate() {
  if (CKGrpMeca* group = GetMechanismGroup("mechanism deactivated")) group->RemoveActive(this);
}

std::int32_t CKHkMeca::OnCommand(const void* command) {
  if (command == nullptr) return 0;
  // The command must point to at least 8 readable bytes. Copying them out means the pointer needs
  // no particular alignment.
  std::uint32_t record[2];
  std::memcpy(record, command, sizeof record);
  if (record[0] != kCommandToggle) return 0;
  // Only a second word of exactly 1 passes true; 0, 2 or any other value passes false.
  Toggle(record[1] == 1);
  return 1;
}

void CKHkMeca::TintNode(CKBase* node, float value) {
  // The comparison is exact: -0.0 also gives kTintNone, while any other value, however small,
  // gives kTintMarked.
  TintTree(node, value == 0.0f ? kTintNone : kTintMarked);
}

// ---- CKHkMecaLinked --------------------------------------------------------------------------

std::int32_t CKHkMecaLinked::Load(CKStream* stream, std::uint32_t mode) {
  if (stream == nullptr || CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  // The reference follows the base hook's record, so that record must be read in full first.
  if (stream->ReadObjectRef(&m_pLinkedObject) < 4) {
    PC_LOG(Warn, kMecaLog, "linked mechanism: linked object cut off at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

void CKHkMecaLinked::ClearLinkedState() {
  // Only a detector's first word is a state word; a condition's is its next-sibling link.
  if (m_pLinkedObject != nullptr && m_pLinkedObject->IsKindOf(CKDetectorBase::kTypeId))
    static_cast<CKDetectorBase*>(m_pLinkedObject)->ClearDetectionState();
}

void CKHkMecaLinked::ResetLinked() {
  // With kLifeOwnerOff set, the linked detector keeps its state through the reset.
  if ((m_u32Flags & kLifeOwnerOff) == 0) ClearLinkedState();
}

void CKHkMecaLinked::Activate() {
  // The linked state is cleared even when the group refused the hook or was not found.
  CKHkMeca::Activate();
  ClearLinkedState();
}
