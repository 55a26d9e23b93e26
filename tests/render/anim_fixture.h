#pragma once
// Animation tests: the scene fixture's engine with the animation toolkit, the
// standard keyframes and the hierarchy plugin attached; hierarchies and
// animations built in memory; a clock whose step and mode the test sets.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/runtime/clock.h"
#include "gfx/core/camera.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/renderer.h"
#include "render/viewport.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/list_refs.h"

struct GfxAnimation;
struct GfxAnimHierarchy;

namespace animtest {

class TestClock : public CKClock {
 public:
  void Set(float step, std::uint32_t mode = kClockRunning) {
    m_afStep[0] = step;
    m_u32Mode = mode;
  }
};

using ListRefs = playcore_test::ListRefs;

// Loads a record through a memory stream with a graphics stream over it;
// *end receives the position after the load.
std::int32_t LoadRecord(CKObject* object, const kwn::Bytes& record, ListRefs* refs, std::uint32_t mode = kModeLevel,
                        std::int32_t* end = nullptr);

// The renderable node's record (matrix at the origin, no parent, the flags,
// no bone, no sibling, no child, no renderable, culling distance 1).
kwn::KwnBytes& NodeHead(kwn::KwnBytes& out, std::uint32_t flags, std::uint8_t bone = 255);

class AnimTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  template <class T>
  T* Make() {
    auto* object = new T();
    m_Objects.push_back(object);
    return object;
  }
  // A hierarchy of n nodes, each a child of the root's parent, with bone
  // matrices relative to the owner; freed in TearDown unless a frame owns it.
  GfxAnimHierarchy* MakeHierarchy(std::int32_t nodes);
  // An animation of two keys per node (times 0 and duration); node i moves
  // from x = i to x = i + shift. Destroyed in TearDown.
  GfxAnimation* MakeAnimation(std::int32_t nodes, float duration, float shift);
  // Writes a sphere (centre, radius) into the bounds at the end of the
  // animation's custom data.
  static void SetBounds(GfxAnimation* animation, float x, float y, float z, float radius);
  // A keyframe controller over nodes [first, first + count) of the node,
  // enabled, with its interpolator made.
  CKAnmKeyFrameController* MakeKeyframe(CAnimatedNode* node, std::uint8_t first, std::uint8_t count,
                                        std::uint32_t flags = kAnmEnabled);
  // A blend-mode node with a hierarchy of n nodes, a blender over two full
  // keyframe controllers, and its driver bound.
  CAnimatedNode* MakeBlendNode(std::int32_t nodes, CKBlenderController** blender);
  // A camera whose frustum holds exactly the points with |x| <= 10.
  GfxCamera* SlabCamera();

  std::vector<CKObject*> m_Objects;
  std::vector<GfxAnimHierarchy*> m_Hierarchies;
  std::vector<GfxAnimation*> m_Animations;
  CRenderer* m_pRenderer = nullptr;
  CKViewport m_Viewport;
  GfxCamera m_Camera{};
  TestClock m_Clock;
  CKObject* m_pAnimationManager = nullptr;
};

}  // namespace animtest
