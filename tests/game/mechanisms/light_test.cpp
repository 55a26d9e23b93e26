// The light puzzle: a ray, a fixed mirror and a receptacle loaded from their
// records, and the beam handshakes between them.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/runtime/clock.h"
#include "game/mechanisms/light_meca.h"
#include "game/mechanisms/mirror.h"
#include "game/mechanisms/receptacle.h"
#include "gfx/core/frame.h"
#include "input_logic/bind_request.h"
#include "render/fog_box_node_fx.h"
#include "render/hot_spot.h"
#include "render/sg_hierarchy.h"
#include "tests/support/byte_stream.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/light_kwn_writer.h"
#include "tests/support/list_refs.h"

namespace {

// A clock moved by hand: every channel advances by the same fixed step and real time plays no
// part, so a test can count frames to reach an exact moment.
class LightClock : public CKClock {
 public:
  explicit LightClock(float step) {
    for (std::uint32_t i = 0; i < kClockChannelCount; ++i) {
      m_afTotal[i] = m_afPrevious[i] = 0.0f;
      m_afStep[i] = step;
    }
    m_fLastTime = -1.0f;
  }
  float GetTime() override { return 0.0f; }
  void Advance() {
    for (std::uint32_t i = 0; i < kClockChannelCount; ++i) {
      // The old total is kept before the step is added, so the difference between the two is the
      // frame's step.
      m_afPrevious[i] = m_afTotal[i];
      m_afTotal[i] += m_afStep[i];
    }
  }
};

// A matrix with the given up and at rows (right = up x at) at `pos`.
void PlaceLightNode(CSGMovable* node, CKVector3 pos, CKVector3 up = {0, 1, 0}, CKVector3 at = {0, 0, 1}) {
  CKMatrix m;
  MatrixSetIdentity(&m);
  m.up = up;
  m.at = at;
  CKVector3 right;
  // Up and at must be perpendicular unit vectors for a proper rotation. The defaults (0, 1, 0) and
  // (0, 0, 1) give right = (1, 0, 0), the identity.
  CrossVector3(&right, &up, &at);
  m.right = right;
  m.type = 0;
  SetMatrixPos(&m, &pos);
  node->SetMatrix(&m);
  GfxFrameGetWorldMatrix(node->GetFrame());
}

// The node's up row in world space at length 1, the direction a beam leaves along. It divides by
// the row's length, so the up row must not be zero.
CKVector3 WorldUp(CSGMovable* node) {
  const GfxMatrix* m = GfxFrameGetWorldMatrix(node->GetFrame());
  const float l = std::sqrt(m->up.x * m->up.x + m->up.y * m->up.y + m->up.z * m->up.z);
  return CKVector3{m->up.x / l, m->up.y / l, m->up.z / l};
}

// A target that records the ray events it gets and answers as told.
class RecordingTarget : public CKHkLightMeca {
  K_CLASS(RecordingTarget, CKHkLightMeca, kFamilyHook, 3992)
 public:
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override {
    if (messageId == kMsgRayEvent) {
      const auto* event = static_cast<const CKLightRayEvent*>(payload);
      // Noted before the answer is chosen, so refused arrivals are in the list too.
      m_Ops.push_back(event->m_u8Op);
      if (event->m_u8Op == CKLightRayEvent::kArrive) {
        // Accepting means setting the receiving bit as well as answering 0; a refusal answers 1
        // and leaves the bit alone.
        if (m_Accept) SetFlag(kFlagReceiving, true);
        return m_Accept ? 0 : 1;
      }
      return 0;
    }
    return 1;
  }
  std::vector<int> m_Ops;
  bool m_Accept = true;
};

// Builds a small scene on the y axis: the ray at the origin, the mirror at y = 5 and the
// receptacle at y = 10. The helpers write records whose references name the fixture's own objects,
// load them, and drive the hooks frame by frame. Some tests skip the frames and send the ray
// events directly, to check one answer at a time.
struct LightTest : ::testing::Test {
  // A power of two, so sums of steps are exact in floating point and 32 frames make exactly one
  // second.
  static constexpr float kStep = 1.0f / 32.0f;

  void SetUp() override {
    m_World.AddChild(&m_RayNode);
    m_World.AddChild(&m_MirrorNode);
    m_World.AddChild(&m_RecNode);
    // The first outgoing ray's node hangs under the mirror's node, so its world direction depends
    // on both matrices. The tests read it back in world space for that reason.
    m_MirrorNode.AddChild(&m_OutNode);
    PlaceLightNode(&m_RayNode, {0, 0, 0});
    // The mirror faces the beam head-on (its at axis against the beam).
    PlaceLightNode(&m_MirrorNode, {0, 5, 0}, {0, 0, 1}, {0, -1, 0});
    PlaceLightNode(&m_RecNode, {0, 10, 0});
    // A local point of zero puts each hot spot at its node's origin, (0, 5, 0) for the mirror and
    // (0, 10, 0) for the receptacle.
    for (CSGHotSpot* spot : {&m_MirrorSpot, &m_RecSpot}) spot->m_vLocalPoint = CKVector3{0, 0, 0};
    m_MirrorSpot.m_pNode = &m_MirrorNode;
    m_RecSpot.m_pNode = &m_RecNode;
    m_Fog.m_pNode = nullptr;
  }
  void TearDown() override {
    // The nodes are all members of the fixture, so the links between them are undone here, before
    // any of them is destroyed.
    m_MirrorNode.RemoveChild(&m_OutNode);
    for (CSGBranch* node : {&m_RayNode, &m_MirrorNode, &m_RecNode}) m_World.RemoveChild(node);
  }

  // Gives an object a reference in m_Refs, the same table Load opens its stream with, so that the
  // reference resolves back to this object. Null becomes the null reference.
  KwnObjectRef R(CKBase* object) { return object ? m_Refs.Name(object) : kKwnNullRef; }

  // The light base of a hook on `node` (no next hook, no link of its own).
  kwn::LightMecaFields Base(CKBase* node, std::uint8_t flags, float radius, float length, float delay,
                            CKBase* target, CKBase* pivot, CKBase* linked, float width = 0.5f) {
    kwn::LightMecaFields f;
    f.flags = flags;
    f.beamWidth = width;
    f.targetRadius = radius;
    f.rayLength = length;
    f.lightDelay = delay;
    f.component = R(&m_Cpnt);
    f.targetSpot = R(target);
    f.pivotSpot = R(pivot);
    f.linked = R(linked);
    // A side effect the record builders rely on: they call Base first and then write m_Hook in
    // front of the base's fields. A second call to Base replaces it, so the record must be built
    // before the next one starts.
    m_Hook = kwn::HookRecord({0, 0, kKwnNullRef}, kKwnNullRef, kKwnNullRef, R(node));
    return f;
  }
  // A ray has no target radius, delay or hot spots of its own. For an outgoing ray, `linked` is
  // the mirror it leaves from.
  kwn::Bytes RayRecord(CKBase* node, CKBase* linked, std::uint8_t flags = 0, float width = 0.5f) {
    const kwn::LightMecaFields base = Base(node, flags, 0.0f, 20.0f, 0.0f, nullptr, nullptr, linked, width);
    return kwn::LightRayRecordBytes(m_Hook, base);
  }
  // `keys` is a flat list of x and glow pairs: {0, 0, 1, 1} makes the keys (0, 0) and (1, 1). The
  // mirror's hot spot serves as both its target point and its pivot.
  kwn::Bytes MirrorRecord(float maxAngle, CKBase* aim, const std::vector<float>& keys, float delay = 1.0f) {
    const kwn::LightMecaFields base = Base(&m_MirrorNode, CKHkLightMeca::kFlagTarget, 0.5f, 20.0f, delay,
                                           &m_MirrorSpot, &m_MirrorSpot, nullptr);
    kwn::FixedMirrorFields f;
    f.outgoing = {R(&m_Out), R(&m_Out2)};
    f.maxIncidence = maxAngle;
    f.aim = R(aim);
    f.glowKeys.clear();
    // The test is on k + 1, so an empty list makes no keys, and a value left without a partner is
    // dropped instead of read past the end.
    for (std::size_t k = 0; k + 1 < keys.size(); k += 2) f.glowKeys.push_back({keys[k], keys[k + 1]});
    return kwn::FixedMirrorRecordBytes(m_Hook, base, f);
  }
  // The target flag is always added to `flags`, as the receptacle has to be found by beams. The
  // stages get the sound ids 100, 101 and so on in list order.
  kwn::Bytes ReceptacleRecord(std::uint8_t flags, float delay, std::vector<CKBase*> stages) {
    const kwn::LightMecaFields base =
        Base(&m_RecNode, static_cast<std::uint8_t>(CKHkLightMeca::kFlagTarget | flags), 0.5f, 0.0f, delay,
             &m_RecSpot, nullptr, nullptr);
    kwn::ReceptacleFields f;
    f.mainNode = R(&m_Main);
    for (std::size_t i = 0; i < stages.size(); ++i) f.stages.push_back({R(stages[i]), 100 + static_cast<std::uint32_t>(i)});
    return kwn::ReceptacleRecordBytes(m_Hook, base, f);
  }
  kwn::Bytes ComponentRecord(CKBase* slot0) {
    kwn::LightComponentFields f;
    f.slots[0] = R(slot0);
    return kwn::LightComponentRecordBytes(f);
  }

  // Returns the object's own result, so the tests can expect a failed load as well as a good one.
  // Only opening the stream is checked here.
  std::int32_t Load(CKObject& object, const kwn::Bytes& bytes, std::uint32_t mode = kModeLevel) {
    playcore_test::ByteStream in;
    EXPECT_TRUE(in.Open(bytes, &m_Refs));
    return object.Load(&in.m_Stream, mode);
  }

  // The ray under the mirror, the mirror's outgoing rays, the receptacle above, all active; the ray on.
  void MakePuzzle(float maxAngle = 30.0f, std::uint8_t recFlags = 0, float recDelay = 0.5f,
                  CKBase* aim = nullptr) {
    // The component is loaded and through its AfterLoad before any hook starts, as the hooks refer
    // to it and two of them end up in its target list.
    ASSERT_EQ(Load(m_Cpnt, ComponentRecord(nullptr)), 1);
    m_Cpnt.AfterLoad(kModeLevel);
    ASSERT_EQ(Load(m_Ray, RayRecord(&m_RayNode, nullptr)), 1);
    ASSERT_EQ(Load(m_Out, RayRecord(&m_OutNode, &m_Mirror)), 1);
    ASSERT_EQ(Load(m_Out2, RayRecord(&m_Out2Node, &m_Mirror)), 1);
    ASSERT_EQ(Load(m_Mirror, MirrorRecord(maxAngle, aim, {0.0f, 0.0f, 1.0f, 1.0f})), 1);
    ASSERT_EQ(Load(m_Rec, ReceptacleRecord(recFlags, recDelay, {&m_Stages[0], &m_Stages[1], &m_Stages[2]})), 1);
    // Everything is loaded before the first hook starts, so none of them starts beside a neighbour
    // that has not read its record.
    for (CKHkLightMeca* meca : std::initializer_list<CKHkLightMeca*>{&m_Ray, &m_Out, &m_Out2, &m_Mirror, &m_Rec}) {
      meca->OnStart();
      meca->Activate();
    }
    // Only the first ray is switched on here. No frame has run yet, so nothing is lit until a test
    // calls Frame.
    ASSERT_EQ(m_Ray.HandleMessage(CKHkLightMeca::kMsgSwitchOn, nullptr), 0);
  }

  // One frame advances the clock and then updates the hooks along the light's path. The first ray
  // comes before the mirror, and the outgoing rays come before the receptacle; the frame counts in
  // the tests rest on this order.
  void Frame(int frames = 1) {
    for (int i = 0; i < frames; ++i) {
      m_Clock.Advance();
      for (CKHkLightMeca* meca :
           std::initializer_list<CKHkLightMeca*>{&m_Ray, &m_Mirror, &m_Out, &m_Out2, &m_Rec})
        meca->Update(&m_Clock);
    }
  }

  // Declared first because members are built in order of declaration: the engine must be up before
  // the nodes, leaves and hooks below are constructed.
  struct Engine {
    Engine() { InitEngineOnce(); }
  } m_Engine;
  playcore_test::GfxEngineScope m_Gfx;
  playcore_test::ListRefs m_Refs;
  kwn::Bytes m_Hook;  // the hook record Base last wrote
  CSGBranch m_World, m_RayNode, m_MirrorNode, m_OutNode, m_Out2Node, m_RecNode;
  CSGLeaf m_Main, m_Stages[3];
  CSGHotSpot m_MirrorSpot, m_RecSpot, m_Fog;
  CKLightMecaCpnt m_Cpnt;
  CKHkLightRay m_Ray, m_Out, m_Out2;
  CKHkFixedMirror m_Mirror;
  CKHkLightReceptacle m_Rec;
  LightClock m_Clock{kStep};
};

TEST_F(LightTest, RecordsReadBackAndShortRecordsFail) {
  MakePuzzle();
  EXPECT_EQ(m_Ray.m_pNode, &m_RayNode);
  EXPECT_FLOAT_EQ(m_Ray.m_fBeamWidth, 0.5f);
  EXPECT_FLOAT_EQ(m_Ray.m_fRayLength, 20.0f);
  EXPECT_EQ(m_Ray.m_pComponent, &m_Cpnt);
  EXPECT_EQ(m_Ray.m_u8BeamAlpha, 200);
  EXPECT_EQ(m_Out.m_pLinked, &m_Mirror);
  EXPECT_EQ(m_Mirror.m_apOutgoing[0], &m_Out);
  EXPECT_EQ(m_Mirror.m_apOutgoing[1], &m_Out2);
  ASSERT_EQ(m_Mirror.m_GlowKeys.size(), 2u);
  EXPECT_FLOAT_EQ(m_Mirror.m_GlowKeys[1].m_fX, 1.0f);
  ASSERT_EQ(m_Rec.m_Stages.size(), 3u);
  EXPECT_EQ(m_Rec.m_Stages[2].m_u32SoundId, 102u);
  EXPECT_FLOAT_EQ(m_Rec.m_fEffectHeight, 0.5f);
  EXPECT_EQ(m_Cpnt.m_u32Value, 7u);
  EXPECT_EQ(m_Cpnt.m_u8StickSteering, 1);
  EXPECT_EQ(m_Cpnt.GetTargetCount(), 2u) << "the mirror and the receptacle are targets";

  // A record cut short fails its load, and nothing stays allocated.
  CKHkLightRay ray;
  CKHkFixedMirror mirror;
  CKHkLightReceptacle rec;
  CKLightMecaCpnt cpnt;
  const std::pair<CKObject*, kwn::Bytes> records[] = {{&ray, RayRecord(&m_RayNode, nullptr)},
                                                      {&mirror, MirrorRecord(30, nullptr, {0, 0, 1, 1})},
                                                      {&rec, ReceptacleRecord(0, 1, {&m_Stages[0]})},
                                                      {&cpnt, ComponentRecord(nullptr)}};
  for (const auto& [object, whole] : records) {
    kwn::Bytes cut = whole;
    // Two bytes short, so everything up to the last field reads well and the failure comes at the
    // very end, after keys and stages have been read. Those must be given up again.
    cut.resize(cut.size() - 2);
    EXPECT_EQ(Load(*object, cut), 0) << object->GetTypeId();
  }
  EXPECT_TRUE(mirror.m_GlowKeys.empty());
  EXPECT_TRUE(rec.m_Stages.empty());
  // With no keys in the record, the byte 12 from the end belongs to the key count. The mirror must
  // refuse such a count and keep its key list empty.
  kwn::Bytes keys = MirrorRecord(30, nullptr, {});
  keys[keys.size() - 12] = 0xFF;  // 255 keys, far more than the bytes left
  CKHkFixedMirror huge;
  EXPECT_EQ(Load(huge, keys), 0);
  EXPECT_TRUE(huge.m_GlowKeys.empty());
}

TEST_F(LightTest, TheBeamLightsTheMirrorThenOffersItAfterItsDelayAndTravelsOn) {
  MakePuzzle();
  // Both targets lie within the ray's 20 units, the mirror at 5 and the receptacle at 10, so this
  // first frame also shows that the nearer one wins.
  Frame();
  EXPECT_EQ(m_Ray.m_pCurrentTarget, &m_Mirror) << "the nearer target on the beam";
  EXPECT_EQ(m_Mirror.m_u8Lit, 1);
  EXPECT_FALSE(m_Mirror.IsReceiving()) << "no offer before the mirror's delay (1 s)";
  // 1 / kStep - 1 = 31 frames. The mirror was lit in frame 1, so after frame 32 only 31/32 s have
  // passed and it must still wait; frame 33 completes the second.
  Frame(static_cast<int>(1.0f / kStep) - 1);
  EXPECT_FALSE(m_Mirror.IsReceiving());
  Frame();
  EXPECT_TRUE(m_Mirror.IsReceiving());
  EXPECT_TRUE(m_Out.IsOn()) << "the accepted beam switches the first outgoing ray on";
  EXPECT_TRUE(m_Mirror.IsOn()) << "the outgoing ray's on bit reaches its mirror";
  EXPECT_EQ(m_Mirror.m_OnEvents.GetFireCount(), 1u);
  EXPECT_NEAR(m_Ray.m_vBeamEnd.y, 5.0f, 1e-4f) << "the beam ends at the mirror's hot spot";

  // The outgoing ray starts at the pivot and goes on along the beam; it never targets its own mirror.
  Frame();
  EXPECT_EQ(m_Out.m_pCurrentTarget, &m_Rec);
  // 16 frames cover the receptacle's delay of 0.5 s, and one more is added for the frame that
  // makes the offer.
  Frame(static_cast<int>(0.5f / kStep) + 1);
  EXPECT_TRUE(m_Rec.IsReceiving());
  EXPECT_EQ(m_Rec.m_OnEvents.GetFireCount(), 1u);
  EXPECT_EQ(m_Rec.m_pCurrentRay, &m_Out);
  const std::size_t fired = m_Rec.m_OnEvents.GetFireCount();
  Frame(10);
  EXPECT_EQ(m_Rec.m_OnEvents.GetFireCount(), fired) << "no further offer once receiving";

  // Switching the first ray off: the mirror hears the leave before the ray's off events, and lets go in turn.
  EXPECT_EQ(m_Ray.HandleMessage(CKHkLightMeca::kMsgSwitchOff, nullptr), 0);
  EXPECT_EQ(m_Ray.m_pCurrentTarget, nullptr);
  EXPECT_FALSE(m_Mirror.IsReceiving());
  EXPECT_FALSE(m_Out.IsOn());
  EXPECT_EQ(m_Mirror.m_OffEvents.GetFireCount(), 1u);
  EXPECT_FALSE(m_Rec.IsReceiving()) << "the outgoing ray switched off tells the receptacle";
  EXPECT_EQ(m_Rec.m_OffEvents.GetFireCount(), 1u);
}

TEST_F(LightTest, FindTargetTakesTheFreeLengthInclusivelyAndTheListsStartOnTies) {
  ASSERT_EQ(Load(m_Cpnt, ComponentRecord(nullptr)), 1);
  m_Cpnt.AfterLoad(kModeLevel);
  ASSERT_EQ(Load(m_Ray, RayRecord(&m_RayNode, nullptr)), 1);
  RecordingTarget a, b, linked;
  CSGHotSpot spotA, spotB;
  spotA.m_pNode = spotB.m_pNode = &m_MirrorNode;  // both at (0, 5, 0)
  spotB.m_vLocalPoint = CKVector3{0.3f, 0.0f, 0.0f};  // off the beam by 0.3, the same distance within 1e-2
  for (RecordingTarget* t : {&a, &b, &linked}) t->m_fTargetRadius = 0.5f;
  a.m_pTargetHotSpot = &spotA;
  b.m_pTargetHotSpot = &spotA;
  linked.m_pTargetHotSpot = &spotA;
  m_Cpnt.AddTarget(&a);
  m_Cpnt.AddTarget(&b);

  // FindTarget uses this value both ways: it goes in as the free length of the beam and comes back
  // as the distance to the target found. It therefore has to be set again before each call.
  float best = 5.0f;  // exactly the distance: still found
  EXPECT_EQ(m_Cpnt.FindTarget(&m_Ray, &best), &a) << "equal distances: the one nearer the list's start";
  EXPECT_FLOAT_EQ(best, 5.0f);
  best = 4.999f;
  EXPECT_EQ(m_Cpnt.FindTarget(&m_Ray, &best), nullptr);

  // Beyond the radius from the beam; no hot spot at all.
  b.m_pTargetHotSpot = &spotB;
  // The hot spot is 0.3 off the beam, so a radius of 0.25 misses it and 0.31 below reaches it. The
  // other target has no hot spot and must be passed over without a crash.
  b.m_fTargetRadius = 0.25f;
  a.m_pTargetHotSpot = nullptr;
  best = 20.0f;
  EXPECT_EQ(m_Cpnt.FindTarget(&m_Ray, &best), nullptr);
  b.m_fTargetRadius = 0.31f;  // 0.3 off a point 5.009 along the beam
  best = 20.0f;
  EXPECT_EQ(m_Cpnt.FindTarget(&m_Ray, &best), &b);

  // The ray's linked mechanism is never its target.
  m_Ray.m_pLinked = &b;
  best = 20.0f;
  EXPECT_EQ(m_Cpnt.FindTarget(&m_Ray, &best), nullptr);
}

// The target hears the leave while the ray's off events have not fired yet.
class LeaveOrderTarget : public RecordingTarget {
 public:
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override {
    // The payload is cast before the message is known, but it is read only after the id has
    // matched, since && stops at the first false part.
    const auto* event = static_cast<const CKLightRayEvent*>(payload);
    if (messageId == kMsgRayEvent && event->m_u8Op == CKLightRayEvent::kLeave && m_pWatched)
      m_u32OffFiredAtLeave = m_pWatched->m_OffEvents.GetFireCount();
    // Passed on, so the event is still recorded and answered as in the base.
    return RecordingTarget::HandleMessage(messageId, payload);
  }
  CKHkLightRay* m_pWatched = nullptr;
  // Starts at a count the test never reaches, so reading 0 later proves that the leave arrived and
  // that it arrived before the off events.
  std::uint32_t m_u32OffFiredAtLeave = 99;
};

TEST_F(LightTest, SwitchingOffSendsTheLeaveBeforeTheOffEventsAndAWidthlessBeamHasNoBox) {
  CFogBoxNodeFx fog;
  ASSERT_EQ(Load(m_Cpnt, ComponentRecord(&fog)), 1);
  m_Cpnt.AfterLoad(kModeLevel);
  // The same run twice: a beam 0.5 wide takes the first effect slot, while one of width 0 finds
  // its target just the same but takes none.
  for (const float width : {0.5f, 0.0f}) {
    CKHkLightRay ray;
    ASSERT_EQ(Load(ray, RayRecord(&m_RayNode, nullptr, 0, width)), 1);
    ray.OnStart();
    ray.Activate();
    ray.HandleMessage(CKHkLightMeca::kMsgSwitchOn, nullptr);
    LeaveOrderTarget target;
    target.m_pTargetHotSpot = &m_MirrorSpot;
    target.m_fTargetRadius = 0.5f;
    target.m_pWatched = &ray;
    m_Cpnt.AddTarget(&target);
    m_Clock.Advance();
    ray.Update(&m_Clock);
    EXPECT_EQ(ray.m_pCurrentTarget, &target);
    EXPECT_EQ(m_Cpnt.m_aSlots[0].m_pUser, width > 0.0f ? &ray : nullptr) << "width " << width;
    ray.HandleMessage(CKHkLightMeca::kMsgSwitchOff, nullptr);
    EXPECT_EQ(target.m_u32OffFiredAtLeave, 0u);
    EXPECT_EQ(ray.m_OffEvents.GetFireCount(), 1u);
    // One more frame after switching off, because the slot is checked once the ray has had an
    // Update in its off state.
    m_Clock.Advance();
    ray.Update(&m_Clock);
    EXPECT_EQ(m_Cpnt.m_aSlots[0].m_pUser, nullptr) << "an off ray gives its slot back";
    // The ray and the target live only for one pass of the loop, while the component outlives
    // them, so both are taken out before they are destroyed.
    ray.Deactivate();
    m_Cpnt.RemoveTarget(&target);
  }
}

TEST_F(LightTest, TheTargetListGrowsAndShrinksByFive) {
  m_Cpnt.AfterLoad(kModeLevel);
  // Sized once and never grown, so the pointers handed to the component stay valid.
  std::vector<RecordingTarget> targets(12);
  for (RecordingTarget& t : targets) m_Cpnt.AddTarget(&t);
  EXPECT_EQ(m_Cpnt.GetTargetCount(), 12u);
  EXPECT_EQ(m_Cpnt.GetTargetCapacity(), 15u);
  m_Cpnt.RemoveTarget(&targets[0]);
  EXPECT_EQ(m_Cpnt.GetTarget(0), &targets[11]) << "the last entry fills the hole";
  // The capacity after each further removal: five below it, it gives back five, never below five.
  std::vector<std::uint32_t> capacities;
  // The first removal left 11 targets with room for 15. The next leaves 10, five below 15, so the
  // capacity drops to 10. It stays there for 9, 8, 7 and 6, drops to 5 when 5 are left, and holds
  // at 5 down to an empty list.
  for (int i = 1; i < 12; ++i) {
    m_Cpnt.RemoveTarget(&targets[static_cast<std::size_t>(i)]);
    capacities.push_back(m_Cpnt.GetTargetCapacity());
  }
  EXPECT_EQ(capacities, (std::vector<std::uint32_t>{10, 10, 10, 10, 10, 5, 5, 5, 5, 5, 5}));
  EXPECT_EQ(m_Cpnt.GetTargetCount(), 0u);
  m_Cpnt.RemoveTarget(&targets[0]);  // not listed: nothing
  EXPECT_EQ(m_Cpnt.GetTargetCount(), 0u);
}

TEST_F(LightTest, RefusedOffersAreForcedOnlyWhenTheRayHasNoMirrorToAsk) {
  ASSERT_EQ(Load(m_Cpnt, ComponentRecord(nullptr)), 1);
  m_Cpnt.AfterLoad(kModeLevel);
  // The ray is loaded with no linked mirror, the case in which a refusal is followed by a forced
  // arrival.
  ASSERT_EQ(Load(m_Ray, RayRecord(&m_RayNode, nullptr, CKHkLightMeca::kFlagBeamHidden)), 1);
  m_Ray.OnStart();
  m_Ray.Activate();
  m_Ray.HandleMessage(CKHkLightMeca::kMsgSwitchOn, nullptr);
  RecordingTarget target;
  target.m_pTargetHotSpot = &m_MirrorSpot;
  target.m_fTargetRadius = 0.5f;
  // The target refuses the plain arrival, so the forced one follows in the same frame; the list of
  // operations below shows both, in that order.
  target.m_Accept = false;
  m_Cpnt.AddTarget(&target);
  Frame();
  EXPECT_TRUE(target.m_Ops.empty()) << "lit first; offered from the next frame (delay 0)";
  EXPECT_EQ(target.m_u8Lit, 1) << "a hidden beam still lights";
  Frame();
  EXPECT_EQ(target.m_Ops, (std::vector<int>{CKLightRayEvent::kArrive, CKLightRayEvent::kForceArrive}));
  EXPECT_FLOAT_EQ(m_Ray.m_fFreeFade, 0.0f) << "the hidden beam draws nothing";
  EXPECT_FLOAT_EQ(m_Ray.m_fTargetFade, 0.0f);
}

TEST_F(LightTest, TheMirrorsIncidenceLimitAndItsTwoOutgoingRays) {
  MakePuzzle(30.0f);
  // Beams at angles against the mirror's at axis: refused at exactly the maximum.
  CKHkLightRay& ray = m_Ray;
  // Degrees to radians. The ray's up row becomes (sin 30, cos 30, 0), and the mirror's at axis is
  // (0, -1, 0), so the beam meets that axis at 30 degrees.
  const float rad = 30.0f * 0.01745329f;
  PlaceLightNode(&m_RayNode, {0, 0, 0}, {std::sin(rad), std::cos(rad), 0}, {0, 0, 1});
  EXPECT_NEAR(m_Mirror.IncidenceAngle(&ray), 30.0f, 1e-3f);
  // Set directly because no Update has traced this ray; the events below go straight to the
  // mirror, which sees the beam ending at its own position.
  ray.m_vBeamEnd = CKVector3{0, 5, 0};
  CKLightRayEvent arrive{CKLightRayEvent::kArrive, &ray};
  // The angle measures 30 within rounding either way: refuse at the maximum or above.
  m_Mirror.m_fMaxIncidence = m_Mirror.IncidenceAngle(&ray);
  EXPECT_EQ(m_Mirror.HandleMessage(CKHkLightMeca::kMsgRayEvent, &arrive), 1);
  // Forcing does not get round the incidence limit: at the maximum, this is refused just like the
  // plain arrival.
  CKLightRayEvent force{CKLightRayEvent::kForceArrive, &ray};
  EXPECT_EQ(m_Mirror.HandleMessage(CKHkLightMeca::kMsgRayEvent, &force), 1);
  // The limit counts differently before and after acceptance. A new beam must be strictly below
  // it, but a beam already held is let go only once it is strictly above.
  m_Mirror.m_fMaxIncidence = 30.5f;
  EXPECT_EQ(m_Mirror.HandleMessage(CKHkLightMeca::kMsgRayEvent, &arrive), 0);
  EXPECT_EQ(m_Mirror.m_apIncoming[0], &ray);
  // Once accepted, a beam at exactly the maximum is kept; above it, released.
  m_Mirror.m_fMaxIncidence = m_Mirror.IncidenceAngle(&ray);
  Frame();
  EXPECT_EQ(m_Mirror.m_apIncoming[0], &ray);
  // 1.1 times 30 is 33 degrees, above the limit. ReflectBeams is called directly, so the release
  // is seen without a frame in which the ray could offer itself again.
  PlaceLightNode(&m_RayNode, {0, 0, 0}, {std::sin(rad * 1.1f), std::cos(rad * 1.1f), 0}, {0, 0, 1});
  m_Mirror.ReflectBeams();
  EXPECT_EQ(m_Mirror.m_apIncoming[0], nullptr);
  EXPECT_FALSE(m_Out.IsOn());

  // A second beam takes the second ray, a third is answered busy; the first leaving keeps the mirror lit.
  m_Mirror.m_fMaxIncidence = 80.0f;
  PlaceLightNode(&m_RayNode, {0, 0, 0});
  ray.m_vBeamEnd = CKVector3{0, 5, 0};  // the frame above traced the free beam
  // These rays are never loaded or updated. They serve only as senders of events, so a node and a
  // beam end are all they are given.
  CKHkLightRay second, third;
  second.m_pNode = third.m_pNode = &m_RayNode;
  second.m_vBeamEnd = third.m_vBeamEnd = ray.m_vBeamEnd;
  CKLightRayEvent a2{CKLightRayEvent::kArrive, &second}, a3{CKLightRayEvent::kArrive, &third};
  EXPECT_EQ(m_Mirror.HandleMessage(CKHkLightMeca::kMsgRayEvent, &arrive), 0);
  EXPECT_EQ(m_Mirror.HandleMessage(CKHkLightMeca::kMsgRayEvent, &a2), 0);
  EXPECT_TRUE(m_Out2.IsOn());
  EXPECT_EQ(m_Mirror.HandleMessage(CKHkLightMeca::kMsgRayEvent, &a3), CKHkFixedMirror::kBusy);
  // This ray was answered busy and never became incoming, so its leave is taken with 0 but must
  // not disturb the two beams held.
  CKLightRayEvent stranger{CKLightRayEvent::kLeave, &third};
  EXPECT_EQ(m_Mirror.HandleMessage(CKHkLightMeca::kMsgRayEvent, &stranger), 0);
  EXPECT_EQ(m_Mirror.m_apIncoming[1], &second) << "a ray that is not incoming changes nothing";
  // When the first beam leaves, the second moves down to index 0. Outgoing rays go with incoming
  // ones by index, so the first outgoing ray stays on, now for the second beam, and the second
  // goes off.
  CKLightRayEvent leave{CKLightRayEvent::kLeave, &ray};
  m_Mirror.HandleMessage(CKHkLightMeca::kMsgRayEvent, &leave);
  EXPECT_EQ(m_Mirror.m_apIncoming[0], &second);
  EXPECT_EQ(m_Mirror.m_apIncoming[1], nullptr);
  EXPECT_TRUE(m_Out.IsOn());
  EXPECT_FALSE(m_Out2.IsOn());
  EXPECT_TRUE(m_Mirror.IsReceiving());
}

TEST_F(LightTest, TheAimTargetSteersTheFirstOutgoingRay) {
  RecordingTarget aim;
  CSGHotSpot aimSpot;
  CSGBranch aimNode;
  m_World.AddChild(&aimNode);
  // Level with the mirror at (0, 5, 0) and 4 units to its side, so the steered ray must point
  // along (1, 0, 0) whatever angle the beam comes in at.
  PlaceLightNode(&aimNode, {4, 5, 0});
  aimSpot.m_pNode = &aimNode;
  aim.m_pTargetHotSpot = &aimSpot;
  // The limit of 60 degrees leaves room for the steepest tilt tried below, 40.
  MakePuzzle(60.0f, 0, 0.5f, &aim);
  for (float tilt : {0.0f, 20.0f, -40.0f}) {
    const float rad = tilt * 0.01745329f;
    PlaceLightNode(&m_RayNode, {0, 0, 0}, {std::sin(rad), std::cos(rad), 0}, {0, 0, 1});
    m_Ray.m_vBeamEnd = CKVector3{0, 5, 0};
    // MakePuzzle runs no frame, so the first pass has to send the arrival itself. On later passes
    // the mirror still holds the ray, and only the reflection is worked out again.
    if (m_Mirror.m_apIncoming[0] == nullptr) {
      CKLightRayEvent arrive{CKLightRayEvent::kArrive, &m_Ray};
      ASSERT_EQ(m_Mirror.HandleMessage(CKHkLightMeca::kMsgRayEvent, &arrive), 0);
    }
    m_Mirror.ReflectBeams();
    const CKVector3 up = WorldUp(&m_OutNode);
    EXPECT_NEAR(up.x, 1.0f, 1e-4f) << tilt;
    EXPECT_NEAR(up.y, 0.0f, 1e-4f) << tilt;
  }
  // The node is local to this test and must leave the world before it is destroyed.
  m_World.RemoveChild(&aimNode);
}

TEST_F(LightTest, TheGlowCurve) {
  MakePuzzle();
  // Two keys share x = 0.5, which makes a jump in the curve. At 0.25 the glow is halfway from 0 to
  // 1, so 0.5; at exactly 0.5 the later key wins with 0.25; at 0.75 it is halfway from 0.25 to
  // 0.75, again 0.5. Past the last key its value holds, but before the first key the glow is 1,
  // not the first key's 0.
  m_Mirror.m_GlowKeys = {{0.0f, 0.0f}, {0.5f, 1.0f}, {0.5f, 0.25f}, {1.0f, 0.75f}};
  struct Case {
    float t, glow;
  } cases[] = {{-0.1f, 1.0f}, {0.0f, 0.0f}, {0.25f, 0.5f}, {0.5f, 0.25f}, {0.75f, 0.5f}, {2.0f, 0.75f}};
  for (const Case& c : cases) EXPECT_NEAR(m_Mirror.GlowAt(c.t), c.glow, 1e-5f) << c.t;
  // Keys at one x: the key's own value, never a division by zero.
  m_Mirror.m_GlowKeys = {{0.5f, 0.4f}, {0.5f, 0.9f}};
  EXPECT_FLOAT_EQ(m_Mirror.GlowAt(0.5f), 0.9f);
  // The doubled key now comes first and a normal one follows, so 0.2 must take the later of the
  // pair and not divide by their zero gap.
  m_Mirror.m_GlowKeys = {{0.2f, 0.4f}, {0.2f, 0.9f}, {0.8f, 0.1f}};
  EXPECT_FLOAT_EQ(m_Mirror.GlowAt(0.2f), 0.9f);
  EXPECT_TRUE(std::isfinite(m_Mirror.GlowAt(0.2f)));
}

TEST_F(LightTest, ReceptaclePowerLatchingAndStages) {
  MakePuzzle(30.0f, 0, 0.75f);
  // The first ray is switched off so that the events sent below are the only ones the receptacle
  // gets.
  m_Ray.HandleMessage(CKHkLightMeca::kMsgSwitchOff, nullptr);
  CKHkLightRay ray;
  ray.m_vBeamEnd = CKVector3{0, 10, 0};
  CKLightRayEvent arrive{CKLightRayEvent::kArrive, &ray}, leave{CKLightRayEvent::kLeave, &ray};

  // Unpowered: every beam refused until 0x998.
  m_Rec.HandleMessage(CKHkLightMeca::kMsgSwitchOff, nullptr);
  EXPECT_EQ(m_Rec.HandleMessage(CKHkLightMeca::kMsgRayEvent, &arrive), 1);
  // Without power, not even a forced arrival is taken.
  CKLightRayEvent force{CKLightRayEvent::kForceArrive, &ray};
  m_Rec.HandleMessage(CKHkLightMeca::kMsgRayEvent, &force);
  EXPECT_FALSE(m_Rec.IsReceiving());
  m_Rec.HandleMessage(CKHkLightMeca::kMsgSwitchOn, nullptr);
  // The receptacle sits at y = 10 with a radius of 0.5: a beam ending at 10.6 is 0.6 away and
  // refused, one at 10.4 is 0.4 away and accepted.
  ray.m_vBeamEnd = CKVector3{0, 10.6f, 0};
  EXPECT_EQ(m_Rec.HandleMessage(CKHkLightMeca::kMsgRayEvent, &arrive), 1) << "beyond the target radius";
  ray.m_vBeamEnd = CKVector3{0, 10.4f, 0};
  EXPECT_EQ(m_Rec.HandleMessage(CKHkLightMeca::kMsgRayEvent, &arrive), 0);
  EXPECT_TRUE(m_Rec.IsReceiving());
  EXPECT_EQ(m_Rec.m_u8State, 1);

  // Latching: a leave is ignored while receiving.
  m_Rec.SetFlag(CKHkLightMeca::kFlagLatching, true);
  EXPECT_EQ(m_Rec.HandleMessage(CKHkLightMeca::kMsgRayEvent, &leave), 0);
  EXPECT_TRUE(m_Rec.IsReceiving());
  m_Rec.SetFlag(CKHkLightMeca::kFlagLatching, false);
  m_Rec.HandleMessage(CKHkLightMeca::kMsgRayEvent, &leave);
  EXPECT_FALSE(m_Rec.IsReceiving());
  EXPECT_EQ(m_Rec.m_OffEvents.GetFireCount(), 1u);

  // Stages appear one a quarter of a second while lit, and all hide when the beam leaves early.
  m_Rec.Illuminate(m_Clock.GetGameTime());
  // A hidden stage is a frozen leaf, so those not frozen are counted.
  const auto shown = [this] {
    int n = 0;
    for (CSGLeaf& s : m_Stages) n += s.IsFrozen() ? 0 : 1;
    return n;
  };
  std::vector<int> counts;
  for (int i = 0; i < 4; ++i) {
    // A quarter of a second is 8 frames, and the first round runs one fewer, so the counts are
    // taken after 7, 15, 23 and 31 frames, just before each quarter ends. The first stage thus
    // shows within the first quarter, not after it; the last count stays at 3 because there are no
    // more stages.
    Frame(static_cast<int>(0.25f / kStep) - (i == 0 ? 1 : 0));
    counts.push_back(shown());
  }
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 3}));
  // Illuminate was called without an arrival, so the current ray is set here to make the leave
  // come from the ray the receptacle holds.
  m_Rec.m_pCurrentRay = &ray;
  m_Rec.HandleMessage(CKHkLightMeca::kMsgRayEvent, &leave);
  Frame();
  EXPECT_EQ(shown(), 0);

  // A light delay of 0 lights every stage at once.
  m_Rec.m_fLightDelay = 0.0f;
  m_Rec.Illuminate(m_Clock.GetGameTime());
  Frame();
  EXPECT_EQ(shown(), 3);
}

TEST_F(LightTest, BeamBoxesAreKeptPerRayInTheSlotsEffect) {
  CFogBoxNodeFx fog;
  ASSERT_EQ(Load(m_Cpnt, ComponentRecord(&fog)), 1);
  EXPECT_EQ(m_Cpnt.m_aSlots[0].m_pEffect, &fog);
  m_Cpnt.AfterLoad(kModeLevel);
  CKHkLightRay a, b;
  CKMatrix m;
  MatrixSetIdentity(&m);
  // An effect without placements adds no box, but the slot is still taken.
  m_Cpnt.SetBeamBox(&a, m, 1.0f);
  EXPECT_EQ(m_Cpnt.m_aSlots[0].m_pUser, &a);
  EXPECT_EQ(fog.FindOwnedBox(&a), -1);
  m_Cpnt.SetBeamBox(&b, m, 1.0f);
  EXPECT_EQ(m_Cpnt.m_aSlots[1].m_pUser, &b);
  // Frees slot 0 while slot 1 stays taken, leaving a gap before a used slot for the rays below.
  m_Cpnt.RemoveBeamBox(&a);
  EXPECT_EQ(m_Cpnt.m_aSlots[0].m_pUser, nullptr);
  // Ten users at most: an eleventh finds no slot.
  std::vector<CKHkLightRay> rays(10);
  // Nine slots are free for ten rays. The first ray fills the gap at slot 0, the next eight take
  // slots 2 to 9, and the last finds none and must be turned away without pushing anyone out.
  for (CKHkLightRay& r : rays) m_Cpnt.SetBeamBox(&r, m, 1.0f);
  for (const auto& slot : m_Cpnt.m_aSlots) EXPECT_NE(slot.m_pUser, nullptr);
  EXPECT_EQ(m_Cpnt.m_aSlots[0].m_pUser, &rays[0]);

  // The marker belongs to its first caller.
  m_Cpnt.m_pMarkerNode = &m_Main;
  m_Cpnt.ShowMarker(&a, m);
  // A second caller changes nothing while the marker has an owner, and its HideMarker below must
  // not hide the owner's marker either. Only the owner's own call freezes the leaf and frees the
  // marker.
  m_Cpnt.ShowMarker(&b, m);
  EXPECT_EQ(m_Cpnt.m_pMarkerOwner, &a);
  m_Cpnt.HideMarker(&b);
  EXPECT_FALSE(m_Main.IsFrozen());
  m_Cpnt.HideMarker(&a);
  EXPECT_TRUE(m_Main.IsFrozen());
  EXPECT_EQ(m_Cpnt.m_pMarkerOwner, nullptr);
}

TEST_F(LightTest, ConditionsBindTheOnAndReceivingBits) {
  MakePuzzle();
  for (std::uint32_t id : {CKHkLightMeca::kConditionOn, CKHkLightMeca::kConditionReceiving}) {
    CKBindRequest request;
    // The request is made empty and given its id here. An answer of 0 means that the condition was
    // bound.
    request.m_u32ConditionId = id;
    EXPECT_EQ(m_Rec.BindCondition(&request, 0), 0) << id;
  }
}

}  // namespace
