#pragma once
// Scene-graph tests: a started graphics engine (its frame module), the
// engine's dirty-frame list off as the renderer keeps it, a renderer and a
// viewport in the directory, records read through a list of objects, and a
// test geometry standing for the renderables a node holds.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/io/stream.h"
#include "core/io/stream_memory.h"
#include "gfx/core/camera.h"
#include "gfx/world/atomic.h"
#include "render/geometry.h"
#include "render/renderer.h"
#include "render/sg_node.h"
#include "render/viewport.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/list_refs.h"

namespace sgtest {

// What the test geometries saw, in call order.
struct Calls {
  std::vector<std::string> m_Updates;  // "name" of each geometry handed to the passes
  std::vector<std::uint32_t> m_DistanceCull;
  std::vector<float> m_DistanceSq;
  std::int32_t m_i32SphereRefreshes = 0;
};
Calls& Seen();

// A geometry with its own atomic and a local bounding sphere; its world
// sphere is refreshed from the node on every ask.
class TestGeometry : public CGeometry {
  K_CLASS(TestGeometry, CGeometry, kFamilyGeometry, 240)
 public:
  TestGeometry();
  // The atomic is the test's own member: it is never destroyed.
  ~TestGeometry() override { m_pAtomic = nullptr; }
  void ReleaseData() override { m_pAtomic = nullptr; }
  void SetName(const char* name) { m_Name = name; }
  void SetLocalSphere(float x, float y, float z, float radius);
  void DropAtomic() { m_pAtomic = nullptr; }
  const GfxSphere* GetWorldBoundingSphere(CSGMovable* node) override;
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
              float distanceSq) override;

  GfxAtomic m_Atomic{};

 private:
  std::string m_Name;
};

// A branch with bone matrices (bone b: a translation of (b, 0, 0) x 100).
class BoneBranch : public CSGBranch {
  K_CLASS(BoneBranch, CSGBranch, kFamilySceneNode, 241)
 public:
  BoneBranch();
  const CKMatrix* GetBoneMatrix(std::uint8_t index) const override {
    return index < 4 ? &m_aBones[index] : nullptr;
  }
  CKMatrix m_aBones[4];
};

using ListRefs = playcore_test::ListRefs;

// Reads a record through the references into an object; answers Load's answer.
std::int32_t LoadRecord(CKObject* object, const kwn::Bytes& record, ListRefs* refs, std::uint32_t mode = kModeLevel);

// The 64-byte matrix of a node record: identity rotation at the position.
kwn::KwnBytes& MatrixAt(kwn::KwnBytes& out, float x, float y, float z);

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Nodes owned by the test, released and destroyed in TearDown.
  template <class T>
  T* Make() {
    auto* node = new T();
    m_Objects.push_back(node);
    return node;
  }
  // A camera whose frustum holds exactly the points with |x| <= 10.
  GfxCamera* SlabCamera();

  std::vector<CKObject*> m_Objects;
  CRenderer* m_pRenderer = nullptr;
  CKViewport m_Viewport;
  GfxCamera m_Camera{};
};

}  // namespace sgtest
