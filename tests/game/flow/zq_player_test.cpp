// The game's player record: reset values, record tables, merges, copies and
// both save sections.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "game/flow/zq_player.h"
#include "tests/game/flow/zq_records_fixture.h"

namespace {

using zqtest::MemStream;
using Players = zqtest::Engine;

// Tables are indexed by rank first and event second, the reverse of InsertRecord's arguments.
// Returning a string makes the checks compare the text and not the pointers.
std::u16string Name(const CKZqPlayer& p, std::uint32_t rank, std::uint32_t event) {
  return p.GetRecords().m_aszNames[rank][event];
}

TEST_F(Players, ResetRecordsTable) {
  CKZqPlayer p;
  p.m_u16CharacterBits = 0xFFFF;
  p.m_u16EventBits = 0x01FF;
  p.ResetRecords();
  // The reset touches only the low 12 character bits: they become 0x011 while the top four stay,
  // so 0xFFFF turns into 0xF011.
  EXPECT_EQ(p.m_u16CharacterBits, 0xF011);
  EXPECT_EQ(p.m_u16EventBits, 0x0049);
  struct Case { std::uint32_t rank; const char16_t* name; std::uint8_t character; float value; };
  const Case cases[] = {{0, u"AAA", 4, 50}, {1, u"BBB", 0, 40}, {2, u"CCC", 8, 30}, {3, u"DDD", 3, 20}, {4, u"EEE", 11, 10}};
  for (const Case& c : cases) {
    for (std::uint32_t e = 0; e < CKZqRecordTables::kEvents; ++e) {
      EXPECT_EQ(Name(p, c.rank, e), c.name) << "rank " << c.rank << " event " << e;
      EXPECT_EQ(p.GetRecords().m_au8Characters[c.rank][e], c.character);
      const float* row = p.GetRecords().Row(c.rank, e);
      // Rows differ in width from event to event, so the check stops at the event's own width and
      // does not run into the next row.
      for (std::uint32_t k = 0; k < CKZqRecordTables::kRowWidths[e]; ++k) EXPECT_EQ(row[k], c.value);
    }
  }
  // Rank 2 of event 4: eight values starting at item 23 of the rank's 50.
  EXPECT_EQ(CKZqRecordTables::RowOffset(4), 21u);
  // A rank has 50 values in all, so a row starting at 45 leaves at most five for event 8.
  EXPECT_EQ(CKZqRecordTables::RowOffset(8), 45u);
}

TEST_F(Players, FieldResetValues) {
  CKZqPlayer p;
  EXPECT_EQ(p.m_i32ResumeValue, -1);
  EXPECT_EQ(p.m_u8Health, 12);
  EXPECT_EQ(p.m_u8MaxHealth, 12);
  EXPECT_EQ(p.m_i32Money, 1500);
  EXPECT_EQ(p.GetElementCapacity(), 20u);
  EXPECT_EQ(p.GetElementCount(), 0u);
  EXPECT_TRUE(p.IsKindOf(21516) && p.IsKindOf(6156) && p.IsKindOf(12));

  p.m_i32Money = 9;
  p.m_u8MaxHealth = 20;
  p.m_u16EventBits = 0x1FF;
  p.m_u16CharacterBits = 0xFFF;
  p.m_bUsed = 1;
  // A new game resets the player's own progress and money but not the unlock words. Those go back
  // to their start values only through ResetRecords.
  p.ResetForNewGame();
  EXPECT_EQ(p.m_i32Money, 1500);
  EXPECT_EQ(p.m_u8MaxHealth, 12);
  EXPECT_EQ(p.m_bUsed, 0);
  EXPECT_EQ(p.m_u16EventBits, 0x1FF) << "global unlock words stay";
  EXPECT_EQ(p.m_u16CharacterBits, 0xFFF);
}

TEST_F(Players, MergeUnlocks) {
  m_pManager->m_u8MaxProgress = 5;
  m_pManager->m_u8MaxProgress2 = 3;
  struct Case { std::uint8_t current, merged, expected; };
  // Merged progress counts only if it is above the current value and not above the manager's
  // maximum of 5. The maximum itself is allowed, as the second progress value of 3 below shows.
  const Case cases[] = {{2, 4, 4}, {2, 6, 2} /* above the maximum */, {4, 3, 4} /* below the current */};
  for (const Case& c : cases) {
    CKZqPlayer p;
    p.m_u8Progress = c.current;
    CKZqUnlockRecord r;
    r.m_u8Progress = c.merged;
    p.MergeUnlocks(r);
    EXPECT_EQ(p.m_u8Progress, c.expected) << int(c.current) << " merged with " << int(c.merged);
  }
  CKZqPlayer p;
  CKZqUnlockRecord r;
  r.m_u8Progress2 = 3;
  r.m_u8Value = 7;
  // An article that is granted is also marked as bought, so one merged bit appears in both words.
  r.m_u16ArticleBits = 0x0001;
  r.m_u16EventBits = 0xFE00 | 0x0002;
  // The top four bits are cut off before merging: 0xF002 adds only 0x002 to the starting 0x011,
  // which gives 0x013.
  r.m_u16CharacterBits = 0xF002;
  p.MergeUnlocks(r);
  EXPECT_EQ(p.m_u8Progress2, 3);
  EXPECT_EQ(p.m_u8Value, 7);
  EXPECT_EQ(p.m_u16ArticleBits, 1);
  EXPECT_EQ(p.m_u16BoughtBits, 1);
  EXPECT_EQ(p.m_u16EventBits, 0x0049 | 0x0002) << "bits above 8 are not merged";
  EXPECT_EQ(p.m_u16CharacterBits, 0x0011 | 0x0002);
}

TEST_F(Players, ProgressAnswersTheMaximumInTwoPlayerSeries) {
  CKZqPlayer p;
  p.m_u8Progress = 2;
  m_pManager->m_u8MaxProgress = 9;
  EXPECT_EQ(p.GetProgress(), 2);
  // With this flag set GetProgress answers the manager's maximum, so code that needs the player's
  // own value has to read the field.
  m_pManager->m_u32GameFlags |= 0x80000;
  EXPECT_EQ(p.GetProgress(), 9);
}

TEST_F(Players, CopyFromKeepsGlobalWordsAndTablesAndCopiesCommonBytes) {
  MemStream sizes;
  // Two size records stand one behind the other in a single stream, which is rewound once. The
  // first load takes the count 3 and the second the count 5.
  sizes.Put(kKwnNullRef).Put(std::uint16_t{3}).Put(kKwnNullRef).Put(std::uint16_t{5});
  CKZqPlayer from, to;
  CKStream* s = sizes.Rewind();
  ASSERT_EQ(from.Load(s, kModeGameFile), 1);
  ASSERT_EQ(to.Load(s, kModeGameFile), 1);
  for (std::uint32_t i = 0; i < 3; ++i) from.SetElementByte(i, 1);
  // Byte 4 lies beyond the source's three bytes and is set beforehand to show that the copy clears
  // it. The target keeps its own count of 5.
  to.SetElementByte(4, 1);
  from.m_i32Money = 77;
  from.m_u8MaxHealth = 30;
  from.m_u16BoughtBits = 0x1FF;
  from.m_u16EventBits = 0x1FF;
  from.m_u16CharacterBits = 0xFFF;
  from.InsertRecord(0, 0, nullptr, 1, u"ZZZ");
  to.CopyFrom(&from);
  EXPECT_EQ(to.m_i32Money, 77);
  EXPECT_EQ(to.m_u8MaxHealth, 30);
  EXPECT_EQ(to.m_u16BoughtBits, 0x1FF);
  EXPECT_EQ(to.m_u16EventBits, 0x0049);
  EXPECT_EQ(to.m_u16CharacterBits, 0x0011);
  EXPECT_EQ(Name(to, 0, 0), u"AAA");
  EXPECT_EQ(to.GetElementCount(), 5u);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(to.GetElementByte(i), i < 3 ? 1 : 0) << "byte " << i;
}

TEST_F(Players, ElementBytesOutsideTheCountAreIgnored) {
  CKZqPlayer p;
  // A new player has room for 20 bytes but a count of 0. The count is the limit, so this write
  // does nothing.
  p.SetElementByte(0, 1);
  EXPECT_EQ(p.GetElementByte(0), 0);
  EXPECT_EQ(p.GetElementCount(), 0u);
}

TEST_F(Players, ProfileRoundTripsByteExact) {
  CKZqPlayer p;
  MemStream sizes;
  sizes.Put(kKwnNullRef).Put(std::uint16_t{25});
  ASSERT_EQ(p.Load(sizes.Rewind(), kModeGameFile), 1);
  EXPECT_EQ(p.GetElementCapacity(), 40u) << "grown to (25 / 20 + 1) x 20";
  p.m_i32ResumeValue = 7;
  p.m_u8ResumeByte = 2;
  p.m_u8MaxHealth = 20;
  p.m_u8Health = 3;
  p.m_i32Counter = 0x11111111;
  p.m_i32Score = 0x22222222;
  p.m_u32PostCards = 0x8001;
  p.SetElementByte(24, 1);
  MemStream out;
  ASSERT_EQ(p.Save(out.Get(), kModeSaveProfile), 1);
  // The sum is 79 bytes. The fixed part ends at offset 48, where the 16-bit element count stands,
  // followed by the 25 element bytes and the 4 bytes of post cards.
  ASSERT_EQ(out.Size(), 9 + 4 + 1 + 1 + 1 + 1 + 16 + 1 + 10 + 4 + 2 + 25 + 4);
  const std::uint8_t* d = out.Data();
  EXPECT_EQ(d[13], 2) << "resume byte";
  EXPECT_EQ(d[14], 20) << "maximum health before the progress bytes";
  std::int32_t counter = 0;
  // The block of four 32-bit values starts at offset 17, so offset 25 is the third of them.
  std::memcpy(&counter, d + 25, 4);
  EXPECT_EQ(counter, 0x11111111) << "counter before the score";

  CKZqPlayer q;
  ASSERT_EQ(q.Load(out.Rewind(), kModeSaveProfile), 1);
  // Current health is not part of the profile: p had 3, but q shows the reset value 12.
  // RestoreHealth then fills it to the loaded maximum, and saving again still gives the same
  // bytes.
  EXPECT_EQ(q.m_u8Health, 12);
  EXPECT_EQ(q.m_u8MaxHealth, 20);
  q.RestoreHealth(0);
  EXPECT_EQ(q.m_u8Health, 20);
  EXPECT_EQ(q.GetElementCount(), 25u);
  EXPECT_EQ(q.GetElementByte(24), 1);
  MemStream again;
  q.Save(again.Get(), kModeSaveProfile);
  ASSERT_EQ(again.Size(), out.Size());
  EXPECT_EQ(std::memcmp(again.Data(), out.Data(), out.Size()), 0);

  CKZqPlayer empty;
  MemStream e;
  empty.Save(e.Get(), kModeSaveProfile);
  ASSERT_EQ(e.Size(), 9 + 39 + 2 + 4);
  EXPECT_EQ(e.Data()[48], 0);
  EXPECT_EQ(e.Data()[49], 0) << "an empty list is a u16 0, then the post cards";
}

TEST_F(Players, ShortProfileFailsAndLeavesTheRecord) {
  CKZqPlayer p;
  p.m_u8MaxHealth = 20;
  MemStream out;
  p.Save(out.Get(), kModeSaveProfile);
  // The element count claims more bytes than the section holds.
  out.Cut(9 + 39);
  out.Get()->Seek(0, kSeekEnd);
  out.Put(std::uint16_t{30});
  CKZqPlayer q;
  // The lengths must be checked before anything is stored: the maximum health of 20 can be read
  // from the stream, yet q keeps its 12.
  EXPECT_EQ(q.Load(out.Rewind(), kModeSaveProfile), 0);
  EXPECT_EQ(q.m_u8MaxHealth, 12);
  EXPECT_EQ(q.GetElementCount(), 0u);
}

TEST_F(Players, RecordsRoundTripRankFourFirst) {
  CKZqPlayer p;
  const float items[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  p.InsertRecord(8, 4, items, 6, u"LAST");
  p.m_u16CharacterBits = 0x0FFF;
  MemStream out;
  ASSERT_EQ(p.Save(out.Get(), kModeSaveRecords), 1);
  // 4 + per rank: 9 names, 9 characters, 50 floats.
  std::int32_t namesBytes = 0;
  // A name is a 32-bit length and two bytes per unit. 44 names of three units take 10 bytes each
  // and LAST takes 12, so the names need 452 bytes and the whole section 4 + 452 + 5 x 209 = 1501.
  for (std::uint32_t r = 0; r < 5; ++r)
    for (std::uint32_t e = 0; e < 9; ++e) namesBytes += 4 + 2 * (r == 4 && e == 8 ? 4 : 3);
  ASSERT_EQ(out.Size(), 4 + namesBytes + 5 * (9 + 200));
  std::int32_t firstCount = 0;
  std::memcpy(&firstCount, out.Data() + 4, 4);
  EXPECT_EQ(firstCount, 4) << "the first name is rank 4's of event 8";

  CKZqPlayer q;
  // The word is cleared first so that the value found after the load can only come from the
  // section.
  q.m_u16CharacterBits = 0;
  ASSERT_EQ(q.Load(out.Rewind(), kModeSaveRecords), 1);
  EXPECT_EQ(q.m_u16CharacterBits, 0x0FFF);
  const CKZqRecordTables& a = p.GetRecords();
  const CKZqRecordTables& b = q.GetRecords();
  // The comparison covers the whole fixed-size name slots, so the units behind the end of each
  // name have to match as well.
  EXPECT_EQ(std::memcmp(a.m_aszNames, b.m_aszNames, sizeof(a.m_aszNames)), 0);
  EXPECT_EQ(std::memcmp(a.m_au8Characters, b.m_au8Characters, sizeof(a.m_au8Characters)), 0);
  EXPECT_EQ(std::memcmp(a.m_afValues, b.m_afValues, sizeof(a.m_afValues)), 0);
  char narrow[12];
  q.GetNarrowName(4, 8, narrow);
  EXPECT_STREQ(narrow, "LAST");
}

TEST_F(Players, RecordNamesLongNoneAndBad) {
  auto section = [](MemStream& s, std::int32_t firstCount, std::int32_t units) {
    // Names are stored from rank 4, event 8 downwards, so the one given here belongs to that slot.
    // All the others get length -1, which keeps the name already there.
    s.Put(std::uint16_t{0x11}).Put(std::uint16_t{0x49}).Put(firstCount);
    for (std::int32_t i = 0; i < units; ++i) s.Put(static_cast<char16_t>(u'a' + i));
    for (std::uint32_t r = 0; r < 5; ++r) {
      // The first pass starts at 1 because its first name has already been written above.
      for (std::uint32_t e = (r == 0 ? 1 : 0); e < 9; ++e) s.Put(std::int32_t{-1});
      for (std::uint32_t e = 0; e < 9; ++e) s.Put(std::uint8_t{1});
      for (std::uint32_t k = 0; k < 50; ++k) s.Put(1.0f);
    }
  };
  {
    MemStream s;
    section(s, 14, 14);
    CKZqPlayer p;
    ASSERT_EQ(p.Load(s.Rewind(), kModeSaveRecords), 1);
    EXPECT_EQ(Name(p, 4, 8), u"abcdefghijk") << "units past 11 are dropped";
    EXPECT_EQ(Name(p, 3, 8), u"DDD") << "-1 leaves the name";
    // The three dropped units are still read from the stream; otherwise the characters and values
    // behind them would be read from the wrong place.
    EXPECT_EQ(s.Get()->GetRemaining(), 0);
  }
  {
    MemStream s;
    section(s, -2, 0);
    CKZqPlayer p;
    // Of the negative lengths only -1 has a meaning here. A length of -2 fails the load, and the
    // table keeps its names.
    EXPECT_EQ(p.Load(s.Rewind(), kModeSaveRecords), 0);
    EXPECT_EQ(Name(p, 4, 8), u"EEE");
    EXPECT_EQ(p.m_u16CharacterBits, 0x0011);
  }
}

TEST_F(Players, InsertRecordMovesRanksDown) {
  CKZqPlayer p;
  const float items[5] = {9, 9, 9, 9, 9};
  // The arguments are event 3, rank 1, the row's values, character 2 and the name. Ranks 1 to 3 of
  // that event move down by one, each with its name, character and values.
  ASSERT_TRUE(p.InsertRecord(3, 1, items, 2, u"NEW"));
  EXPECT_EQ(Name(p, 0, 3), u"AAA");
  EXPECT_EQ(Name(p, 1, 3), u"NEW");
  EXPECT_EQ(Name(p, 2, 3), u"BBB");
  EXPECT_EQ(Name(p, 4, 3), u"DDD") << "rank 4's entry falls out";
  // Character 0 and the value 40 came with BBB from rank 1, so the whole entry has moved and not
  // just its name.
  EXPECT_EQ(p.GetRecords().m_au8Characters[2][3], 0);
  EXPECT_EQ(p.GetRecords().Row(1, 3)[4], 9.0f);
  EXPECT_EQ(p.GetRecords().Row(2, 3)[0], 40.0f);
  EXPECT_EQ(p.GetRecords().Row(1, 4)[0], 40.0f) << "other events untouched";
  // A successful insert also raises flag 0x40000 in the manager's game flags.
  EXPECT_NE(m_pManager->m_u32GameFlags & 0x40000, 0u);
  // Events run from 0 to 8, so 9 is refused before any table is touched.
  EXPECT_FALSE(p.InsertRecord(9, 0, items, 0, u"X"));
}

}  // namespace
