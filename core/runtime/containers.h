#pragma once
// Container conventions shared by the engine: pointer arrays in one engine
// block, pooled singly linked lists and the object stack.

#include <cstddef>
#include <cstdint>

class CKBase;

// Growable array of pointers (or fixed records) in one AllocMemory block.
struct CKPtrArray {
  void** m_ppData = nullptr;
  std::uint32_t m_u32Capacity = 0;
  std::uint32_t m_u32Count = 0;
};
// Capacity := n entries (5 when n is 0); the count is kept. False when the
// block cannot be had (the array is then unchanged).
bool ReservePtrArray(CKPtrArray* array, std::uint32_t n);
// Capacity := n entries (1 when n is 0); the count is kept.
bool ResizePtrArray(CKPtrArray* array, std::uint32_t n);
// Frees the data, clears data and count.
void ReleasePtrArray(CKPtrArray* array);
// Frees the data when present (the elements need no destructor).
void DestroyArrayStorage(CKPtrArray* array);
// Appends, growing by doubling (5 first); false when out of memory.
bool PushPtrArray(CKPtrArray* array, void* value);

// Array of fixed records {data, capacity}: capacity := max(n, 1), by reallocation.
bool ResizeRecordArray(void** data, std::uint32_t* capacity, std::uint32_t n, std::size_t recordSize);
// The same for 16-byte and 8-byte records.
inline bool ResizeArray16(void** data, std::uint32_t* capacity, std::uint32_t n) {
  return ResizeRecordArray(data, capacity, n, 16);
}
inline bool ResizeArray8(void** data, std::uint32_t* capacity, std::uint32_t n) {
  return ResizeRecordArray(data, capacity, n, 8);
}

// Dynamic-array record with a table of virtual operations.
class CKCountedArray {
 public:
  virtual ~CKCountedArray() = default;
  void* m_pData = nullptr;
  std::uint32_t m_u32Capacity = 0;
  std::uint32_t m_u32Count = 0;
};
// Frees the data, clears data and count.
void FreeCountedArray(CKCountedArray* array);

// One-block owners.
void ReleaseFirstBlock(void** field);     // frees the block and clears the field
void FreeOwnedBlock(void* const* field);  // frees the block and leaves the pointer

// CKList: nodes of pool 2 {two value words, next}.
struct CKListNode {
  void* m_apValue[2];
  CKListNode* m_pNext;
};
struct CKList {
  CKListNode* m_pHead = nullptr;
};
struct CKListIterator {
  CKListNode* m_pPrevious;
  CKListNode* m_pCurrent;
};
CKListIterator ListBegin(const CKList* list);
// Takes a node from the pool (growing it when empty), links it first and
// answers its iterator; the caller fills the values. {null, null} when out of memory.
CKListIterator ListPushFrontNode(CKList* list);
// Same, storing `value` in the first value word.
CKListIterator ListPushFront(CKList* list, void* value);
// Unlinks the iterator's node, gives it back and moves the iterator to the next node.
void ListErase(CKList* list, CKListIterator* it);
// Gives every node back to the pool and empties the list.
void ListRelease(CKList* list);
void ListAdvance(CKListIterator* it);

// CKPtrList: nodes of pool 1 {value, next}.
struct CKPtrListNode {
  void* m_pValue;
  CKPtrListNode* m_pNext;
};
struct CKPtrListIterator {
  CKPtrListNode* m_pPrevious;
  CKPtrListNode* m_pCurrent;
};
class CKPtrList {
 public:
  CKPtrListNode* m_pHead = nullptr;

  bool PushFront(void* value);
  // Links a new node after `node` (at the front when null).
  bool InsertAfter(CKPtrListNode* node, void* value);
  // Unlinks the first node holding `value`; true when found.
  bool Remove(void* value);
  // Unlinks the first node and answers its value (null when empty).
  void* PopFront();
  void Clear();
  bool IsEmpty() const { return m_pHead == nullptr; }
  std::uint32_t Count() const;
};
CKPtrListIterator ListBegin(const CKPtrList* list);
// Takes a node (adding a pool block when empty), stores the value, links it
// at the front and answers {null, node}; {null, null} when out of memory.
CKPtrListIterator PushFrontPooledNode(CKPtrListNode** head, void* value);

// A fixed set of objects of which items 0..top-1 are available.
class CKStream;

class CKObjectStack {
 public:
  CKObjectStack() = default;
  ~CKObjectStack();
  CKObjectStack(const CKObjectStack&) = delete;
  CKObjectStack& operator=(const CKObjectStack&) = delete;

  CKBase* Pop();
  // Gives back an object taken by Pop (ignored when it is not an item in use).
  void Push(CKBase* object);
  // Replaces the items (all available); false when out of memory.
  bool Assign(CKBase* const* items, std::uint32_t count, CKBase* owner);
  // Mode 0: u32 count, the owner reference, then count object references; all items
  // become available. Other modes read nothing. 0 when the data is cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode);

  CKBase** m_ppItems = nullptr;
  CKBase* m_pOwner = nullptr;
  std::uint32_t m_u32Count = 0;
  std::uint32_t m_u32Top = 0;
};
