#pragma once
// Keyframe animation toolkit (engine plugin 0x1B7): a registry of up to 16
// interpolation schemes keyed by keyframe type, keyframe animations read from
// animation chunks (type 0x1B), and interpolators that keep one interpolated
// keyframe per animated node and advance along an animation in time.
//
// Keyframe layout shared by every scheme: each keyframe starts with
// GfxKeyframeHeader (previous keyframe of the same node, time), each
// interpolated keyframe with GfxInterpKeyframeHeader (the two keyframes it
// lies between). Keyframes of all nodes are interleaved in time order: the
// first node-count keyframes hold every node's key at time 0, the next
// node-count its second key, and each later key follows in the order in
// which it becomes the later key of its node.
//
// Sizes in scheme records and interpolators are in-memory byte sizes (they
// hold pointers, so they differ from the 32-bit sizes the data files were
// laid out for). GfxAnimKeyframeBytesFromStored converts a stored maximum
// keyframe size (as written in frame extension chunks) into memory bytes.
//
// Schemes are registered between engine init and open and live until the
// toolkit closes at engine stop. Main thread only.

#include <cstddef>
#include <cstdint>

struct GfxMatrix;
struct GfxStream;
struct GfxAnimation;
struct GfxAnimInterpolator;

inline constexpr std::int32_t kGfxModuleAnimToolkit = 0x1B7;
inline constexpr std::int32_t kGfxAnimMaxSchemes = 16;
inline constexpr std::int32_t kGfxAnimChunkVersion = 0x100;

// Error codes recorded with module 0x1B7.
inline constexpr std::int32_t kGfxErrorAnimSchemeRegistered = 0;
inline constexpr std::int32_t kGfxErrorAnimRegistryFull = 1;
inline constexpr std::int32_t kGfxErrorAnimSchemeNotFound = 2;
// An animation chunk whose counts do not fit its payload, or an animation
// that does not fit the interpolator it is given to.
inline constexpr std::int32_t kGfxErrorAnimBadData = 3;

struct GfxKeyframeHeader {
  GfxKeyframeHeader* m_pPrevious;  // same node's earlier key; null for a node's first key
  float m_fTime;
};

struct GfxInterpKeyframeHeader {
  GfxKeyframeHeader* m_pEarlier;
  GfxKeyframeHeader* m_pLater;
};

using GfxKeyframeApplyFn = void (*)(GfxMatrix* out, void* interpolated);
using GfxKeyframeBlendFn = void (*)(void* out, void* a, void* b, float factor);
using GfxKeyframeInterpolateFn = void (*)(void* out, void* a, void* b, float time, void* customData);
using GfxKeyframeAddFn = void (*)(void* out, void* a, void* b);
using GfxKeyframeMulRecipFn = void (*)(void* keyframe, void* other);
using GfxKeyframeStreamReadFn = GfxAnimation* (*)(GfxStream* stream, GfxAnimation* animation);
using GfxKeyframeStreamWriteFn = GfxAnimation* (*)(GfxStream* stream, GfxAnimation* animation);
using GfxKeyframeStreamSizeFn = std::int32_t (*)(GfxAnimation* animation);

struct GfxAnimScheme {
  std::int32_t m_i32KeyframeType;
  std::int32_t m_i32InterpKeyframeSize;  // in-memory bytes
  std::int32_t m_i32KeyframeSize;        // in-memory bytes
  GfxKeyframeApplyFn m_pfnApply;
  GfxKeyframeBlendFn m_pfnBlend;
  GfxKeyframeInterpolateFn m_pfnInterpolate;
  GfxKeyframeAddFn m_pfnAdd;
  GfxKeyframeMulRecipFn m_pfnMulRecip;
  GfxKeyframeStreamReadFn m_pfnStreamRead;
  GfxKeyframeStreamWriteFn m_pfnStreamWrite;
  GfxKeyframeStreamSizeFn m_pfnStreamGetSize;
  std::int32_t m_i32CustomDataSize;
  // Bytes one keyframe takes in a chunk; the chunk reader checks the key
  // count against the payload with it before anything is allocated.
  std::int32_t m_i32StreamKeyframeSize;
  // Bytes of custom data in a chunk after the keys.
  std::int32_t m_i32StreamCustomDataSize;
};

// One allocation: this header, the keyframes, then the custom data.
struct GfxAnimation {
  GfxAnimScheme* m_pScheme;
  std::int32_t m_i32NumKeyframes;
  std::int32_t m_i32Flags;
  float m_fDuration;
  void* m_pKeyframes;
  void* m_pCustomData;  // null when the scheme has none
};

using GfxAnimCallback = GfxAnimInterpolator* (*)(GfxAnimInterpolator* interpolator, void* data);

// One allocation: this record, then node count interpolated keyframes of
// m_i32KeyframeStride bytes each. Freed with GfxFree.
struct GfxAnimInterpolator {
  GfxAnimation* m_pCurrentAnim;
  float m_fCurrentTime;
  void* m_pNextFrame;  // null: not started
  GfxAnimCallback m_pfnTimeCallback;
  void* m_pTimeCallbackData;
  float m_fTimeCallbackTime;  // -1: none
  GfxAnimCallback m_pfnLoopCallback;
  void* m_pLoopCallbackData;
  std::int32_t m_i32MaxInterpKeyframeSize;
  std::int32_t m_i32CurrentInterpKeyframeSize;
  std::int32_t m_i32CurrentAnimKeyframeSize;  // -1 until an animation is set
  std::int32_t m_i32NumNodes;
  std::int32_t m_i32IsSubInterpolator;
  std::int32_t m_i32OffsetInParent;
  GfxAnimInterpolator* m_pParentAnimation;  // itself unless a sub-interpolator
  GfxKeyframeApplyFn m_pfnApply;
  GfxKeyframeBlendFn m_pfnBlend;
  GfxKeyframeInterpolateFn m_pfnInterpolate;
  GfxKeyframeAddFn m_pfnAdd;
  std::int32_t m_i32SearchNode;  // where the round-robin search of AddTime goes on
  std::int32_t m_i32KeyframeStride;  // the maximum size rounded up to pointer alignment
};

// Interpolated keyframe i of an interpolator.
inline void* GfxAnimInterpolatorGetKeyframe(GfxAnimInterpolator* interpolator, std::int32_t node) {
  return reinterpret_cast<std::uint8_t*>(interpolator + 1) +
         static_cast<std::size_t>(node) * static_cast<std::size_t>(interpolator->m_i32KeyframeStride);
}

// The in-memory interpolated keyframe size for a size stored in a data file
// (the stored layout has two 4-byte pointers); the interpolator rounds it up
// to pointer alignment for its slots.
std::int32_t GfxAnimKeyframeBytesFromStored(std::int32_t storedSize);

std::int32_t GfxAnimationToolkitAttach();
std::int32_t GfxAnimRegisterScheme(const GfxAnimScheme* scheme);
GfxAnimScheme* GfxAnimFindScheme(std::int32_t keyframeType);
// Empties the registry (the toolkit's close does it at engine stop).
void GfxAnimResetSchemes();

// The stream stands after the animation chunk's header; payloadSize is the
// chunk's size. A version other than 0x100 answers null without an error;
// counts that do not fit the payload record {0x1B7, 3}.
GfxAnimation* GfxAnimStreamRead(GfxStream* stream, std::uint32_t payloadSize);
// Payload bytes of the animation chunk, and the chunk written with its header.
std::int32_t GfxAnimStreamGetSize(GfxAnimation* animation);
GfxAnimation* GfxAnimStreamWrite(GfxAnimation* animation, GfxStream* stream);
std::int32_t GfxAnimDestroy(GfxAnimation* animation);
// An animation with room for its keys and custom data, zeroed; null on failure.
GfxAnimation* GfxAnimCreate(std::int32_t keyframeType, std::int32_t numKeyframes, std::int32_t flags,
                            float duration);
inline void* GfxAnimGetKeyframe(GfxAnimation* animation, std::int32_t index) {
  return static_cast<std::uint8_t*>(animation->m_pKeyframes) +
         static_cast<std::size_t>(index) * static_cast<std::size_t>(animation->m_pScheme->m_i32KeyframeSize);
}

GfxAnimInterpolator* GfxAnimInterpolatorCreate(std::int32_t numNodes, std::int32_t maxInterpKeyframeSize);
// keyframeSize -1: the parent's maximum. The nodes must lie inside the parent.
GfxAnimInterpolator* GfxAnimInterpolatorCreateSub(GfxAnimInterpolator* parent, std::int32_t firstNode,
                                                  std::int32_t numNodes, std::int32_t keyframeSize);
// Answers 0 (recording {0x1B7, 3}) when the animation has fewer than two keys
// per node or its interpolated keyframes do not fit the interpolator.
std::int32_t GfxAnimInterpolatorSetAnimation(GfxAnimInterpolator* interpolator, GfxAnimation* animation);
std::int32_t GfxAnimInterpolatorSetKeyframeType(GfxAnimInterpolator* interpolator, std::int32_t keyframeType);
void GfxAnimInterpolatorSetTimeCallback(GfxAnimInterpolator* interpolator, GfxAnimCallback callback, float time,
                                        void* data);
void GfxAnimInterpolatorSetLoopCallback(GfxAnimInterpolator* interpolator, GfxAnimCallback callback, void* data);
std::int32_t GfxAnimInterpolatorAddTime(GfxAnimInterpolator* interpolator, float step);
std::int32_t GfxAnimInterpolatorSubTime(GfxAnimInterpolator* interpolator, float step);

// Compressed keyframes (type 2): 16-bit rotations and translations.
inline constexpr std::int32_t kGfxKeyframeTypeStandard = 1;
inline constexpr std::int32_t kGfxKeyframeTypeCompressed = 2;

struct GfxCompressedKeyframe {
  GfxKeyframeHeader m_Header;
  std::uint16_t m_au16Quat[4];         // x, y, z, w
  std::uint16_t m_au16Translation[3];  // x, y, z, scaled by the custom data
};

struct GfxCompressedCustomData {
  float m_afOffset[3];
  float m_afScale[3];  // decoded translation = value * scale + offset
};

// Interpolated keyframe of the standard and compressed schemes.
struct GfxInterpKeyframe {
  GfxInterpKeyframeHeader m_Header;
  float m_afQuat[4];  // x, y, z, w
  float m_afTranslation[3];
};

// 16-bit float: bit 15 sign, bits 11..14 exponent e, bits 0..10 mantissa m;
// value (1 + m / 2048) * 2^(e - 15), zero when bits 0..14 are zero.
float GfxCompressedDecode(std::uint16_t value);
std::uint16_t GfxCompressedEncode(float value);

std::int32_t GfxCompressedKeyframesRegister();
void GfxKeyframeToMatrix(GfxMatrix* out, void* interpolated);
void GfxKeyframeBlend(void* out, void* a, void* b, float factor);
void GfxKeyframeAdd(void* out, void* a, void* b);
void GfxCompressedKeyframeInterpolate(void* out, void* a, void* b, float time, void* customData);
void GfxCompressedKeyframeMulRecip(void* keyframe, void* other);
GfxAnimation* GfxCompressedKeyframeStreamRead(GfxStream* stream, GfxAnimation* animation);
GfxAnimation* GfxCompressedKeyframeStreamWrite(GfxStream* stream, GfxAnimation* animation);
std::int32_t GfxCompressedKeyframeStreamGetSize(GfxAnimation* animation);
