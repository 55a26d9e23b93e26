/*
 * Holds one player's profile, unlock words, record tables and checkpoint bytes, and moves them to
 * and from streams. Save and Load run the CKPlayer part first, then pick one section by mode; each
 * reader must take its values in the order its writer puts them. The resets are split in a similar
 * way: a new game clears the profile and the checkpoint bytes, while the event and character words
 * and the record tables have a reset of their own. The checkpoint byte list gets its size from the
 * game file or from a loaded profile, and indexed access outside that size has no effect. What
 * depends on the level or the game's manager is looked up at each call and has a fallback for when
 * it is absent.
 */
#include "game/flow/zq_player.h"

#include <algorithm>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_game_state.h"
#include "game/flow/zq_game_structure.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kPlayerLog = "player";
// One unit of the twelve is kept back for the terminator, so a name has at most 11 units.
constexpr std::uint32_t kMaxNameUnits = CKZqRecordTables::kNameUnits - 1;
// Game flag 0x40000: a new record was entered.
constexpr std::uint32_t kFlagRecordEntered = 1u << 18;

const char16_t* const kResetNames[CKZqRecordTables::kRanks] = {u"AAA", u"BBB", u"CCC", u"DDD", u"EEE"};
constexpr std::uint8_t kResetCharacters[CKZqRecordTables::kRanks] = {4, 0, 8, 3, 11};

// The slot must hold all twelve units. The tail is zeroed to the end, so a short name leaves
// nothing of a longer one behind and the slot is terminated. A null name gives an empty one.
void CopyName(char16_t* slot, const char16_t* name) {
  std::uint32_t n = 0;
  for (; name && name[n] && n < kMaxNameUnits; ++n) slot[n] = name[n];
  for (std::uint32_t i = n; i < CKZqRecordTables::kNameUnits; ++i) slot[i] = 0;
}

// Stops at 11 units even when it meets no terminator, so the length written to a stream can't run
// past the slot.
std::int32_t NameLength(const char16_t* slot) {
  std::int32_t n = 0;
  while (n < static_cast<std::int32_t>(kMaxNameUnits) && slot[n]) ++n;
  return n;
}

const CKGameState* LevelState(const CKObject* object) {
  return object && object->IsKindOf(CKGameState::kTypeId) ? static_cast<const CKGameState*>(object) : nullptr;
}

}  // namespace

// The kind is checked on each call, so callers have to expect null and carry on without the
// manager.
CKZqGameManager* ZqGameManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(manager) : nullptr;
}

CKZqPlayer::CKZqPlayer() {
  if (!m_ElementBytes.Renew(kElementStep)) PC_LOG(Warn, kPlayerLog, "player: no memory for the checkpoint bytes");
  // The profile fields start with their reset values through their initializers. The record tables
  // start blank, so the constructor has to fill them.
  ResetRecords();
}

// Leaves out the event and character words, which belong to ResetRecords, and the checkpoint
// bytes, which ResetForNewGame clears itself.
void CKZqPlayer::ResetProfile() {
  m_i32ResumeValue = -1;
  m_u8ResumeByte = 0;
  m_u8Health = kDefaultHealth;
  m_u8MaxHealth = kDefaultHealth;
  m_i32Money = kDefaultMoney;
  m_i32MoneyCollected = 0;
  m_i32Score = 0;
  m_i32Counter = 0;
  m_u8Progress = 0;
  m_u8Progress2 = 0;
  m_u8Value = 0;
  m_u16SeriesBits1 = 0;
  m_u16SeriesBits2 = 0;
  m_u16ArticleBits = 0;
  m_u16BoughtBits = 0;
  m_u32Extra = 0;
  m_u32PostCards = 0;
}

void CKZqPlayer::ResetRecords() {
  // The top four bits of the character word survive; the twelve below are replaced. For example
  // 0xF0FF becomes 0xF011.
  m_u16CharacterBits = static_cast<std::uint16_t>((m_u16CharacterBits & 0xF000u) | kResetCharacterBits);
  m_u16EventBits = kResetEventBits;
  for (std::uint32_t r = 0; r < CKZqRecordTables::kRanks; ++r) {
    // Falls with the rank: rank 0 gets 50, rank 1 gets 40, rank 4 gets 10.
    const float value = static_cast<float>((5 - r) * 10);
    for (std::uint32_t e = 0; e < CKZqRecordTables::kEvents; ++e) {
      CopyName(m_records.m_aszNames[r][e], kResetNames[r]);
      m_records.m_au8Characters[r][e] = kResetCharacters[r];
    }
    // Fills the whole row of 50 values at once, so every event's items at this rank start with the
    // same number.
    std::fill(std::begin(m_records.m_afValues[r]), std::end(m_records.m_afValues[r]), value);
  }
}

std::int32_t CKZqPlayer::Reset(std::uint32_t mode) {
  // Registration happens for the records mode alone; the other modes go straight to the base
  // reset.
  if (mode == kModeSaveRecords) RegisterObjectForSave(this);
  return CKPlayer::Reset(mode);
}

std::int32_t CKZqPlayer::ResetForNewGame() {
  // The base is named on purpose: Clear is overridden to call this function, so an unqualified
  // call would never return.
  CKPlayer::Clear();
  ResetProfile();
  for (std::uint32_t i = 0; i < m_ElementBytes.Count(); ++i) m_ElementBytes[i] = 0;
  return 0;
}

void CKZqPlayer::CopyFrom(const CKPlayer* basePlayer) {
  if (!basePlayer || basePlayer == this) return;
  CKPlayer::CopyFrom(basePlayer);
  // A plain CKPlayer has no profile to give, so the copy ends after the base part and this profile
  // stays.
  if (!basePlayer->IsKindOf(kTypeId)) return;
  const auto* other = static_cast<const CKZqPlayer*>(basePlayer);
  // This list keeps its own count. With 40 bytes here and 25 there, bytes 0 to 24 are copied and
  // 25 to 39 cleared; with more bytes there, the surplus is dropped.
  const std::uint32_t common = std::min(m_ElementBytes.Count(), other->m_ElementBytes.Count());
  for (std::uint32_t i = 0; i < m_ElementBytes.Count(); ++i) m_ElementBytes[i] = i < common ? other->m_ElementBytes[i] : 0;
  m_i32ResumeValue = other->m_i32ResumeValue;
  m_u8ResumeByte = other->m_u8ResumeByte;
  m_u8Health = other->m_u8Health;
  m_u8MaxHealth = other->m_u8MaxHealth;
  m_i32Money = other->m_i32Money;
  m_i32MoneyCollected = other->m_i32MoneyCollected;
  m_i32Score = other->m_i32Score;
  m_i32Counter = other->m_i32Counter;
  m_u8Progress = other->m_u8Progress;
  m_u8Progress2 = other->m_u8Progress2;
  m_u8Value = other->m_u8Value;
  m_u16SeriesBits1 = other->m_u16SeriesBits1;
  m_u16SeriesBits2 = other->m_u16SeriesBits2;
  m_u16ArticleBits = other->m_u16ArticleBits;
  m_u16BoughtBits = other->m_u16BoughtBits;
  m_u32Extra = other->m_u32Extra;
  m_u32PostCards = other->m_u32PostCards;
}

void CKZqPlayer::StoreCheckpoint() {
  // Refresh is overridden to call this method, so the base version must be named or the two would
  // call each other without end.
  CKPlayer::Refresh();
  const CKGameState* state = LevelState(m_pLevelObject);
  CKGameStructure* base = state ? state->GetStructure() : nullptr;
  // Without a level, or with a structure of another kind, the earlier resume value and byte
  // remain.
  if (!base || !base->IsKindOf(CKZqGameStructure::kTypeId)) return;
  const auto* structure = static_cast<const CKZqGameStructure*>(base);
  m_i32ResumeValue = structure->GetResumeValue();
  m_u8ResumeByte = structure->GetResumeByte();
}

// Adds unlocks without taking any away: bits are ORed in under their masks and the two progress
// values can rise but not fall. The exception is m_u8Value, which is overwritten by whatever the
// record holds.
void CKZqPlayer::MergeUnlocks(const CKZqUnlockRecord& record) {
  const CKZqGameManager* manager = ZqGameManager();
  // Without the game's manager there is no maximum to hold progress under.
  const std::uint8_t max1 = manager ? manager->m_u8MaxProgress : 0xFF;
  const std::uint8_t max2 = manager ? manager->m_u8MaxProgress2 : 0xFF;
  // A value above the maximum is ignored, not cut down to it. With a maximum of 5 and a progress
  // of 3, a record's 4 is taken and a record's 7 leaves 3.
  if (record.m_u8Progress <= max1 && record.m_u8Progress > m_u8Progress) m_u8Progress = record.m_u8Progress;
  if (record.m_u8Progress2 <= max2 && record.m_u8Progress2 > m_u8Progress2) m_u8Progress2 = record.m_u8Progress2;
  m_u8Value = record.m_u8Value;
  m_u16EventBits |= record.m_u16EventBits & kNineBits;
  m_u16SeriesBits1 |= record.m_u16SeriesBits1 & kNineBits;
  m_u16SeriesBits2 |= record.m_u16SeriesBits2 & kNineBits;
  m_u16CharacterBits |= record.m_u16CharacterBits & kTwelveBits;
  m_u16ArticleBits |= record.m_u16ArticleBits & kNineBits;
  // Article 0 counts as bought as soon as it is unlocked; the other articles set no bought bit
  // here.
  if (record.m_u16ArticleBits & 1u) m_u16BoughtBits |= 1u;
}

std::uint8_t CKZqPlayer::GetProgress() const {
  const CKZqGameManager* manager = ZqGameManager();
  if (manager && (manager->m_u32GameFlags & CKZqGameManager::kGameCompetition)) return manager->m_u8MaxProgress;
  return m_u8Progress;
}

void CKZqPlayer::GetCompletionCounts(std::uint32_t* freed, std::uint32_t* total) const {
  // Zeroed first, so that the caller reads 0 and 0 when the level isn't the game's own state.
  // Either pointer may be null.
  if (freed) *freed = 0;
  if (total) *total = 0;
  const CKGameState* state = LevelState(m_pLevelObject);
  if (state && state->IsKindOf(CKZqGameState::kTypeId))
    static_cast<const CKZqGameState*>(state)->GetCompletionCounts(freed, total);
}

void CKZqPlayer::SetElementByte(std::uint32_t index, std::uint8_t value) {
  if (index >= m_ElementBytes.Count()) {
    PC_LOG(Warn, kPlayerLog, "player: checkpoint byte %u outside the %u the game file gave; ignored", index,
           m_ElementBytes.Count());
    return;
  }
  m_ElementBytes[index] = value;
}

std::uint8_t CKZqPlayer::GetElementByte(std::uint32_t index) const {
  return index < m_ElementBytes.Count() ? m_ElementBytes[index] : 0;
}

bool CKZqPlayer::InsertRecord(std::uint32_t event, std::uint32_t rank, const float* items, std::uint8_t character,
                              const char16_t* name) {
  if (event >= CKZqRecordTables::kEvents || rank >= CKZqRecordTables::kRanks) return false;
  const std::uint32_t width = CKZqRecordTables::kRowWidths[event];
  // Runs from the bottom up, so each rank is copied down before it is overwritten. A result at
  // rank 2 moves 3 to 4, then 2 to 3. At rank 4 the loop doesn't run and the old entry is
  // replaced.
  for (std::uint32_t r = CKZqRecordTables::kRanks - 1; r > rank; --r) {
    std::copy_n(m_records.Row(r - 1, event), width, m_records.Row(r, event));
    CopyName(m_records.m_aszNames[r][event], m_records.m_aszNames[r - 1][event]);
    m_records.m_au8Characters[r][event] = m_records.m_au8Characters[r - 1][event];
  }
  float* row = m_records.Row(rank, event);
  // The items must hold the event's full row width, 8 floats for event 4 for example. A null
  // pointer stores zeros.
  for (std::uint32_t k = 0; k < width; ++k) row[k] = items ? items[k] : 0.0f;
  m_records.m_au8Characters[rank][event] = character;
  CopyName(m_records.m_aszNames[rank][event], name);
  if (CKZqGameManager* manager = ZqGameManager()) manager->m_u32GameFlags |= kFlagRecordEntered;
  return true;
}

void CKZqPlayer::GetNarrowName(std::uint32_t rank, std::uint32_t event,
                               char (&out)[CKZqRecordTables::kNameUnits]) const {
  // Clearing the whole buffer first gives an empty string for a bad rank or event, and terminates
  // a name of the full 11 units.
  std::fill(std::begin(out), std::end(out), '\0');
  if (rank >= CKZqRecordTables::kRanks || event >= CKZqRecordTables::kEvents) return;
  const char16_t* name = m_records.m_aszNames[rank][event];
  for (std::uint32_t i = 0; i < kMaxNameUnits && name[i]; ++i)
    out[i] = name[i] <= 0xFF ? static_cast<char>(static_cast<unsigned char>(name[i])) : '?';
}

bool CKZqPlayer::SizeElementBytes(std::uint16_t count) {
  // Storage grows in steps of 20 with at least one byte to spare: 45 bytes reserve 60, and 40 also
  // reserve 60. If the storage can't be had, the count stays as it was.
  if (count > m_ElementBytes.Capacity() && !m_ElementBytes.Reallocate((count / kElementStep + 1) * kElementStep)) {
    PC_LOG(Warn, kPlayerLog, "%s: no memory for %u checkpoint bytes", GetDebugName(), count);
    return false;
  }
  // A smaller count keeps the storage; bytes that come back into the count are cleared.
  m_ElementBytes.SetCount(count);
  return true;
}

// Reads into locals joined by &&, so the first failed read stops the rest and no profile field
// changes until the whole section is in. The order must match SaveProfile, as the stream carries
// no tags.
bool CKZqPlayer::LoadProfile(CKStream* stream) {
  std::int32_t resumeValue = 0, money = 0, collected = 0, counter = 0, score = 0;
  std::uint8_t resumeByte = 0, maxHealth = 0, progress = 0, progress2 = 0, value = 0;
  std::uint16_t series1 = 0, series2 = 0, characters = 0, articles = 0, bought = 0, count = 0;
  std::uint32_t extra = 0;
  bool ok = stream->ReadValue(&resumeValue) && stream->ReadValue(&resumeByte);
  ok = ok && stream->ReadValue(&maxHealth) && stream->ReadValue(&progress) && stream->ReadValue(&progress2);
  ok = ok && stream->ReadValue(&money) && stream->ReadValue(&collected) && stream->ReadValue(&counter) &&
       stream->ReadValue(&score);
  ok = ok && stream->ReadValue(&value) && stream->ReadValue(&series1) && stream->ReadValue(&series2) &&
       stream->ReadValue(&characters) && stream->ReadValue(&articles) && stream->ReadValue(&bought);
  ok = ok && stream->ReadValue(&extra) && stream->ReadValue(&count);
  // Checked before the list is sized, so a count the stream can't back changes nothing. The four
  // bytes of the post card word are included: a count of 100 needs 104 bytes left.
  if (ok && stream->GetRemaining() < static_cast<std::int32_t>(count) + static_cast<std::int32_t>(sizeof(m_u32PostCards))) {
    PC_LOG(Warn, kPlayerLog, "%s: %u checkpoint bytes and the post cards do not fit the profile at offset %d",
           GetDebugName(), count, stream->Tell());
    return false;
  }
  if (!ok) {
    PC_LOG(Warn, kPlayerLog, "%s: profile cut off at offset %d", GetDebugName(), stream->Tell());
    return false;
  }
  // From here on the checkpoint list is changed in place, ahead of the other fields, which wait
  // for the last read below.
  if (!SizeElementBytes(count)) return false;
  if (count && stream->Read(m_ElementBytes.Data(), count) != count) return false;
  std::uint32_t postCards = 0;
  if (!stream->ReadValue(&postCards)) return false;
  m_i32ResumeValue = resumeValue;
  m_u8ResumeByte = resumeByte;
  m_u8Health = kDefaultHealth;
  m_u8MaxHealth = maxHealth;
  m_u8Progress = progress;
  m_u8Progress2 = progress2;
  m_i32Money = money;
  m_i32MoneyCollected = collected;
  m_i32Counter = counter;
  m_i32Score = score;
  m_u8Value = value;
  m_u16SeriesBits1 = series1;
  m_u16SeriesBits2 = series2;
  // The character word is also part of the records section, so the section loaded last decides it.
  // The event word isn't read here.
  m_u16CharacterBits = characters;
  m_u16ArticleBits = articles;
  m_u16BoughtBits = bought;
  m_u32Extra = extra;
  m_u32PostCards = postCards;
  return true;
}

void CKZqPlayer::SaveProfile(CKStream* stream) const {
  stream->WriteValue(m_i32ResumeValue);
  stream->WriteValue(m_u8ResumeByte);
  stream->WriteValue(m_u8MaxHealth);
  stream->WriteValue(m_u8Progress);
  stream->WriteValue(m_u8Progress2);
  stream->WriteValue(m_i32Money);
  stream->WriteValue(m_i32MoneyCollected);
  stream->WriteValue(m_i32Counter);
  stream->WriteValue(m_i32Score);
  stream->WriteValue(m_u8Value);
  stream->WriteValue(m_u16SeriesBits1);
  stream->WriteValue(m_u16SeriesBits2);
  stream->WriteValue(m_u16CharacterBits);
  stream->WriteValue(m_u16ArticleBits);
  stream->WriteValue(m_u16BoughtBits);
  stream->WriteValue(m_u32Extra);
  // The count is stored in 16 bits. It is capped before use, so the number written and the number
  // of bytes that follow agree.
  const std::uint16_t count = static_cast<std::uint16_t>(std::min<std::uint32_t>(m_ElementBytes.Count(), 0xFFFF));
  stream->WriteValue(count);
  if (count) stream->Write(m_ElementBytes.Data(), count);
  stream->WriteValue(m_u32PostCards);
}

bool CKZqPlayer::ReadName(CKStream* stream, char16_t* slot) {
  std::int32_t count = 0;
  if (!stream->ReadValue(&count)) return false;
  // A count of -1 leaves the slot's present name alone, whereas a count of 0 goes on and empties
  // it.
  if (count == -1) return true;
  // Two bytes per unit must still be in the stream, which also bounds the loop below. The product
  // is taken in 64 bits because a large count doubled would overflow 32.
  if (count < -1 || static_cast<std::int64_t>(count) * 2 > stream->GetRemaining()) {
    PC_LOG(Warn, kPlayerLog, "%s: record name count %d at offset %d", GetDebugName(), count, stream->Tell());
    return false;
  }
  // Units past the slot are read and dropped.
  char16_t units[CKZqRecordTables::kNameUnits] = {};
  for (std::int32_t i = 0; i < count; ++i) {
    char16_t unit = 0;
    if (!stream->ReadValue(&unit)) return false;
    if (i < static_cast<std::int32_t>(kMaxNameUnits)) units[i] = unit;
  }
  CopyName(slot, units);
  return true;
}

bool CKZqPlayer::ReadRecordTables(CKStream* stream) {
  // The reads below go straight into m_records, so this copy is what a failure puts back.
  const CKZqRecordTables tables = m_records;  // a cut section leaves the tables as they were
  bool ok = true;
  for (std::int32_t r = CKZqRecordTables::kRanks - 1; ok && r >= 0; --r) {
    for (std::int32_t e = CKZqRecordTables::kEvents - 1; ok && e >= 0; --e) ok = ReadName(stream, m_records.m_aszNames[r][e]);
    for (std::uint32_t e = 0; ok && e < CKZqRecordTables::kEvents; ++e)
      ok = stream->ReadValue(&m_records.m_au8Characters[r][e]);
    for (std::uint32_t k = 0; ok && k < CKZqRecordTables::kRowTotal; ++k) ok = stream->ReadValue(&m_records.m_afValues[r][k]);
  }
  if (!ok) {
    PC_LOG(Warn, kPlayerLog, "%s: records section cut off at offset %d", GetDebugName(), stream->Tell());
    m_records = tables;
  }
  return ok;
}

// Mirrors ReadRecordTables: ranks and names run downwards, characters and values upwards. An empty
// name is written with count 0 and not -1, so that reading it back clears the slot.
void CKZqPlayer::WriteRecordTables(CKStream* stream) const {
  for (std::int32_t r = CKZqRecordTables::kRanks - 1; r >= 0; --r) {
    for (std::int32_t e = CKZqRecordTables::kEvents - 1; e >= 0; --e) {
      const char16_t* name = m_records.m_aszNames[r][e];
      const std::int32_t n = NameLength(name);
      stream->WriteValue(n);
      for (std::int32_t i = 0; i < n; ++i) stream->WriteValue(name[i]);
    }
    for (std::uint32_t e = 0; e < CKZqRecordTables::kEvents; ++e) stream->WriteValue(m_records.m_au8Characters[r][e]);
    for (std::uint32_t k = 0; k < CKZqRecordTables::kRowTotal; ++k) stream->WriteValue(m_records.m_afValues[r][k]);
  }
}

std::int32_t CKZqPlayer::Save(CKStream* stream, std::uint32_t mode) {
  CKPlayer::Save(stream, mode);
  switch (mode) {
    case kModeGameFile:
      // In this mode the count alone is stored; Load uses it to size the list.
      stream->WriteValue(static_cast<std::uint16_t>(std::min<std::uint32_t>(m_ElementBytes.Count(), 0xFFFF)));
      break;
    case kModeSaveProfile:
      SaveProfile(stream);
      break;
    case kModeSaveRecords:
      stream->WriteValue(m_u16CharacterBits);
      stream->WriteValue(m_u16EventBits);
      WriteRecordTables(stream);
      break;
    default:
      break;
  }
  return 1;
}

std::int32_t CKZqPlayer::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKPlayer::Load(stream, mode)) return 0;
  switch (mode) {
    case kModeGameFile: {
      std::uint16_t count = 0;
      if (!stream->ReadValue(&count)) {
        PC_LOG(Warn, kPlayerLog, "%s: checkpoint byte count cut off at offset %d", GetDebugName(), stream->Tell());
        return 0;
      }
      return SizeElementBytes(count) ? 1 : 0;
    }
    case kModeSaveProfile:
      return LoadProfile(stream) ? 1 : 0;
    case kModeSaveRecords: {
      std::uint16_t characters = 0, events = 0;
      if (!stream->ReadValue(&characters) || !stream->ReadValue(&events)) {
        PC_LOG(Warn, kPlayerLog, "%s: records section cut off at offset %d", GetDebugName(), stream->Tell());
        return 0;
      }
      // The two words read above are taken over after the tables succeed, so a failed section
      // leaves words and tables as they were.
      if (!ReadRecordTables(stream)) return 0;
      m_u16CharacterBits = characters;
      m_u16EventBits = events;
      return 1;
    }
    default:
      return 1;
  }
}
