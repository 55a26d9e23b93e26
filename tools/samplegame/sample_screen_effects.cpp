/*
 * Adds a set of full-screen effects to a level and wires up what starts them.
 * AddSampleScreenFxData comes first: it appends the parameter sets, the data records that refer to
 * them and one node per effect, then raises the shared flag g_screenFxPlaced.
 * AddSampleScreenFxEntries and AddSampleScreenFxTriggers do nothing while that flag is down. The
 * former lists the nodes in the effects service; the latter builds triggers whose messages go to
 * the data records, and hangs them on the level's start, the sector's events and three detector
 * boxes. References name instance 0 of each class, so every data record and node must be the first
 * of its class.
 */
#include "tools/samplegame/sample_screen_effects.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/fx_writer.h"
#include "tests/support/logic_kwn_writer.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/screen_fx.h"
#include "tools/samplegame/screen_fx_writers.h"
#include "tools/samplegame/sectors.h"

namespace sample {
namespace {

// Written into the head of every data record and passed again when the nodes are registered with
// the service, so both sides must keep using this one constant.
constexpr std::uint8_t kScreenFxKey = 0;
constexpr std::uint8_t kScreenFxQuadAlpha = 1;  // the quads' blend: alpha
// The blur (a bluish zoom blur) and the HDR request (a warm glow), and the HDR node's two sets.
constexpr float kScreenFxBlurAlpha = 0.6f;
constexpr float kScreenFxGlowAlpha = 0.9f;

// True only after a run of AddSampleScreenFxData in which every data record and node got number 0.
bool g_screenFxPlaced = false;

// Returns the new instance's number, which the caller needs for its reference; a parameter set
// therefore has to be appended before the record that names it.
std::uint32_t ScreenFxGraphic(kwn::LevelFile& level, std::uint32_t classId, kwn::Bytes record) {
  return level.AppendCreated(kFamilyGraphics, classId, std::move(record));
}

// The fixed 0 holds because AddSampleScreenFxData fails unless each node was created as number 0.
KwnObjectRef ScreenFxNode(std::uint32_t classId) { return Logic(classId, 0); }

// A detector box over (x0, z0)..(x1, z1) from `low` to `high`, run by sector 0's sector
// detector, its lists naming the events given; answers false without the sector detector.
bool ScreenFxDetector(kwn::LevelFile& level, const float* area, float low, float high, KwnObjectRef entered,
                      KwnObjectRef left) {
  // The area is ordered x0, z0, x1, z1, while the box record takes its upper corner first. For the
  // pool, called with -3 and 0.5, the corners are (x1, 0.5, z1) and (x0, -3, z0).
  kwn::ClassEntry& geometry = level.Class(kFamilyLogic, kGeometryClass);
  // The created count is the number the next instance will get, so it is read before the append;
  // the detector's number below is taken the same way.
  const KwnObjectRef box = Logic(kGeometryClass, geometry.m_u16Created);
  AppendInstance(geometry, kwn::BoxRecord({area[2], high, area[3]}, {area[0], low, area[1]}));
  kwn::ClassEntry& detectors = level.Class(kFamilyLogic, kDetectorEventClass);
  const std::uint32_t detector = detectors.m_u16Created;
  // A null event leaves its list empty instead of storing a null reference in it.
  kwn::RefVector leftList, enteredList;
  if (left != kKwnNullRef) leftList.push_back(left);
  if (entered != kKwnNullRef) enteredList.push_back(entered);
  AppendInstance(detectors, kwn::EventDetectorRecord(1u << 5, box, Logic(kMovablesClass), 0, leftList, {}, enteredList));
  // The sector detector's record is edited in place as bytes: a 32-bit count at the front, then
  // the references. Raising the count and adding one reference at the end must go together, or the
  // list is read with the wrong length.
  kwn::Bytes& listed = level.Class(kFamilyLogic, kSectorDetectorClass).m_InstanceData.at(0);
  if (listed.size() < sizeof(std::uint32_t)) return false;
  std::uint32_t count = 0;
  std::memcpy(&count, listed.data(), sizeof count);
  ++count;
  std::memcpy(listed.data(), &count, sizeof count);
  const kwn::Bytes added = kwn::KwnBytes().Ref(Logic(kDetectorEventClass, detector)).Take();
  listed.insert(listed.end(), added.begin(), added.end());
  return true;
}

}  // namespace

bool AddSampleScreenFxData(kwn::LevelFile& level, KwnObjectRef filterBoard, KwnObjectRef flashBoard) {
  // Lowered first so that a failed run can't leave the later steps working from an earlier
  // success.
  g_screenFxPlaced = false;
  // The passes' parameters: the blur's set, the HDR request's set and the HDR node's two
  // working sets, the distortion's ripple and the lens flare's sprites.
  BlurDataFields blur;
  blur.m_fAlpha = kScreenFxBlurAlpha;
  blur.m_au8Colour[0] = 170;
  blur.m_au8Colour[1] = 205;
  blur.m_au8Colour[2] = 255;
  const std::uint32_t blurSet = ScreenFxGraphic(level, kBlurDataClass, BlurDataRecord(blur));
  HdrDataFields glow;
  glow.m_fAlpha = kScreenFxGlowAlpha;
  glow.m_au8Colour[1] = 225;
  glow.m_au8Colour[2] = 170;
  const std::uint32_t glowSet = ScreenFxGraphic(level, kHdrDataClass, HdrDataRecord(glow));
  // Alpha 0 keeps the glow out of both working sets. They are appended as two separate instances,
  // so the node's two references don't share one record.
  HdrDataFields rest;
  rest.m_fAlpha = 0.0f;
  const std::uint32_t stackSet = ScreenFxGraphic(level, kHdrDataClass, HdrDataRecord(rest));
  const std::uint32_t defaultSet = ScreenFxGraphic(level, kHdrDataClass, HdrDataRecord(rest));
  kwn::KwnBytes ripple;
  ripple.U8(10).F32(2.0f).F32(0.002f).F32(0.02f).U8(255).U8(255).U8(255).U8(255);
  ripple.U32(3).F32(0.0f).F32(0.0f).F32(0.5f).F32(1.0f).F32(2.0f).F32(0.0f);
  ripple.F32(0.0f).F32(0.0f).F32(0.0f);
  const std::uint32_t rippleSet = ScreenFxGraphic(level, kDistortionScreenDataClass, ripple.Take());
  kwn::KwnBytes flare;
  // The closing 3 matches the entries of the sprites array that the loop writes next; change both
  // together.
  flare.ShortString(kFlashPicture).U8(0).U8(0).F32(1.0f).F32(1.0f).U8(3);
  const struct {
    float position, size;
    std::uint8_t colour[4];
  } sprites[3] = {{1.0f, 1.2f, {255, 240, 200, 200}}, {0.4f, 0.5f, {190, 220, 255, 140}}, {-0.5f, 0.8f, {255, 200, 150, 110}}};
  for (const auto& s : sprites)
    flare.U8(0).F32(s.position).F32(s.size).F32(0.0f).F32(0.0f).Raw(s.colour, 4).U8(0);
  flare.F32(kLensFlareSource[0]).F32(kLensFlareSource[1]).F32(kLensFlareSource[2]);
  const std::uint32_t flareSet = ScreenFxGraphic(level, kLensFlareDescriptionClass, flare.Take());

  // Gives a fresh record on every call, already holding the common head, so the fields chained
  // after it are the effect's own.
  const auto head = [] {
    kwn::KwnBytes out;
    kwn::FxDataHead(out, kScreenFxKey);
    return out;
  };
  // Appends in any case and reports whether the record became number 0. With &= below, a failure
  // doesn't stop the later records from being appended; it is only remembered.
  const auto data = [&](std::uint32_t classId, kwn::KwnBytes record) {
    return level.AppendCreated(kFamilyLogic, classId, record.Take()) == 0;
  };
  bool ok = true;
  // The blur: its set, not animated.
  ok &= data(kBlurFxDataClass, head().Ref(Graphics(kBlurDataClass, blurSet)).U8(0).U8(0).F32(0.0f));
  // The HDR request over a second.
  ok &= data(kHdrFxDataClass, head().Ref(Graphics(kHdrDataClass, glowSet)).F32(kHdrPushSeconds));
  // The flash: fades in, holds a second and fades out while it grows, rises and turns.
  {
    kwn::KwnBytes f = head();
    f.F32(1.0f).F32(kFlashFadeSpeed).F32(kFlashHoldSeconds).F32(1.0f).F32(kFlashFadeSpeed);
    // Size grows by 0.10 at a rate of 0.05 and the position rises by 0.10 at a speed of 0.05, so
    // both need 2 units of time to reach their targets.
    f.F32(0.25f).F32(0.25f).F32(0.35f).F32(0.35f);  // start and target size
    f.F32(0.5f).F32(0.55f).F32(0.5f).F32(0.65f);    // start and target position
    f.F32(0.05f).F32(0.05f);                        // size rates
    f.ShortString(kFlashPicture).U8(255).U8(255).U8(255).U8(255).U8(kScreenFxQuadAlpha);
    f.F32(0.05f).F32(0.3f).F32(0.0f).F32(0.0f);     // position and rotation speeds, start rotation, spare
    f.U8(7).U8(7).U8(7).F32(0.0f).F32(0.0f);        // every phase moves; no jitter
    ok &= data(kFlashFxDataClass, std::move(f));
  }
  // The filter: red, one-shot, towards transparent.
  {
    kwn::KwnBytes f = head();
    // The target comes before the start colour and repeats its red, green and blue with alpha 0,
    // so only the opacity changes during the fade.
    f.F32(kPatchFilterSpeed).U8(kPatchFilterStart[0]).U8(kPatchFilterStart[1]).U8(kPatchFilterStart[2]).U8(0);
    f.Raw(kPatchFilterStart, 4).ShortString("").U8(1).U8(kScreenFxQuadAlpha).F32(0.0f);
    ok &= data(kFilterFxDataClass, std::move(f));
  }
  // The slow motion: a two-key curve holding the scale, stopped at the end.
  ok &= data(kTimeScalingFxDataClass, head()
                                          .F32(kSlowMotionSeconds)
                                          .U8(1)
                                          .U8(2)
                                          .F32(0.0f)
                                          .F32(kSlowMotionScale)
                                          .F32(kSlowMotionSeconds)
                                          .F32(kSlowMotionScale));
  ok &= data(kLensFlareFxDataClass, head().Ref(Graphics(kLensFlareDescriptionClass, flareSet)));
  ok &= data(kDistortionFxDataClass, head().Ref(Graphics(kDistortionScreenDataClass, rippleSet)));

  // One node each: the 2D nodes on their billboards, the others on no scene object.
  const auto node = [&](std::uint32_t classId, kwn::KwnBytes record) {
    return level.AppendCreated(kFamilyLogic, classId, record.Take()) == 0;
  };
  ok &= node(kFilterNodeFxClass, kwn::KwnBytes().Ref(filterBoard));
  ok &= node(kFlashNodeFxClass, kwn::KwnBytes().Ref(flashBoard));
  // The null is the scene object; the two resting sets follow, the working one before the default.
  ok &= node(kHdrNodeFxClass, kwn::KwnBytes()
                                  .NullRef()
                                  .Ref(Graphics(kHdrDataClass, stackSet))
                                  .Ref(Graphics(kHdrDataClass, defaultSet)));
  for (const std::uint32_t classId : {kBlurNodeFxClass, kTimeScalingNodeFxClass, kLensFlareNodeFxClass,
                                      kDistortionNodeFxClass})
    ok &= node(classId, kwn::KwnBytes().NullRef());
  // The records are already in the level by now; leaving the flag down keeps the service and the
  // triggers from naming the wrong instances.
  if (!ok) {
    std::fprintf(stderr, "samplegame: the screen effects' data are not the first of their classes\n");
    return false;
  }
  g_screenFxPlaced = true;
  return true;
}

// Does nothing without a service or before the data are in place. Five nodes are found by class
// and key; the HDR and slow motion nodes go in the standalone list, with no key.
void AddSampleScreenFxEntries(kwn::FxServiceRecord* service) {
  if (service == nullptr || !g_screenFxPlaced) return;
  for (const std::uint32_t classId : {kFilterNodeFxClass, kFlashNodeFxClass, kBlurNodeFxClass, kLensFlareNodeFxClass,
                                      kDistortionNodeFxClass})
    service->Add(MakeTypeId(kFamilyLogic, classId), kScreenFxKey, ScreenFxNode(classId));
  service->m_Standalone.push_back(ScreenFxNode(kHdrNodeFxClass));
  service->m_Standalone.push_back(ScreenFxNode(kTimeScalingNodeFxClass));
}

bool AddSampleScreenFxTriggers(kwn::LevelFile& level) {
  if (!g_screenFxPlaced) return false;
  // The first trigger made here must get exactly kScreenFxTrigger, so this has to run after just
  // the triggers numbered below it. The check comes before anything is appended.
  if (level.Class(kFamilyLogic, kTriggerClass).m_u16Created != kScreenFxTrigger) {
    std::fprintf(stderr, "samplegame: the screen effects' triggers expect number %u, not %u\n", kScreenFxTrigger,
                 level.Class(kFamilyLogic, kTriggerClass).m_u16Created);
    return false;
  }
  // Appends one trigger at the next free numbers and returns its compared value, the reference
  // that event lists hold. The value's number is read before the append, which moves the count on.
  // The order of the calls below decides the numbering.
  const auto next = [&](const std::vector<TriggerMessage>& messages) {
    const std::uint32_t value = level.Class(kFamilyLogic, kComparedClass).m_u16Created;
    AppendMessagesTrigger(level, level.Class(kFamilyLogic, kTriggerClass).m_u16Created, value,
                          level.Class(kFamilyLogic, kComparatorClass).m_u16Created, messages);
    return Logic(kComparedClass, value);
  };
  const KwnObjectRef start = next({{ScreenFxData(kLensFlareFxDataClass), kMsgScreenFxStart, 0},
                                   {ScreenFxData(kFlashFxDataClass), kMsgScreenFxStart, 0}});
  const KwnObjectRef patch = next({{ScreenFxData(kFilterFxDataClass), kMsgScreenFxStart, 0}});
  const KwnObjectRef poolIn = next({{ScreenFxData(kBlurFxDataClass), kMsgScreenFxStart, 0}});
  const KwnObjectRef poolOut = next({{ScreenFxData(kBlurFxDataClass), kMsgScreenFxStop, 0}});
  const KwnObjectRef push =
      next({{ScreenFxData(kHdrFxDataClass), kMsgScreenFxPush, ScreenFxSeconds(kHdrPushSeconds)}});
  const KwnObjectRef pop = next({{ScreenFxData(kHdrFxDataClass), kMsgScreenFxPop, ScreenFxSeconds(kHdrPopSeconds)}});
  const KwnObjectRef glass = next({{ScreenFxData(kDistortionFxDataClass), kMsgScreenFxStart, 0}});

  // The manager is shared with the rest of the sample, so the event is added to its list and the
  // record is then written to the level again.
  SampleLevelManager().m_OnLevelStart.push_back(start);
  WriteSampleLevelManager(level);
  SetSampleSectorEvents(level, {pop}, {push});
  // Only the pool has an event for leaving, which stops the blur; the patch and the glass just
  // start their effect on entry. The chain stops at the first box that fails, so later ones are
  // not added.
  const bool boxes = ScreenFxDetector(level, kPatchFxBox, -1.0f, 2.0f, patch, kKwnNullRef) &&
                     ScreenFxDetector(level, kPoolFxBox, -3.0f, 0.5f, poolIn, poolOut) &&
                     ScreenFxDetector(level, kGlassFxBox, -4.0f, 1.0f, glass, kKwnNullRef);
  if (!boxes) std::fprintf(stderr, "samplegame: the screen effects' boxes find no sector detector list\n");
  return boxes;
}

}  // namespace sample
