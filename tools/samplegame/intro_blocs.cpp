#include "tools/samplegame/intro_blocs.h"
#include "tools/samplegame/sample_ids.h"

#include "tools/samplegame/cameras.h"
#include "tools/samplegame/cinematic.h"
#include "tools/samplegame/sample_2d.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/textures.h"

namespace sample {

namespace {

// Node flags: 1 updated every frame, 4 follows links; camera bloc 8 ends at the camera's end;
// picture bloc 10 takes the picture away at its end.
constexpr std::uint32_t kEndsAtCameraEnd = 1u << 8, kHidePictureAtEnd = 1u << 10;
// Path camera mode 2: it looks along the look offset from its eye.
constexpr std::uint8_t kLookAlongOffset = 2;
constexpr float kIntroCameraBlend = 1.0f;           // seconds of the ease from the level camera
constexpr std::uint8_t kIntroCameraTransition = 1;  // ease in and out

// The bloc record: lists, actor (none), linked object, flags, speech element, blend time, scene.
kwn::KwnBytes BlocRecord(std::uint16_t list1, std::uint16_t count, std::uint32_t flags, KwnObjectRef scene) {
  kwn::KwnBytes out;
  out.U16(list1).U16(kNoList).U16(count).NullRef().NullRef().U32(flags).NullRef().F32(0.0f).Ref(scene);
  return out;
}

}  // namespace

void AddIntroBlocs(kwn::LevelFile& level, KwnObjectRef scene, std::uint16_t endLink) {
  const KwnObjectRef camera = MakeKwnObjectRef(kFamilyCamera, kIntroPathCameraClass, 0);
  // Once round the spline in 4 s, looking ahead along +z.
  const float eye[3] = {0.0f, 0.0f, 0.0f}, look[3] = {0.0f, 0.0f, 1.0f};
  kwn::KwnBytes path = SampleCameraBase(eye, look);
  path.Ref(SampleSplineRef()).F32(0.0f).F32(SamplePathLength() / kIntroFlightSeconds).F32(0.0f);
  path.U32(0);  // no roll keys
  path.F32(0.0f).F32(0.0f).F32(1.0f).U8(kLookAlongOffset);
  level.Class(kFamilyCamera, kIntroPathCameraClass) = kwn::Created(1, 1, {path.Take()});

  // Camera bloc: the path camera, eased in and out over one second (transition type 1), no
  // target, no duration: it ends at the path's end.
  level.Class(kFamilyCinematic, kManageCameraBlocClass) = kwn::Created(
      1, 1,
      {BlocRecord(endLink, 1, kNodeUpdated | kNodeFollows | kEndsAtCameraEnd, scene)
           .Ref(camera).F32(kIntroCameraBlend).U8(kIntroCameraTransition).NullRef().F32(0.0f).Take()});
  // Play sound: the scene's sound 0 at volume 0.8, pitch 1.
  level.Class(kFamilyCinematic, kPlaySoundBlocClass) = kwn::Created(
      1, 1, {BlocRecord(kNoList, 0, kNodeUpdated, scene).I32(0).F32(0.8f).F32(1.0f).Take()});
  // Display picture: white, 0.3 screen heights square in the middle of a 4:3 screen, 0 -> 255 -> 0 over 2 s.
  kwn::KwnBytes picture = BlocRecord(kNoList, 0, kNodeUpdated | kHidePictureAtEnd, scene);
  picture.Ref(MakeKwnObjectRef(kFamilyGraphics, kBillboard2dClass, kIntroPictureBillboard));
  picture.U8(255).U8(255).U8(255).U8(255);
  picture.F32(0.3f).F32(0.3f).F32(kIntroPictureFade).F32(0.0f).F32(0.0f);  // height, width, fade, hold, glide
  picture.F32(0.667f).F32(0.5f).F32(0.667f).F32(0.5f);                     // start and end points
  picture.U8(0).U8(255).U8(0);
  level.Class(kFamilyCinematic, kDisplayPictureBlocClass) = kwn::Created(1, 1, {picture.Take()});

  kwn::ClassEntry& billboards = level.Class(kFamilyGraphics, kBillboard2dClass);
  billboards.m_InstanceData.push_back(IntroBillboardRecord(kSampleTextureName));
  ++billboards.m_u16Created;
  ++billboards.m_u16Instances;
}

}  // namespace sample
