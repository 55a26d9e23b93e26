#pragma once
// 2D animation timelines: keyframe sets at increasing times, each a keyframe
// list of changes to the actors (the direct children of one scene): a new
// matrix, colour offset, colour multiply, visibility and depth, or a morph.
// Applying a set records the values in the actor states; an actors update
// interpolates (when asked) and commits them to the objects.

#include <cstdint>

#include "gfx/core/math_types.h"

struct Gfx2dObject;
struct GfxStream;

inline constexpr std::uint32_t kGfx2dChunkKeyframeList = 0x1B0;

inline constexpr std::uint32_t kGfx2dChangeMatrix = 0x1;
inline constexpr std::uint32_t kGfx2dChangeOffset = 0x2;
inline constexpr std::uint32_t kGfx2dChangeMultiply = 0x4;
inline constexpr std::uint32_t kGfx2dChangeShow = 0x8;
inline constexpr std::uint32_t kGfx2dChangeMorph = 0x10;
inline constexpr std::uint32_t kGfx2dChangeKnown = 0x1F;

inline constexpr std::uint32_t kGfx2dTimelineInterpolate = 0x2;

// One change of a keyframe list, with every value its flags announce.
struct Gfx2dAnimChange {
  std::uint32_t m_u32Flags;
  std::uint32_t m_u32Actor;
  GfxMatrix m_Matrix;
  float m_afOffset[4];  // 0..1 units
  float m_afMultiply[4];
  std::uint32_t m_u32Visible;
  std::int32_t m_i32Depth;
  std::uint32_t m_au32Morph[4];  // actor a, actor b, two values
};

struct Gfx2dAnimKeyframeList {
  std::uint32_t m_u32Tag;  // read by the player as a float time
  std::uint32_t m_u32Zero;
  Gfx2dAnimChange* m_pChanges;
  std::int32_t m_i32NumChanges;
};

struct Gfx2dAnimSet {
  float m_fTime;
  Gfx2dAnimKeyframeList* m_pList;
};

struct Gfx2dAnimTimeline {
  Gfx2dAnimSet* m_pSets;
  std::int32_t m_i32NumSets;
  float m_fSpeed;
  float m_fTime;
  std::uint32_t m_u32Flags;
  std::int32_t m_i32Previous;  // -1: none
  std::int32_t m_i32Next;      // -1: none (past the end)
  std::int32_t m_i32Last;      // the set with the greatest time
};

struct Gfx2dAnimActorState {
  std::uint32_t m_u32Dirty;
  Gfx2dObject* m_pObject;
  std::uint32_t m_u32MatrixPending;
  GfxMatrix m_Matrix;
  std::uint32_t m_u32OffsetPending;
  float m_afOffset[4];
  std::uint32_t m_u32MultiplyPending;
  float m_afMultiply[4];
  std::uint32_t m_u32ShowPending;
  std::uint32_t m_u32Visible;
  std::int32_t m_i32Depth;
  std::uint32_t m_u32MorphPending;
  Gfx2dObject* m_apMorph[2];
  std::uint32_t m_au32MorphValues[2];
};

struct Gfx2dAnimActors {
  Gfx2dObject* m_pScene;
  Gfx2dObject** m_ppObjects;
  Gfx2dAnimActorState* m_pStates;
  std::int32_t m_i32NumActors;
};

void Gfx2dAnimTimelineInit(Gfx2dAnimTimeline* timeline);
// Frees the sets' keyframe lists and the set array.
void Gfx2dAnimTimelineDestroy(Gfx2dAnimTimeline* timeline);
// An animation body: set count, then per set its time and a keyframe list
// chunk. The timeline is taken as empty (destroy a read one first).
Gfx2dAnimTimeline* Gfx2dAnimTimelineStreamRead(Gfx2dAnimTimeline* timeline, GfxStream* stream);
Gfx2dAnimKeyframeList* Gfx2dAnimKeyframeListStreamRead(GfxStream* stream);
void Gfx2dAnimKeyframeListDestroy(Gfx2dAnimKeyframeList* list);
// True when every change (and morph) of every set names an existing actor.
bool Gfx2dAnimTimelineFitsActors(const Gfx2dAnimTimeline* timeline, std::int32_t numActors);

Gfx2dAnimActors* Gfx2dAnimActorsCreate(Gfx2dAnimActors* actors, Gfx2dObject* scene);
void Gfx2dAnimActorsDestroy(Gfx2dAnimActors* actors);
void Gfx2dAnimKeyframeListApply(const Gfx2dAnimKeyframeList* list, Gfx2dAnimActors* actors);
void Gfx2dAnimActorsCommit(Gfx2dAnimActors* actors);
bool Gfx2dAnimActorsUpdate(Gfx2dAnimTimeline* timeline, Gfx2dAnimActors* actors);

void Gfx2dAnimTimelineReset(Gfx2dAnimTimeline* timeline, Gfx2dAnimActors* actors);
// Answers how many sets were applied.
std::int32_t Gfx2dAnimTimelineStep(Gfx2dAnimTimeline* timeline, Gfx2dAnimActors* actors, std::int32_t count);
void Gfx2dAnimTimelineGoToFrame(Gfx2dAnimTimeline* timeline, Gfx2dAnimActors* actors, std::int32_t frame);
void Gfx2dAnimTimelineSetTime(Gfx2dAnimTimeline* timeline, Gfx2dAnimActors* actors, float time);
void Gfx2dAnimTimelineAddTime(Gfx2dAnimTimeline* timeline, Gfx2dAnimActors* actors, float dt);
void Gfx2dAnimTimelineSetInterpolate(Gfx2dAnimTimeline* timeline, bool on);

std::int32_t Gfx2dAnimTimelineGetCurrentFrame(const Gfx2dAnimTimeline* timeline);
std::int32_t Gfx2dAnimTimelineGetNextFrame(const Gfx2dAnimTimeline* timeline);
std::int32_t Gfx2dAnimTimelineGetSetCount(const Gfx2dAnimTimeline* timeline);
float Gfx2dAnimTimelineGetTime(const Gfx2dAnimTimeline* timeline);
float Gfx2dAnimTimelineGetPreviousTime(const Gfx2dAnimTimeline* timeline);
float Gfx2dAnimTimelineGetNextTime(const Gfx2dAnimTimeline* timeline);
Gfx2dAnimKeyframeList* Gfx2dAnimTimelineGetList(const Gfx2dAnimTimeline* timeline, std::int32_t index);
