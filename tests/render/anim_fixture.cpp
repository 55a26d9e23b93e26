/*
 * Starts and stops the graphics engine around each animation test and builds the small scenes the
 * tests pose. SetUp brings the engine up, then creates the renderer and the animation manager and
 * makes viewport and manager reachable through the global yellow pages; TearDown withdraws those
 * pointers before it frees anything. The builders record what they create in the fixture's
 * vectors, which TearDown empties, so a test does not free their results itself. LoadRecord and
 * NodeHead serve the tests that load an object from bytes.
 */
#include "tests/render/anim_fixture.h"

#include <cstring>

#include "core/objects/app_shell.h"
#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/stream.h"
#include "gfx/world/anim.h"
#include "gfx/world/hanim.h"
#include "render/background_manager.h"
#include "render/sector_animation.h"

namespace animtest {

namespace {

// A failed read becomes 0, because a negative count cast to unsigned would look like a huge
// successful one.
std::uint32_t StreamRead(void* userData, void* buffer, std::uint32_t bytes) {
  const std::int32_t got = static_cast<CKStream*>(userData)->Read(buffer, static_cast<std::int32_t>(bytes));
  return got > 0 ? static_cast<std::uint32_t>(got) : 0;
}

std::int32_t StreamSkip(void* userData, std::uint32_t bytes) {
  return static_cast<CKStream*>(userData)->Skip(static_cast<std::int32_t>(bytes)) ? 1 : 0;
}

}  // namespace

std::int32_t LoadRecord(CKObject* object, const kwn::Bytes& record, ListRefs* refs, std::uint32_t mode,
                        std::int32_t* end) {
  // The block borrows this buffer, so the copy supplies writable bytes and is declared first to
  // outlive both block and stream.
  kwn::Bytes copy = record;
  CKMemoryBlock block;
  block.Borrow(copy.data(), static_cast<std::int32_t>(copy.size()));
  CKMemoryStream stream;
  EXPECT_TRUE(stream.Open(&block, 0, 0));
  stream.SetReferenceHooks(refs, nullptr);
  GfxStreamCallbacks callbacks{};
  callbacks.m_pfnRead = &StreamRead;
  callbacks.m_pfnSkip = &StreamSkip;
  callbacks.m_pUserData = &stream;
  GfxStream* gfx = GfxStreamOpen(kGfxStreamCustom, kGfxStreamRead, &callbacks);
  stream.SetGfxStream(gfx);
  const std::int32_t answer = object->Load(&stream, mode);
  // Taken while the stream is still open, and after a failed load too, since the answer is not
  // looked at here.
  if (end) *end = stream.Tell();
  // The link is cut first, so the memory stream is not left holding a closed graphics stream.
  stream.SetGfxStream(nullptr);
  GfxStreamClose(gfx, nullptr);
  stream.Close();
  return answer;
}

// Appends the matrix as four rows of three floats, each followed by a zero word: three unit axes,
// then the position. Returns out so that the caller can chain the rest of the record.
kwn::KwnBytes& NodeHead(kwn::KwnBytes& out, std::uint32_t flags, std::uint8_t bone) {
  out.F32(1).F32(0).F32(0).U32(0).F32(0).F32(1).F32(0).U32(0).F32(0).F32(0).F32(1).U32(0).F32(0).F32(0).F32(0).U32(0);
  out.NullRef().U32(flags).U8(bone).NullRef();  // parent, flags, bone, next sibling
  out.NullRef();                                // first child
  out.NullRef().F32(1.0f);                      // renderables, culling distance
  return out;
}

// The toolkit, the standard keyframes and the hierarchy plugin are attached after the engine is
// initialised and before it is opened; keep new attachments in that gap. A failed ASSERT leaves
// SetUp at once and the test body is skipped.
void AnimTest::SetUp() {
  InitEngineOnce();
  GfxEngineSetDeviceDriver(nullptr);
  void* window = nullptr;
  ASSERT_EQ(GfxEngineInit(nullptr, 0, 0), 1);
  ASSERT_EQ(GfxAnimationToolkitAttach(), 1);
  ASSERT_EQ(GfxKeyframeRegisterStandard(), 1);
  ASSERT_EQ(GfxAnimHierarchyPluginAttach(), 1);
  ASSERT_EQ(GfxEngineOpen(&window), 1);
  ASSERT_EQ(GfxEngineStart(), 1);
  // The switch is global, so TearDown sets it to 1 again for whatever runs next in the process.
  GfxFrameDirtyListEnabled = 0;
  // Starting from stamp 1 lets a test use 0 as a value that differs from the current stamp.
  SetRenderFrameStampForTest(1);
  m_pRenderer = new CRenderer();
  m_pRenderer->m_pBackgroundManager = new CBackgroundManager();
  g_pYellowPages->m_pViewport = &m_Viewport;
  // Enlarges the standard scheme's custom data by the bounds.
  m_pAnimationManager = new CAnimationManager();
  g_pYellowPages->m_pAnimationManager = m_pAnimationManager;
  m_Clock.Set(0.0f);
}

void AnimTest::TearDown() {
  // The viewport is a member of the fixture, so the global pointer must not outlast the test.
  g_pYellowPages->m_pViewport = nullptr;
  g_pYellowPages->m_pAnimationManager = nullptr;
  // Objects point at one another, so all of them release their data while the others still exist,
  // and only a second pass deletes them.
  for (CKObject* object : m_Objects) object->ReleaseData();
  for (CKObject* object : m_Objects) DeleteRegisteredObject(object, kDeleteFree);
  m_Objects.clear();
  DeleteRegisteredObject(m_pAnimationManager, kDeleteFree);
  for (GfxAnimHierarchy* hierarchy : m_Hierarchies)
    if (!hierarchy->m_pParentFrame) GfxAnimHierarchyDestroy(hierarchy);
  m_Hierarchies.clear();
  for (GfxAnimation* animation : m_Animations) GfxAnimDestroy(animation);
  m_Animations.clear();
  delete m_pRenderer;
  GfxFrameDirtyListEnabled = 1;
  // The state is read afresh before each call, so a started engine passes through stop, close and
  // term, while one that came up only part of the way skips the steps it does not need.
  if (GfxEngineGetState() == kGfxEngineStateStarted) GfxEngineStop();
  if (GfxEngineGetState() == kGfxEngineStateOpened) GfxEngineClose();
  if (GfxEngineGetState() == kGfxEngineStateInitialised) GfxEngineTerm();
}

GfxAnimHierarchy* AnimTest::MakeHierarchy(std::int32_t nodes) {
  std::vector<std::int32_t> flags(static_cast<std::size_t>(nodes), kGfxAnimNodePop);
  GfxAnimHierarchy* hierarchy = GfxAnimHierarchyCreate(nodes, flags.data(), nullptr, kGfxAnimHierarchyLocalSpace,
                                                       static_cast<std::int32_t>(sizeof(GfxInterpKeyframe)));
  if (hierarchy) {
    // Must match the keyframe type MakeAnimation uses, or the two could not be played together.
    GfxAnimInterpolatorSetKeyframeType(hierarchy->m_pInterpolator, kGfxKeyframeTypeStandard);
    m_Hierarchies.push_back(hierarchy);
  }
  return hierarchy;
}

// Keys are laid out by time, not by node: one per node at time 0, then one per node at the
// duration. With 2 nodes and a shift of 10, keys 0 and 1 sit at x = 0 and 1, keys 2 and 3 at x =
// 10 and 11. Returns null, with nothing recorded, if creation fails.
GfxAnimation* AnimTest::MakeAnimation(std::int32_t nodes, float duration, float shift) {
  GfxAnimation* animation = GfxAnimCreate(kGfxKeyframeTypeStandard, 2 * nodes, 0, duration);
  if (!animation) return nullptr;
  for (std::int32_t i = 0; i < 2 * nodes; ++i) {
    auto* key = static_cast<GfxStandardKeyframe*>(GfxAnimGetKeyframe(animation, i));
    const bool last = i >= nodes;
    const std::int32_t node = last ? i - nodes : i;
    // Links an end key to its own node's start key: with 2 nodes, key 3 points back at key 1.
    key->m_Header.m_pPrevious = last ? static_cast<GfxKeyframeHeader*>(GfxAnimGetKeyframe(animation, node)) : nullptr;
    key->m_Header.m_fTime = last ? duration : 0.0f;
    const float q[4] = {0, 0, 0, 1};
    std::memcpy(key->m_afQuat, q, sizeof(q));
    key->m_afTranslation[0] = static_cast<float>(node) + (last ? shift : 0.0f);
    key->m_afTranslation[1] = 0.0f;
    key->m_afTranslation[2] = 0.0f;
  }
  m_Animations.push_back(animation);
  return animation;
}

void AnimTest::SetBounds(GfxAnimation* animation, float x, float y, float z, float radius) {
  const std::int32_t size = animation->m_pScheme->m_i32CustomDataSize;
  // The write position is counted back from the end, so a smaller block would put it before the
  // start of the data.
  ASSERT_GE(size, kSectorAnimationBoundsBytes);
  // The radius comes first in memory, unlike in the parameter list.
  const float bounds[4] = {radius, x, y, z};
  std::memcpy(static_cast<std::uint8_t*>(animation->m_pCustomData) + size - kSectorAnimationBoundsBytes, bounds,
              sizeof(bounds));
}

CKAnmKeyFrameController* AnimTest::MakeKeyframe(CAnimatedNode* node, std::uint8_t first, std::uint8_t count,
                                                std::uint32_t flags) {
  auto* controller = Make<CKAnmKeyFrameController>();
  controller->m_u32Flags = flags;
  controller->SetNode(node);
  controller->SetRange(first, count);
  std::uint32_t mask[4] = {0, 0, 0, 0};
  // One bit per node, 32 to a word: first 30 and count 4 set bits 30 and 31 of word 0 and bits 0
  // and 1 of word 1. The limit of 128 keeps the index inside the four words.
  for (std::int32_t n = first; n < first + count && n < 128; ++n) mask[n >> 5] |= 1u << (n & 31);
  controller->SetBoneMask(mask);
  controller->AfterLoad(kModeLevel);
  return controller;
}

// Both sides and the mixer cover the same full range. The hierarchy and mask count are set first
// because the controllers are then built against this node, and the mixer takes its mask from it.
// The count is cast to a byte, so it must not exceed 255.
CAnimatedNode* AnimTest::MakeBlendNode(std::int32_t nodes, CKBlenderController** blender) {
  auto* node = Make<CAnimatedNode>();
  node->SetFlags(kAnimKindBlend);
  node->SetHierarchyAndController(MakeHierarchy(nodes), nullptr, 1, 0);
  node->SetBoneMaskCount(nodes);
  auto* a = MakeKeyframe(node, 0, static_cast<std::uint8_t>(nodes));
  auto* b = MakeKeyframe(node, 0, static_cast<std::uint8_t>(nodes));
  auto* mixer = Make<CKBlenderController>();
  mixer->m_u32Flags = kAnmEnabled;
  mixer->SetNode(node);
  mixer->SetRange(0, static_cast<std::uint8_t>(nodes));
  mixer->SetBoneMask(node->GetBoneMask());
  mixer->SetSides(a, b);
  mixer->AfterLoad(kModeLevel);
  node->SetController(mixer);
  node->GetBlendDriver().Init(mixer);
  if (blender) *blender = mixer;
  return node;
}

GfxCamera* AnimTest::SlabCamera() {
  // The planes alternate between x <= 10 and -x <= 10, three of each, so none of the six is left
  // empty and y and z stay unbounded.
  for (int i = 0; i < 6; ++i) {
    m_Camera.m_aFrustumPlanes[i] = GfxFrustumPlane{};
    m_Camera.m_aFrustumPlanes[i].m_Normal = {i % 2 == 0 ? 1.0f : -1.0f, 0.0f, 0.0f};
    m_Camera.m_aFrustumPlanes[i].m_fDistance = 10.0f;
  }
  return &m_Camera;
}

}  // namespace animtest
