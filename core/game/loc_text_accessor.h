#pragma once
// CKLocTextAccessor: a component holding references to texts, either one
// single text or an array of them (as its level data gives).

#include <cstdint>

#include "core/objects/updatable.h"

class CKLocText;

class CKLocTextAccessor : public CKComponent {
  K_CLASS(CKLocTextAccessor, CKComponent, kFamilyComponent, 57)
 public:
  static constexpr std::uint32_t kGrowth = 10;

  ~CKLocTextAccessor() override;
  void ReleaseData() override;
  // Mode 0: u32 n; below 2 one reference into the single text, otherwise n
  // references into the array. Answers 0 (logged) for a cut-off or oversized record.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  CKLocText* GetSingleText() const { return m_pText; }
  std::uint32_t GetTextCount() const { return m_u32Count; }
  std::uint32_t GetTextCapacity() const { return m_u32Capacity; }
  CKLocText* GetText(std::uint32_t index) const { return index < m_u32Count ? m_ppTexts[index] : nullptr; }
  // A text bank's entry: entry `index` of the array when there is one, else the single text.
  CKLocText* GetEntry(std::uint32_t index) const { return m_u32Count > 0 ? GetText(index) : m_pText; }
  // Entry `index` of a text bank: the list's entry, or the single text when the list has none there.
  CKLocText* GetEntryOrSingle(std::uint32_t index) const {
    CKLocText* text = GetText(index);
    return text != nullptr ? text : m_pText;
  }

 private:
  CKLocText** m_ppTexts = nullptr;  // engine block of m_u32Capacity entries
  std::uint32_t m_u32Capacity = 0;  // a multiple of kGrowth once allocated
  std::uint32_t m_u32Count = 0;
  CKLocText* m_pText = nullptr;
};
