/*
 * Pins down how an identified object reads its block and how a game element binds the object named
 * there. The fixture writes one small block into memory, loads an object from its start under a
 * chosen mode, and reports the result and the bytes consumed. Test subclasses count block reads
 * and OnLoaded calls, which shows the modes that touch the block. Tests that need a binding set
 * the reader's target before they load.
 */
#include "core/objects/identified_object.h"

#include <gtest/gtest.h>

#include "core/game/game_element.h"
#include "core/game/loc_text_base.h"
#include "core/io/stream_memory.h"

namespace {

// An identified object with one field of its own after the own block.
class CKTestIdentified : public CKIdentifiedObject {
  K_CLASS(CKTestIdentified, CKIdentifiedObject, kFamilyLogic, 400)
 public:
  // A level load enters this override twice, because the base class calls Load again with
  // kModeOwnBlock; that is why the counter moves on level loads too. The mode check keeps the
  // outer call from reading the field a second time.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override {
    const std::int32_t result = CKIdentifiedObject::Load(stream, mode);
    if (mode == kModeOwnBlock && result == 1) {
      ++blockReads;
      if (!stream->ReadValue(&m_u32Field)) return 0;
    }
    return result;
  }
  void OnLoaded() override { ++onLoadedCalls; }
  bool IsReady() override { return ready; }

  std::uint32_t m_u32Field = 0;
  int blockReads = 0;
  int onLoadedCalls = 0;
  bool ready = false;
};

class CKTestElement : public CKGameElement {
  K_CLASS(CKTestElement, CKGameElement, kFamilyLogic, 401)
};

class CKTestText : public CKLocTextBase {
  K_CLASS(CKTestText, CKLocTextBase, kFamilyLogic, 402)
};

// Being a CKObject as well as the resolver lets the reader serve as its own target, which gives
// the binding test an object that is not an identified one.
class OneObjectReader final : public CKObject, public CKReferenceReader {
  K_CLASS(OneObjectReader, CKObject, kFamilyLogic, 7)
 public:
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override { return ref == 0x1234 ? target : nullptr; }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
  CKBase* target = nullptr;
};

struct BlockFixture : ::testing::Test {
  void SetUp() override { block.Init(64, 64); }

  // Own block: i16 skip count, skipped bytes, u32 flags, then `tail`.
  void WriteBlock(std::int16_t skip, std::uint32_t flags, std::uint32_t tail) {
    CKMemoryStream out;
    out.SetAccessMode(kAccessWrite);
    ASSERT_TRUE(out.Open(&block, 0, 0));
    out.WriteValue(skip);
    // A load that skipped too few of these bytes would take them into the flags word and fail the
    // flags comparison.
    for (int i = 0; i < skip; ++i) out.WriteValue(std::uint8_t{0xEE});
    out.WriteValue(flags);
    out.WriteValue(tail);
    out.Close();
  }
  std::int32_t LoadFromStart(CKObject& object, std::uint32_t mode, std::int32_t* consumed = nullptr) {
    CKMemoryStream in;
    in.SetAccessMode(kAccessRead);
    // Google Test's ASSERT macros need a void function, so a failed open is only recorded here and
    // the load still runs.
    EXPECT_TRUE(in.Open(&block, 0, 0));
    in.SetReferenceHooks(&reader, nullptr);
    const std::int32_t result = object.Load(&in, mode);
    if (consumed) *consumed = in.Tell();
    in.Close();
    return result;
  }

  CKMemoryBlock block;
  OneObjectReader reader;
};

TEST_F(BlockFixture, OwnBlockSkipsItsCountThenTakesTheFlags) {
  const struct {
    std::int16_t skip;
    std::int32_t header;
  } cases[] = {{0, 6}, {5, 11}, {-3, 6}};
  // The header is two bytes of count, the skipped bytes and four bytes of flags: a count of 5
  // gives 2 + 5 + 4 = 11, and the subclass field brings the total to 15.
  for (const auto& c : cases) {
    WriteBlock(c.skip < 0 ? 0 : c.skip, 0x80000001u, 0xCAFEF00Du);
    if (c.skip < 0) {
      // A negative count skips nothing.
      CKMemoryStream patch;
      patch.SetAccessMode(kAccessReadWrite);
      ASSERT_TRUE(patch.Open(&block, 0, 0));
      patch.WriteValue(c.skip);
      patch.Close();
    }
    CKTestIdentified object;
    std::int32_t consumed = 0;
    EXPECT_EQ(LoadFromStart(object, kModeOwnBlock, &consumed), 1) << c.skip;
    EXPECT_EQ(consumed, c.header + 4) << c.skip;
    EXPECT_EQ(object.GetFlags(), 0x80000001u);
    EXPECT_TRUE(object.IsLoaded());
    EXPECT_EQ(object.m_u32Field, 0xCAFEF00Du) << c.skip;
  }
}

TEST_F(BlockFixture, LevelLoadReadsTheBlockOnlyUntilItIsMarkedLoaded) {
  CKTestIdentified object;
  WriteBlock(0, 1, 42);
  EXPECT_EQ(LoadFromStart(object, kModeLevel), 1);
  // The first load stored bit 0, so this one passes over the block yet still calls OnLoaded.
  EXPECT_EQ(LoadFromStart(object, kModeLevel), 1);
  EXPECT_EQ(object.blockReads, 1) << "a stored flags word with bit 0 keeps the block from being read again";
  EXPECT_EQ(object.onLoadedCalls, 2);


  LoadFromStart(object, kModeGameFile);
  EXPECT_EQ(object.blockReads, 2) << "the game file always reads the block";
  EXPECT_EQ(object.onLoadedCalls, 2);
  // These modes succeed without reading, so the stream position stays at 0.
  for (std::uint32_t mode : {2u, 3u, 4u, 5u, 6u}) {
    std::int32_t consumed = -1;
    EXPECT_EQ(LoadFromStart(object, mode, &consumed), 1);
    EXPECT_EQ(consumed, 0) << mode;
  }

  object.ReleaseData();
  EXPECT_TRUE(object.IsLoaded()) << "releasing keeps a loaded block";
  object.OnUnload();
  EXPECT_FALSE(object.IsLoaded());

  CKTestIdentified again;
  // With bit 0 clear in the stored flags the object does not count as loaded, so both level loads
  // read the block.
  WriteBlock(0, 0, 42);
  LoadFromStart(again, kModeLevel);
  LoadFromStart(again, kModeLevel);
  EXPECT_EQ(again.blockReads, 2);
  EXPECT_FALSE(again.IsLoaded());
}

TEST_F(BlockFixture, TruncatedBlockFailsTheLoad) {
  CKMemoryStream out;
  out.SetAccessMode(kAccessWrite);
  ASSERT_TRUE(out.Open(&block, 0, 0));
  // The count promises 20 bytes but only four follow, so the flags word is out of reach.
  out.WriteValue(std::int16_t{20});
  out.WriteValue(std::uint32_t{1});
  out.Close();
  CKTestIdentified object;
  EXPECT_EQ(LoadFromStart(object, kModeOwnBlock), 0);
  EXPECT_FALSE(object.IsLoaded());
}

TEST_F(BlockFixture, GameElementBindsTheObjectNamedInItsBlock) {
  CKTestIdentified bound;
  reader.target = &bound;
  WriteBlock(0, 1, 0x1234);
  CKTestElement element;
  EXPECT_FALSE(element.IsReady()) << "no bound object yet";
  std::int32_t consumed = 0;
  EXPECT_EQ(LoadFromStart(element, kModeLevel, &consumed), 1);
  EXPECT_EQ(consumed, 10);
  EXPECT_EQ(element.GetBoundObject(), &bound);
  EXPECT_FALSE(element.IsReady());
  // Readiness is asked of the bound object at each call, not fixed when the element loads.
  bound.ready = true;
  EXPECT_TRUE(element.IsReady());

  CKTestElement wrongKind;
  CKTestText text;
  reader.target = &text;
  EXPECT_EQ(LoadFromStart(wrongKind, kModeOwnBlock), 1);
  EXPECT_EQ(wrongKind.GetBoundObject(), &text) << "a localised text is an identified object too";
  CKTestElement notIdentified;
  // A target of the wrong kind does not fail the load: the result is still 1, but the binding
  // stays null.
  reader.target = &reader;
  EXPECT_EQ(LoadFromStart(notIdentified, kModeOwnBlock), 1);
  EXPECT_EQ(notIdentified.GetBoundObject(), nullptr) << "an object of another kind is refused";
}

TEST(IdentifiedObject, KindsAndIds) {
  CKTestIdentified object;
  CKTestElement element;
  CKTestText text;
  const struct {
    CKObject* object;
    TypeId type;
    bool kind;
  } cases[] = {
      {&object, 13068, true},  {&object, 12, true},   {&object, 7436, false}, {&element, 7436, true},
      {&element, 13068, true}, {&element, 12, true},  {&element, 28684, false}, {&text, 28684, true},
      {&text, 13068, true},    {&text, 12, true},     {&text, 7436, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.object->IsKindOf(c.type), c.kind) << c.type;
  // The qualified calls bypass virtual dispatch, so the ids belong to the base classes and not to
  // the test subclasses.
  EXPECT_EQ(MakeTypeId(element.CKGameElement::GetFamily(), element.CKGameElement::GetClassId()), 7436u);
  EXPECT_EQ(MakeTypeId(text.CKLocTextBase::GetFamily(), text.CKLocTextBase::GetClassId()), 28684u);
  EXPECT_EQ(MakeTypeId(object.CKIdentifiedObject::GetFamily(), object.CKIdentifiedObject::GetClassId()), 13068u);

  EXPECT_TRUE(object.GetUniqueId()->IsNull());
  CKUniqueId id;
  ASSERT_TRUE(id.Parse("0x1, 0x2, 0x3, 0x4"));
  EXPECT_EQ(object.SetUniqueId(&id), 0);
  EXPECT_TRUE(object.GetUniqueId()->Equals(id));
  EXPECT_EQ(element.HandleMessage(0x1234, nullptr), 1);
  EXPECT_EQ(element.Save(nullptr, 0), 1);
  EXPECT_EQ(text.Save(nullptr, 0), 1);
}

}  // namespace
