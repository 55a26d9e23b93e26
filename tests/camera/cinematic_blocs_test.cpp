// The camera, animation, picture and flash-screen blocs of a scene, driven
// frame by frame on small graphs made in memory.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "camera/camera_service.h"
#include "camera/cinematic/camera_blocs.h"
#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "camera/cinematic/media_blocs.h"
#include "audio/sekens.h"
#include "camera/curve.h"
#include "camera/path_tracks.h"
#include "core/objects/updatable.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "gfx/world/anim.h"
#include "platform/video/bink.h"
#include "render/screen_fx.h"
#include "render/shadow.h"
#include "render/sg_node.h"
#include "render/video.h"
#include "tests/camera/camera_fixture.h"
#include "ui2d/flash_ui.h"
#include "ui2d/manager_2d.h"
#include "ui2d/scene_2d.h"
#include "ui2d/object_2d.h"

namespace {

using camera_test::LoadRecord;

// A frame clock whose game time moves with each step.
class FrameClock : public CKClock {
 public:
  FrameClock() { m_u32Mode = kClockRunning; }
  void Step(float dt) {
    m_afStep[0] = dt;
    m_afTotal[0] += dt;
  }
};

class BlocHook : public CKHook {
  K_CLASS(BlocHook, CKHook, kFamilyHook, 2012)
};

// A bloc that only counts its activations: the target of a finished bloc's links.
class LinkBloc : public CKCinematicBloc {
  K_CLASS(LinkBloc, CKCinematicBloc, kFamilyCinematic, 61)
 public:
  void Activate() override { ++m_u32Activations; }
  void Update(CKClock* frame) override { (void)frame; }
  std::uint32_t m_u32Activations = 0;
};

// The animation bloc over a scripted animation: its time advances with the
// bloc and it ends when the time reaches its duration.
class ScriptedAnimBloc : public CKPlayAnimCinematicBloc {
 public:
  GfxAnimation* GetActorAnimation(std::int32_t index) const override {
    return index == 0 ? const_cast<GfxAnimation*>(&m_Animation) : nullptr;
  }
  bool BlendActorAnimation(std::int32_t index, std::uint32_t, float, float start) override {
    m_fTime = start;
    return GetActorAnimation(index) != nullptr;
  }
  float GetActorAnimationTime() const override { return m_fTime; }
  void AdvanceActorAnimation(float step) override { m_fTime += step; }
  bool IsActorAnimationEnding(float step) const override { return m_fTime + step >= m_Animation.m_fDuration; }
  // The actor's own animation update, when it runs (the bloc advances it only in its once and loop modes).
  void Update(CKClock* frame) override {
    if (m_bActorRuns) m_fTime += frame->GetFrameLength();
    CKPlayAnimCinematicBloc::Update(frame);
  }
  GfxAnimation m_Animation{nullptr, 0, 0, 1.5f, nullptr, nullptr};
  float m_fTime = 0.0f;
  bool m_bActorRuns = false;
};


class CinematicBlocTest : public camera_test::CameraWorld {
 protected:
  // A frame length that adds up exactly.
  static constexpr float kStep = 0.125f;
  void SetUp() override {
    CameraWorld::SetUp();
    m_pCinematic = new CKSrvCinematic;
    m_pCinematic->Init();
    g_pYellowPages->m_pSrvCinematic = m_pCinematic;
    m_Actor.m_pHook = &m_Hook;
  }
  void TearDown() override {
    g_pYellowPages->m_pSrvCinematic = nullptr;
    delete m_pCinematic;
    CameraWorld::TearDown();
  }
  // The bloc in the scene, its list 1 the link bloc.
  void Place(CKCinematicBloc* bloc, bool withActor = true) {
    bloc->m_pScene = &m_Scene;
    bloc->m_pActor = withActor ? &m_Actor : nullptr;
    m_Link.m_pScene = &m_Scene;
    bloc->m_u16List1 = static_cast<std::uint16_t>(m_Scene.m_Links.size());
    bloc->m_u16LinkCount = 1;
    m_Scene.m_Links.push_back(&m_Link);
    bloc->m_u32Flags |= CKCinematicNode::kFollowLinks | CKCinematicNode::kUpdated;
  }
  // Frames of `dt` until the bloc leaves the list; answers the frames run (limit + 1 when it never does).
  int RunUntilDone(CKCinematicBloc* bloc, int limit, float dt = kStep, CKCameraBase* camera = nullptr) {
    for (int frame = 1; frame <= limit; ++frame) {
      m_Clock.Step(dt);
      if (camera) camera->Update(dt);
      bloc->Update(&m_Clock);
      if (!bloc->IsListed()) return frame;
    }
    return limit + 1;
  }

  CKSrvCinematic* m_pCinematic = nullptr;
  CKCinematicScene m_Scene;
  CKCinematicSceneData m_Actor;
  BlocHook m_Hook;
  LinkBloc m_Link;
  FrameClock m_Clock;
};

TEST_F(CinematicBlocTest, CameraBlocTakesTheCameraAtItsFirstUpdateAndEndsByItsFlags) {
  auto curve = camera_test::StraightSpline(10);
  struct Case {
    const char* name;
    std::uint32_t flags;
    int frames;  // frames of 1/8 s until the bloc ends; 0: never (in 100)
  };
  // The path camera flies 10 units at 5 a second: at its end after 16 frames.
  // The countdown of 1 s runs below 0 in frame 9 and ends the bloc in frame 10.
  const Case cases[] = {
      {"no end flag", 0, 0},
      {"duration 1 s", CKManageCameraCinematicBloc::kEndsOnDuration, 10},
      {"path end", CKManageCameraCinematicBloc::kEndsAtCameraEnd, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_Scene.m_Links.clear();
    CKCameraPathTrack track;
    track.m_pCurve = curve.get();
    track.m_fSpeed = 5.0f;
    track.m_fPosition = 7.0f;  // left over from an earlier run: the bloc rewinds it
    CKManageCameraCinematicBloc bloc;
    Place(&bloc, false);
    BlocHook target;
    bloc.m_pCamera = &track;
    bloc.m_pTarget = &target;
    bloc.m_fBlendDuration = 0.5f;
    bloc.m_u8TransitionType = 2;
    bloc.m_fDuration = 1.0f;
    bloc.m_u32Flags |= c.flags;
    m_pService->m_pPendingCamera = nullptr;
    m_pService->m_u32Flags |= CKSrvCamera::kFlagBlendRequested;
    m_Link.m_u32Activations = 0;

    bloc.Activate();
    ASSERT_TRUE(bloc.IsListed());
    m_Clock.Step(0.1f);
    bloc.Update(&m_Clock);
    EXPECT_EQ(track.m_fPosition, 0.0f);
    EXPECT_EQ(m_pService->m_pPendingCamera, &track);
    EXPECT_EQ(m_pService->m_fRequestedDuration, 0.5f);
    EXPECT_EQ(m_pService->m_u8RequestedType, 2);
    EXPECT_EQ(m_pService->m_u32Flags & CKSrvCamera::kFlagBlendRequested, 0u);
    EXPECT_EQ(m_pService->m_pTargetNode, &target);

    const int frames = RunUntilDone(&bloc, 100, kStep, &track);
    if (c.frames == 0) {
      EXPECT_EQ(frames, 101);
      EXPECT_TRUE(track.IsAtEnd());
      EXPECT_EQ(m_Link.m_u32Activations, 0u);
      bloc.Stop();
      EXPECT_EQ(m_Link.m_u32Activations, 1u) << "a stop follows the links";
    } else {
      EXPECT_EQ(frames, c.frames);
      EXPECT_EQ(m_Link.m_u32Activations, 1u);
    }
    EXPECT_EQ(m_pService->m_pPendingCamera, &track) << "the bloc does not give the camera back";
  }
}

TEST_F(CinematicBlocTest, AnimationBlocEndsByItsModeAndAnIndexWithoutAnimationEndsAtOnce) {
  struct Case {
    const char* name;
    std::int32_t index;
    std::uint8_t mode;
    float duration, endTime;
    int frames;  // frames of 1/8 s until the end; -1: at its activation; 0: never (in 100)
  };
  // The animation lasts 1.5 s (12 frames). In the up-to-time mode the actor
  // runs its animation itself; in the others the bloc advances it.
  const Case cases[] = {
      {"index -1", -1, 0, 2.0f, 0.0f, -1},
      {"index past the table", 3, 0, 2.0f, 0.0f, -1},
      // An end time of 9 s is lowered to the animation's 1.5: it ends as the animation ends.
      {"up to a time beyond the animation", 0, CKPlayAnimCinematicBloc::kModeUpToTime, 0.0f, 9.0f, 11},
      {"up to 0.5 s", 0, CKPlayAnimCinematicBloc::kModeUpToTime, 0.0f, 0.5f, 4},
      {"once", 0, CKPlayAnimCinematicBloc::kModeOnce, 0.0f, 0.0f, 12},
      {"loop", 0, CKPlayAnimCinematicBloc::kModeLoop, 0.0f, 0.0f, 0},
      // Started at the first update's frame time (1/8 s): ends in the first update at 2 1/8 s.
      {"timed 2 s", 0, 0, 2.0f, 0.0f, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_Scene.m_Links.clear();
    m_Link.m_u32Activations = 0;
    ScriptedAnimBloc bloc;
    Place(&bloc);
    bloc.m_i32Animation = c.index;
    bloc.m_u8Mode = c.mode;
    bloc.m_fDuration = c.duration;
    bloc.m_fEndTime = c.endTime;
    bloc.m_bActorRuns = (c.mode & CKPlayAnimCinematicBloc::kModeUpToTime) != 0;
    bloc.Activate();
    if (c.frames < 0) {
      EXPECT_FALSE(bloc.IsListed());
      EXPECT_EQ(m_Link.m_u32Activations, 1u) << "finished: the links followed";
      continue;
    }
    ASSERT_TRUE(bloc.IsListed());
    EXPECT_LE(bloc.m_fEndTime, 1.5f);
    const int frames = RunUntilDone(&bloc, 100);
    EXPECT_EQ(frames, c.frames == 0 ? 101 : c.frames);
    if (c.frames > 0) {
      EXPECT_EQ(bloc.m_fStartedAt, CKPlayAnimCinematicBloc::kNotStarted);
    }
  }
}

TEST_F(CinematicBlocTest, AnimationBlocIsExclusiveAndNeedsAFrozenActor) {
  CKPlayAnimCinematicBloc anim;
  CKManageCameraCinematicBloc camera;
  anim.m_i32Animation = 4;
  EXPECT_TRUE(anim.NeedsFrozenActor());
  EXPECT_TRUE(anim.IsExclusive());
  EXPECT_EQ(anim.GetAnimationCount(), 1u);
  EXPECT_EQ(anim.GetAnimationIndex(0), 4);
  EXPECT_FALSE(camera.NeedsFrozenActor());
  EXPECT_FALSE(camera.IsExclusive());
  EXPECT_EQ(camera.GetAnimationCount(), 0u);
  EXPECT_EQ(anim.GetFamily(), 8u);
  EXPECT_EQ(anim.GetClassId(), 3u);
  EXPECT_EQ(camera.GetClassId(), 23u);
}

// The animation bloc places the actor's shadow: the caster the shadow service holds for the actor's
// shadow component (drawn or waiting) gets the node's position, up and 0.2 off the ground.
TEST_F(CinematicBlocTest, AnimationBlocPlacesTheActorsShadowInItsCaster) {
  CKSrvShadow shadows;
  ASSERT_TRUE(shadows.BuildPools(1, 1));
  CKService* former = g_pYellowPages->m_pSrvShadow;
  g_pYellowPages->m_pSrvShadow = &shadows;
  auto* node = new CNode();
  auto* other = new CNode();
  CKMatrix place{};
  MatrixSetIdentity(&place);
  place.pos = {3.0f, 1.0f, -2.0f};
  node->SetMatrix(&place);
  CKShadowCpnt drawn, waiting;
  CKShadowCaster drawnCaster, waitingCaster;
  shadows.RegisterCaster(&drawn, other, &drawnCaster, 0, nullptr, 0);
  shadows.RegisterCaster(&waiting, node, &waitingCaster, 0, nullptr, 0);
  ASSERT_EQ(shadows.FindCaster(&waiting), &waitingCaster) << "queued: the one renderer is taken";
  m_Hook.m_pNode = node;
  m_Actor.m_pShadow = &waiting;

  ScriptedAnimBloc bloc;
  Place(&bloc);
  bloc.m_i32Animation = 0;
  bloc.m_fDuration = 2.0f;
  bloc.Activate();
  m_Clock.Step(kStep);
  bloc.Update(&m_Clock);
  EXPECT_EQ(waitingCaster.m_vPosition.x, 3.0f);
  EXPECT_EQ(waitingCaster.m_vPosition.z, -2.0f);
  EXPECT_EQ(waitingCaster.m_vNormal.y, 1.0f);
  EXPECT_FLOAT_EQ(waitingCaster.m_fHeight, 0.2f);
  EXPECT_EQ(drawnCaster.m_vPosition.x, 0.0f) << "another component's caster untouched";

  // Without a caster for its component the bloc places nothing and goes on.
  m_Actor.m_pShadow = nullptr;
  m_Clock.Step(kStep);
  bloc.Update(&m_Clock);
  EXPECT_TRUE(bloc.IsListed());

  shadows.UnregisterCaster(&waitingCaster, &waiting);
  shadows.UnregisterCaster(&drawnCaster, &drawn);
  m_Hook.m_pNode = nullptr;
  node->DeletingDestructor(kDeleteFree);
  other->DeletingDestructor(kDeleteFree);
  g_pYellowPages->m_pSrvShadow = former;
}

// ---- pictures ----

class PictureBlocTest : public CinematicBlocTest {
 protected:
  void SetUp() override {
    CinematicBlocTest::SetUp();
    m_Manager.SetLayer(kLayerBack, &m_Layer);
    g_pYellowPages->m_pManager2d = &m_Manager;
  }
  void TearDown() override {
    if (m_Layer.Contains(&m_Picture)) m_Layer.RemoveChild(&m_Picture);
    g_pYellowPages->m_pManager2d = nullptr;
    CinematicBlocTest::TearDown();
  }
  std::uint8_t Alpha() const { return static_cast<std::uint8_t>(m_Picture.m_Quad.GetColour() >> 24); }
  CBillboard2d m_Picture;
  CScene2d m_Layer;
  CManager2d m_Manager;
};

TEST_F(PictureBlocTest, PictureFadesInHoldsAndFadesOutOverItsFadeTime) {
  CKDisplayPictureCinematicBloc bloc;
  Place(&bloc, false);
  bloc.m_pPicture = &m_Picture;
  bloc.m_fWidth = 0.4f;
  bloc.m_fHeight = 0.3f;
  bloc.m_fFadeTime = 2.0f;
  bloc.m_fHoldTime = 0.5f;
  bloc.m_u8StartAlpha = 0;
  bloc.m_u8PeakAlpha = 255;
  bloc.m_u8EndAlpha = 0;
  bloc.m_afStart[0] = 0.5f;
  bloc.m_afStart[1] = 0.6f;
  bloc.Activate();
  EXPECT_EQ(Alpha(), 0);
  EXPECT_TRUE(m_Picture.m_u8State & kObject2dShown);
  EXPECT_FLOAT_EQ(m_Picture.m_afPosition[1], 0.6f);
  // Frames of 0.1 s: about 1 s up, the 0.5 s hold, about 1 s down.
  std::vector<int> alphas;
  for (int frame = 0; frame < 40 && bloc.IsListed(); ++frame) {
    m_Clock.Step(0.1f);
    bloc.Update(&m_Clock);
    alphas.push_back(Alpha());
  }
  EXPECT_FALSE(bloc.IsListed());
  ASSERT_GE(alphas.size(), 25u);
  EXPECT_LE(alphas.size(), 28u);
  EXPECT_NEAR(alphas[4], 127, 2) << "halfway up after 0.5 s";
  EXPECT_EQ(alphas[9], 255);
  EXPECT_EQ(alphas.back(), 0);
  for (std::size_t i = 1; i < 10; ++i) EXPECT_GT(alphas[i], alphas[i - 1]) << i;
}

TEST_F(PictureBlocTest, PictureWithoutGlideOrHoldEndsAfterItsFadeAndBit10RemovesIt) {
  for (const bool hide : {false, true}) {
    SCOPED_TRACE(hide ? "bit 10" : "kept");
    m_Scene.m_Links.clear();
    CKDisplayPictureCinematicBloc bloc;
    Place(&bloc, false);
    bloc.m_pPicture = &m_Picture;
    bloc.m_fFadeTime = 0.0f;  // jumps to the peak and down again
    bloc.m_u8PeakAlpha = 200;
    if (hide) bloc.m_u32Flags |= CKDisplayPictureCinematicBloc::kHideAtEnd;
    bloc.Activate();
    EXPECT_TRUE(m_Layer.Contains(&m_Picture));
    const int frames = RunUntilDone(&bloc, 10);
    EXPECT_EQ(frames, 3) << "up, hold 0, down";
    EXPECT_EQ(Alpha(), 0);
    EXPECT_EQ(m_Layer.Contains(&m_Picture), !hide);
  }
}

TEST_F(PictureBlocTest, PictureGlidesToItsEndPointAndHidesWhileAVideoPlays) {
  CKDisplayPictureCinematicBloc bloc;
  Place(&bloc, false);
  bloc.m_pPicture = &m_Picture;
  bloc.m_u32Flags |= CKDisplayPictureCinematicBloc::kGlide;
  bloc.m_fFadeTime = 0.0f;
  bloc.m_fHoldTime = 10.0f;
  bloc.m_u8StartAlpha = 255;
  bloc.m_u8PeakAlpha = 255;
  bloc.m_u8EndAlpha = 255;
  bloc.m_fGlideTime = 1.0f;
  bloc.m_afEnd[0] = 1.0f;
  bloc.Activate();
  for (int i = 0; i < 5; ++i) {
    m_Clock.Step(0.1f);
    bloc.Update(&m_Clock);
  }
  EXPECT_NEAR(m_Picture.m_afPosition[0], 0.5f, 1e-4f);
  bloc.SetVideoPlaying(true);
  m_Clock.Step(0.1f);
  bloc.Update(&m_Clock);
  EXPECT_EQ(Alpha(), 0);
  bloc.SetVideoPlaying(false);
  EXPECT_EQ(Alpha(), 255);
}

// ---- flash screens ----

TEST_F(CinematicBlocTest, TwoFlashScreenBlocsOnOneScreenLeaveItOpenForEachOther) {
  CKFlashUI screen;
  CKFlashUICinematicBloc first, second;
  m_Scene.m_u16Flags |= CKCinematicScene::kRunning;
  m_pCinematic->m_Scenes.push_back(&m_Scene);
  for (CKFlashUICinematicBloc* bloc : {&first, &second}) {
    Place(bloc, false);
    bloc->m_pScreen = &screen;
  }
  first.Activate();
  second.Activate();
  screen.m_u32Flags = (screen.m_u32Flags & ~kFlashStateMask) | kFlashRunning;
  // Without a next element both speak at once; without speech they go to closing, then close.
  first.Update(&m_Clock);
  EXPECT_EQ(first.m_u8State, CKFlashUICinematicBloc::kClosing);
  first.Update(&m_Clock);
  EXPECT_FALSE(first.IsListed());
  EXPECT_EQ(screen.GetState(), kFlashRunning) << "the other bloc still shows the screen";
  second.Update(&m_Clock);
  second.Update(&m_Clock);
  EXPECT_FALSE(second.IsListed());
  EXPECT_EQ(screen.GetState(), kFlashStopped);
  m_pCinematic->m_Scenes.clear();
}

TEST_F(CinematicBlocTest, FlashScreenBlocMovesOnWithItsKeys) {
  CKFlashUI screen;
  BlocHook next, close;
  CKFlashUICinematicBloc bloc;
  Place(&bloc, false);
  bloc.m_pScreen = &screen;
  bloc.m_pNext = &next;
  bloc.m_pClose = &close;
  bloc.Activate();
  EXPECT_EQ(bloc.HandleMessage(kFlashIncomingMessage, &close), 0);
  EXPECT_EQ(bloc.m_u8State, CKFlashUICinematicBloc::kWaiting) << "the close key waits for the closing state";
  bloc.HandleMessage(kFlashIncomingMessage, &next);
  EXPECT_EQ(bloc.m_u8State, CKFlashUICinematicBloc::kSpeaking);
  bloc.Update(&m_Clock);  // no speech: closing
  EXPECT_EQ(bloc.m_u8State, CKFlashUICinematicBloc::kClosing);
  EXPECT_TRUE(bloc.IsListed()) << "a close element waits for its key";
  bloc.HandleMessage(kFlashIncomingMessage, &close);
  EXPECT_FALSE(bloc.IsListed());
  EXPECT_EQ(m_Link.m_u32Activations, 1u);
}

}  // namespace

// ---- speech ----

namespace {

class SpeechBlocTest : public CinematicBlocTest {
 protected:
  void SetUp() override {
    CinematicBlocTest::SetUp();
    m_pSpeech = new CKSrvSekensor();
    ASSERT_EQ(m_pSpeech->Init(), 1);
    m_pSpeech->OnStart();
    g_pYellowPages->m_pSrvSekensor = m_pSpeech;
    // One silent block of 0.5 s.
    m_Block.m_fDuration = 0.5f;
    m_Block.m_u8Line = 1;
    kwn::KwnBytes record;
    record.U32(1).Ref(0).U32(0);
    for (int i = 0; i < 4; ++i) record.U8(0);
    record.U32(0).U32(0).U32(0).U32(0).U32(0).Id(CKUniqueId{});
    ASSERT_EQ(LoadRecord(&m_Sequence, record.Take(), {&m_Block}), 1);
    ASSERT_EQ(m_Sequence.AfterLoad(kModeLevel), 1);
    m_pSpeech->AddSekens(&m_Sequence);
  }
  void TearDown() override {
    g_pYellowPages->m_pSrvSekensor = nullptr;
    delete m_pSpeech;
    m_pSequence.reset();  // its arrays and stream live in the engine's arena
    CinematicBlocTest::TearDown();
  }
  void Frame() {
    m_Clock.Step(kStep);
    m_pSpeech->Update(&m_Clock);
  }
  CKSrvSekensor* m_pSpeech = nullptr;
  CKSekensBlock m_Block;
  std::unique_ptr<CKSekens> m_pSequence = std::make_unique<CKSekens>();
  CKSekens& m_Sequence = *m_pSequence;
};

}  // namespace

TEST_F(SpeechBlocTest, SpeechBlocRefusedByTheServiceRetriesUntilAcceptedAndEndsWithTheSequence) {
  CKSekensorCinematicBloc bloc;
  Place(&bloc, false);
  bloc.m_pSequence = &m_Sequence;
  m_Sequence.m_fNextAllowed = 0.5f;  // not before 0.5 s: refused until then
  bloc.Activate();
  EXPECT_TRUE(bloc.IsListed());
  EXPECT_EQ(bloc.m_u32Flags & CKSekensorCinematicBloc::kAccepted, 0u);
  int accepted = 0;
  for (int frame = 1; frame <= 40 && bloc.IsListed(); ++frame) {
    Frame();
    bloc.Update(&m_Clock);
    if (!accepted && (bloc.m_u32Flags & CKSekensorCinematicBloc::kAccepted)) accepted = frame;
  }
  EXPECT_EQ(accepted, 4) << "launched again at each update, accepted once the time allows";
  EXPECT_FALSE(bloc.IsListed()) << "ends when the sequence is idle";
  EXPECT_EQ(m_Link.m_u32Activations, 1u);
}

TEST_F(SpeechBlocTest, SpeechBlocWithoutASequenceFinishesAndAStopAsksTheSequenceToStop) {
  CKSekensorCinematicBloc none;
  Place(&none, false);
  none.Activate();
  EXPECT_FALSE(none.IsListed());

  CKSekensorCinematicBloc bloc;
  Place(&bloc, false);
  bloc.m_pSequence = &m_Sequence;
  bloc.Activate();
  ASSERT_NE(bloc.m_u32Flags & CKSekensorCinematicBloc::kAccepted, 0u);
  EXPECT_EQ(m_pSpeech->GetCurrent(), &m_Sequence);
  bloc.Stop();
  EXPECT_FALSE(bloc.IsListed());
  EXPECT_EQ(m_Link.m_u32Activations, 2u);
}

// ---- videos ----

namespace {

// A video that plays without a file: its time is its frame at 10 frames a second.
class ScriptedVideo : public CKVideo {
  K_CLASS(ScriptedVideo, CKVideo, kFamilyGraphics, 2013)
 public:
  ScriptedVideo() {
    m_Bink.FrameRate = 10;
    m_hBink = &m_Bink;
  }
  ~ScriptedVideo() override { m_hBink = nullptr; }
  std::int32_t Play(std::int32_t frame, CKVideoSegment* segment) override {
    (void)segment;
    ++m_u32Plays;
    m_u32Flags |= kVideoPlaying;
    m_Bink.FrameNum = static_cast<std::uint32_t>(frame);
    return 1;
  }
  void Stop() override { m_u32Flags &= ~kVideoPlaying; }
  GfxRaster* CreateRaster(std::uint32_t, std::uint32_t, std::int32_t) override { return nullptr; }
  // The video's own end: it stops itself and tells the service.
  void End() {
    Stop();
    CKSrvCinematic::Get()->OnVideoEnded(this);
  }
  bink::BINK m_Bink;
  std::uint32_t m_u32Plays = 0;
};

}  // namespace

TEST_F(SpeechBlocTest, VideoRowPlaysEachVideoWithItsFadeAndTimesItsSpeechByTheVideo) {
  ScriptedVideo first, second;
  CColorizedScreenFx fade;
  CKDisplayPictureCinematicBloc picture;
  CBillboard2d billboard;
  Place(&picture, false);
  picture.m_pPicture = &billboard;
  picture.m_u8StartAlpha = picture.m_u8PeakAlpha = picture.m_u8EndAlpha = 255;
  picture.m_fHoldTime = 100.0f;
  picture.Activate();
  CKPlayVideoCinematicBloc bloc;
  Place(&bloc, false);
  bloc.m_Videos = {&first, &second};
  bloc.m_Speeches = {0, -1};
  bloc.m_Skippable = {1, 0};
  bloc.m_fFadeTime = 0.5f;
  bloc.m_pFade = &fade;
  bloc.Activate();
  bloc.Update(&m_Clock);
  EXPECT_EQ(first.m_u32Plays, 1u);
  EXPECT_NE(first.m_u32Flags & kVideoPausesGame, 0u);
  EXPECT_EQ(m_pCinematic->GetCurrentVideoSequence(), &bloc);
  EXPECT_TRUE(fade.IsActive()) << "the fade at the start";
  EXPECT_EQ(billboard.m_Quad.GetColour() >> 24, 0u) << "the picture hidden while the video plays";
  ASSERT_EQ(m_pSpeech->GetCurrent(), &m_Sequence);
  EXPECT_NE(m_Sequence.m_u32Flags & CKSekens::kFlagTimedOutside, 0u);

  // The speech follows the video's time: its 0.5 s block is passed at 0.7 s.
  first.m_Bink.FrameNum = 3;
  m_pCinematic->OnVideoFrame(&first);
  EXPECT_EQ(m_Sequence.GetCurrentIndex(), 0);
  first.m_Bink.FrameNum = 7;
  m_pCinematic->OnVideoFrame(&first);
  EXPECT_EQ(m_Sequence.GetCurrentIndex(), -1);

  fade.SetActive(false);
  first.End();
  EXPECT_EQ(second.m_u32Plays, 1u);
  EXPECT_TRUE(fade.IsActive()) << "the fade at the change";
  EXPECT_TRUE(bloc.IsListed());
  fade.SetActive(false);
  second.End();
  EXPECT_TRUE(fade.IsActive()) << "the fade at the end";
  EXPECT_FALSE(bloc.IsListed());
  EXPECT_EQ(m_pCinematic->GetCurrentVideoSequence(), nullptr);
  EXPECT_EQ(m_Link.m_u32Activations, 1u);
  EXPECT_EQ(billboard.m_Quad.GetColour() >> 24, 255u) << "the picture back after the last video";
}

// A bloc bound to a speech element ends when the element is reached in the speech service's
// sequence, and also when the sequence stops before that; another sequence leaves it running.
TEST_F(SpeechBlocTest, ABlocBoundToASpeechBlockEndsWhenItIsReachedOrItsSequenceStops) {
  m_Block.m_pObject = &m_Sequence;
  for (const bool reached : {true, false}) {
    SCOPED_TRACE(reached ? "reached" : "stopped before");
    m_Scene.m_Links.clear();
    m_Link.m_u32Activations = 0;
    CKManageCameraCinematicBloc bloc;  // without camera or end flags: only the speech ends it
    Place(&bloc, false);
    bloc.m_pSpeech = &m_Block;
    bloc.Activate();
    Frame();
    bloc.Update(&m_Clock);
    EXPECT_TRUE(bloc.IsListed()) << "the sequence is not playing: nothing seen yet";
    ASSERT_TRUE(m_pSpeech->Launch(&m_Sequence));
    m_Block.m_u8Visited = 0;
    bloc.Update(&m_Clock);
    EXPECT_TRUE(bloc.IsListed());
    EXPECT_EQ(bloc.m_u32SpeechSeen, 1u);
    if (reached) {
      m_Block.m_u8Visited = 1;
    } else {
      m_pSpeech->Stop(&m_Sequence);
    }
    bloc.Update(&m_Clock);
    EXPECT_FALSE(bloc.IsListed());
    EXPECT_EQ(m_Link.m_u32Activations, 1u) << "stopped: the links followed";
    m_pSpeech->Stop(&m_Sequence);
  }
}
