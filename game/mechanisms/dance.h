#pragma once
// CKHkZqDDR: the dance mechanism, as far as the rhythm panels use it. Stand-in until the
// mechanisms are built: it keeps the travel length of a note, the lateness tolerance and, per
// note kind, the note object (two flag bytes and the effect key of its icons) and the effect
// data; it counts Begin and AwardCombo and keeps the last marker offset. Its enabled flag is
// the separation state the separation manager writes in the two-player game. Main thread only.

#include <cstdint>

#include "game/mechanisms/meca_hook.h"

class CKFxData;

class CKHkZqDDR : public CKHkMeca {
  K_CLASS(CKHkZqDDR, CKHkMeca, kFamilyHook, 146)
 public:
  static_assert(kTypeId == 9346);
  static constexpr std::uint32_t kMaxKinds = 8;

  // What a note of one kind shows: its icons are the effect service's nodes of this type and key.
  struct NoteObject {
    std::uint8_t m_au8Flags[2] = {};
    std::int32_t m_i32NodeTypeId = 0;
    std::uint8_t m_u8EventKey = 0;
  };

  virtual void Begin() { ++m_u32Begun; }
  virtual void AwardCombo() { ++m_u32CombosAwarded; }
  virtual void SetMarkerOffset(float x, float y) {
    m_afMarker[0] = x;
    m_afMarker[1] = y;
  }
  // The separation manager's word: the heroes stand apart (set) or together (cleared).
  void SetEnabled(bool on) { m_u8Enabled = on ? 1 : 0; }
  bool IsEnabled() const { return m_u8Enabled != 0; }
  // Kind k's note object, null beyond the kinds.
  NoteObject* GetNoteObject(std::uint32_t kind) { return kind < m_u32KindCount ? &m_aNotes[kind] : nullptr; }
  CKFxData* GetEffectData(std::uint32_t kind) const { return kind < m_u32KindCount ? m_apEffectData[kind] : nullptr; }

  float m_fTravelLength = 0.0f;
  float m_fTolerance = 0.0f;
  std::uint32_t m_u32KindCount = 0;
  NoteObject m_aNotes[kMaxKinds];
  CKFxData* m_apEffectData[kMaxKinds] = {};
  std::uint32_t m_u32Begun = 0;
  std::uint32_t m_u32CombosAwarded = 0;
  float m_afMarker[2] = {};
  std::uint8_t m_u8Enabled = 0;
};
