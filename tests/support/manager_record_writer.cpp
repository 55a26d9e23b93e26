/*
 * Writes the two records of the game manager, one for the game file and one for the level, from
 * structs that hold their fields. Both are flat runs of fields in a fixed order, so one field left
 * out would shift all that follow. Some tables are stored from the last entry to the first, and
 * the loops below keep those directions apart.
 */
#include "tests/support/manager_record_writer.h"

namespace kwn {

namespace {

void WriteList(KwnBytes& out, const std::vector<KwnObjectRef>& refs) { out.RefList(refs); }

// The test runs before the decrement, so the unsigned index goes from 8 down to 0 and stops
// without wrapping.
void WriteEventMajor(KwnBytes& out, const std::array<KwnObjectRef, 9>& refs) {
  for (std::size_t e = refs.size(); e-- > 0;) out.Ref(refs[e]);  // event 8 first
}

}  // namespace

// Makes each reference in these tables null, so a test sets only those it needs.
GameManagerLevelRecord::GameManagerLevelRecord() {
  m_Screens.fill(kKwnNullRef);
  m_HudPanels.fill(kKwnNullRef);
  for (auto* refs : {&m_EventTexts, &m_EventMenuTexts, &m_EventObjects, &m_EventScenes, &m_EventHooks})
    refs->fill(kKwnNullRef);
  m_SequenceRefs.fill(kKwnNullRef);
}

Bytes WriteGameManagerFileRecord(const GameManagerFileRecord& r) {
  KwnBytes out;
  out.I32(r.m_i32FirstLevel).Ref(r.m_DefaultObject);
  for (const KwnObjectRef player : r.m_Players) out.Ref(player);
  // This list carries its length, unlike the players above, which are written without a count.
  out.U32(static_cast<std::uint32_t>(r.m_ClaimPrecedence.size()));
  for (const std::uint32_t classId : r.m_ClaimPrecedence) out.U32(classId);
  out.Ref(r.m_FrontEndLevel).Ref(r.m_IntroVideo).Ref(r.m_IntroVideo2).Ref(r.m_EndVideo);
  WriteList(out, r.m_Objects);
  for (const std::uint32_t variable : r.m_TextVariables) out.U32(variable);
  out.Ref(r.m_FadeVideo);
  for (const std::uint8_t action : r.m_ActionTable) out.U8(action);
  out.U8(r.m_u8ActionB).U8(r.m_u8ActionC);
  return out.Take();
}

Bytes WriteGameManagerLevelRecord(const GameManagerLevelRecord& r) {
  KwnBytes out;
  for (const KwnObjectRef group : r.m_Groups) out.Ref(group);
  WriteList(out, r.m_OnLevelStart);
  WriteList(out, r.m_OnLevelRestart);
  out.Ref(r.m_TextBank);
  for (const KwnObjectRef screen : r.m_Screens) out.Ref(screen);
  for (const KwnObjectRef panel : r.m_HudPanels) out.Ref(panel);
  out.Ref(r.m_ScreenFade);
  for (const KwnObjectRef cursor : r.m_Cursors) out.Ref(cursor);
  for (const KwnObjectRef cursor : r.m_Cursors2) out.Ref(cursor);
  out.Ref(r.m_PauseTintFx).Ref(r.m_PauseTint);
  // A zero count stands for an empty list.
  for (int i = 0; i < 3; ++i) out.U32(0);  // event lists A, B, C

  // HUD part: 4 floats, byte, 7 floats, byte, 6 floats, byte, float.
  const auto& f = r.m_HudFloats;
  // k runs on through all the groups: floats 0 to 3, 4 to 10, 11 to 16, then 17, with a byte
  // between each two groups.
  std::size_t k = 0;
  for (int i = 0; i < 4; ++i) out.F32(f[k++]);
  out.U8(r.m_HudBytes[0]);
  for (int i = 0; i < 7; ++i) out.F32(f[k++]);
  out.U8(r.m_HudBytes[1]);
  for (int i = 0; i < 6; ++i) out.F32(f[k++]);
  out.U8(r.m_HudBytes[2]);
  out.F32(f[k++]);
  out.Ref(r.m_ComboSparks);
  for (std::size_t t = r.m_Textures.size(); t-- > 0;) out.ShortString(r.m_Textures[t]);

  // Level part.
  for (const KwnObjectRef text : r.m_Texts) out.Ref(text);
  for (int i = 0; i < 9 + 6; ++i) out.U32(0);  // nine quit lists, six extra lists
  WriteEventMajor(out, r.m_EventTexts);
  WriteEventMajor(out, r.m_EventMenuTexts);
  for (const std::uint32_t word : r.m_ValueRows) out.U32(word);
  // Only the groups are reversed, not the words in them: words 30 to 44 go first, then 15 to 29,
  // then 0 to 14.
  for (std::size_t g = 3; g-- > 0;)
    for (std::size_t w = 0; w < 15; ++w) out.U32(r.m_ExtraRows[g * 15 + w]);
  // Rank 4 is written first, and within a rank event 8 first, but its characters and values run
  // forwards.
  for (std::size_t rank = 5; rank-- > 0;) {
    for (std::size_t e = 9; e-- > 0;) {
      // A name that is not set becomes -1 in place of the string, which keeps it distinct from one
      // that is set but empty.
      const auto& name = r.m_Names[rank][e];
      if (name)
        out.WideString(*name);
      else
        out.I32(-1);
    }
    for (const std::uint8_t character : r.m_Characters[rank]) out.U8(character);
    for (const float value : r.m_Values[rank]) out.F32(value);
  }
  for (const KwnObjectRef object : r.m_EventObjects) out.Ref(object);  // event 0 first
  WriteEventMajor(out, r.m_EventScenes);
  WriteEventMajor(out, r.m_EventHooks);
  for (const float target : r.m_Targets) out.F32(target);
  const auto& s = r.m_SequenceRefs;
  const auto& v = r.m_SequenceFloats;
  // The 13 references and 6 floats are interleaved, so the index order alone doesn't show the
  // layout: v[0] and v[1] sit between s[3] and s[4].
  out.Ref(s[0]).Ref(s[1]).Ref(s[2]).Ref(s[3]).F32(v[0]).F32(v[1]).Ref(s[4]).F32(v[2]).F32(v[3]).F32(v[4]);
  out.Ref(s[5]).Ref(s[6]).Ref(s[7]).F32(v[5]).Ref(s[8]).Ref(s[9]).Ref(s[10]);
  out.Ref(s[11]).Ref(s[12]).Ref(r.m_MenuSounds);
  return out.Take();
}

}  // namespace kwn
