// The renderer's passes (ordering rules and per-object states, watched
// through a recording render-state interface), its render-state stack,
// frame stamp and Load record.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/io/stream.h"
#include "core/io/stream_memory.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/engine.h"
#include "render/render_managers.h"
#include "render/render_pass.h"
#include "render/renderable.h"
#include "render/renderer.h"
#include "tests/support/kwn_writer.h"

namespace {

// The engine's render states as the passes set them, in order.
std::vector<std::pair<std::int32_t, std::uint32_t>> g_recorded;
// Holds the latest value of each state, so what a pass reads back through RecordGet agrees with
// what was set. A state not set yet reads as 0, because the map inserts a zero on first access.
std::map<std::int32_t, std::uint32_t> g_states;
// Keeps both views of a set: the ordered log shows redundant sets, which the map alone would hide.
// The answer 1 reports success to the caller.
std::int32_t RecordSet(std::int32_t state, std::intptr_t value) {
  g_recorded.emplace_back(state, static_cast<std::uint32_t>(value));
  g_states[state] = static_cast<std::uint32_t>(value);
  return 1;
}
// Writes 32 bits through the untyped pointer, so the caller's variable must be at least that wide.
std::int32_t RecordGet(std::int32_t state, void* out) {
  *static_cast<std::uint32_t*>(out) = g_states[state];
  return 1;
}

std::vector<std::string> g_drawn;

// A renderable whose sort depth and blend settings are plain fields, so that a test decides what
// the passes get to see. Drawing leaves only its name in g_drawn, which makes the draw order
// comparable as a list of strings.
class TestRenderable : public CKRenderable {
  K_CLASS(TestRenderable, CKRenderable, kFamilyGraphics, 1901)
 public:
  TestRenderable() = default;
  // The pass index goes straight into the render flags, the same word that carries
  // kRenderQueuedInHierarchy while the object is queued. The parent is only pointed to and must
  // outlive the queueing.
  TestRenderable(const char* name, std::uint32_t pass, float depth, TestRenderable* parent = nullptr)
      : m_Name(name), m_fDepth(depth) {
    m_u32RenderFlags = pass;
    m_pParentRenderable = parent;
  }
  // Ignores the depth kind it is asked for and hands out the depth given to the constructor, so
  // the expected order follows from the test's own numbers.
  void SetPassDepth(std::uint32_t) override { m_fPassDepth = m_fDepth; }
  void GetBlendSettings(std::uint8_t* translucent, std::uint8_t* alpha, std::uint8_t* alphaTest,
                        std::uint32_t* blendMode) override {
    *translucent = m_u8Translucent;
    *alpha = m_u8Alpha;
    *alphaTest = m_u8AlphaTest;
    *blendMode = m_u32Blend;
  }
  void Draw(CKClock*) override { g_drawn.push_back(m_Name); }

  std::string m_Name;
  float m_fDepth = 0.0f;
  std::uint8_t m_u8Translucent = 0, m_u8Alpha = 255, m_u8AlphaTest = 0;
  std::uint32_t m_u32Blend = 0;
};

class RendererTest : public ::testing::Test {
 protected:
  // Init, open and start must come in this order. The recording functions go into the device after
  // the start and before the passes exist. The logs are cleared last, so that nothing set during
  // the setup shows up in a test's expectations.
  void SetUp() override {
    GfxEngineSetDeviceDriver(nullptr);
    void* window = nullptr;
    ASSERT_EQ(GfxEngineInit(nullptr, 0, 0), 1);
    ASSERT_EQ(GfxEngineOpen(&window), 1);
    ASSERT_EQ(GfxEngineStart(), 1);
    GfxEngineGetGlobals()->m_Device.m_pfnSetRenderState = &RecordSet;
    GfxEngineGetGlobals()->m_Device.m_pfnGetRenderState = &RecordGet;
    ASSERT_TRUE(CreateRenderPasses(m_apPasses));
    g_recorded.clear();
    g_states.clear();
    g_drawn.clear();
  }
  // Undoes SetUp backwards: the passes go while the engine is still started.
  void TearDown() override {
    DestroyRenderPasses(m_apPasses);
    GfxEngineStop();
    GfxEngineClose();
    GfxEngineTerm();
  }
  // Draws one pass and answers the names in draw order. It also checks that drawing empties the
  // pass, which the tests rely on when they queue into the same pass again or let their local
  // objects go out of scope.
  std::vector<std::string> DrawPass(std::uint32_t index) {
    g_drawn.clear();
    m_apPasses[index]->Draw(nullptr);
    EXPECT_TRUE(m_apPasses[index]->IsEmpty());
    return g_drawn;
  }
  // Picks the values set for one state out of the log, in order and with repeats, so a redundant
  // set makes the list longer.
  std::vector<std::uint32_t> Recorded(std::int32_t state) const {
    std::vector<std::uint32_t> values;
    for (const auto& [s, v] : g_recorded)
      if (s == state) values.push_back(v);
    return values;
  }
  CRenderPass* m_apPasses[kRenderPassCount] = {};
};

TEST_F(RendererTest, PassesOrderTheirObjectsByKind) {
  // Front passes draw the last added first; sorted ones by decreasing depth,
  // equal depths in the order added.
  TestRenderable a("a", 5, 1.0f), b("b", 5, 9.0f);
  QueueInRenderPass(m_apPasses, &a);
  QueueInRenderPass(m_apPasses, &b);
  EXPECT_EQ(DrawPass(5), (std::vector<std::string>{"b", "a"}));

  TestRenderable s1("s1", 8, 2.0f), s2("s2", 8, 5.0f), s3("s3", 8, 2.0f), s4("s4", 8, 2.0f);
  for (TestRenderable* r : {&s1, &s2, &s3, &s4}) QueueInRenderPass(m_apPasses, r);
  // s2 leads with depth 5. The other three tie at 2 and keep the order s1, s3, s4; a sort that put
  // a new equal in front would reverse them.
  EXPECT_EQ(DrawPass(8), (std::vector<std::string>{"s2", "s1", "s3", "s4"}));

  // Hierarchical: a child goes right after its queued parent in the same
  // pass; one whose parent is in another pass goes by depth.
  TestRenderable p1("p1", 9, 10.0f), p2("p2", 9, 4.0f), other("other", 12, 8.0f);
  TestRenderable c1("c1", 9, 0.0f, &p1), g1("g1", 9, 0.0f, &c1), c2("c2", 9, 6.0f, &other);
  // g1 and c1 are queued before their parents, so their place can't come from the queueing order.
  // Their depth of 0 would put them last if they were sorted by depth. c2 has its parent in pass
  // 12 and goes by its own depth: 6 falls between p1 with 10 and p2 with 4.
  for (TestRenderable* r : {&g1, &c1, &p1, &p2, &c2, &other}) QueueInRenderPass(m_apPasses, r);
  EXPECT_EQ(DrawPass(9), (std::vector<std::string>{"p1", "c1", "g1", "c2", "p2"}));
  EXPECT_EQ(p1.m_u32RenderFlags & kRenderQueuedInHierarchy, 0u) << "drawn objects are no longer queued";
  EXPECT_EQ(DrawPass(12), (std::vector<std::string>{"other"}));
}

TEST_F(RendererTest, DeepOrCyclicAncestryFallsBackToDepthOrder) {
  // A chain of 11 ancestors is deeper than the buckets: the child goes by depth.
  std::vector<TestRenderable> chain(11);
  // The vector has its full size from the start, so the parent pointers into it stay valid. The
  // chain itself is not queued; it just gives the walk up from the child something to climb.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    chain[i].m_u32RenderFlags = 9;
    chain[i].m_pParentRenderable = i > 0 ? &chain[i - 1] : nullptr;
  }
  TestRenderable deep("deep", 9, 3.0f, &chain.back());
  TestRenderable root("root", 9, 5.0f), tail("tail", 9, 1.0f);
  QueueInRenderPass(m_apPasses, &root);
  QueueInRenderPass(m_apPasses, &tail);
  QueueInRenderPass(m_apPasses, &deep);
  // Depth 3 puts the child between 5 and 1, as if it had no parent.
  EXPECT_EQ(DrawPass(9), (std::vector<std::string>{"root", "deep", "tail"}));

  // Two objects that name each other as parent: the walk ends at the repeat.
  TestRenderable x("x", 9, 2.0f), y("y", 9, 7.0f);
  // Following these pointers without noticing the repeat would not end. Both then go by depth, 7
  // before 2.
  x.m_pParentRenderable = &y;
  y.m_pParentRenderable = &x;
  QueueInRenderPass(m_apPasses, &x);
  QueueInRenderPass(m_apPasses, &y);
  EXPECT_EQ(DrawPass(9), (std::vector<std::string>{"y", "x"}));

  // Indexes 23 to 31 name no pass.
  TestRenderable nowhere("nowhere", 27, 0.0f);
  // A refused object must stay unlinked as well, hence the look at its next pointer.
  EXPECT_FALSE(QueueInRenderPass(m_apPasses, &nowhere));
  EXPECT_EQ(nowhere.m_pNextInPass, nullptr);
}

TEST_F(RendererTest, PerObjectStatesAreSetOnlyOnChange) {
  // One object's settings and the states expected from them. The reference list holds each set in
  // order, so it shows both the value and that nothing was set twice.
  struct Case {
    const char* m_szWhat;
    std::uint32_t m_u32Pass;
    std::uint8_t m_u8Translucent, m_u8Alpha, m_u8AlphaTest;
    std::uint32_t m_u32Blend;
    std::uint32_t m_u32DepthWrite;            // while the object draws
    std::vector<std::uint32_t> m_AlphaRefs;  // Begin's 200, then the object's
  } cases[] = {
      {"translucent, alpha 255: no depth write", 11, 1, 255, 0, 1, 0, {200}},
      {"translucent, alpha 254: writes depth", 11, 1, 254, 0, 1, 1, {200}},
      {"blend mode 2: no depth write", 11, 0, 200, 0, 2, 0, {200}},
      {"alpha test at 128: reference 100", 11, 0, 128, 1, 1, 1, {200, 100}},
      {"opaque pass: no per-object states", 5, 1, 128, 1, 2, 1, {200}},
  };
  // The log is cleared for each case, while g_states carries over from the case before. A pass
  // therefore has to set its own starting values for the expectations to hold.
  for (const Case& c : cases) {
    g_recorded.clear();
    TestRenderable r("r", c.m_u32Pass, 0.0f);
    r.m_u8Translucent = c.m_u8Translucent;
    r.m_u8Alpha = c.m_u8Alpha;
    r.m_u8AlphaTest = c.m_u8AlphaTest;
    r.m_u32Blend = c.m_u32Blend;
    QueueInRenderPass(m_apPasses, &r);
    DrawPass(c.m_u32Pass);
    // The pass held a single object, so the value left behind after the draw is taken as the one
    // it was drawn with.
    EXPECT_EQ(g_states[kGfxRenderStateZWriteEnable], c.m_u32DepthWrite) << c.m_szWhat;
    // The expected references fit alpha * 200 / 255: alpha 128 gives 100.39, cut to 100, and alpha
    // 51 further down gives exactly 40.
    EXPECT_EQ(Recorded(kGfxRenderStateAlphaTestFunctionRef), c.m_AlphaRefs) << c.m_szWhat;
  }

  // Two objects of the same settings: the second sets nothing of its own.
  TestRenderable first("first", 11, 1.0f), second("second", 11, 2.0f);
  for (TestRenderable* r : {&first, &second}) {
    r->m_u32Blend = 3;
    r->m_u8AlphaTest = 1;
    r->m_u8Alpha = 51;
    QueueInRenderPass(m_apPasses, r);
  }
  g_recorded.clear();
  DrawPass(11);
  // Two entries mean one set at the start and one for the first object. A third would mean that
  // the second object repeated settings already in force.
  EXPECT_EQ(Recorded(kGfxRenderStateSrcBlend), (std::vector<std::uint32_t>{5, 1})) << "Begin's, then mode 3 once";
  EXPECT_EQ(Recorded(kGfxRenderStateDestBlend), (std::vector<std::uint32_t>{6, 4}));
  EXPECT_EQ(Recorded(kGfxRenderStateAlphaTestFunctionRef), (std::vector<std::uint32_t>{200, 40}));
  EXPECT_EQ(GfxD3D9GetAlphaBlendEnable(), 1);
}

TEST_F(RendererTest, StateStackRefusesThe21stPushAndPopSetsOnlyWhatDiffers) {
  CRenderer renderer;
  // The states are written into the map directly, not through RecordSet, so they count as the
  // device's current values without entering the log.
  g_states[kGfxRenderStateZWriteEnable] = 1;
  g_states[kGfxRenderStateCullMode] = 2;
  renderer.PushRenderStates();
  // Stands for someone changing a state between push and pop. Depth write stays at 1, so the pop
  // has just the cull mode to put back to 2.
  g_states[kGfxRenderStateCullMode] = 1;
  g_recorded.clear();
  renderer.PopRenderStates();
  EXPECT_EQ(g_recorded, (std::vector<std::pair<std::int32_t, std::uint32_t>>{{kGfxRenderStateCullMode, 2}}));

  // The 21st push stores nothing but is still remembered. Its pop is absorbed at depth 20, and the
  // next one takes the depth to 19, so nested push and pop pairs stay matched even beyond the
  // limit.
  for (int i = 0; i < 21; ++i) renderer.PushRenderStates();
  EXPECT_EQ(renderer.GetStateDepth(), 20u);
  renderer.PopRenderStates();  // the refused push's pop
  EXPECT_EQ(renderer.GetStateDepth(), 20u);
  renderer.PopRenderStates();
  EXPECT_EQ(renderer.GetStateDepth(), 19u);
}

// The stamp is shared by the whole program, so the test winds it forward to a known value first.
// From 0xFFFD the first advance gives 0xFFFE; the second passes over 0xFFFF and 0 and lands on 1.
TEST_F(RendererTest, FrameStampSkipsZeroAndFFFF) {
  while (GetRenderFrameStamp() != 0xFFFD) AdvanceRenderFrameStamp();
  std::vector<std::uint16_t> seen;
  for (int i = 0; i < 4; ++i) seen.push_back(AdvanceRenderFrameStamp());
  EXPECT_EQ(seen, (std::vector<std::uint16_t>{0xFFFE, 1, 2, 3}));
}

// Resolves reference k to object k of a table.
struct TableReader : CKReferenceReader {
  std::vector<CKBase*> m_Objects;
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
    // A reference past the end of the table resolves to null, which is how the null entry in the
    // record comes out.
    return ref < m_Objects.size() ? m_Objects[ref] : nullptr;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
};

TEST_F(RendererTest, LoadListsRenderablesLastFirstAndSkipsTheRest) {
  CRenderer renderer;
  TestRenderable a("a", 5, 0.0f), b("b", 5, 0.0f);
  CLightSet notRenderable;
  TableReader reader;
  reader.m_Objects = {&a, &b, &notRenderable};
  kwn::KwnBytes record;
  // The flags 0x2E are binary 101110. Clearing bits 1 to 3 takes away 0x0E and leaves the 0x20
  // checked below.
  record.NullRef().NullRef().U8(1).U8(2).U8(3).U8(4).F32(0.5f).U32(0x2E);
  // Five references follow the count: a, null, the light set, b, and a again. The null and the
  // light set are passed over, b goes in front of a, and the second a is dropped.
  record.U32(5).U32(0).U32(kKwnNullRef).U32(2).U32(1).U32(0);
  kwn::Bytes bytes = record.Take();
  CKMemoryBlock block;
  // The block borrows the bytes instead of owning them. They are declared before the block and the
  // stream, and so outlive both.
  block.Borrow(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  CKMemoryStream stream;
  ASSERT_TRUE(stream.Open(&block, 0, 0));
  stream.SetReferenceHooks(&reader, nullptr);
  ASSERT_EQ(renderer.Load(&stream, kModeLevel), 1);
  EXPECT_EQ(renderer.m_u32Flags, 0x20u) << "bits 1 to 3 are cleared";
  EXPECT_FLOAT_EQ(renderer.m_fLevelValue, 0.5f);
  std::vector<CKRenderable*> listed;
  for (CKPtrListNode* node = renderer.GetRenderables().m_pHead; node != nullptr; node = node->m_pNext)
    listed.push_back(static_cast<CKRenderable*>(node->m_pValue));
  EXPECT_EQ(listed, (std::vector<CKRenderable*>{&b, &a})) << "no duplicates; the last added is first";
  stream.Close();
}

}  // namespace
