#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/core/chunk.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/math_types.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/world/anim.h"
#include "gfx/world/hanim.h"

namespace {

using AnimBytes = std::vector<std::uint8_t>;

GfxError AnimTakeError() {
  GfxError error{};
  GfxErrorGet(&error);
  return error;
}

// A started engine with the toolkit and both keyframe schemes.
struct AnimTest : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(GfxEngineInit(nullptr, 0, 4096), 1);
    ASSERT_EQ(GfxAnimationToolkitAttach(), 1);
    ASSERT_EQ(GfxCompressedKeyframesRegister(), 1);
    ASSERT_EQ(GfxKeyframeRegisterStandard(), 1);
    ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
    ASSERT_EQ(GfxEngineStart(), 1);
    AnimTakeError();
  }
  void TearDown() override {
    for (GfxAnimation* animation : m_Animations) GfxAnimDestroy(animation);
    for (GfxAnimInterpolator* interpolator : m_Interpolators) GfxFree(interpolator);
    GfxEngineStop();
    GfxEngineClose();
    GfxEngineTerm();
    GfxAnimResetSchemes();
  }

  GfxAnimation* Keep(GfxAnimation* animation) {
    if (animation != nullptr) m_Animations.push_back(animation);
    return animation;
  }
  GfxAnimInterpolator* Keep(GfxAnimInterpolator* interpolator) {
    if (interpolator != nullptr) m_Interpolators.push_back(interpolator);
    return interpolator;
  }

  struct StandardKey {
    std::int32_t m_i32Previous;  // index, -1 none
    float m_fTime;
    float m_afQuat[4];
    float m_afTranslation[3];
  };

  GfxAnimation* MakeStandard(const std::vector<StandardKey>& keys, float duration) {
    GfxAnimation* animation =
        Keep(GfxAnimCreate(kGfxKeyframeTypeStandard, static_cast<std::int32_t>(keys.size()), 0, duration));
    for (std::size_t i = 0; animation != nullptr && i < keys.size(); ++i) {
      auto* key = static_cast<GfxStandardKeyframe*>(GfxAnimGetKeyframe(animation, static_cast<std::int32_t>(i)));
      key->m_Header.m_fTime = keys[i].m_fTime;
      key->m_Header.m_pPrevious =
          keys[i].m_i32Previous < 0
              ? nullptr
              : static_cast<GfxKeyframeHeader*>(GfxAnimGetKeyframe(animation, keys[i].m_i32Previous));
      std::memcpy(key->m_afQuat, keys[i].m_afQuat, sizeof(key->m_afQuat));
      std::memcpy(key->m_afTranslation, keys[i].m_afTranslation, sizeof(key->m_afTranslation));
    }
    return animation;
  }

  // Two nodes: node 0 keys at 0, 1, 2 (x = 0, 10, 30, a quarter turn about z
  // at time 1); node 1 keys at 0 and 2 (x = 100 -> 200).
  GfxAnimation* MakeTwoNodes() {
    const float s = std::sqrt(0.5F);
    return MakeStandard({{-1, 0.0F, {0, 0, 0, 1}, {0, 0, 0}},
                         {-1, 0.0F, {0, 0, 0, 1}, {100, 0, 0}},
                         {0, 1.0F, {0, 0, s, s}, {10, 0, 0}},
                         {1, 2.0F, {0, 0, 0, 1}, {200, 0, 0}},
                         {2, 2.0F, {0, 0, s, s}, {30, 0, 0}}},
                        2.0F);
  }

  static float X(GfxAnimInterpolator* interpolator, std::int32_t node) {
    return static_cast<GfxInterpKeyframe*>(GfxAnimInterpolatorGetKeyframe(interpolator, node))->m_afTranslation[0];
  }

  static AnimBytes Write(GfxAnimation* animation) {
    GfxStreamMemoryDescriptor empty{nullptr, 0};
    GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, &empty);
    EXPECT_EQ(GfxAnimStreamWrite(animation, stream), animation);
    GfxStreamMemoryDescriptor out{};
    GfxStreamClose(stream, &out);
    AnimBytes bytes(static_cast<std::uint8_t*>(out.m_pStart), static_cast<std::uint8_t*>(out.m_pStart) + out.m_u32Length);
    GfxFree(out.m_pStart);
    return bytes;
  }

  // Reads the animation chunk at the start of the bytes.
  GfxAnimation* Read(AnimBytes bytes) {
    GfxStreamMemoryDescriptor source{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &source);
    std::uint32_t size = 0;
    GfxAnimation* animation = nullptr;
    if (GfxStreamFindChunk(stream, kGfxChunkAnimation, &size, nullptr) == 1) {
      animation = Keep(GfxAnimStreamRead(stream, size));
    }
    GfxStreamClose(stream, nullptr);
    return animation;
  }

  int m_iWindow = 1;
  std::vector<GfxAnimation*> m_Animations;
  std::vector<GfxAnimInterpolator*> m_Interpolators;
};

void AnimPut(AnimBytes& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::int32_t g_i32AnimTimeCalls = 0;
std::int32_t g_i32AnimLoopCalls = 0;
GfxAnimInterpolator* AnimCountTime(GfxAnimInterpolator* interpolator, void*) {
  ++g_i32AnimTimeCalls;
  return interpolator;
}
GfxAnimInterpolator* AnimCountLoop(GfxAnimInterpolator* interpolator, void*) {
  ++g_i32AnimLoopCalls;
  return interpolator;
}
GfxAnimInterpolator* AnimCountLoopOnce(GfxAnimInterpolator*, void*) {
  ++g_i32AnimLoopCalls;
  return nullptr;
}

TEST(AnimCompressedValue, EncodeAndDecode) {
  struct Case {
    float m_fValue;
    std::uint16_t m_u16Bits;
  };
  const Case kEncode[] = {{1.0F, 0x7800}, {3.0F, 0x7FFF}, {1e-6F, 0x0000}, {-0.5F, 0xF000},
                          {-3.0F, 0xFFFF}, {1.9999F, 0x7FFF}, {0.75F, 0x7400}, {-1e-6F, 0x8000}};
  for (const Case& c : kEncode) EXPECT_EQ(GfxCompressedEncode(c.m_fValue), c.m_u16Bits) << c.m_fValue;
  const Case kDecode[] = {{1.0F, 0x7800}, {-0.5F, 0xF000}, {0.75F, 0x7400}, {0.0F, 0x0000},
                          {std::ldexp(1.0F, -15) * (1.0F + 1.0F / 2048.0F), 0x0001}, {1.0F + 1.0F / 2048.0F, 0x7801}};
  for (const Case& c : kDecode) EXPECT_EQ(GfxCompressedDecode(c.m_u16Bits), c.m_fValue) << std::hex << c.m_u16Bits;
  EXPECT_TRUE(std::signbit(GfxCompressedDecode(0x8000)));
  EXPECT_EQ(GfxCompressedDecode(0x0800), std::ldexp(1.0F, -14));
}

TEST_F(AnimTest, SchemeRegistryErrors) {
  EXPECT_EQ(GfxCompressedKeyframesRegister(), 0);
  GfxError error = AnimTakeError();
  EXPECT_EQ(error.m_i32Module, kGfxModuleAnimToolkit);
  EXPECT_EQ(error.m_i32Code, kGfxErrorAnimSchemeRegistered);

  GfxAnimScheme scheme = *GfxAnimFindScheme(kGfxKeyframeTypeStandard);
  for (std::int32_t type = 10; type < 10 + kGfxAnimMaxSchemes - 2; ++type) {
    scheme.m_i32KeyframeType = type;
    ASSERT_EQ(GfxAnimRegisterScheme(&scheme), 1);
  }
  scheme.m_i32KeyframeType = 99;
  EXPECT_EQ(GfxAnimRegisterScheme(&scheme), 0);
  error = AnimTakeError();
  EXPECT_EQ(error.m_i32Code, kGfxErrorAnimRegistryFull);

  EXPECT_EQ(GfxAnimFindScheme(99), nullptr);
  error = AnimTakeError();
  EXPECT_EQ(error.m_i32Module, kGfxModuleAnimToolkit);
  EXPECT_EQ(error.m_i32Code, kGfxErrorAnimSchemeNotFound);
}

TEST_F(AnimTest, CompressedKeyDecodesWithScaleAndOffset) {
  GfxAnimation* animation = Keep(GfxAnimCreate(kGfxKeyframeTypeCompressed, 2, 0, 1.0F));
  ASSERT_NE(animation, nullptr);
  auto* custom = static_cast<GfxCompressedCustomData*>(animation->m_pCustomData);
  for (int i = 0; i < 3; ++i) {
    custom->m_afScale[i] = 2.0F;
    custom->m_afOffset[i] = 1.0F;
  }
  auto* a = static_cast<GfxCompressedKeyframe*>(GfxAnimGetKeyframe(animation, 0));
  auto* b = static_cast<GfxCompressedKeyframe*>(GfxAnimGetKeyframe(animation, 1));
  a->m_Header.m_fTime = 0.0F;
  b->m_Header.m_fTime = 1.0F;
  b->m_Header.m_pPrevious = &a->m_Header;
  a->m_au16Quat[3] = b->m_au16Quat[3] = 0x7800;
  a->m_au16Translation[0] = 0x7800;  // 1.0 -> 3.0
  b->m_au16Translation[0] = 0xF000;  // -0.5 -> 0.0
  GfxInterpKeyframe out{};
  GfxCompressedKeyframeInterpolate(&out, a, b, 0.0F, custom);
  EXPECT_FLOAT_EQ(out.m_afTranslation[0], 3.0F);
  EXPECT_FLOAT_EQ(out.m_afTranslation[1], 1.0F) << "a zero value decodes to the offset";
  GfxCompressedKeyframeInterpolate(&out, a, b, 0.5F, custom);
  EXPECT_FLOAT_EQ(out.m_afTranslation[0], 1.5F);
  EXPECT_FLOAT_EQ(out.m_afQuat[3], 1.0F);
}

TEST_F(AnimTest, InterpolatesBetweenKeysAtExactTimes) {
  GfxAnimation* animation = MakeTwoNodes();
  GfxAnimInterpolator* interpolator = Keep(GfxAnimInterpolatorCreate(2, sizeof(GfxInterpKeyframe)));
  ASSERT_EQ(GfxAnimInterpolatorSetAnimation(interpolator, animation), 1);
  EXPECT_FLOAT_EQ(X(interpolator, 0), 0.0F);
  EXPECT_FLOAT_EQ(X(interpolator, 1), 100.0F);

  GfxAnimInterpolatorAddTime(interpolator, 0.5F);
  EXPECT_FLOAT_EQ(X(interpolator, 0), 5.0F);
  EXPECT_FLOAT_EQ(X(interpolator, 1), 125.0F);
  const auto* node0 = static_cast<GfxInterpKeyframe*>(GfxAnimInterpolatorGetKeyframe(interpolator, 0));
  EXPECT_NEAR(node0->m_afQuat[2], std::sin(0.3926991F), 1e-5F) << "halfway to a quarter turn: an eighth";
  EXPECT_NEAR(node0->m_afQuat[3], std::cos(0.3926991F), 1e-5F);

  GfxAnimInterpolatorAddTime(interpolator, 0.5F);
  EXPECT_FLOAT_EQ(X(interpolator, 0), 10.0F);
  GfxAnimInterpolatorAddTime(interpolator, 0.5F);
  EXPECT_FLOAT_EQ(X(interpolator, 0), 20.0F) << "node 0 moved on to its third key";
  EXPECT_FLOAT_EQ(X(interpolator, 1), 175.0F);
  EXPECT_EQ(node0->m_Header.m_pEarlier, GfxAnimGetKeyframe(animation, 2));
  EXPECT_EQ(node0->m_Header.m_pLater, GfxAnimGetKeyframe(animation, 4));

  GfxMatrix m{};
  GfxKeyframeToMatrix(&m, GfxAnimInterpolatorGetKeyframe(interpolator, 0));
  EXPECT_NEAR(m.right.x, 0.0F, 1e-5F);
  EXPECT_NEAR(m.right.y, 1.0F, 1e-5F) << "a quarter turn about z takes x to y";
  EXPECT_NEAR(m.up.x, -1.0F, 1e-5F);
  EXPECT_FLOAT_EQ(m.pos.x, 20.0F);

  GfxAnimInterpolatorSubTime(interpolator, 1.25F);
  EXPECT_FLOAT_EQ(interpolator->m_fCurrentTime, 0.25F);
  EXPECT_FLOAT_EQ(X(interpolator, 0), 2.5F) << "walked back to the first keys";
  EXPECT_EQ(interpolator->m_pNextFrame, nullptr);
  GfxAnimInterpolatorAddTime(interpolator, 1.0F);
  EXPECT_FLOAT_EQ(X(interpolator, 0), 15.0F) << "the next add rebuilds the keys from the start";
}

TEST_F(AnimTest, LoopsAndCallsCallbacks) {
  GfxAnimation* animation = MakeTwoNodes();
  GfxAnimInterpolator* interpolator = Keep(GfxAnimInterpolatorCreate(2, sizeof(GfxInterpKeyframe)));
  ASSERT_EQ(GfxAnimInterpolatorSetAnimation(interpolator, animation), 1);
  g_i32AnimTimeCalls = 0;
  g_i32AnimLoopCalls = 0;
  GfxAnimInterpolatorSetTimeCallback(interpolator, AnimCountTime, 0.25F, nullptr);
  GfxAnimInterpolatorSetLoopCallback(interpolator, AnimCountLoop, nullptr);

  GfxAnimInterpolatorAddTime(interpolator, 0.0F);
  GfxAnimInterpolatorAddTime(interpolator, -1.0F);
  EXPECT_EQ(interpolator->m_fCurrentTime, 0.0F);
  EXPECT_EQ(g_i32AnimTimeCalls + g_i32AnimLoopCalls, 0) << "steps of 0 and -1 do nothing";

  GfxAnimInterpolatorAddTime(interpolator, 1.5F);
  EXPECT_EQ(g_i32AnimTimeCalls, 1);
  g_i32AnimTimeCalls = 0;
  GfxAnimInterpolatorAddTime(interpolator, 1.0F);
  EXPECT_FLOAT_EQ(interpolator->m_fCurrentTime, 0.5F);
  EXPECT_FLOAT_EQ(X(interpolator, 0), 5.0F) << "keys restarted";
  EXPECT_EQ(g_i32AnimLoopCalls, 1);
  EXPECT_EQ(g_i32AnimTimeCalls, 1) << "the wrapped time passed 0.25";

  GfxAnimInterpolatorSetLoopCallback(interpolator, AnimCountLoopOnce, nullptr);
  g_i32AnimLoopCalls = 0;
  GfxAnimInterpolatorAddTime(interpolator, 2.0F);
  GfxAnimInterpolatorAddTime(interpolator, 2.0F);
  EXPECT_EQ(g_i32AnimLoopCalls, 1) << "a zero answer removes the callback";

  GfxAnimInterpolatorAddTime(interpolator, 1.0e9F);
  EXPECT_GE(interpolator->m_fCurrentTime, 0.0F);
  EXPECT_LE(interpolator->m_fCurrentTime, 2.0F) << "a huge step wraps without looping forever";
  GfxAnimInterpolatorSubTime(interpolator, 1.0e9F);
  EXPECT_GE(interpolator->m_fCurrentTime, 0.0F);
  EXPECT_LE(interpolator->m_fCurrentTime, 2.0F);
}

TEST_F(AnimTest, SubInterpolatorAndFitChecks) {
  GfxAnimInterpolator* parent = Keep(GfxAnimInterpolatorCreate(4, sizeof(GfxInterpKeyframe)));
  GfxAnimInterpolator* sub = Keep(GfxAnimInterpolatorCreateSub(parent, 2, 2, -1));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->m_pParentAnimation, parent);
  EXPECT_EQ(sub->m_i32OffsetInParent, 2);
  EXPECT_EQ(sub->m_i32IsSubInterpolator, 1);
  EXPECT_EQ(sub->m_i32MaxInterpKeyframeSize, parent->m_i32MaxInterpKeyframeSize);
  EXPECT_EQ(GfxAnimInterpolatorCreateSub(parent, 3, 2, -1), nullptr) << "nodes past the parent's";
  AnimTakeError();

  // Four nodes need eight keys; five would be read past the array.
  EXPECT_EQ(GfxAnimInterpolatorSetAnimation(parent, MakeTwoNodes()), 0);
  EXPECT_EQ(AnimTakeError().m_i32Code, kGfxErrorAnimBadData);
  GfxAnimInterpolator* small = Keep(GfxAnimInterpolatorCreate(2, 20));
  EXPECT_EQ(GfxAnimInterpolatorSetAnimation(small, MakeTwoNodes()), 0) << "keyframes bigger than the slots";
  AnimTakeError();

  EXPECT_EQ(GfxAnimInterpolatorSetKeyframeType(sub, 7), 0);
  EXPECT_EQ(AnimTakeError().m_i32Code, kGfxErrorAnimSchemeNotFound);
  EXPECT_EQ(GfxAnimInterpolatorSetKeyframeType(sub, kGfxKeyframeTypeCompressed), 1);
  EXPECT_EQ(sub->m_pfnInterpolate, GfxCompressedKeyframeInterpolate);
  GfxAnimInterpolator* fromFile = Keep(GfxAnimInterpolatorCreate(2, GfxAnimKeyframeBytesFromStored(36)));
  EXPECT_EQ(fromFile->m_i32KeyframeStride, static_cast<std::int32_t>(sizeof(GfxInterpKeyframe)));
  EXPECT_EQ(GfxAnimInterpolatorSetAnimation(fromFile, MakeTwoNodes()), 1) << "a file's 36 bytes hold a keyframe";
}

TEST_F(AnimTest, ChunkRoundTrip) {
  GfxAnimation* standard = MakeTwoNodes();
  AnimBytes bytes = Write(standard);
  ASSERT_EQ(bytes.size(), 12u + 20u + 36u * 5u);
  std::uint32_t word = 0;
  std::memcpy(&word, bytes.data() + 12 + 20 + 4 * 36 + 32, 4);
  EXPECT_EQ(word, 72u) << "key 4 follows key 2: byte offset 2 * 36";
  GfxAnimation* back = Read(bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_i32NumKeyframes, 5);
  EXPECT_EQ(back->m_fDuration, 2.0F);
  for (std::int32_t i = 0; i < 5; ++i) {
    const auto* a = static_cast<GfxStandardKeyframe*>(GfxAnimGetKeyframe(standard, i));
    const auto* b = static_cast<GfxStandardKeyframe*>(GfxAnimGetKeyframe(back, i));
    EXPECT_EQ(std::memcmp(a->m_afQuat, b->m_afQuat, 28), 0) << i;
    EXPECT_EQ(a->m_Header.m_fTime, b->m_Header.m_fTime);
    const auto index = [](GfxAnimation* animation, const GfxKeyframeHeader* key) {
      return key == nullptr ? -1 : static_cast<int>((reinterpret_cast<const std::uint8_t*>(key) -
                                                     static_cast<std::uint8_t*>(animation->m_pKeyframes)) /
                                                    animation->m_pScheme->m_i32KeyframeSize);
    };
    EXPECT_EQ(index(standard, a->m_Header.m_pPrevious), index(back, b->m_Header.m_pPrevious)) << i;
  }
  EXPECT_EQ(Write(back), bytes);

  GfxAnimation* compressed = Keep(GfxAnimCreate(kGfxKeyframeTypeCompressed, 3, 5, 1.5F));
  for (std::int32_t i = 0; i < 3; ++i) {
    auto* key = static_cast<GfxCompressedKeyframe*>(GfxAnimGetKeyframe(compressed, i));
    key->m_Header.m_fTime = 0.5F * static_cast<float>(i);
    key->m_Header.m_pPrevious = i == 2 ? static_cast<GfxKeyframeHeader*>(GfxAnimGetKeyframe(compressed, 0)) : nullptr;
    for (int v = 0; v < 4; ++v) key->m_au16Quat[v] = static_cast<std::uint16_t>(0x1000 * i + v);
    for (int v = 0; v < 3; ++v) key->m_au16Translation[v] = static_cast<std::uint16_t>(0x8000 + v + i);
  }
  auto* custom = static_cast<GfxCompressedCustomData*>(compressed->m_pCustomData);
  *custom = GfxCompressedCustomData{{1, 2, 3}, {4, 5, 6}};
  bytes = Write(compressed);
  ASSERT_EQ(bytes.size(), 12u + 20u + 22u * 3u + 24u);
  back = Read(bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_i32Flags, 5);
  EXPECT_EQ(std::memcmp(back->m_pCustomData, custom, sizeof(*custom)), 0);
  auto* key2 = static_cast<GfxCompressedKeyframe*>(GfxAnimGetKeyframe(back, 2));
  EXPECT_EQ(key2->m_Header.m_pPrevious, GfxAnimGetKeyframe(back, 0));
  EXPECT_EQ(key2->m_au16Translation[2], 0x8004);
  EXPECT_EQ(Write(back), bytes);
}

TEST_F(AnimTest, CorruptChunksFailTheirRead) {
  // Payload words after the chunk header: version, type, count, flags, duration, keys.
  struct Case {
    const char* m_pName;
    std::uint32_t m_u32Version;
    std::uint32_t m_u32Type;
    std::uint32_t m_u32Count;
    std::uint32_t m_u32KeyBytes;     // key bytes actually present
    std::uint32_t m_u32ClaimedSize;  // 0: the true payload size
    std::int32_t m_i32Code;          // expected {0x1B7, code}; -1 none
  };
  const Case kCases[] = {
      {"old version", 0xFF, 1, 2, 72, 0, -1},
      {"unregistered type", 0x100, 9, 2, 72, 0, kGfxErrorAnimSchemeNotFound},
      {"count past the payload", 0x100, 1, 3, 72, 0, kGfxErrorAnimBadData},
      {"negative count", 0x100, 1, 0xFFFFFFFF, 72, 0, kGfxErrorAnimBadData},
      {"huge count", 0x100, 2, 0x40000000, 72, 0, kGfxErrorAnimBadData},
      {"custom data missing", 0x100, 2, 3, 66, 0, kGfxErrorAnimBadData},
      {"payload shorter than its header", 0x100, 1, 0, 0, 16, kGfxErrorAnimBadData},
      {"stream shorter than the chunk", 0x100, 1, 4, 72, 20 + 144, -1},
  };
  for (const Case& c : kCases) {
    AnimBytes bytes;
    const std::uint32_t payload = c.m_u32ClaimedSize != 0 ? c.m_u32ClaimedSize : 20 + c.m_u32KeyBytes;
    AnimPut(bytes, kGfxChunkAnimation);
    AnimPut(bytes, payload);
    AnimPut(bytes, GfxChunkStampEncode(kGfxChunkLibraryVersion, kGfxChunkLibraryBuild));
    for (std::uint32_t word : {c.m_u32Version, c.m_u32Type, c.m_u32Count, 0u, 0x3F800000u}) AnimPut(bytes, word);
    bytes.resize(bytes.size() + c.m_u32KeyBytes, 0);
    AnimTakeError();
    EXPECT_EQ(Read(bytes), nullptr) << c.m_pName;
    const GfxError error = AnimTakeError();
    if (c.m_i32Code >= 0) {
      EXPECT_EQ(error.m_i32Module, kGfxModuleAnimToolkit) << c.m_pName;
      EXPECT_EQ(error.m_i32Code, c.m_i32Code) << c.m_pName;
    } else if (c.m_u32Version != 0x100) {
      EXPECT_EQ(error.m_i32Code, kGfxErrorNone) << c.m_pName;
    }
  }
}

TEST_F(AnimTest, PreviousOffsetsOutsideTheKeysReadAsNone) {
  AnimBytes bytes = Write(MakeTwoNodes());
  const std::int32_t kOffsets[] = {5 * 36, 4 * 36, 100000 * 36, -72};  // past, itself, far past, negative
  for (std::int32_t offset : kOffsets) {
    std::memcpy(bytes.data() + 12 + 20 + 4 * 36 + 32, &offset, 4);
    GfxAnimation* animation = Read(bytes);
    ASSERT_NE(animation, nullptr) << offset;
    EXPECT_EQ(static_cast<GfxKeyframeHeader*>(GfxAnimGetKeyframe(animation, 4))->m_pPrevious, nullptr) << offset;
    GfxAnimInterpolator* interpolator = Keep(GfxAnimInterpolatorCreate(2, sizeof(GfxInterpKeyframe)));
    ASSERT_EQ(GfxAnimInterpolatorSetAnimation(interpolator, animation), 1);
    GfxAnimInterpolatorAddTime(interpolator, 1.5F);
    GfxAnimInterpolatorSubTime(interpolator, 1.0F);
    EXPECT_FLOAT_EQ(interpolator->m_fCurrentTime, 0.5F);
  }
}

}  // namespace
