#pragma once
// The sample level's animated figures, level objects in sector 0:
//   two animated nodes beside the zone node under sector 0's root, each a
//     skinned tube three bones long over a four-node skeleton (root and
//     three bones, one a unit), drawn unlit with a colour ramp up the body:
//     figure 0 plays the sway with the clock through one keyframe
//     controller; figure 1 runs in blend mode, a blender over two keyframe
//     controllers with its blend-driver record (the game cross-fades it
//     between the sway and the bow);
//   a lamp node (a small yellow box) on figure 0's top bone, the hand;
//   the animations in one sector animation with their bounds, the
//     animation manager's list 0: 0 the sway (each bone sways about z and
//     back, alternating sides), 1 the bow (every bone bends one way and
//     back), both two seconds, looping; with the crowd, 2 the crowd's sway.

#include <cstdint>
#include <functional>

#include "core/objects/object.h"
#include "core/io/stream.h"
#include "gfx/core/math_types.h"
#include "gfx/world/material.h"
#include "tests/support/kwn_writer.h"
#include "tools/samplegame/geometries.h"

struct GfxAnimation;
struct GfxGeometry;

namespace sample {

inline constexpr int kFigureNodes = 4;
inline constexpr int kFigureHandBone = 3;
inline constexpr float kFigureDuration = 2.0f;
inline constexpr std::uint32_t kFigureSway = 0;
inline constexpr std::uint32_t kFigureBow = 1;
constexpr std::uint32_t kAnimatedNodeClass = 21;       // family 11: CAnimatedNode
constexpr std::uint32_t kSceneNodeClass = 3;           // family 11: CNode
constexpr std::uint32_t kSkinGeometryClass = 3;        // family 10: CSkinGeometry
constexpr std::uint32_t kKeyframeControllerClass = 45;  // family 13: CKAnmKeyFrameController
constexpr std::uint32_t kBlenderControllerClass = 53;  // family 13: CKBlenderController
constexpr std::uint32_t kSectorAnimationClass = 55;    // family 13: CSectorAnimation
constexpr std::uint32_t kAnimationManagerClass = 8;    // family 13: CAnimationManager
constexpr std::uint32_t kAnimatedCloneClass = 22;      // family 11: CAnimatedClone
constexpr std::uint32_t kCloneManagerClass = 3;        // family 13: CCloneManager

inline KwnObjectRef FigureRef(std::uint32_t figure) {
  return MakeKwnObjectRef(kFamilySceneNode, kAnimatedNodeClass, figure);
}

// The figures, their controllers, animations and the lamp node. Needs the
// scene's sector roots and zone node (AddSampleScene); the lamp's geometry
// and every figure's material go into `drawables`, which
// AddSampleGeometries writes. False (reported on stderr) when the graphics
// engine could not write them. Starts the graphics engine on its stand-in
// device for the write unless it runs. With crowd, also the crowd (crowd.h)
// as animated clones after the figures, bound by the clone manager.
bool AddSampleFigures(kwn::LevelFile& level, LevelDrawables* drawables, bool crowd = false);
// Makes `child` the first child of the lamp's node (plain node 1), which
// AddSampleFigures wrote.
void SetLampFirstChild(kwn::LevelFile& level, KwnObjectRef child);

// The figures' four-node skeleton (a frame list chunk) and a skinned tube
// over it ramping from foot to head (an atomic chunk), for other writers'
// animated nodes. Need a started engine with the skinned writer plugins
// (writer_engine.h); empty on failure.
kwn::Bytes FigureSkeletonStream();
// A skeleton of count nodes (hierarchy flags and node ids, in local space) on
// one root frame, as a frame list chunk; empty on failure.
kwn::Bytes SkeletonStream(std::int32_t count, const std::int32_t* flags, const std::int32_t* ids);
// One atomic chunk of the geometry make builds (given a material it may use
// and must not keep); empty on failure.
kwn::Bytes AtomicStream(const std::function<GfxGeometry*(GfxMaterial*)>& make);
// A box of 12 triangles with the given half extents around the origin, raised
// by lift, each face lit in advance with its colour (faces -z, +z, +x, -x, +y, -y).
GfxGeometry* PrelitBox(GfxMaterial* material, const GfxV3d& half, float lift, const GfxRGBA (&faceColours)[6]);
// The same box moved by `offset` (PrelitBox is this box moved up by lift).
GfxGeometry* PrelitBoxAt(GfxMaterial* material, const GfxV3d& half, const GfxV3d& offset,
                         const GfxRGBA (&faceColours)[6]);
// The face colours of a box of one colour, each face shaded by its facing (the top brightest,
// the bottom darkest; faces as PrelitBox's).
void ShadedFaceColours(const std::uint8_t* colour, GfxRGBA (&faceColours)[6]);
// The atomic chunk of a PrelitBox of one colour shaded by ShadedFaceColours; empty on failure.
kwn::Bytes ShadedBoxStream(const float* half, float lift, const std::uint8_t* colour);
// The same box with its centre at `offset` from the node.
kwn::Bytes ShadedBoxStreamAt(const float* half, const float* offset, const std::uint8_t* colour);
kwn::Bytes FigureTubeStream(GfxRGBA foot, GfxRGBA head);

// A box of a skinned body: every vertex on its one bone; shade scales the
// body's colour (each face is also shaded by its facing, the top brightest).
struct SkinBox {
  int bone;
  GfxV3d centre, half;
  float shade;
};
// The boxes in one skinned geometry over a skeleton of `bones` bones whose
// rest places (in the figure's space) are bindPlaces. Null on failure.
GfxGeometry* SkinnedBoxBody(GfxMaterial* material, GfxRGBA colour, const SkinBox* boxes, int boxCount,
                            const GfxV3d* bindPlaces, int bones);

// One bone's key: a turn in degrees about its x axis (about y with aboutY),
// and its place relative to its parent.
struct BoneKey {
  float degrees = 0.0f;
  GfxV3d at{0.0f, 0.0f, 0.0f};
  bool aboutY = false;
  bool aboutZ = false;  // a sideways tilt (aboutY wins when both are set)
};
// A standard keyframe animation of nine keys per bone at equal times over
// the duration: keysAt(t, keys) fills every bone's key for t from 0 to 1.
// Null on failure.
GfxAnimation* KeyframeAnimation(int bones, float duration, const std::function<void(float, BoneKey*)>& keysAt);
// A sector animation's record: count animations (make(i), destroyed once
// written), each followed by the pose's bounds (radius, then centre). Empty
// on failure.
kwn::Bytes KeyframeSectorAnimation(int count, const std::function<GfxAnimation*(int)>& make, const float (&bounds)[4]);
// The same with bounds of their own for each animation.
kwn::Bytes KeyframeSectorAnimation(int count, const std::function<GfxAnimation*(int)>& make,
                                   const std::function<const float*(int)>& boundsOf);

}  // namespace sample
