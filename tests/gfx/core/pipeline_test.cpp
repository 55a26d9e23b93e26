/*
 * Checks building, unlocking, running and destroying node pipelines, and the heap that serves
 * their packets. A pipeline is edited while locked; unlocking checks the graph and the clusters,
 * sorts the nodes and runs their init callbacks, after which it can execute. Locking it again or
 * destroying it runs the term callbacks. The test nodes share one set of callbacks that write to a
 * global trace and to the caller's RunData, and two global names choose which node fails. Errors
 * are read from a record that keeps the first one until it is read.
 */
#include "gfx/core/pipeline.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "gfx/core/pipeline_heap.h"

namespace {

using gfxtest::Memory;
using gfxtest::TakeError;

// Errors of the pipeline's own come with this module number. Common ones, such as a null argument
// or lack of memory, are stored with module 0.
constexpr std::int32_t kPipelineModule = 0x409;

// Everything the test nodes' callbacks do, in order: "init A", "pinit A",
// "config A", "body A", "pterm A=<private value>", "term A".
std::vector<std::string> g_trace;
// An empty string lets the inits succeed, because the test nodes have names. SetUp clears it, so a
// failure asked for in one test does not reach the next.
std::string g_failPipelineInit;  // name of the node whose pipeline node init fails
// Compared after the body has recorded its visit, so the failing node still appears in m_Visited.
std::string g_failBody;

// The data a test hands to the execution. The bodies reach it through the parameter block and
// change it in place, so the test reads the results from its own copy once the call returns.
struct RunData {
  std::vector<std::string> m_Visited;
  std::int32_t m_i32Value = 0;
  GfxPipeline* m_pSeenCurrent = nullptr;
};

std::string NameOf(const GfxPipelineNode* node) { return node->m_pNodeDef->m_pName; }
std::string NameOf(const GfxNodeDefinition* definition) { return definition->m_pName; }

// Private data: the node's multiplier, set from its name's first letter at
// pipeline node init.
std::int32_t* PrivateValue(GfxPipelineNode* node) { return static_cast<std::int32_t*>(node->m_pPrivateData); }

// Runs when a definition comes into use and not for each node made from it; the trace entry makes
// that difference visible next to the pinit entries.
std::int32_t NodeInit(GfxNodeDefinition* definition) {
  g_trace.push_back("init " + NameOf(definition));
  return 1;
}
void NodeTerm(GfxNodeDefinition* definition) { g_trace.push_back("term " + NameOf(definition)); }
std::int32_t PipelineNodeInit(GfxPipelineNode* node) {
  g_trace.push_back("pinit " + NameOf(node));
  // The trace entry is written first, so a failing init is still seen in the trace. On success the
  // private value follows from the letter: A gives 2, B 3, C 4, E 6.
  if (NameOf(node) == g_failPipelineInit) return 0;
  *PrivateValue(node) = node->m_pNodeDef->m_pName[0] - 'A' + 2;
  return 1;
}
// Reads the private value on purpose: the trace then shows that the node's private data was still
// there when the term ran.
void PipelineNodeTerm(GfxPipelineNode* node) {
  g_trace.push_back("pterm " + NameOf(node) + "=" + std::to_string(*PrivateValue(node)));
}
std::int32_t PipelineNodeConfig(GfxPipelineNode* node, GfxPipeline* pipeline) {
  g_trace.push_back("config " + NameOf(node));
  return pipeline->m_i32Locked == 1;  // configs run before the pipeline counts as unlocked
}

// Records its visit, multiplies the running value by its private multiplier
// and passes the data on through output 0.
std::int32_t Body(GfxPipelineNode* self, const GfxPipelineNodeParam* params) {
  auto* data = static_cast<RunData*>(params->m_pData);
  data->m_Visited.push_back(NameOf(self));
  // The added 1 makes the result depend on the order of the nodes; with multiplication alone a
  // swapped order would go unnoticed.
  data->m_i32Value = data->m_i32Value * *PrivateValue(self) + 1;
  data->m_pSeenCurrent = GfxPipelineGetCurrent();
  if (NameOf(self) == g_failBody) return 0;
  // The next body runs inside this call and its answer becomes this node's answer. That is how a
  // failure far down the chain reaches the caller of the execution. A node without outputs ends
  // the chain with success.
  return self->m_i32NumOutputs > 0 ? GfxPipelineNodeDispatch(self, 0, params) : 1;
}

// Fields not set here are zero: no clusters, a use count of 0 and not editable. Passing 0 outputs
// makes a node that can stand only at the end of a chain.
GfxNodeDefinition MakeNode(const char* name, std::int32_t outputs = 1) {
  GfxNodeDefinition definition{};
  definition.m_pName = name;
  definition.m_pfnBody = Body;
  definition.m_pfnNodeInit = NodeInit;
  definition.m_pfnNodeTerm = NodeTerm;
  definition.m_pfnPipelineNodeInit = PipelineNodeInit;
  definition.m_pfnPipelineNodeTerm = PipelineNodeTerm;
  definition.m_pfnPipelineNodeConfig = PipelineNodeConfig;
  definition.m_i32NumOutputs = outputs;
  definition.m_i32PrivateDataSize = static_cast<std::int32_t>(sizeof(std::int32_t));
  return definition;
}

// Keeps the definitions as members, so they outlive the pipelines whose nodes point at them. The
// trace and the failure names are cleared before each test, because they are globals.
struct PipelineTest : gfxtest::EngineFixture {
  void SetUp() override {
    gfxtest::EngineFixture::SetUp();
    g_trace.clear();
    g_failPipelineInit.clear();
    g_failBody.clear();
    StartEngine();
    m_A = MakeNode("A");
    m_B = MakeNode("B");
    m_C = MakeNode("C");
    m_D = MakeNode("D");
    m_Last = MakeNode("E", 0);
  }
  void TearDown() override {
    // Pipelines go before the engine does: destroying one runs callbacks and gives memory back,
    // which needs the module to be open.
    for (GfxPipeline* pipeline : m_Pipelines) GfxPipelineDestroy(pipeline);
    gfxtest::EngineFixture::TearDown();
  }
  // For pipelines whose definitions live on a test's stack.
  void Drop(GfxPipeline* pipeline) {
    // Destroying lowers the use counts inside the definitions, so it has to happen before those
    // leave the stack. Taking the pipeline off the list keeps TearDown from destroying it a second
    // time.
    GfxPipelineDestroy(pipeline);
    std::erase(m_Pipelines, pipeline);
  }
  // A new pipeline starts unlocked and refuses edits, so it is locked before a test adds nodes. It
  // is also noted for TearDown.
  GfxPipeline* NewLocked() {
    GfxPipeline* pipeline = GfxPipelineCreate();
    EXPECT_NE(pipeline, nullptr);
    m_Pipelines.push_back(pipeline);
    EXPECT_EQ(GfxPipelineLock(pipeline), pipeline);
    return pipeline;
  }
  // Unconnected nodes, one per definition, each added by its own call.
  GfxPipeline* Unconnected(std::initializer_list<GfxNodeDefinition*> definitions) {
    // Nodes named in one call are chained through their first outputs. Separate calls leave the
    // outputs at -1, which lets a test draw its own graph. The null after the definition ends the
    // argument list.
    GfxPipeline* pipeline = NewLocked();
    for (GfxNodeDefinition* definition : definitions)
      EXPECT_EQ(GfxPipelineAddNodes(pipeline, nullptr, definition, nullptr), pipeline);
    return pipeline;
  }
  GfxNodeDefinition m_A, m_B, m_C, m_D, m_Last;
  std::vector<GfxPipeline*> m_Pipelines;
};

// Lists the nodes by stored position, which a successful unlock changes into execution order.
std::vector<std::string> Names(const GfxPipeline* pipeline) {
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < pipeline->m_i32NumNodes; ++i) names.push_back(NameOf(&pipeline->m_pNodes[i]));
  return names;
}

std::vector<std::int32_t> Outputs(const GfxPipelineNode& node) {
  return std::vector<std::int32_t>(node.m_pOutputs, node.m_pOutputs + node.m_i32NumOutputs);
}

TEST_F(PipelineTest, EditingAndUnlockErrorsAreRecordedWithTheirCodes) {
  // Static, because the lambdas in the table capture nothing and can still name a static object.
  // 33 is one above the limit for clusters and for outputs.
  static GfxNodeDefinition manyClusters = MakeNode("clusters");
  manyClusters.m_i32NumClustersOfInterest = 33;
  static GfxNodeDefinition manyOutputs = MakeNode("outputs", 33);
  struct Case {
    const char* m_pWhat;
    // Answers an untyped pointer so that adding, removing, locking and unlocking fit one column;
    // each case expects null.
    std::function<void*(PipelineTest&)> m_Run;
    std::int32_t m_i32Module;
    std::int32_t m_i32Code;
  };
  const Case cases[] = {
      {"add to an unlocked pipeline",
       [](PipelineTest&) { return (void*)GfxPipelineAddNodes(GfxPipelineCreate(), nullptr, &manyOutputs, nullptr); },
       kPipelineModule, 52},
      {"unlock an unlocked pipeline", [](PipelineTest&) { return (void*)GfxPipelineUnlock(GfxPipelineCreate()); },
       kPipelineModule, 52},
      {"remove from an unlocked pipeline",
       [](PipelineTest& t) {
         // Removal needs a node that exists, so the pipeline is built and unlocked first. The
         // refusal then comes from the missing lock and not from the node.
         GfxPipeline* pipeline = t.NewLocked();
         GfxPipelineAddNodes(pipeline, nullptr, &t.m_A, nullptr);
         GfxPipelineUnlock(pipeline);
         return (void*)GfxPipelineRemoveNode(&pipeline->m_pNodes[0], pipeline);
       },
       kPipelineModule, 52},
      {"add to no pipeline", [](PipelineTest& t) { return (void*)GfxPipelineAddNodes(nullptr, nullptr, &t.m_A, nullptr); },
       0, kGfxErrorNullArgument},
      {"lock no pipeline", [](PipelineTest&) { return (void*)GfxPipelineLock(nullptr); }, 0, kGfxErrorNullArgument},
      {"33 clusters of interest",
       [](PipelineTest& t) { return (void*)GfxPipelineAddNodes(t.NewLocked(), nullptr, &manyClusters, nullptr); },
       kPipelineModule, 40},
      {"33 outputs",
       [](PipelineTest& t) { return (void*)GfxPipelineAddNodes(t.NewLocked(), nullptr, &manyOutputs, nullptr); },
       kPipelineModule, 41},
      {"65 nodes in one call",
       [](PipelineTest& t) {
         // The same definition 65 times: the limit counts nodes, not distinct definitions.
         std::vector<GfxNodeDefinition*> definitions(65, &t.m_A);
         return (void*)GfxPipelineAddNodeArray(t.NewLocked(), nullptr, definitions.data(), 65);
       },
       kPipelineModule, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_pWhat);
    // Empties the record before each case. An error left over from an earlier step would hide the
    // one expected here.
    TakeError();
    EXPECT_EQ(c.m_Run(*this), nullptr);
    const GfxError error = TakeError();
    EXPECT_EQ(error.m_i32Module, c.m_i32Module);
    EXPECT_EQ(error.m_i32Code, c.m_i32Code);
  }
  // The unlocked pipelines made by the first cases are not tracked; their records go with the module.
}

// The boundary from both sides: positions 0 to 63 are handed out in order, and the next node is
// refused with code 42. The definition has no outputs and is not chained, so nothing but the count
// can cause the refusal.
TEST_F(PipelineTest, TheSixtyFifthNodeIsRefusedAndLeavesThePipelineAsItWas) {
  GfxPipeline* pipeline = NewLocked();
  for (std::int32_t i = 0; i < 64; ++i) {
    std::int32_t index = -1;
    ASSERT_EQ(GfxPipelineAddNodes(pipeline, &index, &m_Last, nullptr), pipeline);
    EXPECT_EQ(index, i);
  }
  std::int32_t index = -7;
  EXPECT_EQ(GfxPipelineAddNodes(pipeline, &index, &m_Last, nullptr), nullptr);
  const GfxError error = TakeError();
  EXPECT_EQ(error.m_i32Module, kPipelineModule);
  EXPECT_EQ(error.m_i32Code, 42);
  EXPECT_EQ(pipeline->m_i32NumNodes, 64);
  EXPECT_EQ(index, -7) << "the out index is written only on success";
}

// Adding is all or nothing. The call fails at the third node, and B, placed before that, has to
// disappear again with A left unconnected.
TEST_F(PipelineTest, AFailedChainAddsNothing) {
  GfxPipeline* pipeline = Unconnected({&m_A});
  // E has no output to chain the next node to; B before it was already placed.
  EXPECT_EQ(GfxPipelineAddNodes(pipeline, nullptr, &m_B, &m_Last, &m_C, nullptr), nullptr);
  EXPECT_EQ(Names(pipeline), std::vector<std::string>{"A"});
  EXPECT_EQ(pipeline->m_pNodes[0].m_pOutputs[0], -1);
}

TEST_F(PipelineTest, OnlyTheFirstErrorStaysUntilRead) {
  GfxPipeline* unlocked = GfxPipelineCreate();
  m_Pipelines.push_back(unlocked);
  EXPECT_EQ(GfxPipelineUnlock(unlocked), nullptr);                    // 52
  EXPECT_EQ(GfxPipelineAddNodes(nullptr, nullptr, &m_A, nullptr), nullptr);  // 0x80000016, dropped
  GfxError error = TakeError();
  EXPECT_EQ(error.m_i32Module, kPipelineModule);
  EXPECT_EQ(error.m_i32Code, 52);
  EXPECT_EQ(GfxPipelineLock(nullptr), nullptr);
  error = TakeError();
  EXPECT_EQ(error.m_i32Module, 0);
  EXPECT_EQ(error.m_i32Code, kGfxErrorNullArgument) << "after a read the next error is kept again";
}

// Graphs built from unconnected nodes by writing their outputs while locked.
struct Edge {
  std::int32_t m_i32From;
  std::int32_t m_i32Output;
  std::int32_t m_i32To;
};

// Each case draws edges over four stored nodes and unlocks. In the diamond C leads to A and D,
// which both lead to B. Sorted, the positions are C 0, A 1, D 2, B 3, so C's outputs become {1, 2}
// and those of A and D {3, -1}. Code 34 means a second node without predecessors, 36 an entry node
// that has one, and 28 a cycle or an output that names no stored node.
TEST_F(PipelineTest, UnlockChecksAndOrdersTheGraph) {
  struct Case {
    const char* m_pWhat;
    std::vector<Edge> m_Edges;  // over stored nodes A, B, C, D (two outputs each)
    std::int32_t m_i32Entry;
    std::int32_t m_i32Error;    // 0: unlocks
    std::vector<std::string> m_Order;
    std::vector<std::vector<std::int32_t>> m_Outputs;  // after unlock, per position
  };
  const Case cases[] = {
      {"diamond entered in the middle", {{2, 0, 0}, {2, 1, 3}, {0, 0, 1}, {3, 0, 1}}, 2, 0,
       {"C", "A", "D", "B"}, {{1, 2}, {3, -1}, {3, -1}, {-1, -1}}},
      {"chain stored backwards", {{3, 0, 2}, {2, 0, 1}, {1, 1, 0}}, 3, 0,
       {"D", "C", "B", "A"}, {{1, -1}, {2, -1}, {-1, 3}, {-1, -1}}},
      {"second node without predecessors", {{0, 0, 1}, {1, 0, 2}}, 0, 34, {}, {}},
      {"entry node with a predecessor", {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 0, 0}}, 0, 36, {}, {}},
      {"cycle behind the entry", {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 0, 1}}, 0, 28, {}, {}},
      {"node that feeds itself", {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 0, 3}}, 0, 28, {}, {}},
      {"output naming no node", {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 0, 9}}, 0, 28, {}, {}},
  };
  // Two outputs each, so that a node can branch and so that the chain case can use output 1. B
  // then ends with {-1, 3}: renumbering changes the target but keeps the output slot.
  GfxNodeDefinition a = MakeNode("A", 2), b = MakeNode("B", 2), c = MakeNode("C", 2), d = MakeNode("D", 2);
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.m_pWhat);
    GfxPipeline* pipeline = Unconnected({&a, &b, &c, &d});
    for (const Edge& edge : testCase.m_Edges)
      pipeline->m_pNodes[edge.m_i32From].m_pOutputs[edge.m_i32Output] = edge.m_i32To;
    // The entry point is a stored position while the pipeline is locked, so it is set after the
    // nodes have been added.
    pipeline->m_i32EntryPoint = testCase.m_i32Entry;
    TakeError();
    GfxPipeline* result = GfxPipelineUnlock(pipeline);
    const GfxError error = TakeError();
    if (testCase.m_i32Error != 0) {
      EXPECT_EQ(result, nullptr);
      EXPECT_EQ(error.m_i32Module, kPipelineModule);
      EXPECT_EQ(error.m_i32Code, testCase.m_i32Error);
      // The sort must not touch the stored layout before the checks have passed; otherwise
      // positions a caller holds would be wrong after a failure.
      EXPECT_EQ(pipeline->m_i32Locked, 1) << "a failed unlock leaves the pipeline locked";
      EXPECT_EQ(Names(pipeline), (std::vector<std::string>{"A", "B", "C", "D"})) << "and as it was";
      Drop(pipeline);
      continue;
    }
    ASSERT_EQ(result, pipeline);
    EXPECT_EQ(pipeline->m_i32Locked, 0);
    // The entry node has no predecessors, so sorting puts it first and the entry point becomes 0
    // wherever it was stored.
    EXPECT_EQ(pipeline->m_i32EntryPoint, 0);
    EXPECT_EQ(Names(pipeline), testCase.m_Order);
    for (std::size_t p = 0; p < testCase.m_Outputs.size(); ++p)
      EXPECT_EQ(Outputs(pipeline->m_pNodes[p]), testCase.m_Outputs[p]) << "outputs renumbered at position " << p;
    // The definitions live on this test's stack and are used by the next case too, so each
    // pipeline goes before the next is built.
    Drop(pipeline);
  }
}

TEST_F(PipelineTest, AFailedUnlockCanBeMendedAndUnlockedAgain) {
  GfxPipeline* pipeline = Unconnected({&m_A, &m_B});
  ASSERT_EQ(GfxPipelineUnlock(pipeline), nullptr);  // two roots
  EXPECT_EQ(TakeError().m_i32Code, 34);
  // Joining A to B leaves B with a predecessor, so A is the one remaining root and the second
  // unlock passes.
  pipeline->m_pNodes[0].m_pOutputs[0] = 1;
  ASSERT_EQ(GfxPipelineUnlock(pipeline), pipeline);
  RunData data;
  EXPECT_EQ(GfxPipelineExecute(pipeline, &data, 1), pipeline);
  EXPECT_EQ(data.m_Visited, (std::vector<std::string>{"A", "B"}));
}

TEST_F(PipelineTest, ExecutionRunsTheNodesInOrderAndPassesTheCallersData) {
  GfxPipeline* pipeline = NewLocked();
  std::int32_t first = -1;
  ASSERT_EQ(GfxPipelineAddNodes(pipeline, &first, &m_A, &m_B, &m_C, &m_Last, nullptr), pipeline);
  EXPECT_EQ(first, 0);
  ASSERT_EQ(GfxPipelineUnlock(pipeline), pipeline);

  RunData data;
  // From 1 the value goes to 1 * 2 + 1 = 3, then 3 * 3 + 1 = 10, then 41 and at last 41 * 6 + 1 =
  // 247.
  data.m_i32Value = 1;
  EXPECT_EQ(GfxPipelineExecute(pipeline, &data, 1), pipeline);
  EXPECT_EQ(data.m_Visited, (std::vector<std::string>{"A", "B", "C", "E"}));
  // Multipliers from the private data: A 2, B 3, C 4, E 6.
  EXPECT_EQ(data.m_i32Value, (((1 * 2 + 1) * 3 + 1) * 4 + 1) * 6 + 1);
  EXPECT_EQ(data.m_pSeenCurrent, pipeline) << "the pipeline is current while it runs";
  EXPECT_EQ(GfxPipelineGetCurrent(), nullptr) << "and no longer afterwards";
}

TEST_F(PipelineTest, AOneNodePipelineCallsItsBodyOnceWithTheCallersData) {
  GfxPipeline* pipeline = NewLocked();
  ASSERT_EQ(GfxPipelineAddNodes(pipeline, nullptr, &m_Last, nullptr), pipeline);
  ASSERT_EQ(GfxPipelineUnlock(pipeline), pipeline);
  RunData data;
  // The 0 asks for no heap reset before the run; the body takes nothing from the heap, so that
  // makes no difference here.
  EXPECT_EQ(GfxPipelineExecute(pipeline, &data, 0), pipeline);
  EXPECT_EQ(data.m_Visited, std::vector<std::string>{"E"});
}

TEST_F(PipelineTest, AFailingBodyFailsTheExecution) {
  GfxPipeline* pipeline = NewLocked();
  ASSERT_EQ(GfxPipelineAddNodes(pipeline, nullptr, &m_A, &m_B, &m_Last, nullptr), pipeline);
  ASSERT_EQ(GfxPipelineUnlock(pipeline), pipeline);
  RunData data;
  // A dispatches to B, B answers 0 and A hands that on, so E is not reached. B is in the visits
  // because it records itself before failing.
  g_failBody = "B";
  EXPECT_EQ(GfxPipelineExecute(pipeline, &data, 1), nullptr) << "a later node's failure reaches the caller";
  EXPECT_EQ(data.m_Visited, (std::vector<std::string>{"A", "B"}));
  g_failBody.clear();
  // The data belongs to the test and not to the pipeline, so the visits of the failed run have to
  // be cleared by hand.
  data = RunData{};
  EXPECT_EQ(GfxPipelineExecute(pipeline, &data, 1), pipeline) << "the next execution starts afresh";
}

// Two ways of not being ready: one pipeline has a node but is still locked, the other is unlocked
// but has no nodes. Both answer null before a body is called.
TEST_F(PipelineTest, LockedOrEmptyPipelinesDoNotRun) {
  GfxPipeline* locked = Unconnected({&m_Last});
  GfxPipeline* empty = GfxPipelineCreate();
  m_Pipelines.push_back(empty);
  RunData data;
  EXPECT_EQ(GfxPipelineExecute(locked, &data, 1), nullptr);
  EXPECT_EQ(GfxPipelineExecute(empty, &data, 1), nullptr);
  EXPECT_TRUE(data.m_Visited.empty());
}

// Follows use counts over two pipelines that share A. The definition's init runs when its count
// leaves 0 and its term when the count returns to 0; the pipeline node callbacks run for each
// node. Unlocking goes from the last node to the first, locking from the first to the last.
TEST_F(PipelineTest, LockAndUnlockRunTheNodeLifeCycleOnce) {
  GfxPipeline* first = NewLocked();
  ASSERT_EQ(GfxPipelineAddNodes(first, nullptr, &m_A, &m_Last, nullptr), first);
  ASSERT_EQ(GfxPipelineUnlock(first), first);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"init E", "pinit E", "init A", "pinit A", "config E", "config A"}))
      << "from the last node to the first, then the configs";
  EXPECT_EQ(m_A.m_i32UseCount, 1);

  GfxPipeline* second = NewLocked();
  ASSERT_EQ(GfxPipelineAddNodes(second, nullptr, &m_A, nullptr), second);
  g_trace.clear();
  ASSERT_EQ(GfxPipelineUnlock(second), second);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"pinit A", "config A"})) << "the definition is in use already";
  EXPECT_EQ(m_A.m_i32UseCount, 2);

  // A's count falls from 2 to 1, so its definition stays in use and no term A appears. E was used
  // here alone and gets its term. The values 2 and 6 are the private data read during the terms.
  g_trace.clear();
  ASSERT_EQ(GfxPipelineLock(first), first);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"pterm A=2", "pterm E=6", "term E"}));
  // The private data lives only while the pipeline is unlocked; a pointer to it must not be kept
  // across a lock.
  EXPECT_EQ(first->m_pNodes[0].m_pPrivateData, nullptr);
  EXPECT_EQ(GfxPipelineLock(first), first) << "a locked pipeline is answered unchanged";
  EXPECT_EQ(g_trace.size(), 3u);

  g_trace.clear();
  // E came back to a count of 0 at the lock, so its definition is initialised anew. A is still
  // held by the second pipeline and gets only the pipeline node init.
  ASSERT_EQ(GfxPipelineUnlock(first), first);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"init E", "pinit E", "pinit A", "config E", "config A"}));
  EXPECT_EQ(m_A.m_i32UseCount, 2);
  EXPECT_EQ(m_Last.m_i32UseCount, 1);
}

TEST_F(PipelineTest, AFailedNodeInitUndoesTheInitsAlreadyDone) {
  GfxPipeline* pipeline = NewLocked();
  ASSERT_EQ(GfxPipelineAddNodes(pipeline, nullptr, &m_A, &m_B, &m_C, nullptr), pipeline);
  // The inits run from C to A, so C is complete when B fails and A has not been reached. B's
  // definition had been initialised but its node had not, so the undo runs term B without a pterm,
  // then both terms for C.
  g_failPipelineInit = "B";
  EXPECT_EQ(GfxPipelineUnlock(pipeline), nullptr);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"init C", "pinit C", "init B", "pinit B", "term B", "pterm C=4",
                                               "term C"}));
  EXPECT_EQ(m_B.m_i32UseCount, 0);
  EXPECT_EQ(m_C.m_i32UseCount, 0);
  EXPECT_EQ(pipeline->m_i32Locked, 1);

  // Still editable: the layout is the locked one.
  ASSERT_EQ(GfxPipelineAddNodes(pipeline, nullptr, &m_D, nullptr), pipeline);
  // D was added by its own call and has no predecessor. Without this edge from C at position 2 to
  // D at position 3 the unlock would find two roots.
  pipeline->m_pNodes[2].m_pOutputs[0] = 3;
  g_failPipelineInit.clear();
  ASSERT_EQ(GfxPipelineUnlock(pipeline), pipeline);
  RunData data;
  EXPECT_EQ(GfxPipelineExecute(pipeline, &data, 1), pipeline);
  EXPECT_EQ(data.m_Visited, (std::vector<std::string>{"A", "B", "C", "D"}));
}

TEST_F(PipelineTest, DestroyReleasesEveryNodeAndItsMemory) {
  NewLocked();  // keeps the record free list's block alive
  const std::int32_t liveBefore = Memory().m_i32Live;
  // Made without the NewLocked helper, so it is not on the TearDown list and the test can destroy
  // it itself.
  GfxPipeline* pipeline = GfxPipelineCreate();
  ASSERT_EQ(GfxPipelineLock(pipeline), pipeline);
  ASSERT_EQ(GfxPipelineAddNodes(pipeline, nullptr, &m_A, &m_Last, nullptr), pipeline);
  const char text[] = "settings";
  // The size counts the closing zero, so the text can be compared as a string later. Reading it
  // after the unlock shows that the data moved with its node into the unlocked layout.
  ASSERT_NE(GfxPipelineNodeSetInitializationData(&pipeline->m_pNodes[1], text, sizeof(text)), nullptr);
  ASSERT_EQ(GfxPipelineUnlock(pipeline), pipeline);
  EXPECT_STREQ(static_cast<const char*>(pipeline->m_pNodes[1].m_pInitializationData), "settings");
  g_trace.clear();
  GfxPipelineDestroy(pipeline);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"pterm A=2", "term A", "pterm E=6", "term E"}))
      << "private data is still there for the terms";
  EXPECT_EQ(m_A.m_i32UseCount, 0);
  // The count of live allocations is back at its start, so a block that was forgotten anywhere
  // between creation and destruction would show here.
  EXPECT_EQ(Memory().m_i32Live, liveBefore) << "block and initialisation data given back";
}

TEST_F(PipelineTest, DestroyingALockedPipelineDoesNotReleaseItsNodesTwice) {
  GfxPipeline* pipeline = GfxPipelineCreate();
  ASSERT_EQ(GfxPipelineLock(pipeline), pipeline);
  ASSERT_EQ(GfxPipelineAddNodes(pipeline, nullptr, &m_Last, nullptr), pipeline);
  ASSERT_EQ(GfxPipelineUnlock(pipeline), pipeline);
  // This lock runs the terms and brings the use count to 0. If the destruction ran them again, the
  // count would fall below 0 and the trace would not be empty.
  ASSERT_EQ(GfxPipelineLock(pipeline), pipeline);
  g_trace.clear();
  GfxPipelineDestroy(pipeline);
  EXPECT_TRUE(g_trace.empty()) << "the lock already ran the terms";
  EXPECT_EQ(m_Last.m_i32UseCount, 0);
}

TEST_F(PipelineTest, EditableDefinitionsGoWithTheirLastNode) {
  // Comes from the engine's allocator because the pipeline gives an editable definition back
  // itself when its last node goes. One on the stack could not be handed over in this way.
  auto* editable = static_cast<GfxNodeDefinition*>(GfxMalloc(sizeof(GfxNodeDefinition), 0));
  *editable = MakeNode("X", 1);
  editable->m_i32Editable = 1;
  NewLocked();  // keeps the record free list's block alive
  // This count already includes the definition, which is why the expected value at the end is one
  // lower and not the same.
  const std::int32_t liveBefore = Memory().m_i32Live;
  GfxPipeline* pipeline = GfxPipelineCreate();
  ASSERT_EQ(GfxPipelineLock(pipeline), pipeline);
  // Two nodes share the definition, so giving it back with the first one would leave the second
  // with a dead pointer.
  ASSERT_EQ(GfxPipelineAddNodes(pipeline, nullptr, editable, editable, nullptr), pipeline);
  ASSERT_EQ(GfxPipelineUnlock(pipeline), pipeline);
  EXPECT_EQ(editable->m_i32UseCount, 2);
  GfxPipelineDestroy(pipeline);
  EXPECT_EQ(Memory().m_i32Live, liveBefore - 1) << "the definition went once, with the second node";
}

// Stored positions close up after a removal: C moves from 2 to 1, so indices and node pointers
// taken before the call must not be used afterwards. A is not joined to C in B's place; its output
// is simply free.
TEST_F(PipelineTest, RemovingAMiddleNodeRenumbersTheRest) {
  GfxPipeline* pipeline = NewLocked();
  ASSERT_EQ(GfxPipelineAddNodes(pipeline, nullptr, &m_A, &m_B, &m_C, nullptr), pipeline);
  ASSERT_EQ(GfxPipelineNodeSetInitializationData(&pipeline->m_pNodes[1], "x", 2), &pipeline->m_pNodes[1]);
  ASSERT_EQ(GfxPipelineRemoveNode(&pipeline->m_pNodes[1], pipeline), pipeline);
  EXPECT_EQ(Names(pipeline), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(pipeline->m_pNodes[0].m_pOutputs[0], -1) << "the output that led to the removed node is free";
  EXPECT_EQ(Outputs(pipeline->m_pNodes[1]), std::vector<std::int32_t>{-1});

  // A zeroed node that belongs to no pipeline is treated as a missing argument, and the nodes of
  // the real pipeline stay as they are.
  GfxPipelineNode outsider{};
  EXPECT_EQ(GfxPipelineRemoveNode(&outsider, pipeline), nullptr) << "a node of no pipeline is refused";
  EXPECT_EQ(TakeError().m_i32Code, kGfxErrorNullArgument);
  EXPECT_EQ(pipeline->m_i32NumNodes, 2);
}

TEST_F(PipelineTest, FindNodeSearchesByNameAfterTheGivenNode) {
  GfxPipeline* pipeline = NewLocked();
  ASSERT_EQ(GfxPipelineAddNodes(pipeline, nullptr, &m_A, &m_B, &m_A, nullptr), pipeline);
  // Starts at a value that no result here has, so 0, 2 and -1 are known to have been written by
  // the calls.
  std::int32_t index = 9;
  GfxPipelineNode* found = GfxPipelineFindNode(pipeline, "A", nullptr, &index);
  EXPECT_EQ(found, &pipeline->m_pNodes[0]);
  EXPECT_EQ(index, 0);
  // Passing the last hit continues behind it, so a caller can step through nodes of one name. Null
  // starts at the first node, and a failed search sets the index to -1.
  found = GfxPipelineFindNode(pipeline, "A", found, &index);
  EXPECT_EQ(found, &pipeline->m_pNodes[2]);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(GfxPipelineFindNode(pipeline, "A", found, &index), nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(GfxPipelineFindNode(pipeline, "a", nullptr, &index), nullptr) << "names compare with case";
}

// Clusters: three definitions around a chain P -> Q -> R.
GfxClusterDefinition g_position{"position", 12, 0x10, nullptr};
GfxClusterDefinition g_colour{"colour", 4, 0x20, nullptr};

// Unlocking follows each cluster along the chain P, Q, R. A cluster that R requires must reach it
// from a node that makes it valid or that requires it itself; a node that does not list it passes
// it on. Code 29 means it may be missing on arrival, 30 that a node lists it twice, and 31 that a
// reference names no cluster.
TEST_F(PipelineTest, UnlockChecksTheClustersEachNodeNeeds) {
  GfxClusterRef positionOnly[] = {{&g_position, 0, 0}};
  GfxClusterRef positionTwice[] = {{&g_position, 0, 0}, {&g_position, 0, 0}};
  GfxClusterRef nullCluster[] = {{nullptr, 0, 0}};
  static const GfxClusterRequirement kOptional[] = {kGfxClusterOptional};
  static const GfxClusterRequirement kRequired[] = {kGfxClusterRequired};
  static const GfxClusterOutputMode kValid[] = {kGfxClusterValid};
  static const GfxClusterOutputMode kInvalid[] = {kGfxClusterInvalid};
  static const GfxClusterOutputMode kNoChange[] = {kGfxClusterNoChange};
  // The cluster columns of one definition. Null arrays with a count of 0 describe a node that
  // takes no interest in clusters.
  struct Node {
    GfxClusterRef* m_pClusters;
    std::int32_t m_i32Count;
    const GfxClusterRequirement* m_pRequirements;
    const GfxClusterOutputMode* m_pModes;
  };
  struct Case {
    const char* m_pWhat;
    Node m_Nodes[3];
    std::int32_t m_i32Error;
  };
  // The second and fourth cases differ in one point. A node that requires the cluster and leaves
  // it unchanged guarantees it to the nodes behind it. One for which it is optional may not have
  // received it, so leaving it unchanged guarantees nothing.
  const Case cases[] = {
      {"made by the first node, needed by the last",
       {{positionOnly, 1, kOptional, kValid}, {nullptr, 0, nullptr, nullptr}, {positionOnly, 1, kRequired, kValid}},
       0},
      {"passed on unchanged by a node that needs it",
       {{positionOnly, 1, kRequired, kNoChange}, {nullptr, 0, nullptr, nullptr}, {positionOnly, 1, kRequired, kValid}},
       0},
      {"dropped before a node that needs it",
       {{nullptr, 0, nullptr, nullptr}, {positionOnly, 1, kOptional, kInvalid}, {positionOnly, 1, kRequired, kValid}},
       29},
      {"passed on by a node that may lack it",
       {{nullptr, 0, nullptr, nullptr}, {positionOnly, 1, kOptional, kNoChange}, {positionOnly, 1, kRequired, kValid}},
       29},
      {"listed twice", {{nullptr, 0, nullptr, nullptr}, {positionTwice, 2, nullptr, nullptr}, {nullptr, 0, nullptr, nullptr}},
       30},
      {"null cluster", {{nullptr, 0, nullptr, nullptr}, {nullCluster, 1, nullptr, nullptr}, {nullptr, 0, nullptr, nullptr}},
       31},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.m_pWhat);
    // New definitions for each case, so use counts and cluster lists do not carry over. They leave
    // scope with the loop body, hence the Drop at its end.
    GfxNodeDefinition p = MakeNode("P"), q = MakeNode("Q"), r = MakeNode("R", 0);
    GfxNodeDefinition* definitions[] = {&p, &q, &r};
    for (int i = 0; i < 3; ++i) {
      definitions[i]->m_pClustersOfInterest = testCase.m_Nodes[i].m_pClusters;
      definitions[i]->m_i32NumClustersOfInterest = testCase.m_Nodes[i].m_i32Count;
      definitions[i]->m_pInputRequirements = testCase.m_Nodes[i].m_pRequirements;
      definitions[i]->m_pOutputClusterModes = testCase.m_Nodes[i].m_pModes;
    }
    GfxPipeline* pipeline = NewLocked();
    ASSERT_EQ(GfxPipelineAddNodes(pipeline, nullptr, &p, &q, &r, nullptr), pipeline);
    TakeError();
    GfxPipeline* result = GfxPipelineUnlock(pipeline);
    const GfxError error = TakeError();
    if (testCase.m_i32Error == 0) {
      ASSERT_EQ(result, pipeline);
      // P and R both list the cluster, yet the pipeline stores it once and both refer to that
      // entry.
      EXPECT_EQ(pipeline->m_i32NumClustersInUse, 1);
      EXPECT_EQ(pipeline->m_pClusters[0].m_pClusterDef, &g_position);
      // The references in the table carry 0, so the 0x10 seen here comes from the cluster
      // definition.
      EXPECT_EQ(pipeline->m_pClusters[0].m_u32CreationAttributes, 0x10u);
      EXPECT_EQ(pipeline->m_pNodes[2].m_ppSlotClusterRefs[0], &pipeline->m_pClusters[0]);
      // Slots are bits in a mask. The single cluster has slot 0, so the masks read 1. Q does not
      // list it, but the bit has to be set there or the data would be lost on its way to R.
      EXPECT_EQ(pipeline->m_pNodes[1].m_u32InputSlots, 1u) << "Q passes the cluster that R needs";
      EXPECT_EQ(pipeline->m_pNodes[1].m_pSlotsContinue[0], 1u);
      EXPECT_EQ(pipeline->m_pNodes[2].m_u32OwnSlots, 1u);
    } else {
      EXPECT_EQ(result, nullptr);
      EXPECT_EQ(error.m_i32Module, kPipelineModule);
      EXPECT_EQ(error.m_i32Code, testCase.m_i32Error);
    }
    Drop(pipeline);
  }
}

// Each node stays within its own limit, 32 clusters for P and one for R, so adding them succeeds.
// Only the sum of 33 distinct clusters exceeds what a 32-bit mask can hold, and the unlock refuses
// it with the same code 40.
TEST_F(PipelineTest, MoreDistinctClustersThanSlotMasksHoldAreRefused) {
  std::vector<GfxClusterDefinition> clusters(33, GfxClusterDefinition{"c", 4, 0, nullptr});
  std::vector<GfxClusterRef> first, second;
  // The references keep addresses of vector elements, so clusters has its full size from the start
  // and must not grow.
  for (std::size_t i = 0; i < 32; ++i) first.push_back({&clusters[i], 0, 0});
  second.push_back({&clusters[32], 0, 0});
  std::vector<GfxClusterOutputMode> valid(32, kGfxClusterValid);
  std::vector<GfxClusterRequirement> optional(32, kGfxClusterOptional);
  GfxNodeDefinition p = MakeNode("P"), r = MakeNode("R", 0);
  p.m_pClustersOfInterest = first.data();
  p.m_i32NumClustersOfInterest = 32;
  p.m_pInputRequirements = optional.data();
  p.m_pOutputClusterModes = valid.data();
  r.m_pClustersOfInterest = second.data();
  r.m_i32NumClustersOfInterest = 1;
  r.m_pInputRequirements = optional.data();
  GfxPipeline* pipeline = NewLocked();
  ASSERT_EQ(GfxPipelineAddNodes(pipeline, nullptr, &p, &r, nullptr), pipeline);
  EXPECT_EQ(GfxPipelineUnlock(pipeline), nullptr);
  const GfxError error = TakeError();
  EXPECT_EQ(error.m_i32Module, kPipelineModule);
  EXPECT_EQ(error.m_i32Code, 40);
  Drop(pipeline);
}

TEST_F(PipelineTest, OutOfMemoryDuringUnlockLeavesThePipelineLocked) {
  GfxPipeline* pipeline = NewLocked();
  ASSERT_EQ(GfxPipelineAddNodes(pipeline, nullptr, &m_A, &m_Last, nullptr), pipeline);
  // 0 lets the very next allocation fail and -1 lifts the limit. The empty trace shows that memory
  // is obtained before the first init, so there is nothing to undo, and the same pipeline unlocks
  // once memory is there again.
  Memory().m_i32FailAfter = 0;
  EXPECT_EQ(GfxPipelineUnlock(pipeline), nullptr);
  Memory().m_i32FailAfter = -1;
  const GfxError error = TakeError();
  EXPECT_EQ(error.m_i32Module, 0);
  EXPECT_EQ(error.m_i32Code, kGfxErrorOutOfMemory);
  EXPECT_EQ(pipeline->m_i32Locked, 1);
  EXPECT_TRUE(g_trace.empty()) << "no node was initialised";
  EXPECT_EQ(GfxPipelineUnlock(pipeline), pipeline);
}

TEST_F(PipelineTest, ModuleOpensWithItsParametersAndPacketHeap) {
  GfxPipelineParameters parameters{};
  ASSERT_EQ(GfxPipelineGetParameters(&parameters), &parameters);
  const std::int32_t expected[] = {7, 2, 5, 6, 0, 1, 1, 2, -1, 0, -1};
  for (std::int32_t i = 0; i < kGfxPipelineParameterCount; ++i) EXPECT_EQ(parameters.m_ai32Values[i], expected[i]);
  EXPECT_EQ(GfxPipelineGetMaxNodes(), 64);
  EXPECT_EQ(GfxPipelineHeapGetSize(GfxPipelineGetHeap()), 4096);

  // From here on the module is closed. Calls then answer null with the not-started code instead of
  // using freed state, and the error record itself can still be read.
  ShutDownEngine();
  EXPECT_EQ(GfxPipelineCreate(), nullptr);
  GfxError error = TakeError();
  EXPECT_EQ(error.m_i32Code, kGfxPipelineErrorNotStarted);
  EXPECT_EQ(GfxPipelineGetParameters(&parameters), nullptr);
  error = TakeError();
  EXPECT_EQ(error.m_i32Module, 0);
  EXPECT_EQ(error.m_i32Code, kGfxPipelineErrorNotStarted);
  EXPECT_EQ(GfxPipelineGetHeap(), nullptr);
}

// Runs without the fixture, so it resets the memory log and starts and ends the engine itself.
// That lets the last line check that the heap and the engine gave everything back.
TEST(PipelineHeap, AllocatesAlignedBlocksAndResetsWhenDirty) {
  const GfxMemoryFunctions functions = gfxtest::CountingFunctions();
  gfxtest::Memory() = gfxtest::MemoryLog{};
  ASSERT_EQ(GfxEngineInit(&functions, 0, 0), 1);
  GfxPipelineHeap* heap = GfxPipelineHeapCreate(100, 0x40409);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(GfxPipelineHeapGetSize(heap), 1024) << "never below 1024 bytes";
  EXPECT_FALSE(GfxPipelineHeapIsDirty(heap));
  // 600 of the 1024 bytes fit once; a second block would need 1200. The refusal is a null answer
  // and leaves the first block valid.
  void* first = GfxPipelineHeapAlloc(heap, 600);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 32, 0u);
  EXPECT_TRUE(GfxPipelineHeapIsDirty(heap));
  EXPECT_EQ(GfxPipelineHeapAlloc(heap, 600), nullptr) << "no room for a second one";
  GfxPipelineHeapReset(heap);
  EXPECT_FALSE(GfxPipelineHeapIsDirty(heap));
  // The same address again shows that a reset starts from the beginning of the same memory, so
  // pointers taken before it must no longer be used.
  EXPECT_EQ(GfxPipelineHeapAlloc(heap, 600), first) << "the reset forgot every block";
  GfxPipelineHeapDestroy(heap);
  EXPECT_EQ(GfxEngineTerm(), 1);
  EXPECT_EQ(gfxtest::Memory().m_i32Live, 0);
}

// A body that makes two packets, each with heap data, like a node that
// splits its input.
std::int32_t TwoPacketBody(GfxPipelineNode*, const GfxPipelineNodeParam* params) {
  for (int i = 0; i < 2; ++i) {
    GfxPipelinePacket* packet = GfxPipelinePacketCreate();
    if (packet == nullptr) return 0;
    // Two blocks of 1500 bytes take 3000 of the module's 4096, so one run fits into an empty heap
    // and a third block does not. Each packet replaces the one before it as the current packet.
    GfxPipelinePacketClusters(packet)[0].m_pData = GfxPipelineHeapAlloc(params->m_pHeap, 1500);
    if (GfxPipelinePacketClusters(packet)[0].m_pData == nullptr) return 0;
  }
  return 1;
}

TEST_F(PipelineTest, TheLastOfSeveralPacketsGoesBackToTheHeap) {
  GfxClusterRef refs[] = {{&g_colour, 0, 0}};
  static const GfxClusterRequirement kOptional[] = {kGfxClusterOptional};
  // Has no outputs, so the packets are not passed on. It needs one cluster of interest, because
  // the body writes to the first cluster of each packet.
  GfxNodeDefinition splitter = MakeNode("S", 0);
  splitter.m_pfnBody = TwoPacketBody;
  splitter.m_pClustersOfInterest = refs;
  splitter.m_i32NumClustersOfInterest = 1;
  splitter.m_pInputRequirements = kOptional;
  GfxPipeline* pipeline = NewLocked();
  ASSERT_EQ(GfxPipelineAddNodes(pipeline, nullptr, &splitter, nullptr), pipeline);
  ASSERT_EQ(GfxPipelineUnlock(pipeline), pipeline);
  RunData data;
  ASSERT_EQ(GfxPipelineExecute(pipeline, &data, 1), pipeline);
  EXPECT_EQ(pipeline->m_i32PacketsMade, 2);
  EXPECT_EQ(pipeline->m_pCurrentPacket, nullptr);
  // After the run the second packet's block is free and the first one's 1500 bytes are still
  // taken. One more block makes 3000, and another would make 4500, beyond 4096.
  EXPECT_NE(GfxPipelineHeapAlloc(GfxPipelineGetHeap(), 1500), nullptr) << "the current packet's data was freed";
  EXPECT_EQ(GfxPipelineHeapAlloc(GfxPipelineGetHeap(), 1500), nullptr) << "the first packet's was not";
  // The flag of 1 resets the heap before the run, which also clears the block taken above. Without
  // it the 1500 bytes left by the first packet stay, and two new blocks would bring the total to
  // 4500, so the second allocation fails the body.
  EXPECT_EQ(GfxPipelineExecute(pipeline, &data, 1), pipeline) << "a reset heap serves the next execution";
  EXPECT_EQ(GfxPipelineExecute(pipeline, &data, 0), nullptr) << "without the reset the heap is full";
  Drop(pipeline);
}

}  // namespace
