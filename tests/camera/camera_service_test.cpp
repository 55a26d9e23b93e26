// The camera service: sector choice, switches, owners, the level start and the view queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/camera_fog_datas.h"
#include "camera/camera_sector.h"
#include "camera/camera_service.h"
#include "camera/camera_tracks.h"
#include "core/objects/game_loop.h"
#include "core/objects/yellow_pages.h"
#include "render/sg_movable.h"
#include "tests/camera/camera_fixture.h"
#include "tests/support/camera_records.h"

namespace camera_test {
namespace {

// Seconds per update, 0.02: an eye that moves one unit in a step has a speed of 50.
constexpr float kStep = 1.0f / 50.0f;

// A free camera with its eye and look-at: it keeps them while it runs.
CKCamera* MakeCamera(std::vector<std::unique_ptr<CKCamera>>* owned, const CKVector3& eye, const CKVector3& look) {
  // The vector owns each camera through a pointer, so the raw pointer returned stays valid when
  // later calls make the vector grow.
  owned->push_back(std::make_unique<CKCamera>());
  CKCamera* camera = owned->back().get();
  camera->m_vEye = eye;
  camera->m_vLookAt = look;
  return camera;
}

// Adds a target node at the origin and owned sectors and cameras to CameraWorld. Tests place
// pointers to them straight into the service's public fields, then call Update or a single method
// and read the fields back.
class CameraServiceTest : public CameraWorld {
 protected:
  void SetUp() override {
    CameraWorld::SetUp();
    // The state is reset before the target is assigned, so the assignment below is the last write
    // to m_pTargetNode.
    m_pService->ResetState();
    m_pTarget = m_pWorld->Node(0.0f, 0.0f, 0.0f);
    m_pService->m_pTargetNode = m_pTarget;
  }
  void TearDown() override {
    // Cleared by hand while the engine core is still up; left to the member destructors, the
    // sectors and cameras would outlive ShutdownEngineCore, which the base TearDown calls.
    m_Sectors.clear();
    m_Cameras.clear();
    CameraWorld::TearDown();
  }

  CKCameraSector* MakeSector(std::uint8_t shape, const CKVector3& min, const CKVector3& max,
                             std::vector<CKCameraBase*> cameras) {
    m_Sectors.push_back(std::make_unique<CKCameraSector>());
    CKCameraSector* s = m_Sectors.back().get();
    // Both activity bits are set: kActive makes the sector usable at once, and kInitiallyActive is
    // what OnPlayStart restores it from. The shape code sits in the same byte, above kShapeShift.
    s->m_u8Flags = static_cast<std::uint8_t>(CKCameraSector::kInitiallyActive | CKCameraSector::kActive |
                                             (shape << CKCameraSector::kShapeShift));
    s->m_Box.min = min;
    s->m_Box.max = max;
    s->m_Cameras = std::move(cameras);
    return s;
  }
  CKCamera* Camera(const CKVector3& eye, const CKVector3& look) { return MakeCamera(&m_Cameras, eye, look); }
  void MoveTarget(float x, float y, float z) { collision_world::Builder::MoveNode(m_pTarget, x, y, z); }
  // The shown view looks along `at` from `eye`.
  void Show(const CKVector3& eye, const CKVector3& at) {
    m_pService->m_vShownEye = eye;
    m_pService->m_vShownAt = at;
  }

  CSGMovable* m_pTarget = nullptr;
  std::vector<std::unique_ptr<CKCameraSector>> m_Sectors;
  std::vector<std::unique_ptr<CKCamera>> m_Cameras;
};

// One set of bounds is read as four shapes. The x extent of 4 gives the cylinder and the sphere a
// radius of 2 about the origin. For (1.5, 0.9, 1) the horizontal distance is about 1.80, inside
// the cylinder, while the full distance is about 2.01, just outside the sphere.
TEST_F(CameraServiceTest, ContainsHoldsTheBoundsAndItsShape) {
  const CKVector3 lo(-2.0f, -1.0f, -10.0f), hi(2.0f, 1.0f, 10.0f);
  CKCameraSector* box = MakeSector(CKCameraSector::kShapeBox, lo, hi, {});
  CKCameraSector* cylinder = MakeSector(CKCameraSector::kShapeCylinder, lo, hi, {});
  CKCameraSector* sphere = MakeSector(CKCameraSector::kShapeSphere, lo, hi, {});
  CKCameraSector* none = MakeSector(CKCameraSector::kShapeNone, lo, hi, {});
  const struct {
    CKVector3 p;
    bool box, cylinder, sphere;
  } cases[] = {
      {{2.0f, 1.0f, 0.0f}, true, true, false},    // on the box's corner edge; within the cylinder's radius 2
      {{-2.0f, -1.0f, -10.0f}, true, false, false},  // the minimum corner: in the box only
      {{0.0f, 0.0f, 2.0f}, true, true, true},     // on the radius of half the x extent
      {{0.0f, 0.0f, 2.01f}, true, false, false},  // the z extent does not widen the cylinder
      {{1.5f, 0.9f, 1.0f}, true, true, false},
      {{2.01f, 0.0f, 0.0f}, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(box->Contains(c.p), c.box) << c.p.x << ", " << c.p.y << ", " << c.p.z;
    EXPECT_EQ(cylinder->Contains(c.p), c.cylinder) << c.p.x << ", " << c.p.y << ", " << c.p.z;
    EXPECT_EQ(sphere->Contains(c.p), c.sphere) << c.p.x << ", " << c.p.y << ", " << c.p.z;
    EXPECT_FALSE(none->Contains(c.p));
  }
}

// Seen from the test point at the origin, nearAway is 1 unit off, farAlong 8 and farAside 9.
// Against the shown view along +z, nearAway looks 90 degrees off, farAlong 0 and farAside 45, so
// each combination of distance rule and angle code singles out a different camera or none.
TEST_F(CameraServiceTest, ChooseCameraFollowsItsDistanceAndAngleRules) {
  Show(CKVector3(0, 0, -5), CKVector3(0, 0, 1));
  m_pService->m_vSectorTestPoint = CKVector3(0, 0, 0);
  // Near the target but looking away (-x); farther and looking along the view (+z).
  CKCamera* nearAway = Camera(CKVector3(1, 0, 0), CKVector3(-5, 0, 0));
  CKCamera* farAlong = Camera(CKVector3(0, 0, -8), CKVector3(0, 0, 0));
  CKCamera* farAside = Camera(CKVector3(0, 0, -9), CKVector3(9, 0, 0));
  CKCameraSector* s = MakeSector(CKCameraSector::kShapeBox, CKVector3(-9, -9, -9), CKVector3(9, 9, 9),
                                 {farAlong, nearAway});
  s->m_u8DistanceRule = 1;
  s->m_u8AngleCode = 8;
  EXPECT_EQ(s->ChooseCamera(), nullptr) << "the nearest camera fails 30 degrees: no camera, though a farther passes";
  // The same pair and the same angle code now give a camera, so the null above came from rule 1
  // settling on nearAway before the angle was checked.
  s->m_u8DistanceRule = 2;
  EXPECT_EQ(s->ChooseCamera(), farAlong);
  s->m_u8DistanceRule = 0;
  s->m_u8AngleCode = 0;
  s->m_Cameras = {farAlong, nearAway, farAside};
  EXPECT_EQ(s->ChooseCamera(), farAside) << "angle code 0 and distance rule 0: the last camera";
  // farAlong has a cosine of 1 and farAside about 0.71. Both are within 90 degrees, and farAlong
  // wins although it is first in the list, so list order no longer decides.
  s->m_u8AngleCode = 2;
  EXPECT_EQ(s->ChooseCamera(), farAlong) << "the best aligned within 90 degrees";
  // farAlong looks exactly along the view and is still refused, so an angle code out of range
  // rejects everything instead of dropping the check.
  s->m_u8AngleCode = 11;
  EXPECT_EQ(s->ChooseCamera(), nullptr) << "no threshold above code 10";
  s->m_u8DistanceRule = 5;
  s->m_u8AngleCode = 0;
  EXPECT_EQ(s->ChooseCamera(), nullptr) << "no distance rule above 4";
}

// While the game loop has a reset pending, the first camera examined is taken without an angle
// check, and later ones must pass the threshold to replace it. The last check clears the flag to
// show that the ordinary rule returns.
TEST_F(CameraServiceTest, AResetPendingAcceptsTheFirstCameraWhateverItsAlignment) {
  Show(CKVector3(0, 0, -5), CKVector3(0, 0, 1));
  CKGameLoop gameLoop;
  CKGameLoop* loop = &gameLoop;
  // The directory is pointed at a loop on this stack frame, so the former pointer is kept and put
  // back at the end; otherwise the entry would dangle after the test.
  CKGameLoop* formerLoop = g_pYellowPages->m_pGameLoop;
  g_pYellowPages->m_pGameLoop = loop;
  loop->m_bResetPending = 1;
  CKCamera* away = Camera(CKVector3(0, 0, 1), CKVector3(0, 0, -5));     // b = -1
  CKCamera* slightly = Camera(CKVector3(0, 0, 1), CKVector3(-5, 0, 0));  // b = 0, fails 30 degrees
  CKCamera* along = Camera(CKVector3(0, 0, -9), CKVector3(0, 0, 0));     // b = 1
  CKCameraSector* s =
      MakeSector(CKCameraSector::kShapeBox, CKVector3(-9, -9, -9), CKVector3(9, 9, 9), {away, slightly});
  s->m_u8AngleCode = 8;
  // The list starts with away, which is accepted at alignment -1; slightly fails the 30 degree
  // threshold and so cannot replace it.
  EXPECT_EQ(s->ChooseCamera(), away);
  s->m_Cameras = {away, slightly, along};
  EXPECT_EQ(s->ChooseCamera(), along) << "a later camera passes the threshold with a better alignment";
  // Distances are now measured from the origin: away is 1 unit off and along is 9, so the nearest
  // is the camera with the worst alignment.
  s->m_u8DistanceRule = 1;
  m_pService->m_vSectorTestPoint = CKVector3(0, 0, 0);
  s->m_Cameras = {along, away};
  EXPECT_EQ(s->ChooseCamera(), away) << "the nearest, whatever its alignment";
  // Nothing but the flag changes here: away is still the nearest, but its alignment of -1 is now
  // held against the threshold and no camera is returned.
  loop->m_bResetPending = 0;
  EXPECT_EQ(s->ChooseCamera(), nullptr);
  g_pYellowPages->m_pGameLoop = formerLoop;
}

// Leave acts only on a sector with kOneShot: it clears the active bit and fires the end events.
// The activate message and OnPlayStart each set the bit again, while the command {0, 1} clears it.
TEST_F(CameraServiceTest, AOneShotSectorEndsOnceUntilSwitchedOnAgain) {
  CKCameraSector* s = MakeSector(CKCameraSector::kShapeBox, CKVector3(-1, -1, -1), CKVector3(1, 1, 1), {});
  s->m_u8Flags |= CKCameraSector::kOneShot;
  s->Leave();
  EXPECT_FALSE(s->IsActive());
  EXPECT_EQ(s->m_EndEvents.GetFireCount(), 1u);
  EXPECT_EQ(s->HandleMessage(CKCameraSector::kMsgActivate, nullptr), 0);
  EXPECT_TRUE(s->IsActive());
  std::uint32_t command[2] = {0, 1};
  s->ExecuteCommand(command);
  EXPECT_FALSE(s->IsActive());
  s->OnPlayStart(0);
  EXPECT_TRUE(s->IsActive()) << "the level's play start restores the initial bit";
  // Without kOneShot, leaving neither switches the sector off nor fires its end events.
  CKCameraSector* plain = MakeSector(CKCameraSector::kShapeBox, CKVector3(-1, -1, -1), CKVector3(1, 1, 1), {});
  plain->Leave();
  EXPECT_TRUE(plain->IsActive());
  EXPECT_EQ(plain->m_EndEvents.GetFireCount(), 0u);
}

// Both sectors hold the target at the origin and strict is listed first, but its only camera looks
// against the view and fails angle code 8. With no current sector the search goes on to next; with
// one, the refusal ends the search and nothing changes.
TEST_F(CameraServiceTest, ASectorWithoutAcceptedCameraHandsOverOnlyWithoutACurrentSector) {
  Show(CKVector3(0, 0, -5), CKVector3(0, 0, 1));
  CKCamera* away = Camera(CKVector3(0, 0, 5), CKVector3(0, 0, -5));
  CKCamera* along = Camera(CKVector3(0, 0, -5), CKVector3(0, 0, 0));
  CKCameraSector* strict = MakeSector(CKCameraSector::kShapeBox, CKVector3(-1, -1, -1), CKVector3(1, 1, 1), {away});
  strict->m_u8AngleCode = 8;
  CKCameraSector* next = MakeSector(CKCameraSector::kShapeBox, CKVector3(-2, -2, -2), CKVector3(2, 2, 2), {along});
  m_pService->m_SectorLists = {{strict, next}};
  m_pService->Update(kStep);
  EXPECT_EQ(m_pService->m_pCurrentSector, next);
  EXPECT_EQ(m_pService->m_pCurrentCamera, along);

  // With a current sector the current camera stays.
  CKCamera* other = Camera(CKVector3(0, 0, -6), CKVector3(0, 0, 0));
  // The outer sector holds the target and its camera is aligned with the view, so it would be
  // taken if the search passed strict. The current sector is no longer in the lists and is kept
  // all the same.
  CKCameraSector* outer = MakeSector(CKCameraSector::kShapeBox, CKVector3(-3, -3, -3), CKVector3(3, 3, 3), {other});
  m_pService->m_SectorLists = {{strict, outer}};
  // Update rewrites the shown view, so its direction is set again to keep strict's camera at the
  // same failing alignment.
  m_pService->m_vShownAt = CKVector3(0, 0, 1);
  m_pService->Update(kStep);
  EXPECT_EQ(m_pService->m_pCurrentSector, next);
  EXPECT_EQ(m_pService->m_pCurrentCamera, along);
}

// Mode 0 lists only shared, and mode 1 lists fresh ahead of it. When the previous and present
// modes differ, a sector found in just the new list must offer a camera to be chosen; otherwise
// the search falls through to a sector found in both.
TEST_F(CameraServiceTest, AModeSwitchKeepsATargetThatASectorOfBothListsHolds) {
  CKCameraSector* shared = MakeSector(CKCameraSector::kShapeBox, CKVector3(-1, -1, -1), CKVector3(1, 1, 1), {});
  CKCamera* camera = Camera(CKVector3(0, 0, -5), CKVector3(0, 0, 0));
  CKCameraSector* fresh = MakeSector(CKCameraSector::kShapeBox, CKVector3(-1, -1, -1), CKVector3(1, 1, 1), {});
  m_pService->m_SectorLists = {{shared}, {fresh, shared}};
  // FindSector is called directly and no Update runs in this test, so the target point is brought
  // up to date by hand.
  m_pService->UpdateTargetPoint();
  m_pService->m_u32SectorMode = 1;
  m_pService->m_u32PreviousMode = 0;
  EXPECT_EQ(m_pService->FindSector(false, nullptr), shared) << "a camera-less sector new to the mode does not take it";
  fresh->m_Cameras = {camera};
  EXPECT_EQ(m_pService->FindSector(false, nullptr), fresh) << "a sector that gives a camera does";
  // With equal modes there is no switch, so list order decides again and fresh wins even after its
  // camera list is emptied.
  m_pService->m_u32PreviousMode = 1;
  fresh->m_Cameras.clear();
  EXPECT_EQ(m_pService->FindSector(false, nullptr), fresh) << "within one mode every holding sector qualifies";
}

// A pending switch keeps its requested duration of 1 unless something makes it a cut, which sets
// the duration to 0. The view of ahead is about 0.2 radians off the shown +z, below the cut angle
// of 0.5; that of aside is a right angle off.
TEST_F(CameraServiceTest, ASwitchIsACutBeyondTheCutAngleOrBehindAWall) {
  m_pService->m_fCutAngle = 0.5f;
  CKCamera* ahead = Camera(CKVector3(0, 1, -5), CKVector3(0, 0, 0));
  CKCamera* aside = Camera(CKVector3(-5, 1, 0), CKVector3(0, 0, 0));
  CKCameraSector* sector = MakeSector(CKCameraSector::kShapeBox, CKVector3(-1, -1, -1), CKVector3(1, 1, 1), {});
  // The angle is compared because this sector asks for it; the wall cases below run with no
  // current sector, so the angle rule of this one plays no part there.
  sector->m_u8SwitchFlags = CKCameraSector::kAngleCut;
  const struct {
    CKCamera* camera;
    float want;
  } cases[] = {{ahead, 1.0f}, {aside, 0.0f}};
  for (const auto& c : cases) {
    // Each pass sets up the sector, the camera and the shown view again, because the Update before
    // it made its own camera current and moved the view.
    m_pService->m_pCurrentSector = sector;
    m_pService->m_pCurrentCamera = nullptr;
    Show(CKVector3(0, 1, -6), CKVector3(0, 0, 1));
    m_pService->m_pPendingCamera = c.camera;
    m_pService->m_fRequestedDuration = 1.0f;
    m_pService->Update(kStep);
    EXPECT_EQ(m_pService->m_pCurrentCamera, c.camera);
    EXPECT_EQ(m_pService->m_fTransitionDuration, c.want);
    EXPECT_EQ(m_pService->m_u8TransitionType, c.want == 0.0f ? CKSrvCamera::kTransitionCut : 0);
  }
  // A ground between the shown eye and the new eye: a ray hit.
  collision_world::FlatCollisionGround ground(0.0f);
  // The shown eye is at y = 1 and the ground at y = 0. A new eye at y = 1 keeps the line between
  // them above the ground, so the duration stays 1; at y = -1 the line crosses it and the switch
  // becomes a cut.
  for (const float eyeY : {1.0f, -1.0f}) {
    m_pService->m_pCurrentSector = nullptr;
    m_pService->m_pCurrentCamera = nullptr;
    Show(CKVector3(0, 1, -6), CKVector3(0, 0, 1));
    ahead->m_vEye = CKVector3(0, eyeY, -5);
    m_pService->m_pPendingCamera = ahead;
    m_pService->m_fRequestedDuration = 1.0f;
    m_pService->Update(kStep);
    EXPECT_EQ(m_pService->m_fTransitionDuration, eyeY > 0.0f ? 1.0f : 0.0f) << eyeY;
  }
}

// While the service has at least one owner, Update drops the current sector and tests none. There
// are four places, and removal fills the gap with the last entry instead of shifting the others,
// so the order of owners is not kept.
TEST_F(CameraServiceTest, OwnersStopTheSectorTestAndAFifthIsRefused) {
  CKCamera* camera = Camera(CKVector3(0, 0, -5), CKVector3(0, 0, 0));
  CKCameraSector* sector = MakeSector(CKCameraSector::kShapeBox, CKVector3(-1, -1, -1), CKVector3(1, 1, 1), {camera});
  m_pService->m_SectorLists = {{sector}};
  // Fog records serve as owners here; the checks depend only on their being distinct objects.
  CKCameraFogDatas owners[5];
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(m_pService->AddRequester(&owners[i]));
  EXPECT_TRUE(m_pService->AddRequester(&owners[2])) << "an owner already in is not added twice";
  EXPECT_FALSE(m_pService->AddRequester(&owners[4]));
  EXPECT_EQ(m_pService->GetOwnerCount(), 4u);
  m_pService->m_pCurrentSector = sector;
  m_pService->Update(kStep);
  EXPECT_EQ(m_pService->m_pCurrentSector, nullptr);
  EXPECT_EQ(m_pService->m_pCurrentCamera, nullptr) << "no sector was tested";
  // The places held owners 0, 1, 2, 3 and now hold 3, 1, 2. The loop below then removes the rest
  // by pointer, whatever place each has moved to.
  m_pService->RemoveRequester(&owners[0]);
  EXPECT_EQ(m_pService->m_apOwners[0], &owners[3]) << "the last takes the freed place";
  for (int i = 1; i < 4; ++i) m_pService->RemoveRequester(&owners[i]);
  EXPECT_EQ(m_pService->GetOwnerCount(), 0u);
  m_pService->Update(kStep);
  EXPECT_EQ(m_pService->m_pCurrentCamera, camera);
  EXPECT_EQ(m_pService->m_pCurrentSector, sector);

  CKCamera* scene = Camera(CKVector3(3, 0, 0), CKVector3(0, 0, 0));
  // The target is still inside the sector, whose own camera was just made current; the requested
  // camera takes over on the next Update all the same.
  EXPECT_TRUE(m_pService->RequestCameraSwitch(&owners[0], scene, 0.0f));
  m_pService->Update(kStep);
  EXPECT_EQ(m_pService->m_pCurrentCamera, scene);
}

// With no sector lists and no current camera, the reset leaves the view at the start target, which
// stands at the origin, looking along +z. The fog getters then have no record to read and answer
// with fixed defaults.
TEST_F(CameraServiceTest, ALevelWithoutCamerasShowsTheResetViewAndTheFogDefaults) {
  m_pService->m_pStartTarget = m_pTarget;
  m_pService->OnReset();
  m_pService->Update(kStep);
  EXPECT_TRUE(Near(m_pService->m_vShownEye, CKVector3(0, 0, 0)));
  EXPECT_TRUE(Near(m_pService->m_vShownAt, CKVector3(0, 0, 1)));
  EXPECT_EQ(m_pService->m_fShownFieldOfView, 70.0f);
  EXPECT_EQ(m_pService->m_fShownFar, 100.0f);
  EXPECT_TRUE(m_pService->m_u32Flags & CKSrvCamera::kFlagResetDone);
  std::uint8_t main[4] = {}, background[4] = {};
  m_pService->GetMainFogColor(main);
  m_pService->GetFogParam(background);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(main[i], 255);
    EXPECT_EQ(background[i], 255);
  }
  EXPECT_EQ(m_pService->GetMainFogStart(), 0.01f);
  EXPECT_EQ(m_pService->GetMainFogDensity(), 0.01f);
  EXPECT_EQ(m_pService->GetBackgroundFogStart(), 0.01f);
  EXPECT_EQ(m_pService->GetBackgroundFarShare(), 100.0f);
  EXPECT_EQ(m_pService->GetBackgroundFogDensity(), 100.0f);

  // A camera's fog record answers; a far share of 0 is answered as 100.
  CKCameraFogDatas fog;
  fog.m_fMainFogStart = 40.0f;
  fog.m_fBackgroundFarShare = 0.0f;
  CKCamera* camera = Camera(CKVector3(0, 0, -5), CKVector3(0, 0, 0));
  camera->m_pFogDatas = &fog;
  // Set directly, without an Update, so the getters read this camera's fog record at once.
  m_pService->m_pCurrentCamera = camera;
  EXPECT_EQ(m_pService->GetMainFogStart(), 40.0f);
  EXPECT_EQ(m_pService->GetBackgroundFarShare(), 100.0f);
  // The fog record is local to this test and the camera points at it, so the service lets go of
  // the camera before the record goes out of scope.
  m_pService->m_pCurrentCamera = nullptr;
}

TEST_F(CameraServiceTest, TheLevelStartTakesTheSectorsCameraAndTheTargetFollowsIt) {
  // The sector spans z = 5 to 15, so the target has to be moved to z = 10 before OnReset; at the
  // origin it would lie outside and the sector's camera would not be chosen.
  MoveTarget(0.0f, 0.0f, 10.0f);
  CKCameraFixTrack fixed;
  fixed.m_vEye = CKVector3(0, 2, 0);
  fixed.m_fFieldOfView = 60.0f;
  fixed.m_fFarClip = 40.0f;
  CKCameraSector* sector = MakeSector(CKCameraSector::kShapeBox, CKVector3(-5, -5, 5), CKVector3(5, 5, 15), {&fixed});
  m_pService->m_SectorLists = {{sector}};
  m_pService->m_pStartTarget = m_pTarget;
  m_pService->OnReset();
  // OnReset alone has already chosen the camera and filled the shown view; no Update has run yet.
  EXPECT_EQ(m_pService->m_pCurrentCamera, &fixed);
  EXPECT_TRUE(Near(m_pService->m_vShownEye, CKVector3(0, 2, 0)));
  EXPECT_EQ(m_pService->m_fShownFieldOfView, 60.0f);
  // The eye stays at (0, 2, 0), so the view turns to (3, 0, 10). Divided by its length, about
  // 10.44, that gives (0.287, 0, 0.958); raising the target to the eye's height is what makes y
  // zero.
  MoveTarget(3.0f, 2.0f, 10.0f);
  m_pService->Update(kStep);
  EXPECT_TRUE(Near(m_pService->m_vShownTarget, CKVector3(3, 2, 10)));
  EXPECT_TRUE(Near(m_pService->m_vShownAt, CKVector3(0.2873479f, 0, 0.9578263f)));
  EXPECT_TRUE(Near(m_pService->GetControlDirection(), m_pService->m_vShownAt));
}

// The view is an eye at the origin looking along +z with right +x and up +y, so distances can be
// checked by hand. IsSphereVisible answers 2 inside, 1 crossing and 0 outside, and uses the shown
// far of 100, while the mask uses the restricted range of 2 to 20.
TEST_F(CameraServiceTest, FrustumQueriesAnswerInsideCrossingAndOutside) {
  m_pService->m_vShownEye = CKVector3(0, 0, 0);
  m_pService->m_vShownAt = CKVector3(0, 0, 1);
  m_pService->m_vShownRight = CKVector3(1, 0, 0);
  m_pService->m_Embedded.m_vUp = CKVector3(0, 1, 0);
  m_pService->m_fShownFieldOfView = 90.0f;
  m_pService->m_fShownFar = 100.0f;
  m_pService->m_fRestrictedNear = 2.0f;
  m_pService->m_fRestrictedFar = 20.0f;
  // The planes are built from the fields set above, so this has to come after them and before the
  // queries.
  m_pService->ComputeFrustum();
  EXPECT_EQ(m_pService->IsSphereVisible(CKVector3(0, 0, 10), 1.0f), 2);
  // The right plane's direction is (0.707, 0, -0.707), so the centre (10, 0, 10) is at distance 0
  // from it and the sphere of radius 1 lies on both sides.
  EXPECT_EQ(m_pService->IsSphereVisible(CKVector3(10, 0, 10), 1.0f), 1) << "on the right side plane";
  EXPECT_EQ(m_pService->IsSphereVisible(CKVector3(0, 0, 120), 1.0f), 0) << "beyond the far plane";
  EXPECT_EQ(m_pService->IsSphereVisible(CKVector3(0, 0, -5), 1.0f), 0) << "behind the eye";
  // The optional last argument is the index of the last plane tested. With 0 the far plane is
  // skipped, so a sphere that was outside at z = 120 counts as inside.
  EXPECT_EQ(m_pService->IsSphereVisible(CKVector3(0, 0, 120), 1.0f, 0), 2) << "the near plane alone";
  EXPECT_EQ(m_pService->IsSphereVisible(CKVector3(0, 0, 120), 1.0f, 9), 0) << "a last plane above 5 counts as 5";

  EXPECT_EQ(m_pService->GetSphereFrustumMask(0.0f, 0.0f, 10.0f, 1.0f), 0u);
  // Bit i marks a plane the sphere is not fully inside of, and bit i + 6 is added when it is fully
  // outside. Here the sphere spans z = 29 to 31, all beyond 20, so plane 1 sets bits 1 and 7.
  EXPECT_EQ(m_pService->GetSphereFrustumMask(0.0f, 0.0f, 30.0f, 1.0f), (1u << 1) | (1u << 7));
  EXPECT_EQ(m_pService->GetSphereFrustumMask(0.0f, 0.0f, 20.5f, 1.0f), 1u << 1) << "crossing the restricted far";
  // The sphere spans z = 0.5 to 1.5, wholly in front of the restricted near of 2. The small radius
  // matters: the side planes are about 0.71 away and the top plane 0.6, so a radius of 1 would set
  // their bits too.
  EXPECT_EQ(m_pService->GetSphereFrustumMask(0.0f, 0.0f, 1.0f, 0.5f), (1u << 0) | (1u << 6));

  EXPECT_TRUE(Near(m_pService->GetFrustumPlaneDirection(1), CKVector3(0, 0, 1)));
  EXPECT_TRUE(Near(m_pService->GetFrustumPlaneDirection(3), CKVector3(0.7071068f, 0, -0.7071068f)));
  // Directions point out of the view. This plane passes through y = 0.75 z: at z = 10 and y = 7.5,
  // 0.8 * 7.5 - 0.6 * 10 is 0.
  EXPECT_TRUE(Near(m_pService->GetFrustumPlaneDirection(4), CKVector3(0, 0.8f, -0.6f))) << "the top plane as it is";
  // The planes are numbered 0 to 5, and an index past them answers a zero vector.
  EXPECT_TRUE(Near(m_pService->GetFrustumPlaneDirection(6), CKVector3(0, 0, 0)));
}

// A point is hidden when the line from the shown eye to it meets the ground, but that is asked
// only if there is a current camera and its m_u8LineOfSight is set. The first two checks use a
// point below the ground to show that each condition alone stops the query.
TEST_F(CameraServiceTest, IsPointHiddenAsksTheGroundOnlyForLineOfSightCameras) {
  collision_world::FlatCollisionGround ground(0.0f);
  CKCamera* camera = Camera(CKVector3(0, 2, 0), CKVector3(0, 0, 5));
  m_pService->m_vShownEye = camera->m_vEye;
  EXPECT_FALSE(m_pService->IsPointHidden(CKVector3(0, -2, 5))) << "no current camera";
  m_pService->m_pCurrentCamera = camera;
  EXPECT_FALSE(m_pService->IsPointHidden(CKVector3(0, -2, 5))) << "the camera's line-of-sight byte is 0";
  camera->m_u8LineOfSight = 1;
  // The line from (0, 2, 0) to (0, -2, 5) meets the ground y = 0 at z = 2.5; the line to (0, 1, 5)
  // stays above it.
  EXPECT_TRUE(m_pService->IsPointHidden(CKVector3(0, -2, 5)));
  EXPECT_FALSE(m_pService->IsPointHidden(CKVector3(0, 1, 5)));
  m_pService->m_pCurrentCamera = nullptr;
}

TEST_F(CameraServiceTest, TheFrameAverageIsExactOnAFixedStepAndAZeroAverageKeepsTheVelocities) {
  // Repeating one step value must not let rounding build up in the average. It also leaves kStep
  // as the averaged time for the Updates that follow.
  for (int i = 0; i < 200; ++i) EXPECT_FLOAT_EQ(m_pService->AverageFrameTime(kStep), kStep);
  CKCamera* camera = Camera(CKVector3(0, 0, -5), CKVector3(0, 0, 0));
  CKCameraSector* sector = MakeSector(CKCameraSector::kShapeBox, CKVector3(-1, -1, -1), CKVector3(1, 1, 1), {camera});
  m_pService->m_SectorLists = {{sector}};
  m_pService->Update(kStep);
  // One unit along z in a step of 0.02 gives the expected eye velocity of 50.
  camera->m_vEye = CKVector3(0, 0, -4);
  m_pService->Update(kStep);
  EXPECT_TRUE(Near(m_pService->m_vEyeVelocity, CKVector3(0, 0, 1.0f / kStep), 1e-2f));
  // Feeding kFrameSamples zeros pushes every earlier step out of the average, which brings it to
  // exactly 0.
  for (std::uint32_t i = 0; i < CKSrvCamera::kFrameSamples; ++i) m_pService->AverageFrameTime(0.0f);
  EXPECT_EQ(m_pService->AverageFrameTime(std::nanf("")), 0.0f) << "a step that is not a number counts as 0";
  camera->m_vEye = CKVector3(0, 0, -3);
  // The eye has moved again, but with an average time of 0 there is nothing to divide by, so the
  // velocity of 50 from the earlier step is kept.
  for (std::uint32_t i = 0; i < CKSrvCamera::kFrameSamples; ++i) m_pService->Update(0.0f);
  EXPECT_TRUE(Near(m_pService->m_vEyeVelocity, CKVector3(0, 0, 1.0f / kStep), 1e-2f));
}

TEST_F(CameraServiceTest, MessagesStoreAZoomPresetBelowTwelveAndPushTheEyeVolume) {
  std::uint32_t index = 5;
  EXPECT_EQ(m_pService->HandleMessage(CKSrvCamera::kMsgZoomPreset, &index), 0);
  EXPECT_EQ(m_pService->m_u32ZoomPreset, 5u);
  // The first value out of range; the stored preset must stay at 5 and not be clamped to 11.
  index = 12;
  m_pService->HandleMessage(CKSrvCamera::kMsgZoomPreset, &index);
  EXPECT_EQ(m_pService->m_u32ZoomPreset, 5u);
  // An unhandled id is answered with 1, while the messages the service takes are answered with 0.
  EXPECT_EQ(m_pService->HandleMessage(0x301, nullptr), 1);
  EXPECT_EQ(m_pService->HandleMessage(CKSrvCamera::kMsgContacts, nullptr), 0);
  EXPECT_TRUE(m_pService->m_u32Flags & CKSrvCamera::kFlagCollisionPush);
}

// The target, the look node, the cameras, the sector and the owners are the level's: a node's
// owner takes it back, the stop of play drops the target and the look node (the next start
// sets them again), and the release of the level's data drops every pointer into the level.
TEST_F(CameraServiceTest, NoPointerIntoTheLevelOutlivesItsRelease) {
  CKCamera* camera = Camera(CKVector3(0, 0, -5), CKVector3(0, 0, 0));
  CKCameraSector* sector = MakeSector(CKCameraSector::kShapeBox, CKVector3(-1, -1, -1), CKVector3(1, 1, 1), {camera});
  CSGMovable* look = m_pWorld->Node(1.0f, 0.0f, 0.0f);
  CKCameraFogDatas owner;

  m_pService->m_pLookNode = look;
  // The release is matched by identity: only the field that holds this very object is cleared.
  m_pService->ReleaseObject(look);
  EXPECT_EQ(m_pService->m_pLookNode, nullptr);
  EXPECT_EQ(m_pService->m_pTargetNode, m_pTarget) << "another object's release keeps the target";
  m_pService->ReleaseObject(m_pTarget);
  EXPECT_EQ(m_pService->m_pTargetNode, nullptr);

  // The releases above cleared both nodes, so they are set again; otherwise the checks after
  // OnStop would pass without OnStop doing anything.
  m_pService->m_pTargetNode = m_pTarget;
  m_pService->m_pLookNode = look;
  m_pService->m_pCurrentCamera = camera;
  EXPECT_TRUE(m_pService->OnStop());
  EXPECT_EQ(m_pService->m_pTargetNode, nullptr);
  EXPECT_EQ(m_pService->m_pLookNode, nullptr);

  m_pService->m_SectorLists = {{sector}};
  m_pService->m_pTargetNode = m_pTarget;
  m_pService->m_pLookNode = look;
  // All three camera fields get the same camera, so a field that ReleaseData misses shows up as a
  // leftover pointer.
  m_pService->m_pCurrentCamera = m_pService->m_pPreviousCamera = m_pService->m_pPendingCamera = camera;
  m_pService->m_pCurrentSector = sector;
  ASSERT_TRUE(m_pService->AddRequester(&owner));
  m_pService->ReleaseData();
  EXPECT_TRUE(m_pService->m_SectorLists.empty());
  EXPECT_EQ(m_pService->m_pTargetNode, nullptr);
  EXPECT_EQ(m_pService->m_pLookNode, nullptr);
  EXPECT_EQ(m_pService->m_pCurrentCamera, nullptr);
  EXPECT_EQ(m_pService->m_pPreviousCamera, nullptr);
  EXPECT_EQ(m_pService->m_pPendingCamera, nullptr);
  EXPECT_EQ(m_pService->m_pCurrentSector, nullptr);
  EXPECT_EQ(m_pService->GetOwnerCount(), 0u);
  // The place itself is emptied as well as the count, so no stale owner pointer stays in the
  // array.
  EXPECT_EQ(m_pService->m_apOwners[0], nullptr);
}

TEST_F(CameraServiceTest, TheLevelRecordIsCheckedBeforeAnythingIsAllocated) {
  CKCameraSector sector;
  kwn::CameraSectorSpec sectorSpec;
  sectorSpec.m_u8AngleCode = 3;
  sectorSpec.m_fLifetime = 2.0f;
  ASSERT_EQ(LoadRecord(&sector, kwn::CameraSectorRecord(sectorSpec)), 1);
  EXPECT_EQ(sector.m_u8AngleCode, 3);
  EXPECT_EQ(sector.m_fLifetime, 2.0f);

  collision_world::Builder refs;
  // Both objects are registered with the builder that later loads the service, because the
  // references in the record are resolved through it.
  const KwnObjectRef sectorRef = refs.RefOf(&sector);
  const KwnObjectRef targetRef = refs.RefOf(m_pTarget);
  kwn::CameraServiceSpec spec;
  // The second mode names the same sector twice, and the load keeps both entries, which is why its
  // list has size 2 below.
  spec.m_Modes = {{sectorRef}, {sectorRef, sectorRef}};
  spec.m_StartTarget = targetRef;
  spec.m_u32KeepInView = 1;
  spec.m_aafSpringDamping[12][1] = 3.0f;
  spec.m_aafSpringStiffness[0][2] = 7.0f;
  const kwn::Bytes good = kwn::CameraServiceRecord(spec);
  CKSrvCamera* service = m_pService;
  // Asserted and not merely expected: the size checks and the indexing of the second list below
  // need a load that succeeded.
  ASSERT_EQ(refs.LoadInto(service, good), 1);
  ASSERT_EQ(service->m_SectorLists.size(), 2u);
  EXPECT_EQ(service->m_SectorLists[1].size(), 2u);
  EXPECT_EQ(service->m_pTargetNode, m_pTarget);
  EXPECT_EQ(service->m_u32KeepInView, 1u);
  EXPECT_EQ(service->m_fRestrictedFar, 50.0f);
  // The 3 written at damping [12][1] arrives as y of entry 12 and the 7 at stiffness [0][2] as z
  // of entry 0. The zero at stiffness entry 12 shows that the two tables are not swapped or
  // interleaved.
  EXPECT_EQ(service->m_avDampingPresets[12].y, 3.0f) << "damping before stiffness, one vec3 a preset";
  EXPECT_EQ(service->m_avStiffnessPresets[0].z, 7.0f);
  EXPECT_EQ(service->m_avStiffnessPresets[12].y, 0.0f);
  EXPECT_GE(service->m_ShakeRows.capacity(), 1u) << "room for one shake row without rows";

  // A mode count far beyond the record fails the load and leaves no lists.
  kwn::Bytes huge = good;
  const std::uint32_t modes = 0x40000000;
  // Overwrites the mode count, four bytes into the record, with about 1.07 billion, while the data
  // that follows still describes two modes.
  std::memcpy(huge.data() + 4, &modes, 4);
  EXPECT_EQ(refs.LoadInto(service, huge), 0);
  // The two lists from the good load are gone as well, so a failed load does not leave the former
  // ones in place.
  EXPECT_TRUE(service->m_SectorLists.empty());
  // Here the counts are right but the last six bytes are missing, so the failure comes from the
  // data ending early.
  kwn::Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() - 6));
  EXPECT_EQ(refs.LoadInto(service, cut), 0);
}

}  // namespace
}  // namespace camera_test
