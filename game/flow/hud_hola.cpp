// The wave overlay: pictures rising in from the screen edges one after another, drifting along
// their edge by their tilt and falling back, in five patterns.
#include <algorithm>
#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "menus/detail/menu_read.h"
#include "platform/os/log.h"
#include "render/viewport.h"
#include "ui2d/flash_ui.h"
#include "ui2d/object_2d.h"

namespace {

// Phase at which a movement is complete: sin(phase) reaches 1 here, and so does the falling curve
// 1 - sin(phase + kHalfPi).
constexpr float kHalfPi = 1.5707964f;
// Degrees, indexed by side. Advance subtracts the same angles from a picture's rotation to get its
// tilt back, so the two places must change together.
constexpr float kBaseAngles[4] = {180.0f, 0.0f, 270.0f, 90.0f};

// An index below `count` from one draw of the generator.
std::uint32_t RandomBelow(std::uint32_t count) {
  // The product is formed in 64 bits so it can't overflow, and a draw from 0 to 32767 keeps the
  // result below `count`: 5 and 20000 give 100000 / 32768 = 3. A count of 0 gives 0, which is no
  // valid index, so callers test the bound themselves.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(count) * static_cast<std::uint32_t>(RandomInt()) / 32768u);
}

}  // namespace

// Gives back the textures taken in Load. The pictures are mere references here and are dropped
// with their sides, not released.
void CKZqInGameInterfaceHola::ReleaseData() {
  CKMenu::ReleaseData();
  for (GfxTexture* texture : m_Textures)
    if (texture != nullptr) GfxTextureRelease(texture);
  m_Textures.clear();
  for (Side& side : m_aSides) side = Side{};
}

std::int32_t CKZqInGameInterfaceHola::Load(CKStream* stream, std::uint32_t mode) {
  if (CKMenu::Load(stream, mode) == 0) return 0;
  // Checks the fixed part in one go: four limit bytes, two floats and 16 bytes per pattern, so 4 +
  // 8 + 80 = 92 for five patterns. Later reads chain on `ok`, so the first failure skips the rest.
  bool ok = stream->GetRemaining() >= static_cast<std::int32_t>(4 + 2 * 4 + kPatterns * 16);
  for (std::uint8_t& limit : m_au8SideLimits) ok = ok && stream->ReadValue(&limit);
  ok = ok && stream->ReadValue(&m_fTiltRange) && stream->ReadValue(&m_fSwaySpeed);
  for (Pattern& p : m_aPatterns)
    ok = ok && stream->ReadValue(&p.m_fRiseRate) && stream->ReadValue(&p.m_fFallRate) &&
         stream->ReadValue(&p.m_fInterval) && stream->ReadValue(&p.m_u32MostLaunches);
  for (Side& side : m_aSides) {
    std::uint32_t count = 0;
    ok = ok && stream->ReadCount(&count, 4);
    if (!ok) break;
    side = Side{};
    // The five arrays are sized together because index i means the same picture in each. Other
    // methods check i against m_Pictures and then index the rest without a check.
    side.m_Pictures.assign(count, nullptr);
    side.m_Current.assign(count, {0.0f, 0.0f});
    side.m_Base.assign(count, {0.0f, 0.0f});
    side.m_StartTimes.assign(count, 0.0f);
    side.m_States.assign(count, kIdle);
    for (CKBase*& picture : side.m_Pictures) ok = ok && MenuReadRef(stream, &picture);
  }
  std::uint32_t textures = 0;
  ok = ok && stream->ReadCount(&textures, 2);  // a name is at least its two length bytes
  for (std::uint32_t t = 0; ok && t < textures; ++t) {
    ok = stream->GetRemaining() >= 2;
    GfxTexture* texture = nullptr;
    if (ok) stream->ReadTextureRef(&texture, true);
    // Pushed even when null, so the list may hold null entries; ReleaseData skips them.
    m_Textures.push_back(texture);
  }
  ok = ok && MenuReadRef(stream, &m_pStageSounds);
  if (ok) return 1;
  PC_LOG(Warn, kMenuLog, "\"%s\": its fields end early at offset %d", GetName(), stream->Tell());
  return 0;
}

std::int32_t CKZqInGameInterfaceHola::Reset(std::uint32_t mode) {
  for (Side& side : m_aSides)
    for (CKBase* picture : side.m_Pictures)
      if (CKObject* object = KindAs<CKObject>(picture)) object->Reset(mode);
  if (CKObject* sounds = KindAs<CKObject>(m_pStageSounds)) sounds->Reset(mode);
  return CKMenu::Reset(mode);
}

bool CKZqInGameInterfaceHola::SetClipSuspended(bool resume) {
  // A false `resume` means the clip is being suspended, and a running wave is ended rather than
  // paused.
  if (!resume && m_pClip != nullptr) StopWave();
  return CKMenu::SetClipSuspended(resume);
}

std::uint32_t CKZqInGameInterfaceHola::OnUpdate(std::uint32_t mode, std::uint32_t argument) {
  (void)argument;
  if (mode == 1 || mode == 2) {
    StopWave();
  } else if (mode == 0) {
    CKClock* frame = GameFrame();
    // Launch and start times are kept in total 0, the same clock StartWave reads; total 1 serves
    // just for the HUD reveal test. Without a clock the frame is skipped.
    if (frame != nullptr) Advance(frame->GetTotal(0), frame->GetStep(0), frame->GetTotal(1));
  }
  return GetScreenId();
}

// ---- what the panel asks of the screen and the sounds ------------------------------------------

void CKZqInGameInterfaceHola::ScreenSize(float* width, float* height) {
  // Gives 0 by 0 while there is no viewport or raster, so callers that divide by the width must
  // test it first.
  const CKViewport* viewport = g_pYellowPages != nullptr ? g_pYellowPages->m_pViewport : nullptr;
  const GfxRaster* raster = viewport != nullptr ? viewport->GetFrameRaster() : nullptr;
  *width = raster != nullptr ? static_cast<float>(raster->m_i32Width) : 0.0f;
  *height = raster != nullptr ? static_cast<float>(raster->m_i32Height) : 0.0f;
}

float CKZqInGameInterfaceHola::PictureHeight(CKBase* picture) {
  CKObject2d* object = KindAs<CKObject2d>(picture);
  if (object == nullptr) return 0.0f;
  Rect2d rect{};
  object->GetPixelRect(&rect);
  // The pixel rect counts y from the top: its y0 is the bottom edge.
  return std::fabs(rect.y1 - rect.y0);
}

void CKZqInGameInterfaceHola::PlaySound(std::uint32_t n, float pan) {
  CKSoundDictionaryID* sounds = KindAs<CKSoundDictionaryID>(m_pStageSounds);
  CKSound* sound = sounds != nullptr ? sounds->GetSound(n) : nullptr;
  // A missing dictionary or sound makes this a silent no-op, so waves run without sounds too.
  if (sound == nullptr) return;
  sound->SetNonPositional(true);
  sound->SetPan(std::clamp(pan, -1.0f, 1.0f));
  sound->Play(0.0f);
}

void CKZqInGameInterfaceHola::StopSounds(bool loop) {
  CKSoundDictionaryID* sounds = KindAs<CKSoundDictionaryID>(m_pStageSounds);
  if (sounds == nullptr) return;
  // Covers both halves of the dictionary: the pattern sounds below kPictureSounds and the
  // per-picture sounds above, from which LaunchPicture draws.
  for (std::uint32_t n = 0; n < 2 * kPictureSounds; ++n) {
    CKSound* sound = sounds->GetSound(n);
    if (sound == nullptr) continue;
    if (loop && n < kPictureSounds) sound->SetLoop(true);
    sound->Stop(false);
  }
}

void CKZqInGameInterfaceHola::PlacePicture(CBillboard2d* picture, float x, float y) { picture->SetPixelPosition(x, y); }

// ---- waves -----------------------------------------------------------------------------------------

CBillboard2d* CKZqInGameInterfaceHola::Picture(std::uint32_t side, std::uint32_t i) {
  const Side& s = m_aSides[side];
  // Null for an index past the end or for an object that is not a billboard. `side` itself is not
  // checked and must be below kSides.
  return i < s.m_Pictures.size() ? KindAs<CBillboard2d>(s.m_Pictures[i]) : nullptr;
}

std::uint32_t CKZqInGameInterfaceHola::UsedCount(std::uint32_t side) {
  float width = 0.0f, height = 0.0f;
  ScreenSize(&width, &height);
  const bool wide = width > 0.0f && height / width == kWideRatio;
  // The limits come in two pairs, the wide screen's first, each holding sides 0 and 1 and then
  // sides 2 and 3. Side 3 on another screen reads entry 2 + 1 = 3. The ratio must match kWideRatio
  // exactly to count as wide.
  const std::uint8_t limit = m_au8SideLimits[(wide ? 0 : 2) + (side < 2 ? 0 : 1)];
  return std::min<std::uint32_t>(static_cast<std::uint32_t>(m_aSides[side].m_Pictures.size()), limit);
}

// Leaves the states alone, so hidden pictures keep moving and Advance can show them again later.
void CKZqInGameInterfaceHola::HideAll() {
  for (std::uint32_t s = 0; s < kSides; ++s)
    for (std::uint32_t i = 0; i < m_aSides[s].m_Pictures.size(); ++i)
      if (CBillboard2d* picture = Picture(s, i)) picture->Hide();
}

void CKZqInGameInterfaceHola::StopWave() {
  m_u8Running = 0;
  for (std::uint32_t s = 0; s < kSides; ++s) {
    Side& side = m_aSides[s];
    // Runs over the full list rather than UsedCount, so pictures beyond the current limit are
    // hidden as well.
    for (std::uint32_t i = 0; i < side.m_Pictures.size(); ++i) {
      if (CBillboard2d* picture = Picture(s, i)) picture->Hide();
      side.m_States[i] = kIdle;
    }
    side.m_u8Next = kNoPicture;
    // Zero means that no launch is due on this side. Advance relies on it to tell when a side is
    // finished.
    side.m_fNextLaunch = 0.0f;
  }
  StopSounds(true);
}

void CKZqInGameInterfaceHola::StartWave(std::int32_t rung) {
  Note("wave", static_cast<float>(rung));
  if (rung < 0 || rung >= static_cast<std::int32_t>(kPatterns)) {
    PC_LOG(Warn, "hud", "wave rung %d: no such pattern", static_cast<int>(rung));
    return;
  }
  PC_LOG(Info, "hud", "wave rung %d", static_cast<int>(rung));
  CKClock* frame = GameFrame();
  StartWaveAt(static_cast<std::uint32_t>(rung), frame != nullptr ? frame->GetTotal(0) : 0.0f);
}

void CKZqInGameInterfaceHola::StartWaveAt(std::uint32_t rung, float now) {
  if (rung >= kPatterns) return;
  // The pattern and counter must be set before the first LaunchPicture, which reads both. Pictures
  // of an earlier wave keep their state, and a falling one can be sent up again.
  m_u32Pattern = rung;
  m_u32Launched = 0;
  m_u8Running = 1;
  // Comes before the switch, or it would cut off the sound the new pattern starts.
  StopSounds(false);
  switch (rung) {
    case 0: {
      // Draws from 0 to 32767 fall into four equal parts, one per side: 20000 / 8192 = 2.
      const std::uint32_t side = static_cast<std::uint32_t>(RandomInt()) / 8192u;
      const std::uint32_t picture = RandomBelow(static_cast<std::uint32_t>(m_aSides[side].m_Pictures.size()));
      PlaySound(0, 0.0f);
      LaunchPicture(side, picture, now);
      break;
    }
    case 1:
      PlaySound(1, 0.0f);
      LaunchPicture(1, 0, now);
      break;
    case 2:
      // Both sides are launched here and then follow their own launch times, so they run side by
      // side. Pattern 3 does the same with sides 1 and 0.
      LaunchPicture(2, 0, now);
      PlaySound(2, 0.0f);
      LaunchPicture(3, 0, now);
      break;
    case 3:
      LaunchPicture(1, 0, now);
      PlaySound(3, 0.0f);
      LaunchPicture(0, 0, now);
      break;
    default:
      PlaySound(4, 0.0f);
      LaunchPicture(1, 0, now);
      break;
  }
}

void CKZqInGameInterfaceHola::LaunchPicture(std::uint32_t s, std::uint32_t i, float now) {
  const Pattern& p = m_aPatterns[m_u32Pattern];
  Side& side = m_aSides[s];
  // The limit is tested here but counted in LaunchNext, which counts pictures in pattern 0 and
  // whole passes or rounds in the others. Refusing clears the launch time, which lets the side
  // finish.
  if (m_u32Launched >= p.m_u32MostLaunches) {
    side.m_u8Next = kNoPicture;
    side.m_fNextLaunch = 0.0f;
    return;
  }
  // Clamped before narrowing to a byte, so a large index can't wrap round to a small one.
  side.m_u8Next = static_cast<std::uint8_t>(std::min<std::uint32_t>(i, kNoPicture));
  // Set before the picture is checked, so a missing or still rising picture uses up its turn
  // without halting the sequence.
  side.m_fNextLaunch = now + p.m_fInterval;
  CBillboard2d* picture = Picture(s, i);
  if (picture == nullptr || side.m_States[i] == kRising) return;
  float w = 0.0f, h = 0.0f;
  ScreenSize(&w, &h);
  const float n = static_cast<float>(UsedCount(s));
  const float fi = static_cast<float>(i);
  const float k = PictureHeight(picture);
  const std::array<float, 2>& current = side.m_Current[i];
  float c = 0.0f;
  std::array<float, 2>& base = side.m_Base[i];
  // A limit of 0 can leave n at zero while the picture exists; the share then becomes 0 instead of
  // dividing by zero.
  const float share = n > 0.0f ? 1.0f / n : 0.0f;
  switch (s) {
    case 0:
      c = -current[1];
      // The edge is split into n slots and the picture starts just outside it. Sides 0 and 3 count
      // backwards so that 1, 3, 0, 2 run round the screen in one direction: with w = 1280 and n =
      // 4, picture 1 starts at x = 640 here and at 320 on side 1.
      base = {w * (n - fi - 1.0f) * share, -k};
      break;
    case 1:
      c = h - current[1];
      base = {w * fi * share, h};
      break;
    case 2:
      c = -current[0];
      base = {-k, h * fi * share};
      break;
    default:
      c = w - current[0];
      base = {w, h * (n - fi - 1.0f) * share};
      break;
  }
  // The factor is 1/32767, so the draw becomes 0 to 1 and the tilt lies within the range on either
  // side of the base angle. With a range of 10, side 0 gets 190 down to 170 degrees.
  picture->m_fRotation = kBaseAngles[s] + m_fTiltRange -
                         static_cast<float>(RandomInt()) * 3.0518509e-05f * m_fTiltRange * 2.0f;
  // A new texture is drawn just for an idle picture, so one that is still in view doesn't change
  // its image.
  if (side.m_States[i] == kIdle) {
    side.m_StartTimes[i] = now;
    if (!m_Textures.empty()) picture->m_Quad.SetTexture(m_Textures[RandomBelow(static_cast<std::uint32_t>(m_Textures.size()))]);
  } else {
    // Falling: rise again from where it is. An empty picture gives 0; the quotient stays in the
    // arcsine's range.
    const float f = k != 0.0f ? std::clamp(c / k, -1.0f, 1.0f) : 0.0f;
    const float ratio = p.m_fRiseRate != 0.0f ? std::clamp(f / p.m_fRiseRate, -1.0f, 1.0f) : 0.0f;
    side.m_StartTimes[i] = now - std::asin(ratio);
  }
  side.m_States[i] = kRising;
  const std::uint32_t sound = kPictureSounds + RandomBelow(kPictureSounds);
  // The pan follows the starting x: side 2 starts left of the screen and side 3 at its right edge,
  // while sides 0 and 1 depend on the slot.
  PlaySound(sound, base[0] < w / 2.0f ? -1.0f : 1.0f);
}

void CKZqInGameInterfaceHola::LaunchNext(std::uint32_t s, std::uint32_t n, float now) {
  Side& side = m_aSides[s];
  // m_u8Next holds the picture launched last, despite its name, so the following one is one
  // higher.
  const std::uint32_t next = side.m_u8Next == kNoPicture ? 0u : side.m_u8Next + 1u;
  switch (m_u32Pattern) {
    case 0: {
      std::int32_t foundSide = -1;
      std::uint32_t found = 0;
      for (int tries = 0; tries < 3 && foundSide < 0; ++tries) {
        const std::uint32_t e = static_cast<std::uint32_t>(RandomInt()) / 8192u;
        const std::uint32_t used = UsedCount(e);
        const std::uint32_t i = RandomBelow(used);
        // The bound test also rejects an empty side, where RandomBelow(0) gives 0. After three
        // failed tries nothing is launched until the next interval.
        if (i < used && m_aSides[e].m_States[i] == kIdle) {
          foundSide = static_cast<std::int32_t>(e);
          found = i;
          // Counted before the launch, and the wave's first picture is not counted. With a limit
          // of 3, counts 1 and 2 launch and count 3 is refused, which makes three pictures in
          // total.
          ++m_u32Launched;
        }
      }
      // Pushes back the sides together, so the ones visited later in this frame don't launch as
      // well.
      for (Side& each : m_aSides) each.m_fNextLaunch = now + m_aPatterns[0].m_fInterval;
      if (foundSide >= 0) LaunchPicture(static_cast<std::uint32_t>(foundSide), found, now);
      break;
    }
    case 1:
      // Launch times left on the other sides by an earlier wave are cleared, or those sides would
      // not count as finished.
      m_aSides[0].m_fNextLaunch = m_aSides[2].m_fNextLaunch = m_aSides[3].m_fNextLaunch = 0.0f;
      if (s != 1) break;
      if (next >= n) ++m_u32Launched;
      LaunchPicture(1, next < n ? next : 0, now);
      break;
    case 2:
    case 3: {
      const bool pattern2 = m_u32Pattern == 2;
      m_aSides[pattern2 ? 0 : 2].m_fNextLaunch = m_aSides[pattern2 ? 1 : 3].m_fNextLaunch = 0.0f;
      if (pattern2 ? s < 2 : s >= 2) break;
      // The two sides run in parallel, so one of them counts the passes for both.
      if (next >= n && s == (pattern2 ? 2u : 0u)) ++m_u32Launched;
      LaunchPicture(s, next < n ? next : 0, now);
      break;
    }
    default: {
      if (next < n) {
        LaunchPicture(s, next, now);
        break;
      }
      side.m_u8Next = kNoPicture;
      side.m_fNextLaunch = 0.0f;
      m_aSides[0].m_fNextLaunch = m_aSides[1].m_fNextLaunch = 0.0f;
      // Round the screen: 1, 3, 0, 2, 1...
      static constexpr std::uint32_t kFollowing[4] = {2, 3, 1, 0};
      static constexpr std::uint32_t kCleared[4] = {3, 2, 3, 2};
      const std::uint32_t following = kFollowing[s];
      // Together with the lines above, this leaves no launch time but the one LaunchPicture sets
      // for the following side. From side 1, sides 1, 0 and 2 are cleared and side 3 takes over.
      m_aSides[kCleared[s]].m_fNextLaunch = 0.0f;
      // Side 2 is the last of the round that begins at side 1, so a round is counted once.
      if (s == 2) ++m_u32Launched;
      LaunchPicture(following, 0, now);
      break;
    }
  }
}

void CKZqInGameInterfaceHola::Advance(float now, float dt, float total) {
  CKZqGameManager* manager = GetOwner() != nullptr && GetOwner()->IsKindOf(CKZqGameManager::kTypeId)
                                 ? static_cast<CKZqGameManager*>(GetOwner())
                                 : nullptr;
  const bool hidden = m_pClip != nullptr && (m_pClip->m_u32Flags & kFlashSuspended) != 0;
  if (m_u8Running != 0 && !hidden) {
    float w = 0.0f, h = 0.0f;
    ScreenSize(&w, &h);
    const Pattern& p = m_aPatterns[m_u32Pattern];
    const float v = m_fSwaySpeed;
    std::uint32_t finished = 0;
    for (std::uint32_t s = 0; s < kSides; ++s) {
      Side& side = m_aSides[s];
      const std::uint32_t n = UsedCount(s);
      // The first picture's height stands for the whole side. UsedCount never exceeds the list, so
      // n > 0 guarantees that it exists.
      const float k = n > 0 ? PictureHeight(side.m_Pictures[0]) : 0.0f;
      std::uint32_t idle = 0;
      for (std::uint32_t i = 0; i < n; ++i) {
        CBillboard2d* picture = Picture(s, i);
        if (picture == nullptr) continue;
        std::array<float, 2>& current = side.m_Current[i];
        std::array<float, 2>& base = side.m_Base[i];
        current = base;
        const std::uint8_t state = side.m_States[i];
        if (state == kIdle) {
          picture->Hide();
          ++idle;
          continue;
        }
        const bool rising = state == kRising;
        const float rot = picture->m_fRotation;
        const float phase = (now - side.m_StartTimes[i]) * (rising ? p.m_fRiseRate : p.m_fFallRate);
        // Both curves run from 0 to 1 over a quarter turn. Rising starts fast and slows down,
        // falling starts slowly: at a phase of pi/6 they give 0.5 and about 0.13.
        const float g = rising ? std::sin(phase) : 1.0f - std::sin(phase + kHalfPi);
        const float out = rising ? 1.0f : -1.0f;  // rising moves in, falling moves back out
        switch (s) {
          case 0:
            // The drift is proportional to the tilt and is added to the base, so it builds up over
            // frames. `current` was copied before, so it shows from the next frame on.
            base[0] += dt * v * (rot - 180.0f);
            current[1] = base[1] + out * g * k;
            break;
          case 1:
            base[0] -= dt * v * rot;
            current[1] = base[1] - out * g * k;
            break;
          case 2:
            // Here and on side 3 the drift carries `out`, so it reverses while the picture falls.
            base[1] += out * dt * v * (rot - 270.0f);
            current[0] = base[0] + out * g * k;
            break;
          default:
            base[1] -= out * dt * v * (rot - 90.0f);
            current[0] = base[0] - out * g * k;
            break;
        }
        if (phase >= kHalfPi) {
          if (rising) {
            // Snaps to the exact resting place, since a long frame may carry the phase past the
            // sine's peak.
            if (s == 0) current[1] = 0.0f;
            if (s == 1) current[1] = h - k;
            if (s == 2) current[0] = 0.0f;
            if (s == 3) current[0] = w - k;
            // The fall is measured from the resting place, so the base moves there; side 0 then
            // goes from 0 back to -k.
            base = current;
            side.m_StartTimes[i] = now;
            side.m_States[i] = kFalling;
          } else {
            // The picture is still drawn this frame; the next one hides it and counts it as idle.
            side.m_States[i] = kIdle;
          }
        }
        PlacePicture(picture, current[0], current[1]);
        picture->Show();
      }
      // Pattern 0 needs the second test because its launch times are set on the four sides at once
      // and refusal clears just one. An empty side has idle == n == 0 and counts as finished.
      if (side.m_fNextLaunch == 0.0f || (m_u32Pattern == 0 && m_u32Launched >= p.m_u32MostLaunches)) {
        if (idle == n) ++finished;
      } else if (now > side.m_fNextLaunch) {
        LaunchNext(s, n, now);
      }
    }
    if (finished == kSides) StopWave();
  }
  // Comes last because the loop above calls Show on moving pictures. The wave keeps its timing
  // while hidden.
  if (manager != nullptr && total < manager->m_f32HudRevealTime) HideAll();
}
