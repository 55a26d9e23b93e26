// Light sets, the light manager, light components and light leaves.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/frame.h"
#include "gfx/world/light.h"
#include "gfx/world/world.h"
#include "tests/render/light_fixture.h"
#include "tests/render/scene_fixture.h"

namespace lighttest {
namespace {

const CKVector3 kUp(0.0f, 1.0f, 0.0f);

::testing::AssertionResult ColourIs(const CKColour& c, int r, int g, int b, int a) {
  if (c.r == r && c.g == g && c.b == b && c.a == a) return ::testing::AssertionSuccess();
  // The channels are cast to int because a byte would be printed as a character.
  return ::testing::AssertionFailure() << "colour (" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", "
                                       << int(c.a) << "), expected (" << r << ", " << g << ", " << b << ", " << a
                                       << ")";
}

// A directional light that should not shine is taken out of the world, so membership tells whether
// it is switched on.
bool InWorld(const GfxLight* light) { return GfxLightGetWorld(light) != nullptr; }

// Red is the lowest byte: KeyColour(1, 2, 3, 4) is 0x04030201. Alpha is widened first because 255
// shifted by 24 does not fit a signed int.
std::uint32_t KeyColour(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return r | (g << 8) | (b << 16) | (static_cast<std::uint32_t>(a) << 24);
}

// Reads everything a save wrote back as bytes.
std::vector<std::uint8_t> SaveBytes(CKObject* object, std::uint32_t mode, CKReferenceWriter* writer = nullptr) {
  CKMemoryBlock block;
  block.Init(1024, 0);
  CKMemoryStream stream;
  stream.SetAccessMode(kAccessReadWrite);
  stream.SetReferenceHooks(nullptr, writer);
  stream.Open(&block, 0, 0);
  object->Save(&stream, mode);
  // The position after the save is the number of bytes written. It may be 0, for an object that
  // writes nothing in the given mode, and the result is then empty.
  const std::int32_t size = stream.Tell();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  stream.Seek(0, kSeekStart);
  stream.Read(bytes.data(), size);
  stream.Close();
  return bytes;
}

// The reverse of the list used for loading: an object's reference is its index in that list, so a
// saved record can be compared byte for byte with the loaded one. m_pRefs must be set before a
// save.
struct ListWriter : CKReferenceWriter {
  KwnObjectRef GetObjectRef(const CKBase* object, CKUniqueId*) override {
    for (std::size_t i = 0; i < m_pRefs->m_Objects.size(); ++i)
      if (m_pRefs->m_Objects[i] == object) return static_cast<KwnObjectRef>(i);
    // An object that is not in the list is written as a null reference.
    return kKwnNullRef;
  }
  const char* GetTextureName(const GfxTexture*) override { return nullptr; }
  sgtest::ListRefs* m_pRefs = nullptr;
};

// ---- light sets

TEST_F(LightTest, AFixedSetWeighsEachLightByTheShareOfItsBoxTheLightCovers) {
  // The weight is the product over the axes of overlap divided by the set's extent. In the first
  // row x overlaps from 1 to 2, half of 2, while y and z are covered in full, giving 0.5. In the
  // flat row z has no extent and counts as 1, so x again decides.
  struct Case {
    CKBox set;
    CKBox light;
    // A negative value is needed as the mark because 0 is a real result: a box that touches a face
    // still adds an entry.
    float weight;  // below 0: the light is not added at all
    const char* what;
  };
  const Case cases[] = {
      {Box(0, 0, 0, 2, 2, 2), Box(1, 0, 0, 3, 2, 2), 0.5f, "half the set's box"},
      {Box(0, 0, 0, 2, 2, 2), Box(-1, -1, -1, 3, 3, 3), 1.0f, "a box holding the set's"},
      {Box(0, 0, 0, 2, 2, 2), Box(2, 0, 0, 4, 2, 2), 0.0f, "a box touching one face overlaps with weight 0"},
      {Box(0, 0, 0, 2, 2, 2), Box(0, 0, 2.5f, 2, 2, 4), -1.0f, "a box apart on z"},
      {Box(0, 0, 0, 2, 2, 0), Box(1, 0, -1, 3, 2, 1), 0.5f, "a flat set: its flat axis counts in full"},
  };
  for (const Case& c : cases) {
    // Sets of earlier rows stay in the manager's list, but this light lists just its own set, so
    // they cannot affect the result.
    CLightSet* set = Set(kLightSetFixedBox, c.set);
    CSGLight* light = Light(0, 0, {Component(255, 255, 255)}, {set}, c.light);
    Frame({light});
    // The entries are still there after the frame, so the weight can be read from row 0, the row
    // the light was given.
    const LightRow<float>& row = set->m_WeightRows.m_pRows[0];
    if (c.weight < 0.0f) {
      EXPECT_EQ(row.m_u32Count, 0u) << c.what;
      continue;
    }
    ASSERT_EQ(row.m_u32Count, 1u) << c.what;
    EXPECT_FLOAT_EQ(row.m_pEntries[0], c.weight) << c.what;
  }
}

TEST_F(LightTest, AHigherRowIsBlendedOverTheLowerOnesWithItsLargestWeight) {
  CLightSet* set = Set(kLightSetGlobal);
  CSGLight* low = Light(0, 0, {Component(100, 0, 0, 255, kLightComponentColoured, CKVector3(0, 0, 2))}, {set});
  CSGLight* high = Light(0, 1, {Component(255, 255, 255)}, {set});
  // Both lights go through the normal frame first, each with weight 1.
  Frame({low, high});
  // Global sets weigh every light 1: the upper row hides the lower one.
  EXPECT_TRUE(ColourIs(set->m_apComponents[0]->m_Colour, 255, 255, 255, 255));

  // Weighted by hand: row 0 holds weight 1, row 1 weight 0.5.
  set->UpdateWorldBox(nullptr);
  // The arguments are light, weight, channel and row. UpdateWorldBox has emptied the rows first,
  // so nothing from the frame above is counted again.
  set->AddEntry(low, 1.0f, 0, 0);
  set->AddEntry(high, 0.5f, 0, 1);
  set->Resolve();
  // Half of white over half of (100, 0, 0), each part cut to a whole number before adding: red 127
  // + 50 = 177, green and blue 127 + 0, alpha 127 + 127 = 254.
  EXPECT_TRUE(ColourIs(set->m_apComponents[0]->m_Colour, 177, 127, 127, 254));
  const CKVector3& d = set->m_apComponents[0]->m_vDirection;
  EXPECT_NEAR(d.z, 1.0f, 1e-3f) << "directions are normalised";
  // -1 means the channel has no row in use, so the next frame starts from an empty state.
  EXPECT_EQ(set->m_ai32HighestRow[0], -1) << "resolving clears the highest rows";
}

TEST_F(LightTest, ARowOfWeightExactlyOneHidesTheRowsBelowIt) {
  // The two weights sit on either side of the cut-off: at exactly 1 the lower row is skipped, just
  // below it the row still takes part.
  for (const float top : {1.0f, 0.999f}) {
    CLightSet* set = Set(kLightSetGlobal);
    CSGLight* low = Light(0, 0, {Component(100, 0, 0, 255, kLightComponentColoured, CKVector3(1, 0, 0))}, {set});
    CSGLight* high = Light(0, 1, {Component(0, 0, 200, 255, kLightComponentColoured, CKVector3(0, 1, 0))}, {set});
    set->UpdateWorldBox(nullptr);
    set->AddEntry(low, 1.0f, 0, 0);
    set->AddEntry(high, top, 0, 1);
    set->Resolve();
    const CKVector3& d = set->m_apComponents[0]->m_vDirection;
    if (top == 1.0f) {
      EXPECT_TRUE(ColourIs(set->m_apComponents[0]->m_Colour, 0, 0, 200, 255));
      // Compared exactly, since a skipped row must add nothing at all, not merely very little.
      EXPECT_EQ(d.x, 0.0f) << "the lower row is hidden";
    } else {
      // Blue is 200 * 0.999 = 199.8, cut to 199, and the lower red of 100 * 0.001 is cut to 0. The
      // colour thus hides the lower row, and the direction has to prove it took part.
      EXPECT_TRUE(ColourIs(set->m_apComponents[0]->m_Colour, 0, 0, 199, 254));
      EXPECT_GT(d.x, 0.0f) << "the lower row shows through at 0.001";
    }
  }
}

// Channel 0 owns slots 0 to 2 and channel 1 slots 3 and 4. A light on channel 1 with three
// components therefore fills slots 3 and 4, and its third has nowhere to go.
TEST_F(LightTest, ComponentsFeedTheirChannelsSlotsAndEmptySlotsResolveToBlackPointingUp) {
  CLightSet* set = Set(kLightSetGlobal);
  CSGLight* light = Light(1, 0,
                          {Component(10, 0, 0, 255, kLightComponentColoured, CKVector3(2, 0, 0)),
                           Component(0, 20, 0), Component(0, 0, 30)},
                          {set});
  Frame({light});
  for (int slot = 0; slot < 3; ++slot) {
    // No light feeds channel 0, so its slots get opaque black and an upward direction instead of
    // keeping old values.
    EXPECT_TRUE(ColourIs(set->m_apComponents[slot]->m_Colour, 0, 0, 0, 255)) << "slot " << slot;
    EXPECT_EQ(set->m_apComponents[slot]->m_vDirection.y, 1.0f) << "slot " << slot << " points up";
  }
  EXPECT_TRUE(ColourIs(set->m_apComponents[3]->m_Colour, 10, 0, 0, 255));
  // The direction went in as (2, 0, 0) and comes out with length 1.
  EXPECT_NEAR(set->m_apComponents[3]->m_vDirection.x, 1.0f, 1e-3f);
  EXPECT_TRUE(ColourIs(set->m_apComponents[4]->m_Colour, 0, 20, 0, 255)) << "the third component has no slot";
}

TEST_F(LightTest, AComponentWithoutTheColourBitAddsWeightButNoColour) {
  CLightSet* set = Set(kLightSetGlobal);
  CSGLight* lit = Light(0, 0, {Component(200, 200, 200)}, {set});
  // Flags 0 leave out the colour bit, so its 200s must not reach the sum although its weight does.
  CSGLight* dark = Light(0, 0, {Component(200, 200, 200, 255, 0)}, {set});
  set->UpdateWorldBox(nullptr);
  set->AddEntry(lit, 0.5f, 0, 0);
  set->AddEntry(dark, 0.5f, 0, 0);
  set->Resolve();
  // Largest weight 0.5: half of the average (100) over black.
  EXPECT_TRUE(ColourIs(set->m_apComponents[0]->m_Colour, 50, 50, 50, 254));
}

TEST_F(LightTest, ASetOfAnotherSectorTakesNoLightResolvesBlackAndIsNotApplied) {
  m_pLevel = new CKLevel();
  // The set's sector is compared with this number: 5 matches the first set, and the second one, in
  // sector 3, is passed over.
  m_pLevel->m_i32CurrentSector = 5;
  g_pYellowPages->m_pLevel = m_pLevel;
  CLightSet* here = Set(kLightSetGlobal);
  here->m_u32Sector = 5;
  CLightSet* away = Set(kLightSetGlobal);
  away->m_u32Sector = 3;
  // The first component feeds the ambient slot and the second, grey 90, slot 1, which drives
  // directional light 0.
  CSGLight* light = Light(0, 0, {Component(0, 0, 0, 255, kLightComponentColoured), Component(90, 90, 90)},
                          {here, away});
  Frame({light});
  EXPECT_EQ(away->m_WeightRows.m_pRows[0].m_u32Count, 0u);
  for (const CLightComponent* component : away->m_apComponents) {
    EXPECT_TRUE(ColourIs(component->m_Colour, 0, 0, 0, 255));
    // This differs from an empty slot in the current sector, which points up.
    EXPECT_EQ(component->m_vDirection.y, 0.0f) << "directions stay zero";
  }
  m_pManager->ApplyLightSet(here, 0);
  GfxLight* sun = m_pManager->GetDirectionalLight(0);
  ASSERT_TRUE(InWorld(sun));
  m_pManager->ApplyLightSet(away, 0);
  EXPECT_TRUE(InWorld(sun)) << "the previous lights stay";
  // Still the colour of the first set, so applying the set of the other sector changed no engine
  // light.
  EXPECT_FLOAT_EQ(GfxLightGetColour(sun)->red, 90.0f / 255.0f);
  // The current set moves on even though the lights were left alone, so the pointer does not tell
  // whose colours are loaded.
  EXPECT_EQ(m_pManager->m_pCurrentLightSet, away);
}

// Eleven lights overflow a row of ten entries, row 15 overflows the ten rows, and the last two
// lights carry a channel and a row out of range.
TEST_F(LightTest, RowsGrowOnDemandKeepTheirStorageAndRefuseOutOfRangeWords) {
  CLightSet* set = Set(kLightSetGlobal);
  std::vector<CSGLight*> lights;
  for (int i = 0; i < 11; ++i) lights.push_back(Light(0, 0, {Component(1, 1, 1)}, {set}));
  lights.push_back(Light(0, 15, {Component(1, 1, 1)}, {set}));
  lights.push_back(Light(2, 0, {Component(1, 1, 1)}, {set}));
  lights.push_back(Light(1, kLightRowLimit, {Component(1, 1, 1)}, {set}));
  set->UpdateWorldBox(nullptr);
  // Added one at a time without a frame, so the rows can be examined before anything resolves
  // them.
  for (CSGLight* light : lights) m_pManager->AddLight(light);
  EXPECT_EQ(set->m_WeightRows.m_pRows[0].m_u32Count, 11u);
  EXPECT_EQ(set->m_WeightRows.m_pRows[0].m_u32Capacity, 20u) << "a full row grows by ten";
  // Row 15 makes the count 16, the highest row plus one, while the capacity goes from 10 to 20.
  EXPECT_EQ(set->m_WeightRows.m_u32Count, 16u);
  EXPECT_EQ(set->m_LightRows.m_u32Count, 16u) << "both arrays keep the same rows";
  EXPECT_EQ(set->m_WeightRows.m_u32Capacity, 20u) << "rows grow by ten";
  EXPECT_EQ(set->m_ai32HighestRow[0], 15);
  // The light on row 64 uses the valid channel 1, so an unchanged -1 shows that the row limit is
  // checked as well as the channel.
  EXPECT_EQ(set->m_ai32HighestRow[1], -1) << "channel 2 and row 64 add nothing";
  const float* storage = set->m_WeightRows.m_pRows[0].m_pEntries;
  set->UpdateWorldBox(nullptr);
  EXPECT_EQ(set->m_WeightRows.m_pRows[0].m_u32Count, 0u);
  // Comparing the address shows that clearing just resets the count, so later frames refill the
  // rows without allocating.
  EXPECT_EQ(set->m_WeightRows.m_pRows[0].m_pEntries, storage) << "emptied rows keep their storage";
}

TEST_F(LightTest, BoxesFollowTheirNodeOrTheCameraAndStayPutOutsideTheirSector) {
  auto* node = Make<CSGLeaf>();
  Place(node, 10, 0, 0);
  CLightSet* follows = Set(kLightSetNodeBox, Box(0, 0, 0, 1, 1, 1));
  follows->m_pNode = node;
  auto* camera = Make<CSGLeaf>();
  Place(camera, 0, 5, 0);
  m_Viewport.m_pCameraNode = nullptr;
  CLightSet* withCamera = Set(kLightSetCameraBox, Box(0, 0, 0, 1, 1, 1));
  // Assigned after the set was made: the set looks the camera up in the viewport during the frame
  // and does not keep it from its creation.
  m_Viewport.m_pCameraNode = camera;
  Frame({});
  // The local box from 0 to 1 moves with the node at x = 10, giving 10 to 11.
  EXPECT_EQ(follows->m_WorldBox.min.x, 10.0f);
  EXPECT_EQ(follows->m_WorldBox.max.x, 11.0f);
  EXPECT_EQ(withCamera->m_WorldBox.min.y, 5.0f);
  // The volume is that of the 1 x 1 x 1 box and does not change when the box moves.
  EXPECT_EQ(follows->m_fVolume, 1.0f);
  m_pLevel = new CKLevel();
  m_pLevel->m_i32CurrentSector = 2;
  g_pYellowPages->m_pLevel = m_pLevel;
  // Sector 1 against the current sector 2: the next frame puts the world box back to the local one
  // instead of leaving it at x = 10.
  follows->m_u32Sector = 1;
  Frame({});
  EXPECT_EQ(follows->m_WorldBox.min.x, 0.0f) << "outside its sector the set keeps its local box";
  // The camera came from Make and is freed with the other objects, so TearDown must not find it
  // here as well.
  m_Viewport.m_pCameraNode = nullptr;  // the test's node
}

// ---- the light manager

TEST_F(LightTest, TheManagerOwnsFiveEngineLightsThatLightAtomicsOnly) {
  GfxLight* ambient = m_pManager->GetAmbientLight();
  ASSERT_NE(ambient, nullptr);
  EXPECT_EQ(GfxLightGetType(ambient), kGfxLightAmbient);
  // Compared for equality, so any further flag on the light would fail.
  EXPECT_EQ(GfxLightGetFlags(ambient), kGfxLightLightAtomics);
  for (std::uint32_t i = 0; i < 4; ++i) {
    GfxLight* light = m_pManager->GetDirectionalLight(i);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(GfxLightGetType(light), kGfxLightDirectional);
    EXPECT_EQ(GfxLightGetFlags(light), kGfxLightLightAtomics);
    // A light's direction is its frame's at axis, so two lights on one frame would always point
    // the same way.
    ASSERT_NE(GfxLightGetFrame(light), nullptr) << "each on a frame of its own";
    for (std::uint32_t j = 0; j < i; ++j)
      EXPECT_NE(GfxLightGetFrame(light), GfxLightGetFrame(m_pManager->GetDirectionalLight(j)));
    EXPECT_EQ(GfxLightGetWorld(light), m_pRenderer->m_pWorld);
  }
}

TEST_F(LightTest, ApplyingASetLoadsItsComponentsIntoTheEngineLights) {
  CLightSet* set = Set(kLightSetGlobal);
  set->m_apComponents[0]->m_Colour = {200, 100, 0, 255};
  // Opaque black marks a slot as unlit, and the matching directional light is taken out of the
  // world.
  for (int i = 1; i < 5; ++i) set->m_apComponents[i]->m_Colour = {0, 0, 0, 255};
  // Slot 0 drives the ambient light and slot i + 1 directional light i, so this direction belongs
  // to light 0.
  set->m_apComponents[1]->m_vDirection = CKVector3(0, 0, -1);
  GfxLight* ambient = m_pManager->GetAmbientLight();

  m_pManager->ApplyLightSet(set, 1);
  EXPECT_FLOAT_EQ(GfxLightGetColour(ambient)->red, 200.0f / 255.0f);
  EXPECT_FLOAT_EQ(GfxLightGetColour(ambient)->green, 100.0f / 255.0f);
  EXPECT_FLOAT_EQ(GfxLightGetColour(ambient)->alpha, 1.0f);
  // Red, green and blue differ, so the grey mark must be clear; it comes back below when the
  // ambient colour turns black.
  EXPECT_EQ(ambient->m_Object.m_Header.m_u8PrivateFlags & kGfxLightPrivateGrey, 0);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_FALSE(InWorld(m_pManager->GetDirectionalLight(i))) << "averaged: " << i;

  // One step of alpha is enough to stop the colour from counting as unlit, so light 0 returns to
  // the world.
  set->m_apComponents[1]->m_Colour = {0, 0, 0, 254};
  m_pManager->ApplyLightSet(set, 0);
  GfxLight* first = m_pManager->GetDirectionalLight(0);
  EXPECT_TRUE(InWorld(first)) << "(0, 0, 0, 254) is not opaque black";
  EXPECT_EQ(GfxFrameGetWorldMatrix(GfxLightGetFrame(first))->at.z, -1.0f) << "the direction is the frame's at axis";
  for (std::uint32_t i = 1; i < 4; ++i) EXPECT_FALSE(InWorld(m_pManager->GetDirectionalLight(i))) << i;
  EXPECT_EQ(m_pManager->m_u8CurrentLightFlag, 0);

  // Without a set the directional lights leave the world, while the ambient light stays in it and
  // turns black.
  m_pManager->ApplyLightSet(nullptr, 0);
  EXPECT_FALSE(InWorld(first));
  EXPECT_TRUE(InWorld(ambient)) << "the ambient light stays";
  EXPECT_EQ(GfxLightGetColour(ambient)->red, 0.0f);
  EXPECT_NE(ambient->m_Object.m_Header.m_u8PrivateFlags & kGfxLightPrivateGrey, 0) << "black is grey";
  EXPECT_EQ(GfxFrameGetWorldMatrix(GfxLightGetFrame(first))->at.y, 1.0f) << "no set points up";
  EXPECT_EQ(m_pManager->m_pCurrentLightSet, nullptr);
}

// An entry of the wrong kind keeps its place in the list as null, so the count still matches the
// record and later indices do not shift.
TEST_F(LightTest, TheManagerRecordListsLightSetsOfTheirKindAndChecksItsCount) {
  sgtest::ListRefs refs;
  auto* set = Make<CLightSet>();
  auto* notASet = Make<CLightComponent>();
  const KwnObjectRef a = refs.Name(set), b = refs.Name(notASet);
  auto* manager = m_pManager;
  // Renderable head: parent, light set, flags.
  kwn::KwnBytes record;
  // After the head come the count, 2, and as many references.
  record.NullRef().NullRef().U32(0).U32(2).Ref(a).Ref(b);
  ASSERT_EQ(sgtest::LoadRecord(manager, record.Data(), &refs), 1);
  ASSERT_EQ(manager->GetLightSetCount(), 2u);
  EXPECT_EQ(manager->GetLightSet(0), set);
  EXPECT_EQ(manager->GetLightSet(1), nullptr) << "a component is no light set";
  Frame({});  // a null entry is passed over

  kwn::KwnBytes tooMany;
  // The count claims 1000 entries but one reference follows. It is refused before the old list is
  // replaced, so the two entries remain.
  tooMany.NullRef().NullRef().U32(0).U32(1000).Ref(a);
  EXPECT_EQ(sgtest::LoadRecord(manager, tooMany.Data(), &refs), 0);
  EXPECT_EQ(manager->GetLightSetCount(), 2u) << "a refused record leaves the list";
  manager->ReleaseData();
  EXPECT_EQ(manager->GetLightSetCount(), 0u);
}

TEST_F(LightTest, ALightSetRecordRoundTripsAndAModeZeroLoadPreparesTheSet) {
  sgtest::ListRefs refs;
  auto* node = Make<CSGLeaf>();
  std::vector<CLightComponent*> components;
  kwn::KwnBytes record;
  // Sector, box mode, the box with its maximum corner first, then the node; the five component
  // references follow in slot order.
  record.U32(4).U32(kLightSetNodeBox).F32(2).F32(3).F32(4).F32(-2).F32(-3).F32(-4).Ref(refs.Name(node));
  for (int i = 0; i < 5; ++i) {
    // The colours start at 9 so that the reset to opaque black by the load can be seen.
    components.push_back(Component(9, 9, 9));
    record.Ref(refs.Name(components.back()));
  }
  auto* set = Make<CLightSet>();
  ASSERT_EQ(sgtest::LoadRecord(set, record.Data(), &refs), 1);
  EXPECT_EQ(set->m_u32Sector, 4u);
  EXPECT_EQ(set->GetBoxMode(), kLightSetNodeBox);
  EXPECT_EQ(set->m_LocalBox.min.z, -4.0f);
  EXPECT_EQ(set->m_pNode, node);
  EXPECT_EQ(set->m_apComponents[4], components[4]);
  EXPECT_TRUE(ColourIs(components[0]->m_Colour, 0, 0, 0, 255));
  // Loading in this mode also builds the rows, ten of them with room for ten entries each, so the
  // set can take lights at once.
  EXPECT_EQ(set->m_WeightRows.m_u32Count, 10u);
  EXPECT_EQ(set->m_LightRows.m_pRows[9].m_u32Capacity, 10u);

  ListWriter writer;
  writer.m_pRefs = &refs;
  const std::vector<std::uint8_t> saved = SaveBytes(set, kModeLevel, &writer);
  ASSERT_EQ(saved.size(), record.Data().size());
  EXPECT_EQ(std::memcmp(saved.data(), record.Data().data(), saved.size()), 0);
  // The sector is one 32-bit word, which accounts for the 4 bytes.
  EXPECT_EQ(SaveBytes(set, kModeGameFile, &writer).size(), saved.size() - 4) << "no sector outside mode 0";

  kwn::KwnBytes cut;
  // Stops inside the box, after one of its six floats.
  cut.U32(4).U32(1).F32(2);
  EXPECT_EQ(sgtest::LoadRecord(Make<CLightSet>(), cut.Data(), &refs), 0);
}

// ---- light components

TEST_F(LightTest, AnAnimatedColourLoopsOverItsPeriodDroppingTheExcess) {
  auto* component = Component(1, 2, 3);
  component->m_u32Flags |= kLightComponentAnimated;
  component->m_pColourAnimation = new LightColourAnimation();
  component->m_pColourAnimation->m_fPeriod = 2.0f;
  component->m_pColourAnimation->m_ColourKeys.AddKey(0.0f, KeyColour(0, 0, 0, 255));
  // Key times are fractions of the period, not seconds: with a period of 2 this key is reached at
  // time 2.
  component->m_pColourAnimation->m_ColourKeys.AddKey(1.0f, KeyColour(200, 100, 40, 255));
  TestClock clock(0.5f);
  // Steps of 0.5 give a quarter, a half, three quarters and the whole of 200. Time 2 equals the
  // period and still counts; the fifth step would reach 2.5 and goes to 0, not to 0.5.
  const int expectedRed[] = {50, 100, 150, 200, 0};
  for (int frame = 0; frame < 5; ++frame) {
    component->Update(&clock);
    EXPECT_EQ(component->m_Colour.r, expectedRed[frame]) << "frame " << frame + 1;
  }
  EXPECT_EQ(component->m_pColourAnimation->m_fTime, 0.0f) << "past the period time drops to 0";

  // With no period there is nothing to divide the time by, so the first key is used as it stands.
  component->m_pColourAnimation->m_fPeriod = 0.0f;
  component->m_Colour = {9, 9, 9, 9};
  component->Update(&clock);
  EXPECT_TRUE(ColourIs(component->m_Colour, 0, 0, 0, 255)) << "no period: the first key's colour";

  auto* fixed = Component(7, 8, 9);
  fixed->Update(&clock);
  EXPECT_TRUE(ColourIs(fixed->m_Colour, 7, 8, 9, 255)) << "without flag bit 3 the colour stays";
}

TEST_F(LightTest, ALightComponentRecordRoundTripsItsColourAnimation) {
  kwn::KwnBytes record;
  // Flags, the four colour bytes and two plain words, then the direction and the period. The key
  // count of 2 stands just before the keys, and each key is a time followed by a packed colour.
  record.U32(kLightComponentAnimated | kLightComponentColoured).U8(10).U8(20).U8(30).U8(40).U32(7).U32(8);
  record.F32(0).F32(-1).F32(0).F32(1.5f).U32(1).U32(2);
  record.F32(0).U32(KeyColour(1, 2, 3, 4)).F32(1).U32(KeyColour(5, 6, 7, 8));
  sgtest::ListRefs refs;
  auto* component = Make<CLightComponent>();
  ASSERT_EQ(sgtest::LoadRecord(component, record.Data(), &refs), 1);
  EXPECT_TRUE(ColourIs(component->m_Colour, 10, 20, 30, 40));
  EXPECT_EQ(component->m_u32ValueD, 8u);
  EXPECT_EQ(component->m_vDirection.y, -1.0f);
  ASSERT_NE(component->m_pColourAnimation, nullptr);
  EXPECT_EQ(component->m_pColourAnimation->m_fPeriod, 1.5f);
  EXPECT_EQ(component->m_pColourAnimation->m_ColourKeys.GetCount(), 2);
  const std::vector<std::uint8_t> saved = SaveBytes(component, kModeLevel);
  ASSERT_EQ(saved.size(), record.Data().size());
  EXPECT_EQ(std::memcmp(saved.data(), record.Data().data(), saved.size()), 0);
  // In this mode a component writes nothing, not even its flags.
  EXPECT_TRUE(SaveBytes(component, kModeGameFile).empty());

  kwn::KwnBytes cut;
  // The animated flag makes the period and keys part of the record, so ending after the direction
  // is an error.
  cut.U32(kLightComponentAnimated).U8(1).U8(2).U8(3).U8(4).U32(0).U32(0).F32(0).F32(0).F32(1);
  EXPECT_EQ(sgtest::LoadRecord(component, cut.Data(), &refs), 0) << "the period is missing";
}

// ---- light leaves

TEST_F(LightTest, AMovingLightRecentresItsBoxAndFollowsItsNodeEveryFrame) {
  // The box runs from (0, -1, 1) to (2, 1, 3) with its centre at (1, 0, 2). Recentring turns it
  // into -1 to 1 on each axis, so with the node at x = 5 the world box spans 4 to 6.
  CLightSet* set = Set(kLightSetGlobal);
  CSGLight* light = Light(0, 0, {Component(1, 1, 1)}, {set}, Box(0, -1, 1, 2, 1, 3));
  // Set before the first frame, because a light without this flag places its box once and then
  // leaves it.
  light->SetFlags(kSGLightMoving);
  Place(light, 5, 0, 0);
  Frame({light});
  EXPECT_EQ(light->m_LocalBox.max.x, 1.0f);
  EXPECT_EQ(light->m_LocalBox.min.z, -1.0f);
  EXPECT_EQ(light->m_WorldBox.max.x, 6.0f);
  EXPECT_EQ(light->m_WorldBox.min.x, 4.0f);
  Place(light, 8, 0, 0);
  Frame({light});
  // The node's x of 8 plus the half extent of 1: the local box was recentred once and not shifted
  // again.
  EXPECT_EQ(light->m_WorldBox.max.x, 9.0f);
  EXPECT_EQ(light->GetFrameStamp(), GetRenderFrameStamp());
  // One entry after two frames: the rows are emptied for each frame and do not pile up.
  EXPECT_EQ(set->m_WeightRows.m_pRows[0].m_u32Count, 1u);
}

TEST_F(LightTest, AFixedLightPlacesItsBoxOnceAndAFrozenOneStillAnimatesButAddsNothing) {
  CLightSet* set = Set(kLightSetGlobal);
  CLightComponent* pulse = Component(0, 0, 0);
  pulse->m_u32Flags |= kLightComponentAnimated;
  pulse->m_pColourAnimation = new LightColourAnimation();
  pulse->m_pColourAnimation->m_ColourKeys.AddKey(0.0f, KeyColour(0, 0, 0, 255));
  pulse->m_pColourAnimation->m_ColourKeys.AddKey(1.0f, KeyColour(100, 0, 0, 255));
  CSGLight* light = Light(0, 0, {pulse}, {set}, Box(0, 0, 0, 2, 1, 3));
  Place(light, 5, 0, 0);
  Frame({light});
  // The node moves, yet the world box must still start at 5, from the first update, and not at 50.
  Place(light, 50, 0, 0);
  Frame({light});
  EXPECT_EQ(light->m_WorldBox.min.x, 5.0f) << "placed on the first update only";
  light->SetFrozen(true);
  // The earlier frames had a step of 0, so the 0.5 found afterwards comes from this frozen frame
  // alone.
  Frame({light}, 0.5f);
  EXPECT_EQ(pulse->m_pColourAnimation->m_fTime, 0.5f) << "components run while frozen";
  // The manager emptied the row at this frame and the frozen light put nothing back.
  EXPECT_EQ(set->m_WeightRows.m_pRows[0].m_u32Count, 0u) << "a frozen light reaches no light set";
}

TEST_F(LightTest, ALightLeafRecordChecksItsCountsAndKindsAndSavesItsOwnFieldsOnly) {
  sgtest::ListRefs refs;
  CLightComponent* component = Component(1, 1, 1);
  auto* set = Make<CLightSet>();
  const KwnObjectRef c = refs.Name(component), s = refs.Name(set);
  kwn::KwnBytes head;
  // The part a light shares with other leaves: a matrix at the origin, a null reference, flags,
  // bone 255 and another null reference.
  sgtest::MatrixAt(head, 0, 0, 0).NullRef().U32(0).U8(255).NullRef();
  kwn::KwnBytes fields;
  // Channel, component count and references, the box with its maximum first, lit-object count and
  // references, then the row. Each list deliberately has the other list's kind as its second
  // entry.
  fields.U32(1).U32(2).Ref(c).Ref(s).F32(1).F32(2).F32(3).F32(-1).F32(-2).F32(-3).U32(2).Ref(s).Ref(c).U32(7);
  kwn::KwnBytes record;
  record.Append(head.Data()).Append(fields.Data());
  auto* light = Make<CSGLight>();
  ASSERT_EQ(sgtest::LoadRecord(light, record.Data(), &refs), 1);
  EXPECT_EQ(light->GetChannel(), 1u);
  EXPECT_EQ(light->GetRow(), 7u);
  ASSERT_EQ(light->GetComponentCount(), 2u);
  EXPECT_EQ(light->GetComponent(0), component);
  EXPECT_EQ(light->GetComponent(1), nullptr) << "a light set is no component";
  ASSERT_EQ(light->GetLitObjectCount(), 2u);
  EXPECT_EQ(light->GetLitObject(0), set);
  EXPECT_EQ(light->GetLitObject(1), nullptr) << "a component is no light set";
  EXPECT_EQ(light->m_LocalBox.min.y, -2.0f);
  // Components get their frame in this step and not while the record is read, so it has to follow
  // the load.
  ASSERT_EQ(light->AfterLoad(kModeLevel), 1);
  EXPECT_EQ(component->m_pFrame, light->GetFrame()) << "components move with the leaf";

  ListWriter writer;
  writer.m_pRefs = &refs;
  const std::vector<std::uint8_t> saved = SaveBytes(light, kModeLevel, &writer);
  kwn::KwnBytes expected;
  // The entries of the wrong kind were loaded as null and are therefore saved as null references;
  // the rest repeats the loaded fields.
  expected.U32(1).U32(2).Ref(c).NullRef().F32(1).F32(2).F32(3).F32(-1).F32(-2).F32(-3).U32(2).Ref(s).NullRef().U32(7);
  // The head is absent from the saved bytes, so they cannot be loaded back as a complete record
  // without it.
  ASSERT_EQ(saved.size(), expected.Data().size()) << "no leaf part";
  EXPECT_EQ(std::memcmp(saved.data(), expected.Data().data(), saved.size()), 0);

  kwn::KwnBytes empty;
  // Both counts are zero, so no references follow them and the fields close up.
  empty.Append(head.Data()).U32(0).U32(0).F32(1).F32(1).F32(1).F32(0).F32(0).F32(0).U32(0).U32(0);
  auto* bare = Make<CSGLight>();
  ASSERT_EQ(sgtest::LoadRecord(bare, empty.Data(), &refs), 1);
  EXPECT_EQ(bare->GetLitObjectCount(), 0u);
  EXPECT_EQ(bare->GetLitObjectCapacity(), 2u) << "no lit objects: the array stays as constructed";

  kwn::KwnBytes tooMany;
  // A count of 500 with a single reference behind it must make the load fail, not fill the list
  // with whatever follows.
  tooMany.Append(head.Data()).U32(0).U32(500).Ref(c);
  EXPECT_EQ(sgtest::LoadRecord(Make<CSGLight>(), tooMany.Data(), &refs), 0);
}

}  // namespace
}  // namespace lighttest
