/*
 * Keeps 2D objects in an ordered list threaded through the objects' own links, and draws them from
 * first to last. The scene holds the two ends and a count, and its walks stop at a null link or at
 * the count, whichever comes first. Load takes these values from data as they stand, so AfterLoad
 * has to check them before the list is used. Adding, removing and swapping must keep both link
 * directions, the ends, the parent link and the count in step.
 */
#include "ui2d/scene_2d.h"

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/forward_pass.h"
#include "platform/os/log.h"
#include "render/renderer.h"
#include "ui2d/gfx2d_batch.h"
#include "ui2d/manager_2d.h"
#include "ui2d/object_2d.h"

namespace {
constexpr const char* kScene2dLog = "scene2d";
}

void CScene2d::ReleaseData() {
  CKRenderable::ReleaseData();
  m_pFirst = m_pLast = nullptr;
  m_u32Count = 0;
  m_u8Enabled = 0;
}

std::int32_t CScene2d::Reset(std::uint32_t mode) {
  CKRenderable::Reset(mode);
  if (mode >= 4 && mode <= 6) return 1;
  CKForwardPass pass(ResetPass(), this);
  if (!pass.Entered()) return 1;
  AddToSaveList(this);
  CKObject2d* previous = nullptr;
  CKObject2d* child = m_pFirst;
  for (std::uint32_t i = 0; child != nullptr && i < m_u32Count;) {
    // A dropped child does not advance i, because Unlink lowers the count instead. With three
    // children and the second dropped, the count becomes 2, i stays 1 and the third is still
    // visited.
    const bool kept = pass.Follow(child, "child", [&] { child->Reset(mode); });
    // Read before Unlink, which clears the child's links.
    CKObject2d* next = child->m_pNext;
    if (kept) {
      previous = child;
      ++i;
    } else {
      Unlink(previous, child);
    }
    child = next;
  }
  return 1;
}

// Works from the `previous` of the caller's walk and not from the child's own back link, which may
// disagree with the list.
void CScene2d::Unlink(CKObject2d* previous, CKObject2d* child) {
  CKObject2d* next = child->m_pNext;
  if (previous != nullptr) previous->SetNext(next);
  else m_pFirst = next;
  if (child == m_pLast) m_pLast = previous;
  else if (next != nullptr) next->SetPrevious(previous);
  child->SetPrevious(nullptr);
  child->SetNext(nullptr);
  // A child that names another parent keeps it.
  if (child->m_pParent == this) child->SetParent(nullptr);
  --m_u32Count;
}

std::int32_t CScene2d::Load(CKStream* stream, std::uint32_t mode) {
  if (LoadBase(stream, mode) != 1) return 0;
  stream->ReadObjectRef(&m_pFirst);
  stream->ReadObjectRef(&m_pLast);
  // A short record drops the references already read, so the scene is left empty instead of half
  // filled.
  if (!stream->ReadValue(&m_u32Count) || !stream->ReadValue(&m_u8Enabled)) {
    m_pFirst = m_pLast = nullptr;
    m_u32Count = 0;
    return 0;
  }
  return 1;
}

std::int32_t CScene2d::Save(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  stream->WriteObjectRef(m_pFirst);
  stream->WriteObjectRef(m_pLast);
  stream->WriteValue(m_u32Count);
  stream->WriteValue(m_u8Enabled);
  return 1;
}

std::int32_t CScene2d::AfterLoad(std::uint32_t mode) {
  (void)mode;
  const char* fault = nullptr;
  if (m_u32Count == 0) {
    if (m_pFirst != nullptr || m_pLast != nullptr) fault = "children without a count";
  } else {
    CKObject2d* child = m_pFirst;
    CKObject2d* previous = nullptr;
    for (std::uint32_t i = 0; i < m_u32Count && fault == nullptr; ++i) {
      if (child == nullptr) fault = "the list ends before its count";
      else if (!child->IsKindOf(CKObject2d::kTypeId)) fault = "a child is not a 2D object";
      else if (i + 1 == m_u32Count && child != m_pLast) fault = "the count does not end at the last child";
      else {
        previous = child;
        child = child->m_pNext;
      }
    }
    (void)previous;
  }
  if (fault != nullptr) {
    PC_LOG(Warn, kScene2dLog, "2D scene of %u children emptied: %s", m_u32Count, fault);
    m_pFirst = m_pLast = nullptr;
    m_u32Count = 0;
  }
  return 1;
}

// The count bounds the walk, so it ends even on links that form a cycle.
bool CScene2d::Contains(const CKObject2d* object) const {
  const CKObject2d* child = m_pFirst;
  for (std::uint32_t i = 0; child != nullptr && i < m_u32Count; ++i, child = child->m_pNext)
    if (child == object) return true;
  return false;
}

std::int32_t CScene2d::AddChild(CKObject2d* object) {
  if (object == nullptr) return -1;
  // An object already in this scene moves to the end: adding the first of three again leaves two,
  // then returns index 2.
  if (object->m_pParent != nullptr) object->m_pParent->RemoveChild(object);
  // RemoveChild clears the parent link when it succeeds, so a link still set means the object was
  // refused.
  if (object->m_pParent != nullptr) return -1;
  if (m_pLast != nullptr) m_pLast->SetNext(object);
  else m_pFirst = object;
  object->SetPrevious(m_pLast);
  object->SetNext(nullptr);
  object->SetParent(this);
  m_pLast = object;
  return static_cast<std::int32_t>(m_u32Count++);
}

CKObject2d* CScene2d::RemoveChild(CKObject2d* object) {
  // Both the parent link and the list must agree before the links are touched.
  if (object == nullptr || object->m_pParent != this || !Contains(object)) return nullptr;
  CKObject2d* previous = object->m_pPrevious;
  CKObject2d* next = object->m_pNext;
  if (previous != nullptr) previous->SetNext(next);
  else m_pFirst = next;
  if (next != nullptr) next->SetPrevious(previous);
  else m_pLast = previous;
  object->SetPrevious(nullptr);
  object->SetNext(nullptr);
  object->SetParent(nullptr);
  --m_u32Count;
  return object;
}

CKObject2d* CScene2d::GetChild(std::uint32_t index) const {
  if (index >= m_u32Count) return nullptr;
  CKObject2d* child = m_pFirst;
  for (std::uint32_t i = 0; child != nullptr && i < index; ++i) child = child->m_pNext;
  return child;
}

// Turns before, first, second, after into before, second, first, after. `first` must have a next
// object; both callers make sure of it.
void CScene2d::SwapWithNext(CKObject2d* first) {
  CKObject2d* second = first->m_pNext;
  CKObject2d* before = first->m_pPrevious;
  CKObject2d* after = second->m_pNext;
  if (before != nullptr) before->SetNext(second);
  else m_pFirst = second;
  if (after != nullptr) after->SetPrevious(first);
  else m_pLast = first;
  second->SetPrevious(before);
  second->SetNext(first);
  first->SetPrevious(second);
  first->SetNext(after);
}

// Forward means nearer the head of the list, so the child is drawn earlier.
bool CScene2d::MoveForward(CKObject2d* child) {
  if (child == nullptr || !Contains(child) || child->m_pPrevious == nullptr) return false;
  SwapWithNext(child->m_pPrevious);
  return true;
}

bool CScene2d::MoveBackward(CKObject2d* child) {
  if (child == nullptr || !Contains(child) || child->m_pNext == nullptr) return false;
  SwapWithNext(child);
  return true;
}

bool CScene2d::HideAll() {
  CKObject2d* child = m_pFirst;
  for (std::uint32_t i = 0; child != nullptr && i < m_u32Count; ++i, child = child->m_pNext)
    if ((child->m_u8State & kObject2dMark) == 0) child->Hide();
  return true;
}

bool CScene2d::ShowAll() {
  CKObject2d* child = m_pFirst;
  for (std::uint32_t i = 0; child != nullptr && i < m_u32Count; ++i, child = child->m_pNext)
    if ((child->m_u8State & kObject2dMark) == 0) child->Show();
  return true;
}

void CScene2d::Broadcast(std::uint32_t id, std::uint32_t argument) {
  CKObject2d* child = m_pFirst;
  // The next link is read after the call, so a handler that removes its own child ends the walk
  // there.
  for (std::uint32_t i = 0; child != nullptr && i < m_u32Count; ++i, child = child->m_pNext)
    child->OnMessage2d(id, argument);
}

void CScene2d::Render(CKClock* clock) {
  CRenderer* renderer = GetRenderer();
  // Pushed before the 2D states are set, so that the pop brings back the caller's states.
  if (renderer != nullptr) renderer->PushRenderStates();
  CManager2d::SetRenderStates2d();
  if (m_u8Enabled != 0) {
    // The children's quads and glyphs go to the device in runs of one state each.
    Gfx2dBatchScope gather;
    CKObject2d* child = m_pFirst;
    for (std::uint32_t i = 0; child != nullptr && i < m_u32Count; ++i, child = child->m_pNext) child->Draw(clock);
  }
  if (renderer != nullptr) renderer->PopRenderStates();
}
