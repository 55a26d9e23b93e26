// A sector streaming in on another thread while the main thread renders: the
// streamed nodes hang their frames under sector-0 nodes, which the main
// thread's traversal and world-matrix refreshes walk. Run under
// ThreadSanitizer by scripts/test.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/runtime/shared_vectors.h"
#include "gfx/core/frame.h"
#include "tests/render/scene_fixture.h"

namespace sgtest {
namespace {

using SceneStreaming = SceneTest;

TEST_F(SceneStreaming, SectorNodesLinkUnderSectorZeroWhileTheMainThreadRenders) {
  constexpr int kAnchors = 4;
  constexpr int kStreamed = 64;
  auto* root = Make<CSGRootNode>();
  auto* sector0 = Make<CSGSectorRoot>();
  sector0->SetSectorIndex(0);
  root->AddChild(sector0);
  ListRefs refs;
  std::vector<CNode*> anchors;
  std::vector<KwnObjectRef> anchorRefs;
  for (int i = 0; i < kAnchors; ++i) {
    auto* anchor = Make<CNode>();
    anchor->SetFlags(CNode::kCullNone << 4);
    auto* geometry = Make<TestGeometry>();
    anchor->SetRenderables(geometry);
    anchor->AfterLoad(kModeLevel);
    sector0->AddChild(anchor);
    anchors.push_back(anchor);
    anchorRefs.push_back(refs.Name(anchor));
  }
  // Frames come from the frame module's free list, which is the main
  // thread's: the loader's objects are made before the thread reads them.
  std::vector<CNode*> streamed;
  std::vector<kwn::Bytes> records;
  for (int i = 0; i < kStreamed; ++i) {
    streamed.push_back(Make<CNode>());
    kwn::KwnBytes record;
    MatrixAt(record, static_cast<float>(i), 0, 0);
    record.Ref(anchorRefs[i % kAnchors]).U32(0).U8(255).Ref(kKwnNullRef).Ref(kKwnNullRef).Ref(kKwnNullRef).F32(1);
    records.push_back(record.Take());
  }

  std::atomic<bool> done{false};
  std::thread streaming([&] {
    for (int i = 0; i < kStreamed; ++i) {
      LoadRecord(streamed[i], records[i], &refs);
      streamed[i]->AfterLoad(kModeLevel);
      // An aborted load's release cuts the frames below a node.
      if (i % 8 == 7) streamed[i - 1]->ReleaseData();
    }
    done.store(true);
  });
  int frames = 0;
  while (!done.load() || frames < 10) {
    AdvanceRenderFrameStamp();
    CKUpdateAndExtractLock lock;
    for (CNode* anchor : anchors) MarkFrameDirty(anchor->GetFrame());
    root->RefreshWorldMatrix(false);
    GfxFrameGetWorldMatrix(anchors[0]->GetFrame());
    root->Update(nullptr, nullptr, nullptr, 0, 0);
    ++frames;
  }
  streaming.join();

  int linked = 0;
  for (CNode* anchor : anchors)
    for (GfxFrame* child = anchor->GetFrame()->m_pChild; child; child = child->m_pNext) ++linked;
  EXPECT_EQ(linked, kStreamed);
  EXPECT_EQ(GfxFrameGetRoot(streamed[5]->GetFrame()), root->GetFrame());
}

}  // namespace
}  // namespace sgtest
