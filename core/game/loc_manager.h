#pragma once
// CLocManager: the localisation manager. Owns the text pools of the current
// language, the language table of the global localisation file, the text
// variables that texts may show, and the table of platform-requirement
// ("TRC") texts found by numeric id. Main thread only.
//
// The game file (mode 1) gives the structure: variables, the text objects in
// the order the global localisation file fills them, and the TRC ids. The
// global localisation file (mode 3) fills the pools; the texts point into them.
//
// Text pool:  unit 0 is 0, then each text's units, each ending with a zero unit.
// TRC pool:   "-NO TRC DEFINED-" and its zero, then each TRC text likewise.
// Both pools keep one spare unit per text so that a stored text that lacks its
// terminating zero still ends inside its own pool.

#include <cstddef>
#include <cstdint>

#include "core/objects/object.h"

class CKLocText;
class CKTrcText;

class CLocManager : public CKObject {
  K_CLASS(CLocManager, CKObject, kFamilyLogic, 59)
 public:
  static constexpr std::uint32_t kTrcBucketCount = 37;
  static constexpr std::uint32_t kVariableGrowth = 5;
  static constexpr char16_t kNoTrcText[] = u"-NO TRC DEFINED-";
  static constexpr std::uint32_t kNoTrcUnits = sizeof(kNoTrcText) / sizeof(char16_t);  // with its zero

  CLocManager();
  ~CLocManager() override;

  // Frees both pools, the default TRC text and the variables, and forgets the
  // game file's text objects, which are unloaded with it.
  void OnUnload() override;
  // Mode 1: game-file structure; mode 3: the texts of a language; other modes
  // read nothing. Answers 1, or 0 (logged) for a cut-off or inconsistent record.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  bool IsTableOwned() const override { return false; }
  virtual void OnTextsLoaded(void* argument, std::uint32_t flag);
  // Clears the texts-loaded byte and frees both pools.
  virtual void OnTextsReleased();

  // The TRC text of `id`; the default "-NO TRC DEFINED-" text for an unknown id
  // (null only before the game file gave the structure).
  CKLocText* FindText(std::uint32_t id) const;

  // Variables: index of the variable whose name hash is HashString(name), -1
  // when none has it or the name is null.
  std::int32_t FindVariable(const char* name) const;
  std::uint32_t GetVariable(std::int32_t index) const;  // 0 out of range
  std::uint32_t GetVariableCount() const { return m_u32VariableCount; }
  // False out of range or for an unknown name. A changed value asks the 2D
  // manager to refresh its texts.
  bool SetVariable(std::int32_t index, std::uint32_t value);
  bool SetVariableByName(const char* name, std::uint32_t value);

  // The language whose system-language code is the system language (the last
  // such); else the last whose code is the "other languages" code 1; else 0.
  std::uint16_t ChooseLanguage() const;
  std::int32_t GetAudioLanguage() const { return MapAudioLanguage(m_u16CurrentLanguage); }
  // The audio-language table's entry for the index; the index itself when the
  // index or its entry lies outside the language count (entry -1 included).
  std::int32_t MapAudioLanguage(std::uint32_t index) const;

  std::uint16_t GetLanguageCount() const { return m_u16LanguageCount; }
  std::uint16_t GetCurrentLanguage() const { return m_u16CurrentLanguage; }
  void SetCurrentLanguage(std::uint16_t language) { m_u16CurrentLanguage = language; }
  bool AreTextsLoaded() const { return m_bTextsLoaded != 0; }
  // Code of the system's language in the built-in table; taken at construction.
  std::uint32_t GetSystemLanguage() const { return m_u32SystemLanguage; }
  void SetSystemLanguage(std::uint32_t code) { m_u32SystemLanguage = code; }

  std::uint32_t GetTextCount() const { return m_u32TextCount; }
  CKLocText* GetTextObject(std::uint32_t index) const { return index < m_u32TextCount ? m_ppTexts[index] : nullptr; }
  std::uint32_t GetTrcCount() const { return m_u32TrcCount; }
  CKTrcText* GetDefaultTrcText() const { return m_pDefaultTrcText; }

 private:
  struct TrcEntry {
    std::uint32_t id;
    CKLocText* text;  // may be null when the game file's reference named nothing
    TrcEntry* next;
  };
  struct Variable {
    std::uint32_t value;
    std::uint32_t nameHash;
  };

  std::int32_t LoadStructure(CKStream* stream);
  std::int32_t LoadLanguage(CKStream* stream);
  bool ReadLanguageTables(CKStream* stream);
  bool ReadTextPool(CKStream* stream);
  bool ReadTrcPool(CKStream* stream);
  TrcEntry* FindEntry(std::uint32_t id) const;
  bool InsertTrc(std::uint32_t id, CKLocText* text);
  void ReleaseTrcTable();
  void ReleaseTextArray();
  void ReleaseVariables();
  void ReleaseLanguageTables();
  void ReleasePools();
  void DestroyDefaultTrcText();

  CKLocText** m_ppTexts = nullptr;  // game-file order; the objects belong to the game file
  std::uint32_t m_u32TextCapacity = 0;
  std::uint32_t m_u32TextCount = 0;
  CKTrcText* m_pDefaultTrcText = nullptr;  // owned
  TrcEntry* m_apTrcBuckets[kTrcBucketCount] = {};  // bucket = id % 37; new entries at the head
  std::uint32_t m_u32TrcCount = 0;
  char16_t* m_pTextPool = nullptr;  // owned; engine memory
  char16_t* m_pTrcPool = nullptr;   // owned; engine memory
  std::uint16_t m_u16LanguageCount = 0;
  std::int32_t* m_pAudioLanguages = nullptr;     // one per language; owned
  std::uint8_t m_bTextsLoaded = 0;
  std::uint16_t m_u16CurrentLanguage = 0;
  std::uint32_t m_u32SystemLanguage = 0;
  std::uint32_t* m_pSystemLanguages = nullptr;   // one code per language; owned
  Variable* m_pVariables = nullptr;
  std::uint32_t m_u32VariableCapacity = 0;
  std::uint32_t m_u32VariableCount = 0;
};
