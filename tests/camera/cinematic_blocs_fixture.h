#pragma once
// A small world for the cinematic blocs: the engine core and the graphics
// engine, a collision service with a level, one beacon set (set 0, group 0,
// entry 0: four 8-byte beacons) in the directory, and a scene whose actor is
// a hook holding a scene branch.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/cinematic/cinematic_bloc.h"
#include "camera/cinematic/cinematic_scene.h"
#include "core/objects/updatable.h"
#include "core/runtime/clock.h"
#include "game/mechanisms/srv_beacon.h"
#include "tests/support/beacon_world.h"
#include "render/shadow.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"

class CGround;
class CSGBranch;
class CSGMovable;

namespace bloc_test {

class StepClock : public CKClock {
 public:
  explicit StepClock(float step, float time = 0.0f) {
    m_u32Mode = kClockRunning;
    m_afStep[0] = step;
    m_afTotal[0] = time;
  }
  void Set(float step, float time) {
    m_afStep[0] = step;
    m_afTotal[0] = time;
  }
};

class ActorHook : public CKHook {
  K_CLASS(ActorHook, CKHook, kFamilyHook, 2010)
 public:
  CKObject* GetComponent(TypeId typeId) override { return typeId == CKShadowCpnt::kTypeId ? &m_Shadow : nullptr; }
  CKShadowCpnt m_Shadow;
};

// One set of four beacons, installed in the directory while it lives.
struct Beacons {
  Beacons();
  void Set(std::uint32_t element, std::int16_t x, std::int16_t y, std::int16_t z, std::int8_t facing);
  static CKBeaconRef Ref(std::uint16_t element) { return CKBeaconRef{0, 0, 0, element}; }

  playcore_test::BeaconWorld m_World;
};

// Appends the node's lists to the scene's link table (empty lists: 0xFFFF) and sets bit 4.
void Link(CKCinematicScene& scene, CKCinematicNode* node, const std::vector<CKCinematicNode*>& finish,
          const std::vector<CKCinematicNode*>& stop = {});

class BlocWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A branch under the sector-0 root at (x, y, z), facing +z.
  CSGBranch* Branch(float x, float y, float z);
  // The actor's hook holds `node`; the bloc acts on the actor in the scene.
  void Cast(CKCinematicBloc* bloc, CSGMovable* node);
  // n updates of a listed bloc, `step` seconds each, the frame time running on.
  void Frames(CKCinematicNode* bloc, int n, float step = 0.1f);
  // The lines of stderr written while `f` ran that hold `text`.
  template <class F>
  int LinesWith(const std::string& text, F&& f) {
    ::testing::internal::CaptureStderr();
    f();
    const std::string out = ::testing::internal::GetCapturedStderr();
    int count = 0;
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++count;
    return count;
  }

  std::unique_ptr<playcore_test::GfxEngineScope> m_pGfx;
  std::unique_ptr<collision_world::ServiceScope> m_pCollision;
  std::unique_ptr<collision_world::Builder> m_pWorld;
  std::unique_ptr<Beacons> m_pBeacons;
  CSGBranch* m_pRoot = nullptr;  // sector 0's scene root
  CKObject* m_pFormerRoot = nullptr;
  CGround* m_pDynamic = nullptr;  // a moving platform at y 0 over x 20 to 22
  CKCinematicScene m_Scene;
  CKCinematicSceneData m_Actor;
  ActorHook m_Hook;
  float m_fTime = 0.0f;
};

}  // namespace bloc_test
