#pragma once
// CKHkZqSoundActivator: the mechanism of note sequences that the musical fight drives
// (family 2, class 124). Stand-in until the mechanism is built: it holds its sequences
// (notes 1-20; a note's group is (note - 1) / 4), the selected one, the progress and the
// setback; started with an owner and a hero, it shows the sequence on the hero's
// sound-activator panel (the game manager's entries 8 and 9 for players 1 and 2, entry 3 for
// none), fills its player's slot in the level's enemy group until it stops (the group tells it
// of the hits in a rhythm-colour fight zone, OnNoteHit), hears the notes its hero strikes
// (OnNoteStruck, from the owner) and calls its owner's OnCorrectNote, OnWrongNote and
// OnSequenceComplete. It plays no melody, so it is never busy
// longer than the call. docs/events.md describes its record. Main thread only.

#include <cstdint>
#include <vector>

#include "game/mechanisms/meca_hook.h"

class CKHkZqEnemy;
class CKHkZqSoundActivator;
class CKZqInGameSoundActivator;

// What the owner of a running activator hears.
class IKZqSoundActivatorOwner {
 public:
  virtual void OnCorrectNote(CKHkZqSoundActivator* activator) = 0;
  virtual void OnWrongNote(CKHkZqSoundActivator* activator) = 0;
  virtual void OnSequenceComplete(CKHkZqSoundActivator* activator) = 0;

 protected:
  ~IKZqSoundActivatorOwner() = default;
};

class CKHkZqSoundActivator : public CKHkMeca {
  K_CLASS(CKHkZqSoundActivator, CKHkMeca, kFamilyHook, 124)
 public:
  static_assert(kTypeId == 7938);
  static constexpr std::uint32_t kFlagActive = 1u << 3, kFlagBusy = 1u << 10;
  static constexpr std::uint8_t kMaxNotes = 32;
  static constexpr std::uint8_t kNoGroup = 0xFF;

  // After the hook's: u8 sequence count, each sequence a u8 note count (at most 32) and its notes
  // (u8 each), then the u8 setback. 0, logged, for a record cut short or a count too large.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  // Starts the selected sequence for the hero, the owner hearing it; its panel (opened when
  // closed) shows it.
  void Start(IKZqSoundActivatorOwner* owner, CKObject* hero);
  // (note - 1) / 4 of that step of the selected sequence; kNoGroup beyond it.
  std::uint8_t GetNoteGroup(std::uint32_t step) const;
  void HidePrompt();
  // The panel's prompt is open; a panel without a clip, or whose clip never tells it of its
  // prompt, counts as open while the activator runs.
  bool IsPromptActive();
  // Stopped: it hears no more notes and leaves its slot in the enemy group.
  void Stop();
  // Its hero struck an enemy: the enemy's note group against the needed one.
  void OnNoteStruck(CKObject* hero, CKHkZqEnemy* enemy);
  // The enemy group's word of a hit an enemy took in a rhythm-colour fight zone: the enemy's
  // colour, whether its kind is 1 or 3, where the striker stood and the striker. Only a strike by
  // the activator's own hero counts; the colour is the note group it struck.
  void OnNoteHit(std::uint32_t colour, bool kindFlag, const CKVector3& position, CKObject* striker);

  std::uint8_t GetLength() const;
  CKObject* GetHero() const { return m_pHero; }
  bool IsBusy() const { return (m_u32ActivatorFlags & kFlagBusy) != 0; }

  std::vector<std::vector<std::uint8_t>> m_Sequences;
  std::uint8_t m_u8Selected = 0;
  std::uint8_t m_u8Progress = 0;
  float m_fTime = 0.0f;
  std::uint8_t m_u8Setback = 1;
  std::uint32_t m_u32ActivatorFlags = 0;
  // The player whose panel shows it (0, 1; 255 the default panel).
  std::uint8_t m_u8Player = 255;

 private:
  CKZqInGameSoundActivator* Panel() const;
  void HearNote(std::uint32_t group);
  IKZqSoundActivatorOwner* m_pOwner = nullptr;
  CKObject* m_pHero = nullptr;
};
