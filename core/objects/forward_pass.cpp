/*
 * Decides, for a call that objects pass on to one another, whether an object may forward it now.
 * Each kind of call has one state per thread, holding the chain of open guards, innermost first,
 * and the objects visited so far. The constructor refuses a cycle or too deep a nesting by leaving
 * a mark in the innermost guard, whose Follow reads it once the call returns. Guards must close in
 * the reverse order of opening, as locals do, because the destructor puts the outer guard back.
 */
#include "core/objects/forward_pass.h"

#include <cstdio>

#include "core/io/loading_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "platform/os/log.h"

bool CKPassKind::Visited(const CKBase* object) const {
  for (std::uint32_t i = 0; i < m_u32Visited; ++i)
    if (m_apVisited[i] == object) return true;
  return m_pMoreVisited != nullptr && m_pMoreVisited->count(object) != 0;
}

void CKPassKind::MarkVisited(const CKBase* object) {
  if (m_u32Visited < kInlineVisits) {
    m_apVisited[m_u32Visited++] = object;
    return;
  }
  if (m_pMoreVisited == nullptr) m_pMoreVisited = new std::unordered_set<const CKBase*>;
  m_pMoreVisited->insert(object);
}

void CKPassKind::EndPass() {
  // Old pointers stay in the array but are out of reach, since Visited stops at the count.
  m_u32Visited = 0;
  delete m_pMoreVisited;
  m_pMoreVisited = nullptr;
}

CKPassKind& ResetPass() {
  thread_local CKPassKind kind("reset");
  return kind;
}

CKPassKind& UpdatePass() {
  thread_local CKPassKind kind("update");
  return kind;
}

CKPassKind& DrawPass() {
  thread_local CKPassKind kind("draw");
  return kind;
}

CKPassKind& ReleaseDataPass() {
  thread_local CKPassKind kind("release");
  return kind;
}

CKForwardPass::CKForwardPass(CKPassKind& kind, const CKBase* self) : m_Kind(kind), m_pSelf(self) {
  CKForwardPass* innermost = kind.m_pInnermost;
  if (innermost != nullptr) {
    // Nested in an open pass: the reference innermost is following led here.
    for (const CKForwardPass* open = innermost; open != nullptr; open = open->m_pOuter) {
      // This test comes before Visited because a nested open object is marked as well: the other
      // way round, a cycle among nested objects would pass for a plain repeat. The outermost
      // object is not marked, so this walk alone finds it.
      if (open->m_pSelf == self) {
        innermost->m_pCameBack = self;
        return;
      }
    }
    if (kind.Visited(self)) return;
    // With 64 guards open the 65th is refused. It is not marked, so a shorter path may still enter
    // it later in the pass.
    if (kind.m_u32Depth >= kMaxDepth) {
      innermost->m_bTooDeep = true;
      return;
    }
    kind.MarkVisited(self);
  }
  m_pOuter = innermost;
  kind.m_pInnermost = this;
  ++kind.m_u32Depth;
  m_bEntered = true;
}

CKForwardPass::~CKForwardPass() {
  // A refused guard was never linked or counted, so it must leave the chain alone.
  if (!m_bEntered) return;
  m_Kind.m_pInnermost = m_pOuter;
  if (--m_Kind.m_u32Depth == 0) m_Kind.EndPass();
}

void CKForwardPass::ReportCut(const CKBase* target, const char* field) const {
  if (!os::LogEnabled(os::LogLevel::Warn, "objects")) return;
  char holder[128];
  char other[128];
  DescribeObject(m_pSelf, holder, sizeof(holder));
  if (m_pCameBack != nullptr) {
    DescribeObject(m_pCameBack, other, sizeof(other));
    PC_LOG(Warn, "objects", "%s: its %s leads back to %s in the %s pass (a cycle in the level data); the reference is cut",
           holder, field, m_pCameBack == m_pSelf ? "itself" : other, m_Kind.GetName());
  } else {
    DescribeObject(target, other, sizeof(other));
    PC_LOG(Warn, "objects", "%s: its %s (%s) nests the %s pass deeper than %u objects; the reference is cut", holder, field,
           other, m_Kind.GetName(), kMaxDepth);
  }
}

void DescribeObject(const CKBase* object, char* buffer, std::size_t capacity) {
  if (capacity == 0) return;
  if (object == nullptr) {
    std::snprintf(buffer, capacity, "no object");
    return;
  }
  const unsigned family = object->GetFamily(), classId = object->GetClassId();
  CKLoadingManager* loader = g_pYellowPages ? g_pYellowPages->m_pLoadingManager : nullptr;
  const KwnObjectRef ref = loader ? loader->FindObjectRef(object) : kKwnNullRef;
  if (ref == kKwnNullRef)
    std::snprintf(buffer, capacity, "the object of family %u, class %u (outside the level tables)", family, classId);
  else if (ref == kKwnExternalRef)
    std::snprintf(buffer, capacity, "the object of family %u, class %u (named by its unique id)", family, classId);
  else
    std::snprintf(buffer, capacity, "object %u of family %u, class %u", KwnRefIndex(ref), family, classId);
}
