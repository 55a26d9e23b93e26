/*
 * Loads, holds and writes back one object reference and two lists of them. Each entry keeps both
 * the pointer and the word read from the stream, so Save can work with or without a reference
 * writer. Load and Save must keep the same order: single reference, first list, second list.
 */
#include "game/mechanisms/object_manager.h"

#include "core/game/saving_manager.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kObjectManagerLog = "mechanisms";

bool ObjectManagerReadEntry(CKStream* stream, CKObjectManager::Entry* entry) {
  return stream->ReadObjectRef(&entry->m_pObject, 0, &entry->m_u32Word) >= 4;
}

bool ObjectManagerReadList(CKStream* stream, std::vector<CKObjectManager::Entry>* list) {
  std::uint32_t count = 0;
  // The 4 is the least size of an entry, matching the check in ObjectManagerReadEntry; a refused
  // count ends the read before the list is sized.
  if (!stream->ReadCount(&count, 4)) return false;
  list->assign(count, CKObjectManager::Entry{});
  for (CKObjectManager::Entry& entry : *list)
    if (!ObjectManagerReadEntry(stream, &entry)) return false;
  return true;
}

// Through the writer when the stream has one; else the word as read. An external word
// needs its unique id, which only a writer gives: without one it is written as null.
bool ObjectManagerWriteEntry(CKStream* stream, const CKObjectManager::Entry& entry) {
  if (stream->GetReferenceWriter() != nullptr) return stream->WriteObjectRef(entry.m_pObject) >= 4;
  KwnObjectRef word = entry.m_u32Word;
  if (word == kKwnExternalRef) {
    PC_LOG(Warn, kObjectManagerLog, "object manager: an external reference is written as null without a writer");
    // Changes the local copy only; the entry keeps its external word.
    word = kKwnNullRef;
  }
  return stream->WriteValue(word);
}

bool ObjectManagerWriteList(CKStream* stream, const std::vector<CKObjectManager::Entry>& list) {
  if (!stream->WriteValue(static_cast<std::uint32_t>(list.size()))) return false;
  for (const CKObjectManager::Entry& entry : list)
    if (!ObjectManagerWriteEntry(stream, entry)) return false;
  return true;
}

}  // namespace

void CKObjectManager::ReleaseData() {
  m_FirstList.clear();
  m_FirstList.shrink_to_fit();
  m_SecondList.clear();
  m_SecondList.shrink_to_fit();
}

std::int32_t CKObjectManager::Reset(std::uint32_t mode) {
  // Registers this object for saving except in the three save modes named here.
  if (mode != kModeLevelSave && mode != kModeSaveProfile && mode != kModeSaveRecords) RegisterObjectForSave(this);
  return 1;
}

std::int32_t CKObjectManager::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  // Emptied first, so a repeated load replaces the old entries.
  ReleaseData();
  m_Reference = Entry{};
  const bool ok = ObjectManagerReadEntry(stream, &m_Reference) && ObjectManagerReadList(stream, &m_FirstList) &&
                  ObjectManagerReadList(stream, &m_SecondList);
  if (!ok) {
    PC_LOG(Error, kObjectManagerLog, "object manager: record cut off or a count too large at offset %d",
           stream->Tell());
    // Drops the partly read lists, so a failed load leaves the manager empty.
    ReleaseData();
    m_Reference = Entry{};
    return 0;
  }
  return 1;
}

std::int32_t CKObjectManager::Save(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  // Stops at the first failed write; what was already written stays in the stream.
  const bool ok = ObjectManagerWriteEntry(stream, m_Reference) && ObjectManagerWriteList(stream, m_FirstList) &&
                  ObjectManagerWriteList(stream, m_SecondList);
  return ok ? 1 : 0;
}
