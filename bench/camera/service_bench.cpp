// The camera service's per-frame searches, each as a ratio to a plain loop in the same run:
// - FindSector over 1,000 sectors (boxes, cylinders, spheres) that do not hold the target
//   but the last, against a plain loop of the same containment tests (find_over_plain).
//   Expected: both O(sectors); the service adds the active and qualifying tests, so the
//   ratio stays a small constant.
// - IsSphereVisible and GetSphereFrustumMask for 100,000 spheres, against a plain six-plane
//   dot-product loop (visible_over_planes, mask_over_planes). Expected: near 1 and 2.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/ratio.h"
#include "camera/camera_fog_datas.h"
#include "camera/camera_sector.h"
#include "camera/camera_service.h"

namespace {

constexpr int kSectors = 1000;
constexpr int kSpheres = 100000;

struct PlainSector {
  CKBox box;
  int shape;
};

bool PlainContains(const PlainSector& s, const CKVector3& p) {
  if (p.x < s.box.min.x || p.x > s.box.max.x || p.y < s.box.min.y || p.y > s.box.max.y || p.z < s.box.min.z ||
      p.z > s.box.max.z)
    return false;
  const float r = (s.box.max.x - s.box.min.x) * 0.5f;
  const float cx = (s.box.max.x + s.box.min.x) * 0.5f, cy = (s.box.max.y + s.box.min.y) * 0.5f;
  const float cz = (s.box.max.z + s.box.min.z) * 0.5f;
  if (s.shape == 1) return (cx - p.x) * (cx - p.x) + (cz - p.z) * (cz - p.z) <= r * r;
  if (s.shape == 2) return (cx - p.x) * (cx - p.x) + (cy - p.y) * (cy - p.y) + (cz - p.z) * (cz - p.z) <= r * r;
  return true;
}

void BM_FindSector(benchmark::State& state) {
  CKSrvCamera service;
  CKCameraFogDatas target;  // any object: the search only needs one
  std::vector<std::unique_ptr<CKCameraSector>> sectors;
  std::vector<PlainSector> plain;
  std::vector<CKCameraSector*> list;
  for (int i = 0; i < kSectors; ++i) {
    auto sector = std::make_unique<CKCameraSector>();
    const float x = static_cast<float>(i % 100) * 3.0f, z = static_cast<float>(i / 100) * 3.0f;
    const int shape = i % 3;
    sector->m_u8Flags = static_cast<std::uint8_t>(CKCameraSector::kActive | (shape << CKCameraSector::kShapeShift));
    sector->m_Box.min = CKVector3(x, -1.0f, z);
    sector->m_Box.max = CKVector3(x + 2.0f, 1.0f, z + 2.0f);
    plain.push_back({sector->m_Box, shape});
    list.push_back(sector.get());
    sectors.push_back(std::move(sector));
  }
  service.m_SectorLists = {list};
  service.m_pTargetNode = &target;
  const CKBox& last = list.back()->m_Box;
  service.m_vSectorTestPoint = CKVector3((last.min.x + last.max.x) * 0.5f, 0.0f, (last.min.z + last.max.z) * 0.5f);
  const CKVector3 p = service.m_vSectorTestPoint;
  int sink = 0;
  SetRatioCounter(
      state, "find_over_plain", 20, [&]() { sink += service.FindSector(false, nullptr) != nullptr; },
      [&]() {
        for (const PlainSector& s : plain)
          if (PlainContains(s, p)) {
            ++sink;
            break;
          }
      });
  benchmark::DoNotOptimize(sink);
  service.m_SectorLists.clear();
  state.SetItemsProcessed(state.iterations() * 20 * kSectors);
}
BENCHMARK(BM_FindSector);

struct Spheres {
  Spheres() {
    for (int i = 0; i < kSpheres; ++i)
      centres.emplace_back(static_cast<float>(i % 101) - 50.0f, static_cast<float>(i % 7) - 3.0f,
                           static_cast<float>(i % 131) - 20.0f);
  }
  std::vector<CKVector3> centres;
};

void ShowAView(CKSrvCamera* service) {
  service->m_fShownFieldOfView = 70.0f;
  service->m_fShownFar = 100.0f;
  service->m_fRestrictedNear = 1.0f;
  service->m_fRestrictedFar = 40.0f;
  service->ComputeFrustum();
}

int PlainPlanes(const CKSrvCamera& service, const CKVector3& c, float r) {
  int result = 2;
  for (int i = 5; i >= 0; --i) {
    const CKVector3& n = service.m_aFrustumNormals[i];
    const float d = n.x * c.x + n.y * c.y + n.z * c.z + service.m_afFrustumDistances[i];
    if (d > r) return 0;
    if (d > -r) result = 1;
  }
  return result;
}

void BM_SphereQueries(benchmark::State& state) {
  CKSrvCamera service;
  ShowAView(&service);
  const Spheres spheres;
  const bool mask = state.range(0) == 1;
  std::uint32_t sink = 0;
  SetRatioCounter(
      state, mask ? "mask_over_planes" : "visible_over_planes", 1,
      [&]() {
        for (const CKVector3& c : spheres.centres)
          sink += mask ? service.GetSphereFrustumMask(c, 0.5f)
                       : static_cast<std::uint32_t>(service.IsSphereVisible(c, 0.5f));
      },
      [&]() {
        for (const CKVector3& c : spheres.centres) sink += static_cast<std::uint32_t>(PlainPlanes(service, c, 0.5f));
      });
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations() * kSpheres);
}
BENCHMARK(BM_SphereQueries)->Arg(0)->Arg(1);

}  // namespace
