#pragma once
// On-screen texts outside flash clips. CKTextBlock2d lays a UTF-16 text of at
// most 399 characters out in words and lines inside a box (2D units, screen
// height 1) with one of the 2D manager's fonts: alignment in the box,
// optional automatic box size, text variables between two '%', control
// prompts ("#$n#" looked up again at every draw, "#£_a_b_c_#" once), a
// highlight colour for inserted values and slow scrolling of texts longer
// than the box. CText2d shows one block; CColorTextButton2d is a selectable
// one. Escapes in texts are two characters: backslash 'n' ends the line,
// backslash 'e' joins a word to the next.
//
// Font size F = text height x 0.108; margin m = margin ratio x F above,
// below and between lines; S = width of " " at F.

#include <cstdint>

#include "ui2d/object_2d.h"

class CKLocText;
class CKLocTextAccessor;
class CLocManager;
struct Gfx2dBrush;
struct Gfx2dFont;

inline constexpr std::uint32_t kTextMaxChars = 399;
inline constexpr std::uint32_t kTextMaxWords = 75;
inline constexpr std::uint32_t kTextMaxInserted = 10;
inline constexpr float kTextFontScale = 0.108f;
// Word flags.
inline constexpr std::uint8_t kWordNotPlaced = 0x1;
inline constexpr std::uint8_t kWordLineEnd = 0x2;
inline constexpr std::uint8_t kWordJoined = 0x4;

class CKTextBlock2d {
 public:
  CKTextBlock2d();
  virtual ~CKTextBlock2d();
  CKTextBlock2d(const CKTextBlock2d&) = delete;
  CKTextBlock2d& operator=(const CKTextBlock2d&) = delete;

  std::int32_t LoadBlock(CKStream* stream, std::uint32_t mode);
  std::int32_t SaveBlock(CKStream* stream, std::uint32_t mode);
  void Clear();
  void FitBox();
  void OnMessage2d(bool shown, std::uint32_t id, std::uint32_t argument);
  virtual bool SetLocText(CKLocText* text);
  virtual void SetText(const char* text);
  virtual bool SetTextW(const char16_t* text);
  bool SetWideText(const char16_t* text);
  bool Rebuild();
  // On show: the localised text rebuilt, else the current text laid out again.
  void ShowBlock();
  bool SetFont(std::int32_t index);
  void SetTextHeight(float height);
  void SetBox(float w, float h);
  void ScaleBox(float fx, float fy) { SetBox(m_afBox[0] * fx, m_afBox[1] * fy); }
  virtual void SetColour(std::uint32_t colour);
  std::uint32_t GetColour() const { return m_u32Colour; }
  void GetRect(Rect2d* out, const float* position, std::uint8_t hAlign, std::uint8_t vAlign) const;
  void LayoutText();
  bool DrawBlock(const float* position, const float* scale, float rotation, std::uint8_t hAlign,
                 std::uint8_t vAlign, CKClock* clock);

  // The brush's four corners := colour.
  void PaintBrush(std::uint32_t colour);
  const char16_t* GetText() const { return m_szText; }
  CKLocText* GetLocText() const { return m_pLocText; }
  float GetFontSize() const { return m_fFontSize; }
  float GetSpaceWidth() const { return m_fSpaceWidth; }
  // How many layouts ran with a font (a layout without font lays out no line).
  std::uint32_t GetLayoutCount() const { return m_u32LayoutCount; }

  CLocManager* m_pVariables = nullptr;
  float m_afBox[2] = {};
  std::uint32_t m_u32LineCount = 0;
  char16_t m_szText[kTextMaxChars + 1] = {};
  std::uint32_t m_u32WordCount = 0;
  std::int16_t m_ai16WordStart[kTextMaxWords] = {};  // index into the text; -1 none
  float m_afWordPos[kTextMaxWords][2] = {};
  std::uint16_t m_au16WordLine[kTextMaxWords] = {};
  std::uint8_t m_au8WordFlags[kTextMaxWords] = {};
  std::int32_t m_i32FontIndex = -1;
  Gfx2dFont* m_pFont = nullptr;
  float m_fFontSize = 0.0f;
  float m_fSpaceWidth = 0.0f;
  Gfx2dBrush* m_pBrush = nullptr;
  std::uint32_t m_u32Colour = 0;
  std::uint32_t m_u32Highlight = 0;
  std::uint32_t m_u32InsertedCount = 0;
  std::int16_t m_ai16Inserted[kTextMaxInserted] = {};
  float m_fTextHeight = 0.0f;
  float m_fMarginRatio = 0.0f;
  std::uint32_t m_u32FirstLine = 0;
  float m_fScrollPeriod = 0.0f;
  float m_fScrollTimer = 0.0f;
  std::uint8_t m_u8AutoFit = 0;
  std::uint8_t m_u8LineAlign = 0;      // 1 centre, 2 right, 5 justify, else left
  std::uint8_t m_u8LinePlacement = 3;  // 1 centre, 4 bottom, 5 spread, else top
  std::uint16_t m_au16Prompts[kTextMaxChars + 1] = {};
  std::uint16_t m_u16PromptCount = 0;
  CKLocTextAccessor* m_pAccessor = nullptr;
  CKLocText* m_pLocText = nullptr;  // the localised text shown; none when set by code
  std::uint32_t m_u32LayoutCount = 0;

 protected:
  // Whether the owner's colour change reaches the brush (not while selected).
  virtual bool ShowsColour() const { return true; }

 private:
  void CopyText(const char16_t* text);
  void InsertVariables();
  void InsertPrompts();
  void SplitWords();
  void Prepare();
  void ClearWords();
  float WordWidth(std::uint32_t word) const;
  void DrawWord(std::uint32_t word);
};

class CText2d : public CKObject2d, public CKTextBlock2d {
  K_CLASS(CText2d, CKObject2d, kFamilyGraphics, 23)
 public:
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void OnMessage2d(std::uint32_t id, std::uint32_t argument) override {
    CKTextBlock2d::OnMessage2d(IsShown(), id, argument);
  }
  void Show() override;
  void Hide() override;
  void GetRect(Rect2d* out) override { CKTextBlock2d::GetRect(out, m_afPosition, m_u8HAlign, m_u8VAlign); }
  void Scale(float fx, float fy) override { ScaleBox(fx, fy); }
  bool Draw(CKClock* clock) override;
  bool SetLocText(CKLocText* text) override;
  void SetText(const char* text) override;
  bool SetTextW(const char16_t* text) override;

  CText2d* m_pRedirect = nullptr;
  CKObject2d* m_pRedirectCondition = nullptr;

 private:
  // The redirect text when the call goes there (followed once).
  CText2d* Redirect() const;
};

class CColorTextButton2d : public CKButton2d, public CKTextBlock2d {
  K_CLASS(CColorTextButton2d, CKButton2d, kFamilyGraphics, 12)
 public:
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void Clear() override;
  void OnMessage2d(std::uint32_t id, std::uint32_t argument) override {
    CKTextBlock2d::OnMessage2d(IsShown(), id, argument);
  }
  void Show() override;
  void GetRect(Rect2d* out) override { CKTextBlock2d::GetRect(out, m_afPosition, m_u8HAlign, m_u8VAlign); }
  void Scale(float fx, float fy) override { ScaleBox(fx, fy); }
  bool Draw(CKClock* clock) override;
  void Select() override;
  void Deselect() override;
  virtual void SetSelectedColour(std::uint32_t colour);

  std::uint32_t m_u32SelectedColour = 0;

 protected:
  bool ShowsColour() const override { return !IsSelected(); }
};
