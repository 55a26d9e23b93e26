/*
 * Hangs typed objects on frames through a link embedded in each object, so that a frame's
 * synchronisation can get from its list back to the objects.
 */
#include "gfx/core/frame_object.h"

#include <cstddef>

#include "gfx/core/frame.h"

GfxFrameObject* GfxFrameObjectFromLink(GfxLink* link) {
  return reinterpret_cast<GfxFrameObject*>(reinterpret_cast<char*>(link) - offsetof(GfxFrameObject, m_InFrame));
}

void* GfxObjectSetFrame(void* object, GfxFrame* frame) {
  auto* frameObject = static_cast<GfxFrameObject*>(object);
  if (GfxObjectGetFrame(frameObject) != nullptr) GfxLinkRemove(&frameObject->m_InFrame);
  frameObject->m_Header.m_pParent = frame;
  if (frame != nullptr) {
    GfxLinkInsertFront(&frame->m_Objects, &frameObject->m_InFrame);
    // Dirtying the frame makes the newly attached object due for its sync callback.
    GfxFrameMarkDirty(frame);
  }
  return object;
}

void* GfxObjectRemoveFromFrame(void* object) {
  auto* frameObject = static_cast<GfxFrameObject*>(object);
  GfxLinkRemove(&frameObject->m_InFrame);
  return object;
}
