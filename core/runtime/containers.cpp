/*
 * Implements the small containers: growable pointer and record arrays, two kinds of singly linked
 * list, and a stack of object references. The arrays grow through ReallocMemory, while list nodes
 * come from and return to a pool per list kind, so a node must go back to the pool it was taken
 * from. Failed growth or node allocation is reported by false or by an iterator without a current
 * node, and the container's fields then stay as they were.
 */
#include "core/runtime/containers.h"

#include "core/io/stream.h"
#include "platform/os/log.h"

#include <cstdint>

#include "core/runtime/memory.h"
#include "core/runtime/size_pool.h"

namespace {
constexpr std::uint32_t kPtrListPool = 1;
constexpr std::uint32_t kListPool = 2;

// The fields change only once a block has been obtained. Shrinking 8 items to a capacity of 3 also
// cuts the count to 3, dropping the last five.
bool SetPtrArrayCapacity(CKPtrArray* array, std::uint32_t capacity) {
  if (capacity > SIZE_MAX / sizeof(void*)) return false;
  void* data = ReallocMemory(array->m_ppData, static_cast<std::size_t>(capacity) * sizeof(void*));
  if (!data) return false;
  array->m_ppData = static_cast<void**>(data);
  array->m_u32Capacity = capacity;
  if (array->m_u32Count > capacity) array->m_u32Count = capacity;
  return true;
}
}  // namespace

// Raising zero to 5 lets the doubling in PushPtrArray start from an empty array: capacities run 0,
// 5, 10, 20.
bool ReservePtrArray(CKPtrArray* array, std::uint32_t n) { return SetPtrArrayCapacity(array, n ? n : 5); }
bool ResizePtrArray(CKPtrArray* array, std::uint32_t n) { return SetPtrArrayCapacity(array, n ? n : 1); }

void ReleasePtrArray(CKPtrArray* array) {
  FreeMemory(array->m_ppData);
  array->m_ppData = nullptr;
  array->m_u32Count = 0;
}

void DestroyArrayStorage(CKPtrArray* array) {
  if (array->m_ppData) FreeMemory(array->m_ppData);
}

bool PushPtrArray(CKPtrArray* array, void* value) {
  if (array->m_u32Count == array->m_u32Capacity) {
    if (array->m_u32Capacity > UINT32_MAX / 2) return false;
    if (!ReservePtrArray(array, array->m_u32Capacity * 2)) return false;
  }
  array->m_ppData[array->m_u32Count++] = value;
  return true;
}

// The item count is not passed in, so a caller that shrinks the array must lower its own count.
bool ResizeRecordArray(void** data, std::uint32_t* capacity, std::uint32_t n, std::size_t recordSize) {
  const std::uint32_t wanted = n ? n : 1;
  if (recordSize != 0 && wanted > SIZE_MAX / recordSize) return false;
  void* grown = ReallocMemory(*data, wanted * recordSize);
  if (!grown) return false;
  *data = grown;
  *capacity = wanted;
  return true;
}

void FreeCountedArray(CKCountedArray* array) {
  FreeMemory(array->m_pData);
  array->m_pData = nullptr;
  array->m_u32Count = 0;
}

void ReleaseFirstBlock(void** field) {
  FreeMemory(*field);
  *field = nullptr;
}

void FreeOwnedBlock(void* const* field) { FreeMemory(*field); }

CKListIterator ListBegin(const CKList* list) { return CKListIterator{nullptr, list->m_pHead}; }

CKListIterator ListPushFrontNode(CKList* list) {
  CKListNode* node = TakeFromPool<CKListNode, kListPool>();
  if (!node) return CKListIterator{nullptr, nullptr};
  // Both values are cleared here, so a caller that sets only the first, as ListPushFront does,
  // leaves the second null.
  node->m_apValue[0] = nullptr;
  node->m_apValue[1] = nullptr;
  node->m_pNext = list->m_pHead;
  list->m_pHead = node;
  return CKListIterator{nullptr, node};
}

CKListIterator ListPushFront(CKList* list, void* value) {
  CKListIterator it = ListPushFrontNode(list);
  if (it.m_pCurrent) it.m_pCurrent->m_apValue[0] = value;
  return it;
}

void ListAdvance(CKListIterator* it) {
  if (!it->m_pCurrent) return;
  it->m_pPrevious = it->m_pCurrent;
  it->m_pCurrent = it->m_pCurrent->m_pNext;
}

// After the erase the iterator already stands on the next node: erasing B from A, B, C links A to
// C and makes C current, so a loop must not also call ListAdvance. A null m_pPrevious is taken to
// mean the head, so the iterator must not be older than a push to the front.
void ListErase(CKList* list, CKListIterator* it) {
  CKListNode* node = it->m_pCurrent;
  if (!node) return;
  CKListNode* next = node->m_pNext;
  if (it->m_pPrevious) it->m_pPrevious->m_pNext = next;
  else list->m_pHead = next;
  GiveToPool<kListPool>(node);
  it->m_pCurrent = next;
}

void ListRelease(CKList* list) {
  CKListNode* node = list->m_pHead;
  while (node) {
    CKListNode* next = node->m_pNext;
    GiveToPool<kListPool>(node);
    node = next;
  }
  list->m_pHead = nullptr;
}

CKPtrListIterator ListBegin(const CKPtrList* list) { return CKPtrListIterator{nullptr, list->m_pHead}; }

// head may be the list's head or a node's m_pNext, which is how InsertAfter shares this code. The
// iterator's previous node is null in both cases.
CKPtrListIterator PushFrontPooledNode(CKPtrListNode** head, void* value) {
  CKPtrListNode* node = TakeFromPool<CKPtrListNode, kPtrListPool>();
  if (!node) return CKPtrListIterator{nullptr, nullptr};
  node->m_pValue = value;
  node->m_pNext = *head;
  *head = node;
  return CKPtrListIterator{nullptr, node};
}

bool CKPtrList::PushFront(void* value) { return PushFrontPooledNode(&m_pHead, value).m_pCurrent != nullptr; }

bool CKPtrList::InsertAfter(CKPtrListNode* node, void* value) {
  if (!node) return PushFront(value);
  return PushFrontPooledNode(&node->m_pNext, value).m_pCurrent != nullptr;
}

// Only the first match goes; if the value was pushed twice, the later entry stays.
bool CKPtrList::Remove(void* value) {
  for (CKPtrListNode** link = &m_pHead; *link; link = &(*link)->m_pNext) {
    CKPtrListNode* node = *link;
    if (node->m_pValue == value) {
      *link = node->m_pNext;
      GiveToPool<kPtrListPool>(node);
      return true;
    }
  }
  return false;
}

// Null means an empty list but may also be a stored null value, which is why Clear tests m_pHead
// and not this result.
void* CKPtrList::PopFront() {
  CKPtrListNode* node = m_pHead;
  if (!node) return nullptr;
  m_pHead = node->m_pNext;
  void* value = node->m_pValue;
  GiveToPool<kPtrListPool>(node);
  return value;
}

void CKPtrList::Clear() {
  while (m_pHead) PopFront();
}

std::uint32_t CKPtrList::Count() const {
  std::uint32_t count = 0;
  for (const CKPtrListNode* node = m_pHead; node; node = node->m_pNext) ++count;
  return count;
}

CKObjectStack::~CKObjectStack() { FreeMemory(m_ppItems); }

CKBase* CKObjectStack::Pop() {
  if (m_u32Top == 0) return nullptr;
  // The popped pointer stays in its slot above the top, where Push looks for it.
  --m_u32Top;
  return m_ppItems[m_u32Top];
}

// Takes back only objects popped earlier; anything else is ignored. From A, B, C with B and C
// popped the top is 1; pushing C finds it in slot 2, swaps it with B in slot 1 and raises the top
// to 2, so B can still be pushed later.
void CKObjectStack::Push(CKBase* object) {
  for (std::uint32_t i = m_u32Top; i < m_u32Count && m_ppItems[i]; ++i) {
    if (m_ppItems[i] == object) {
      m_ppItems[i] = m_ppItems[m_u32Top];
      m_ppItems[m_u32Top] = object;
      ++m_u32Top;
      return;
    }
  }
}

bool CKObjectStack::Assign(CKBase* const* items, std::uint32_t count, CKBase* owner) {
  CKBase** storage = nullptr;
  if (count != 0) {
    if (count > SIZE_MAX / sizeof(CKBase*)) return false;
    storage = static_cast<CKBase**>(AllocMemory(static_cast<std::size_t>(count) * sizeof(CKBase*)));
    if (!storage) return false;
    // Copying before the old block is freed lets items point into this stack's own storage.
    for (std::uint32_t i = 0; i < count; ++i) storage[i] = items[i];
  }
  FreeMemory(m_ppItems);
  m_ppItems = storage;
  m_pOwner = owner;
  m_u32Count = count;
  m_u32Top = count;
  return true;
}

std::int32_t CKObjectStack::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != 0) return 1;
  std::uint32_t count = 0;
  if (!stream->ReadValue(&count)) return 0;
  CKBase* owner = nullptr;
  stream->ReadObjectRef(&owner);
  // Each reference takes 4 bytes of the stream at least.
  const std::int32_t left = stream->GetRemaining();
  // Dividing the bytes left avoids overflow in count * 4: 40 bytes allow at most 10 items. The
  // check precedes the allocation, so a bad count cannot ask for a huge block.
  if (count > 0 && (left < 0 || count > static_cast<std::uint32_t>(left) / 4)) {
    PC_LOG(Warn, "loader", "object stack of %u items exceeds its data", count);
    return 0;
  }
  CKBase** items = nullptr;
  if (count) {
    // Zeroed slots stay null where the reader stores nothing, and a null slot ends the search in
    // Push.
    items = static_cast<CKBase**>(AllocZeroedMemory(count, sizeof(CKBase*)));
    if (!items) return 0;
    stream->ReadObjectRefs(items, static_cast<std::int32_t>(count));
  }
  FreeMemory(m_ppItems);
  m_ppItems = items;
  m_pOwner = owner;
  m_u32Count = count;
  m_u32Top = count;
  return 1;
}
