#pragma once
// CManager2d: the 2D layers over the 3D view. Stand-in: the modal display and
// the text notifications, recorded so the frame driver's use of them is visible.

#include <cstdint>

#include "core/runtime/memory.h"

class CKBase;

class CManager2d {
 public:
  static void* operator new(std::size_t size) noexcept { return AllocMemory(size); }
  static void operator delete(void* block) { FreeMemory(block); }

  // Modal display shown around the graphics update of a modal frame.
  void ShowModal(std::int32_t requestId, std::int32_t flag, float alpha);
  void HideModal();
  // Id 5: the 2D layers and the flash manager refresh their texts.
  void PostMessage(std::uint32_t id, std::uint32_t argument);
  void ReloadTexts(void* argument, std::uint32_t flag);
  void ReleaseTexts();

  // The menu manager the 2D layer holds (none in the stand-in).
  CKBase* GetMenuManager() const { return m_pMenuManager; }
  CKBase* m_pMenuManager = nullptr;
  // The fourth layer's text objects by 32-bit key (the speech subtitles):
  // stand-in records of the text last given and whether it shows. The text
  // stays the caller's.
  void SetKeyedText(std::uint32_t key, const char16_t* text);
  void ShowKeyedText(std::uint32_t key, bool show);
  bool IsKeyedTextShown(std::uint32_t key) const;
  const char16_t* GetKeyedText(std::uint32_t key) const;

  bool IsModalShown() const { return m_bModalShown; }
  std::int32_t GetModalRequestId() const { return m_i32ModalId; }
  std::uint32_t GetModalShowCount() const { return m_u32ShowCount; }
  std::uint32_t GetPostedMessageCount() const { return m_u32PostedCount; }
  std::uint32_t GetLastPostedMessage() const { return m_u32LastPosted; }

 private:
  struct KeyedText {
    std::uint32_t m_u32Key;
    const char16_t* m_pText;
    bool m_bShown;
  };
  static constexpr std::uint32_t kKeyedTextCount = 16;
  KeyedText* FindKeyedText(std::uint32_t key, bool make);

  KeyedText m_aKeyedTexts[kKeyedTextCount] = {};
  std::uint32_t m_u32KeyedTextCount = 0;
  bool m_bModalShown = false;
  std::int32_t m_i32ModalId = -1;
  std::uint32_t m_u32ShowCount = 0;
  std::uint32_t m_u32PostedCount = 0;
  std::uint32_t m_u32LastPosted = 0;
};
