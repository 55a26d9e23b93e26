/*
 * Reads keyframe sets from a stream, moves a cursor through them as time changes, and carries
 * their values to the children of one scene. The cursor is the pair Previous and Next: it sits
 * between two sets, and -1 marks a missing neighbour. Stepping over a set only records its changes
 * as pending values in the actor states; Gfx2dAnimActorsUpdate later blends or commits them to the
 * objects. A freshly read timeline has both indices at -1, so Gfx2dAnimTimelineReset must run
 * before steps or seeks can apply anything.
 */
#include "ui2d/gfx2d_anim_timeline.h"

#include <cstring>
#include <new>

#include "gfx/core/chunk.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"
#include "platform/os/log.h"
#include "ui2d/detail/read.h"
#include "ui2d/gfx2d_scene.h"

namespace {

// The smallest change record: flags and actor index.
constexpr std::uint32_t kChangeMinBytes = 8;
// The smallest set: its time and a keyframe list chunk header with three words.
constexpr std::uint32_t kSetMinBytes = 4 + 12 + 12;

// Reads the fields in the order of the tests below, and only those whose flag is set; the others
// keep the zeros the list was allocated with. False means a short read or a missing matrix chunk,
// and the caller then drops the whole list.
bool ReadChange(GfxStream* stream, Gfx2dAnimChange* change) {
  if (!Gfx2dReadU32(stream, &change->m_u32Flags) || !Gfx2dReadU32(stream, &change->m_u32Actor)) return false;
  const std::uint32_t flags = change->m_u32Flags;
  if ((flags & kGfx2dChangeMatrix) != 0 &&
      (GfxStreamFindChunk(stream, kGfxChunkMatrix, nullptr, nullptr) == 0 ||
       GfxMatrixStreamRead(stream, &change->m_Matrix) == nullptr))
    return false;
  if ((flags & kGfx2dChangeOffset) != 0)
    for (float& f : change->m_afOffset)
      if (!Gfx2dReadF32(stream, &f)) return false;
  if ((flags & kGfx2dChangeMultiply) != 0)
    for (float& f : change->m_afMultiply)
      if (!Gfx2dReadF32(stream, &f)) return false;
  if ((flags & kGfx2dChangeShow) != 0) {
    std::uint32_t depth = 0;
    if (!Gfx2dReadU32(stream, &change->m_u32Visible) || !Gfx2dReadU32(stream, &depth)) return false;
    // The depth is signed but travels as a plain word: 0xFFFFFFFF becomes -1.
    change->m_i32Depth = static_cast<std::int32_t>(depth);
  }
  if ((flags & kGfx2dChangeMorph) != 0)
    for (std::uint32_t& w : change->m_au32Morph)
      if (!Gfx2dReadU32(stream, &w)) return false;
  return true;
}

float Lerp(float a, float b, float f) { return a + (b - a) * f; }

void LerpV3d(GfxV3d* out, const GfxV3d& a, const GfxV3d& b, float f) {
  *out = GfxV3d{Lerp(a.x, b.x, f), Lerp(a.y, b.y, f), Lerp(a.z, b.z, f)};
}

// Moves the timeline one set forward (+1) or back (-1); false when there is none.
bool StepOnce(Gfx2dAnimTimeline* t, Gfx2dAnimActors* actors, std::int32_t direction) {
  // Forward applies the set at Next and then moves past it. With 3 sets and the cursor at Previous
  // 1, Next 2, set 2 is applied and the cursor becomes Previous 2, Next -1; another forward step
  // answers false and changes nothing.
  if (direction > 0) {
    if (t->m_i32Next < 0) return false;
    const Gfx2dAnimSet& set = t->m_pSets[t->m_i32Next];
    Gfx2dAnimKeyframeListApply(set.m_pList, actors);
    t->m_fTime = set.m_fTime;
    t->m_i32Previous = t->m_i32Next;
    t->m_i32Next = t->m_i32Next + 1 < t->m_i32NumSets ? t->m_i32Next + 1 : -1;
    return true;
  }
  // Back applies the set at Previous and puts the cursor in front of it: Previous 2, Next -1
  // becomes Previous 1, Next 2, with the time at set 2's time.
  if (t->m_i32Previous < 0) return false;
  const Gfx2dAnimSet& set = t->m_pSets[t->m_i32Previous];
  Gfx2dAnimKeyframeListApply(set.m_pList, actors);
  t->m_fTime = set.m_fTime;
  t->m_i32Next = t->m_i32Previous;
  t->m_i32Previous = t->m_i32Previous - 1;
  return true;
}

}  // namespace

// Overwrites every field without freeing, so a timeline that still owns sets must go through
// Gfx2dAnimTimelineDestroy instead. Interpolation starts off, because the initial flags lack
// kGfx2dTimelineInterpolate.
void Gfx2dAnimTimelineInit(Gfx2dAnimTimeline* timeline) {
  *timeline = Gfx2dAnimTimeline{};
  timeline->m_fSpeed = 1.0f;
  timeline->m_u32Flags = 1;
  timeline->m_i32Previous = timeline->m_i32Next = -1;
}

void Gfx2dAnimTimelineDestroy(Gfx2dAnimTimeline* timeline) {
  for (std::int32_t i = 0; i < timeline->m_i32NumSets; ++i) Gfx2dAnimKeyframeListDestroy(timeline->m_pSets[i].m_pList);
  delete[] timeline->m_pSets;
  // Back to the empty state, so a second destroy finds no sets and a null array.
  Gfx2dAnimTimelineInit(timeline);
}

Gfx2dAnimKeyframeList* Gfx2dAnimKeyframeListStreamRead(GfxStream* stream) {
  std::uint32_t ignored = 0, tag = 0, count = 0;
  if (!Gfx2dReadU32(stream, &ignored) || !Gfx2dReadU32(stream, &tag) || !Gfx2dReadU32(stream, &count)) {
    PC_LOG(Warn, "ui2d", "keyframe list: short read");
    return nullptr;
  }
  // The division comes first so that count * kChangeMinBytes cannot wrap in 32 bits and count fits
  // the signed m_i32NumChanges. The second test bounds the allocation by what the stream can
  // really hold.
  if (count > 0x7FFFFFFFu / kChangeMinBytes || !GfxStreamHolds(stream, count * kChangeMinBytes)) {
    PC_LOG(Warn, "ui2d", "keyframe list: %u changes claimed, more than the chunk holds", count);
    return nullptr;
  }
  auto* list = new (std::nothrow) Gfx2dAnimKeyframeList{};
  if (list == nullptr) return nullptr;
  list->m_u32Tag = tag;
  // An empty list still gets one element, so a null pointer here means only that the allocation
  // failed.
  list->m_pChanges = new (std::nothrow) Gfx2dAnimChange[count == 0 ? 1 : count]{};
  if (list->m_pChanges == nullptr) {
    delete list;
    return nullptr;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!ReadChange(stream, &list->m_pChanges[i])) {
      PC_LOG(Warn, "ui2d", "keyframe list: change %u could not be read", i);
      Gfx2dAnimKeyframeListDestroy(list);
      return nullptr;
    }
    list->m_i32NumChanges = static_cast<std::int32_t>(i + 1);
  }
  return list;
}

void Gfx2dAnimKeyframeListDestroy(Gfx2dAnimKeyframeList* list) {
  if (list == nullptr) return;
  delete[] list->m_pChanges;
  delete list;
}

// Returns null on failure with the timeline left empty. The previous content is overwritten, not
// freed.
Gfx2dAnimTimeline* Gfx2dAnimTimelineStreamRead(Gfx2dAnimTimeline* timeline, GfxStream* stream) {
  Gfx2dAnimTimelineInit(timeline);
  std::uint32_t count = 0;
  if (!Gfx2dReadU32(stream, &count)) return nullptr;
  if (count > 0x7FFFFFFFu / kSetMinBytes || !GfxStreamHolds(stream, count * kSetMinBytes)) {
    PC_LOG(Warn, "ui2d", "animation: %u sets claimed, more than the chunk holds", count);
    return nullptr;
  }
  timeline->m_pSets = new (std::nothrow) Gfx2dAnimSet[count == 0 ? 1 : count]{};
  if (timeline->m_pSets == nullptr) return nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    Gfx2dAnimSet& set = timeline->m_pSets[i];
    if (!Gfx2dReadF32(stream, &set.m_fTime) ||
        GfxStreamFindChunk(stream, kGfx2dChunkKeyframeList, nullptr, nullptr) == 0 ||
        (set.m_pList = Gfx2dAnimKeyframeListStreamRead(stream)) == nullptr) {
      PC_LOG(Warn, "ui2d", "animation: set %u could not be read", i);
      Gfx2dAnimTimelineDestroy(timeline);
      return nullptr;
    }
    // Counted only once the set is complete. When a later set fails, Gfx2dAnimTimelineDestroy
    // walks just the finished ones, and the failed set has no list to free.
    timeline->m_i32NumSets = static_cast<std::int32_t>(i + 1);
    // Strictly greater, so among equal times the first set wins: times 0, 2, 2 give Last 1. The
    // greatest time need not belong to the final set, as nothing here enforces time order.
    if (set.m_fTime > timeline->m_pSets[timeline->m_i32Last].m_fTime) timeline->m_i32Last = static_cast<std::int32_t>(i);
  }
  return timeline;
}

bool Gfx2dAnimTimelineFitsActors(const Gfx2dAnimTimeline* timeline, std::int32_t numActors) {
  // The third and fourth morph words are plain values, so only the first two are checked as actor
  // indices.
  const auto fits = [numActors](std::uint32_t actor) { return actor < static_cast<std::uint32_t>(numActors); };
  for (std::int32_t s = 0; s < timeline->m_i32NumSets; ++s) {
    const Gfx2dAnimKeyframeList* list = timeline->m_pSets[s].m_pList;
    for (std::int32_t i = 0; i < list->m_i32NumChanges; ++i) {
      const Gfx2dAnimChange& c = list->m_pChanges[i];
      if (!fits(c.m_u32Actor)) return false;
      if ((c.m_u32Flags & kGfx2dChangeMorph) != 0 && (!fits(c.m_au32Morph[0]) || !fits(c.m_au32Morph[1]))) return false;
    }
  }
  return true;
}

Gfx2dAnimActors* Gfx2dAnimActorsCreate(Gfx2dAnimActors* actors, Gfx2dObject* scene) {
  *actors = Gfx2dAnimActors{};
  actors->m_pScene = scene;
  // Anything but a scene, null included, gives zero actors rather than a failure.
  const std::int32_t n = scene != nullptr && Gfx2dObjectIsScene(scene) ? scene->m_Scene.m_i32NumChildren : 0;
  actors->m_ppObjects = new (std::nothrow) Gfx2dObject*[n == 0 ? 1 : n];
  actors->m_pStates = new (std::nothrow) Gfx2dAnimActorState[n == 0 ? 1 : n]{};
  if (actors->m_ppObjects == nullptr || actors->m_pStates == nullptr) {
    Gfx2dAnimActorsDestroy(actors);
    return nullptr;
  }
  // An actor index is the child's position at this moment; children added to or removed from the
  // scene later are not picked up here. The objects are borrowed: Gfx2dAnimActorsDestroy frees the
  // two arrays and leaves the objects alone.
  for (std::int32_t i = 0; i < n; ++i) {
    actors->m_ppObjects[i] = Gfx2dSceneGetChild(scene, i);
    actors->m_pStates[i].m_pObject = actors->m_ppObjects[i];
  }
  actors->m_i32NumActors = n;
  return actors;
}

void Gfx2dAnimActorsDestroy(Gfx2dAnimActors* actors) {
  delete[] actors->m_ppObjects;
  delete[] actors->m_pStates;
  *actors = Gfx2dAnimActors{};
}

// Records values without touching the objects. Several sets applied before one commit merge by
// kind: if set 0 gives a matrix and an offset and set 1 only a matrix, set 1's matrix and set 0's
// offset are pending.
void Gfx2dAnimKeyframeListApply(const Gfx2dAnimKeyframeList* list, Gfx2dAnimActors* actors) {
  if (list == nullptr) return;
  const auto actor = [actors](std::uint32_t index) {
    return index < static_cast<std::uint32_t>(actors->m_i32NumActors) ? actors->m_ppObjects[index] : nullptr;
  };
  for (std::int32_t i = 0; i < list->m_i32NumChanges; ++i) {
    const Gfx2dAnimChange& c = list->m_pChanges[i];
    if (actor(c.m_u32Actor) == nullptr) continue;  // refused when the clip was read
    Gfx2dAnimActorState& s = actors->m_pStates[c.m_u32Actor];
    s.m_u32Dirty = 1;
    if ((c.m_u32Flags & kGfx2dChangeMatrix) != 0) {
      s.m_Matrix = c.m_Matrix;
      s.m_u32MatrixPending = 1;
    }
    if ((c.m_u32Flags & kGfx2dChangeOffset) != 0) {
      std::memcpy(s.m_afOffset, c.m_afOffset, sizeof s.m_afOffset);
      s.m_u32OffsetPending = 1;
    }
    if ((c.m_u32Flags & kGfx2dChangeMultiply) != 0) {
      std::memcpy(s.m_afMultiply, c.m_afMultiply, sizeof s.m_afMultiply);
      s.m_u32MultiplyPending = 1;
    }
    if ((c.m_u32Flags & kGfx2dChangeShow) != 0) {
      s.m_u32Visible = c.m_u32Visible != 0 ? 1 : 0;
      s.m_i32Depth = c.m_i32Depth;
      s.m_u32ShowPending = 1;
    }
    if ((c.m_u32Flags & kGfx2dChangeMorph) != 0) {
      s.m_apMorph[0] = actor(c.m_au32Morph[0]);
      s.m_apMorph[1] = actor(c.m_au32Morph[1]);
      s.m_au32MorphValues[0] = c.m_au32Morph[2];
      s.m_au32MorphValues[1] = c.m_au32Morph[3];
      s.m_u32MorphPending = 1;
    }
  }
}

void Gfx2dAnimActorsCommit(Gfx2dAnimActors* actors) {
  for (std::int32_t i = 0; i < actors->m_i32NumActors; ++i) {
    Gfx2dAnimActorState& s = actors->m_pStates[i];
    if (s.m_u32Dirty == 0) continue;
    Gfx2dObject* object = s.m_pObject;
    if (s.m_u32MatrixPending != 0) Gfx2dObjectSetMatrix(object, &s.m_Matrix);
    if (s.m_u32OffsetPending != 0) Gfx2dObjectSetColourOffset(object, s.m_afOffset);
    if (s.m_u32MultiplyPending != 0) Gfx2dObjectSetColourMultiply(object, s.m_afMultiply);
    if (s.m_u32ShowPending != 0) {
      // The scene is marked for resorting only when the depth really differs, so showing or hiding
      // alone does not cause a resort.
      if (object->m_i32Depth != s.m_i32Depth) {
        Gfx2dObjectSetDepth(object, s.m_i32Depth);
        if (actors->m_pScene != nullptr) Gfx2dSceneMarkResort(actors->m_pScene);
      }
      Gfx2dObjectSetVisible(object, s.m_u32Visible);
    }
    s.m_u32Dirty = s.m_u32MatrixPending = s.m_u32OffsetPending = s.m_u32MultiplyPending = 0;
    s.m_u32ShowPending = s.m_u32MorphPending = 0;
  }
}

// False, with nothing committed, when the timeline has no sets.
bool Gfx2dAnimActorsUpdate(Gfx2dAnimTimeline* t, Gfx2dAnimActors* actors) {
  if (t->m_i32NumSets == 0) return false;
  float f = 0.0f;
  if ((t->m_u32Flags & kGfx2dTimelineInterpolate) != 0 && t->m_i32Previous >= 0 && t->m_i32Next >= 0) {
    const float from = t->m_pSets[t->m_i32Previous].m_fTime;
    const float span = t->m_pSets[t->m_i32Next].m_fTime - from;
    // The fraction of the way from the previous set to the next: sets at 1 and 3 with the time at
    // 1.5 give 0.25. Two sets at the same time give 0, which avoids a division by zero.
    f = span != 0.0f ? (t->m_fTime - from) / span : 0.0f;
  }
  // Past the end Next is -1, and Last merely keeps the index valid: f is 0 then, so the list is
  // not used.
  const Gfx2dAnimKeyframeList* list = t->m_pSets[t->m_i32Next >= 0 ? t->m_i32Next : t->m_i32Last].m_pList;
  if (f > 0.0f && f < 1.0f) {
    for (std::int32_t i = 0; i < list->m_i32NumChanges; ++i) {
      const Gfx2dAnimChange& c = list->m_pChanges[i];
      if (c.m_u32Actor >= static_cast<std::uint32_t>(actors->m_i32NumActors)) continue;
      Gfx2dAnimActorState& s = actors->m_pStates[c.m_u32Actor];
      Gfx2dObject* object = s.m_pObject;
      // Blending needs a recorded start value and a target of the same kind in the next set. Kinds
      // that lack either are left to the commit below.
      if ((c.m_u32Flags & kGfx2dChangeMatrix) != 0 && s.m_u32MatrixPending != 0) {
        LerpV3d(&object->m_Local.right, s.m_Matrix.right, c.m_Matrix.right, f);
        LerpV3d(&object->m_Local.up, s.m_Matrix.up, c.m_Matrix.up, f);
        LerpV3d(&object->m_Local.pos, s.m_Matrix.pos, c.m_Matrix.pos, f);
        object->m_Local.type = 0;
        Gfx2dObjectMarkChanged(object);
        // Clearing the flag keeps Gfx2dAnimActorsCommit from overwriting the blended matrix with
        // the recorded one; the offset and multiply branches do the same.
        s.m_u32MatrixPending = 0;
      }
      if ((c.m_u32Flags & kGfx2dChangeOffset) != 0 && s.m_u32OffsetPending != 0) {
        // Changes hold offsets in 0..1 while this object field is written scaled by 255: halfway
        // from 0.2 to 0.6 is 0.4, stored as 102. The field is written directly, so the
        // colour-changed flag has to be set here too.
        for (int k = 0; k < 4; ++k) object->m_afOffset[k] = Lerp(s.m_afOffset[k], c.m_afOffset[k], f) * 255.0f;
        object->m_u32Flags |= kGfx2dObjectColourChanged;
        s.m_u32OffsetPending = 0;
      }
      if ((c.m_u32Flags & kGfx2dChangeMultiply) != 0 && s.m_u32MultiplyPending != 0) {
        for (int k = 0; k < 4; ++k) object->m_afMultiply[k] = Lerp(s.m_afMultiply[k], c.m_afMultiply[k], f);
        object->m_u32Flags |= kGfx2dObjectColourChanged;
        s.m_u32MultiplyPending = 0;
      }
      if ((c.m_u32Flags & kGfx2dChangeMorph) != 0) s.m_u32MorphPending = 0;
    }
  }
  Gfx2dAnimActorsCommit(actors);
  return true;
}

// Records set 0's values at once, yet leaves the cursor in front of set 0, so the first forward
// step applies that set again.
void Gfx2dAnimTimelineReset(Gfx2dAnimTimeline* t, Gfx2dAnimActors* actors) {
  t->m_fTime = 0.0f;
  t->m_i32Previous = -1;
  t->m_i32Next = t->m_i32NumSets > 0 ? 0 : -1;
  if (t->m_i32NumSets > 0) Gfx2dAnimKeyframeListApply(t->m_pSets[0].m_pList, actors);
}

// A negative count steps back and zero does nothing. The result is smaller than asked when the
// sets run out: after a reset, 5 steps over 3 sets answer 3.
std::int32_t Gfx2dAnimTimelineStep(Gfx2dAnimTimeline* t, Gfx2dAnimActors* actors, std::int32_t count) {
  const std::int32_t direction = count > 0 ? 1 : -1;
  std::int32_t done = 0;
  for (std::int32_t i = 0; i < (count > 0 ? count : -count); ++i) {
    if (!StepOnce(t, actors, direction)) break;
    ++done;
  }
  return done;
}

void Gfx2dAnimTimelineGoToFrame(Gfx2dAnimTimeline* t, Gfx2dAnimActors* actors, std::int32_t frame) {
  if (frame < 0 || t->m_i32NumSets == 0) return;
  // Going back replays from the start instead of stepping back, so the changes of each set up to
  // the target build up in order. From frame 3 to frame 1 this resets, applies set 0, and the loop
  // below applies set 1.
  if (t->m_i32Previous >= 0 && frame < t->m_i32Previous) {
    Gfx2dAnimTimelineReset(t, actors);
    Gfx2dAnimTimelineStep(t, actors, 1);
  }
  // A frame beyond the end stops at the final set, where StepOnce answers false.
  while (t->m_i32Previous < frame && StepOnce(t, actors, 1)) {
  }
}

void Gfx2dAnimTimelineSetTime(Gfx2dAnimTimeline* t, Gfx2dAnimActors* actors, float time) {
  if (time == t->m_fTime || t->m_i32NumSets == 0) return;
  // The direction is taken before clamping. With the greatest time at 2, seeking from 0.5 to 2.5
  // runs forward and ends at 2.
  const std::int32_t direction = time > t->m_fTime ? 1 : -1;
  const float last = t->m_pSets[t->m_i32Last].m_fTime;
  if (time > last) time = last;
  if (time < 0.0f) time = 0.0f;
  while ((t->m_i32Next >= 0 && t->m_pSets[t->m_i32Next].m_fTime <= time) ||
         (t->m_i32Previous >= 0 && time < t->m_pSets[t->m_i32Previous].m_fTime)) {
    // A step that cannot move (sets out of time order) ends the seek.
    if (!StepOnce(t, actors, direction)) break;
  }
  // Each step left the time at its set's own time, so the requested one is put back last.
  t->m_fTime = time;
}

// The speed scales dt, and a negative speed plays backwards. The seek clamps at both ends, so
// nothing loops here.
void Gfx2dAnimTimelineAddTime(Gfx2dAnimTimeline* t, Gfx2dAnimActors* actors, float dt) {
  Gfx2dAnimTimelineSetTime(t, actors, t->m_fTime + dt * t->m_fSpeed);
}

void Gfx2dAnimTimelineSetInterpolate(Gfx2dAnimTimeline* t, bool on) {
  if (on)
    t->m_u32Flags |= kGfx2dTimelineInterpolate;
  else
    t->m_u32Flags &= ~kGfx2dTimelineInterpolate;
}

std::int32_t Gfx2dAnimTimelineGetCurrentFrame(const Gfx2dAnimTimeline* t) { return t->m_i32Previous; }
// Past the end this answers the set count, not -1: 3 for a finished timeline of 3 sets.
std::int32_t Gfx2dAnimTimelineGetNextFrame(const Gfx2dAnimTimeline* t) {
  return t->m_i32Next >= 0 ? t->m_i32Next : t->m_i32NumSets;
}
std::int32_t Gfx2dAnimTimelineGetSetCount(const Gfx2dAnimTimeline* t) { return t->m_i32NumSets; }
float Gfx2dAnimTimelineGetTime(const Gfx2dAnimTimeline* t) { return t->m_fTime; }
float Gfx2dAnimTimelineGetPreviousTime(const Gfx2dAnimTimeline* t) {
  return t->m_i32Previous >= 0 ? t->m_pSets[t->m_i32Previous].m_fTime : 0.0f;
}
// With no next set this falls back to the greatest time in the timeline.
float Gfx2dAnimTimelineGetNextTime(const Gfx2dAnimTimeline* t) {
  if (t->m_i32NumSets == 0) return 0.0f;
  return t->m_pSets[t->m_i32Next >= 0 ? t->m_i32Next : t->m_i32Last].m_fTime;
}
// Null for an index out of range. The list still belongs to the timeline.
Gfx2dAnimKeyframeList* Gfx2dAnimTimelineGetList(const Gfx2dAnimTimeline* t, std::int32_t index) {
  return index >= 0 && index < t->m_i32NumSets ? t->m_pSets[index].m_pList : nullptr;
}
