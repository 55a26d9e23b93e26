// CFogBoxNodeFx: the record's limits, placements, near fade, the farthest-first
// order of static boxes, texture frames, colour keys and the intensity messages.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/runtime/random.h"
#include "render/fog_box_node_fx.h"
#include "tests/render/effects/effects_fixture.h"

namespace fxtest {
namespace {

// Values for one fog box record. The defaults are consistent with each other, so a test sets its
// points and changes just the fields it is about.
struct FogSpec {
  std::uint32_t m_u32Flags = 0;
  std::uint32_t m_u32Active = 1;
  std::vector<CKVector3> m_Placements = {{0, 0, 0}};
  std::uint8_t m_u8Mode = 4;
  std::array<std::uint8_t, 3> m_Grid = {1, 1, 1};
  std::vector<CKVector3> m_Points;  // the particles' stored points
  std::int64_t m_i64Slots = -1;     // -1: active x P
  CKVector3 m_Half{5, 5, 5};
  // Half of this is the number of rectangles written, and also of sequence bytes: 72 gives 36 of
  // each.
  std::uint32_t m_u32Words = 72;
  std::vector<std::uint8_t> m_Sequence;  // up to 36
  std::uint8_t m_u8Columns = 1, m_u8Rows = 1;
  std::uint32_t m_u32KeysInUse = 1;
  std::uint32_t m_u32KeysStored = 8;
  float m_fNear = 0.0f, m_fRange = 0.0f;
  std::uint8_t m_u8Exponent = 1;
  std::uint8_t m_u8Alpha = 200;  // every slot of the static alpha table
  float m_fOnIntensity = 1.0f;
};

class FogBoxTest : public EffectTest {
 protected:
  // Writes the record field by field in stream order. Counts go out as the spec gives them, even
  // when they contradict each other, because the tests of failing loads need such records.
  kwn::Bytes Record(const FogSpec& spec, KwnObjectRef geometry) {
    kwn::KwnBytes out;
    EffectHead(out, spec.m_u32Flags, geometry);
    const auto P = static_cast<std::uint32_t>(spec.m_Points.size());
    out.U32(spec.m_u32Active).U32(static_cast<std::uint32_t>(spec.m_Placements.size()));
    for (const CKVector3& p : spec.m_Placements)
      out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0).F32(p.x).F32(p.y).F32(p.z).U32(0);
    out.ShortString("").U8(spec.m_u8Mode).U8(1).U8(spec.m_Grid[0]).U8(spec.m_Grid[1]).U8(spec.m_Grid[2]);
    // A negative count means derive it: 2 active placements of 2 points give 4 slots. An explicit
    // count can be too small on purpose, or leave room for placements that become active later.
    const std::uint32_t slots = spec.m_i64Slots < 0 ? spec.m_u32Active * P : static_cast<std::uint32_t>(spec.m_i64Slots);
    out.U32(P).U32(slots).U32(0).F32(spec.m_Half.x).F32(spec.m_Half.y).F32(spec.m_Half.z).F32(0.5f).U32(spec.m_u32Words);
    // Rectangle r starts at 0.1 x r, so the first texture coordinate in the tank tells which
    // rectangle is showing: 0.3 means rectangle 3.
    for (std::uint32_t r = 0; r < spec.m_u32Words / 2; ++r)
      out.F32(0.1f * static_cast<float>(r)).F32(0).F32(0.1f * static_cast<float>(r) + 0.1f).F32(1);
    // Entries past the end of the given sequence are padded with 0 and so name rectangle 0.
    for (std::uint32_t r = 0; r < spec.m_u32Words / 2; ++r) out.U8(r < spec.m_Sequence.size() ? spec.m_Sequence[r] : 0);
    out.U8(spec.m_u8Columns).U8(spec.m_u8Rows).U32(spec.m_u32KeysInUse).U32(spec.m_u32KeysStored);
    // Each key has two colours that differ in red: key 1 holds 40 and 60. The cast wraps at 256,
    // so key 6 holds 240 and 4; neighbouring keys still differ.
    for (std::uint32_t k = 0; k < spec.m_u32KeysStored; ++k)
      out.F32(1.0f).F32(0.0f).U8(static_cast<std::uint8_t>(40 * k)).U8(0).U8(0).U8(255).U8(static_cast<std::uint8_t>(40 * k + 20)).U8(0).U8(0).U8(255);
    // Each point is written twice, so both stored positions of a particle agree. Mode 1 has no
    // points here; it writes 2 x P floats further down instead.
    if (spec.m_u8Mode != 1)
      for (const CKVector3& p : spec.m_Points) out.F32(p.x).F32(p.y).F32(p.z).F32(p.x).F32(p.y).F32(p.z).F32(0);
    out.F32(1.0f).F32(0.0f).F32(0).F32(0).F32(0).F32(0);
    if (spec.m_u8Mode == 1)
      for (std::uint32_t i = 0; i < 2 * P; ++i) out.F32(0);
    out.F32(0.0f).U32(0).F32(0.0f).F32(spec.m_fOnIntensity).F32(0).F32(0).F32(0);
    out.F32(0).F32(0).F32(0).F32(0).F32(1).F32(1).F32(0).F32(spec.m_fNear).F32(spec.m_fRange).U8(spec.m_u8Exponent);
    // The alpha table closes the record with one byte per slot, so its length follows the slot
    // count written above, not the number of points.
    for (std::uint32_t s = 0; s < slots; ++s) out.U8(spec.m_u8Alpha);
    return out.Take();
  }
  // Puts a new tank in m_pGeometry, so Position and Colour read the node built last; a test that
  // builds a second node can no longer read the first one's tank through them. The expected value
  // is the result of load and AfterLoad together.
  CFogBoxNodeFx* Fog(const FogSpec& spec, std::int32_t capacity = 16, std::int32_t expected = 1) {
    m_pGeometry = TankGeometry(capacity, kGfxPTankPosition | kGfxPTankColour);
    auto* fog = Make<CFogBoxNodeFx>();
    EXPECT_EQ(LoadAndAfterLoad(fog, Record(spec, m_Refs.Name(m_pGeometry))), expected);
    return fog;
  }
  // The index is a slot of the tank, which need not be the particle's place in the record, since a
  // static box is reordered by distance. Tests that don't check the order sort what they read.
  CKVector3 Position(std::int32_t i) { return TankValue<CKVector3>(m_pGeometry, kGfxPTankPosition, i); }
  std::array<std::uint8_t, 4> Colour(std::int32_t i) {
    return TankValue<std::array<std::uint8_t, 4>>(m_pGeometry, kGfxPTankColour, i);
  }
  CParticleGeometry* m_pGeometry = nullptr;
};

// Each case departs from the same two-particle record. The expected 0 may come from Load or from
// AfterLoad, because LoadAndAfterLoad returns the result of the step that failed.
TEST_F(FogBoxTest, CountsBeyondTheRecordsLimitsFailTheLoad) {
  struct Case {
    const char* m_pName;
    FogSpec m_Spec;
    std::int32_t m_i32Capacity;
  };
  std::vector<Case> cases;
  FogSpec base;
  base.m_Points = {{0, 0, 0}, {1, 0, 0}};
  cases.push_back({"73 texture words", base, 16});
  // Record writes half this number of rectangles, so the next even count after 72 gives 37 whole
  // ones, one more than the limit.
  cases.back().m_Spec.m_u32Words = 74;
  cases.push_back({"nine keys", base, 16});
  cases.back().m_Spec.m_u32KeysStored = 9;
  cases.push_back({"two active of one placement", base, 16});
  // The derived slot count grows along to 2 x 2 = 4, so the slots are not what makes this record
  // fail.
  cases.back().m_Spec.m_u32Active = 2;
  cases.push_back({"fewer slots than placements x particles", base, 16});
  // One active placement of two particles needs 1 x 2 = 2 slots.
  cases.back().m_Spec.m_i64Slots = 1;
  cases.push_back({"a grid of 3 for 2 particles", base, 16});
  cases.back().m_Spec.m_u8Mode = 2;
  cases.back().m_Spec.m_Grid = {3, 1, 1};
  cases.push_back({"more particles than the tank", base, 1});
  for (const Case& c : cases) {
    m_pGeometry = TankGeometry(c.m_i32Capacity, kGfxPTankPosition | kGfxPTankColour);
    EXPECT_EQ(LoadAndAfterLoad(Make<CFogBoxNodeFx>(), Record(c.m_Spec, m_Refs.Name(m_pGeometry))), 0) << c.m_pName;
  }
  kwn::Bytes cut = Record(base, m_Refs.Name(m_pGeometry));
  // The counts stay as written while the last bytes they promise are gone. LoadRecord is called
  // alone to show that Load itself refuses the record, before any AfterLoad.
  cut.resize(cut.size() - 3);
  EXPECT_EQ(LoadRecord(Make<CFogBoxNodeFx>(), cut), 0) << "alpha table cut short";
}

// One simulated set, copied to every visible placement and moved there.
TEST_F(FogBoxTest, OneSetCopiedToEveryPlacement) {
  FogSpec spec;
  spec.m_u32Active = 2;
  spec.m_Placements = {{0, 0, 0}, {100, 0, 0}, {200, 0, 0}};
  spec.m_Points = {{1, 2, 3}, {-1, -2, -3}};
  CFogBoxNodeFx* fog = Fog(spec);
  Frame(fog, 0.1f);
  EXPECT_EQ(Tank(m_pGeometry)->m_i32PCount, 4) << "the third placement is not active";
  EXPECT_EQ(fog->GetRunningTotal(), 4u);
  std::vector<float> xs;
  for (int i = 0; i < 4; ++i) xs.push_back(Position(i).x);
  // Sorted because the slot order is not the point here. The points at x = 1 and -1 appear around
  // 0 and around 100; a 199 or 201 would mean that the inactive third placement was drawn.
  std::sort(xs.begin(), xs.end());
  EXPECT_EQ(xs, (std::vector<float>{-1, 1, 99, 101}));
  EXPECT_EQ(fog->GetFrameStamp(), GetRenderFrameStamp());
}

// No visible placement: nothing drawn, the sphere parked out of the way.
TEST_F(FogBoxTest, NoVisiblePlacementParksTheSphere) {
  FogSpec spec;
  // The record still asks for one active placement; the flag brings the count down to 0 on load.
  spec.m_u32Flags = kFogBoxStartHidden;
  spec.m_Points = {{1, 2, 3}};
  CFogBoxNodeFx* fog = Fog(spec);
  EXPECT_EQ(fog->GetActivePlacements(), 0u);
  Frame(fog, 0.1f);
  EXPECT_EQ(Tank(m_pGeometry)->m_i32PCount, 0);
  EXPECT_EQ(m_pGeometry->GetAtomic()->m_BoundingSphere.m_Center.x, kFogBoxParked);
  EXPECT_EQ(m_pGeometry->GetAtomic()->m_BoundingSphere.m_fRadius, 0.0f);
  // The stamp stays at 0 although a frame ran, which shows that the node was not drawn.
  EXPECT_EQ(fog->GetFrameStamp(), 0u);
}

// Near fade (near 2, range 4, linear): behind the near distance or faded
// below 10 parks the particle; inside the band alpha x u; beyond, unchanged.
TEST_F(FogBoxTest, NearFadeParksFadedParticles) {
  FogSpec spec;
  spec.m_u32Flags = kFogBoxNearFade;
  // With the camera at the origin, z = 1 is nearer than 2 and is parked. At z = 4, u = (4 - 2) / 4
  // = 0.5 and alpha is 200 x 0.5 = 100. At z = 2.1, u = 0.025 gives alpha 5, below 10, so it is
  // parked too. At z = 10 the particle is past the band and keeps 200.
  spec.m_Points = {{0, 0, 1}, {0, 0, 4}, {0, 0, 2.1f}, {0, 0, 10}};
  spec.m_fNear = 2.0f;
  spec.m_fRange = 4.0f;
  CameraAt(0, 0, 0);
  CFogBoxNodeFx* fog = Fog(spec);
  Frame(fog, 0.1f);
  int parked = 0;
  std::vector<int> shown;
  for (int i = 0; i < 4; ++i) {
    if (Position(i).x == kFogBoxParked) {
      ++parked;
      EXPECT_EQ(Position(i).z, kFogBoxParked);
    } else {
      shown.push_back(Colour(i)[3]);
    }
  }
  EXPECT_EQ(parked, 2);
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<int>{100, 200}));
  (void)fog;
}

// Static boxes are drawn farthest first; each particle keeps its own data.
TEST_F(FogBoxTest, StaticBoxIsDrawnFarthestFirst) {
  FogSpec spec;
  // 7 and 12 share no factor, so this yields each depth from 1 to 12 once and out of order: 1, 8,
  // 3, 10 and so on.
  for (int i = 0; i < 12; ++i) spec.m_Points.push_back({0, 0, static_cast<float>((i * 7) % 12 + 1)});
  CameraAt(0, 0, 0);
  CFogBoxNodeFx* fog = Fog(spec);
  // The second frame checks that the order holds when the update runs again with the camera
  // unmoved. Slot 0 must show depth 12 and slot 11 depth 1 both times.
  for (int frame = 0; frame < 2; ++frame) {
    Frame(fog, 0.1f);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(Position(i).z, static_cast<float>(12 - i)) << frame << " " << i;
  }
}

// Calls the sort directly on plain arrays, so it needs no engine and no fixture. The sizes include
// an empty and a one-element list.
TEST(FogBoxSortTest, MatchesADescendingSort) {
  SeedRandom(3);
  for (std::uint32_t n : {0u, 1u, 5u, 8u, 9u, 100u, 1000u}) {
    std::vector<float> dist(n);
    // The small range forces ties in the long lists, so the check below accepts equal neighbours
    // and leaves their order open.
    for (float& d : dist) d = static_cast<float>(RandomInt() % 50);
    std::vector<FogBoxOrder> records(n);
    std::vector<std::uint32_t> data(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      // Slot and particle start out equal. Distances are looked up by particle, not by slot, so
      // they stay valid while the particles change places.
      records[i] = FogBoxOrder{i, static_cast<std::uint16_t>(i)};
      data[i] = i;
    }
    // The callback gets the two slots whose particles change places and must swap any data kept
    // beside the records. A missed or extra call would leave data[i] different from the particle
    // in slot i.
    FogBoxSortFarthestFirst(records.data(), n, dist.data(),
                            [&](std::uint32_t a, std::uint32_t b) { std::swap(data[a], data[b]); });
    for (std::uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(records[i].m_u32Slot, i) << "records keep their slots";
      EXPECT_EQ(data[i], records[i].m_u16Particle) << "the data follow the particles";
      if (i > 0) EXPECT_GE(dist[records[i - 1].m_u16Particle], dist[records[i].m_u16Particle]) << n << " " << i;
    }
  }
}

// Texture frames: a 1 x 1 sequence never moves; a rectangle the record did
// not hold reads as rectangle 0.
TEST_F(FogBoxTest, TextureFramesFollowTheSequence) {
  FogSpec still;
  still.m_u32Flags = kFogBoxAnimateFrames;
  still.m_Points = {{0, 0, 5}};
  still.m_Sequence = {3, 2};
  CFogBoxNodeFx* fog = Fog(still);
  // Four frames of 0.3 s make 1.2 s, more than two periods of 0.5 s, so a sequence that could move
  // would have done so.
  for (int i = 0; i < 4; ++i) Frame(fog, 0.3f);
  EXPECT_EQ(fog->GetFramePosition(), 0u);
  EXPECT_FLOAT_EQ(Tank(m_pGeometry)->m_afVtxTexCoords[0], 0.3f) << "sequence entry 0: rectangle 3";

  FogSpec moving = still;
  moving.m_u8Columns = 2;
  // Four words also leave just two sequence bytes, 3 and 2, and both name rectangles that this
  // record does not hold.
  moving.m_u32Words = 4;  // rectangles 0 and 1 only
  fog = Fog(moving);
  // The first update moves on at once. After it, 0.3 s have passed at the second frame and 0.6 s
  // at the third, which is beyond the period, and position 1 of 2 wraps to 0.
  Frame(fog, 0.3f);
  EXPECT_EQ(fog->GetFramePosition(), 1u);
  EXPECT_FLOAT_EQ(Tank(m_pGeometry)->m_afVtxTexCoords[0], 0.0f) << "entry 1 names rectangle 2, not loaded";
  Frame(fog, 0.3f);  // the period of 0.5 s has not passed
  EXPECT_EQ(fog->GetFramePosition(), 1u);
  Frame(fog, 0.3f);
  EXPECT_EQ(fog->GetFramePosition(), 0u);
}

// One key in use: the colours never change; two keys: they move between them.
TEST_F(FogBoxTest, ColourKeys) {
  FogSpec one;
  one.m_u8Mode = 0;
  one.m_Points = {{0, 0, 5}, {1, 0, 5}};
  CFogBoxNodeFx* fog = Fog(one);
  Frame(fog, 0.1f);
  const auto first = Colour(0);
  // Two seconds of updates give a colour change ample time to show.
  for (int i = 0; i < 10; ++i) Frame(fog, 0.2f);
  EXPECT_EQ(Colour(0), first);

  FogSpec two = one;
  two.m_u32KeysInUse = 2;
  fog = Fog(two);
  // Read before the first frame, because that update already moves the key on.
  const std::uint32_t key = fog->GetColours()[0].m_u32Key;
  Frame(fog, 0.1f);
  EXPECT_NE(fog->GetColours()[0].m_u32Key, key) << "the first update advances the key";
  EXPECT_GT(fog->GetColours()[0].m_fSpeed, 0.0f);
}

// The stream's intensity: 0x1A00 ramps up, 0x1A01 down, at 1.0 per second.
TEST_F(FogBoxTest, MessagesDriveTheIntensity) {
  FogSpec spec;
  spec.m_u8Mode = 3;
  spec.m_Points = {{0, 0, 0}};
  CFogBoxNodeFx* fog = Fog(spec);
  // A handled message answers 0, an unknown one 1, as the last check shows.
  EXPECT_EQ(fog->HandleMessage(kFogBoxMessageOn, nullptr), 0);
  Frame(fog, 0.5f);
  EXPECT_FLOAT_EQ(fog->GetRamp().m_fValue, 0.5f);
  EXPECT_EQ(fog->HandleMessage(kFogBoxMessageOff, nullptr), 0);
  // The ramp turns round halfway, before it has reached 1.0: up 0.5 s x 1.0 = 0.5, then down 0.25
  // to 0.25. The value is still on its way while the target is already 0.
  Frame(fog, 0.25f);
  EXPECT_FLOAT_EQ(fog->GetRamp().m_fValue, 0.25f);
  EXPECT_EQ(fog->GetRamp().m_fTarget, 0.0f);
  EXPECT_EQ(fog->HandleMessage(0x1A02, nullptr), 1);
}

// Re-scattering: only in mode 0 with world-space placements.
TEST_F(FogBoxTest, RespawnScattersInThePlacementsBox) {
  FogSpec spec;
  spec.m_u8Mode = 0;
  spec.m_u32Flags = kFogBoxWorldSpace;
  spec.m_Placements = {{0, 0, 0}, {100, 0, 0}};
  spec.m_Points = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  CFogBoxNodeFx* fog = Fog(spec);
  fog->RespawnParticles(1, 1);
  for (int i = 0; i < 3; ++i) {
    // The second placement stands at x = 100 with a half size of 5, so a scattered x lies between
    // 95 and 105. The stored points at 0 would fail this, so passing means that the particles
    // really moved.
    EXPECT_NEAR(fog->GetParticles()[i].m_Current.x, 100.0f, 5.0f) << i;
    // The target moves with the particle; otherwise it would set off towards its old place after
    // the respawn.
    EXPECT_EQ(fog->GetParticles()[i].m_Target.x, fog->GetParticles()[i].m_Current.x);
  }
  const float x = fog->GetParticles()[0].m_Current.x;
  fog->RespawnParticles(0, 0);
  EXPECT_EQ(fog->GetParticles()[0].m_Current.x, x) << "a flag of 0 changes nothing";
}

}  // namespace
}  // namespace fxtest

namespace fxtest {
namespace {

// Boxes keyed by owner: add up to the placements, refresh in place, remove by moving the last in.
TEST_F(FogBoxTest, OwnedBoxesFillThePlacementsAndLeaveByTheLastMovingIn) {
  FogSpec spec;
  spec.m_u32Flags = kFogBoxStartHidden;
  spec.m_Placements = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  spec.m_Points = {{1, 2, 3}};
  // The derived count would be 1 x 1, too few for three placements, so the slots are given for all
  // of them.
  spec.m_i64Slots = 3;
  CFogBoxNodeFx* fog = Fog(spec);
  ASSERT_EQ(fog->GetActivePlacements(), 0u);
  // The addresses serve as four distinct owner keys.
  int a = 0, b = 0, c = 0, d = 0;
  EXPECT_EQ(fog->AddOwnedBox(&a, 1.0f), 0);
  EXPECT_EQ(fog->AddOwnedBox(&b, 2.0f), 1);
  EXPECT_EQ(fog->AddOwnedBox(&c, 3.0f), 2);
  EXPECT_EQ(fog->AddOwnedBox(&d, 4.0f), -1) << "a full list adds nothing";
  EXPECT_EQ(fog->FindOwnedBox(&d), -1);
  // Marks the third box by position as well as by its scale of 3, so the checks after the removal
  // can tell that both travel with it.
  fog->GetPlacement(2)->m_pMatrix->pos = GfxV3d{7, 8, 9};
  // Removing index 0 of three brings c from index 2 to 0 and leaves b at 1. An index kept by a
  // caller may therefore be out of date after a removal, and has to be looked up again by owner.
  fog->RemoveOwnedBox(&a);
  EXPECT_EQ(fog->GetActivePlacements(), 2u);
  EXPECT_EQ(fog->FindOwnedBox(&c), 0) << "the last box moved into the hole";
  EXPECT_FLOAT_EQ(fog->GetPlacement(0)->m_pMatrix->pos.x, 7.0f);
  EXPECT_FLOAT_EQ(fog->GetPlacement(0)->m_fScale, 3.0f);
  EXPECT_EQ(fog->FindOwnedBox(&a), -1);
  fog->RemoveOwnedBox(&a);  // gone already: nothing
  fog->RemoveOwnedBox(&b);  // the last one: no move
  EXPECT_EQ(fog->GetActivePlacements(), 1u);
  EXPECT_EQ(fog->FindOwnedBox(&c), 0);
  EXPECT_EQ(fog->GetPlacement(1), nullptr) << "only active placements are handed out";
}

}  // namespace
}  // namespace fxtest
