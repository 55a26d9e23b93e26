// The sound manager: volumes, mute, the nested pauses and a start without device.
#include <gtest/gtest.h>

#include "audio/aud/output.h"
#include "core/runtime/request_queue.h"
#include "platform/sound/dsound_test.h"
#include "sound_fixture.h"

namespace soundtest {
namespace {

// Checks the manager's volumes and its separate reasons for holding voices: counted sound pauses,
// the game's Pause and a modal request. A voice runs again once the last of these is gone, which
// the tests read from the kPaused flag of a looping sound's voice. The request queue is reached
// through the yellow pages and is looked at during Frame, so a request's start or end shows one
// frame later. The last test starts a manager without an output device.
TEST_F(SoundTest, MasterVolumeIsClampedAndMuteRestoresTheFirstValue) {
  m_pManager->SetMasterVolume(1.5f);
  EXPECT_FLOAT_EQ(m_pManager->GetMasterVolume(), 1.0f);
  m_pManager->SetMasterVolume(-0.2f);
  EXPECT_FLOAT_EQ(m_pManager->GetMasterVolume(), 0.0f);

  m_pManager->SetMasterVolume(0.6f);
  m_pManager->MuteMaster();
  // The volume is already 0 here. Saving it again would make the restore below bring back 0
  // instead of 0.6.
  m_pManager->MuteMaster();
  EXPECT_FLOAT_EQ(m_pManager->GetMasterVolume(), 0.0f);
  m_pManager->RestoreMaster();
  EXPECT_FLOAT_EQ(m_pManager->GetMasterVolume(), 0.6f) << "the second mute saved nothing";
  m_pManager->SetMasterVolume(0.3f);
  m_pManager->RestoreMaster();
  EXPECT_FLOAT_EQ(m_pManager->GetMasterVolume(), 0.3f) << "a second restore changes nothing";
}

TEST_F(SoundTest, SetVolumesSendsTheOutputVolumeToTheEngine) {
  // The first value goes to the output and the fourth to the master volume; 0.25 and 0.75 differ
  // so that a mix-up would show.
  m_pManager->SetVolumes(0.25f, 0.5f, 0.5f, 0.75f);
  EXPECT_FLOAT_EQ(m_pManager->GetOutput()->GetVolume(), 0.25f);
  EXPECT_FLOAT_EQ(static_cast<AudOutputBody*>(m_pManager->GetOutput()->m_pInstance->m_pBody)->m_fVolume, 0.25f);
  EXPECT_FLOAT_EQ(m_pManager->GetMasterVolume(), 0.75f);
  EXPECT_FLOAT_EQ(m_pManager->GetCategoryVolume("Musics"), 1.0f) << "no stream group exists yet";
}

TEST_F(SoundTest, SoundPausesNestAndPauseHoldsTheVoicesBetweenThem) {
  // Looping keeps the voice alive for the whole test, so the pointer taken below stays usable.
  CKSound* sound = MakeSound(MakeWave(2.0f), CKSound::kFlagLoop);
  sound->Play(0.0f);
  Frame();
  CKSoundVoice* voice = sound->GetVoice(0);
  ASSERT_NE(voice, nullptr);
  const auto paused = [&] { return (voice->m_u8Flags & CKSoundVoice::kPaused) != 0; };

  // Two sound pauses count to 2 and Pause is held separately. Two resumes bring the count back to
  // 0, yet the voices wait until Resume.
  m_pManager->PauseSounds();
  m_pManager->PauseSounds();
  EXPECT_TRUE(paused());
  m_pManager->Pause();
  m_pManager->ResumeSounds();
  m_pManager->ResumeSounds();
  EXPECT_TRUE(paused()) << "Pause still holds the voices";
  m_pManager->Resume();
  EXPECT_FALSE(paused());

  // The count goes 1, 0, stays 0, then 1. If the extra resume took it to -1, the next pause would
  // only reach 0 and the voices would keep running.
  m_pManager->PauseSounds();
  m_pManager->ResumeSounds();
  m_pManager->ResumeSounds();  // one resume too many is ignored
  m_pManager->PauseSounds();
  EXPECT_TRUE(paused());
  m_pManager->ResumeSounds();
  EXPECT_FALSE(paused());
}

// The queue calls this to ask whether a request is over. user points at the test's own bool, which
// has to outlive the request.
std::int32_t DoneWhenSet(void* user, std::int32_t, std::int32_t) { return *static_cast<bool*>(user) ? 1 : 0; }

TEST_F(SoundTest, AModalRequestPausesTheVoicesAndItsEndLeavesAGamePauseInPlace) {
  CKRequestQueue queue;
  m_pPages->m_pRequestQueue = &queue;
  CKSound* sound = MakeSound(MakeWave(2.0f), CKSound::kFlagLoop);
  sound->Play(0.0f);
  Frame();
  CKSoundVoice* voice = sound->GetVoice(0);
  const auto paused = [&] { return (voice->m_u8Flags & CKSoundVoice::kPaused) != 0; };

  bool done = false;
  EXPECT_EQ(queue.Post(201, 2, &done, DoneWhenSet, 0), RequestPostResult::Queued);
  queue.m_bEnabled = 1;
  queue.m_bAllowFilePrompts = 1;
  ASSERT_TRUE(queue.HasModalRequest());
  Frame();
  EXPECT_TRUE(paused()) << "the modal request holds the voices";
  // Setting the flag alone changes nothing: Run has to ask the callback and end the request, and
  // the next Frame then releases the voices.
  done = true;
  queue.Run();
  Frame();
  EXPECT_FALSE(paused()) << "and lets them go when it ends";

  done = false;
  queue.m_bEnabled = 0;  // queued, not run by the post
  EXPECT_EQ(queue.Post(201, 2, &done, DoneWhenSet, 0), RequestPostResult::Queued);
  queue.m_bEnabled = 1;
  Frame();
  // The modal request already holds the voices when the game pauses as well, so ending the request
  // must drop just its own hold.
  m_pManager->Pause();
  done = true;
  queue.Run();
  Frame();
  EXPECT_TRUE(paused()) << "the game's pause still holds them";
  m_pManager->Resume();
  EXPECT_FALSE(paused());
  // The queue is a local and dies before TearDown deletes the manager, so the pages must not keep
  // its address.
  m_pPages->m_pRequestQueue = nullptr;
}

// Imitates a machine without a sound card: no output instance is created, and the message box is
// counted instead of shown.
class NoDeviceManager : public CKSoundManager {
 public:
  int m_iBoxes = 0;

 protected:
  AudInstance* CreateOutputInstance(AudOutputSettings*) override { return nullptr; }
  void ShowNoSoundCardBox() override { ++m_iBoxes; }
};

TEST(SoundManagerStart, WithoutDeviceTheBoxIsShownOnceAndTheStartGoesOn) {
  CKYellowPages pages;
  auto* manager = new NoDeviceManager();
  EXPECT_EQ(manager->Init(nullptr), 1);
  EXPECT_EQ(manager->m_iBoxes, 1);
  EXPECT_EQ(manager->GetOutput()->m_pInstance, nullptr);
  EXPECT_EQ(manager->GetOutput()->GetSpeakerMode(), 1u) << "no device answers 1";
  // Without output nothing sounds, but sounds still play and run virtually.
  CKClock* frame = nullptr;
  // The clock passed here is null, so these three steps have to manage without one when there is
  // no output.
  manager->PreUpdate(frame);
  manager->Update(frame);
  manager->PostUpdate(frame);
  EXPECT_EQ(manager->GetVoiceManager()->m_u32ChannelCount, 0u);
  // Deleted by hand before the yellow pages, a local that goes at the end of the test.
  delete manager;
}

}  // namespace
}  // namespace soundtest
