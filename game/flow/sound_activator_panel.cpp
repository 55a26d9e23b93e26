/*
 * Shows a note sequence as a row of pictures that slides until the wanted step is in the centre.
 * Callers set the sequence or a target step; OnUpdate in mode 0 passes the frame time to Scroll,
 * which moves the offset and the shown step towards that target. RefreshSymbols chooses textures
 * by the shown step and Layout turns the offset into position, scale and alpha, so a change of
 * step needs both. The overlay class at the end only clears its anchors.
 */
#include "game/flow/sound_activator_panel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/io/stream.h"
#include "core/runtime/clock.h"
#include "gfx/core/texture.h"
#include "platform/os/log.h"
#include "ui2d/flash_elements.h"
#include "ui2d/object_2d.h"

namespace {

constexpr const char* kActivatorLog = "hud";

// q: the share of one spacing the carousel has scrolled (0..1); a spacing of 0 counts as a whole one.
float ActivatorScrollShare(float offset, float spacing) {
  if (spacing <= 0.0f) return offset == 0.0f ? 0.0f : 1.0f;
  // The sign is dropped, as PlaceOf takes the direction from the offset itself: -25 over a spacing
  // of 100 gives 0.25.
  return std::min(std::fabs(offset) / spacing, 1.0f);
}

}  // namespace

CKZqInGameSoundActivator::~CKZqInGameSoundActivator() = default;

// ---- record ----------------------------------------------------------------------------------------

std::int32_t CKZqInGameSoundActivator::Load(CKStream* stream, std::uint32_t mode) {
  if (CKMenu::Load(stream, mode) == 0) return 0;
  Tuning& t = m_Tuning;
  // The reads follow the record's order and stop at the first that fails, so later fields keep
  // their earlier values.
  bool ok = stream->ReadValue(&t.m_fSmallScale) && stream->ReadValue(&t.m_fNormalScale) &&
            stream->ReadValue(&t.m_fCurrentScale) && stream->ReadValue(&t.m_fSpacing) &&
            stream->ReadValue(&t.m_fInnerGap) && stream->ReadValue(&t.m_fOuterGap) &&
            stream->ReadValue(&t.m_u8DoneAlpha) && stream->ReadValue(&m_fResetSpeed) &&
            stream->ReadValue(&m_fStepSpeed) && stream->ReadValue(&m_fShowSpeed) && stream->ReadValue(&m_u8Ignored);
  // The symbol textures by name, symbol 4's first.
  for (std::uint32_t i = kSymbols; ok && i-- > 0;) {
    // Textures read before a short end stay in the array, where ReleaseData finds them.
    ok = stream->GetRemaining() >= 2;
    if (ok) stream->ReadTextureRef(&m_apSymbolTextures[i], true);
  }
  if (ok) return 1;
  PC_LOG(Warn, kActivatorLog, "\"%s\": its fields end early at offset %d", GetName(), stream->Tell());
  return 0;
}

void CKZqInGameSoundActivator::ReleaseData() {
  CKMenu::ReleaseData();
  for (GfxTexture*& texture : m_apSymbolTextures) {
    if (texture != nullptr) GfxTextureRelease(texture);
    // Nulling the entry keeps a second ReleaseData from releasing the same texture again.
    texture = nullptr;
  }
}

// ---- the screen ----------------------------------------------------------------------------------

void CKZqInGameSoundActivator::ResetCarousel() {
  // The old symbols stay in m_au8Sequence, but a length of 0 makes the next RefreshSymbols hide
  // the pictures.
  m_u8Length = m_u8ShownStep = m_u8TargetStep = 0;
  m_fOffset = 0.0f;
  m_fScrollSpeed = m_fResetSpeed;
  m_u8PromptActive = 0;
}

std::uint32_t CKZqInGameSoundActivator::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  if (mode == 1) {
    ResetCarousel();
    m_u8Flags &= static_cast<std::uint8_t>(~kScrolling);
  } else if (mode == 2) {
    m_u8PromptActive = 0;
  } else if (mode == 0) {
    if (m_au8Incoming[kIncomingPromptOpened] != 0) {
      RefreshSymbols();
      m_u8PromptActive = 1;
      m_u8Flags = static_cast<std::uint8_t>((m_u8Flags | kRunning) & ~kShown);
    }
    // Tested after the opening message, so when both arrive in one frame the prompt ends up
    // inactive.
    if (m_au8Incoming[kIncomingPromptClosed] != 0) m_u8PromptActive = 0;
    CKClock* frame = GameFrame();
    Scroll(frame != nullptr ? frame->GetStep(1) : 0.0f);
  }
  return GetScreenId();
}

void CKZqInGameSoundActivator::Restart() {
  CKMenu::Restart();
  ResetCarousel();
  std::memset(m_au8Sequence, 0, sizeof m_au8Sequence);
  m_u8Flags &= static_cast<std::uint8_t>(~(kRunning | kShown | kScreenVisible));
}

bool CKZqInGameSoundActivator::SetClipSuspended(bool resume) {
  // The refresh is for the change from hidden to visible only, so the flag has to be read before
  // the next line sets it.
  if (resume && !(m_u8Flags & kScreenVisible) && (m_u8Flags & (kRunning | kShown))) RefreshSymbols();
  m_u8Flags = resume ? (m_u8Flags | kScreenVisible) : (m_u8Flags & static_cast<std::uint8_t>(~kScreenVisible));
  return CKMenu::SetClipSuspended(resume);
}

// ---- the sequence --------------------------------------------------------------------------------

void CKZqInGameSoundActivator::SetSequence(const std::uint8_t* symbols, std::uint32_t count) {
  Note("sequence", static_cast<float>(count));
  m_u8ShownStep = m_u8TargetStep = 0;
  m_fOffset = 0.0f;
  m_fScrollSpeed = m_fResetSpeed;
  m_u8Flags &= static_cast<std::uint8_t>(~kScrolling);
  Send(kElementSequenceSet);
  // Null symbols give length 0 and 40 symbols are cut to 32, which keeps the copy inside
  // m_au8Sequence. The length must be set before RefreshSymbols, which uses it to decide what to
  // hide.
  m_u8Length = static_cast<std::uint8_t>(std::min<std::uint32_t>(symbols != nullptr ? count : 0, kMaxLength));
  if (m_u8Length > 0) std::memcpy(m_au8Sequence, symbols, m_u8Length);
  RefreshSymbols();
  Layout();
}

void CKZqInGameSoundActivator::SetSequenceStep(std::uint32_t step) {
  Note("sequence step", static_cast<float>(step));
  m_u8Flags = static_cast<std::uint8_t>(((m_u8Flags & ~kRunning) | kShown) & ~kScrolling);
  const std::uint32_t last = m_u8Length > 0 ? m_u8Length - 1u : 0u;
  // Only the target changes here; Scroll does the moving. With 4 symbols, step 9 becomes 3; with
  // none, the target is 0.
  m_u8TargetStep = static_cast<std::uint8_t>(step >= m_u8Length ? last : step);
  m_fScrollSpeed = m_fStepSpeed;
}

void CKZqInGameSoundActivator::ShowSequence() {
  Note("show sequence");
  // Rewinds from wherever the carousel stands to step 0. kScrolling stays up until a Scroll call
  // finds the target reached and the offset at 0, so IsScrolling reports the whole rewind.
  m_u8Flags |= kRunning | kShown | kScrolling;
  m_u8TargetStep = 0;
  m_fScrollSpeed = m_fShowSpeed;
}

void CKZqInGameSoundActivator::HideSequence() {
  Note("hide sequence");
  m_u8Flags &= static_cast<std::uint8_t>(~(kRunning | kShown | kScrolling));
  // Only the top byte, the alpha, is replaced; the lower 24 bits keep the picture's colour. The
  // next Layout writes the alphas again.
  for (std::uint32_t e = 0; e < kPictures; ++e)
    if (CBillboard2d* picture = KindAs<CBillboard2d>(m_aPairs[e].m_pSecond))
      picture->m_Quad.SetColour((picture->m_Quad.m_u32Colour & 0x00FFFFFFu) |
                                (static_cast<std::uint32_t>(m_Tuning.m_u8DoneAlpha) << 24));
  Send(kElementHidden);
}

void CKZqInGameSoundActivator::RefreshSymbols() {
  for (std::uint32_t e = kPictures; e-- > 0;) {
    CKBase* object = m_aPairs[e].m_pSecond;
    // Signed arithmetic, since the result can be negative. With shown step 2, picture 5 takes
    // symbol 2 and picture 3 symbol 0, while pictures 0 to 2 fall before the sequence and are
    // hidden through 0xFF.
    const std::int32_t s = static_cast<std::int32_t>(e) + m_u8ShownStep - static_cast<std::int32_t>(kCentre);
    // A symbol beyond the five has no texture: its picture stays hidden.
    const std::uint8_t symbol = s >= 0 && s < m_u8Length ? m_au8Sequence[s] : 0xFF;
    CKObject2d* picture = KindAs<CKObject2d>(object);
    if (picture == nullptr) continue;
    if (symbol >= kSymbols) {
      picture->Hide();
      continue;
    }
    if (CBillboard2d* billboard = KindAs<CBillboard2d>(object))
      billboard->m_Quad.SetTexture(m_apSymbolTextures[symbol]);
    picture->Show();
  }
}

// ---- the carousel --------------------------------------------------------------------------------

void CKZqInGameSoundActivator::Scroll(float dt) {
  if (m_u8ShownStep == m_u8TargetStep) {
    // Sent back to the step it was leaving: it scrolls back into place at the same speed.
    if (m_fOffset != 0.0f) {
      const float back = dt * m_fScrollSpeed;
      // Moves towards 0 from either side without passing it: with a step of 10, -30 becomes -20
      // and -8 becomes 0. kScrolling is kept until the offset is 0.
      m_fOffset = std::fabs(m_fOffset) <= back ? 0.0f : m_fOffset - std::copysign(back, m_fOffset);
      Layout();
      if (m_fOffset != 0.0f) return;
    }
    m_u8Flags &= static_cast<std::uint8_t>(~kScrolling);
    return;
  }
  const float spacing = m_Tuning.m_fSpacing;
  if (spacing <= 0.0f) {  // no distance to scroll over: straight to the target
    m_u8ShownStep = m_u8TargetStep;
    m_fOffset = 0.0f;
    RefreshSymbols();
    Layout();
    return;
  }
  const bool up = m_u8ShownStep < m_u8TargetStep;
  m_fOffset += up ? -dt * m_fScrollSpeed : dt * m_fScrollSpeed;
  // With spacing 100, moving up by 10 from -95 gives -105: the shown step rises by one and the
  // offset becomes -5, or 0 if that was the target. Symbols move one picture over as the offset
  // jumps back one spacing, so the row does not appear to jump. At most one step is taken per
  // call.
  if (std::fabs(m_fOffset) > spacing) {
    m_u8ShownStep = static_cast<std::uint8_t>(up ? m_u8ShownStep + 1 : m_u8ShownStep - 1);
    if (m_u8ShownStep == m_u8TargetStep)
      m_fOffset = 0.0f;
    else
      m_fOffset = up ? m_fOffset + spacing : m_fOffset - spacing;
    RefreshSymbols();
  }
  Layout();
}

CKZqInGameSoundActivator::Placement CKZqInGameSoundActivator::PlaceOf(std::uint32_t e, float offset, const Tuning& t) {
  const float s = t.m_fSpacing, inner = t.m_fInnerGap, outer = t.m_fOuterGap;
  const float q = ActivatorScrollShare(offset, s);
  const bool ahead = offset > 0.0f;
  Placement p;
  const float k = static_cast<float>(e) - static_cast<float>(kCentre);
  // The fixed shift cancels the gaps added below, so the centre picture rests at 0. With spacing
  // 100, inner gap 10 and outer gap 20, pictures 3 to 7 rest at -240, -130, 0, 130 and 240.
  float x = k * s + offset - outer - 2.0f * inner;
  if (e > 2 && ahead) x += q * inner;
  // The gaps are blended by q so that a full spacing of scroll ends on the neighbour's resting
  // place. With the same numbers, offset -100 puts picture 6 at 0 and picture 5 at -130, just
  // where 5 and 4 stand once the step has changed.
  if (e > 3) x += ahead ? q * outer + inner : (1.0f - q) * inner;
  if (e > 4) x += ahead ? outer + inner : (1.0f - q) * outer + inner;
  if (e > 5) x += ahead ? (1.0f - q) * outer + inner : outer + inner;
  if (e > 6) x += ahead ? (1.0f - q) * inner : q * outer + inner;
  if (e > 7 && offset < 0.0f) x += q * inner;
  p.m_fX = x;

  // The differences are taken as absolute values, so the blends meet the loaded scales when small
  // <= normal <= current. With 0.5, 1 and 1.5 and a quarter step up, picture 5 shrinks to 1.375
  // and picture 6 grows to 1.125.
  const float toCurrent = std::fabs(t.m_fCurrentScale - t.m_fNormalScale);
  const float toNormal = std::fabs(t.m_fNormalScale - t.m_fSmallScale);
  p.m_fScale = t.m_fSmallScale;
  if (e == 5) p.m_fScale = toCurrent * (1.0f - q) + t.m_fNormalScale;
  if (ahead) {
    if (e == 4) p.m_fScale = toCurrent * q + t.m_fNormalScale;
    if (e == 3) p.m_fScale = toNormal * q + t.m_fSmallScale;
    if (e == 6) p.m_fScale = toNormal * (1.0f - q) + t.m_fSmallScale;
  } else {
    if (e == 6) p.m_fScale = toCurrent * q + t.m_fNormalScale;
    if (e == 7) p.m_fScale = toNormal * q + t.m_fSmallScale;
    if (e == 4) p.m_fScale = toNormal * (1.0f - q) + t.m_fSmallScale;
  }

  float alpha = e >= 5 ? 255.0f : static_cast<float>(t.m_u8DoneAlpha);
  // The centre picture dims as it moves into the done side: with a done alpha of 55 and q 0.25 it
  // gets 205.
  if (e == 5 && offset < 0.0f) alpha = t.m_u8DoneAlpha + (1.0f - q) * (255.0f - t.m_u8DoneAlpha);
  if ((e <= 2 || e >= 8) && s > 0.0f) {
    // Fades the ends of the row over two spacings. At rest pictures 2 and 8 are 0 away and keep
    // their alpha, 1 and 9 are one spacing away and capped at 127, and 0 and 10 are fully
    // transparent. Scrolling shifts the distance, hence the clamp; the test for a positive spacing
    // prevents a division by zero.
    const float fromEnd = e <= 2 ? std::fabs(3.0f - (e + 1.0f)) * s - offset : std::fabs(3.0f - (11.0f - e)) * s + offset;
    const float fade = std::clamp((2.0f * s - fromEnd) / (2.0f * s), 0.0f, 1.0f);
    alpha = std::min(alpha, 255.0f * fade);
  }
  p.m_u8Alpha = static_cast<std::uint8_t>(std::clamp(alpha, 0.0f, 255.0f));
  return p;
}

void CKZqInGameSoundActivator::PlacePicture(std::uint32_t e, const Placement& place) {
  CKBase* image = m_aPairs[e].m_pSecond;
  if (image == nullptr) return;
  // The position goes into the hot spot's offset for this picture, not into the picture itself.
  if (CFlashHotSpot* spot = KindAs<CFlashHotSpot>(m_aPairs[e].m_pFirst))
    for (FlashTarget2d& target : spot->m_Targets2d)
      if (target.m_pObject == image) target.m_afOffset[0] = place.m_fX;
  bool scaled = false;
  // A picture listed among the menu's 2D elements gets its scale as that entry's base scale; the
  // object's own scale is written only when no entry matches.
  for (std::uint32_t i = m_Elements2d.m_u32Count; i-- > 0 && !scaled;)
    if (m_Elements2d[i].m_pObject == image) {
      m_Elements2d[i].m_fBaseScale = place.m_fScale;
      scaled = true;
    }
  if (CKObject2d* object = KindAs<CKObject2d>(image); object && !scaled)
    object->m_afScale[0] = object->m_afScale[1] = place.m_fScale;
  if (CBillboard2d* billboard = KindAs<CBillboard2d>(image))
    billboard->m_Quad.SetColour((billboard->m_Quad.m_u32Colour & 0x00FFFFFFu) |
                                (static_cast<std::uint32_t>(place.m_u8Alpha) << 24));
}

void CKZqInGameSoundActivator::Layout() {
  // Textures are not touched here, so a new shown step also needs RefreshSymbols.
  for (std::uint32_t e = 0; e < kPictures; ++e) PlacePicture(e, PlaceOf(e, m_fOffset, m_Tuning));
}

// ---- the activator overlay -------------------------------------------------------------------------

void CKZqInGameActivatorInterface::ResetElements() {
  // The base class resets first. Clearing the arrays that GetAnchorRefs hands out then means no
  // anchor from before the reset can be read through it.
  CKMenu::ResetElements();
  for (std::uint32_t g = 0; g < kGroups; ++g) {
    std::fill(std::begin(m_apAnchors[g]), std::end(m_apAnchors[g]), nullptr);
    m_aGroups[g].m_u8Clear = 0;
  }
}
