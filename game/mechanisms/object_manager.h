#pragma once
// CKObjectManager (family 12, class 334): a data object that names one object and two lists
// of objects of the level. Nothing in the game reads the lists: the manager only keeps the
// objects named by one owner in the data, and writes them back in the form it read them.
//
// Record (every mode): a reference; u32 count A and A references; u32 count B and B
// references. An empty list holds nothing. Save writes the same fields in the same order:
// through the stream's reference writer when it has one, else as the 32-bit words that were
// read (a word never becomes a pointer). Reset joins the saving manager's save list except in
// the save modes 4 to 6.
// Main thread only.

#include <cstdint>
#include <vector>

#include "core/io/stream.h"
#include "core/objects/object.h"

class CKObjectManager : public CKObject {
  K_CLASS(CKObjectManager, CKObject, kFamilyLogic, 334)
 public:
  static_assert(kTypeId == 21388);

  // A reference as loaded: the object it names (null when unresolved) and its word.
  struct Entry {
    CKBase* m_pObject = nullptr;
    KwnObjectRef m_u32Word = kKwnNullRef;
  };

  ~CKObjectManager() override { ReleaseData(); }
  // Frees both lists.
  void ReleaseData() override;
  // Joins the save list (modes other than 4, 5 and 6); answers 1.
  std::int32_t Reset(std::uint32_t mode) override;
  // The record; each load replaces the lists. 0 (logged) on a cut record or a count the
  // stream cannot hold, the lists left empty.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The same record; 0 when the stream refuses a write.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  const Entry& GetReference() const { return m_Reference; }
  const std::vector<Entry>& GetFirstList() const { return m_FirstList; }
  const std::vector<Entry>& GetSecondList() const { return m_SecondList; }

 private:
  Entry m_Reference;
  std::vector<Entry> m_FirstList;
  std::vector<Entry> m_SecondList;
};
