#pragma once
// Light tests: a started graphics engine with the world plugin (its light
// module), a renderer whose world holds the light manager's five engine
// lights, and light leaves, components and sets built in memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/runtime/clock.h"
#include "core/world/level.h"
#include "render/light_component.h"
#include "render/light_manager.h"
#include "render/renderer.h"
#include "render/sg_light.h"
#include "render/viewport.h"

namespace lighttest {

class TestClock : public CKClock {
 public:
  explicit TestClock(float step = 0.0f) { m_afStep[0] = step; }
};

// Box of maximum (x1, y1, z1), minimum (x0, y0, z0).
CKBox Box(float x0, float y0, float z0, float x1, float y1, float z1);

class LightTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  template <class T>
  T* Make() {
    auto* object = new T();
    m_Objects.push_back(object);
    return object;
  }
  CLightComponent* Component(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255,
                             std::uint32_t flags = kLightComponentColoured,
                             CKVector3 direction = CKVector3(0.0f, 0.0f, 1.0f));
  // A light set of the box mode with its five components and its rows.
  CLightSet* Set(std::uint32_t boxMode, const CKBox& box = CKBox{});
  // A light leaf of channel and row holding the components and listing the sets.
  CSGLight* Light(std::uint32_t channel, std::uint32_t row, std::initializer_list<CLightComponent*> components,
                  std::initializer_list<CLightSet*> sets, const CKBox& box = CKBox{});
  // Moves a root node and refreshes its world matrix.
  static void Place(CSGMovable* node, float x, float y, float z);
  // One frame of the manager around the given traversal.
  void Frame(std::initializer_list<CSGLight*> lights, float step = 0.0f);

  std::vector<CKObject*> m_Objects;
  CRenderer* m_pRenderer = nullptr;
  CLightManager* m_pManager = nullptr;
  CKViewport m_Viewport;
  CKLevel* m_pLevel = nullptr;  // made by tests that need a current sector
};

}  // namespace lighttest
