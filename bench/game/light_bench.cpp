// Beam tracing on the sample's level 1 (its sectors' grounds and wall as the
// sample writes them): 10 rays 1 m above the floor, each casting a 34 m beam
// along x, against one puzzle component holding 50 targets, five spread
// along each beam (the others' 45 off it):
//   "trace_beams_over_plain_walk": the 10 rays' TraceBeam calls (free length:
//     a ray cast and an edge crossing; the target walk with its distance and
//     radius tests and, for every candidate within them, an edge crossing and
//     a ray cast), against a plain loop over the same rays and target points
//     doing the same tests and the same RayCast and FindEdgeCrossing calls.
// Both take turns in one run (bench/ratio.h).
//
// Expected: the same queries on both sides, plus the hot spot and node
// matrix reads of the mechanisms: about 1 to 1.5.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/game/fixed_clock.h"
#include "bench/game/sample_collision.h"
#include "bench/ratio.h"
#include "core/objects/app_shell.h"
#include "core/world/level.h"
#include "core/world/mesh_kluster.h"
#include "core/world/sector.h"
#include "game/mechanisms/light_meca.h"
#include "game/mechanisms/receptacle.h"
#include "gfx/core/frame.h"
#include "physics/collision/srv_collision.h"
#include "render/hot_spot.h"
#include "render/sg_hierarchy.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

constexpr int kBeamRays = 10, kBeamTargetsPerRay = 5;
constexpr float kBeamLength = 34.0f, kBeamRadius = 0.3f;

struct BeamWorld {
  BeamWorld() {
    InitEngineOnce();
    gfx = std::make_unique<playcore_test::GfxEngineScope>();
    scope = std::make_unique<collision_world::ServiceScope>();
    builder = std::make_unique<collision_world::Builder>();
    bench_game::BuildSampleSectorsZeroAndOne(*builder);

    component.OnAfterLoad();
    for (int r = 0; r < kBeamRays; ++r) {
      const float z = -6.0f + 1.7f * static_cast<float>(r);
      auto ray = std::make_unique<CKHkLightRay>();
      auto node = std::make_unique<CSGBranch>();
      Place(node.get(), CKVector3{-37.0f, 1.0f, z}, true);
      ray->m_pNode = node.get();
      ray->m_pComponent = &component;
      ray->m_fRayLength = kBeamLength;
      ray->SetFlag(CKHkLightMeca::kFlagOn, true);
      rays.push_back(std::move(ray));
      nodes.push_back(std::move(node));
      for (int t = 0; t < kBeamTargetsPerRay; ++t) {
        auto target = std::make_unique<CKHkLightReceptacle>();
        auto targetNode = std::make_unique<CSGBranch>();
        auto spot = std::make_unique<CSGHotSpot>();
        Place(targetNode.get(), CKVector3{-35.0f + 6.5f * static_cast<float>(t), 1.0f, z}, false);
        spot->m_pNode = targetNode.get();
        target->m_pTargetHotSpot = spot.get();
        target->m_fTargetRadius = kBeamRadius;
        component.AddTarget(target.get());
        points.push_back(CKVector3{-35.0f + 6.5f * static_cast<float>(t), 1.0f, z});
        targets.push_back(std::move(target));
        nodes.push_back(std::move(targetNode));
        spots.push_back(std::move(spot));
      }
    }
  }

  // A node at `position`; a ray's node turns its up axis along +x.
  static void Place(CSGBranch* node, const CKVector3& position, bool alongX) {
    CKMatrix m;
    MatrixSetIdentity(&m);
    if (alongX) {
      m.right = GfxV3d{0.0f, -1.0f, 0.0f};
      m.up = GfxV3d{1.0f, 0.0f, 0.0f};
      m.at = GfxV3d{0.0f, 0.0f, 1.0f};
    }
    SetMatrixPos(&m, &position);
    node->SetMatrix(&m);
    GfxFrameGetWorldMatrix(node->GetFrame());
  }

  std::unique_ptr<playcore_test::GfxEngineScope> gfx;
  std::unique_ptr<collision_world::ServiceScope> scope;
  std::unique_ptr<collision_world::Builder> builder;
  CKLightMecaCpnt component;
  std::vector<std::unique_ptr<CKHkLightRay>> rays;
  std::vector<std::unique_ptr<CKHkLightReceptacle>> targets;
  std::vector<std::unique_ptr<CSGBranch>> nodes;
  std::vector<std::unique_ptr<CSGHotSpot>> spots;
  std::vector<CKVector3> points;
};

BeamWorld& TheBeamWorld() {
  static BeamWorld* world = new BeamWorld();
  return *world;
}

void BM_TraceBeams(benchmark::State& state) {
  BeamWorld& world = TheBeamWorld();
  CKSrvCollision* collision = CKSrvCollision::Get();
  const CKCollisionFilter filter{1, 8};
  float time = 0.0f;
  SetRatioCounter(
      state, "trace_beams_over_plain_walk", 200,
      [&] {
        time += 1.0f / 60.0f;
        for (auto& ray : world.rays) ray->TraceBeam(time);
        benchmark::DoNotOptimize(world.rays[0]->m_pCurrentTarget);
      },
      [&] {
        int found = 0;
        for (const auto& ray : world.rays) {
          CKVector3 origin, up;
          ray->GetBeam(&origin, &up);
          CKCollisionRay segment;
          segment.m_vOrigin = origin;
          segment.m_vMotion = CKVector3{up.x * kBeamLength, up.y * kBeamLength, up.z * kBeamLength};
          CKRayHit hit;
          CKEdgeHit edge;
          collision->RayCast(&segment, &hit, 1, false, &filter);
          collision->FindEdgeCrossing(&segment, 0.0f, &edge, false, &filter, true);
          float best = kBeamLength;
          for (std::size_t i = world.points.size(); i-- > 0;) {
            const CKVector3& p = world.points[i];
            const float d = light_detail::Distance(p, origin);
            if (!(d <= best)) continue;
            const CKVector3 q{origin.x + up.x * d, origin.y + up.y * d, origin.z + up.z * d};
            if (!(light_detail::Distance(q, p) <= kBeamRadius)) continue;
            CKCollisionRay toTarget;
            toTarget.m_vOrigin = origin;
            toTarget.m_vMotion = CKVector3{p.x - origin.x, p.y - origin.y, p.z - origin.z};
            CKEdgeHit crossing;
            if (collision->FindEdgeCrossing(&toTarget, 0.0f, &crossing, false, &filter, true)) continue;
            CKRayHit blocked;
            if (collision->RayCast(&toTarget, &blocked, 1, false, &filter)) continue;
            best = d;
            ++found;
          }
        }
        benchmark::DoNotOptimize(found);
      });
}

}  // namespace

BENCHMARK(BM_TraceBeams)->Unit(benchmark::kMillisecond);
