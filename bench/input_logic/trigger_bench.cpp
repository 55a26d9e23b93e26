// One trigger pass over 10,000 triggers in 100 domains (1% marked each pass,
// 100 every-frame triggers) against a loop that visits the same triggers
// without evaluating them. The counter pass_over_visit is the ratio of the
// two times measured in the same run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/ratio.h"
#include "core/objects/app_shell.h"
#include "core/io/stream_memory.h"
#include "input_logic/bind_request.h"
#include "input_logic/condition.h"
#include "input_logic/trigger.h"

namespace {

// Times evaluation of a two-level tree, a root over 100 domains of 100 triggers, whose shared
// condition never holds, so the cost is that of finding due triggers and testing them, without any
// firing. The Scene constructor wires the condition, creates the triggers and loads the domains
// from records written in memory. Pass() and Visit() both start with the same Mark(), so each
// faces the same due triggers and carries the same marking cost. One Scene serves all three
// benchmarks.
constexpr std::uint32_t kDomains = 100;
constexpr std::uint32_t kPerDomain = 100;
constexpr std::uint32_t kTriggers = kDomains * kPerDomain;
constexpr std::uint32_t kMarkedEvery = 100;     // 1% marked before each pass
constexpr std::uint32_t kEveryFrameEvery = 100;  // 100 every-frame triggers, offset from the marked ones

// A bound value source: one indirect call per read, as level objects answer.
class Source : public CKObject {
  K_CLASS(Source, CKObject, kFamilyLogic, 900)
 public:
  std::int32_t Value(std::uint32_t argument) { return m_i32Value + static_cast<std::int32_t>(argument); }
  std::int32_t m_i32Value = 0;
};

class Refs : public CKReferenceReader {
 public:
  // A reference is an index into m_Objects; one past the end resolves to null.
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
    return ref < m_Objects.size() ? m_Objects[ref] : nullptr;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
  std::vector<CKBase*> m_Objects;
};

struct Scene {
  Source m_Source;
  CKComparedData m_Bound, m_Constant;
  CKComparator m_Never;  // source value + 0 == -1: never holds, so nothing fires
  std::vector<CKTrigger*> m_Triggers;
  std::vector<CKTriggerDomain*> m_Domains;
  CKTriggerDomain* m_pRoot = nullptr;

  Scene() {
    InitEngineOnce();
    m_Bound.m_u32Flags = CKComparedData::kTypeInt;
    m_Bound.m_pObject = &m_Source;
    CKBindRequest request;
    request.BindIntGetter(&m_Source, static_cast<CKIntGetter>(&Source::Value));
    // The request serves only to produce the getter, which is stored in m_Bound before the request
    // goes out of scope.
    m_Bound.m_Getter = request.m_Getter;
    m_Constant.m_u32Flags = CKComparedData::kTypeInt | (CKComparedData::kSourceConstant << 2);
    // All bits set is -1 as a signed 32-bit integer, while the source reads 0, so equality fails
    // on every test.
    m_Constant.m_u32Value = 0xFFFFFFFFu;
    m_Never.m_u32Flags = CKComparator::kEqual << 1;
    m_Never.m_pLeft = &m_Bound;
    m_Never.m_pRight = &m_Constant;
    for (std::uint32_t i = 0; i < kTriggers; ++i) {
      auto* trigger = new CKTrigger();
      trigger->m_pCondition = &m_Never;
      // Picks index 50 of each hundred, while Mark() picks index 0, so no trigger is due for both
      // reasons and each domain has exactly two due.
      trigger->m_u8EveryFrame = i % kEveryFrameEvery == 50 ? 1 : 0;
      m_Triggers.push_back(trigger);
    }
    for (std::uint32_t d = 0; d < kDomains; ++d) {
      // Domain d takes a contiguous run: d = 2 gets triggers 200 to 299.
      std::vector<CKBase*> triggers(m_Triggers.begin() + d * kPerDomain, m_Triggers.begin() + (d + 1) * kPerDomain);
      m_Domains.push_back(MakeDomain({}, triggers));
    }
    m_pRoot = MakeDomain(std::vector<CKBase*>(m_Domains.begin(), m_Domains.end()), {});
  }
  // Domains go before the triggers they refer to. The condition and its operands are members,
  // destroyed after this body, so they outlive every trigger pointing at them.
  ~Scene() {
    for (CKTriggerDomain* domain : m_Domains) delete domain;
    delete m_pRoot;
    for (CKTrigger* trigger : m_Triggers) delete trigger;
  }

  // Writes a domain record to a memory stream, rewinds, and has a new domain load it. The order is
  // flags, child count, trigger count, child references, trigger references, then a null
  // reference. The caller owns the result.
  static CKTriggerDomain* MakeDomain(const std::vector<CKBase*>& children, const std::vector<CKBase*>& triggers) {
    Refs refs;
    CKMemoryBlock block;
    block.Init(4096, 4096);
    CKMemoryStream stream;
    stream.SetAccessMode(kAccessReadWrite);
    stream.SetReferenceHooks(&refs, nullptr);
    stream.Open(&block, 0, 0);
    stream.WriteValue(std::uint32_t{CKTriggerDomain::kActive});
    stream.WriteValue(static_cast<std::uint32_t>(children.size()));
    stream.WriteValue(static_cast<std::uint32_t>(triggers.size()));
    for (const std::vector<CKBase*>* list : {&children, &triggers})
      for (CKBase* object : *list) {
        // The size before the push is the index the object is about to get, so the number written
        // matches what Refs resolves. Numbering runs on from children into triggers.
        stream.WriteValue(static_cast<KwnObjectRef>(refs.m_Objects.size()));
        refs.m_Objects.push_back(object);
      }
    stream.WriteValue(kKwnNullRef);
    // Writing left the position at the end of the record; Load must start from its beginning.
    stream.Seek(0, kSeekStart);
    auto* domain = new CKTriggerDomain();
    domain->Load(&stream, kModeLevel);
    stream.Close();
    return domain;
  }

  void Mark() {
    for (std::uint32_t i = 0; i < kTriggers; i += kMarkedEvery) m_Triggers[i]->m_u8Marked = 1;
  }
  void Pass() {
    Mark();
    m_pRoot->Evaluate();
  }
  // The same walk, reading each trigger's bytes, evaluating nothing.
  std::uint32_t Visit() {
    // Restores the marks that the previous walk cleared; without it only the 100 every-frame
    // triggers would be due.
    Mark();
    std::uint32_t due = 0;
    for (std::uint32_t d = 0; d < m_pRoot->GetChildCount(); ++d) {
      const CKTriggerDomain* domain = m_pRoot->GetChild(d);
      if (!domain->IsActive()) continue;
      for (std::uint32_t t = 0; t < domain->GetTriggerCount(); ++t) {
        CKTrigger* trigger = domain->GetTrigger(t);
        if (!trigger->m_u8EveryFrame && !trigger->m_u8Marked) continue;
        trigger->m_u8Marked = 0;
        ++due;
      }
    }
    // With every domain active this is 200: 100 marked plus 100 every-frame.
    return due;
  }
};

Scene& TheScene() {
  // Built on the first call, outside the timed loops, then reused, so trigger state carries over
  // from one benchmark to the next.
  static Scene scene;
  return scene;
}

void BM_TriggerPass(benchmark::State& state) {
  Scene& scene = TheScene();
  for (auto _ : state) scene.Pass();
}
BENCHMARK(BM_TriggerPass)->Unit(benchmark::kMicrosecond);

void BM_TriggerVisit(benchmark::State& state) {
  Scene& scene = TheScene();
  // Consuming the count keeps the compiler from discarding the walk's result.
  for (auto _ : state) benchmark::DoNotOptimize(scene.Visit());
}
BENCHMARK(BM_TriggerVisit)->Unit(benchmark::kMicrosecond);

// Both back to back, 100 of each per iteration; the counter is pass time / visit time.
void BM_TriggerPassOverVisit(benchmark::State& state) {
  Scene& scene = TheScene();
  SetRatioCounter(state, "pass_over_visit", 100, [&] { scene.Pass(); },
                  [&] { benchmark::DoNotOptimize(scene.Visit()); });
}
BENCHMARK(BM_TriggerPassOverVisit)->Unit(benchmark::kMillisecond);

}  // namespace
