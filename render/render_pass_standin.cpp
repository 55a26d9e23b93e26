// Stand-in render passes until the renderer's own land: each pass is the
// intrusive front-inserted list of its kind (no ordering, no state profile),
// and Draw hands the queued objects their Draw in list order. The renderer's
// stand-in makes no passes, so nothing is queued while the program runs.

#include "core/memory.h"
#include "gfx/core/engine.h"
#include "render/render_pass.h"
#include "render/renderable.h"

namespace {

RenderPassStateCache g_PassCacheStandIn = {0, 1, 0, 0.0f};

}  // namespace

void RenderPassSetState(std::int32_t state, std::uint32_t value) {
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  if (globals != nullptr && globals->m_Device.m_pfnSetRenderState != nullptr)
    globals->m_Device.m_pfnSetRenderState(state, static_cast<std::intptr_t>(value));
}

std::uint32_t RenderPassGetState(std::int32_t state) {
  std::uint32_t value = 0;
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  if (globals != nullptr && globals->m_Device.m_pfnGetRenderState != nullptr)
    globals->m_Device.m_pfnGetRenderState(state, &value);
  return value;
}

RenderPassStateCache* GetRenderPassStateCache() { return &g_PassCacheStandIn; }

void* CRenderPass::operator new(std::size_t size) noexcept { return AllocMemory(size); }
void CRenderPass::operator delete(void* block) { FreeMemory(block); }

void CRenderPass::Add(CKRenderable* renderable) {
  if (!renderable) return;
  renderable->m_pNextInPass = m_pFirst;
  m_pFirst = renderable;
}

void CRenderPass::Clear() {
  while (m_pFirst) {
    CKRenderable* next = m_pFirst->m_pNextInPass;
    m_pFirst->m_pNextInPass = nullptr;
    m_pFirst = next;
  }
}

bool CRenderPass::IsEmpty() const { return m_pFirst == nullptr; }

void CRenderPass::Init() { Clear(); }

void CRenderPass::Begin() {}

void CRenderPass::Draw(CKClock* clock) {
  Begin();
  CKRenderable* object = m_pFirst;
  m_pFirst = nullptr;
  while (object) {
    CKRenderable* next = object->m_pNextInPass;
    object->m_pNextInPass = nullptr;
    object->Draw(clock);
    object = next;
  }
}
