// Scheme registry, animation chunks and interpolators of the keyframe
// animation toolkit.

#include "gfx/world/anim.h"

#include <cmath>
#include <cstring>

#include "gfx/core/chunk.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "platform/os/log.h"

namespace {

// Keeps a fixed table of interpolation schemes, turns animation chunks into single-block
// animations, and plays them through interpolators holding one interpolated keyframe per node.
// Schemes must be registered before an animation of their type is created or read, since the
// animation points at its scheme record and takes its sizes and routines from there. Setting an
// animation pairs each node's first two keys; adding time moves those pairs along the time-ordered
// key array, and subtracting time follows the previous-key links back or replays from the start
// after a wrap. Both directions then interpolate the nodes and run callbacks last.
constexpr const char* kAnimLogCategory = "gfx.anim";
constexpr std::uint32_t kAnimHint = GfxMemoryHint(3, 0x1B);

// Animations keep pointers to these records, so the table is a fixed array whose entries never
// move.
GfxAnimScheme g_aAnimSchemes[kGfxAnimMaxSchemes];
// Entries at or beyond this count are stale and are not searched.
std::int32_t g_i32AnimNumSchemes = 0;

// Leaves the registry alone: schemes are registered before the toolkit opens, so clearing it here
// would lose them.
void* AnimToolkitOpen(void* object, std::int32_t, std::int32_t) { return object; }

void* AnimToolkitClose(void* object, std::int32_t, std::int32_t) {
  GfxAnimResetSchemes();
  return object;
}

void AnimBadData(const char* what) {
  PC_LOG(Warn, kAnimLogCategory, "animation chunk rejected: %s", what);
  GfxErrorRecord(kGfxModuleAnimToolkit, kGfxErrorAnimBadData);
}

// Rounds up to a multiple of the pointer size, so the two key pointers at the start of each slot
// stay aligned. With 8-byte pointers, 45 becomes 52 / 8 * 8 = 48.
std::int32_t AnimAlignedSize(std::int32_t bytes) {
  constexpr std::int32_t kAlign = static_cast<std::int32_t>(alignof(void*));
  return (bytes + kAlign - 1) / kAlign * kAlign;
}

void AnimSetTime(GfxAnimInterpolator* interpolator, float time) {
  interpolator->m_fCurrentTime = time;
}

// Tests the half-open range (from, to]. Moving from 1.0 to 1.5 fires a callback at 1.5, and the
// next step, starting at 1.5, does not fire it again.
bool AnimCallbackDue(const GfxAnimInterpolator* interpolator, float from, float to) {
  return interpolator->m_pfnTimeCallback != nullptr && from < interpolator->m_fTimeCallbackTime &&
         to >= interpolator->m_fTimeCallbackTime;
}

// Subtracts the duration until the time no longer exceeds it. Bounded: a
// step far past the duration (or a duration from a corrupt file) takes one
// division instead of a loop that float rounding could keep from ending.
float AnimWrapDown(float time, float duration) {
  // The negated comparisons also catch NaN, which would fail a plain "<= 0" test and pass through.
  if (!(duration > 0.0F) || !(time < 1.0e30F)) return 0.0F;
  // Removes all but the last turn in one go, in double to limit rounding. For time 5000 and
  // duration 2, turns is 2500 - 1 = 2499, leaving 2. An exact multiple thus ends on the duration
  // and not on 0, as in the loop below.
  if (time / duration > 1024.0F) {
    const double turns = std::ceil(static_cast<double>(time) / duration) - 1.0;
    time = static_cast<float>(static_cast<double>(time) - turns * duration);
  }
  for (std::int32_t i = 0; i < 2048 && time > duration; ++i) time -= duration;
  // Clamps what rounding may have left over, so the result does not exceed the duration and the
  // caller needs no second wrap.
  return time > duration ? duration : time;
}

// Adds the duration (at least once) until the time is not negative.
float AnimWrapUp(float time, float duration) {
  if (!(duration > 0.0F) || !(time > -1.0e30F)) return 0.0F;
  // The floor leaves a remainder of at most zero, which the loop below lifts by its one guaranteed
  // turn. For time -5001 and duration 2, turns is 2500, leaving -1, and the loop gives 1.
  if (-time / duration > 1024.0F) {
    const double turns = std::floor(-static_cast<double>(time) / duration);
    time = static_cast<float>(static_cast<double>(time) + turns * duration);
  }
  std::int32_t i = 0;
  do {
    time += duration;
  } while (++i < 2048 && time < 0.0F);
  return time < 0.0F ? 0.0F : time;
}

// Each slot is both input and output: its header names the two keys to mix and the scheme's
// routine writes the result into the same slot. The key pairs and the current time must therefore
// be up to date first, and an animation must be set.
void AnimInterpolateNodes(GfxAnimInterpolator* interpolator) {
  GfxAnimation* animation = interpolator->m_pCurrentAnim;
  for (std::int32_t i = 0; i < interpolator->m_i32NumNodes; ++i) {
    auto* out = static_cast<GfxInterpKeyframeHeader*>(GfxAnimInterpolatorGetKeyframe(interpolator, i));
    interpolator->m_pfnInterpolate(out, out->m_pEarlier, out->m_pLater, interpolator->m_fCurrentTime,
                                   animation->m_pCustomData);
  }
}

// A callback stays installed as long as it returns non-null; returning null removes it. The time
// callback goes first, and the loop callback is read only afterwards, so a change the first one
// makes to it takes effect in this same step.
void AnimRunCallbacks(GfxAnimInterpolator* interpolator, bool timeDue, bool looped) {
  if (timeDue && interpolator->m_pfnTimeCallback != nullptr &&
      interpolator->m_pfnTimeCallback(interpolator, interpolator->m_pTimeCallbackData) == nullptr) {
    interpolator->m_pfnTimeCallback = nullptr;
  }
  if (looped && interpolator->m_pfnLoopCallback != nullptr &&
      interpolator->m_pfnLoopCallback(interpolator, interpolator->m_pLoopCallbackData) == nullptr) {
    interpolator->m_pfnLoopCallback = nullptr;
  }
}

}  // namespace

// Only the two leading pointers grow; the rest keeps its stored size. With 8-byte pointers a
// stored 36 becomes 36 + 2 * 4 = 44.
std::int32_t GfxAnimKeyframeBytesFromStored(std::int32_t storedSize) {
  return storedSize + 2 * (static_cast<std::int32_t>(sizeof(void*)) - 4);
}

std::int32_t GfxAnimationToolkitAttach() {
  return GfxEngineRegisterPlugin(0, kGfxModuleAnimToolkit, AnimToolkitOpen, AnimToolkitClose) >= 0 ? 1 : 0;
}

// Copies the record, so the caller's may be temporary. The full check comes first, so a duplicate
// offered to a full table is reported as full.
std::int32_t GfxAnimRegisterScheme(const GfxAnimScheme* scheme) {
  if (g_i32AnimNumSchemes >= kGfxAnimMaxSchemes) {
    GfxErrorRecord(kGfxModuleAnimToolkit, kGfxErrorAnimRegistryFull);
    return 0;
  }
  for (std::int32_t i = 0; i < g_i32AnimNumSchemes; ++i) {
    if (g_aAnimSchemes[i].m_i32KeyframeType == scheme->m_i32KeyframeType) {
      GfxErrorRecord(kGfxModuleAnimToolkit, kGfxErrorAnimSchemeRegistered);
      return 0;
    }
  }
  g_aAnimSchemes[g_i32AnimNumSchemes++] = *scheme;
  return 1;
}

// Returns a pointer into the registry, not a copy. A miss records an error, so probing for a type
// leaves an error behind.
GfxAnimScheme* GfxAnimFindScheme(std::int32_t keyframeType) {
  for (std::int32_t i = 0; i < g_i32AnimNumSchemes; ++i) {
    if (g_aAnimSchemes[i].m_i32KeyframeType == keyframeType) return &g_aAnimSchemes[i];
  }
  GfxErrorRecord(kGfxModuleAnimToolkit, kGfxErrorAnimSchemeNotFound);
  return nullptr;
}

// Drops only the count. Old records stay readable through existing animations until a new
// registration overwrites their slot.
void GfxAnimResetSchemes() { g_i32AnimNumSchemes = 0; }

// Reserves and zeroes the whole block but fills in no keys; the scheme's stream reader or the
// caller must do that, including the previous-key links. A negative count answers null without
// recording an error.
GfxAnimation* GfxAnimCreate(std::int32_t keyframeType, std::int32_t numKeyframes, std::int32_t flags,
                            float duration) {
  if (numKeyframes < 0) return nullptr;
  GfxAnimScheme* scheme = GfxAnimFindScheme(keyframeType);
  if (scheme == nullptr) return nullptr;
  const std::size_t keyBytes =
      static_cast<std::size_t>(numKeyframes) * static_cast<std::size_t>(scheme->m_i32KeyframeSize);
  const std::size_t total = sizeof(GfxAnimation) + keyBytes + static_cast<std::size_t>(scheme->m_i32CustomDataSize);
  auto* animation = static_cast<GfxAnimation*>(GfxMalloc(total, kAnimHint));
  if (animation == nullptr) {
    GfxErrorRecord(0, kGfxErrorOutOfMemory);
    return nullptr;
  }
  std::memset(animation, 0, total);
  animation->m_pScheme = scheme;
  animation->m_i32NumKeyframes = numKeyframes;
  animation->m_i32Flags = flags;
  animation->m_fDuration = duration;
  // Keys start right behind the header and custom data right behind the last key, so one free
  // releases everything.
  animation->m_pKeyframes = animation + 1;
  animation->m_pCustomData =
      scheme->m_i32CustomDataSize > 0 ? static_cast<std::uint8_t*>(animation->m_pKeyframes) + keyBytes : nullptr;
  return animation;
}

GfxAnimation* GfxAnimStreamRead(GfxStream* stream, std::uint32_t payloadSize) {
  constexpr std::uint32_t kHeaderBytes = 20;
  std::int32_t version = 0;
  // The version is read on its own, so a chunk of another version is turned away before its
  // remaining layout is assumed.
  if (payloadSize < 4 || GfxStreamReadArray(stream, &version, 4) == nullptr) return nullptr;
  if (version != kGfxAnimChunkVersion) {
    PC_LOG(Warn, kAnimLogCategory, "animation chunk of version 0x%x ignored", static_cast<unsigned>(version));
    return nullptr;
  }
  if (payloadSize < kHeaderBytes) {
    AnimBadData("payload shorter than its header");
    return nullptr;
  }
  std::int32_t header[3] = {};
  float duration = 0.0F;
  if (GfxStreamReadArray(stream, header, sizeof(header)) == nullptr ||
      GfxStreamReadArray(stream, &duration, 4) == nullptr) {
    return nullptr;
  }
  const std::int32_t type = header[0];
  const std::int32_t count = header[1];
  GfxAnimScheme* scheme = GfxAnimFindScheme(type);
  if (scheme == nullptr) {
    PC_LOG(Warn, kAnimLogCategory, "animation chunk of unregistered keyframe type %d", type);
    return nullptr;
  }
  // Computed in 64 bits so that a huge count cannot wrap to a small size. With 24 stream bytes per
  // key, 100 keys and 24 custom bytes, 2424 bytes must remain after the 20-byte header; a larger
  // payload is accepted.
  const std::uint64_t needed = static_cast<std::uint64_t>(scheme->m_i32StreamKeyframeSize) *
                                   static_cast<std::uint64_t>(count < 0 ? 0 : count) +
                               static_cast<std::uint64_t>(scheme->m_i32StreamCustomDataSize);
  // The subtraction cannot wrap below zero because payloads shorter than the header were rejected
  // above.
  if (count < 0 || needed > payloadSize - kHeaderBytes) {
    AnimBadData("keyframe count does not fit the chunk");
    return nullptr;
  }
  GfxAnimation* animation = GfxAnimCreate(type, count, header[2], duration);
  if (animation == nullptr) return nullptr;
  // The scheme's reader fills the keys in place. If it fails, the half-filled animation is freed
  // here, so the caller gets either a complete animation or null.
  if (scheme->m_pfnStreamRead(stream, animation) == nullptr) {
    PC_LOG(Warn, kAnimLogCategory, "animation keyframes could not be read");
    GfxAnimDestroy(animation);
    return nullptr;
  }
  return animation;
}

// The 20 bytes are version, type, count, flags and duration at 4 bytes each, and must match what
// the writer emits and the reader expects.
std::int32_t GfxAnimStreamGetSize(GfxAnimation* animation) {
  return 20 + animation->m_pScheme->m_pfnStreamGetSize(animation);
}

// The chunk header carries the payload size, so that is worked out before any key is written.
// Field order mirrors the reader. A failure midway returns null with the earlier parts already
// written to the stream.
GfxAnimation* GfxAnimStreamWrite(GfxAnimation* animation, GfxStream* stream) {
  const std::int32_t header[4] = {kGfxAnimChunkVersion, animation->m_pScheme->m_i32KeyframeType,
                                  animation->m_i32NumKeyframes, animation->m_i32Flags};
  if (GfxStreamWriteChunkHeader(stream, kGfxChunkAnimation, static_cast<std::uint32_t>(GfxAnimStreamGetSize(animation)),
                                kGfxChunkLibraryVersion, kGfxChunkLibraryBuild) == nullptr ||
      GfxStreamWriteInt32Array(stream, header, sizeof(header)) == nullptr ||
      GfxStreamWriteRealArray(stream, &animation->m_fDuration, 4) == nullptr) {
    return nullptr;
  }
  return animation->m_pScheme->m_pfnStreamWrite(stream, animation) != nullptr ? animation : nullptr;
}

// Interpolators playing this animation keep pointers to it and its keys, so give them another
// animation before they are advanced again.
std::int32_t GfxAnimDestroy(GfxAnimation* animation) {
  GfxFree(animation);
  return 1;
}

GfxAnimInterpolator* GfxAnimInterpolatorCreate(std::int32_t numNodes, std::int32_t maxInterpKeyframeSize) {
  // A slot must at least hold the two key pointers, because setting an animation writes them
  // whatever the scheme.
  if (numNodes < 0 || maxInterpKeyframeSize < static_cast<std::int32_t>(sizeof(GfxInterpKeyframeHeader))) {
    GfxErrorRecord(0, kGfxErrorInvalidEnum);
    return nullptr;
  }
  const std::int32_t keyBytes = AnimAlignedSize(maxInterpKeyframeSize);
  const std::size_t total = sizeof(GfxAnimInterpolator) +
                            static_cast<std::size_t>(numNodes) * static_cast<std::size_t>(keyBytes);
  auto* interpolator = static_cast<GfxAnimInterpolator*>(GfxMalloc(total, kAnimHint));
  if (interpolator == nullptr) {
    GfxErrorRecord(0, kGfxErrorOutOfMemory);
    return nullptr;
  }
  // Zeroing leaves no animation and no callbacks, so adding or subtracting time does nothing until
  // an animation is set.
  std::memset(interpolator, 0, total);
  interpolator->m_fTimeCallbackTime = -1.0F;
  interpolator->m_i32MaxInterpKeyframeSize = maxInterpKeyframeSize;
  interpolator->m_i32KeyframeStride = keyBytes;
  interpolator->m_i32CurrentAnimKeyframeSize = -1;
  interpolator->m_i32NumNodes = numNodes;
  interpolator->m_pParentAnimation = interpolator;
  return interpolator;
}

GfxAnimInterpolator* GfxAnimInterpolatorCreateSub(GfxAnimInterpolator* parent, std::int32_t firstNode,
                                                  std::int32_t numNodes, std::int32_t keyframeSize) {
  // Subtracting instead of adding firstNode and numNodes avoids integer overflow. With 20 parent
  // nodes, 6 nodes from 15 fail since 15 > 14; more nodes than the parent has make the limit
  // negative, which also fails.
  if (parent == nullptr || firstNode < 0 || numNodes < 0 || firstNode > parent->m_i32NumNodes - numNodes) {
    GfxErrorRecord(0, kGfxErrorInvalidEnum);
    return nullptr;
  }
  GfxAnimInterpolator* sub =
      GfxAnimInterpolatorCreate(numNodes, keyframeSize == -1 ? parent->m_i32MaxInterpKeyframeSize : keyframeSize);
  if (sub == nullptr) return nullptr;
  sub->m_pParentAnimation = parent;
  sub->m_i32OffsetInParent = firstNode;
  sub->m_i32IsSubInterpolator = 1;
  return sub;
}

// Rewinds to time 0 and gives each node its first two keys. Both fit checks run before anything is
// changed, so a refusal leaves the interpolator as it was. Callbacks are kept.
std::int32_t GfxAnimInterpolatorSetAnimation(GfxAnimInterpolator* interpolator, GfxAnimation* animation) {
  const GfxAnimScheme* scheme = animation->m_pScheme;
  const std::int32_t nodes = interpolator->m_i32NumNodes;
  // Halving the key count avoids overflow in doubling the nodes: 5 keys give 2, enough for 2 nodes
  // but not 3.
  if (scheme->m_i32InterpKeyframeSize > interpolator->m_i32KeyframeStride ||
      animation->m_i32NumKeyframes / 2 < nodes) {
    PC_LOG(Warn, kAnimLogCategory, "animation of %d keys does not fit an interpolator of %d nodes",
           animation->m_i32NumKeyframes, nodes);
    GfxErrorRecord(kGfxModuleAnimToolkit, kGfxErrorAnimBadData);
    return 0;
  }
  interpolator->m_pCurrentAnim = animation;
  AnimSetTime(interpolator, 0.0F);
  interpolator->m_i32CurrentInterpKeyframeSize = scheme->m_i32InterpKeyframeSize;
  interpolator->m_i32CurrentAnimKeyframeSize = scheme->m_i32KeyframeSize;
  interpolator->m_pfnApply = scheme->m_pfnApply;
  interpolator->m_pfnBlend = scheme->m_pfnBlend;
  interpolator->m_pfnInterpolate = scheme->m_pfnInterpolate;
  interpolator->m_pfnAdd = scheme->m_pfnAdd;
  for (std::int32_t i = 0; i < nodes; ++i) {
    auto* out = static_cast<GfxInterpKeyframeHeader*>(GfxAnimInterpolatorGetKeyframe(interpolator, i));
    auto* a = static_cast<GfxKeyframeHeader*>(GfxAnimGetKeyframe(animation, i));
    auto* b = static_cast<GfxKeyframeHeader*>(GfxAnimGetKeyframe(animation, nodes + i));
    scheme->m_pfnInterpolate(out, a, b, 0.0F, animation->m_pCustomData);
    out->m_pEarlier = a;
    out->m_pLater = b;
  }
  // With exactly two keys per node this points just past the last key; it is still non-null, and
  // the end test in the advance loop handles it.
  interpolator->m_pNextFrame = GfxAnimGetKeyframe(animation, 2 * nodes);
  interpolator->m_i32SearchNode = 0;
  return 1;
}

// Swaps the four routines only; animation, sizes and slots stay. The next call that sets an
// animation replaces them again.
std::int32_t GfxAnimInterpolatorSetKeyframeType(GfxAnimInterpolator* interpolator, std::int32_t keyframeType) {
  const GfxAnimScheme* scheme = GfxAnimFindScheme(keyframeType);
  if (scheme == nullptr) return 0;
  interpolator->m_pfnApply = scheme->m_pfnApply;
  interpolator->m_pfnBlend = scheme->m_pfnBlend;
  interpolator->m_pfnInterpolate = scheme->m_pfnInterpolate;
  interpolator->m_pfnAdd = scheme->m_pfnAdd;
  return 1;
}

// The time is on the animation's own clock. Going forward, a callback at 0 fires only when the
// animation wraps, since a plain step must start below the callback time.
void GfxAnimInterpolatorSetTimeCallback(GfxAnimInterpolator* interpolator, GfxAnimCallback callback, float time,
                                        void* data) {
  interpolator->m_pfnTimeCallback = callback;
  interpolator->m_fTimeCallbackTime = time;
  interpolator->m_pTimeCallbackData = data;
}

void GfxAnimInterpolatorSetLoopCallback(GfxAnimInterpolator* interpolator, GfxAnimCallback callback, void* data) {
  interpolator->m_pfnLoopCallback = callback;
  interpolator->m_pLoopCallbackData = data;
}

std::int32_t GfxAnimInterpolatorAddTime(GfxAnimInterpolator* interpolator, float step) {
  GfxAnimation* animation = interpolator->m_pCurrentAnim;
  // Written so that a NaN step is ignored too. Returning here skips interpolation and callbacks
  // alike.
  if (!(step > 0.0F) || animation == nullptr) return 1;
  const float duration = animation->m_fDuration;
  const float before = interpolator->m_fCurrentTime;
  bool timeDue = AnimCallbackDue(interpolator, before, before + step);
  bool looped = false;
  float time = before + step;
  // Landing exactly on the duration is not a loop. With duration 2, stepping 0.5 from 1.75 gives
  // 2.25, which wraps to 0.25.
  if (time > duration) {
    // Every wrapped value is at most the first one, so only it can reach the callback time.
    if (interpolator->m_pfnTimeCallback != nullptr && time - duration >= interpolator->m_fTimeCallbackTime) {
      timeDue = true;
    }
    time = AnimWrapDown(time, duration);
    GfxAnimInterpolatorSetAnimation(interpolator, animation);
    // Must follow the call above, which resets the time to 0.
    AnimSetTime(interpolator, time);
    looped = true;
  } else {
    // A null next key means time ran backwards since the last advance. Restart from the first keys
    // and let the loop below catch up to the new time.
    if (interpolator->m_pNextFrame == nullptr) GfxAnimInterpolatorSetAnimation(interpolator, animation);
    AnimSetTime(interpolator, time);
  }

  // Advance: the next key becomes the later key of the node whose later key
  // is its previous one.
  const std::int32_t keySize = interpolator->m_i32CurrentAnimKeyframeSize;
  auto* end = static_cast<std::uint8_t*>(animation->m_pKeyframes) +
              static_cast<std::size_t>(animation->m_i32NumKeyframes) * static_cast<std::size_t>(keySize);
  const std::int32_t nodes = interpolator->m_i32NumNodes;
  while (interpolator->m_pNextFrame != nullptr && static_cast<std::uint8_t*>(interpolator->m_pNextFrame) < end) {
    auto* next = static_cast<GfxKeyframeHeader*>(interpolator->m_pNextFrame);
    GfxKeyframeHeader* previous = next->m_pPrevious;
    // A key is taken up once its predecessor's time is reached, so each node's pair encloses the
    // current time.
    if (previous == nullptr || previous->m_fTime > interpolator->m_fCurrentTime) break;
    std::int32_t found = -1;
    for (std::int32_t tried = 0; tried < nodes; ++tried) {
      // The search resumes behind the last match, so keys stored in node order are found at the
      // first try. The try count limits it to one full round.
      const std::int32_t node = interpolator->m_i32SearchNode;
      interpolator->m_i32SearchNode = node + 1 < nodes ? node + 1 : 0;
      auto* slot = static_cast<GfxInterpKeyframeHeader*>(GfxAnimInterpolatorGetKeyframe(interpolator, node));
      if (slot->m_pLater == previous) {
        found = node;
        break;
      }
    }
    if (found < 0) break;  // a key no node waits for: the data is inconsistent; stop advancing
    auto* slot = static_cast<GfxInterpKeyframeHeader*>(GfxAnimInterpolatorGetKeyframe(interpolator, found));
    // The old later key must move to the earlier place before it is overwritten.
    slot->m_pEarlier = slot->m_pLater;
    slot->m_pLater = next;
    interpolator->m_pNextFrame = reinterpret_cast<std::uint8_t*>(next) + keySize;
  }
  AnimInterpolateNodes(interpolator);
  AnimRunCallbacks(interpolator, timeDue, looped);
  return 1;
}

std::int32_t GfxAnimInterpolatorSubTime(GfxAnimInterpolator* interpolator, float step) {
  GfxAnimation* animation = interpolator->m_pCurrentAnim;
  if (animation == nullptr) return 1;
  const float before = interpolator->m_fCurrentTime;
  bool timeDue = interpolator->m_pfnTimeCallback != nullptr && before > interpolator->m_fTimeCallbackTime &&
                 interpolator->m_fTimeCallbackTime >= before - step;
  bool looped = false;
  float time = before - step;
  if (time < 0.0F) {
    const float duration = animation->m_fDuration;
    time = AnimWrapUp(time, duration);
    // With duration 2, stepping back 0.5 from 0.25 lands on 1.75, so a callback at 1.9 was passed
    // on the way down from the end.
    if (interpolator->m_pfnTimeCallback != nullptr && time < interpolator->m_fTimeCallbackTime) timeDue = true;
    GfxAnimInterpolatorSetAnimation(interpolator, animation);
    // Callbacks are run below once, for the whole step.
    const GfxAnimCallback timeCallback = interpolator->m_pfnTimeCallback;
    const GfxAnimCallback loopCallback = interpolator->m_pfnLoopCallback;
    interpolator->m_pfnTimeCallback = nullptr;
    interpolator->m_pfnLoopCallback = nullptr;
    // The pairs near the end are reached by replaying forward from the reset at time 0. A wrapped
    // time of 0 returns at once, leaving the state that the reset set up.
    GfxAnimInterpolatorAddTime(interpolator, time);
    interpolator->m_pfnTimeCallback = timeCallback;
    interpolator->m_pfnLoopCallback = loopCallback;
    looped = true;
  } else {
    AnimSetTime(interpolator, time);
    // Each node steps back on its own until its earlier key is no longer after the new time, or is
    // the node's first key.
    for (std::int32_t i = 0; i < interpolator->m_i32NumNodes; ++i) {
      auto* slot = static_cast<GfxInterpKeyframeHeader*>(GfxAnimInterpolatorGetKeyframe(interpolator, i));
      // Keys only ever point back to earlier array entries, so the walk ends.
      while (slot->m_pEarlier->m_pPrevious != nullptr && time < slot->m_pEarlier->m_fTime) {
        slot->m_pLater = slot->m_pEarlier;
        slot->m_pEarlier = slot->m_pEarlier->m_pPrevious;
      }
    }
    AnimInterpolateNodes(interpolator);
    // The saved array position no longer matches the rewound pairs, so this makes the next forward
    // step rebuild them from the start.
    interpolator->m_pNextFrame = nullptr;
  }
  AnimRunCallbacks(interpolator, timeDue, looped);
  return 1;
}
