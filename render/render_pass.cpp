/*
 * Queues renderable objects in passes and draws each pass while skipping state changes that would
 * repeat the current value. QueueInRenderPass picks the pass by the object's index, Add links the
 * object through its own m_pNextInPass, and Draw sets the pass's states, walks the list and
 * unlinks the objects, so queues must be filled again for the next draw. Because the link lives in
 * the object, it can be in one pass at a time, which m_pQueuedIn guards. g_PassCache mirrors the
 * states that vary per object: Begin resets it and SetObjectStates compares against it.
 */
#include "render/render_pass.h"

#include "core/runtime/memory.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/engine.h"
#include "platform/os/log.h"
#include "render/render_managers.h"
#include "render/renderable.h"
#include "render/renderer.h"

namespace {

// Blend mode, depth write, alpha test and alpha reference as last sent by Begin or
// SetObjectStates. States set straight through RenderPassSetState do not update it.
RenderPassStateCache g_PassCache = {0, 1, 0, 200.0f};

constexpr std::uint32_t kAlphaFuncGreater = 5;
constexpr std::uint32_t kAlphaFuncAlways = 8;
constexpr std::uint32_t kAlphaRefDefault = 200;

struct BlendPair {
  std::uint32_t m_u32Source;
  std::uint32_t m_u32Destination;
};
// Source and destination factors by blend mode: mode 0 is one/zero, which replaces the target even
// with blending on; mode 2 is source alpha/one, which adds.
constexpr BlendPair kBlendModes[4] = {{2, 1}, {5, 6}, {5, 2}, {1, 4}};

struct ProfileStates {
  std::uint8_t m_u8DepthWrite;
  std::uint8_t m_u8BlendSwitch;
  std::uint32_t m_u32BlendMode;
  std::uint8_t m_u8AlphaTest;
};
// Begin indexes this by the Profile value, so the rows must keep that enum's order.
constexpr ProfileStates kProfiles[] = {
    {1, 0, 0, 0},  // opaque
    {1, 0, 0, 1},  // opaque, alpha test on
    {0, 1, 1, 0},  // blended
    {1, 1, 1, 1},  // blended with depth write and alpha test
    {0, 1, 1, 1},  // translucent
};

// An object's ancestors, nearest first; the walk ends at 10, at the first
// null parent or at an object already seen (a cycle in level data).
std::uint32_t AncestorCount(const CKRenderable* renderable, bool* tooDeep) {
  // Slot 0 is the object itself, so a parent chain leading back to it is caught as well.
  const CKRenderable* seen[kRenderPassBuckets + 1] = {renderable};
  std::uint32_t count = 0;
  *tooDeep = false;
  for (const CKRenderable* parent = renderable->m_pParentRenderable; parent != nullptr;
       parent = parent->m_pParentRenderable) {
    for (std::uint32_t i = 0; i <= count; ++i)
      if (seen[i] == parent) return count;
    if (count == kRenderPassBuckets) {
      *tooDeep = true;
      return count;
    }
    seen[++count] = parent;
  }
  return count;
}

}  // namespace

void RenderPassSetState(std::int32_t state, std::uint32_t value) {
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  if (globals != nullptr && globals->m_Device.m_pfnSetRenderState != nullptr)
    globals->m_Device.m_pfnSetRenderState(state, static_cast<std::intptr_t>(value));
}

// Leaves g_PassCache as it was and restores nothing. The next Begin sets depth, culling and the
// alpha function again; fog, addressing, filter and raster stay as set here.
void RenderPassSetScreenQuadStates(const void* raster) {
  RenderPassSetState(kGfxRenderStateZTestEnable, 0);
  RenderPassSetState(kGfxRenderStateZWriteEnable, 0);
  RenderPassSetState(kGfxRenderStateCullMode, 1);
  RenderPassSetState(kGfxRenderStateFogEnable, 0);
  RenderPassSetState(kGfxRenderStateTextureAddress, 3);
  RenderPassSetState(kGfxRenderStateAlphaTestFunction, 8);
  RenderPassSetState(kGfxRenderStateTextureFilter, 2);
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  if (globals != nullptr && globals->m_Device.m_pfnSetRenderState != nullptr)
    globals->m_Device.m_pfnSetRenderState(kGfxRenderStateTextureRaster, reinterpret_cast<std::intptr_t>(raster));
}

// 0 is also the answer without an engine or device, so it cannot be told from a state whose value
// is 0.
std::uint32_t RenderPassGetState(std::int32_t state) {
  std::uint32_t value = 0;
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  if (globals != nullptr && globals->m_Device.m_pfnGetRenderState != nullptr)
    globals->m_Device.m_pfnGetRenderState(state, &value);
  return value;
}

void RenderPassSetBlendMode(std::uint32_t mode) {
  // Masking keeps the index inside the four pairs: mode 5 reads entry 1.
  const BlendPair& pair = kBlendModes[mode & 3];
  RenderPassSetState(kGfxRenderStateSrcBlend, pair.m_u32Source);
  RenderPassSetState(kGfxRenderStateDestBlend, pair.m_u32Destination);
}

RenderPassStateCache* GetRenderPassStateCache() { return &g_PassCache; }

// As this is noexcept, a null from AllocMemory makes the new expression yield null without running
// the constructor; the null test in CreateRenderPasses relies on that.
void* CRenderPass::operator new(std::size_t size) noexcept { return AllocMemory(size); }
void CRenderPass::operator delete(void* block) { FreeMemory(block); }

void CRenderPass::InsertSorted(CKRenderable* renderable) {
  // Decreasing depth; an object goes after those of equal depth.
  CKRenderable** link = &m_pFirst;
  while (*link != nullptr && !((*link)->m_fPassDepth < renderable->m_fPassDepth)) link = &(*link)->m_pNextInPass;
  renderable->m_pNextInPass = *link;
  *link = renderable;
}

void CRenderPass::Add(CKRenderable* renderable) {
  // An object already queued in some pass is left where it is; a second link would overwrite
  // m_pNextInPass and break the first list.
  if (renderable == nullptr || renderable->m_pQueuedIn != nullptr) return;
  renderable->m_pQueuedIn = this;
  switch (m_Order) {
    case Order::Front:
      renderable->m_pNextInPass = m_pFirst;
      m_pFirst = renderable;
      return;
    case Order::Sorted:
      renderable->SetPassDepth(1);
      InsertSorted(renderable);
      return;
    case Order::Hierarchical: {
      // Set for bucketed objects too, since PlaceBuckets may still have to sort them by depth.
      renderable->SetPassDepth(1);
      bool tooDeep = false;
      const std::uint32_t ancestors = AncestorCount(renderable, &tooDeep);
      // Roots, and chains too long for the buckets, go straight into the sorted list; the flag
      // marks them as ones a descendant can be placed behind. The others wait by ancestor count:
      // an object with 3 ancestors goes into bucket 2.
      if (ancestors == 0 || tooDeep) {
        renderable->m_u32RenderFlags |= kRenderQueuedInHierarchy;
        InsertSorted(renderable);
        return;
      }
      renderable->m_pNextInPass = m_apBuckets[ancestors - 1];
      m_apBuckets[ancestors - 1] = renderable;
      return;
    }
  }
}

// Resets the objects as well as the lists; one left with m_pQueuedIn set would be refused by every
// later Add.
void CRenderPass::Clear() {
  auto unqueue = [](CKRenderable* first) {
    while (first != nullptr) {
      CKRenderable* next = first->m_pNextInPass;
      first->m_pNextInPass = nullptr;
      first->m_pQueuedIn = nullptr;
      first->m_u32RenderFlags &= ~kRenderQueuedInHierarchy;
      first = next;
    }
  };
  unqueue(m_pFirst);
  m_pFirst = nullptr;
  for (CKRenderable*& bucket : m_apBuckets) {
    unqueue(bucket);
    bucket = nullptr;
  }
}

// Call it on the pass the object is queued in: the object's link and flag are reset even when no
// list here holds it. Buckets are searched too, as a hierarchical object may not have been placed
// yet.
void CRenderPass::Remove(CKRenderable* renderable) {
  auto unlink = [renderable](CKRenderable** link) {
    for (; *link != nullptr; link = &(*link)->m_pNextInPass) {
      if (*link != renderable) continue;
      *link = renderable->m_pNextInPass;
      return true;
    }
    return false;
  };
  if (!unlink(&m_pFirst))
    for (CKRenderable*& bucket : m_apBuckets)
      if (unlink(&bucket)) break;
  renderable->m_pNextInPass = nullptr;
  renderable->m_pQueuedIn = nullptr;
  renderable->m_u32RenderFlags &= ~kRenderQueuedInHierarchy;
}

bool CRenderPass::IsEmpty() const {
  if (m_pFirst != nullptr) return false;
  for (const CKRenderable* bucket : m_apBuckets)
    if (bucket != nullptr) return false;
  return true;
}

// Meant for a new pass: it forgets the lists without resetting objects queued in them, which is
// what Clear does.
void CRenderPass::Init() {
  m_pFirst = nullptr;
  for (CKRenderable*& bucket : m_apBuckets) bucket = nullptr;
}

void CRenderPass::Begin() {
  const ProfileStates& profile = kProfiles[static_cast<std::size_t>(m_Profile)];
  RenderPassSetState(kGfxRenderStateZTestEnable, m_u8DepthTest);
  RenderPassSetState(kGfxRenderStateShadeMode, 2);
  RenderPassSetState(kGfxRenderStateCullMode, 2);
  RenderPassSetState(kGfxRenderStateAlphaTestFunctionRef, kAlphaRefDefault);
  RenderPassSetState(kGfxRenderStateZWriteEnable, profile.m_u8DepthWrite);
  GfxD3D9SetAlphaBlendEnable(profile.m_u8BlendSwitch);
  RenderPassSetBlendMode(profile.m_u32BlendMode);
  RenderPassSetState(kGfxRenderStateAlphaTestFunction, profile.m_u8AlphaTest ? kAlphaFuncGreater : kAlphaFuncAlways);
  g_PassCache = {profile.m_u32BlendMode, profile.m_u8DepthWrite, profile.m_u8AlphaTest,
                 static_cast<float>(kAlphaRefDefault)};
}

// Moves bucketed objects into the main list, fewest ancestors first, so a queued parent is already
// placed when its children look for it. An object goes directly behind its nearest queued ancestor
// and is thus drawn after it; with none it is sorted by depth. Buckets hold the newest object
// first, which this reverses: A then B queued under P wait as B, A and end as P, A, B.
void CRenderPass::PlaceBuckets() {
  for (CKRenderable*& bucket : m_apBuckets) {
    CKRenderable* object = bucket;
    bucket = nullptr;
    while (object != nullptr) {
      CKRenderable* nextInBucket = object->m_pNextInPass;
      CKRenderable* after = nullptr;
      std::uint32_t steps = 0;
      for (CKRenderable* parent = object->m_pParentRenderable; parent != nullptr && steps < kRenderPassBuckets;
           parent = parent->m_pParentRenderable, ++steps) {
        // The pass index is compared because the flag alone could come from another hierarchical
        // pass. The step limit above also ends the walk on a cyclic parent chain.
        if ((parent->m_u32RenderFlags & kRenderQueuedInHierarchy) != 0 &&
            parent->GetPassIndex() == object->GetPassIndex()) {
          after = parent;
          break;
        }
      }
      if (after != nullptr) {
        object->m_pNextInPass = after->m_pNextInPass;
        after->m_pNextInPass = object;
      } else {
        InsertSorted(object);
      }
      object->m_u32RenderFlags |= kRenderQueuedInHierarchy;
      object = nextInBucket;
    }
  }
}

void CRenderPass::SetObjectStates(CKRenderable* renderable) {
  if (m_u8ObjectStates == 0) return;
  std::uint8_t translucent = 0, alpha = 255, alphaTest = 0;
  std::uint32_t blendMode = 0;
  renderable->GetBlendSettings(&translucent, &alpha, &alphaTest, &blendMode);
  blendMode &= 3;
  if ((m_u8ObjectStates & kObjBlend) != 0 && blendMode != g_PassCache.m_u32BlendMode) {
    RenderPassSetBlendMode(blendMode);
    // Passes without the switch bit keep the blending that Begin set; mode 0 then replaces the
    // target through its one/zero factors.
    if ((m_u8ObjectStates & kObjBlendSwitch) != 0) GfxD3D9SetAlphaBlendEnable(blendMode != 0 ? 1 : 0);
    g_PassCache.m_u32BlendMode = blendMode;
  }
  if ((m_u8ObjectStates & kObjAlphaTest) != 0) {
    if (alphaTest != g_PassCache.m_u8AlphaTest) {
      RenderPassSetState(kGfxRenderStateAlphaTestFunction, alphaTest == 1 ? kAlphaFuncGreater : kAlphaFuncAlways);
      g_PassCache.m_u8AlphaTest = alphaTest;
    }
    if (alphaTest == 1) {
      // The threshold shrinks with the object's alpha: 255 gives 200, and 128 gives 100 after
      // truncation.
      const auto reference = static_cast<std::uint32_t>(static_cast<float>(alpha) * 200.0f / 255.0f);
      if (static_cast<float>(reference) != g_PassCache.m_fAlphaRef) {
        RenderPassSetState(kGfxRenderStateAlphaTestFunctionRef, reference);
        g_PassCache.m_fAlphaRef = static_cast<float>(reference);
      }
    }
  }
  if ((m_u8ObjectStates & kObjDepthWrite) != 0) {
    const std::uint8_t depthWrite = (blendMode == 2 || (translucent != 0 && alpha == 255)) ? 0 : 1;
    if (depthWrite != g_PassCache.m_u8DepthWrite) {
      RenderPassSetState(kGfxRenderStateZWriteEnable, depthWrite);
      g_PassCache.m_u8DepthWrite = depthWrite;
    }
  }
}

void CRenderPass::Draw(CKClock* clock) {
  Begin();
  if (m_Order == Order::Hierarchical) PlaceBuckets();
  CLightManager* lights = GetCurrentLightManager();
  CKRenderable* object = m_pFirst;
  // With the list detached first, an object queued during the loop waits for the next Draw; one
  // not yet finished is refused by Add, as its m_pQueuedIn is still set.
  m_pFirst = nullptr;
  while (object != nullptr) {
    SetObjectStates(object);
    const std::uint8_t averaged = (object->m_u32RenderFlags & kRenderAveragedLighting) != 0 ? 1 : 0;
    // Neighbours in the list with the same light set and averaging flag share one ApplyLightSet.
    if (lights != nullptr &&
        (lights->m_pCurrentLightSet != object->m_pLightSet || lights->m_u8CurrentLightFlag != averaged))
      lights->ApplyLightSet(object->m_pLightSet, averaged);
    LockUpdateAndExtract();
    object->Draw(clock);
    UnlockUpdateAndExtract();
    CKRenderable* next = object->m_pNextInPass;
    object->m_u32RenderFlags &= ~kRenderQueuedInHierarchy;
    object->m_pNextInPass = nullptr;
    object->m_pQueuedIn = nullptr;
    object = next;
  }
}

bool CreateRenderPasses(CRenderPass** passes) {
  using O = CRenderPass::Order;
  using P = CRenderPass::Profile;
  constexpr std::uint8_t kBlend = CRenderPass::kObjBlend;
  constexpr std::uint8_t kSwitch = CRenderPass::kObjBlendSwitch;
  constexpr std::uint8_t kTest = CRenderPass::kObjAlphaTest;
  constexpr std::uint8_t kDepth = CRenderPass::kObjDepthWrite;
  struct Kind {
    O m_Order;
    P m_Profile;
    std::uint8_t m_u8States;
  };
  const Kind opaque{O::Front, P::Opaque, 0};
  const Kind alphaTest{O::Front, P::OpaqueAlphaTest, 0};
  const Kind blend{O::Front, P::Blended, kBlend};
  const Kind sortedBlend{O::Sorted, P::Blended, kBlend};
  const Kind sortedDepthBlend{O::Sorted, P::BlendedDepthAlphaTest, kBlend | kSwitch | kTest};
  const Kind sortedTranslucent{O::Sorted, P::Translucent, kBlend | kSwitch | kTest | kDepth};
  const Kind hierarchyBlend{O::Hierarchical, P::Blended, kBlend};
  const Kind hierarchyTranslucent{O::Hierarchical, P::Translucent, kBlend | kTest | kDepth};
  const Kind table[kRenderPassCount] = {
      hierarchyTranslucent, opaque,         alphaTest,         sortedBlend,          hierarchyTranslucent,
      opaque,               alphaTest,      sortedDepthBlend,  sortedBlend,          hierarchyTranslucent,
      blend,                sortedTranslucent, hierarchyTranslucent, hierarchyBlend, hierarchyBlend,
      hierarchyTranslucent, sortedTranslucent, sortedTranslucent, sortedTranslucent, opaque,
      sortedTranslucent,    hierarchyTranslucent, sortedTranslucent,
  };
  // The position in the table is the index GetPassIndex answers, so moving an entry changes how
  // that pass orders and blends its objects: index 1 is opaque and unsorted, index 3 blended and
  // sorted by depth.
  for (std::uint32_t i = 0; i < kRenderPassCount; ++i) {
    passes[i] = new CRenderPass(table[i].m_Order, table[i].m_Profile, table[i].m_u8States);
    // On failure the earlier passes stay allocated and the later slots are not written, so the
    // array must start out null if DestroyRenderPasses is to clean up afterwards.
    if (passes[i] == nullptr) return false;
    passes[i]->Init();
  }
  return true;
}

void DestroyRenderPasses(CRenderPass** passes) {
  for (std::uint32_t i = 0; i < kRenderPassCount; ++i) {
    if (passes[i] == nullptr) continue;
    // Clear comes before the delete so that no queued object keeps m_pQueuedIn pointing at freed
    // memory.
    passes[i]->Clear();
    passes[i]->Release();
    delete passes[i];
    passes[i] = nullptr;
  }
}

// The object must not be null. True means the pass exists, even when Add ignored the object as
// already queued.
bool QueueInRenderPass(CRenderPass** passes, CKRenderable* renderable) {
  const std::uint32_t index = renderable->GetPassIndex();
  if (index >= kRenderPassCount || passes[index] == nullptr) {
    PC_LOG(Warn, "render", "render pass %u does not exist; the object is not drawn", index);
    return false;
  }
  passes[index]->Add(renderable);
  return true;
}
