#pragma once
// Material and geometry tests: the engine on the recording Direct3D 9 device
// with the world layer, the material effects, particles and the material
// extension attached; a current world; a renderer with its passes; a
// viewport whose camera node stands at the origin; records read through a
// list of objects with a graphics stream under them; textures found by name
// in a dictionary of the test's.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/clock.h"
#include "core/io/stream.h"
#include "gfx/world/world.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/renderer.h"
#include "render/sg_movable.h"
#include "render/viewport.h"
#include "tests/gfx/d3d9/driver_fixture.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/list_refs.h"

struct GfxTexDictionary;

namespace geomtest {

// A frame record whose time, step and mode the test sets.
class TestClock : public CKClock {
 public:
  void Set(float time, float step, std::uint32_t mode = kClockRunning) {
    m_afTotal[0] = time;
    m_afStep[0] = step;
    m_u32Mode = mode;
  }
};

// References through a list: the reference word is the index. Textures by
// name go through the engine's texture lookup, as the loader's do.
class ListRefs : public playcore_test::ListRefs {
 public:
  GfxTexture* ResolveTextureRef(const char* name, bool keep) override;
};

class GeometryTest : public d3d9test::DriverTest {
 protected:
  bool AttachPlugins() override;
  void SetUp() override;
  void TearDown() override;

  // Reads a record into the object; *end receives the position after it.
  std::int32_t LoadRecord(CKObject* object, const kwn::Bytes& record, std::int32_t* end = nullptr,
                          std::uint32_t mode = kModeLevel);
  // A chunk 0x14 holding an atomic with a one-triangle geometry of one
  // material (of the material-effects type given), and its bounding sphere.
  static kwn::Bytes AtomicChunk(std::uint32_t effectType = 0, float radius = 1.0f);
  // A geometry object (not loaded) holding such an atomic.
  CGeometry* GeometryWithAtomic(std::uint32_t effectType = 0);
  // A texture of that name in the test's dictionary.
  GfxTexture* AddTexture(const char* name);
  // Stands the camera node at the point.
  void CameraAt(float x, float y, float z);

  template <class T>
  T* Make() {
    auto* object = new T();
    m_Objects.push_back(object);
    return object;
  }

  GfxWorld* m_pWorld = nullptr;
  CRenderer* m_pRenderer = nullptr;
  CKViewport m_Viewport;
  GfxTexDictionary* m_pTextures = nullptr;
  ListRefs m_Refs;
  std::vector<CKObject*> m_Objects;
  TestClock m_Clock;
};

}  // namespace geomtest
