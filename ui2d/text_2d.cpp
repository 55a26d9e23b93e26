/*
 * Turns a text with variables, button prompts and line marks into placed words, and draws them
 * with a font and a brush. A new text is copied into m_szText, prepared in place (variables,
 * prompts, then words) and laid out in the box; drawing reads the stored positions. Word starts,
 * inserted values and prompt records are indices into m_szText, so a step that changes the text
 * must run before those indices are taken. Layout needs a font, which loading leaves unset until
 * message 0 or SetFont supplies it. The plain text and the button at the end share this block and
 * add showing, redirection and selection colours.
 */
#include "ui2d/text_2d.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/game/loc_manager.h"
#include "core/game/loc_text.h"
#include "core/game/loc_text_accessor.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "gfx/core/chunk.h"
#include "input_logic/input.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/manager_2d.h"

namespace {

constexpr char kTooBig[] = "-TEXT TOO BIG-";

CManager2d* Manager() { return g_pYellowPages != nullptr ? g_pYellowPages->m_pManager2d : nullptr; }

// The "-TEXT TOO BIG-" message for a text of that length.
void TooBigMessage(char16_t* out, std::size_t length) {
  char narrow[64];
  std::snprintf(narrow, sizeof narrow, "%s max : %d, found : %d", kTooBig, static_cast<int>(kTextMaxChars),
                static_cast<int>(length));
  std::size_t i = 0;
  // `out` needs room for kTextMaxChars units and the terminator.
  for (; narrow[i] != '\0' && i < kTextMaxChars; ++i) out[i] = static_cast<char16_t>(narrow[i]);
  out[i] = 0;
}

std::size_t WideLength(const char16_t* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads a decimal number at text[*at]; false without a digit.
bool ReadNumber(const char16_t* text, std::size_t* at, std::uint32_t* value) {
  if (!IsDigit(text[*at])) return false;
  std::uint32_t v = 0;
  while (IsDigit(text[*at])) {
    // Digits past the limit are consumed but ignored, which keeps the value within 32 bits:
    // 1234567890 gives 123456789.
    if (v < 100000000u) v = v * 10 + static_cast<std::uint32_t>(text[*at] - u'0');
    ++*at;
  }
  *value = v;
  return true;
}

std::uint16_t PromptGlyph(std::uint32_t number) {
  CKInput* input = g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr;
  const CKInputPromptFrame* frame = input != nullptr ? input->FindPrompt(number) : nullptr;
  // Without an input object or a frame for this number, the glyph is 63. Past this test `input`
  // cannot be null, since the frame came from it.
  if (frame == nullptr) return 63;
  return input->GetActionGlyphByHash(frame->m_u32MapHash, frame->m_u32Context, frame->m_u32Action,
                                     frame->m_u8Variant, false);
}

}  // namespace

CKTextBlock2d::CKTextBlock2d() { Clear(); }

// The block owns its brush; the font comes from the 2D manager and is not destroyed here.
CKTextBlock2d::~CKTextBlock2d() {
  if (m_pBrush != nullptr) Gfx2dBrushDestroy(m_pBrush);
  m_pBrush = nullptr;
}

void CKTextBlock2d::ClearWords() {
  m_u32WordCount = 0;
  // A start of -1 marks an unused entry, which WordWidth and DrawBlock test for.
  for (std::int16_t& start : m_ai16WordStart) start = -1;
  std::memset(m_au8WordFlags, 0, sizeof m_au8WordFlags);
  m_u32InsertedCount = 0;
  m_u16PromptCount = 0;
}

void CKTextBlock2d::Clear() {
  m_pVariables = nullptr;
  m_afBox[0] = m_afBox[1] = 0.0f;
  m_u32LineCount = 0;
  if (m_pBrush != nullptr) Gfx2dBrushDestroy(m_pBrush);
  m_pBrush = nullptr;
  m_u32Colour = m_u32Highlight = 0;
  m_fTextHeight = m_fMarginRatio = 0.0f;
  m_u8LineAlign = 0;
  // LayoutText moves lines for placements 1, 4 and 5, so 3 leaves them at the top of the box.
  m_u8LinePlacement = 3;
  m_u8AutoFit = 0;
  m_u32FirstLine = 0;
  m_fScrollPeriod = m_fScrollTimer = 0.0f;
  m_szText[0] = 0;
  ClearWords();
  m_i32FontIndex = -1;
  m_pFont = nullptr;
  m_fFontSize = m_fSpaceWidth = 0.0f;
}

// Reads the fields in the order SaveBlock writes them and returns 0 at the first failure. Values
// read before that stay in the block.
std::int32_t CKTextBlock2d::LoadBlock(CKStream* stream, std::uint32_t mode) {
  stream->ReadObjectRef(&m_pVariables);
  bool ok = stream->ReadValue(&m_afBox[0]) && stream->ReadValue(&m_afBox[1]) && stream->ReadValue(&m_u32LineCount);
  std::int32_t count = 0;
  ok = ok && stream->ReadValue(&count);
  if (!ok) return 0;
  m_szText[0] = 0;
  ClearWords();
  if (count > 0) {
    // A unit takes two bytes, so 10 remaining bytes allow at most 5 units. Dividing the remainder
    // avoids an overflow that doubling a huge count could cause.
    if (count > stream->GetRemaining() / 2) return 0;
    // Units past the buffer are skipped: the first 399 stay.
    const std::int32_t kept = count > static_cast<std::int32_t>(kTextMaxChars) ? kTextMaxChars : count;
    for (std::int32_t i = 0; i < kept; ++i) {
      std::uint16_t unit = 0;
      if (!stream->ReadValue(&unit)) return 0;
      m_szText[i] = static_cast<char16_t>(unit);
    }
    m_szText[kept] = 0;
    // The surplus must be passed over, or the fields after the text would be read from the wrong
    // place.
    if (count > kept) stream->Skip((count - kept) * 2);
  }
  GfxStream* gfx = stream->GetGfxStream();
  // The font index stands in the record both before and after the brush, and the second reading is
  // the one that stays.
  ok = stream->ReadValue(&m_i32FontIndex);
  if (!ok || gfx == nullptr || !GfxStreamFindChunk(gfx, kGfx2dChunkBrush, nullptr, nullptr)) return 0;
  // The old brush is freed first, so loading into a used block does not leak it.
  if (m_pBrush != nullptr) Gfx2dBrushDestroy(m_pBrush);
  m_pBrush = Gfx2dBrushStreamRead(gfx);
  if (m_pBrush == nullptr) return 0;
  ok = stream->ReadValue(&m_i32FontIndex) && stream->ReadValue(&m_fFontSize) && stream->ReadValue(&m_fSpaceWidth) &&
       stream->ReadValue(&m_u32Colour) && stream->ReadValue(&m_u32Highlight) && stream->ReadValue(&m_fTextHeight) &&
       stream->ReadValue(&m_fMarginRatio) && stream->ReadValue(&m_u8LineAlign) &&
       stream->ReadValue(&m_u8LinePlacement) && stream->ReadValue(&m_u8AutoFit) && stream->ReadValue(&m_fScrollPeriod);
  if (!ok) return 0;
  // Other modes carry no accessor reference, and the block keeps the one it has.
  if (mode == 0) stream->ReadObjectRef(&m_pAccessor);
  m_pLocText = m_pAccessor != nullptr ? m_pAccessor->GetSingleText() : nullptr;
  // Words are split below but not placed: message 0 fetches the font by index, and a later layout
  // computes the positions.
  m_pFont = nullptr;
  m_u32FirstLine = 0;
  m_fScrollTimer = 0.0f;
  Prepare();
  return 1;
}

std::int32_t CKTextBlock2d::SaveBlock(CKStream* stream, std::uint32_t mode) {
  stream->WriteObjectRef(m_pVariables);
  stream->WriteValue(m_afBox[0]);
  stream->WriteValue(m_afBox[1]);
  stream->WriteValue(m_u32LineCount);
  stream->WriteWideString(m_szText);
  stream->WriteValue(m_i32FontIndex);
  if (m_pBrush != nullptr && stream->GetGfxStream() != nullptr) Gfx2dBrushStreamWrite(m_pBrush, stream->GetGfxStream());
  stream->WriteValue(m_i32FontIndex);
  for (float v : {m_fFontSize, m_fSpaceWidth}) stream->WriteValue(v);
  stream->WriteValue(m_u32Colour);
  stream->WriteValue(m_u32Highlight);
  for (float v : {m_fTextHeight, m_fMarginRatio}) stream->WriteValue(v);
  for (std::uint8_t v : {m_u8LineAlign, m_u8LinePlacement, m_u8AutoFit}) stream->WriteValue(v);
  stream->WriteValue(m_fScrollPeriod);
  if (mode == 0) stream->WriteObjectRef(m_pAccessor);
  return 1;
}

// ---- setting texts ----

void CKTextBlock2d::CopyText(const char16_t* text) {
  const std::size_t length = WideLength(text);
  if (length > kTextMaxChars) {
    TooBigMessage(m_szText, length);
    return;
  }
  // memmove allows a source that lies inside m_szText itself, and the extra unit copies the
  // terminator.
  std::memmove(m_szText, text, (length + 1) * sizeof(char16_t));
}

void CKTextBlock2d::SetText(const char* text) {
  if (text == nullptr) return;
  const std::size_t length = std::strlen(text);
  char16_t wide[kTextMaxChars + 1];
  if (length > kTextMaxChars) {
    TooBigMessage(wide, length);
  } else {
    // Each byte becomes one unit. The unsigned cast keeps 0xE9 as 0x00E9 instead of sign-extending
    // it to 0xFFE9.
    for (std::size_t i = 0; i <= length; ++i) wide[i] = static_cast<unsigned char>(text[i]);
  }
  SetTextW(wide);
}

bool CKTextBlock2d::SetTextW(const char16_t* text) {
  const bool done = SetWideText(text);
  // Dropping the localised text makes Rebuild return false from now on, so a text set by code is
  // not replaced. This happens even when `text` is null and m_szText stays as it was.
  m_pLocText = nullptr;
  return done;
}

// Stores the pointer first; SetWideText clears it again when there is no text to take.
bool CKTextBlock2d::SetLocText(CKLocText* text) {
  ClearWords();
  m_pLocText = text;
  return SetWideText(text != nullptr ? text->GetText() : nullptr);
}

bool CKTextBlock2d::SetWideText(const char16_t* text) {
  if (text == nullptr) {
    m_pLocText = nullptr;
    return false;
  }
  CopyText(text);
  Prepare();
  // FitBox ends with its own LayoutText, so one layout runs in either case.
  if (m_u8AutoFit == 1) FitBox();
  else LayoutText();
  return true;
}

// Fetches the text again from the localised source. False tells ShowBlock that nothing was laid
// out here.
bool CKTextBlock2d::Rebuild() {
  if (m_pLocText == nullptr) return false;
  const char16_t* text = m_pLocText->GetText();
  if (text == nullptr) {
    // The block empties but keeps m_pLocText, so a later Rebuild can fill it again.
    m_szText[0] = 0;
    ClearWords();
    return false;
  }
  CKLocText* kept = m_pLocText;
  const bool done = SetWideText(text);
  m_pLocText = kept;
  return done;
}

void CKTextBlock2d::ShowBlock() {
  // A hidden block skips the resize messages: a text set by code (nothing to
  // rebuild) is laid out here, with the font and box it has now.
  if (!Rebuild()) LayoutText();
}

// The order matters. Variables and prompts change the length of the text, so prompts go second and
// record final positions. SplitWords only overwrites separators with zeros, which leaves those
// positions valid.
void CKTextBlock2d::Prepare() {
  ClearWords();
  InsertVariables();
  InsertPrompts();
  SplitWords();
}

// Replaces %name% with the variable's decimal value. With hp at 42, "HP %hp% left" becomes "HP 42
// left" and position 3 is recorded. An unknown name leaves nothing in its place.
void CKTextBlock2d::InsertVariables() {
  struct Pair {
    std::size_t open, close;
  };
  Pair pairs[kTextMaxInserted];
  std::uint32_t count = 0;
  for (std::size_t i = 0; m_szText[i] != 0 && count < kTextMaxInserted; ++i) {
    if (m_szText[i] != u'%') continue;
    // Percent signs pair up from the left whatever lies between them: "100% of %x%" takes " of "
    // as a name and ends as "100x%". A last sign without a partner stays in the text.
    std::size_t j = i + 1;
    while (m_szText[j] != 0 && m_szText[j] != u'%') ++j;
    if (m_szText[j] == 0) break;
    pairs[count++] = {i, j};
    i = j;
  }
  if (count == 0) return;
  // The block's own variables come first, the shared ones otherwise.
  CLocManager* variables = m_pVariables != nullptr ? m_pVariables
                                                   : (g_pYellowPages != nullptr ? g_pYellowPages->m_pLocManager : nullptr);
  char16_t out[kTextMaxChars + 1];
  std::size_t o = 0, from = 0;
  auto put = [&](char16_t c) {
    // Units past the limit are dropped, which leaves room for the terminator written after the
    // loop.
    if (o < kTextMaxChars) out[o++] = c;
  };
  for (std::uint32_t p = 0; p < count; ++p) {
    for (std::size_t i = from; i < pairs[p].open; ++i) put(m_szText[i]);
    char name[kTextMaxChars + 1];
    std::size_t n = 0;
    for (std::size_t i = pairs[p].open + 1; i < pairs[p].close; ++i) name[n++] = static_cast<char>(m_szText[i]);
    name[n] = '\0';
    const std::int32_t index = variables != nullptr ? variables->FindVariable(name) : -1;
    if (index >= 0 && o < kTextMaxChars) {
      char value[16];
      std::snprintf(value, sizeof value, "%d", static_cast<int>(variables->GetVariable(index)));
      // Recorded before the digits are written, so it is the index of the first one. DrawBlock
      // compares it with word starts.
      m_ai16Inserted[m_u32InsertedCount++] = static_cast<std::int16_t>(o);
      for (const char* c = value; *c != '\0'; ++c) put(static_cast<char16_t>(*c));
    }
    from = pairs[p].close + 1;
  }
  // Copies what follows the last pair, including names past the kTextMaxInserted limit, which stay
  // as typed.
  for (std::size_t i = from; m_szText[i] != 0; ++i) put(m_szText[i]);
  out[o] = 0;
  std::memcpy(m_szText, out, (o + 1) * sizeof(char16_t));
}

// Replaces #$n# and #£_a_b_c_# with one glyph each. It can work in place because a mark is longer
// than its glyph, so o never passes i. In "Press #$12# now" the glyph lands at index 6, the record
// is 6 * 256 + 12 = 1548, and reading resumes at index 11.
void CKTextBlock2d::InsertPrompts() {
  std::size_t o = 0;
  for (std::size_t i = 0; m_szText[i] != 0;) {
    if (m_szText[i] == u'#') {
      std::size_t at = i + 1;
      std::uint32_t n = 0, a = 0, b = 0, c = 0;
      if (m_szText[at] == u'$' && (++at, ReadNumber(m_szText, &at, &n)) && m_szText[at] == u'#') {
        // Looked up again at every draw while the index and number fit a record.
        if (o <= 255 && n <= 255) m_au16Prompts[m_u16PromptCount++] = static_cast<std::uint16_t>(o * 256 + n);
        m_szText[o++] = static_cast<char16_t>(PromptGlyph(n));
        i = at + 1;
        continue;
      }
      // The first form may have moved `at` before failing, so the second starts over just behind
      // the #.
      at = i + 1;
      if (m_szText[at] == u'\u00A3' && m_szText[at + 1] == u'_' && (at += 2, ReadNumber(m_szText, &at, &a)) &&
          m_szText[at] == u'_' && (++at, ReadNumber(m_szText, &at, &b)) && m_szText[at] == u'_' &&
          (++at, ReadNumber(m_szText, &at, &c)) && m_szText[at] == u'_' && m_szText[at + 1] == u'#') {
        CKInput* input = g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr;
        m_szText[o++] = static_cast<char16_t>(input != nullptr ? input->GetActionGlyphByHash(a, b, c, 0, false) : 63);
        i = at + 2;
        continue;
      }
    }
    // Inserted values move with the text a prompt shortened.
    for (std::uint32_t v = 0; v < m_u32InsertedCount; ++v)
      if (m_ai16Inserted[v] == static_cast<std::int16_t>(i)) m_ai16Inserted[v] = static_cast<std::int16_t>(o);
    // A # that opens no complete mark is copied like ordinary text.
    m_szText[o++] = m_szText[i++];
  }
  m_szText[o] = 0;
}

// Writes zeros over the separators, so each word is a terminated string inside m_szText. The text
// "go now\nstop", with a backslash and an n, gives starts 0, 3 and 8, and the second word ends its
// line. Two spaces in a row leave an empty word between them.
void CKTextBlock2d::SplitWords() {
  m_u32WordCount = 0;
  if (m_szText[0] == 0) return;
  m_ai16WordStart[0] = 0;
  m_au8WordFlags[0] = 0;
  m_u32WordCount = 1;
  auto next = [&](std::size_t start) {
    // Past the last word, the last one keeps the rest of the text.
    if (m_u32WordCount == kTextMaxWords) return false;
    m_ai16WordStart[m_u32WordCount] = static_cast<std::int16_t>(start);
    m_au8WordFlags[m_u32WordCount] = 0;
    ++m_u32WordCount;
    return true;
  };
  for (std::size_t i = 0; m_szText[i] != 0;) {
    // Refers to the word being scanned. Its flags must be set before next() opens the following
    // word.
    std::uint8_t& flags = m_au8WordFlags[m_u32WordCount - 1];
    if (m_szText[i] == u' ') {
      // With the word table full, the remaining separators stay as characters of the last word.
      if (m_u32WordCount == kTextMaxWords) break;
      m_szText[i] = 0;
      flags &= static_cast<std::uint8_t>(~(kWordLineEnd | kWordJoined));
      next(i + 1);
      i += 1;
    } else if (m_szText[i] == u'\\' && (m_szText[i + 1] == u'n' || m_szText[i + 1] == u'e')) {
      if (m_u32WordCount == kTextMaxWords) break;
      const bool lineEnd = m_szText[i + 1] == u'n';
      m_szText[i] = 0;
      m_szText[i + 1] = 0;
      flags = static_cast<std::uint8_t>((flags & ~(kWordLineEnd | kWordJoined)) | (lineEnd ? kWordLineEnd : kWordJoined));
      next(i + 2);
      i += 2;
    } else {
      ++i;
    }
  }
  // The last word has no successor to join and no line to end.
  m_au8WordFlags[m_u32WordCount - 1] &= static_cast<std::uint8_t>(~(kWordLineEnd | kWordJoined));
}

// ---- fonts, box and colours ----

bool CKTextBlock2d::SetFont(std::int32_t index) {
  // A bad index leaves the block without a font, yet keeps m_i32FontIndex, so message 0 can still
  // fetch the former one.
  m_pFont = nullptr;
  CManager2d* manager = Manager();
  Gfx2dFont* font = manager != nullptr && index >= 0 ? manager->GetFont(static_cast<std::uint32_t>(index)) : nullptr;
  if (font == nullptr) return false;
  m_pFont = font;
  m_i32FontIndex = index;
  m_fFontSize = m_fTextHeight * kTextFontScale;
  LayoutText();
  return true;
}

void CKTextBlock2d::SetTextHeight(float height) {
  m_fTextHeight = height;
  if (m_pFont != nullptr) {
    m_fFontSize = height * kTextFontScale;
    // FitBox uses the space width before LayoutText measures it again, so it has to match the new
    // size here.
    m_fSpaceWidth = Gfx2dFontMeasure(m_pFont, (m_pFont->m_u32Flags & kGfx2dFontWide) != 0 ? static_cast<const void*>(u" ") : " ",
                                     m_fFontSize);
  }
  if (m_u8AutoFit == 1) FitBox();
  else LayoutText();
}

void CKTextBlock2d::SetBox(float w, float h) {
  // Later texts then wrap in this box instead of resizing it.
  m_u8AutoFit = 0;
  m_afBox[0] = w;
  m_afBox[1] = h;
  LayoutText();
}

void CKTextBlock2d::PaintBrush(std::uint32_t colour) {
  if (m_pBrush == nullptr) return;
  std::uint8_t c[4];
  std::memcpy(c, &colour, 4);
  // Gives the four corners the same colour, its bytes taken in memory order.
  Gfx2dBrushSetColours(m_pBrush, c, c, c, c);
}

void CKTextBlock2d::SetColour(std::uint32_t colour) {
  m_u32Colour = colour;
  // When ShowsColour() is false the colour is stored and the brush is left as it is.
  if (ShowsColour()) PaintBrush(colour);
}

// Message 0 fetches the font again and measures the space without laying out, 1 lays out, and 5
// rebuilds from the localised text. The last two are skipped while hidden, and ShowBlock makes up
// for them.
void CKTextBlock2d::OnMessage2d(bool shown, std::uint32_t id, std::uint32_t argument) {
  (void)argument;
  if (id == 0) {
    CManager2d* manager = Manager();
    if (m_i32FontIndex >= 0 && manager != nullptr) {
      m_pFont = manager->GetFont(static_cast<std::uint32_t>(m_i32FontIndex));
      if (m_pFont != nullptr) {
        m_fFontSize = m_fTextHeight * kTextFontScale;
        m_fSpaceWidth = Gfx2dFontMeasure(m_pFont, (m_pFont->m_u32Flags & kGfx2dFontWide) != 0 ? static_cast<const void*>(u" ") : " ",
                                         m_fFontSize);
      }
    }
  } else if (id == 1) {
    if (shown) LayoutText();
  } else if (id == 5) {
    if (shown) Rebuild();
  }
}

// ---- layout ----

float CKTextBlock2d::WordWidth(std::uint32_t word) const {
  if (m_pFont == nullptr || m_ai16WordStart[word] < 0) return 0.0f;
  const char16_t* text = m_szText + m_ai16WordStart[word];
  if ((m_pFont->m_u32Flags & kGfx2dFontWide) != 0) return Gfx2dFontMeasure(m_pFont, text, m_fFontSize);
  char narrow[kTextMaxChars + 1];
  std::size_t n = 0;
  // Fonts without the wide flag take bytes, so the low byte of each unit is passed on.
  for (; text[n] != 0; ++n) narrow[n] = static_cast<char>(text[n] & 0xFF);
  narrow[n] = '\0';
  return Gfx2dFontMeasure(m_pFont, narrow, m_fFontSize);
}

// Sizes the box to one line holding the words. Widths 30 and 20 with a space of 5 give 5 + 30 + 5
// + 20 + 5 = 65; a font size of 10 with a margin ratio of 0.2 gives a height of 14. Alignment and
// placement are set to centred.
void CKTextBlock2d::FitBox() {
  float w = 0.0f, h = 0.0f;
  if (m_pFont != nullptr) {
    w = m_fSpaceWidth;
    // Summed in the layout's order, so the fitted line comes out exactly full.
    for (std::uint32_t k = 0; k < m_u32WordCount; ++k) w = w + WordWidth(k) + m_fSpaceWidth;
    h = 2.0f * m_fMarginRatio * m_fFontSize + m_fFontSize;
  }
  m_afBox[0] = w;
  m_afBox[1] = h;
  m_u8LineAlign = 1;
  m_u8LinePlacement = 1;
  m_u8AutoFit = 1;
  LayoutText();
}

// Fills lines greedily from the left and stores a position and a line number per word. Horizontal
// alignment is applied as each line closes, vertical placement at the end, when the number of
// lines is known.
void CKTextBlock2d::LayoutText() {
  if (m_pFont == nullptr) {
    m_u32LineCount = 0;
    return;
  }
  ++m_u32LayoutCount;
  const float W = m_afBox[0], H = m_afBox[1], F = m_fFontSize;
  const char* space = " ";
  m_fSpaceWidth = (m_pFont->m_u32Flags & kGfx2dFontWide) != 0 ? Gfx2dFontMeasure(m_pFont, u" ", F)
                                                               : Gfx2dFontMeasure(m_pFont, space, F);
  const float S = m_fSpaceWidth, m = m_fMarginRatio * F;
  // U is the height between the margins. The line count rounds to the nearest whole: with F = 10,
  // m = 2 and H = 45, U is 41 and (41 + 2) / 12 = 3.58 gives 4 lines, although four lines need 46.
  const float U = H - 2.0f * m;
  // A text without height lays out no line (and divides by nothing).
  m_u32LineCount = m + F > 0.0f ? static_cast<std::uint32_t>(std::max(0.0f, std::nearbyint((U + m) / (m + F)))) : 0;
  if (m + F <= 0.0f) {
    for (std::uint32_t k = 0; k < m_u32WordCount; ++k) m_au8WordFlags[k] |= kWordNotPlaced;
    m_u32FirstLine = 0;
    m_fScrollTimer = m_fScrollPeriod;
    return;
  }
  // Distance down from the top. The first line lies at F + m and each next one F + m lower; words
  // store 1 - yCursor, so y grows upwards.
  float yCursor = F;
  std::uint32_t line = 0, k = 0;
  auto notPlaced = [&](std::uint32_t word) {
    m_au8WordFlags[word] |= kWordNotPlaced;
    m_afWordPos[word][0] = m_afWordPos[word][1] = 0.0f;
    m_au16WordLine[word] = static_cast<std::uint16_t>(line);
  };
  while (k < m_u32WordCount) {
    yCursor += m;
    float x = S, remaining = 0.0f;
    std::uint32_t placed = 0;
    const std::uint32_t first = k;
    bool stop = false;
    // A box no wider than a space can hold no word. Each word is marked unplaced and uses up a
    // line number.
    if (W <= S) {
      notPlaced(k++);
    } else {
      while (x < W && k < m_u32WordCount && !stop) {
        // The word that ends a line is still placed on it; the loop stops afterwards.
        if ((m_au8WordFlags[k] & kWordLineEnd) != 0) stop = true;
        const float w = WordWidth(k);
        // The end includes a space after the word, so a margin of one space remains on the right.
        const float end = x + w + S;
        float g = 0.0f;
        if ((m_au8WordFlags[k] & kWordJoined) != 0) {
          // Adds up the words joined behind this one, so that the run moves to the next line
          // together. With W = 100, S = 5, x = 50 and w = 20, a joined word of 20 gives 75 + 25 =
          // 100 and fits, while one of 30 gives 110 and does not.
          for (std::uint32_t j = k + 1; j < m_u32WordCount && (m_au8WordFlags[j - 1] & kWordJoined) != 0; ++j)
            g += WordWidth(j) + S;
          // A run wider than the box cannot stay together, so the word is judged alone.
          if (w + g > W) g = 0.0f;
        }
        // A word ending exactly at the box's edge fits: a box fitted to its text is exactly full.
        if (end + g <= W) {
          m_au8WordFlags[k] &= static_cast<std::uint8_t>(~kWordNotPlaced);
          m_afWordPos[k][0] = x;
          m_afWordPos[k][1] = 1.0f - yCursor;
          m_au16WordLine[k] = static_cast<std::uint16_t>(line);
          remaining = W - end;
          ++k;
          ++placed;
        } else {
          x = end;
          break;
        }
        x = end;
      }
      if (placed == 0) {
        // The word does not fit even on an empty line. Skipping it moves k on; without that the
        // outer loop would never end.
        notPlaced(k++);
      } else if (m_u8LineAlign == 1 || m_u8LineAlign == 2) {
        // Alignment 1 centres the line with half the free width, and 2 pushes it to the right with
        // all of it.
        const float shift = m_u8LineAlign == 1 ? remaining / 2.0f : remaining;
        for (std::uint32_t j = first; j < k; ++j) m_afWordPos[j][0] += shift;
      } else if (m_u8LineAlign == 5 && placed > 1) {
        // Alignment 5 spreads the free width over the gaps: 30 left over with three words shifts
        // them by 0, 15 and 30.
        for (std::uint32_t i = 0; i < placed; ++i)
          m_afWordPos[first + i][0] += static_cast<float>(i) * remaining / static_cast<float>(placed - 1);
      }
    }
    yCursor += F;
    ++line;
  }
  const float L = static_cast<float>(line);
  // V is the height left unused, negative when the lines overflow. With U = 46, m = 2, F = 10 and
  // two lines it is 24: placement 1 lowers the text by 12, 4 by 24, and 5 lowers the first line by
  // 0 and the second by 24.
  const float V = U - ((L - 1.0f) * m + L * F);
  for (std::uint32_t j = 0; j < m_u32WordCount && line > 0; ++j) {
    if (m_u8LinePlacement == 1) m_afWordPos[j][1] -= V / 2.0f;
    else if (m_u8LinePlacement == 4) m_afWordPos[j][1] -= V;
    else if (m_u8LinePlacement == 5 && line > 1) m_afWordPos[j][1] -= m_au16WordLine[j] * V / (L - 1.0f);
  }
  // A new layout starts scrolling again from the top.
  m_u32FirstLine = 0;
  m_fScrollTimer = m_fScrollPeriod;
}

void CKTextBlock2d::GetRect(Rect2d* out, const float* position, std::uint8_t hAlign, std::uint8_t vAlign) const {
  // The box width is in layout units, and dividing by the aspect converts it to screen width as
  // DrawBlock does.
  AlignedRect(out, position, m_afBox[0] / Screen2dAspect(), m_afBox[1], hAlign, vAlign);
}

// ---- drawing ----

void CKTextBlock2d::DrawWord(std::uint32_t word) {
  const char16_t* text = m_szText + m_ai16WordStart[word];
  // The pen stays at zero because DrawBlock has already moved the transform to the word.
  float pen[2] = {0.0f, 0.0f};
  if ((m_pFont->m_u32Flags & kGfx2dFontWide) != 0) {
    Gfx2dFontDraw(m_pFont, text, m_fFontSize, pen, m_pBrush);
    return;
  }
  char narrow[kTextMaxChars + 1];
  std::size_t n = 0;
  for (; text[n] != 0; ++n) narrow[n] = static_cast<char>(text[n] & 0xFF);
  narrow[n] = '\0';
  Gfx2dFontDraw(m_pFont, narrow, m_fFontSize, pen, m_pBrush);
}

bool CKTextBlock2d::DrawBlock(const float* position, const float* scale, float rotation, std::uint8_t hAlign,
                              std::uint8_t vAlign, CKClock* clock) {
  if (m_pFont == nullptr) return false;
  // A zero scale draws nothing.
  if (scale[0] == 0.0f || scale[1] == 0.0f || m_pBrush == nullptr) return false;
  const float a = Screen2dAspect();
  const float W = m_afBox[0], H = m_afBox[1];
  float x = position[0], y = position[1];
  // The scale is pushed before the translation and acts on it too: 0.6 at scale 2 becomes 0.3 here
  // and 0.6 again when drawn.
  if (scale[0] != 1.0f) x /= scale[0];
  if (scale[1] != 1.0f) y /= scale[1];
  // Cancels the 1 in the stored 1 - yCursor, so words hang below the given position.
  y -= 1.0f;
  if (hAlign == 1) x -= (W / a) / 2.0f;
  else if (hAlign == 2) x -= W / a;
  if (vAlign == 1) y += H / 2.0f;
  else if (vAlign == 2) y += H;
  // Swaps in the present glyph for each recorded prompt. The word positions still come from the
  // last layout, since nothing is measured here.
  for (std::int32_t p = static_cast<std::int32_t>(m_u16PromptCount) - 1; p >= 0; --p) {
    const std::uint32_t index = m_au16Prompts[p] >> 8;
    if (index < kTextMaxChars) m_szText[index] = static_cast<char16_t>(PromptGlyph(m_au16Prompts[p] & 0xFF));
  }
  x *= a;
  Gfx2dTransformPush();
  Gfx2dTransformScale(scale[0], scale[1]);
  Gfx2dTransformTranslate(x, y);
  // The same line distance as in LayoutText, used to raise the text by the lines scrolled past.
  const float step = m_fFontSize + m_fMarginRatio * m_fFontSize;
  std::uint32_t nextInserted = 0;
  std::uint32_t highestLine = 0;
  for (std::uint32_t k = 0; k < m_u32WordCount; ++k) {
    // Taken before the window test, so lines below the visible ones count for scrolling.
    if ((m_au8WordFlags[k] & kWordNotPlaced) == 0 && m_au16WordLine[k] > highestLine) highestLine = m_au16WordLine[k];
    if (m_ai16WordStart[k] < 0 || (m_au8WordFlags[k] & kWordNotPlaced) != 0) continue;
    const std::uint32_t line = m_au16WordLine[k];
    if (line < m_u32FirstLine || line >= m_u32FirstLine + m_u32LineCount) continue;
    bool highlighted = false;
    // A value is highlighted when it starts its word, so one glued behind other characters keeps
    // the plain colour.
    if (m_u32Colour != m_u32Highlight && nextInserted < m_u32InsertedCount &&
        m_ai16WordStart[k] == m_ai16Inserted[nextInserted]) {
      PaintBrush(m_u32Highlight);
      highlighted = true;
      ++nextInserted;
    }
    Gfx2dTransformPush();
    Gfx2dTransformTranslate(m_afWordPos[k][0], static_cast<float>(m_u32FirstLine) * step + m_afWordPos[k][1]);
    // Rotated after the move, so a word turns about its own position and not about the block's.
    Gfx2dTransformRotate(rotation);
    DrawWord(k);
    Gfx2dTransformPop();
    if (highlighted) PaintBrush(m_u32Colour);
  }
  Gfx2dTransformPop();
  m_fScrollTimer -= clock != nullptr ? clock->GetFrameLength() : 0.0f;
  if (m_fScrollTimer < 0.0f) {
    m_fScrollTimer = m_fScrollPeriod;
    if (static_cast<std::int64_t>(highestLine) - m_u32LineCount - m_u32FirstLine >= 0) ++m_u32FirstLine;
  }
  return true;
}

// ---- CText2d ----

void CText2d::ReleaseData() {
  // Both bases have a Clear, so each is named in full.
  CKObject2d::Clear();
  CKTextBlock2d::Clear();
}

std::int32_t CText2d::Reset(std::uint32_t mode) {
  CKObject2d::Reset(mode);
  if (m_pAccessor != nullptr) m_pAccessor->Reset(mode);
  return 1;
}

std::int32_t CText2d::Load(CKStream* stream, std::uint32_t mode) {
  if (CKObject2d::Load(stream, mode) != 1 || LoadBlock(stream, mode) != 1) return 0;
  if (mode == 0) {
    // These references follow the block in the record in mode 0, in the same order as in Save.
    stream->ReadObjectRef(&m_pRedirect);
    stream->ReadObjectRef(&m_pRedirectCondition);
  }
  return 1;
}

std::int32_t CText2d::Save(CKStream* stream, std::uint32_t mode) {
  SaveBlock(stream, mode);
  if (mode == 0) {
    stream->WriteObjectRef(m_pRedirect);
    stream->WriteObjectRef(m_pRedirectCondition);
  }
  return 1;
}

std::int32_t CText2d::AfterLoad(std::uint32_t mode) {
  // The redirect text starts hidden; Show brings it up when its condition is shown.
  if (mode == 0 && m_pRedirect != nullptr) m_pRedirect->Hide();
  return 1;
}

// Gives the text that should receive changes in place of this one, or null. It needs a condition
// object, a target other than this text, and a target that is shown at present.
CText2d* CText2d::Redirect() const {
  if (m_pRedirect == nullptr || m_pRedirectCondition == nullptr || m_pRedirect == this) return nullptr;
  return m_pRedirect->IsShown() ? m_pRedirect : nullptr;
}

// A redirect is followed once: the redirect text answers with its own block.
bool CText2d::SetLocText(CKLocText* text) {
  if (CText2d* target = Redirect()) return target->CKTextBlock2d::SetLocText(text);
  return CKTextBlock2d::SetLocText(text);
}

void CText2d::SetText(const char* text) {
  if (CText2d* target = Redirect()) return target->CKTextBlock2d::SetText(text);
  CKTextBlock2d::SetText(text);
}

bool CText2d::SetTextW(const char16_t* text) {
  if (CText2d* target = Redirect()) return target->CKTextBlock2d::SetTextW(text);
  return CKTextBlock2d::SetTextW(text);
}

// While the condition object is shown, the redirect text appears with this text's content and this
// one stays hidden. If the redirect text is already up, nothing changes.
void CText2d::Show() {
  if (IsShown()) return;
  if (m_pRedirect != nullptr && m_pRedirectCondition != nullptr && m_pRedirect != this) {
    if (m_pRedirect->IsShown()) return;
    if (m_pRedirectCondition->IsShown()) {
      m_pRedirect->CKObject2d::Show();
      // Passing on the localised text, where there is one, lets the target rebuild itself later;
      // otherwise the characters are copied.
      if (m_pLocText != nullptr) m_pRedirect->CKTextBlock2d::SetLocText(m_pLocText);
      else m_pRedirect->CKTextBlock2d::SetTextW(m_szText);
      return;
    }
  }
  CKObject2d::Show();
  ShowBlock();
}

void CText2d::Hide() {
  CKObject2d::Hide();
  // Hides the redirect text as well, whichever of the two was showing, and without asking the
  // condition.
  if (m_pRedirect != nullptr && m_pRedirect != this) m_pRedirect->CKObject2d::Hide();
}

bool CText2d::Draw(CKClock* clock) {
  if (!IsShown()) return false;
  return DrawBlock(m_afPosition, m_afScale, m_fRotation, m_u8HAlign, m_u8VAlign, clock);
}

// ---- CColorTextButton2d ----

void CColorTextButton2d::ReleaseData() {
  CKObject2d::Clear();
  CKTextBlock2d::Clear();
}

std::int32_t CColorTextButton2d::Reset(std::uint32_t mode) {
  CKObject2d::Reset(mode);
  if (m_pAccessor != nullptr) m_pAccessor->Reset(mode);
  return 1;
}

std::int32_t CColorTextButton2d::Load(CKStream* stream, std::uint32_t mode) {
  if (CKObject2d::Load(stream, mode) != 1 || LoadBlock(stream, mode) != 1) return 0;
  // The selected colour comes right after the text block, where Save writes it.
  return stream->ReadValue(&m_u32SelectedColour) ? 1 : 0;
}

std::int32_t CColorTextButton2d::Save(CKStream* stream, std::uint32_t mode) {
  SaveBlock(stream, mode);
  stream->WriteValue(m_u32SelectedColour);
  return 1;
}

// Resets the object part and the selected colour; the text block is left alone.
void CColorTextButton2d::Clear() {
  CKObject2d::Clear();
  m_u32SelectedColour = 0;
}

void CColorTextButton2d::Show() {
  // A button already shown skips the rebuild and layout.
  if (IsShown()) return;
  CKObject2d::Show();
  ShowBlock();
}

bool CColorTextButton2d::Draw(CKClock* clock) {
  if (!IsShown()) return false;
  return DrawBlock(m_afPosition, m_afScale, m_fRotation, m_u8HAlign, m_u8VAlign, clock);
}

void CColorTextButton2d::Select() {
  if (!IsShown()) return;
  // Painted on the change to selected, so the test must come before the flag is set. A hidden
  // button cannot be selected.
  if (!IsSelected()) PaintBrush(m_u32SelectedColour);
  m_u8State |= kObject2dSelected;
  DeselectSiblings();
}

void CColorTextButton2d::Deselect() {
  // The state is asked before the base call, and a button that was not selected keeps its brush.
  if (IsSelected()) PaintBrush(m_u32Colour);
  CKButton2d::Deselect();
}

void CColorTextButton2d::SetSelectedColour(std::uint32_t colour) {
  m_u32SelectedColour = colour;
  // For an unselected button the colour waits for the next Select.
  if (IsSelected()) PaintBrush(colour);
}
