/*
 * Connects level objects to a flash clip: elements load from a stream, find their clip objects on
 * screen, and push text, font and colour into them. Load with mode 0 reads plain data and
 * references, and AfterLoad then drops message events and hot spot targets of the wrong class.
 * ResetValue forgets what an element was bound to in the clip but keeps its loaded names. For hot
 * spots, Locate asks the anchor for position, scale and colour and stores them; PlaceNodes and
 * PlaceObjects read that stored result, so Locate has to run before them.
 */
#include "ui2d/flash_elements.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/game/loc_text.h"
#include "core/game/loc_text_accessor.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "platform/os/log.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"
#include "render/viewport.h"
#include "ui2d/flash_ui.h"
#include "ui2d/gfx2d_anim_player.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/gfx2d_scene.h"
#include "ui2d/manager_2d.h"
#include "ui2d/object_2d.h"
#include "ui2d/text_2d.h"

namespace {

const CKViewport* FlashViewport() {
  const CRenderer* renderer = GetRenderer();
  return renderer != nullptr ? renderer->GetViewport() : nullptr;
}

// Used as the divisor for x positions, so a missing viewport or a ratio of zero or less falls back
// to 4:3. An x of 0.6667 then becomes 0.5.
float ReferenceAspect() {
  const CKViewport* viewport = FlashViewport();
  return viewport != nullptr && viewport->m_fReferenceAspect > 0.0f ? viewport->m_fReferenceAspect : 4.0f / 3.0f;
}

// Scales the x offsets of 2D targets. Without a viewport it is 0.75, the height over width of a
// 4:3 picture.
float XFactor2d() {
  const CKViewport* viewport = FlashViewport();
  return viewport != nullptr ? viewport->GetRasterAspect() : 0.75f;
}

// The limits are 0..1 widened by 0.3 on each side: 1.2 still counts as on screen, 1.35 does not. A
// NaN fails the comparisons and counts as outside.
bool Inside(float v) { return v >= kFlashOnScreenMin && v <= kFlashOnScreenMax; }

// Two nulls are equal, but null and an empty string differ.
bool SameText(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return a == b;
  while (*a != 0 && *a == *b) ++a, ++b;
  // The loop stops at the first difference or at the end of a, so these two are equal only when
  // both strings ended together.
  return *a == *b;
}

// Clamps before the cast because converting an out-of-range float to a byte is undefined. The
// fraction is cut off: 0.5 gives 127.5, stored as 127.
std::uint8_t ColourByte(float v) {
  const float scaled = v * 255.0f;
  return static_cast<std::uint8_t>(scaled <= 0.0f ? 0.0f : scaled >= 255.0f ? 255.0f : scaled);
}

}  // namespace

// ---- CKFlashElement ----

std::int32_t CKFlashElement::Load(CKStream* stream, std::uint32_t mode) {
  // Other modes consume nothing from the stream and count as success. The derived Loads make the
  // same test before they call this one.
  if (mode != 0) return 1;
  std::int16_t length = 0;
  if (!stream->ReadValue(&length)) return 0;
  m_Name.clear();
  // A negative length means no name and a zero length an empty one; GetName answers null for the
  // first and "" for the second.
  m_bNamed = length >= 0;
  if (length > 0) {
    // Checked before the resize, so a damaged length can neither allocate nor read past the
    // record.
    if (length > stream->GetRemaining()) {
      PC_LOG(Warn, "flash", "flash element: name of %d bytes beyond its record", length);
      m_bNamed = false;
      return 0;
    }
    m_Name.resize(static_cast<std::size_t>(length));
    if (stream->Read(m_Name.data(), length) != length) return 0;
    // Cuts the name at its first zero byte so that size() agrees with c_str(): six bytes "door"
    // plus two zeros become four characters.
    m_Name.resize(std::strlen(m_Name.c_str()));
  }
  // The order of the reads is the order in the stream. The first failure stops the chain, and the
  // later fields keep their earlier values.
  bool ok = stream->ReadObjectRef(&m_pScreen) > 0 && stream->ReadValue(&m_u32Value) &&
            stream->ReadValue(&m_u8ElementFlags);
  if (!ok) PC_LOG(Warn, "flash", "flash element: record cut short");
  return ok ? 1 : 0;
}

std::int32_t CKFlashElement::Reset(std::uint32_t mode) { return mode == 0 ? AddToSaveList(this) : 1; }

// The colour waits here until ApplyPendingTo. An alpha of -1 is the mark for nothing pending, so
// it cannot be used as a real value.
void CKFlashElement::SetPendingColour(const float* rgba) { std::memcpy(m_afPendingColour, rgba, sizeof(m_afPendingColour)); }

bool CKFlashElement::ActivatorActive() const { return m_pScreen != nullptr && m_pScreen->IsActivatorActive(); }

void CKFlashElement::ApplyPendingTo(Gfx2dObject* const* objects, std::uint32_t count) {
  if (m_afPendingColour[3] == -1.0f) return;
  for (std::uint32_t i = count; i > 0; --i)
    if (objects[i - 1] != nullptr && m_pScreen != nullptr && m_pScreen->FindControlled(objects[i - 1]) != nullptr)
      CKFlashUI::ApplyColour(objects[i - 1], m_afPendingColour);
  // Cleared even when no object qualified, so a colour is tried once and not kept for objects
  // entered later.
  ClearPendingColour();
}

// Writes nothing when it answers false. The scale comes from the diagonal of the transform only,
// so a turned object reports a smaller one: at 90 degrees right.x is 0. Whether the position is on
// screen is left to the callers, which test it with Inside.
bool CKFlashElement::Locate(Gfx2dObject* object, float xDivisor, float* position, float* scale) const {
  if (object == nullptr || m_pScreen == nullptr || m_pScreen->IsControlledShown(object) != 1) return false;
  const GfxMatrix* m = Gfx2dObjectGetTransform(object);
  position[0] = m->pos.x / xDivisor;
  position[1] = m->pos.y;
  scale[0] = m_pScreen->m_afInverseScale[0] * m->right.x;
  scale[1] = m_pScreen->m_afInverseScale[1] * m->up.y;
  return true;
}

// ---- messages ----

std::int32_t CKFlashMessageIn::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != 0) return 1;
  if (CKFlashElement::Load(stream, mode) == 0) return 0;
  m_Events.clear();
  std::uint32_t n = 0;
  // A reference takes four bytes, so a count too large for the record is refused before the list
  // is sized.
  if (!stream->ReadCount(&n, 4)) {
    PC_LOG(Warn, "flash", "incoming flash message: the event list does not fit in its record");
    return 0;
  }
  // Sized first because the references are written straight into its storage. A slot left null is
  // dropped by AfterLoad.
  m_Events.assign(n, nullptr);
  stream->ReadObjectRefs(m_Events.data(), static_cast<std::int32_t>(n));
  return 1;
}

std::int32_t CKFlashMessageIn::AfterLoad(std::uint32_t mode) {
  if (mode != 0) return 1;
  // Compacts the list in place and keeps its order: kept never passes the entry being read, so [A,
  // null, B] becomes [A, B]. Nulls go without a log line.
  std::size_t kept = 0;
  for (CKBase* event : m_Events) {
    if (event != nullptr && event->IsKindOf(CKFlashEvent::kTypeId)) {
      m_Events[kept++] = event;
    } else if (event != nullptr) {
      PC_LOG(Warn, "flash", "incoming flash message '%s': an event that is not a flash event is dropped",
             m_Name.c_str());
    }
  }
  m_Events.resize(kept);
  return 1;
}

// Fires in list order. An event must not add or remove entries of this list while it fires, as
// that would invalidate the loop.
void CKFlashMessageIn::FireEvents() {
  // Events are checked at AfterLoad; entries set by code are checked here.
  for (CKBase* event : m_Events)
    if (event != nullptr && event->IsKindOf(CKFlashEvent::kTypeId)) static_cast<CKFlashEvent*>(event)->Fire();
}

// After ResetValue the value is kFlashNoValue, and it is passed on to the screen unchanged.
void CKFlashMessageOut::Send() {
  if (m_pScreen != nullptr) m_pScreen->SendMessage(static_cast<std::int32_t>(m_u32Value));
}

// ---- animations ----

std::int32_t CKFlashAnimation::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != 0) return 1;
  if (CKFlashElement::Load(stream, mode) == 0) return 0;
  m_Records.clear();
  std::uint32_t n = 0;
  // Each record holds at least its mark and a name length.
  if (!stream->ReadCount(&n, 3)) {
    PC_LOG(Warn, "flash", "flash animation: the record list does not fit");
    return 0;
  }
  m_Records.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    FlashAnimationRecord record;
    std::int16_t length = 0;
    if (!stream->ReadValue(&record.m_u8Mark)) return 0;
    // The length is read only to check it. ReadShortString reads it again, so the stream has to go
    // back to this place first.
    const std::int32_t at = stream->Tell();
    if (!stream->ReadValue(&length) || length > stream->GetRemaining() || stream->Seek(at, kSeekStart) != 0) {
      PC_LOG(Warn, "flash", "flash animation: a record name beyond its record");
      return 0;
    }
    // Longer names keep their first 259 characters.
    stream->ReadShortString(record.m_szName);
    // The timeline is still null here, so RecordObject answers null for this record until it is
    // bound.
    m_Records.push_back(record);
  }
  return 1;
}

std::int32_t CKFlashAnimation::Save(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  return stream->WriteValue(static_cast<std::uint32_t>(m_Records.size())) ? 1 : 0;
}

// Goes from the record's label number to the player's label, and from that label's value to the
// scene object. The timeline is not used itself; it only shows that the record is bound.
Gfx2dObject* CKFlashAnimation::RecordObject(const FlashAnimationRecord& record) const {
  if (m_pScreen == nullptr || m_pScreen->m_pPlayer == nullptr || record.m_pTimeline == nullptr) return nullptr;
  const Gfx2dAnimLabel* label = Gfx2dAnimPlayerGetLabel(m_pScreen->m_pPlayer, static_cast<std::int32_t>(record.m_u32Label));
  return label != nullptr ? Gfx2dAnimPlayerGetAnimationScene(m_pScreen->m_pPlayer, label->m_i32Value) : nullptr;
}

void CKFlashAnimation::CollectObjects(FlashObjectList* list) {
  if (!ActivatorActive()) return;
  for (const FlashAnimationRecord& record : m_Records) list->Append(RecordObject(record));
}

// The names stay, so the records can be bound again. With the timelines null, RecordObject answers
// null for each record, and the mark read from the stream is overwritten as well.
void CKFlashAnimation::ResetValue() {
  m_u32Value = kFlashNoValue;
  for (FlashAnimationRecord& record : m_Records) {
    record.m_pTimeline = nullptr;
    record.m_pActors = nullptr;
    record.m_u8Mark = 255;
    record.m_u32Label = 0xFFFF;
  }
}

bool CKFlashAnimation::GetScreenPosition(float* position, float* scale, std::uint8_t* colour) {
  (void)colour;
  if (!ActivatorActive()) return false;
  const float divisor = ReferenceAspect();
  // The first record that is shown and inside the limits wins. The results go through locals, so
  // the caller's values stay untouched when none qualifies.
  for (const FlashAnimationRecord& record : m_Records) {
    float p[2], s[2];
    if (!Locate(RecordObject(record), divisor, p, s)) continue;
    if (!Inside(p[0]) || !Inside(p[1])) continue;
    std::memcpy(position, p, sizeof(p));
    std::memcpy(scale, s, sizeof(s));
    return true;
  }
  return false;
}

// ApplyPendingTo tints only objects that the screen has a controlled entry for, so the objects
// must be entered before a pending colour can reach them.
void CKFlashAnimation::RegisterObjects() {
  if (m_pScreen == nullptr) return;
  for (const FlashAnimationRecord& record : m_Records) m_pScreen->EnterControlled(RecordObject(record));
}

// The objects are looked up afresh on each call. Unbound records add nulls, which ApplyPendingTo
// skips.
void CKFlashAnimation::ApplyPendingColour() {
  std::vector<Gfx2dObject*> objects;
  for (const FlashAnimationRecord& record : m_Records) objects.push_back(RecordObject(record));
  ApplyPendingTo(objects.data(), static_cast<std::uint32_t>(objects.size()));
}

// ---- texts ----

CKFlashText::~CKFlashText() { delete[] m_ppStrings; }

std::int32_t CKFlashText::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != 0) return 1;
  if (CKFlashElement::Load(stream, mode) == 0) return 0;
  bool ok = stream->ReadObjectRef(&m_pAccessor) > 0 && stream->ReadValue(&m_u8Literal) &&
            stream->ReadValue(&m_fSizeFactor) && stream->ReadValue(&m_u32Alignment) &&
            stream->ReadValue(&m_i32FontIndex);
  if (!ok) {
    PC_LOG(Warn, "flash", "flash text: record cut short");
    return 0;
  }
  m_pLocText = m_pAccessor != nullptr ? m_pAccessor->GetSingleText() : nullptr;
  delete[] m_ppStrings;
  // The array holds pointers to the clip's strings and owns only itself. If the allocation fails
  // the capacity is 0 and the load still succeeds.
  m_ppStrings = new (std::nothrow) Gfx2dObject*[2]();
  m_u32StringCapacity = m_ppStrings != nullptr ? 2 : 0;
  m_u32StringCount = 0;
  return 1;
}

// For a literal text, SetText drops the localised text that Load took from the accessor. While no
// strings are bound, that is its whole effect.
std::int32_t CKFlashText::AfterLoad(std::uint32_t mode) {
  if (mode == 0 && m_u8Literal == 1) SetText("");
  return 1;
}

std::int32_t CKFlashText::Reset(std::uint32_t mode) {
  if (m_pAccessor != nullptr) {
    m_pAccessor->Reset(mode);
    // Fetched again after the accessor's reset so that the cached pointer does not keep an earlier
    // choice. This happens in every mode, while joining the save list needs mode 0.
    m_pLocText = m_pAccessor->GetSingleText();
  }
  return CKFlashElement::Reset(mode);
}

// Frees the array but not the strings it points to. The null pointer keeps the destructor from
// freeing it twice.
void CKFlashText::ReleaseData() {
  delete[] m_ppStrings;
  m_ppStrings = nullptr;
  m_u32StringCapacity = m_u32StringCount = 0;
}

bool CKFlashText::AddString(Gfx2dObject* string) {
  return AppendGrowing(&m_ppStrings, &m_u32StringCount, &m_u32StringCapacity, 2, string);
}

void CKFlashText::CollectObjects(FlashObjectList* list) {
  if (!ActivatorActive()) return;
  for (std::uint32_t i = 0; i < m_u32StringCount; ++i) list->Append(m_ppStrings[i]);
}

// Only the count goes back to zero; the array and its capacity are used again by the next
// AddString calls.
void CKFlashText::ResetValue() {
  m_u32Value = kFlashNoValue;
  m_u32StringCount = 0;
}

bool CKFlashText::GetScreenPosition(float* position, float* scale, std::uint8_t* colour) {
  const float divisor = ReferenceAspect();
  float fw = 0.0f, fh = 0.0f;
  const bool frame = Screen2dFrameSize(&fw, &fh);
  const float stageAspect = m_pScreen != nullptr ? m_pScreen->m_afStage[2] : 1.0f;
  for (std::uint32_t i = 0; i < m_u32StringCount; ++i) {
    Gfx2dObject* string = m_ppStrings[i];
    float p[2], s[2];
    if (!Locate(string, divisor, p, s)) continue;
    // The string's width at unit height, times the size factor: a fraction of the stage width.
    const Gfx2dFontDictionaryEntry* font = string->m_String.m_pFont;
    const float width =
        font != nullptr && font->m_pFont != nullptr
            ? Gfx2dFontMeasure(font->m_pFont, Gfx2dStringGetText(string), 1.0f) * m_fSizeFactor
            : 0.0f;
    // Moves x by the part of the width that the alignment asks for: from 0.2 with a width of 0.3,
    // alignment 1 gives 0.35 and alignment 2 gives 0.5.
    if (m_u32Alignment == 1) p[0] += width * 0.5f;
    if (m_u32Alignment == 2) p[0] += width;
    // Converts x from a fraction of the stage width to one of the frame width. With a 1920x1080
    // frame and a stage aspect of 1.3333 the factor is 0.75, so 0.8 becomes 0.6. The limits are
    // tested after this, on the final position.
    if (frame) p[0] *= fh * stageAspect / fw;
    if (!Inside(p[0]) || !Inside(p[1])) continue;
    std::memcpy(position, p, sizeof(p));
    std::memcpy(scale, s, sizeof(s));
    if (colour != nullptr) {
      const float* multiply = Gfx2dObjectGetColourMultiply(string);
      float m[4];
      // Copied before the offset is asked for, so the sum does not depend on the first pointer
      // staying valid across the second call.
      std::memcpy(m, multiply, sizeof(m));
      const float* offset = Gfx2dObjectGetColourOffset(string);
      for (int c = 0; c < 4; ++c) colour[c] = ColourByte(m[c] + offset[c]);
    }
    return true;
  }
  return false;
}

void CKFlashText::RegisterObjects() {
  if (m_pScreen == nullptr) return;
  for (std::uint32_t i = 0; i < m_u32StringCount; ++i) m_pScreen->EnterControlled(m_ppStrings[i]);
}

void CKFlashText::ApplyPendingColour() { ApplyPendingTo(m_ppStrings, m_u32StringCount); }

// Each byte becomes one character. The cast through unsigned char keeps 0xE9 as U+00E9 instead of
// a sign-extended 0xFFE9. Null gives an empty text, and the extra array element holds the
// terminator.
void CKFlashText::SetText(const char* text) {
  char16_t wide[kFlashTextMaxChars + 1];
  std::size_t n = 0;
  for (; text != nullptr && text[n] != 0 && n < kFlashTextMaxChars; ++n)
    wide[n] = static_cast<char16_t>(static_cast<unsigned char>(text[n]));
  wide[n] = 0;
  SetTextW(wide);
}

void CKFlashText::SetTextW(const char16_t* text) {
  // Set before the early returns, so the element counts as literal even with no strings bound. The
  // text itself is stored only in the strings, and a later Refresh leaves them alone.
  m_pLocText = nullptr;
  m_u8Literal = 1;
  if (m_u32StringCount == 0 || text == nullptr) return;
  // Compares the first string only, relying on all strings of the element carrying the same text.
  if (SameText(Gfx2dStringGetText(m_ppStrings[0]), text)) return;
  for (std::uint32_t i = m_u32StringCount; i > 0; --i) Gfx2dStringSetText(m_ppStrings[i - 1], text);
  UpdateSizes();
}

// A text clears the literal flag even when it is already the current one. Null leaves the flag
// alone: a literal element keeps its strings, while another falls back to the placeholder in
// Refresh.
void CKFlashText::SetLocText(CKLocText* text) {
  if (text != nullptr) m_u8Literal = 0;
  if (text == m_pLocText) return;
  m_pLocText = text;
  Refresh();
}

// A localised text comes first; without one, a non-literal element shows a placeholder such as
// NO_ID_title for the name "title". A literal element without a localised text is left as it is.
void CKFlashText::Refresh() {
  for (std::uint32_t i = 0; i < m_u32StringCount; ++i) {
    if (m_pLocText != nullptr) {
      const char16_t* source = m_pLocText->GetText();
      std::size_t length = 0;
      while (source[length] != 0) ++length;
      std::u16string copy(length + 1, u'\0');
      m_pLocText->CopyText(copy.data(), copy.size());
      Gfx2dStringSetText(m_ppStrings[i], copy.c_str());
    } else if (m_u8Literal == 0) {
      const char* name = m_bNamed ? m_Name.c_str() : "";
      // The first call only measures: "NO_ID_title" gives 11, and the buffer gets 12 with the
      // terminator. A negative result leaves room for the terminator alone.
      const int size = std::snprintf(nullptr, 0, "%s_%s", "NO_ID", name);
      std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0) + 1, '\0');
      std::snprintf(narrow.data(), narrow.size(), "%s_%s", "NO_ID", name);
      std::u16string wide;
      for (const char c : narrow) {
        if (c == 0) break;
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
      }
      Gfx2dStringSetText(m_ppStrings[i], wide.c_str());
    }
  }
}

void CKFlashText::SetFontName(const char* name) {
  for (std::uint32_t i = 0; i < m_u32StringCount; ++i) Gfx2dStringSetFont(m_ppStrings[i], name);
  Refresh();
}

void CKFlashText::ApplyFont() {
  // An index of -1 leaves the font as it is. The test for a negative index comes before the cast,
  // which would turn it into a huge number. The sizes are updated in each case.
  if (m_i32FontIndex != -1) {
    const CManager2d* manager = g_pYellowPages != nullptr ? g_pYellowPages->m_pManager2d : nullptr;
    if (manager != nullptr && m_i32FontIndex >= 0 && static_cast<std::uint32_t>(m_i32FontIndex) < kManager2dFonts)
      SetFontName(manager->m_aszFontNames[m_i32FontIndex]);
  }
  UpdateSizes();
}

void CKFlashText::UpdateSizes() {
  float size = 0.0f;
  // Height is stage aspect times size factor over horizontal scale: 1.5 x 0.1 / 0.5 = 0.3. With no
  // screen or a zero scale it stays 0, which avoids the division.
  if (m_pScreen != nullptr && m_pScreen->m_afScale[0] != 0.0f)
    size = m_pScreen->m_afStage[2] * m_fSizeFactor / m_pScreen->m_afScale[0];
  for (std::uint32_t i = 0; i < m_u32StringCount; ++i) {
    m_ppStrings[i]->m_String.m_fHeight = size;
    m_ppStrings[i]->m_String.m_i32Justification = static_cast<std::int32_t>(m_u32Alignment);
  }
}

// ---- hot spots ----

std::int32_t CFlashHotSpot::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != 0) return 1;
  m_Targets2d.clear();
  m_Targets3d.clear();
  std::uint32_t n = 0;
  // A 2D record: reference, two offsets, flags.
  if (!stream->ReadCount(&n, 16)) {
    PC_LOG(Warn, "flash", "hot spot: the 2D target list does not fit");
    return 0;
  }
  // The raw references and the targets are parallel lists: slot i of one belongs to slot i of the
  // other until AfterLoad joins them.
  m_Raw2d.assign(n, nullptr);
  m_Targets2d.assign(n, FlashTarget2d{});
  // The first record in the stream goes to the last slot, so records A, B, C end up as C, B, A.
  for (std::uint32_t i = n; i > 0; --i) {
    FlashTarget2d& target = m_Targets2d[i - 1];
    if (stream->ReadObjectRef(&m_Raw2d[i - 1]) <= 0 || !stream->ReadValue(&target.m_afOffset[0]) ||
        !stream->ReadValue(&target.m_afOffset[1]) || !stream->ReadValue(&target.m_u32Flags))
      return 0;
  }
  // One reference, three offsets and the flags, four bytes each, make 20.
  if (!stream->ReadCount(&n, 20)) {
    PC_LOG(Warn, "flash", "hot spot: the 3D target list does not fit");
    return 0;
  }
  m_Raw3d.assign(n, nullptr);
  m_Targets3d.assign(n, FlashTarget3d{});
  for (std::uint32_t i = n; i > 0; --i) {
    FlashTarget3d& target = m_Targets3d[i - 1];
    if (stream->ReadObjectRef(&m_Raw3d[i - 1]) <= 0 || !stream->ReadValue(&target.m_afOffset[0]) ||
        !stream->ReadValue(&target.m_afOffset[1]) || !stream->ReadValue(&target.m_afOffset[2]) ||
        !stream->ReadValue(&target.m_u32Flags))
      return 0;
  }
  CKBase* anchor = nullptr;
  CKBase* second = nullptr;
  if (stream->ReadObjectRef(&anchor) <= 0 || stream->ReadObjectRef(&second) <= 0) return 0;
  // Checked at once, unlike the targets, and an object of another class becomes null without a log
  // line. Without an anchor, Locate reports the hot spot as off screen.
  m_pAnchor = anchor != nullptr && anchor->IsKindOf(CKFlashElement::kTypeId) ? static_cast<CKFlashElement*>(anchor)
                                                                             : nullptr;
  m_pSecond = second != nullptr && second->IsKindOf(CKObject::kTypeId) ? static_cast<CKObject*>(second) : nullptr;
  return 1;
}

std::int32_t CFlashHotSpot::AfterLoad(std::uint32_t mode) {
  if (mode != 0) return 1;
  // Only resolved targets are copied over, which lets PlaceNodes and PlaceObjects use the pointers
  // without a null test.
  std::vector<FlashTarget2d> targets2d;
  for (std::size_t i = 0; i < m_Raw2d.size() && i < m_Targets2d.size(); ++i) {
    CKBase* object = m_Raw2d[i];
    if (object != nullptr && object->IsKindOf(CKObject2d::kTypeId)) {
      m_Targets2d[i].m_pObject = static_cast<CKObject2d*>(object);
      targets2d.push_back(m_Targets2d[i]);
    } else if (object != nullptr) {
      PC_LOG(Warn, "flash", "hot spot: a 2D target that is not a 2D object is dropped");
    }
  }
  std::vector<FlashTarget3d> targets3d;
  for (std::size_t i = 0; i < m_Raw3d.size() && i < m_Targets3d.size(); ++i) {
    CKBase* object = m_Raw3d[i];
    if (object != nullptr && object->IsKindOf(CSGLeaf::kTypeId)) {
      m_Targets3d[i].m_pNode = static_cast<CSGLeaf*>(object);
      targets3d.push_back(m_Targets3d[i]);
    } else if (object != nullptr) {
      PC_LOG(Warn, "flash", "hot spot: a 3D target that is not a scene node is dropped");
    }
  }
  m_Targets2d.swap(targets2d);
  m_Targets3d.swap(targets3d);
  // The raw lists serve one pass. A second call in mode 0 without a new Load would find them empty
  // and leave no targets.
  m_Raw2d.clear();
  m_Raw3d.clear();
  return 1;
}

std::int32_t CFlashHotSpot::Reset(std::uint32_t mode) {
  if (mode != 0) return 1;
  // Before AfterLoad the targets are not resolved yet (no object).
  for (FlashTarget2d& target : m_Targets2d)
    if (target.m_pObject != nullptr) target.m_pObject->Hide();
  for (FlashTarget3d& target : m_Targets3d)
    if (target.m_pNode != nullptr) target.m_pNode->SetFrozen(true);
  // Off screen until the next Locate, with neutral scale and opaque white as the starting values.
  m_u8OnScreen = 0;
  m_afPosition[0] = m_afPosition[1] = 0.0f;
  m_afScale[0] = m_afScale[1] = 1.0f;
  std::memset(m_au8Colour, 255, sizeof(m_au8Colour));
  return AddToSaveList(this);
}

void CFlashHotSpot::ReleaseData() {
  m_Targets2d.clear();
  m_Targets3d.clear();
  m_Raw2d.clear();
  m_Raw3d.clear();
  m_pAnchor = nullptr;
  m_pSecond = nullptr;
}

// Enabling hides and freezes the targets; the placement steps then bring back those without
// kHotSpotKeepVisibility once the anchor is on screen. Disabling shows and unfreezes them where
// they stand.
void CFlashHotSpot::SetEnabled(bool enabled) {
  m_u8Enabled = enabled ? 1 : 0;
  // A screen that loads before its hot spots (a menu hides its clip at its own AfterLoad) enables
  // them while their targets are not resolved yet.
  for (FlashTarget2d& target : m_Targets2d) {
    if (target.m_pObject == nullptr) continue;
    if (enabled)
      target.m_pObject->Hide();
    else
      target.m_pObject->Show();
  }
  for (FlashTarget3d& target : m_Targets3d)
    if (target.m_pNode != nullptr) target.m_pNode->SetFrozen(enabled);
}

// When an animation or text anchor answers false, the last position, scale and colour remain. An
// animation does not write the colour, so it stays the opaque white of Reset.
void CFlashHotSpot::Locate() {
  m_u8OnScreen = m_pAnchor != nullptr && m_pAnchor->GetScreenPosition(m_afPosition, m_afScale, m_au8Colour) ? 1 : 0;
}

void CFlashHotSpot::PlaceNodes(const CKFlashUI* screen) {
  // Being on screen is not enough: a suspended screen or one with dirty hot spots also counts as
  // not placed.
  const bool place =
      m_u8OnScreen == 1 && screen != nullptr && (screen->m_u32Flags & (kFlashSuspended | kFlashHotSpotsDirty)) == 0;
  for (FlashTarget3d& target : m_Targets3d) {
    CSGLeaf* node = target.m_pNode;
    if (!place) {
      // Without this flag the node stays visible at its last place.
      if ((target.m_u32Flags & kHotSpotHideOffScreen) != 0) node->SetFrozen(true);
      if ((target.m_u32Flags & kHotSpotMarkNode) != 0) node->SetFlags(node->GetFlags() & ~kHotSpotNodeMark);
      continue;
    }
    if ((target.m_u32Flags & kHotSpotKeepVisibility) == 0) node->SetFrozen(false);
    if ((target.m_u32Flags & kHotSpotMarkNode) != 0) node->SetFlags(node->GetFlags() | kHotSpotNodeMark);
    // Works on a copy of the node's matrix so that its rotation and scale survive; only the
    // position is replaced. Depth is the offset alone, as the element supplies just x and y.
    CKMatrix matrix = *node->GetModellingMatrix();
    matrix.pos.x = m_afPosition[0] + target.m_afOffset[0];
    matrix.pos.y = m_afPosition[1] + target.m_afOffset[1];
    matrix.pos.z = target.m_afOffset[2];
    node->SetMatrix(&matrix);
  }
}

void CFlashHotSpot::PlaceObjects() {
  const float f = XFactor2d();
  for (FlashTarget2d& target : m_Targets2d) {
    CKObject2d* object = target.m_pObject;
    if (m_u8OnScreen == 0) {
      if ((target.m_u32Flags & kHotSpotHideOffScreen) != 0) object->Hide();
      continue;
    }
    if ((target.m_u32Flags & kHotSpotKeepVisibility) == 0) object->Show();
    if ((target.m_u32Flags & kHotSpotKeepScale) == 0) {
      object->m_afScale[0] = m_afScale[0];
      object->m_afScale[1] = m_afScale[1];
    }
    // The factor applies to the x offset, not to the anchor's position: 0.75 x 0.2 + 0.5 = 0.65.
    object->SetPosition(f * target.m_afOffset[0] + m_afPosition[0], target.m_afOffset[1] + m_afPosition[1]);
    // Leaves the loop body here, so any step that does not concern alpha belongs above this line.
    if ((target.m_u32Flags & kHotSpotKeepAlpha) != 0) continue;
    // Alpha is the top byte of the colour: 128 gives 0x80000000, and the masks below keep the
    // target's own lower 24 bits.
    const std::uint32_t alpha = static_cast<std::uint32_t>(m_au8Colour[3]) << 24;
    if (object->m_u8Kind == 1 && object->IsKindOf(CText2d::kTypeId)) {
      auto* text = static_cast<CText2d*>(object);
      text->SetColour((text->GetColour() & 0x00FFFFFFu) | alpha);
    } else if (object->m_u8Kind == 3 && object->IsKindOf(CBillboard2d::kTypeId)) {
      CKQuad2d& quad = static_cast<CBillboard2d*>(object)->m_Quad;
      quad.SetColour((quad.GetColour() & 0x00FFFFFFu) | alpha);
    } else if (object->m_u8Kind == 3 && object->IsKindOf(CBillboardButton2d::kTypeId)) {
      // Kind 3 covers both billboards and buttons, so the class decides. The button's colour is
      // read from its quad but set through the button.
      auto* button = static_cast<CBillboardButton2d*>(object);
      button->SetColour((button->m_Quad.GetColour() & 0x00FFFFFFu) | alpha);
    }
  }
}

// ---- events ----

std::int32_t CKFlashEvent::Reset(std::uint32_t mode) { return mode == 0 ? AddToSaveList(this) : 1; }

std::int32_t CKFlashPlaySoundEvent::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != 0) return 1;
  std::uint32_t index = 0;
  if (stream->ReadObjectRef(&m_pOwner) <= 0 || !stream->ReadValue(&index)) {
    PC_LOG(Warn, "flash", "flash sound event: record cut short");
    return 0;
  }
  // A stored 0xFFFFFFFF becomes -1, which Fire takes as no sound.
  m_i32Sound = static_cast<std::int32_t>(index);
  return 1;
}

// Follows owner, screen and sound dictionary; a missing link ends the call silently.
void CKFlashPlaySoundEvent::Fire() {
  if (m_i32Sound == -1 || m_pOwner == nullptr || m_pOwner->m_pScreen == nullptr) return;
  const CKSoundDictionaryID* sounds = m_pOwner->m_pScreen->m_pSounds;
  CKSound* sound = sounds != nullptr ? sounds->GetSound(static_cast<std::uint32_t>(m_i32Sound)) : nullptr;
  if (sound == nullptr) return;
  // This flag and the non-positional setting are made on the dictionary's own sound before it
  // plays, and nothing here restores them afterwards.
  sound->m_u32Flags |= CKSound::kFlagSeveralVoices;
  sound->SetNonPositional(true);
  sound->Play(0.0f);
}

std::int32_t CKFlashStartEventEvent::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != 0) return 1;
  if (stream->ReadObjectRef(&m_pOwner) <= 0) return 0;
  // The event list follows the owner directly in the stream, and its result becomes the result of
  // this load.
  return m_Events.Load(stream, mode);
}

// Lists the concrete classes only. CKFlashElement, CKFlashMessage and CKFlashEvent serve as bases
// and are not registered here.
void RegisterFlashClasses() {
  RegisterClass<CKFlashManager>(1, "CKFlashManager");
  RegisterClass<CKFlashUI>(1, "CKFlashUI");
  RegisterClass<CKFlashAnimation>(1, "CKFlashAnimation");
  RegisterClass<CKFlashText>(1, "CKFlashText");
  RegisterClass<CKFlashMessageIn>(1, "CKFlashMessageIn");
  RegisterClass<CKFlashMessageOut>(1, "CKFlashMessageOut");
  RegisterClass<CFlashHotSpot>(1, "CFlashHotSpot");
  RegisterClass<CKFlashPlaySoundEvent>(1, "CKFlashPlaySoundEvent");
  RegisterClass<CKFlashStartEventEvent>(1, "CKFlashStartEventEvent");
}
