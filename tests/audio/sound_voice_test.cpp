// Sounds and voices: plays, steals, the pan point, culling, ranking, pauses and frequencies.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/aud/voice.h"
#include "sound_fixture.h"

namespace soundtest {
namespace {

// Plays sounds through the fixture and follows their voices from frame to frame: state, position,
// frequency and whether a voice holds an engine channel. A sound's voices are listed newest first,
// so GetVoice(0) is the latest play and the first null ends the count. A stopped voice is marked
// kFinished at once but stays readable until a later Frame removes it, which is why tests check
// its state first and count voices afterwards. A voice without a channel still runs its time
// virtually.
std::uint32_t VoiceCount(const CKSound* sound) {
  std::uint32_t n = 0;
  while (sound->GetVoice(n)) ++n;
  return n;
}

TEST_F(SoundTest, ALoopingSoundPlayedTwiceKeepsOneVoice) {
  CKSound* sound = MakeSound(MakeWave(1.0f), CKSound::kFlagLoop);
  sound->Play(0.0f);
  CKSoundVoice* first = sound->GetVoice(0);
  sound->Play(0.0f);
  // Read before any Frame, while the stopped voice still exists.
  EXPECT_EQ(first->m_u8State, CKSoundVoice::kFinished) << "the first voice stopped at once";
  Frame();
  EXPECT_EQ(VoiceCount(sound), 1u);
  EXPECT_EQ(ActiveVoices(), 1u);
  EXPECT_TRUE(sound->IsPlaying());
}

TEST_F(SoundTest, SeveralVoicesStealOrRefuseByMode) {
  struct Case {
    std::uint32_t flags, maximum, mode, plays, voicesAfter;
  } const cases[] = {
      {CKSound::kFlagSeveralVoices, 2, 0, 3, 2},  // mode 0 refuses the third play
      {CKSound::kFlagSeveralVoices, 2, 1, 3, 2},  // mode 1 stops the newest and starts one
      {CKSound::kFlagSeveralVoices | CKSound::kFlagLoop, 1, 0, 2, 0},  // stopped, then refused
  };
  // In the last row the second play first stops the looping voice. That voice still fills the one
  // place until the next frame, so mode 0 refuses the new one and none is left.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " maximum " << c.maximum << " mode " << c.mode);
    CKSound* sound = MakeSound(MakeWave(1.0f), c.flags);
    sound->m_u32MaxVoices = c.maximum;
    sound->m_u32StealMode = c.mode;
    CKSoundVoice* newestBefore = nullptr;
    for (std::uint32_t i = 0; i < c.plays; ++i) {
      // Taken just before the last play, when the head of the list is the voice that mode 1 is
      // going to stop.
      if (i + 1 == c.plays) newestBefore = sound->GetVoice(0);
      sound->Play(0.0f);
    }
    if (c.mode == 1) {
      EXPECT_EQ(newestBefore->m_u8State, CKSoundVoice::kFinished);
      EXPECT_NE(sound->GetVoice(0), newestBefore) << "the new voice heads the list";
    }
    Frame();
    EXPECT_EQ(VoiceCount(sound), c.voicesAfter);
    // Empties the sound's list before the next row, so no voice of this one is left playing.
    sound->Stop(true);
    Frame();
  }
}

TEST_F(SoundTest, PanZeroIsTenUnitsStraightAhead) {
  CKSound* sound = MakeSound(MakeWave(1.0f), 0);
  sound->SetNonPositional(true);
  // The pan picks a point 10 units from the listener: 0 gives (0, 0, 10) and -1 gives (10, 0, 0),
  // which is the listener's left.
  sound->SetPan(0.0f);
  EXPECT_NEAR(sound->GetPosition().x, 0.0f, 1e-5f);
  EXPECT_NEAR(sound->GetPosition().z, 10.0f, 1e-5f);
  sound->SetPan(-1.0f);
  EXPECT_NEAR(sound->GetPosition().x, 10.0f, 1e-5f) << "pan -1 lies along +x";
  sound->SetPan(0.0f);
  sound->Play(0.0f);
  Frame();
  const CKSoundVoice* voice = sound->GetVoice(0);
  EXPECT_NEAR(voice->m_Position.x, 0.0f, 1e-5f);
  EXPECT_NEAR(voice->m_Position.z, 10.0f, 1e-5f) << "placed through the listener matrix (identity at the origin)";
  CKVector3 ignored(1.0f, 2.0f, 3.0f);
  sound->SetPosition(ignored);
  EXPECT_NEAR(sound->GetPosition().z, 10.0f, 1e-5f) << "a non-positional sound ignores SetPosition";
}

TEST_F(SoundTest, AVoiceBeyondItsMaximumDistanceRunsVirtuallyAndFinishes) {
  // 150 units away, past the maximum distance of 100 that MakeSound sets.
  CKSound* sound = MakeSound(MakeWave(0.5f), 0, 0.0f, 0.0f, 150.0f);
  sound->Play(0.0f);
  bool everHeld = false;
  // 60 frames of 0.02 s allow 1.2 s. The wave lasts 0.5 s, so reaching the limit would mean that
  // the voice never finished.
  for (int i = 0; i < 60 && sound->IsPlaying(); ++i) {
    Frame(0.02f);
    if (const CKSoundVoice* voice = sound->GetVoice(0)) everHeld = everHeld || voice->m_pChannel != nullptr;
  }
  EXPECT_FALSE(everHeld);
  EXPECT_FALSE(sound->IsPlaying()) << "its time ran out";
  // One more frame, so that the finished voice also leaves the active count.
  Frame();
  EXPECT_EQ(ActiveVoices(), 0u);
}

TEST_F(SoundTest, WithFewerChannelsTheNearestSoundAndAHolderWinsATie) {
  // With a single channel the two looping sounds have to compete for it. The far one plays first,
  // so the order of the plays can't explain the result.
  m_pManager->GetOutput()->m_u16VoiceCount = 1;
  CKSound* far = MakeSound(MakeWave(2.0f), CKSound::kFlagLoop, 0.0f, 0.0f, 20.0f);
  CKSound* near = MakeSound(MakeWave(2.0f), CKSound::kFlagLoop, 0.0f, 0.0f, 5.0f);
  far->Play(0.0f);
  near->Play(0.0f);
  Frame();
  Frame();
  EXPECT_NE(near->GetVoice(0)->m_pChannel, nullptr);
  EXPECT_EQ(far->GetVoice(0)->m_pChannel, nullptr);
  EXPECT_EQ(Voices()->m_u32ChannelCount, 1u);

  // At z -5 it is as far from the origin as the sound at z 5, so just the held channel can decide
  // between them.
  CKSound* equal = MakeSound(MakeWave(2.0f), CKSound::kFlagLoop, 0.0f, 0.0f, -5.0f);
  equal->Play(0.0f);
  Frame();
  Frame();
  EXPECT_NE(near->GetVoice(0)->m_pChannel, nullptr) << "the holder keeps its channel";
  EXPECT_EQ(equal->GetVoice(0)->m_pChannel, nullptr);
}

TEST_F(SoundTest, ScoresFavourCloserVoicesAndClampVeryCloseOnes) {
  EXPECT_EQ(CKSoundVoiceManager::Score(1.0f, false), 9813u);
  // A holder's score is a tenth higher: 9813 * 1.1 = 10794.3, cut to 10794. This is what breaks a
  // tie in favour of the voice that has the channel.
  EXPECT_EQ(CKSoundVoiceManager::Score(1.0f, true), 10794u);
  EXPECT_GT(CKSoundVoiceManager::Score(1.0f, false), CKSoundVoiceManager::Score(2.0f, false));
  // Both 0 and 0.001 answer the largest 32-bit value, so very close voices all rank at the top.
  EXPECT_EQ(CKSoundVoiceManager::Score(0.0f, false), 0xFFFFFFFFu);
  EXPECT_EQ(CKSoundVoiceManager::Score(0.001f, false), 0xFFFFFFFFu);
}

TEST_F(SoundTest, MenuSoundsStartedDuringAPauseFinishAtTheNextPause) {
  CKSound* game = MakeSound(MakeWave(2.0f), CKSound::kFlagLoop);
  CKSound* menu = MakeSound(MakeWave(2.0f), CKSound::kFlagLoop);
  game->Play(0.0f);
  Frame();
  m_pManager->Pause();
  // Started while the game is paused, so it counts as a menu sound: it plays on through the resume
  // and is ended, not held, by the next Pause. The sound started before the pause is held and
  // survives both.
  menu->Play(0.0f);
  Frame();
  m_pManager->Resume();
  EXPECT_TRUE(menu->IsPlaying()) << "it keeps running after the resume";
  m_pManager->Pause();
  EXPECT_FALSE(menu->IsPlaying());
  EXPECT_TRUE(game->IsPlaying());
  m_pManager->Resume();
}

TEST_F(SoundTest, FrequenciesAreClampedAndTheSpreadUsesTheEngineGenerator) {
  struct Case {
    float pitch;
    std::uint32_t rate;
    float expected;
  } const cases[] = {{0.001f, 8000, 100.0f}, {1.0f, 8000, 8000.0f}, {20.0f, 8000, 100000.0f}};
  // The frequency is pitch times rate, kept within 100 to 100000. 0.001 * 8000 = 8 is raised to
  // 100, and 20 * 8000 = 160000 is lowered to 100000.
  for (const Case& c : cases) {
    CKSound* sound = MakeSound(MakeWave(0.5f, c.rate), 0);
    sound->SetPitch(c.pitch);
    sound->Play(0.0f);
    EXPECT_FLOAT_EQ(sound->GetVoice(0)->m_fFrequency, c.expected) << "pitch " << c.pitch;
  }
  CKSound* spread = MakeSound(MakeWave(0.5f, 8000), 0);
  // A spread of 0.5 allows half the base rate either way, 8000 - 4000 to 8000 + 4000. The draw is
  // random, so the test checks the range and not a value.
  spread->m_fPitchSpread = 0.5f;
  spread->Play(0.0f);
  const float f = spread->GetVoice(0)->m_fFrequency;
  EXPECT_GE(f, 4000.0f);
  EXPECT_LE(f, 12000.0f);
}

TEST_F(SoundTest, ASoundWithoutEngineWaveOrWhileMusicIsCutIsRefused) {
  CKWave* empty = MakeWave(1.0f);
  // The engine wave is still in the fixture's list, so TearDown destroys it all the same.
  empty->m_pEngineWave = nullptr;
  CKSound* silent = MakeSound(empty, 0);
  // Play and Stop answer 1 although no voice was made, so a caller has to ask GetVoice or
  // IsPlaying to learn whether the sound started.
  EXPECT_EQ(silent->Play(0.0f), 1);
  EXPECT_EQ(silent->GetVoice(0), nullptr);
  EXPECT_EQ(silent->Stop(true), 1);

  CKSound* music = MakeSound(MakeWave(1.0f), CKSound::kFlagMusic);
  music->Play(0.0f);
  m_pManager->CutMusic();
  EXPECT_FALSE(music->IsPlaying()) << "cutting music stops music sounds";
  // The cut lasts beyond the call: a music sound played later is refused too.
  music->Play(0.0f);
  EXPECT_FALSE(music->IsPlaying());
}

TEST_F(SoundTest, ALoopWithADelayWaitsBetweenPassesWithoutAChannel) {
  CKSound* sound = MakeSound(MakeWave(0.1f), CKSound::kFlagLoop | CKSound::kFlagStartWithDelay);
  sound->m_fLoopDelay = 0.2f;
  sound->Play(0.0f);
  EXPECT_EQ(sound->GetVoice(0)->m_u8State, CKSoundVoice::kLoopWait);
  // Five frames of 0.05 s make 0.25 s, just past the delay of 0.2 s.
  for (int i = 0; i < 5; ++i) Frame(0.05f);
  EXPECT_NE(sound->GetVoice(0)->m_u8State, CKSoundVoice::kLoopWait) << "the delay has passed";
}

TEST_F(SoundTest, AFadeOutStopRampsDownThenFinishes) {
  CKSound* sound = MakeSound(MakeWave(2.0f), CKSound::kFlagLoop);
  sound->m_fFadeOut = 0.1f;
  sound->Play(0.0f);
  Frame();
  sound->Stop(false);
  CKSoundVoice* voice = sound->GetVoice(0);
  EXPECT_EQ(voice->m_u8State, CKSoundVoice::kFadeOut);
  Frame(0.05f);
  EXPECT_TRUE(sound->IsPlaying());
  // Half of the 0.1 s fade has passed after one frame of 0.05 s, so the ramp has gone from 1 to
  // 0.5.
  EXPECT_NEAR(voice->m_Ramp.m_fValue, 0.5f, 1e-4f);
  // The first of these frames brings the fade to its full 0.1 s; the second leaves room for
  // rounding and for the voice to finish.
  Frame(0.05f);
  Frame(0.05f);
  EXPECT_FALSE(sound->IsPlaying());
}

}  // namespace
}  // namespace soundtest
