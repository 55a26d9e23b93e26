// The play-sound bloc of a cinematic scene and the scene's switch of the sound listener, on
// the sound manager's capture backend.

#include <gtest/gtest.h>

#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/media_blocs.h"
#include "audio/sound_listener.h"
#include "sound_fixture.h"

namespace soundtest {
namespace {

class SoundBlocTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    // Out of hearing range: its voice runs by time alone, without mixing periods.
    m_Sounds1[0] = MakeSound(MakeWave(0.5f), 0, 0.0f, 0.0f, 150.0f);
    m_List.m_ppSounds = m_Sounds1;
    m_List.m_u32Count = 1;
    m_Scene.m_pSoundList = &m_List;
  }
  void TearDown() override {
    m_List.m_ppSounds = nullptr;  // the fixture owns the sounds
    m_List.m_u32Count = 0;
    SoundTest::TearDown();
  }
  void Place(CKPlaySoundCinematicBloc* bloc, std::int32_t index, bool loop) {
    bloc->m_pScene = &m_Scene;
    bloc->m_i32Sound = index;
    bloc->m_fVolume = 0.5f;
    bloc->m_fPitch = 1.5f;
    if (loop) bloc->m_u32Flags |= CKPlaySoundCinematicBloc::kLoop;
  }
  // Frames of 0.1 s until the bloc leaves the list; limit + 1 when it never does.
  int RunUntilDone(CKPlaySoundCinematicBloc* bloc, int limit) {
    for (int frame = 1; frame <= limit; ++frame) {
      Frame(0.1f);
      bloc->Update(&m_Clock);
      if (!bloc->IsListed()) return frame;
    }
    return limit + 1;
  }
  CKSound* m_Sounds1[1] = {};
  CKSoundDictionaryID m_List;
  CKCinematicScene m_Scene;
};

TEST_F(SoundBlocTest, ASoundBlocEndsWithItsSoundAndALoopingOneRunsUntilStopped) {
  CKSound* sound = m_Sounds1[0];
  CKPlaySoundCinematicBloc once;
  Place(&once, 0, false);
  once.Activate();
  ASSERT_TRUE(sound->IsPlaying());
  EXPECT_FLOAT_EQ(sound->m_fPitch, 1.5f);
  EXPECT_FALSE(sound->Loops());
  const int frames = RunUntilDone(&once, 30);
  EXPECT_GE(frames, 5);
  EXPECT_LE(frames, 7) << "the half-second sound ends the bloc";

  CKPlaySoundCinematicBloc looping;
  Place(&looping, 0, true);
  looping.Activate();
  EXPECT_TRUE(sound->Loops());
  EXPECT_EQ(RunUntilDone(&looping, 30), 31) << "a looping sound keeps the bloc running";
  EXPECT_TRUE(sound->IsPlaying());
  looping.Stop();
  EXPECT_FALSE(looping.IsListed());
  EXPECT_FALSE(sound->IsPlaying()) << "the stop silences it";
}

TEST_F(SoundBlocTest, ASoundBlocWithoutASoundFinishesAtOnceAndASceneStopLetsTheSoundGoOn) {
  for (const std::int32_t index : {-1, 1}) {
    CKPlaySoundCinematicBloc bloc;
    Place(&bloc, index, false);
    bloc.Activate();
    EXPECT_FALSE(bloc.IsListed()) << index;
  }
  CKPlaySoundCinematicBloc looping;
  Place(&looping, 0, true);
  looping.Activate();
  looping.OnSceneStop();
  EXPECT_FALSE(looping.IsListed());
  EXPECT_TRUE(m_Sounds1[0]->IsPlaying());
  m_Sounds1[0]->Stop(true);
}

}  // namespace
}  // namespace soundtest

namespace soundtest {
namespace {

TEST_F(SoundTest, ARunningSceneHearsFromTheCameraAndGivesTheListenerBack) {
  CKSoundListener* listener = Voices()->m_pListener;
  ASSERT_NE(listener, nullptr);
  struct Case {
    const char* name;
    std::uint32_t position, orientation;  // the sources before the scene (1: an object)
    std::uint32_t during, after;           // the position source while it runs and after it
  };
  // A listener that takes either from an object hears from the camera during the scene and
  // from its object after it; one that takes both from the camera is left alone.
  const Case cases[] = {
      {"from an object", 1, 1, 0, 1},
      {"orientation from an object", 0, 1, 0, 1},
      {"already from the camera", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listener->m_u32PositionSource = c.position;
    listener->m_u32OrientationSource = c.orientation;
    CKCinematicScene scene;
    scene.Start();
    EXPECT_EQ(listener->m_u32PositionSource, c.during);
    scene.Stop(true);
    EXPECT_EQ(listener->m_u32PositionSource, c.after);
    EXPECT_EQ(listener->m_u32OrientationSource, c.orientation) << "the orientation is not switched";
    EXPECT_EQ(scene.m_u8ListenerSwitched, 0);
  }
}

}  // namespace
}  // namespace soundtest
