/*
 * Owns the game's localised texts, text variables and TRC table, and chooses the language to use.
 * The game file supplies the structure through LoadStructure: variables, text objects and TRC ids.
 * The global localisation file then supplies the language tables and the characters through
 * LoadLanguage, which fills two pools and points the text objects into them. The structure has to
 * be loaded before the language, because the pools are matched to text objects by position or by
 * id. m_bTextsLoaded is 1 just while both pools are completely filled.
 */
#include "core/game/loc_manager.h"

#include <cstring>

#include "core/objects/class_registry.h"
#include "core/runtime/containers.h"
#include "core/game/detail/loc_read.h"
#include "core/game/loc_language.h"
#include "core/game/loc_text.h"
#include "core/runtime/memory.h"
#include "core/io/stream.h"
#include "core/runtime/utils.h"
#include "core/objects/yellow_pages.h"
#include "platform/os/log.h"
#include "ui2d/manager_2d.h"

namespace {

constexpr const char* kLocLog = "loc";
// Message to the 2D layers: refresh the texts they show.
constexpr std::uint32_t kRefreshTextsMessage = 5;

// Reads `n` UTF-16 units to `where`; false when the stream holds fewer.
bool ReadUnits(CKStream* stream, char16_t* where, std::uint32_t n) {
  const std::int32_t bytes = static_cast<std::int32_t>(n * sizeof(char16_t));
  return stream->Read(where, bytes) == bytes;
}

char16_t* AllocUnits(std::size_t units) {
  return static_cast<char16_t*>(AllocMemory(units * sizeof(char16_t)));
}

// Reads the texts of one pool. Each text declares its unit count, which must
// fit in what the pool's declared total has left. A text is read to `pool[*cursor]`
// and given a terminating zero when its last unit is not one (the pool holds
// a spare unit per text for it). Answers the start of the text read, or null
// for n = 0; `*ok` turns false (logged) on a bad count or a cut-off stream.
class PoolFiller {
 public:
  // The cursor starts past the units the caller has already written at the head of the pool: one
  // for texts, kNoTrcUnits for TRC texts.
  PoolFiller(char16_t* pool, std::size_t cursor, std::uint32_t declared, const char* poolName)
      : m_pPool(pool), m_uCursor(cursor), m_u32Left(declared), m_pName(poolName) {}

  bool Fill(CKStream* stream, std::uint32_t n, const char16_t** text) {
    *text = nullptr;
    if (!Take(stream, n)) return false;
    if (n == 0) return true;
    char16_t* start = m_pPool + m_uCursor;
    if (!ReadUnits(stream, start, n)) {
      PC_LOG(Warn, kLocLog, "%s text of %u units cut off at offset %d", m_pName, n, stream->Tell());
      return false;
    }
    m_uCursor += n;
    // With the cursor at 1, a two-unit text without a zero fills units 1 and 2, gets its zero in
    // unit 3 and leaves the cursor at 4. A three-unit text that brings its own zero also ends at
    // 4.
    if (start[n - 1] != 0) m_pPool[m_uCursor++] = 0;
    *text = start;
    return true;
  }

  // Passes over a text that has nowhere to go, counting it against the total.
  bool Skip(CKStream* stream, std::uint32_t n) {
    // The cursor does not move, so a skipped text takes no room in the pool.
    if (!Take(stream, n)) return false;
    if (!stream->Skip(static_cast<std::int32_t>(n * sizeof(char16_t)))) {
      PC_LOG(Warn, kLocLog, "%s text of %u units cut off at offset %d", m_pName, n, stream->Tell());
      return false;
    }
    return true;
  }

 private:
  bool Take(CKStream* stream, std::uint32_t n) {
    // Compared before subtracting, since the unsigned remainder would otherwise wrap and let later
    // texts run past the pool.
    if (n > m_u32Left) {
      PC_LOG(Warn, kLocLog, "%s text of %u units overruns the declared total (%u units left) at offset %d",
             m_pName, n, m_u32Left, stream->Tell());
      return false;
    }
    m_u32Left -= n;
    return true;
  }

  char16_t* m_pPool;
  std::size_t m_uCursor;
  std::uint32_t m_u32Left;  // units of the declared total not yet used
  const char* m_pName;
};

}  // namespace

CLocManager::CLocManager() {
  // The mask keeps the low 10 bits, the primary part of a language id. The system language is
  // determined once here; ChooseLanguage later compares it with the loaded table.
  m_u32SystemLanguage = LocLanguageCode(LocSystemPrimaryLanguage() & 0x3FFu);
  void* data = nullptr;
  // A failure is tolerated because LoadStructure replaces this array in any case.
  if (ResizeRecordArray(&data, &m_u32VariableCapacity, kVariableGrowth, sizeof(Variable)))
    m_pVariables = static_cast<Variable*>(data);
}

CLocManager::~CLocManager() {
  ReleasePools();
  DestroyDefaultTrcText();
  ReleaseVariables();
  ReleaseTrcTable();
  ReleaseTextArray();
  ReleaseLanguageTables();
  // Cleared only if it still names this manager, so destroying one manager does not unregister
  // another.
  if (g_pYellowPages && g_pYellowPages->m_pLocManager == this) g_pYellowPages->m_pLocManager = nullptr;
}

void CLocManager::OnUnload() {
  // The language tables are kept on unload, as they come from the global localisation file and not
  // from the game file.
  m_bTextsLoaded = 0;
  ReleasePools();
  DestroyDefaultTrcText();
  ReleaseVariables();
  // The text objects go with the game file; answering them afterwards would hand out freed objects.
  ReleaseTrcTable();
  ReleaseTextArray();
}

void CLocManager::OnTextsLoaded(void* argument, std::uint32_t flag) {
  (void)argument;
  (void)flag;
}

void CLocManager::OnTextsReleased() {
  m_bTextsLoaded = 0;
  // The text objects and the TRC table stay, ready for the next LoadLanguage to fill. Their
  // pointers into the pools must not be followed until then.
  ReleasePools();
}

std::int32_t CLocManager::Load(CKStream* stream, std::uint32_t mode) {
  switch (mode) {
    case kModeGameFile: return LoadStructure(stream);
    case kModeGlobalLoc: return LoadLanguage(stream);
    default: return 1;
  }
}

// ---- game file ------------------------------------------------------------------

std::int32_t CLocManager::LoadStructure(CKStream* stream) {
  // A second game file replaces the first one's structure.
  m_bTextsLoaded = 0;
  // Everything is released up front, so a load that fails midway holds entries of the new file
  // alone and none of the old.
  ReleasePools();
  DestroyDefaultTrcText();
  ReleaseTrcTable();
  ReleaseTextArray();
  ReleaseVariables();

  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, 2 * sizeof(std::uint32_t))) return 0;
  void* data = nullptr;
  if (!ResizeRecordArray(&data, &m_u32VariableCapacity, count, sizeof(Variable))) {
    PC_LOG(Error, kLocLog, "no memory for %u text variables", count);
    return 0;
  }
  m_pVariables = static_cast<Variable*>(data);
  for (std::uint32_t i = 0; i < count; ++i) {
    Variable variable{};
    if (!stream->ReadValue(&variable.value) || !stream->ReadValue(&variable.nameHash)) {
      PC_LOG(Warn, kLocLog, "text variable %u cut off at offset %d", i, stream->Tell());
      return 0;
    }
    // The count rises after a complete entry is read, so a cut-off stream leaves just whole
    // entries visible to FindVariable and GetVariable.
    m_pVariables[m_u32VariableCount++] = variable;
  }

  if (!stream->ReadCount(&count, sizeof(KwnObjectRef))) return 0;
  data = nullptr;
  if (!ResizeRecordArray(&data, &m_u32TextCapacity, count, sizeof(CKLocText*))) {
    PC_LOG(Error, kLocLog, "no memory for %u text objects", count);
    return 0;
  }
  m_ppTexts = static_cast<CKLocText**>(data);
  for (std::uint32_t i = 0; i < count; ++i) {
    CKLocText* text = nullptr;
    if (!ReadLocRef(stream, &text)) {
      PC_LOG(Warn, kLocLog, "text reference %u cut off at offset %d", i, stream->Tell());
      return 0;
    }
    // A null text keeps its slot, because ReadTextPool pairs the stream's texts with this array by
    // position.
    m_ppTexts[m_u32TextCount++] = text;
  }

  m_pDefaultTrcText = CreateObjectAs<CKTrcText>();
  // Not fatal: loading goes on, and FindText then answers null for ids it cannot resolve.
  if (!m_pDefaultTrcText) PC_LOG(Error, kLocLog, "the default TRC text cannot be created");

  if (!stream->ReadCount(&count, 2 * sizeof(std::uint32_t))) return 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t id = 0;
    CKLocText* text = nullptr;
    if (!stream->ReadValue(&id) || !ReadLocRef(stream, &text)) {
      PC_LOG(Warn, kLocLog, "TRC entry %u cut off at offset %d", i, stream->Tell());
      return 0;
    }
    if (!InsertTrc(id, text)) return 0;
  }
  return 1;
}

// ---- global localisation file ------------------------------------------------------

std::int32_t CLocManager::LoadLanguage(CKStream* stream) {
  m_bTextsLoaded = 0;
  ReleasePools();
  // The three sections follow one another in the stream, so their order is fixed and the first
  // failure stops the rest. Language tables that were read successfully stay even if a pool fails
  // afterwards.
  if (!ReadLanguageTables(stream) || !ReadTextPool(stream) || !ReadTrcPool(stream)) {
    // The texts stay released; their pointers are rewritten by the next load before it succeeds.
    ReleasePools();
    return 0;
  }
  m_bTextsLoaded = 1;
  return 1;
}

bool CLocManager::ReadLanguageTables(CKStream* stream) {
  std::uint16_t count = 0;
  if (!stream->ReadValue(&count)) {
    PC_LOG(Warn, kLocLog, "language count cut off at offset %d", stream->Tell());
    return false;
  }
  // Two tables of 4-byte entries make 8 bytes per language, so 3 languages need 24. The test comes
  // before the old tables are released, so a count that does not fit leaves them usable.
  const std::int64_t needed = static_cast<std::int64_t>(count) * 2 * sizeof(std::uint32_t);
  if (needed > stream->GetRemaining()) {
    PC_LOG(Warn, kLocLog, "%u languages do not fit in the %d bytes left at offset %d", count,
           stream->GetRemaining(), stream->Tell());
    return false;
  }
  ReleaseLanguageTables();
  // No languages is a valid file: the tables stay empty and ChooseLanguage answers 0.
  if (count == 0) return true;
  m_pSystemLanguages = static_cast<std::uint32_t*>(AllocMemory(count * sizeof(std::uint32_t)));
  m_pAudioLanguages = static_cast<std::int32_t*>(AllocMemory(count * sizeof(std::int32_t)));
  // One of the two allocations may have succeeded, so the release below covers both.
  if (!m_pSystemLanguages || !m_pAudioLanguages) {
    PC_LOG(Error, kLocLog, "no memory for the tables of %u languages", count);
    ReleaseLanguageTables();
    return false;
  }
  const std::int32_t bytes = static_cast<std::int32_t>(count * sizeof(std::uint32_t));
  if (stream->Read(m_pSystemLanguages, bytes) != bytes || stream->Read(m_pAudioLanguages, bytes) != bytes) {
    PC_LOG(Warn, kLocLog, "language tables cut off at offset %d", stream->Tell());
    ReleaseLanguageTables();
    return false;
  }
  // Set last. While it is 0, ChooseLanguage and MapAudioLanguage do not look into the tables.
  m_u16LanguageCount = count;
  return true;
}

bool CLocManager::ReadTextPool(CKStream* stream) {
  std::uint32_t declared = 0;
  if (!stream->ReadCount(&declared, sizeof(char16_t))) return false;
  // One leading zero unit, the declared total and one spare unit per text for a missing
  // terminator. 10 declared units and 3 texts give 14.
  const std::size_t units = std::size_t{1} + declared + m_u32TextCount;
  m_pTextPool = AllocUnits(units);
  if (!m_pTextPool) {
    PC_LOG(Error, kLocLog, "no memory for a text pool of %u units", declared);
    return false;
  }
  m_pTextPool[0] = 0;
  PoolFiller filler(m_pTextPool, 1, declared, "text");
  for (std::uint32_t i = 0; i < m_u32TextCount; ++i) {
    std::uint32_t n = 0;
    if (!stream->ReadValue(&n)) {
      PC_LOG(Warn, kLocLog, "length of text %u cut off at offset %d", i, stream->Tell());
      return false;
    }
    const char16_t* text = nullptr;
    if (!filler.Fill(stream, n, &text)) return false;
    // An empty slot's text has still been read above, which keeps the stream in step. A text of
    // length 0 is set to null here, whereas ReadTrcPool uses its fallback text.
    if (m_ppTexts[i]) m_ppTexts[i]->SetText(text);
  }
  return true;
}

bool CLocManager::ReadTrcPool(CKStream* stream) {
  std::uint32_t declared = 0;
  if (!stream->ReadCount(&declared, sizeof(char16_t))) return false;
  const std::size_t units = std::size_t{kNoTrcUnits} + declared + m_u32TrcCount;
  m_pTrcPool = AllocUnits(units);
  if (!m_pTrcPool) {
    PC_LOG(Error, kLocLog, "no memory for a TRC pool of %u units", declared);
    return false;
  }
  // The pool opens with the no-text string, so the pool's own address doubles as the fallback text
  // for TRC entries.
  std::memcpy(m_pTrcPool, kNoTrcText, sizeof kNoTrcText);
  if (m_pDefaultTrcText) m_pDefaultTrcText->SetText(m_pTrcPool);
  // A TRC text that this file does not fill says it has no text rather than keep an old pool's address.
  for (const TrcEntry* head : m_apTrcBuckets)
    for (const TrcEntry* entry = head; entry; entry = entry->next)
      if (entry->text) entry->text->SetText(m_pTrcPool);

  PoolFiller filler(m_pTrcPool, kNoTrcUnits, declared, "TRC");
  // The number of entries is not read from the stream; it is taken from the distinct ids the game
  // file put in the table.
  for (std::uint32_t i = 0; i < m_u32TrcCount; ++i) {
    std::uint32_t id = 0;
    std::uint32_t n = 0;
    if (!stream->ReadValue(&id) || !stream->ReadValue(&n)) {
      PC_LOG(Warn, kLocLog, "TRC entry %u cut off at offset %d", i, stream->Tell());
      return false;
    }
    const TrcEntry* entry = FindEntry(id);
    if (!entry || !entry->text) {
      PC_LOG(Warn, kLocLog, "TRC id %u has no text object; its %u units are skipped", id, n);
      // The units of an unmatched id have to be consumed, or the next id would be read from the
      // middle of this text.
      if (!filler.Skip(stream, n)) return false;
      continue;
    }
    const char16_t* text = nullptr;
    if (!filler.Fill(stream, n, &text)) return false;
    entry->text->SetText(text ? text : m_pTrcPool);
  }
  return true;
}

// ---- lookups ------------------------------------------------------------------------

CLocManager::TrcEntry* CLocManager::FindEntry(std::uint32_t id) const {
  // An id can only be in the chain of bucket id % kTrcBucketCount, the same rule InsertTrc uses to
  // place it.
  for (TrcEntry* entry = m_apTrcBuckets[id % kTrcBucketCount]; entry; entry = entry->next)
    if (entry->id == id) return entry;
  return nullptr;
}

bool CLocManager::InsertTrc(std::uint32_t id, CKLocText* text) {
  if (TrcEntry* entry = FindEntry(id)) {
    // A repeated id replaces the text and leaves the count alone, so the table keeps one entry per
    // id.
    entry->text = text;
    return true;
  }
  auto* entry = static_cast<TrcEntry*>(AllocMemory(sizeof(TrcEntry)));
  if (!entry) {
    PC_LOG(Error, kLocLog, "no memory for TRC id %u", id);
    return false;
  }
  // Bound by reference so that the assignment below changes the bucket itself. The new entry links
  // to the old head and becomes the first of the chain.
  TrcEntry*& head = m_apTrcBuckets[id % kTrcBucketCount];
  *entry = TrcEntry{id, text, head};
  head = entry;
  ++m_u32TrcCount;
  return true;
}

CKLocText* CLocManager::FindText(std::uint32_t id) const {
  const TrcEntry* entry = FindEntry(id);
  if (entry && entry->text) return entry->text;
  // Covers both an unknown id and an id whose text is null. The answer is itself null when no
  // default text exists.
  return m_pDefaultTrcText;
}

std::int32_t CLocManager::FindVariable(const char* name) const {
  if (!name) return -1;
  // Variables store just the hash of their name, so two names with equal hashes cannot be told
  // apart and the first entry is answered.
  const std::uint32_t hash = HashString(name);
  for (std::uint32_t i = 0; i < m_u32VariableCount; ++i)
    if (m_pVariables[i].nameHash == hash) return static_cast<std::int32_t>(i);
  return -1;
}

std::uint32_t CLocManager::GetVariable(std::int32_t index) const {
  // Also catches the -1 that FindVariable gives for an unknown name. The 0 answered here looks the
  // same as a variable whose value is 0.
  if (index < 0 || static_cast<std::uint32_t>(index) >= m_u32VariableCount) return 0;
  return m_pVariables[index].value;
}

bool CLocManager::SetVariable(std::int32_t index, std::uint32_t value) {
  if (index < 0 || static_cast<std::uint32_t>(index) >= m_u32VariableCount) return false;
  Variable& variable = m_pVariables[index];
  // An unchanged value counts as success but posts no refresh to the 2D layers.
  if (variable.value == value) return true;
  variable.value = value;
  // Without a 2D manager the value is still stored; there is simply nobody to tell.
  if (CManager2d* display = g_pYellowPages ? g_pYellowPages->m_pManager2d : nullptr)
    display->PostMessage(kRefreshTextsMessage, 0);
  return true;
}

bool CLocManager::SetVariableByName(const char* name, std::uint32_t value) {
  return SetVariable(FindVariable(name), value);
}

std::uint16_t CLocManager::ChooseLanguage() const {
  // Scans backwards, so the highest index wins when a code appears twice. With the table {2, 1,
  // 0}, system code 0 gives index 2.
  for (std::uint32_t i = m_u16LanguageCount; i > 0; --i)
    if (m_pSystemLanguages[i - 1] == m_u32SystemLanguage) return static_cast<std::uint16_t>(i - 1);
  // With the same table, system code 3 is not found above, so this pass looks for
  // kLocOtherLanguageCode (1) and gives index 1. Without that entry either, index 0 is used.
  for (std::uint32_t i = m_u16LanguageCount; i > 0; --i)
    if (m_pSystemLanguages[i - 1] == kLocOtherLanguageCode) return static_cast<std::uint16_t>(i - 1);
  return 0;
}

std::int32_t CLocManager::MapAudioLanguage(std::uint32_t index) const {
  if (index >= m_u16LanguageCount) return static_cast<std::int32_t>(index);
  const std::int32_t entry = m_pAudioLanguages[index];
  // An entry outside the table means the language keeps its own index. With 3 languages and {-1,
  // 0, 5}, index 0 stays 0, 1 becomes 0 and 2 stays 2.
  if (entry < 0 || entry >= static_cast<std::int32_t>(m_u16LanguageCount)) return static_cast<std::int32_t>(index);
  return entry;
}

// ---- releases --------------------------------------------------------------------

void CLocManager::ReleaseTrcTable() {
  for (TrcEntry*& head : m_apTrcBuckets) {
    while (TrcEntry* entry = head) {
      // The next pointer is taken before the entry is freed, and since head refers to the bucket,
      // the bucket ends up null.
      head = entry->next;
      FreeMemory(entry);
    }
  }
  m_u32TrcCount = 0;
}

void CLocManager::ReleaseTextArray() {
  // Frees the array of pointers and not the text objects, which this class does not own.
  FreeMemory(m_ppTexts);
  m_ppTexts = nullptr;
  m_u32TextCapacity = 0;
  m_u32TextCount = 0;
}

void CLocManager::ReleaseVariables() {
  FreeMemory(m_pVariables);
  m_pVariables = nullptr;
  m_u32VariableCapacity = 0;
  // With the count at 0, GetVariable and SetVariable reject every index, so the freed array is not
  // reached.
  m_u32VariableCount = 0;
}

void CLocManager::ReleaseLanguageTables() {
  FreeMemory(m_pSystemLanguages);
  FreeMemory(m_pAudioLanguages);
  m_pSystemLanguages = nullptr;
  m_pAudioLanguages = nullptr;
  m_u16LanguageCount = 0;
}

void CLocManager::ReleasePools() {
  // Does not touch m_bTextsLoaded; the unload and load paths clear it themselves before calling
  // this.
  FreeMemory(m_pTextPool);
  FreeMemory(m_pTrcPool);
  m_pTextPool = nullptr;
  m_pTrcPool = nullptr;
}

void CLocManager::DestroyDefaultTrcText() {
  // Makes repeated calls harmless, as the pointer is nulled after the object is destroyed.
  if (!m_pDefaultTrcText) return;
  DestroyObject(m_pDefaultTrcText);
  m_pDefaultTrcText = nullptr;
}
