// One detect pass over 500 detectors (boxes, spheres and gates in equal parts)
// watching three tracked nodes, against a plain loop that makes the same inside
// and gate tests on the same shapes and positions. The counter
// detect_over_plain is the ratio of the two times measured in the same run.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/ratio.h"
#include "core/objects/app_shell.h"
#include "core/io/stream_memory.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "input_logic/detected_movable.h"
#include "input_logic/detector.h"
#include "render/sg_movable.h"

namespace {

constexpr std::uint32_t kDetectorCount = 500;
constexpr std::uint32_t kNodeCount = 3;
constexpr float kSpacing = 4.0f;  // shapes on a 25 x 20 grid

class DetectRefs : public CKReferenceReader {
 public:
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
    return ref < m_Objects.size() ? m_Objects[ref] : nullptr;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
  KwnObjectRef Name(CKBase* object) {
    m_Objects.push_back(object);
    return static_cast<KwnObjectRef>(m_Objects.size() - 1);
  }
  std::vector<CKBase*> m_Objects;
};

// Writes a record with `write`, then has the object load it.
template <class Write>
void LoadFrom(CKObject* object, DetectRefs* refs, Write write) {
  CKMemoryBlock block;
  block.Init(4096, 4096);
  CKMemoryStream stream;
  stream.SetAccessMode(kAccessReadWrite);
  stream.SetReferenceHooks(refs, nullptr);
  stream.Open(&block, 0, 0);
  write(stream);
  stream.Seek(0, kSeekStart);
  object->Load(&stream, kModeLevel);
  stream.Close();
}

struct DetectScene {
  std::vector<CSGMovable*> m_Nodes;
  std::vector<CMultiGeometry*> m_Shapes;
  std::vector<CKDetectorEvent*> m_Detectors;
  CKDetectedMovable* m_pMovables = nullptr;
  CKSectorDetector* m_pSector = nullptr;
  std::vector<CKVector3> m_Stored;  // the plain loop's remembered positions
  std::uint32_t m_u32Frame = 0;

  DetectScene() {
    InitEngineOnce();
    // The nodes' frames come from the graphics engine.
    void* window = nullptr;
    GfxEngineSetDeviceDriver(nullptr);
    GfxEngineInit(nullptr, 0, 0);
    GfxEngineOpen(&window);
    GfxEngineStart();
    DetectRefs refs;
    for (std::uint32_t i = 0; i < kNodeCount; ++i) m_Nodes.push_back(new CSGMovable());
    m_pMovables = new CKDetectedMovable();
    LoadFrom(m_pMovables, &refs, [&](CKStream& s) {
      s.WriteValue(kNodeCount);
      for (CSGMovable* node : m_Nodes) {
        s.WriteValue(refs.Name(node));
        s.WriteValue(std::uint32_t{0});
        s.WriteValue(std::uint8_t{1});
      }
    });
    m_pMovables->ActivateSector(0);
    for (std::uint32_t i = 0; i < kDetectorCount; ++i) {
      const float x = static_cast<float>(i % 25) * kSpacing, z = static_cast<float>(i / 25) * kSpacing;
      auto* shape = new CMultiGeometry();
      const float centre[3] = {x, 0.0f, z};
      if (i % 3 == 0) {
        const float max[3] = {x + 1.5f, 2.0f, z + 1.5f}, min[3] = {x - 1.5f, -2.0f, z - 1.5f};
        shape->SetBox(max, min);
      } else if (i % 3 == 1) {
        shape->SetSphere(centre, 1.5f, 2.25f);
      } else {
        shape->SetGate(centre, 1.5f, 1.5f, static_cast<std::uint8_t>(i % 6));
      }
      m_Shapes.push_back(shape);
      auto* detector = new CKDetectorEvent();
      LoadFrom(detector, &refs, [&](CKStream& s) {
        s.WriteValue(CKDetectorBase::kEnabledAtStart);
        s.WriteValue(refs.Name(shape));
        s.WriteValue(refs.Name(m_pMovables));
        for (int n = 0; n < 4; ++n) s.WriteValue(std::uint32_t{0});  // sector, three empty lists
      });
      m_Detectors.push_back(detector);
    }
    m_pSector = new CKSectorDetector();
    LoadFrom(m_pSector, &refs, [&](CKStream& s) {
      s.WriteValue(kDetectorCount);
      for (CKDetectorEvent* detector : m_Detectors) s.WriteValue(refs.Name(detector));
    });
    m_Stored.resize(kNodeCount, CKVector3(0, 0, 0));
  }
  ~DetectScene() {
    delete m_pSector;
    for (CKDetectorEvent* detector : m_Detectors) delete detector;
    for (CMultiGeometry* shape : m_Shapes) delete shape;
    delete m_pMovables;
    for (CSGMovable* node : m_Nodes) delete node;
  }

  // The nodes wander over the grid: each frame every node moves a little.
  void MoveNodes() {
    ++m_u32Frame;
    for (std::uint32_t i = 0; i < kNodeCount; ++i) {
      const float t = static_cast<float>(m_u32Frame) * 0.05f + static_cast<float>(i) * 2.0f;
      CKMatrix matrix;
      MatrixSetIdentity(&matrix);
      const CKVector3 at(48.0f + 40.0f * std::sin(t * 0.7f), 0.0f, 38.0f + 30.0f * std::cos(t));
      SetMatrixPos(&matrix, &at);
      m_Nodes[i]->SetMatrix(&matrix);
      GfxFrameGetWorldMatrix(m_Nodes[i]->GetFrame());
    }
  }
  void DetectPass() {
    MoveNodes();
    m_pSector->RunDetectors();
    m_pMovables->StorePositions();
  }
  // The same tests in a plain loop: any node inside, any node crossing.
  std::uint32_t PlainPass() {
    MoveNodes();
    std::uint32_t hits = 0;
    for (const CMultiGeometry* shape : m_Shapes) {
      bool hit = false;
      for (std::uint32_t n = 0; n < kNodeCount && !hit; ++n) {
        const CKVector3& now = *m_Nodes[n]->GetWorldPosition();
        hit = shape->GetForm() == CMultiGeometryBasic::kGate
                  ? CKDetectorBase::CrossesGate(shape->GetShape().m_Gate, m_Stored[n], now) ||
                        CKDetectorBase::CrossesGate(shape->GetShape().m_Gate, now, m_Stored[n])
                  : shape->IsInside(now);
      }
      hits += hit ? 1u : 0u;
    }
    for (std::uint32_t n = 0; n < kNodeCount; ++n) m_Stored[n] = *m_Nodes[n]->GetWorldPosition();
    return hits;
  }
};

DetectScene& TheDetectScene() {
  static DetectScene scene;
  return scene;
}

void BM_DetectPass(benchmark::State& state) {
  DetectScene& scene = TheDetectScene();
  for (auto _ : state) scene.DetectPass();
}
BENCHMARK(BM_DetectPass)->Unit(benchmark::kMicrosecond);

void BM_DetectPlainLoop(benchmark::State& state) {
  DetectScene& scene = TheDetectScene();
  for (auto _ : state) benchmark::DoNotOptimize(scene.PlainPass());
}
BENCHMARK(BM_DetectPlainLoop)->Unit(benchmark::kMicrosecond);

// Both back to back, 100 of each per iteration; the counter is detect time / plain time.
void BM_DetectOverPlain(benchmark::State& state) {
  DetectScene& scene = TheDetectScene();
  SetRatioCounter(state, "detect_over_plain", 100, [&] { scene.DetectPass(); },
                  [&] { benchmark::DoNotOptimize(scene.PlainPass()); });
}
BENCHMARK(BM_DetectOverPlain)->Unit(benchmark::kMillisecond);

}  // namespace
