/*
 * Takes a renderable out of its pass when it is destroyed, and loads the shared level record,
 * after which the object counts as unqueued.
 */
#include "render/renderable.h"

#include "core/io/stream.h"
#include "render/render_managers.h"
#include "render/render_pass.h"

CKRenderable::~CKRenderable() {
  if (m_pQueuedIn != nullptr) m_pQueuedIn->Remove(this);
}

std::int32_t CKRenderable::LoadBase(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->ReadObjectRef(&m_pParentRenderable);
  stream->ReadObjectRef(&m_pLightSet);
  stream->ReadValue(&m_u32RenderFlags);
  m_pNextInPass = nullptr;
  m_pQueuedIn = nullptr;
  return 1;
}
