#pragma once
// The localised texts. A text object is created by the game file; its
// characters live in one of CLocManager's pools (the text pool, or the TRC
// pool for the platform-requirement messages) and are set by CLocManager's
// load of the global localisation file. A text never owns its characters.

#include <cstddef>
#include <cstdint>

#include "core/game/loc_text_base.h"

class CKLocSpeaker;

class CKLocText : public CKLocTextBase {
  K_CLASS(CKLocText, CKLocTextBase, kFamilyLogic, 416)
 public:
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ClearLoaded() override;

  // The text while the localisation manager's texts are loaded; the empty text
  // otherwise and for a text stored empty. Never null.
  const char16_t* GetText() const;
  // Copies GetText into `capacity` units (terminator included); null when capacity is 0.
  char16_t* CopyText(char16_t* destination, std::size_t capacity) const;

  // Points the text into a pool of the localisation manager (null: no text).
  void SetText(const char16_t* text) { m_pText = text; }
  const char16_t* GetTextPointer() const { return m_pText; }

 private:
  const char16_t* m_pText = nullptr;  // into a CLocManager pool; not owned
};

class CKStdText : public CKLocText {
  K_CLASS(CKStdText, CKLocText, kFamilyLogic, 418)
 public:
  // Mode 1 adds the speaker's reference after the identified object's block.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ClearLoaded() override;

  CKLocSpeaker* GetSpeaker() const { return m_pSpeaker; }

 private:
  CKLocSpeaker* m_pSpeaker = nullptr;
};

// A platform-requirement message, found through CLocManager::FindText by numeric id.
class CKTrcText : public CKLocText {
  K_CLASS(CKTrcText, CKLocText, kFamilyLogic, 417)
};
