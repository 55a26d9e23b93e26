// Sectors holding glass and a particle emitter stream in on a loading thread
// while the main thread draws the sector before: the glass companion changes
// hands, and the loading thread makes each emitter's tank (which refreshes
// the particle plugin's shared offset cache) while the main thread's emitters
// emit and draw through it. Every third sector is aborted and released on the
// loading thread, as a stopped load gives its objects back. Run under
// ThreadSanitizer by scripts/test.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "gfx/world/atomic.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "render/render_pass.h"
#include "render/sg_node.h"
#include "tests/render/geometry/geometry_fixture.h"

namespace geomtest {
namespace {

constexpr std::int32_t kMostParticles = 48;

struct StreamedSector {
  CNode* m_pGlassNode = nullptr;
  CGeometry* m_pPane = nullptr;
  CMaterial* m_pGlass = nullptr;
  kwn::Bytes m_GlassRecord;
  CParticleGeometry* m_pParticles = nullptr;
  PrtEmitterClass* m_pEmitterClass = nullptr;
  PrtParticleClass* m_pParticleClass = nullptr;
};

class SectorStreaming : public GeometryTest {
 protected:
  // The objects a sector's file names, made on the main thread as the
  // loader's are before its thread reads them.
  StreamedSector Prepare() {
    StreamedSector sector;
    sector.m_pGlassNode = new CNode();
    sector.m_pGlassNode->SetFlags(CNode::kCullNone << 4);
    sector.m_pPane = GeometryWithAtomic();
    sector.m_pGlass = Make<CMaterial>();
    kwn::KwnBytes glass;
    glass.Ref(m_Refs.Name(sector.m_pPane)).U32(7u << kMaterialKindShift);
    glass.Ref(m_Refs.Name(sector.m_pGlassNode)).U32(1).F32(0.5f).F32(50.0f);
    sector.m_GlassRecord = glass.Take();
    sector.m_pParticles = Make<CParticleGeometry>();
    return sector;
  }

  // What the loading thread does: the glass material's record, then the
  // emitter, its classes laid out as the sector's file has them (odd sectors
  // carry a texture-coordinate record that moves the tank's), and its tank.
  void Load(StreamedSector* sector, int index) {
    EXPECT_EQ(LoadRecord(sector->m_pGlass, sector->m_GlassRecord), 1);
    sector->m_pPane->m_pMaterial = sector->m_pGlass;

    const bool moved = index % 2 == 1;
    const std::vector<std::int32_t> emitterIds = moved ? std::vector<std::int32_t>{0, 1, 2, 3, 6}
                                                       : std::vector<std::int32_t>{0, 1, 2, 6};
    const std::vector<std::int32_t> emitterSizes = moved ? std::vector<std::int32_t>{40, 172, 64, 64, 52}
                                                         : std::vector<std::int32_t>{40, 172, 64, 52};
    const std::vector<std::int32_t> particleIds = {0, 1, 2, 6};
    const std::vector<std::int32_t> particleSizes = {16, 12, 32, 12};
    PrtPropertyTable* emitterTable = PrtPropertyTableCreate(static_cast<std::int32_t>(emitterIds.size()),
                                                            emitterIds.data(), emitterSizes.data());
    PrtPropertyTable* particleTable = PrtPropertyTableCreate(static_cast<std::int32_t>(particleIds.size()),
                                                             particleIds.data(), particleSizes.data());
    ASSERT_NE(emitterTable, nullptr);
    ASSERT_NE(particleTable, nullptr);
    sector->m_pEmitterClass = PrtEmitterClassCreate();
    PrtClassSetPropertyTable(sector->m_pEmitterClass, emitterTable);
    PrtStdEmitterClassSetup(sector->m_pEmitterClass);
    sector->m_pParticleClass = PrtParticleClassCreate();
    PrtClassSetPropertyTable(sector->m_pParticleClass, particleTable);
    PrtStdParticleClassSetup(sector->m_pParticleClass);
    PrtPropertyTableDestroy(emitterTable);
    PrtPropertyTableDestroy(particleTable);

    PrtEmitter* emitter = PrtEmitterCreate(sector->m_pEmitterClass);
    ASSERT_NE(emitter, nullptr);
    ++sector->m_pParticleClass->m_i32RefCount;
    emitter->m_pParticleClass = sector->m_pParticleClass;
    emitter->m_i32ParticlesPerBatch = 16;
    auto* standard =
        PrtRecord<PrtStdEmitter>(emitter, PrtPropertyOffset(emitterTable, kPrtEmitterPropStandard));
    standard->m_i32MaxParticles = kMostParticles;
    standard->m_i32PerEmission = 1;
    standard->m_fLife = 100.0f;
    standard->m_fSpeed = 1.0f;
    GfxAtomic* atomic = GfxAtomicCreate();
    PrtAtomicAddEmitter(atomic, emitter);
    atomic->m_pfnRender = PrtAtomicRenderEmitters;
    sector->m_pParticles->m_pAtomic = atomic;
    sector->m_pParticles->m_u32RenderFlags = 2u << kGeometryBlendShift;
    sector->m_pParticles->SelectPass();
    EXPECT_NE(sector->m_pParticles->GetGfxGeometry(), nullptr) << "the tank is made as the sector loads";
  }

  // A sector's release, under "Update And Extract" as the loader's is.
  static void Release(StreamedSector* sector) {
    {
      CKUpdateAndExtractLock lock;
      sector->m_pGlassNode->ReleaseData();
      sector->m_pParticles->ReleaseData();
      sector->m_pGlass->ReleaseData();
      sector->m_pPane->m_pMaterial = nullptr;
    }
    if (sector->m_pEmitterClass != nullptr) PrtEmitterClassDestroy(sector->m_pEmitterClass);
    if (sector->m_pParticleClass != nullptr) PrtParticleClassDestroy(sector->m_pParticleClass);
  }
  // The objects themselves go at the level's end, on the main thread.
  static void Delete(StreamedSector* sector) { DeleteRegisteredObject(sector->m_pGlassNode, kDeleteFree); }
};

TEST_F(SectorStreaming, GlassAndAnEmitterStreamInAndOutWhileTheMainThreadDraws) {
  constexpr int kSectors = 12;
  CRenderPass** passes = m_pRenderer->GetPasses();
  StreamedSector shown;
  int shownIndex = -1;
  int emitted = 0;
  for (int index = 0; index < kSectors; ++index) {
    StreamedSector next = Prepare();
    const bool aborted = index % 3 == 2;
    std::atomic<bool> done{false};
    std::thread loading([&] {
      Load(&next, index);
      if (aborted) Release(&next);
      done.store(true);
    });
    int frames = 0;
    while (shownIndex >= 0 && (!done.load() || frames < 3)) {
      AdvanceRenderFrameStamp();
      {
        CKUpdateAndExtractLock lock;
        shown.m_pPane->Update(passes, &m_Clock, nullptr, 0, 0);
        shown.m_pParticles->Update(passes, &m_Clock, nullptr, 0, 0);
      }
      PrtUpdateRecord update{0.0f};
      ASSERT_EQ(PrtAtomicUpdateEmitters(shown.m_pParticles->m_pAtomic, &update), shown.m_pParticles->m_pAtomic);
      ++frames;
      ++emitted;
      ASSERT_EQ(passes[kGeometryRefractionPass]->GetFirst(), shown.m_pPane);
      passes[kGeometryRefractionPass]->Clear();
      ASSERT_EQ(passes[shown.m_pParticles->GetPassIndex()]->GetFirst(), shown.m_pParticles);
      passes[shown.m_pParticles->GetPassIndex()]->Draw(&m_Clock);
    }
    loading.join();
    if (aborted) {
      EXPECT_EQ(CMaterial::GetRefractionCompanion(), nullptr) << "an aborted sector's glass node is forgotten";
      Delete(&next);
      continue;
    }
    EXPECT_EQ(CMaterial::GetRefractionCompanion(), static_cast<CKBase*>(next.m_pGlassNode));
    if (shownIndex >= 0) {
      // One particle a frame since it was shown, read through its own offsets.
      const PrtEmitter* emitter = PrtAtomicGetEmitters(shown.m_pParticles->m_pAtomic);
      EXPECT_EQ(emitter->m_i32NumParticles, std::min(emitted, kMostParticles)) << "sector " << shownIndex;
      Release(&shown);
      Delete(&shown);
    }
    shown = next;
    shownIndex = index;
    emitted = 0;
  }
  Release(&shown);
  EXPECT_EQ(CMaterial::GetRefractionCompanion(), nullptr);
  Delete(&shown);
}

}  // namespace
}  // namespace geomtest
