/*
 * Checks how the transform family follows from the processor features, what installing a family
 * does to the floating-point state, and that the x87, SSE and SSE2 routines give the same bytes as
 * the portable ones. The installed routines and the control word outlive a single call, so a test
 * that installs a family restores the processor state afterwards.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"

#include <cstdint>
#include <cstring>

#include "gfx/core/math_cpu.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/vector.h"

namespace {

// Begins with an empty error record. Flush-to-zero is switched off before the engine goes down, so
// a test that stops half-way does not leave it on for the next one.
struct CpuFixture : gfxtest::EngineFixture {
  void SetUp() override {
    EngineFixture::SetUp();
    StartEngine();
    gfxtest::TakeError();
  }
  void TearDown() override {
    GfxSseSetFlushToZero(false);
    EngineFixture::TearDown();
  }
};

// SSE2 is chosen only when its flag is set and the 3DNow! flag is clear; 3DNow! without SSE still
// ends at x87.
TEST(GfxMathChoice, FamilyFollowsFeatures) {
  struct Case {
    GfxCpuFeatures features;
    GfxTransformFamily family;
  };
  const Case cases[] = {
      {{0, 0, 0}, GfxTransformFamily::X87},
      {{0, 0, 1}, GfxTransformFamily::X87},
      {{1, 0, 0}, GfxTransformFamily::Sse},
      {{1, 0, 1}, GfxTransformFamily::Sse},
      {{1, 1, 1}, GfxTransformFamily::Sse},  // SSE2 with 3DNow! takes the first family
      {{1, 1, 0}, GfxTransformFamily::Sse2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GfxMathChooseTransformFamily(c.features), c.family)
        << c.features.sse << c.features.sse2 << c.features.amd3DNow;
  }
}

TEST_F(CpuFixture, InstallSetsRoutinesAndFloatingPointState) {
  // The word kept in before has to come from the restored state, because the same value is
  // expected again after the restore below.
  GfxFpuRestore();
  const std::uint16_t before = GfxFpuGetControlWord();
  const GfxCpuFeatures sse2{1, 1, 0};
  EXPECT_EQ(GfxMathInstallProcessorRoutines(sse2), GfxTransformFamily::Sse2);
  // Bits 8 and 9 of the x87 control word hold the precision, 0 meaning 24-bit mantissas; the low
  // six bits mask the exceptions.
  EXPECT_EQ(GfxFpuGetControlWord() & 0x0300, 0) << "single precision";
  EXPECT_EQ(GfxFpuGetControlWord() & 0x003F, 0x003F) << "exceptions masked";
  EXPECT_TRUE(GfxSseGetFlushToZero());
  GfxV3dTransformFn point;
  GfxV3dTransformArrayFn points;
  GfxV3dTransformFn vector;
  GfxV3dTransformArrayFn vectors;
  GfxVectorGetTransformFunctions(&point, &points, &vector, &vectors);
  EXPECT_EQ(point, &GfxSse2TransformPoint);
  EXPECT_EQ(vectors, &GfxSse2TransformVectors);

  GfxMathRestoreProcessorState(sse2);
  EXPECT_EQ(GfxFpuGetControlWord(), before);
  EXPECT_FALSE(GfxSseGetFlushToZero());

  const GfxCpuFeatures none{0, 0, 0};
  EXPECT_EQ(GfxMathInstallProcessorRoutines(none), GfxTransformFamily::X87);
  EXPECT_FALSE(GfxSseGetFlushToZero()) << "no flush-to-zero without SSE";
  GfxVectorGetTransformFunctions(&point, &points, &vector, &vectors);
  EXPECT_EQ(point, &GfxX87TransformPoint);
  GfxMathRestoreProcessorState(none);
}

// If the forcing call saved the control word too, it would save the single-precision one, and the
// last restore would bring that back instead of the caller's.
TEST(GfxFpu, ForceReimposesWithoutSaving) {
  GfxFpuSetSinglePrecision();
  GfxFpuRestore();
  const std::uint16_t saved = GfxFpuGetControlWord();
  GfxFpuSetSinglePrecision();
  GfxFpuForceSinglePrecision();
  GfxFpuRestore();
  EXPECT_EQ(GfxFpuGetControlWord(), saved);
}

// Each family on aligned and unaligned matrices, including a type word that
// is NaN and pads full of garbage, agrees with the portable formula.
TEST_F(CpuFixture, FamiliesMatchPortableFormula) {
  struct Family {
    const char* name;
    GfxV3dTransformFn point;
    GfxV3dTransformArrayFn points;
    GfxV3dTransformFn vector;
    GfxV3dTransformArrayFn vectors;
  };
  const Family families[] = {
      {"x87", GfxX87TransformPoint, GfxX87TransformPoints, GfxX87TransformVector, GfxX87TransformVectors},
      {"sse", GfxSseTransformPoint, GfxSseTransformPoints, GfxSseTransformVector, GfxSseTransformVectors},
      {"sse2", GfxSse2TransformPoint, GfxSse2TransformPoints, GfxSse2TransformVector, GfxSse2TransformVectors},
  };
  // The 16 spare bytes let the 64-byte matrix sit at offset 4, off the 16-byte boundary: it then
  // ends at byte 68 of 80.
  alignas(16) unsigned char storage[64 + 16];
  for (const std::size_t offset : {std::size_t{0}, std::size_t{4}}) {
    GfxMatrix m{};
    m.right = {0.5f, 1.0f, -2.0f};
    m.type = 0x7FC00001u;
    m.up = {4.0f, 0.25f, 1.0f};
    m.pad1 = 0xFFFFFFFFu;
    m.at = {-1.0f, 8.0f, 0.125f};
    m.pad2 = 0x7F800000u;
    m.pos = {16.0f, -32.0f, 64.0f};
    m.pad3 = 0x7FC00000u;
    std::memcpy(storage + offset, &m, sizeof(m));
    const GfxMatrix* pm = reinterpret_cast<const GfxMatrix*>(storage + offset);
    for (const Family& f : families) {
      // Small exact values: every summation order gives the same floats.
      GfxV3d in[3] = {{1, 2, 3}, {-4, 0.5f, 2}, {0, 0, 0}};
      GfxV3d expected[3];
      GfxV3dTransformPointsGeneric(expected, in, 3, pm);
      GfxV3d out[3];
      f.points(out, in, 3, pm);
      EXPECT_EQ(std::memcmp(out, expected, sizeof(out)), 0) << f.name << " points, offset " << offset;
      // Source and destination are the same vector, so a routine that stores x before it has
      // finished reading fails here. (-4, 0.5, 2) becomes (14, -19.875, 72.75).
      GfxV3d one = in[1];
      f.point(&one, &one, pm);
      EXPECT_EQ(std::memcmp(&one, &expected[1], sizeof(one)), 0) << f.name << " point in place";
      GfxV3dTransformVectorsGeneric(expected, in, 3, pm);
      // The expected values are computed first, since this call overwrites its own input.
      // Directions leave out pos: (-4, 0.5, 2) becomes (-2, 12.125, 8.75).
      f.vectors(in, in, 3, pm);
      EXPECT_EQ(std::memcmp(in, expected, sizeof(in)), 0) << f.name << " vectors in place";
      GfxV3d dir{1, 1, 1};
      GfxV3d dirExpected;
      GfxV3dTransformVectorGeneric(&dirExpected, &dir, pm);
      f.vector(&dir, &dir, pm);
      EXPECT_EQ(std::memcmp(&dir, &dirExpected, sizeof(dir)), 0) << f.name << " vector";
    }
  }
}

TEST_F(CpuFixture, InstalledFamiliesSkipEmptyArrays) {
  const GfxCpuFeatures sse2{1, 1, 0};
  GfxMathInstallProcessorRoutines(sse2);
  GfxMatrix m{};
  m.right = {1, 0, 0};
  m.pos = {1, 1, 1};
  GfxV3d v{5, 5, 5};
  // A transformed point would get x = 5 * 1 + 1 = 6. Counts of 0 and below answer dst and leave it
  // alone.
  EXPECT_EQ(GfxV3dTransformPoints(&v, &v, 0, &m), &v);
  EXPECT_EQ(GfxV3dTransformVectors(&v, &v, -3, &m), &v);
  EXPECT_EQ(v.x, 5.0f);
  GfxMathRestoreProcessorState(sse2);
  // Null puts the portable routines back, so later tests do not run on the SSE2 ones.
  GfxVectorSetTransformFunctions(nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
