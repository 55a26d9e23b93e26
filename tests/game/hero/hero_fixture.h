/*
 * Builds hero objects for tests by writing records to bytes and loading them back through the
 * objects' own Load. MakeTeam creates the team and heroes, names each in the shared reference
 * list, then writes and loads the team record followed by one record per hero. StartAll must come
 * after it, since it runs the after-load and start calls on those objects. SaveOf goes the other
 * way, turning objects back into references through the same list.
 */
#pragma once
// A hero team and its heroes loaded from records the hero writer makes,
// references resolved through a list (the reference word is the index).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/io/stream_memory.h"
#include "core/objects/app_shell.h"
#include "core/runtime/clock.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/hero_writer.h"

namespace herotest {

class Refs : public CKReferenceReader, public CKReferenceWriter {
 public:
  // An index past the end of the list resolves to null.
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
    return ref < m_Objects.size() ? m_Objects[ref] : nullptr;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
  // The first match wins, so an object named twice is saved under its lower index; one that was
  // not named gives the null reference.
  KwnObjectRef GetObjectRef(const CKBase* object, CKUniqueId*) override {
    const auto it = std::find(m_Objects.begin(), m_Objects.end(), object);
    return it == m_Objects.end() ? kKwnNullRef : static_cast<KwnObjectRef>(it - m_Objects.begin());
  }
  const char* GetTextureName(const GfxTexture*) override { return nullptr; }
  // Entries are only appended, so an index handed out stays valid. The list does not own the
  // objects.
  KwnObjectRef Name(CKBase* object) {
    m_Objects.push_back(object);
    return static_cast<KwnObjectRef>(m_Objects.size() - 1);
  }
  std::vector<CKBase*> m_Objects;
};

// A frame clock the tests set by hand.
class TestClock : public CKClock {
 public:
  TestClock() {
    for (std::uint32_t i = 0; i < kClockChannelCount; ++i) m_afTotal[i] = m_afPrevious[i] = m_afStep[i] = 0.0f;
    m_fLastTime = -1.0f;
  }
  float GetTime() override { return 0.0f; }
  // Sets channel 0 only; the others keep the zeros from the constructor. The step is taken as
  // given, not worked out from the previous time.
  void At(float time, float step = 0.02f) {
    m_afTotal[0] = time;
    m_afStep[0] = step;
  }
};

// The bytes the hook and group bases take before the records.
constexpr std::size_t kHookBase = 24;
constexpr std::size_t kGroupBase = 36;

struct HeroFixture : ::testing::Test {
  // The heroes' planar angles use the graphics engine's roots.
  void SetUp() override {
    InitEngineOnce();
    m_pGfx = std::make_unique<playcore_test::GfxEngineScope>();
  }
  void TearDown() override {
    // Heroes go before their team, and the graphics scope last, so it is still there while their
    // destructors run.
    for (CKHkZqHero* hero : m_Heroes) delete hero;
    m_Heroes.clear();
    delete m_pTeam;
    m_pTeam = nullptr;
    m_pGfx.reset();
  }

  std::int32_t LoadFrom(CKObject& object, const kwn::Bytes& bytes) {
    // The block borrows its memory, so the bytes are copied into a member that outlives the
    // stream; the next load replaces them.
    m_Data = bytes;
    CKMemoryBlock block;
    block.Borrow(m_Data.data(), static_cast<std::int32_t>(m_Data.size()));
    CKMemoryStream in;
    in.SetAccessMode(kAccessRead);
    EXPECT_TRUE(in.Open(&block, 0, 0));
    in.SetReferenceHooks(&m_Refs, nullptr);
    const std::int32_t result = object.Load(&in, kModeLevel);
    in.Close();
    return result;
  }

  kwn::Bytes SaveOf(CKObject& object) {
    CKMemoryBlock block;
    block.Init(4096, 1024);
    CKMemoryStream out;
    out.SetAccessMode(kAccessWrite);
    EXPECT_TRUE(out.Open(&block, 0, 0));
    out.SetReferenceHooks(nullptr, &m_Refs);
    EXPECT_EQ(object.Save(&out, kModeLevel), 1);
    // The block starts larger than a small record, so the stream position, read before closing,
    // tells how many bytes to copy.
    const std::int32_t size = out.Tell();
    kwn::Bytes bytes(block.GetData(), block.GetData() + size);
    out.Close();
    return bytes;
  }

  // A team of the mode with `count` heroes (null beyond): each leads itself
  // when `leaders` says so, else follows hero 0.
  void MakeTeam(std::uint8_t mode, std::uint8_t count, std::vector<bool> leaders = {true, false, false}) {
    m_pTeam = m_MakeTeam ? m_MakeTeam() : new CKGrpZqHero();
    // The team and heroes are all named before any record is written, because the team record
    // lists the heroes and each hero record points back to the team.
    m_TeamRef = m_Refs.Name(m_pTeam);
    for (std::uint8_t i = 0; i < count; ++i) {
      m_Heroes.push_back(m_MakeHero ? m_MakeHero() : new CKHkZqHero());
      m_HeroRefs.push_back(m_Refs.Name(m_Heroes.back()));
    }
    herow::TeamSpec team;
    team.m_u8Mode = mode;
    team.m_Heroes = m_HeroRefs;
    kwn::KwnBytes teamBytes;
    herow::WriteTeam(teamBytes, team);
    m_TeamBytes = teamBytes.Take();
    ASSERT_EQ(LoadFrom(*m_pTeam, m_TeamBytes), 1);
    for (std::uint8_t i = 0; i < count; ++i) {
      // A missing entry in `leaders` counts as false. With {true, false, false}, heroes 1 and 2
      // both get leader 0; hero 0 gets 0 either way.
      herow::HeroSpec spec = Spec(mode, i, i < leaders.size() && leaders[i] ? i : 0);
      kwn::KwnBytes bytes;
      herow::WriteHero(bytes, spec);
      m_HeroBytes.push_back(bytes.Take());
      ASSERT_EQ(LoadFrom(*m_Heroes[i], m_HeroBytes.back()), 1) << "hero " << int(i);
    }
  }

  herow::HeroSpec Spec(std::uint8_t mode, std::uint8_t index, std::uint8_t leader) {
    herow::HeroSpec spec;
    spec.m_Team = m_TeamRef;
    spec.m_u8Mode = mode;
    spec.m_u8TeamIndex = index;
    spec.m_u8LeaderIndex = leader;
    // Only a hero that leads itself gets a slot, its own index: hero 1 under leader 0 gets 255.
    spec.m_u8PlayerSlot = index == leader ? index : 255;
    spec.m_Start.m_vPosition = CKVector3{1.0f * index, 0.0f, 2.0f};
    spec.m_Start.m_vDirection = CKVector3{0.0f, 0.0f, 1.0f};
    spec.m_Start.m_u8LeaderIndex = leader;
    spec.m_Start.m_u8PlayerSlot = spec.m_u8PlayerSlot;
    spec.m_TuningValues = {{5, -9.8f}, {12, 0.4f}, {36, 1.6f}, {77, 2.0f}, {78, 50.0f}, {19, 0.3f}};
    spec.m_TuningBytes = {{1, 1}};
    return spec;
  }

  // After load, set-up and the first restart, as the object-life service runs them.
  void StartAll() {
    // Every object finishes AfterLoad before the first OnStart, the team ahead of its heroes;
    // leaders are sorted once all have started.
    ASSERT_EQ(m_pTeam->AfterLoad(kModeLevel), 1);
    for (CKHkZqHero* hero : m_Heroes) ASSERT_EQ(hero->AfterLoad(kModeLevel), 1);
    m_pTeam->OnStart();
    for (CKHkZqHero* hero : m_Heroes) hero->OnStart();
    m_pTeam->SortLeaders();
  }

  std::unique_ptr<playcore_test::GfxEngineScope> m_pGfx;
  Refs m_Refs;
  kwn::Bytes m_Data;
  // When set before MakeTeam, these two make the objects, so a test can supply derived classes.
  CKHkZqHero* (*m_MakeHero)() = nullptr;
  CKGrpZqHero* (*m_MakeTeam)() = nullptr;
  CKGrpZqHero* m_pTeam = nullptr;
  KwnObjectRef m_TeamRef = kKwnNullRef;
  std::vector<CKHkZqHero*> m_Heroes;
  // Runs parallel to m_Heroes: the same index gives a hero and its reference.
  std::vector<KwnObjectRef> m_HeroRefs;
  kwn::Bytes m_TeamBytes;
  std::vector<kwn::Bytes> m_HeroBytes;
};

}  // namespace herotest
