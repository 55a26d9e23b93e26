// The listener's sources and velocity, the output effect, and what the mixed output sounds like.
#include <gtest/gtest.h>

#include "audio/aud/listener.h"
#include "audio/aud/object_model.h"
#include "audio/aud/output.h"
#include "audio/sound_listener.h"
#include "core/io/stream_memory.h"
#include "gfx/core/frame.h"
#include "render/sg_movable.h"
#include "tests/support/gfx_engine_scope.h"
#include "sound_fixture.h"

namespace soundtest {
namespace {

// Places the listener at the origin, on a scene node or on the camera, runs frames and compares
// its position and velocity with what the engine's listener receives. A further test loads an
// output effect from a memory stream and applies it to the output, and the last one mixes real
// periods and compares the two channels. Nodes and effects are locals that die before the
// fixture's manager, so tests detach them from the listener or the output before they return.
TEST_F(SoundTest, TheOriginListenerStandsStill) {
  CKSoundListener* listener = Voices()->m_pListener;
  // Source 2 is the origin. The test of the given back node shows the others: 1 is the object and
  // 0 the camera.
  listener->m_u32PositionSource = 2;
  Frame();
  const CKVector3 p = listener->GetPosition();
  EXPECT_EQ(p.x, 0.0f);
  EXPECT_EQ(p.y, 0.0f);
  EXPECT_EQ(p.z, 0.0f);
  EXPECT_EQ(listener->m_Velocity.x, 0.0f);
  EXPECT_EQ(listener->m_Velocity.z, 0.0f);
}

TEST_F(SoundTest, AStepOfZeroUsesASixtiethForTheVelocity) {
  // Declared before the node, so the graphics engine is there when the node is made and outlives
  // it.
  playcore_test::GfxEngineScope graphics;
  CSGMovable node;
  CKMatrix at;
  MatrixSetIdentity(&at);
  at.pos = {1.0f, 0.0f, 0.0f};
  node.SetMatrix(&at);
  // Called for its effect, as the result is dropped: it brings the frame's world matrix up to date
  // after SetMatrix.
  GfxFrameGetWorldMatrix(node.GetFrame());
  CKSoundListener* listener = Voices()->m_pListener;
  listener->SetObject(&node);
  // The listener moves from x 0 to x 1 within this frame. With the step taken as 1/60 s the
  // velocity is 1 / (1/60) = 60, where dividing by the real step of 0 would give no finite value.
  Frame(0.0f);
  EXPECT_NEAR(listener->m_Velocity.x, 60.0f, 1e-3f);
  // The engine's own listener must have received the same position and velocity, not just the game
  // object.
  const auto* engine = static_cast<const AudListenerBody*>(listener->m_pEngineListener->m_pBody);
  EXPECT_NEAR(engine->m_Position.m_fX, 1.0f, 1e-6f);
  EXPECT_NEAR(engine->m_Velocity.m_fX, 60.0f, 1e-3f);
  listener->UseCameraPosition(true);
  EXPECT_EQ(listener->GetPosition().x, 0.0f) << "no camera node yet: the origin";
  ASSERT_NE(listener->GetMatrix(), nullptr);
  EXPECT_EQ(listener->GetMatrix()->at.z, 1.0f) << "and the identity";
}

// A node handed to the listener is given back when its owner goes: the listener hears from
// the camera again, and a later switch to the object source (a scene's end) finds no object
// and stays with the camera.
TEST_F(SoundTest, AGivenBackNodeLeavesTheListenerOnTheCamera) {
  playcore_test::GfxEngineScope graphics;
  CSGMovable node, other;
  CKSoundListener* listener = Voices()->m_pListener;
  listener->SetObject(&node);
  // SetObject has already switched the position to the node, as the source of 1 below shows. The
  // orientation object and its source are set separately.
  listener->m_pOrientationObject = &node;
  listener->UseCameraOrientation(false);
  listener->ReleaseObject(&other);
  EXPECT_EQ(listener->m_pPositionObject, &node) << "another node's release changes nothing";
  EXPECT_EQ(listener->m_u32PositionSource, 1u);
  listener->ReleaseObject(&node);
  EXPECT_EQ(listener->m_pPositionObject, nullptr);
  EXPECT_EQ(listener->m_pOrientationObject, nullptr);
  EXPECT_EQ(listener->m_u32PositionSource, 0u);
  EXPECT_EQ(listener->m_u32OrientationSource, 0u);
  // Asks for the object source when no object is left, which must not make the next frame read a
  // null node.
  listener->UseCameraPosition(false);
  Frame();
  const CKVector3 p = listener->GetPosition();
  EXPECT_EQ(p.x, 0.0f) << "no camera node: the camera source's origin";
  EXPECT_EQ(p.z, 0.0f);
  listener->UseCameraPosition(true);
}

TEST_F(SoundTest, TheOutputEffectLoadsItsRecordAndAppliesOnMessage0x100) {
  CKMemoryBlock block;
  block.Init(64, 64);
  CKMemoryStream stream;
  stream.SetAccessMode(kAccessReadWrite);
  ASSERT_TRUE(stream.Open(&block, 0, 0));
  // The record is a value of the effect's own followed by the twelve fields of an I3DL2 reverb in
  // their order, with lRoom first, lReverb eighth and flHFReference last.
  const std::uint32_t value = 7;
  const std::int32_t ints[] = {-1000, -100};
  stream.WriteValue(value);
  stream.WriteValue(ints[0]);
  stream.WriteValue(ints[1]);
  const float floats1[] = {0.0f, 1.49f, 0.83f};
  for (float f : floats1) stream.WriteValue(f);
  stream.WriteValue(std::int32_t{-2602});
  stream.WriteValue(0.007f);
  stream.WriteValue(std::int32_t{200});
  const float floats2[] = {0.011f, 100.0f, 100.0f, 5000.0f};
  for (float f : floats2) stream.WriteValue(f);
  // Thirteen values of 4 bytes: 1 + 2 + 3 + 1 + 1 + 1 + 4 = 13, and 13 * 4 = 52.
  ASSERT_EQ(stream.Tell(), 52);
  stream.Seek(0, kSeekStart);

  CKSoundOutputEffect effect;
  ASSERT_EQ(effect.Load(&stream, kModeLevel), 1);
  EXPECT_EQ(effect.m_u32Value, 7u);
  ASSERT_NE(effect.m_pReverb, nullptr);
  EXPECT_EQ(effect.m_pReverb->lRoom, -1000);
  EXPECT_FLOAT_EQ(effect.m_pReverb->flHFReference, 5000.0f);

  // A result of 1 means the message wasn't handled and 0 that it was, so 0x101 must leave the
  // output alone.
  EXPECT_EQ(effect.HandleMessage(0x101, nullptr), 1);
  EXPECT_EQ(effect.HandleMessage(0x100, nullptr), 0);
  EXPECT_EQ(m_pManager->GetOutput()->m_pCurrentEffect, &effect);
  // The preset is checked in the engine's output body as well, to show that the effect got past
  // the game's output object.
  const auto* body = static_cast<const AudOutputBody*>(m_pManager->GetOutput()->m_pInstance->m_pBody);
  EXPECT_EQ(body->m_Preset.lRoom, -1000);
  EXPECT_EQ(body->m_Preset.lReverb, 200);

  CKMemoryBlock shortBlock;
  shortBlock.Init(16, 16);
  CKMemoryStream cut;
  cut.SetAccessMode(kAccessReadWrite);
  ASSERT_TRUE(cut.Open(&shortBlock, 0, 0));
  // Just the first 4 of the record's 52 bytes are written.
  cut.WriteValue(value);
  cut.Seek(0, kSeekStart);
  CKSoundOutputEffect refused;
  EXPECT_EQ(refused.Load(&cut, kModeLevel), 0) << "a cut record fails its load";
  // The output holds a plain pointer to the local effect, which is gone by the time TearDown
  // deletes the manager.
  m_pManager->GetOutput()->m_pCurrentEffect = nullptr;
}

// Left and right energy of the mix over a few periods.
struct Energy {
  // Sums of squared samples, so the positive and negative halves of a sine don't cancel out.
  double left = 0.0, right = 0.0;
};

// The listener and the voices share one set of axes, wherever the listener
// stands and whichever way it faces: a sound on the listener's left (along its
// +x row, the screen's left for a camera) is louder on the left channel, and
// one on its other side on the right.
TEST_F(SoundTest, ASoundIsLouderOnTheSideOfTheListenerItIsOn) {
  playcore_test::GfxEngineScope graphics;
  const auto mixEnergy = [this] {
    Energy energy;
    // Six periods are mixed and the first two dropped, so the sums cover four.
    for (int i = 0; i < 6; ++i) {
      Frame(0.02f);
      const std::vector<std::int16_t> samples = Period();
      if (i < 2) continue;  // the voice takes its channel and its ramps settle
      // Samples are interleaved: even indices are left, odd ones right.
      for (std::size_t s = 0; s + 1 < samples.size(); s += 2) {
        energy.left += static_cast<double>(samples[s]) * samples[s];
        energy.right += static_cast<double>(samples[s + 1]) * samples[s + 1];
      }
    }
    return energy;
  };
  struct Case {
    const char* m_pName;
    GfxV3d m_Position, m_Right, m_At;  // up stays +y
  };
  const Case cases[] = {
      {"at the origin facing +z", {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
      {"at the origin facing -z", {0.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}},
      {"away from the origin facing +x", {20.0f, 1.0f, -7.0f}, {0.0f, 0.0f, -1.0f}, {1.0f, 0.0f, 0.0f}},
      {"away from the origin facing -x", {-30.0f, 0.0f, 12.0f}, {0.0f, 0.0f, 1.0f}, {-1.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    // The sound is put 5 units along the listener's right row, times side. Facing +x from (20, 1,
    // -7) with right (0, 0, -1), side 1 gives z = -7 + 5 * 1 * -1 = -12. The y part is left out
    // because every right row here has y 0.
    for (const float side : {1.0f, -1.0f}) {
      SCOPED_TRACE(testing::Message() << c.m_pName << (side > 0.0f ? ", sound on the left" : ", sound on the right"));
      CSGMovable node;
      CKMatrix m;
      MatrixSetIdentity(&m);
      m.right = c.m_Right;
      m.at = c.m_At;
      m.pos = c.m_Position;
      m.type = 0;
      node.SetMatrix(&m);
      GfxFrameGetWorldMatrix(node.GetFrame());
      CKSoundListener* listener = Voices()->m_pListener;
      listener->SetObject(&node);
      listener->m_pOrientationObject = &node;
      listener->UseCameraOrientation(false);
      CKSound* sound = MakeSound(MakeWave(1.0f, 48000, 440.0), CKSound::kFlagLoop, c.m_Position.x + 5.0f * side * c.m_Right.x,
                                 c.m_Position.y, c.m_Position.z + 5.0f * side * c.m_Right.z);
      sound->Play(0.0f);
      const Energy energy = mixEnergy();
      // The voice is stopped and a frame run before the next case, so that each mix holds one
      // sound.
      sound->Stop(true);
      Frame(0.02f);
      // The node dies at the end of this pass, so the listener must stop using it first.
      listener->m_pOrientationObject = nullptr;
      listener->UseCameraOrientation(true);
      listener->UseCameraPosition(true);
      const double near = side > 0.0f ? energy.left : energy.right;
      const double far = side > 0.0f ? energy.right : energy.left;
      EXPECT_GT(near, 0.0) << "the sound is heard";
      // The factor applies to energy, so the near channel has to be more than about 3 dB louder.
      EXPECT_GT(near, 2.0 * far);
    }
  }
}

}  // namespace
}  // namespace soundtest
