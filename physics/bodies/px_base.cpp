/*
 * Reads the links that chain physics objects into lists, and edits those lists in place. Each Load
 * acts only on level data: it checks through px_load that the bytes are there, reads the
 * references, and turns a shortfall into a logged 0. The container threads its members through
 * their own owner, previous and next fields, so an object sits in one list at a time, and owner,
 * links, head, tail and count have to change together.
 */
#include "physics/bodies/px_base.h"

#include "core/io/stream.h"
#include "core/math/math.h"
#include "physics/bodies/px_body.h"
#include "platform/os/log.h"

namespace {
constexpr const char* kPxLoadLog = "physics";
}

namespace px_load {

// Divides the bytes left instead of multiplying count by size, so a huge count from the data
// cannot overflow the test. With 11 bytes left, 3 records of 4 bytes fail, since 11 / 4 gives 2.
bool CountFits(CKStream* stream, std::uint64_t count, std::uint64_t size, const char* what) {
  const std::int32_t remaining = stream->GetRemaining();
  if (size != 0 && count > static_cast<std::uint64_t>(remaining) / size) {
    PC_LOG(Error, kPxLoadLog, "%s: %llu records of %llu bytes do not fit the %d bytes left at offset %d", what,
           static_cast<unsigned long long>(count), static_cast<unsigned long long>(size), remaining, stream->Tell());
    return false;
  }
  return true;
}

std::int32_t Fail(CKStream* stream, const char* what) {
  PC_LOG(Error, kPxLoadLog, "%s at offset %d; the object is not loaded", what, stream->Tell());
  return 0;
}

bool ReadVector(CKStream* stream, CKVector3* v) {
  return stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
}

bool LoadMatrix(CKStream* stream, CKMatrix** matrix) {
  if (!*matrix && !(*matrix = CKMatrix::Create())) return false;
  return (*matrix)->Load(stream);
}

void DestroyMatrix(CKMatrix** matrix) {
  if (*matrix) CKMatrix::Destroy(*matrix);
  *matrix = nullptr;
}

}  // namespace px_load

bool CKPxBase::LoadLinks(CKStream* stream) {
  // One test covers all three 4-byte references, which is why the reads below go unchecked.
  if (!px_load::CountFits(stream, 3, 4, "physics object links")) return false;
  stream->ReadObjectRef(&m_pOwner);
  stream->ReadObjectRef(&m_pPrevious);
  stream->ReadObjectRef(&m_pNext);
  return true;
}

std::int32_t CKPxBase::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  return LoadLinks(stream) ? 1 : px_load::Fail(stream, "physics object record cut off");
}

std::int32_t CKPxContainer::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The 14 bytes are three references of 4 and the 2-byte count; LoadLinks has already consumed
  // its own 12.
  if (!LoadLinks(stream) || !px_load::CountFits(stream, 1, 14, "physics container"))
    return px_load::Fail(stream, "physics container record cut off");
  stream->ReadObjectRef(&m_pIslandRoot);
  stream->ReadObjectRef(&m_pHead);
  stream->ReadObjectRef(&m_pTail);
  stream->ReadValue(&m_u16Count);
  // The chain arrives linked from the data: a count that disagrees with it is reported.
  std::uint32_t walked = 0;
  ForEach([&](CKPxBase*) { ++walked; });
  if (walked != m_u16Count)
    PC_LOG(Warn, kPxLoadLog, "physics container: count %u, but its chain links %u members", m_u16Count, walked);
  return 1;
}

// Overwrites the member's links without looking at them, so it must be out of any other list
// first.
void CKPxContainer::PushFront(CKPxBase* member) {
  if (!member) return;
  member->m_pOwner = this;
  member->m_pPrevious = nullptr;
  member->m_pNext = m_pHead;
  if (m_pHead)
    m_pHead->m_pPrevious = member;
  else
    m_pTail = member;
  m_pHead = member;
  ++m_u16Count;
}

void CKPxContainer::AppendAll(CKPxContainer* other) {
  if (!other || other == this || other->m_u16Count == 0) return;
  std::uint32_t walked = 0;
  CKPxBase* last = nullptr;
  other->ForEach([&](CKPxBase* member) {
    member->m_pOwner = this;
    last = member;
    ++walked;
  });
  if (!last) return;
  if (walked != other->m_u16Count)
    PC_LOG(Warn, kPxLoadLog, "physics container: count %u, but its chain links %u members", other->m_u16Count, walked);
  // Only the members the walk reached move; a broken chain is cut after the last of them.
  last->m_pNext = nullptr;
  if (m_pTail) {
    m_pTail->m_pNext = other->m_pHead;
    other->m_pHead->m_pPrevious = m_pTail;
  } else {
    m_pHead = other->m_pHead;
  }
  m_pTail = last;
  // Adds what was walked, not the other list's stated count: with 5 stated and 3 reached, this
  // list grows by 3.
  m_u16Count = static_cast<std::uint16_t>(m_u16Count + walked);
  other->m_pHead = other->m_pTail = nullptr;
  other->m_u16Count = 0;
}

void CKPxContainer::Remove(CKPxBase* member) {
  // The owner test keeps a member of another list from being unlinked here and spoiling this
  // count.
  if (!member || member->m_pOwner != this) return;
  if (member->m_pPrevious)
    member->m_pPrevious->m_pNext = member->m_pNext;
  else if (m_pHead == member)
    m_pHead = member->m_pNext;
  if (member->m_pNext)
    member->m_pNext->m_pPrevious = member->m_pPrevious;
  else if (m_pTail == member)
    m_pTail = member->m_pPrevious;
  member->m_pOwner = nullptr;
  member->m_pPrevious = member->m_pNext = nullptr;
  if (m_u16Count) --m_u16Count;
}
