#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/core/chunk.h"
#include "gfx/world/atomic.h"
#include "gfx/world/particles/particle_standard.h"
#include "tests/gfx/world/particles/particle_test_support.h"

namespace {

using prttest::Bytes;
using prttest::GetWord;
using prttest::PutReal;
using prttest::PutWord;

class ParticleStreamTest : public prttest::ParticleTest {
 protected:
  void TearDown() override {
    for (GfxAtomic* atomic : m_Atomics) GfxAtomicDestroy(atomic);
    ParticleTest::TearDown();
  }
  GfxAtomic* NewAtomic() {
    GfxAtomic* atomic = GfxAtomicCreate();
    EXPECT_NE(atomic, nullptr);
    m_Atomics.push_back(atomic);
    return atomic;
  }
  // An atomic with n emitters of the small classes (emitter 0, 1, 2, 6;
  // particle 0, 1).
  GfxAtomic* SmallEmitters(std::int32_t n) {
    if (m_pSmall == nullptr) {
      MakeClasses({0, 1, 2, 6}, {40, 172, 64, 52}, {0, 1}, {16, 12}, &m_pSmall, &m_pSmallParticles);
    }
    GfxAtomic* atomic = NewAtomic();
    for (std::int32_t i = 0; i < n; ++i) {
      PrtEmitter* emitter = MakeEmitter(m_pSmall, m_pSmallParticles, 8);
      Record<PrtStdEmitter>(emitter, kPrtEmitterPropStandard)->m_i32Seed = 100 + i;
      PrtAtomicAddEmitter(atomic, emitter);
    }
    return atomic;
  }
  static void Chunk(Bytes& out, std::uint32_t type, const Bytes& payload) {
    PutWord(out, type);
    PutWord(out, static_cast<std::uint32_t>(payload.size()));
    PutWord(out, GfxChunkStampEncode(kGfxChunkLibraryVersion, kGfxChunkLibraryBuild));
    out.insert(out.end(), payload.begin(), payload.end());
  }
  static Bytes Table(std::uint32_t id, const std::vector<std::int32_t>& ids, const std::vector<std::int32_t>& sizes) {
    Bytes payload;
    PutWord(payload, id);
    PutWord(payload, static_cast<std::uint32_t>(ids.size()));
    for (std::int32_t v : ids) PutWord(payload, static_cast<std::uint32_t>(v));
    for (std::int32_t v : sizes) PutWord(payload, static_cast<std::uint32_t>(v));
    return payload;
  }

  PrtEmitterClass* m_pSmall = nullptr;
  PrtParticleClass* m_pSmallParticles = nullptr;
  std::vector<GfxAtomic*> m_Atomics;
};

// Every standard property written, read back and written again gives the
// same bytes; the colour is packed red first.
TEST_F(ParticleStreamTest, EveryStandardPropertyRoundTrips) {
  PrtEmitterClass* ec = nullptr;
  PrtParticleClass* pc = nullptr;
  MakeClasses(prttest::kAllEmitterIds, prttest::kAllEmitterSizes, prttest::kAllParticleIds,
              prttest::kAllParticleSizes, &ec, &pc, 0x42);
  GfxAtomic* atomic = NewAtomic();
  PrtEmitter* emitter = MakeEmitter(ec, pc, 32);
  PrtAtomicAddEmitter(atomic, emitter);
  // Distinct values in every streamed field of every record.
  float next = 1.0f;
  auto fill = [&next](float* values, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) values[i] = next++;
  };
  PrtStdEmitter* s = Record<PrtStdEmitter>(emitter, kPrtEmitterPropStandard);
  s->m_i32Seed = -5;
  s->m_i32MaxParticles = 300;
  fill(&s->m_Force.x, 3);
  fill(&s->m_BoxCentre.x, 3);
  fill(&s->m_BoxHalfSize.x, 3);
  fill(&s->m_fGap, 2);
  s->m_i32PerEmission = 7;
  s->m_i32PerEmissionBias = -2;
  fill(&s->m_fSpeed, 4);
  fill(&s->m_Direction.x, 3);
  fill(&s->m_DirectionBias.x, 3);
  fill(s->m_afSize, 2);
  s->m_Colour = GfxRGBA{255, 128, 0, 64};
  fill(&s->m_fRotationSpeed, 1);
  fill(s->m_afTexCoords, 8);
  fill(&Record<PrtColourProperty>(emitter, 2)->m_afStart[0], 16);
  fill(&Record<PrtTexCoordsProperty>(emitter, 3)->m_afCorner[0][0], 16);
  fill(&Record<PrtRotationProperty>(emitter, 4)->m_fStart, 4);
  fill(&Record<PrtSizeProperty>(emitter, 5)->m_afStart[0], 8);
  PrtMatrixProperty* m = Record<PrtMatrixProperty>(emitter, 8);
  GfxMatrixSetIdentityRows(&m->m_Matrix);
  m->m_Matrix.pos = GfxV3d{4.0f, 5.0f, 6.0f};
  fill(&m->m_At.x, 12);
  m->m_i32Transform = 1;
  PrtTankRecord* t = Record<PrtTankRecord>(emitter, 6);
  t->m_u32UpdateMask = 0x12345678;
  t->m_u32EmitMask = 0x9ABCDEF0;
  t->m_i32SrcBlend = 5;
  t->m_i32DstBlend = 6;
  t->m_i32VertexAlpha = 0;

  const Bytes first = WriteExtension(atomic);
  ASSERT_EQ(static_cast<std::int32_t>(first.size()), PrtAtomicExtStreamGetSize(atomic, 0, 0));
  EXPECT_EQ(GetWord(first, 0), 0x3000001u);
  // Count word, five words, two tables of eight entries, two class chunks,
  // then the standard record whose packed colour follows its 112 bytes.
  const std::size_t standard = 4 + 20 + 2 * (12 + 8 + 64) + 2 * 20;
  EXPECT_EQ(GetWord(first, standard + 112), 0xFF800040u);

  GfxAtomic* copy = NewAtomic();
  EXPECT_EQ(ReadExtension(copy, first, static_cast<std::uint32_t>(first.size())), first.size());
  ASSERT_EQ(CountEmitters(copy), 1);
  EXPECT_EQ(copy->m_pfnRender, PrtAtomicRenderEmitters);
  PrtEmitter* read = PrtAtomicGetEmitters(copy);
  EXPECT_EQ(read->m_u32Flags, emitter->m_u32Flags | kPrtEmitterFromStream);
  EXPECT_EQ(read->m_i32ParticlesPerBatch, 32);
  EXPECT_EQ(Record<PrtStdEmitter>(read, 1)->m_Colour.m_u8Green, 128);
  read->m_u32Flags = emitter->m_u32Flags;
  EXPECT_EQ(WriteExtension(copy), first);
}

// Without emitters no chunk is written; a count word of 0x3000000 reads an
// atomic without emitters whose render callback is left alone.
TEST_F(ParticleStreamTest, NoEmittersNoChunk) {
  GfxAtomic* atomic = NewAtomic();
  EXPECT_EQ(PrtAtomicExtStreamGetSize(atomic, 0, 0), 0);
  EXPECT_TRUE(WriteExtension(atomic).empty());
  const GfxAtomicRenderCallback before = atomic->m_pfnRender;
  Bytes payload;
  PutWord(payload, 0x3000000u);
  EXPECT_EQ(ReadExtension(atomic, payload, 4), 4u);
  EXPECT_EQ(CountEmitters(atomic), 0);
  EXPECT_EQ(atomic->m_pfnRender, before);
}

// Two emitters of one table and class read back sharing them.
TEST_F(ParticleStreamTest, OneTableSharedByTwoEmitters) {
  const Bytes bytes = WriteExtension(SmallEmitters(2));
  GfxAtomic* copy = NewAtomic();
  ReadExtension(copy, bytes, static_cast<std::uint32_t>(bytes.size()));
  ASSERT_EQ(CountEmitters(copy), 2);
  PrtEmitter* last = PrtAtomicGetEmitters(copy);
  EXPECT_EQ(last->m_pClass, last->m_pNext->m_pClass);
  EXPECT_EQ(last->m_pClass->m_pTable, last->m_pNext->m_pClass->m_pTable);
  EXPECT_EQ(last->m_pClass, m_pSmall) << "the listed class of that table is used";
  EXPECT_EQ(Record<PrtStdEmitter>(last->m_pNext, 1)->m_i32Seed, 100);
  EXPECT_EQ(Record<PrtStdEmitter>(last, 1)->m_i32Seed, 101);
}

// A version-2 stream: the standard record grows from 168 to 172 bytes in the
// table and is read without the rotation-speed word.
TEST_F(ParticleStreamTest, VersionTwoTablesAreFixedUp) {
  Bytes payload;
  PutWord(payload, 0x2000001u);
  for (std::uint32_t word : {0x55u, 0x7Fu, 0x55u, 8u, 1u}) PutWord(payload, word);
  Chunk(payload, 0x25, Table(0x700, {0, 1}, {16, 12}));
  Chunk(payload, 0x25, Table(0x701, {0, 1, 2}, {40, 168, 64}));
  Bytes particleClass;
  PutWord(particleClass, 0x55);
  PutWord(particleClass, 0x700);
  Chunk(payload, 0x25, particleClass);
  Bytes emitterClass;
  PutWord(emitterClass, 0x55);
  PutWord(emitterClass, 0x701);
  Chunk(payload, 0x25, emitterClass);
  PutWord(payload, 9);    // seed
  PutWord(payload, 50);   // maximum particles
  for (int i = 0; i < 25; ++i) PutWord(payload, 0);  // force .. direction bias, size
  PutWord(payload, 0);    // colour bytes
  PutWord(payload, 0x01020304u);
  for (int i = 0; i < 8; ++i) PutReal(payload, 0.0f);
  PutWord(payload, 0);    // no texture; no rotation speed before version 3
  for (int i = 0; i < 16; ++i) PutReal(payload, static_cast<float>(i + 1));

  GfxAtomic* atomic = NewAtomic();
  EXPECT_EQ(ReadExtension(atomic, payload, static_cast<std::uint32_t>(payload.size())), payload.size());
  ASSERT_EQ(CountEmitters(atomic), 1);
  PrtEmitter* emitter = PrtAtomicGetEmitters(atomic);
  const PrtPropertyTable* table = emitter->m_pClass->m_pTable;
  EXPECT_EQ(table->m_u32Id, 0x701u);
  EXPECT_EQ(table->m_pi32Sizes[1], 172);
  EXPECT_EQ(table->m_pi32AlignedSizes[1], 172);
  EXPECT_EQ(table->m_pi32AlignedSizes[3], 40 + 172 + 64) << "later offsets move by 4";
  const PrtStdEmitter* s = Record<PrtStdEmitter>(emitter, 1);
  EXPECT_EQ(s->m_i32MaxParticles, 50);
  EXPECT_EQ(s->m_Colour.m_u8Red, 1);
  EXPECT_EQ(s->m_Colour.m_u8Alpha, 4);
  EXPECT_EQ(s->m_fRotationSpeed, 0.0f);
  EXPECT_EQ(Record<PrtColourProperty>(emitter, 2)->m_afStart[0], 1.0f);
  EXPECT_EQ(PrtGetStreamVersion(), 0);
}

// Bad tables and classes refuse the emitter; reading stops there and skips
// to the end of the chunk, keeping nothing of the later emitters and
// reading nothing past the chunk.
TEST_F(ParticleStreamTest, BadRecordsStopTheReadAtTheChunkEnd) {
  const Bytes good = WriteExtension(SmallEmitters(2));
  // First emitter: count word, 5 words, particle table (2 entries), emitter
  // table (4 entries), particle class, emitter class.
  constexpr std::size_t kEmitterTable = 4 + 20 + (12 + 8 + 16) + 12;
  constexpr std::size_t kCount = kEmitterTable + 4;
  constexpr std::size_t kIds = kEmitterTable + 8;
  constexpr std::size_t kSizes = kIds + 16;
  constexpr std::size_t kEmitterClass = kSizes + 16 + 20 + 12;
  struct Case {
    const char* m_pszWhat;
    std::size_t m_Offset;
    std::uint32_t m_u32Value;
    std::size_t m_Offset2;
    std::uint32_t m_u32Value2;
  };
  const Case cases[] = {
      {"negative size", kSizes + 8, static_cast<std::uint32_t>(-4), 0, 0},
      {"count too large for the chunk", kCount, 1000, 0, 0},
      {"known id smaller than its record", kSizes + 8, 60, 0, 0},
      {"emitter table not starting with id 0", kIds, 9, 0, 0},
      {"class naming an unlisted table", kEmitterClass, 0x999, kEmitterClass + 4, 0xDEAD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_pszWhat);
    Bytes bad = good;
    std::memcpy(bad.data() + c.m_Offset, &c.m_u32Value, 4);
    if (c.m_Offset2 != 0) std::memcpy(bad.data() + c.m_Offset2, &c.m_u32Value2, 4);
    bad.insert(bad.end(), {0xEE, 0xEE, 0xEE, 0xEE});  // past the chunk
    GfxAtomic* atomic = NewAtomic();
    EXPECT_EQ(ReadExtension(atomic, bad, static_cast<std::uint32_t>(good.size())), good.size());
    EXPECT_EQ(CountEmitters(atomic), 0);
  }
  EXPECT_EQ(PrtEmitterClassFind(0x999), nullptr) << "no class is made with a null table";

  // A chunk claiming far more than the data holds fails at the data's end.
  GfxAtomic* atomic = NewAtomic();
  ReadExtension(atomic, Bytes(good.begin(), good.begin() + 40), 1u << 30);
  EXPECT_EQ(CountEmitters(atomic), 0);
}

}  // namespace
