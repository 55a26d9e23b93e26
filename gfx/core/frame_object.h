#pragma once
// The common head of typed graphics-engine objects, and the part shared by
// the objects that hang on a frame (cameras, lights, atomics).
//
// An object that hangs on a frame starts its record with a GfxFrameObject:
// its header's parent word names the frame, its link sits in the frame's
// circular list of attached objects, and the frame module calls its sync
// callback whenever the frame has been synchronised through the dirty list.

#include <cstdint>

#include "gfx/core/link.h"

struct GfxFrame;

// Object types of the header's first byte.
inline constexpr std::uint8_t kGfxObjectTypeFrame = 0;
inline constexpr std::uint8_t kGfxObjectTypeAtomic = 1;
inline constexpr std::uint8_t kGfxObjectTypeClump = 2;
inline constexpr std::uint8_t kGfxObjectTypeLight = 3;
inline constexpr std::uint8_t kGfxObjectTypeCamera = 4;
inline constexpr std::uint8_t kGfxObjectTypeTexDictionary = 6;
inline constexpr std::uint8_t kGfxObjectTypeGeometry = 8;

struct GfxObjectHeader {
  std::uint8_t m_u8Type;
  std::uint8_t m_u8SubType;
  std::uint8_t m_u8Flags;
  std::uint8_t m_u8PrivateFlags;
  void* m_pParent;  // a frame's parent frame, or the frame an object hangs on; null when none
};

struct GfxFrameObject;

// Answers the object, or null to report a failure to the caller's caller
// (the frame module ignores the answer).
using GfxFrameObjectSyncCallback = GfxFrameObject* (*)(GfxFrameObject* object);

struct GfxFrameObject {
  GfxObjectHeader m_Header;  // m_pParent: the GfxFrame the object hangs on
  GfxLink m_InFrame;         // in the frame's object list; linked to itself while in none
  GfxFrameObjectSyncCallback m_pfnSync;
};

inline GfxFrame* GfxObjectGetFrame(const GfxFrameObject* object) {
  return static_cast<GfxFrame*>(object->m_Header.m_pParent);
}

// The object whose link is given (a link in a frame's object list).
GfxFrameObject* GfxFrameObjectFromLink(GfxLink* link);

// object: any record that starts with a GfxFrameObject. Unlinks it from its
// old frame's list, sets the new frame and, when that is not null, links the
// object at the front of the frame's list and marks the frame dirty.
// Answers the object.
void* GfxObjectSetFrame(void* object, GfxFrame* frame);
// Unlinks the object from its frame's list; the frame pointer stays as it is.
void* GfxObjectRemoveFromFrame(void* object);
