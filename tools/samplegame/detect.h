#pragma once
// The sample level's detection: a node in sector 0 stands for the hero (the
// game manager moves it to the tracked position), a detector box beside the
// default walk's west point that the walk never enters, the list tracking the
// node, sector 0's sector detector, and two counters: an integer counter
// 0..3 that counts the entries into the box (loop limit 1) and a time counter
// that runs while the node is inside (target 2 s, loop limit 1). The triggers
// that join them (logic.cpp) switch to level 2 at either limit.

#include <cstdint>

#include "core/objects/object.h"
#include "core/io/stream.h"
#include "tests/support/kwn_writer.h"

namespace sample {

constexpr std::uint32_t kMovableClass = 5;          // family 11 (CSGMovable)
constexpr std::uint32_t kIntegerCounterClass = 136;  // family 12
constexpr std::uint32_t kTimeCounterClass = 135;
constexpr std::uint32_t kGeometryClass = 158;
constexpr std::uint32_t kDetectorEventClass = 160;
constexpr std::uint32_t kMovablesClass = 161;
constexpr std::uint32_t kSectorDetectorClass = 157;
constexpr std::uint32_t kCounterServiceClass = 17;  // family 1
constexpr std::uint32_t kDetectServiceClass = 19;   // family 1

// The box: x from -55 to -45 (the walk's west point is x = -50, z = 0), z from 5 to
// 100: a strip north of the point, so that walking further north stays inside.
constexpr float kBoxMinX = -55.0f, kBoxMaxX = -45.0f, kBoxMinZ = 5.0f, kBoxMaxZ = 100.0f;
constexpr std::int32_t kEntriesToLeave = 3;
constexpr float kSecondsToLeave = 2.0f;

// Hero 0's drawn figure (hero_figures.h: the level's animated node 2); movable 0
// stays in place unused, so the later movables keep their numbers.
inline KwnObjectRef HeroNodeRef() { return MakeKwnObjectRef(kFamilySceneNode, 21, 2); }
inline KwnObjectRef SectorDetectorRef() { return MakeKwnObjectRef(kFamilyLogic, kSectorDetectorClass, 0); }
inline KwnObjectRef IntegerCounterRef() { return MakeKwnObjectRef(kFamilyLogic, kIntegerCounterClass, 0); }
inline KwnObjectRef TimeCounterRef() { return MakeKwnObjectRef(kFamilyLogic, kTimeCounterClass, 0); }
inline KwnObjectRef CounterServiceRef() { return MakeKwnObjectRef(kFamilyService, kCounterServiceClass, 0); }
inline KwnObjectRef DetectServiceRef() { return MakeKwnObjectRef(kFamilyService, kDetectServiceClass, 0); }

// The event entries the detector's and counters' lists fire (compared values of logic.cpp).
struct DetectionEvents {
  KwnObjectRef m_Entered, m_Left, m_EntriesReached, m_TimeReached;
};

// Adds the node, the shape, the list, the detector, sector 0's sector detector,
// the counters and both services' records.
void AddSampleDetection(kwn::LevelFile& level, const DetectionEvents& events);

// Has sector 0's sector detector run `detector` too: one more reference at the end of its
// counted list. False when the list is not written yet.
bool AppendSectorZeroDetector(kwn::LevelFile& level, KwnObjectRef detector);

}  // namespace sample
