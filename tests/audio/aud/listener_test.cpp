/*
 * Checks the listener in two ways. Through a handle, parameters set by index land in the
 * listener's body, raise bits in its change mask and are read back by a getter index. Through
 * AudListenerCompute3D, a body and a source become six floats for gain, Doppler ratio and
 * direction. The handle tests need the engine, the core classes and the listener type, in that
 * order, and the fixture provides them. The 3D tests build their bodies on the stack and run
 * without an engine.
 */
#include <cmath>
#include <cstring>

#include "audio/aud/engine.h"
#include "audio/aud/listener.h"
#include "audio/aud/object_model.h"
#include "engine_fixture.h"

namespace audtest {
namespace {

// Listener class indices (the class of the core classes, 8 set / 9 get).
enum : std::uint32_t { kSetPosition, kSetVelocity, kSetOrientation, kSetUp, kSetAt, kSetDoppler, kSetDistance, kSetRolloff };
// Getter and setter indices part after kGetAt, because right can be read but not set: the Doppler
// factor is set at 5 and read at 6.
enum : std::uint32_t { kGetPosition, kGetVelocity, kGetOrientation, kGetUp, kGetAt, kGetRight, kGetDoppler, kGetDistance, kGetRolloff };

class ListenerTest : public AudioEngineTest {
 protected:
  void SetUp() override {
    // The engine must run before the core classes can register, and registering them opens the
    // listener type that the handle is made from.
    AudioEngineTest::SetUp();
    ASSERT_EQ(AudRegisterCoreClasses(), 1);
    AudType* const type = AudFindTypeById(AudRootType(), &kAudListenerTypeId, nullptr);
    ASSERT_NE(type, nullptr) << "the core classes open the listener type";
    m_pHandle = AudCreateHandle(type, nullptr, nullptr, AudFindClass(&kListenerClass), nullptr);
    ASSERT_NE(m_pHandle, nullptr);
  }
  void TearDown() override {
    // Null when the setup stopped early or the test released the handle itself. The release comes
    // before the base teardown, which stops the engine and counts the live blocks.
    if (m_pHandle) {
      AudReleaseRecord record{};
      AudReleaseHandle(m_pHandle, &record);
    }
    AudioEngineTest::TearDown();
  }
  // The body hangs on the handle's instance, so this must not be called once m_pHandle is null.
  AudListenerBody* Body() { return static_cast<AudListenerBody*>(m_pHandle->m_pInstance->m_pBody); }

  static constexpr AudGuid kListenerClass{0xFFDF7A37, 0x5CD3, 0x4871, {0x91, 0xEF, 0xB4, 0x84, 0xEA, 0x00, 0x47, 0x23}};
  AudHandle* m_pHandle = nullptr;
};

// Exact comparison is enough for the whole numbers used here, and it treats -0 and 0 as equal, so
// the sign of a zero in a cross product does not matter.
bool Equal(const AudVector& a, const AudVector& b) { return a.m_fX == b.m_fX && a.m_fY == b.m_fY && a.m_fZ == b.m_fZ; }

TEST_F(ListenerTest, StartsWithItsDefaultsAndChangeFlags) {
  const AudListenerBody* body = Body();
  EXPECT_TRUE(Equal(body->m_Up, {0, 1, 0}));
  EXPECT_TRUE(Equal(body->m_At, {0, 0, 1}));
  EXPECT_TRUE(Equal(body->m_Right, {1, 0, 0}));
  EXPECT_EQ(body->m_fRolloffFactor, 10.0f);
  EXPECT_EQ(body->m_fDopplerFactor, 1.0f);
  EXPECT_EQ(body->m_fDistanceFactor, 1.0f);
  // 0x7B is 111 1011 in binary: of the seven low bits only bit 2 is clear.
  EXPECT_EQ(body->m_u32Changes, 0x7Bu);
  AudInstance* const direct = AudListenerCreate(0, 0, 0);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(static_cast<AudListenerBody*>(direct->m_pBody)->m_u32Changes, 0x7Bu);
  // No handle owns this instance, so the test destroys it itself.
  AudDestroyInstance(direct, nullptr, nullptr);
}

TEST_F(ListenerTest, ModuleCloseDestroysTheTypeAndOpenMakesItAgain) {
  AudReleaseRecord record{};
  AudReleaseHandle(m_pHandle, &record);
  // Keeps the fixture's teardown from releasing the handle a second time.
  m_pHandle = nullptr;
  AudListenerModuleClose();
  EXPECT_EQ(AudFindTypeById(AudRootType(), &kAudListenerTypeId, nullptr), nullptr);
  // With its type gone, creation answers null until the module is opened again.
  EXPECT_EQ(AudListenerCreate(0, 0, 0), nullptr);
  ASSERT_EQ(AudListenerModuleOpen(), 1);
  AudInstance* const listener = AudListenerCreate(0, 0, 0);
  ASSERT_NE(listener, nullptr);
  AudDestroyInstance(listener, nullptr, nullptr);
}

TEST_F(ListenerTest, ParametersStoreRaiseTheirFlagAndKeepRightAsUpCrossAt) {
  // Clears the bits raised at creation, so that the mask checked below comes from the setters
  // alone.
  Body()->m_u32Changes = 0;
  AudVector position{1, 2, 3};
  AudSetParameterPointer(m_pHandle, kSetPosition, 1, &position);
  AudVector at{1, 0, 0};
  AudSetParameterPointer(m_pHandle, kSetAt, 1, &at);
  // Setting at alone already recomputes right, using the default up.
  EXPECT_TRUE(Equal(Body()->m_Right, {0, 0, -1})) << "(0,1,0) x (1,0,0)";
  AudVector up{0, 0, 1};
  AudSetParameterPointer(m_pHandle, kSetUp, 1, &up);
  EXPECT_TRUE(Equal(Body()->m_Right, {0, 1, 0})) << "(0,0,1) x (1,0,0)";
  AudValue value{};
  value.m_f32 = 2.5f;
  AudSetParameterValue(m_pHandle, kSetDoppler, 1, value);
  value.m_f32 = 0.5f;
  AudSetParameterValue(m_pHandle, kSetDistance, 1, value);
  value.m_f32 = 3.0f;
  AudSetParameterValue(m_pHandle, kSetRolloff, 1, value);
  // Six setters ran and six bits are up: 0x7D is 111 1101. Bit 1 is the one left clear, and
  // velocity is what was not set.
  EXPECT_EQ(Body()->m_u32Changes, 0x7Du);

  AudVector got{};
  ASSERT_NE(AudGetParameter(m_pHandle, kGetPosition, 1, &got), nullptr);
  EXPECT_TRUE(Equal(got, position));
  ASSERT_NE(AudGetParameter(m_pHandle, kGetRight, 1, &got), nullptr);
  EXPECT_TRUE(Equal(got, {0, 1, 0}));
  std::int32_t ok = 0;
  EXPECT_EQ(AudGetParameterValue(m_pHandle, kGetDoppler, 1, &ok).m_f32, 2.5f);
  EXPECT_EQ(AudGetParameterValue(m_pHandle, kGetDistance, 1, &ok).m_f32, 0.5f);
  EXPECT_EQ(AudGetParameterValue(m_pHandle, kGetRolloff, 1, &ok).m_f32, 3.0f);

  // The orientation record gives up, at and right as they stand.
  Body()->m_u32Changes = 0;
  const AudOrientation orientation{{0, 0, 1}, 0, {0, 1, 0}, 0, {-1, 0, 0}, 0};
  AudSetParameterPointer(m_pHandle, kSetOrientation, 1, const_cast<AudOrientation*>(&orientation));
  // One setter raises two bits, 2 and 3, because it replaces both up and at.
  EXPECT_EQ(Body()->m_u32Changes, 0xCu);
  AudOrientation read{};
  ASSERT_NE(AudGetParameter(m_pHandle, kGetOrientation, 1, &read), nullptr);
  // Compares the whole record, including the zero fields between the vectors.
  EXPECT_EQ(std::memcmp(&read, &orientation, sizeof(read)), 0);
}

// A body as plain data for the 3D tests. All three factors are 1, whereas a created listener
// starts with a rolloff of 10, so expected values here do not carry over.
AudListenerBody DefaultListener() {
  return AudListenerBody{{0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, 1.0f, 1.0f, 1.0f, 0x7B};
}

TEST(Listener3D, GainFollowsDistanceBetweenMinimumAndMaximum) {
  struct Case {
    const char* what;
    float z, minimum, maximum, rolloff;
    float gain;
  };
  // Half way, the remaining distance is 100 - 50.5 = 49.5 out of a span of 99. With rolloff 0 the
  // gain is 49.5 / 99 = 0.5; with rolloff 1 the divisor grows to 148.5 and the gain falls to a
  // third. Equal distances make the span 0, where a plain quotient could be 0 / 0, so those rows
  // and the NaN check go together.
  const Case cases[] = {
      {"inside the minimum", 0.5f, 1, 100, 1, 1.0f},
      {"at the minimum", 1, 1, 100, 1, 1.0f},
      {"half way, rolloff 1", 50.5f, 1, 100, 1, 49.5f / (49.5f + 99.0f)},
      {"half way, rolloff 0", 50.5f, 1, 100, 0, 0.5f},
      {"at the maximum", 100, 1, 100, 1, 0.0f},
      {"beyond the maximum", 101, 1, 100, 1, 0.0f},
      {"equal distances, inside", 10, 20, 20, 1, 1.0f},
      {"equal distances, at them", 20, 20, 20, 1, 1.0f},
      {"equal distances, beyond", 20.5f, 20, 20, 1, 0.0f},
  };
  for (const Case& c : cases) {
    AudListenerBody listener = DefaultListener();
    listener.m_fRolloffFactor = c.rolloff;
    const AudSource3D source{{0, 0, c.z}, {0, 0, 0}, c.minimum, c.maximum};
    float out[6];
    AudListenerCompute3D(&listener, &source, out, 1);
    EXPECT_NEAR(out[kAud3DGain], c.gain, 1e-6f) << c.what;
    EXPECT_FALSE(std::isnan(out[kAud3DGain])) << c.what;
  }
}

TEST(Listener3D, DopplerRatioFromTheChangeOfDistance) {
  struct Case {
    const char* what;
    AudVector velocity;
    float distanceFactor, doppler;
    float ratio;
  };
  // The ratio is (340 x distance factor - speed x Doppler factor) / (340 x distance factor). A
  // speed of 50 with Doppler factor 2 counts as 100 and gives 240 / 340. A distance factor of 0
  // would make the divisor 0, and the answer is then 1.
  const Case cases[] = {
      {"moving away at 200 units/s (clamped to 150)", {0, 0, 200}, 1, 1, (340.0f - 150.0f) / 340.0f},
      {"approaching at 100 units/s", {0, 0, -100}, 1, 1, (340.0f + 100.0f) / 340.0f},
      {"Doppler factor 2", {0, 0, 50}, 1, 2, (340.0f - 100.0f) / 340.0f},
      {"distance factor 2", {0, 0, 68}, 2, 1, (680.0f - 68.0f) / 680.0f},
      {"distance factor 0", {0, 0, 100}, 0, 1, 1.0f},
  };
  for (const Case& c : cases) {
    AudListenerBody listener = DefaultListener();
    listener.m_fDistanceFactor = c.distanceFactor;
    listener.m_fDopplerFactor = c.doppler;
    // At 300 on the z axis the source was still on the same side one second earlier, even at 200
    // units/s (300 - 200 = 100), so the distance changes by exactly the z velocity.
    const AudSource3D source{{0, 0, 300}, c.velocity, 1, 1000};
    float out[6];
    AudListenerCompute3D(&listener, &source, out, 1);
    EXPECT_NEAR(out[kAud3DDoppler], c.ratio, 1e-6f) << c.what;
  }
}

TEST(Listener3D, DirectionsAndSpeakerModes) {
  const AudListenerBody listener = DefaultListener();
  float out[6];
  // A source on the listener faces the at direction and is heard at full gain.
  const AudSource3D onListener{{0, 0, 0}, {0, 0, 0}, 1, 100};
  AudListenerCompute3D(&listener, &onListener, out, 1);
  EXPECT_EQ(out[kAud3DGain], 1.0f);
  // 0 is straight ahead and 1 straight behind; 0.5 on the other axis is the centre.
  EXPECT_EQ(out[kAud3DFrontBack], 0.0f);
  EXPECT_EQ(out[kAud3DLeftRight], 0.5f);

  // Straight to the side in the horizontal plane: the vertical 7 keeps it off the extreme.
  const AudSource3D side{{10, 0, 0}, {0, 0, 0}, 1, 100};
  AudListenerCompute3D(&listener, &side, out, 1);
  // The length is the root of 10 x 10 + 7 x 7 = 149, about 12.21, which gives 0.5 - 0.41 = 0.09.
  // Sources along the right vector fall below 0.5.
  const float expected = 0.5f - 10.0f / std::sqrt(149.0f) * 0.5f;
  EXPECT_NEAR(out[kAud3DLeftRight], expected, 1e-6f);
  EXPECT_GT(out[kAud3DLeftRight], 0.0f);
  EXPECT_NEAR(out[kAud3DFrontBack], 0.5f, 1e-6f);
  // Far above, the vertical component is its own.
  const AudSource3D behind{{0, 20, -100}, {0, 0, 0}, 1, 1000};
  AudListenerCompute3D(&listener, &behind, out, 1);
  // 20 x 20 + 100 x 100 = 10400, so the result is about 0.99.
  EXPECT_NEAR(out[kAud3DFrontBack], 0.5f + 100.0f / std::sqrt(10400.0f) * 0.5f, 1e-6f);

  // The previous direction comes from one second earlier.
  const AudSource3D crossing{{10, 0, 0}, {20, 0, 0}, 1, 100};
  AudListenerCompute3D(&listener, &crossing, out, 1);
  // Moving at 20 along x, the source was at -10 a second before: the mirror image of the side
  // case, about 0.91.
  EXPECT_NEAR(out[kAud3DPreviousLeftRight], 0.5f + 10.0f / std::sqrt(149.0f) * 0.5f, 1e-6f);

  AudListenerCompute3D(&listener, &crossing, out, 2);
  EXPECT_EQ(out[kAud3DLeftRight], 0.5f) << "mono";
  EXPECT_EQ(out[kAud3DPreviousLeftRight], 0.5f) << "mono";
  AudListenerCompute3D(&listener, &crossing, out, 3);
  // Mode 3 halves the offset from the centre: 0.09 becomes about 0.30.
  EXPECT_NEAR(out[kAud3DLeftRight], (expected - 0.5f) * 0.5f + 0.5f, 1e-6f) << "headphones";
}

}  // namespace
}  // namespace audtest
