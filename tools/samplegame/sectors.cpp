#include "tools/samplegame/sectors.h"

#include <cstdint>
#include <vector>

#include "core/objects/object.h"
#include "core/io/stream.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/scene.h"
#include "tools/samplegame/structure.h"

namespace {

// Family 12 classes.
constexpr std::uint32_t kSectorClass = 4;
constexpr std::uint32_t kLevelClass = 5;
constexpr std::uint32_t kSasClass = 17;

// The airlock: x below 0 is sector 0's side, x of 10 and more sector 1's.
// East of x 12 (the east floor and the areas north of it, up to x 70): every ground, wall and
// node an area adds there is sector 0's, whose box reaches x 70 for it (collision.cpp); sector
// 1's streamed floor (x 0..60, z -8..12) stays as it is, and answers first where it lies (an
// area that needs a hole in it cuts that floor itself).
constexpr float kSampleAirlockReach = 100.0f;
constexpr float kSampleAirlockGap = 10.0f;

KwnObjectRef SectorsRef(std::uint32_t classId, std::uint32_t index = 0) {
  return MakeKwnObjectRef(kFamilyLogic, classId, index);
}

kwn::Bytes SampleSectorRecord(std::uint16_t number, const std::vector<KwnObjectRef>& airlocks,
                              const std::vector<KwnObjectRef>& onActivated, KwnObjectRef detectors) {
  kwn::KwnBytes out;
  out.U32(0);  // on-load-requested event list: empty
  out.U32(static_cast<std::uint32_t>(onActivated.size()));
  for (const KwnObjectRef entry : onActivated) out.Ref(entry);
  out.Ref(sample::SectorRootRef(number));  // scene root
  out.U16(number).U16(2);
  out.U32(static_cast<std::uint32_t>(airlocks.size()));
  for (const KwnObjectRef airlock : airlocks) out.Ref(airlock);
  out.Ref(detectors).NullRef().NullRef();  // sector detector, stored reference, update list
  for (const float f : sample::SampleSectorBox(number)) out.F32(f);
  out.Ref(sample::SampleSectorClusterRef(number));
  return out.Take();
}

kwn::Bytes SampleLevelRecord() {
  kwn::KwnBytes out;
  out.Ref(sample::SynchroRef());  // sector-trigger object: switches the sector domains
  out.U32(2).Ref(SectorsRef(kSectorClass, 0)).Ref(SectorsRef(kSectorClass, 1));
  out.U32(0);    // default sector
  out.U8(1);     // sector-file base: sector s streams from file s
  out.U32(0);
  out.Id(sample::kLevelObjectIds[0]);
  return out.Take();
}

kwn::Bytes SampleAirlockRecord() {
  kwn::KwnBytes out;
  out.U32(0).U32(1);
  // Box A (sector 0): maximum x, y, z then minimum x, y, z.
  out.F32(0.0f).F32(kSampleAirlockGap).F32(kSampleAirlockGap);
  out.F32(-kSampleAirlockReach).F32(-kSampleAirlockGap).F32(-kSampleAirlockGap);
  // Box B (sector 1).
  out.F32(kSampleAirlockReach).F32(kSampleAirlockGap).F32(kSampleAirlockGap);
  out.F32(kSampleAirlockGap).F32(-kSampleAirlockGap).F32(-kSampleAirlockGap);
  return out.Take();
}

}  // namespace

void AddSampleSectors(kwn::LevelFile& level, bool geometries) {
  SetSampleSectorEvents(level, {}, {});
  level.Class(kFamilyLogic, kLevelClass) = kwn::Fetched(1, {SampleLevelRecord()});
  level.Class(kFamilyLogic, kSasClass) = kwn::Created(1, 1, {SampleAirlockRecord()});
  // The mesh clusters and collision meshes (sector 1's created with the level's tables, loaded by its file).
  sample::AddSampleCollision(level);
  sample::AddSampleScene(level, 2, true, geometries);
}

void SetSampleSectorEvents(kwn::LevelFile& level, const std::vector<KwnObjectRef>& sector0,
                           const std::vector<KwnObjectRef>& sector1) {
  const KwnObjectRef airlock = SectorsRef(kSasClass);
  std::vector<KwnObjectRef> one{sample::SectorOneEventRef()};
  one.insert(one.end(), sector1.begin(), sector1.end());
  level.Class(kFamilyLogic, kSectorClass) =
      kwn::Created(2, 2,
                   {SampleSectorRecord(0, {airlock}, sector0, sample::SectorDetectorRef()),
                    SampleSectorRecord(1, {airlock}, one, kKwnNullRef)});
}

const char* SampleSectorFileName() { return "STR01_01.KWN"; }
