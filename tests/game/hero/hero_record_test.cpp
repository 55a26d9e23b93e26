// The team's and the heroes' level records: both directions in both modes,
// and the records that fail their load.
#include <functional>
#include <string>

#include "hero_fixture.h"

using herotest::HeroFixture;

namespace {

// Drops the first bytes of a record. Loading takes the whole record, while the saved bytes are
// compared from the end of the base class's part, so the tests cut that part off. The offset must
// not exceed the size.
kwn::Bytes Tail(const kwn::Bytes& bytes, std::size_t from) { return kwn::Bytes(bytes.begin() + from, bytes.end()); }

}  // namespace

// MakeTeam loads the records, and saving must give back the same bytes, so a field that is read
// but not written, or written in another order, shows up here. The values checked afterwards catch
// errors that reading and writing share.
TEST_F(HeroFixture, AdventureTeamAndHeroesRoundTrip) {
  MakeTeam(0, 3);
  EXPECT_EQ(SaveOf(*m_pTeam), Tail(m_TeamBytes, herotest::kGroupBase));
  for (std::size_t i = 0; i < m_Heroes.size(); ++i)
    EXPECT_EQ(SaveOf(*m_Heroes[i]), Tail(m_HeroBytes[i], herotest::kHookBase)) << "hero " << i;
  // Counts and layouts come from the team's table for each kind.
  EXPECT_EQ(m_Heroes[2]->CountHotSpots(), 6);
  EXPECT_EQ(m_Heroes[2]->CountSpeedBands(), 4);
  EXPECT_EQ(m_Heroes[1]->GetLayerCount(), 3);
  EXPECT_FLOAT_EQ(m_Heroes[0]->Tuning(TuningValue::Gravity), -9.8f);
  // Entries of the same tuning table can be a float or a plain 32-bit word. This one is a mask, so
  // it is read through the word accessor and not through Tuning.
  EXPECT_EQ(m_Heroes[0]->TuningWordValue(TuningValue::PathClassMask), 0x80u);
  EXPECT_EQ(m_Heroes[0]->m_speedBands[3].m_u8Threshold, 120);
  EXPECT_FLOAT_EQ(m_Heroes[0]->m_jumps[1].m_fVerticalSpeed, 6.0f);
  EXPECT_EQ(m_Heroes[0]->m_hitTable[24].m_u16Damage, 24);
}

TEST_F(HeroFixture, CompetitionTeamAndHeroesRoundTrip) {
  // Mode 1 has twelve heroes. The list marks heroes 0 and 5 as leaders, and the loop below
  // compares those two and the last hero.
  MakeTeam(1, 12, {true, false, false, false, false, true});
  EXPECT_EQ(m_pTeam->GetHeroCount(), 12);
  EXPECT_EQ(SaveOf(*m_pTeam), Tail(m_TeamBytes, herotest::kGroupBase));
  for (std::size_t i : {0u, 5u, 11u})
    EXPECT_EQ(SaveOf(*m_Heroes[i]), Tail(m_HeroBytes[i], herotest::kHookBase)) << "hero " << i;
  // The counts depend on the mode as well as on the kind: the adventure hero checked above has 6
  // hot spots.
  EXPECT_EQ(m_Heroes[5]->CountHotSpots(), 19);
  EXPECT_EQ(m_Heroes[9]->CountEffectNodes(), 11);
}

TEST_F(HeroFixture, TeamTakesTheModeAsSoonAsAHeroIsRead) {
  m_pTeam = new CKGrpZqHero();
  // The team must have its reference before the hero's record is written, because the hero finds
  // its team through it. The team's own record is never loaded here, so the mode can come from the
  // hero alone.
  m_TeamRef = m_Refs.Name(m_pTeam);
  m_Heroes.push_back(new CKHkZqHero());
  kwn::KwnBytes bytes;
  herow::WriteHero(bytes, Spec(1, 7, 7));
  ASSERT_EQ(LoadFrom(*m_Heroes[0], bytes.Take()), 1);
  EXPECT_TRUE(m_pTeam->IsCompetitionTeam());
  EXPECT_EQ(m_Heroes[0]->CountVolumes(), 7);
  // A layer array exists even for a count of 0 in a table that had one.
  EXPECT_NE(m_Heroes[0]->m_blenderRefs, nullptr);
}

// One way to spoil a valid hero record. The change also gets the fixture, since one case needs a
// reference to an object that exists but is not a team.
struct BadHero {
  const char* m_pszReason;
  std::function<void(herow::HeroSpec&, HeroFixture&)> m_Change;
};

TEST_F(HeroFixture, BadHeroRecordsFailTheirLoad) {
  const BadHero cases[] = {
      {"stored hot-spot count", [](herow::HeroSpec& s, HeroFixture&) { s.m_ai16StoredCount[0] = 20; }},
      {"stored effect count", [](herow::HeroSpec& s, HeroFixture&) { s.m_ai16StoredCount[1] = 0; }},
      {"stored volume count", [](herow::HeroSpec& s, HeroFixture&) { s.m_ai16StoredCount[2] = 9; }},
      {"stored reset count", [](herow::HeroSpec& s, HeroFixture&) { s.m_ai16StoredCount[3] = 1; }},
      {"stored fifth count", [](herow::HeroSpec& s, HeroFixture&) { s.m_ai16StoredCount[4] = 4; }},
      {"stored layer count", [](herow::HeroSpec& s, HeroFixture&) { s.m_ai16StoredCount[5] = 2; }},
      {"team index", [](herow::HeroSpec& s, HeroFixture&) { s.m_u8TeamIndex = 3; }},
      {"leader index", [](herow::HeroSpec& s, HeroFixture&) { s.m_u8LeaderIndex = 3; }},
      {"team is not a hero team", [](herow::HeroSpec& s, HeroFixture& f) { s.m_Team = f.m_HeroRefs[1]; }},
      {"null team", [](herow::HeroSpec& s, HeroFixture&) { s.m_Team = kKwnNullRef; }},
      {"mode differs from earlier hero", [](herow::HeroSpec& s, HeroFixture&) { s.m_u8Mode = 1; }},
      {"kind above 3", [](herow::HeroSpec& s, HeroFixture&) { s.m_u8Kind = 4; }},
  };
  // The two good heroes loaded here fix the team's mode as adventure, which the case with a
  // differing mode relies on.
  MakeTeam(0, 2);
  for (const BadHero& c : cases) {
    // Each case starts from a fresh valid record and spoils one field, so a failed load points to
    // that field.
    herow::HeroSpec spec = Spec(0, 1, 0);
    c.m_Change(spec, *this);
    kwn::KwnBytes bytes;
    herow::WriteHero(bytes, spec);
    CKHkZqHero hero;
    EXPECT_EQ(LoadFrom(hero, bytes.Take()), 0) << c.m_pszReason;
  }
  // A record cut anywhere fails too, never reading past its end.
  const kwn::Bytes& whole = m_HeroBytes[1];
  // The cuts fall three bytes into the hero's own part, in the middle, and one byte before the
  // end, so even the last field has to be checked against the end of the data.
  for (std::size_t cut : {herotest::kHookBase + 3, whole.size() / 2, whole.size() - 1}) {
    CKHkZqHero hero;
    EXPECT_EQ(LoadFrom(hero, kwn::Bytes(whole.begin(), whole.begin() + cut)), 0) << "cut at " << cut;
  }
}

TEST_F(HeroFixture, BadTeamRecordsFailTheirLoad) {
  struct Case {
    const char* m_pszReason;
    std::function<void(herow::TeamSpec&)> m_Change;
  } cases[] = {
      {"hero count not the mode's", [](herow::TeamSpec& t) { t.m_i32HeroCount = 2; }},
      {"competition count in adventure", [](herow::TeamSpec& t) { t.m_i32HeroCount = 12; }},
      {"no slots per leader", [](herow::TeamSpec& t) { t.m_u8SlotsPerLeader = 0; }},
  };
  for (const Case& c : cases) {
    // The default spec is an adventure team. A count of 12 is valid in competition, so the second
    // case shows that the count is checked against the record's own mode.
    herow::TeamSpec spec;
    c.m_Change(spec);
    kwn::KwnBytes bytes;
    herow::WriteTeam(bytes, spec);
    CKGrpZqHero team;
    EXPECT_EQ(LoadFrom(team, bytes.Take()), 0) << c.m_pszReason;
  }
  herow::TeamSpec spec;
  kwn::KwnBytes bytes;
  herow::WriteTeam(bytes, spec);
  kwn::Bytes whole = bytes.Take();
  CKGrpZqHero team;
  // The record is unchanged apart from its last two bytes, so the missing end is what makes the
  // load fail.
  EXPECT_EQ(LoadFrom(team, kwn::Bytes(whole.begin(), whole.end() - 2)), 0);
}

TEST_F(HeroFixture, TeamLoadedAfterItsHeroesKeepsTheirMode) {
  m_pTeam = new CKGrpZqHero();
  m_TeamRef = m_Refs.Name(m_pTeam);
  CKHkZqHero hero;
  kwn::KwnBytes heroBytes;
  herow::WriteHero(heroBytes, Spec(1, 0, 0));
  // This load has to succeed first: it puts the team into competition mode, and the team's
  // adventure record below is then refused because it contradicts that.
  ASSERT_EQ(LoadFrom(hero, heroBytes.Take()), 1);
  herow::TeamSpec spec;  // adventure: the hero's arrays were sized by the competition table
  kwn::KwnBytes teamBytes;
  herow::WriteTeam(teamBytes, spec);
  EXPECT_EQ(LoadFrom(*m_pTeam, teamBytes.Take()), 0);
}
