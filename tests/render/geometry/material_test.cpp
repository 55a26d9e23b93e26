// CMaterial: its record for every effect kind, the refusals of bad records,
// the fallback of the shader kinds and the texture-coordinate animation.
#include <cmath>
#include <functional>
#include <limits>

#include "core/math/math.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "render/sg_node.h"
#include "tests/render/geometry/geometry_fixture.h"

namespace geomtest {
namespace {

// Builds material records byte by byte, loads them and checks what the material took over, what it
// refuses and how it moves texture coordinates. A record runs from the geometry reference and
// flags through the body of its kind and an optional surface-particle block to the distance.
// Loading ties the CMaterial to the first world-layer material of the named geometry, and
// ReleaseData unties it and gives textures back. The glass companion and its use count are static,
// shared by the materials. The animation tests set the clock and call the update directly, then
// read the offset from the matrix.
constexpr std::uint32_t Kind(std::uint32_t kind) { return kind << kMaterialKindShift; }
// The bits of coordinate set s: type, U/V animated, U/V stepped.
constexpr std::uint32_t Set(std::uint32_t s, std::uint32_t type, bool u, bool v, bool stepU = false,
                            bool stepV = false) {
  // A set takes 7 bits: three for the type and four for the axes. Set 0 starts at bit 12 and set 1
  // at bit 19, so Set(1, 4, true, true) is 0x1C << 19 = 0xE00000.
  return (type | (u ? 0x8u : 0u) | (v ? 0x10u : 0u) | (stepU ? 0x20u : 0u) | (stepV ? 0x40u : 0u)) << (12 + 7 * s);
}

class MaterialTest : public GeometryTest {
 protected:
  // The record head: the geometry's reference and the flags.
  kwn::KwnBytes Head(CGeometry* geometry, std::uint32_t flags) {
    // A null geometry writes the null reference, which makes a record that is read through and
    // then refused.
    kwn::KwnBytes out;
    out.Ref(geometry ? m_Refs.Name(geometry) : kKwnNullRef).U32(flags);
    return out;
  }
  // Also demands that the reader reached the end of the record, even when the load is expected to
  // fail. Records refused part of the way through must therefore go through LoadRecord directly.
  CMaterial* LoadMaterial(const kwn::Bytes& record, std::int32_t expected = 1) {
    auto* material = Make<CMaterial>();
    std::int32_t end = 0;
    EXPECT_EQ(LoadRecord(material, record, &end), expected);
    EXPECT_EQ(end, static_cast<std::int32_t>(record.size())) << "the record is read to its end";
    return material;
  }
  // The index picks the coordinate set; the offset that the animation writes is in the matrix's
  // pos.
  CKMatrix* Matrix(CMaterial* material, std::uint32_t index = 0) {
    return static_cast<CKMatrix*>(material->GetUVTransform(index));
  }
};

TEST_F(MaterialTest, EveryKindReadsItsRecordAndKeepsExactlyTheFlagsRead) {
  GfxTexture* shaderTexture = AddTexture("shader");
  GfxTexture* overlay = AddTexture("overlay");
  auto* companion = Make<CSGMovable>();
  // The body writes the fields of the kind and may be empty for kinds without any; the check looks
  // at what those fields became. The effect type is the one given to the geometry's own material.
  struct Case {
    std::uint32_t m_u32Kind;
    std::uint32_t m_u32EffectType;
    std::function<void(kwn::KwnBytes&)> m_Body;
    std::function<void(CMaterial*)> m_Check;
  };
  // Put into the flags of each case and expected back from GetFlags, so the loader may neither
  // clear nor reinterpret them.
  const std::uint32_t unusedBits = 0x7 | 0x80 | 0x400 | 0x4000000;
  const Case cases[] = {
      {0, 0, nullptr, nullptr},
      {2, kGfxMaterialEffectEnvMap, nullptr, nullptr},
      {7, 0,
       [&](kwn::KwnBytes& out) { out.Ref(m_Refs.Name(companion)).U32(3).F32(0.25f); },
       [&](CMaterial* m) {
         EXPECT_FLOAT_EQ(m->GetStrength(), 0.25f);
         EXPECT_EQ(CMaterial::GetRefractionCompanion(), static_cast<CKBase*>(companion));
         EXPECT_EQ(CMaterial::GetRefractionUses(), 3u);
       }},
      {8, 0,
       [&](kwn::KwnBytes& out) {
         out.Ref(m_Refs.Name(companion)).U32(1).F32(0.5f).F32(0.75f).ShortString("overlay");
       },
       [&](CMaterial* m) {
         EXPECT_FLOAT_EQ(m->GetStrength(), 0.5f);
         EXPECT_FLOAT_EQ(m->GetEnvMapCoefficient(), 0.75f);
         EXPECT_EQ(m->GetEffectTexture(), overlay);
         // One reference belongs to the dictionary and one to the material.
         EXPECT_EQ(overlay->m_i32RefCount, 2) << "the overlay holds a reference";
       }},
      {9, 0,
       [&](kwn::KwnBytes& out) { out.U8(3).U8(10).U8(20).U8(30).U8(0).U8(0).U8(0).U8(0); },
       [&](CMaterial* m) {
         const auto& layers = m->GetEffectData().m_Layers;
         EXPECT_EQ(layers.m_u8Count, 3);
         EXPECT_EQ(layers.m_au8AlphaRefs[2], 30);
       }},
      {10, 0,
       [&](kwn::KwnBytes& out) { out.U8(6).U8(4).U8(5).U32(8).ShortString("shader").U32(12); },
       [&](CMaterial* m) {
         // The three bytes are not stored in the order read: 6, 4, 5 in the record end up as 4, 5,
         // 6 in the array.
         const auto& shader = m->GetEffectData().m_Shader;
         EXPECT_EQ(shader.m_au8Bytes[0], 4);
         EXPECT_EQ(shader.m_au8Bytes[1], 5);
         EXPECT_EQ(shader.m_au8Bytes[2], 6) << "the first byte read is the one at 6";
         EXPECT_EQ(shader.m_au32Words[0], 8u);
         EXPECT_EQ(shader.m_au32Words[1], 12u);
         EXPECT_EQ(shader.m_pTexture, shaderTexture);
       }},
      {11, 0, [&](kwn::KwnBytes& out) { out.ShortString("shader"); },
       [&](CMaterial* m) { EXPECT_EQ(m->GetEffectData().m_Shader.m_pTexture, shaderTexture); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_u32Kind);
    CGeometry* geometry = GeometryWithAtomic(c.m_u32EffectType);
    const std::uint32_t flags = Kind(c.m_u32Kind) | unusedBits | kMaterialSurfaceParticles;
    kwn::KwnBytes out = Head(geometry, flags);
    if (c.m_Body) c.m_Body(out);
    auto* source = Make<CSGMovable>();
    // The surface-particle block, present because its flag is set. It stands between the kind's
    // body and the distance, so a kind that reads too much or too little shows up here as well.
    out.U32(2).F32(1.0f).F32(9.0f).U32(77).Ref(m_Refs.Name(source)).NullRef();
    out.F32(33.0f);
    CMaterial* material = LoadMaterial(out.Take());
    EXPECT_EQ(material->GetFlags(), flags);
    EXPECT_EQ(material->GetKind(), c.m_u32Kind);
    EXPECT_FLOAT_EQ(material->GetDistance(), 33.0f);
    GfxMaterial* gfx = GfxMaterialListGet(&geometry->GetGfxGeometry()->m_MatList, 0);
    EXPECT_EQ(material->GetGfxMaterial(), gfx) << "the geometry's first material is driven";
    EXPECT_EQ(CMaterial::FromGfxMaterial(gfx), material) << "the extension names its driver";
    ASSERT_NE(material->GetSurfaceParticles(), nullptr);
    EXPECT_EQ(material->GetSurfaceParticles()->m_u32Mode, 2u);
    EXPECT_FLOAT_EQ(material->GetSurfaceParticles()->m_fFar, 9.0f);
    EXPECT_EQ(material->GetSurfaceParticles()->m_pEmitterSource, static_cast<CKBase*>(source));
    EXPECT_EQ(material->GetSurfaceParticles()->m_pOwner, material);
    if (c.m_Check) c.m_Check(material);
    // Release must cut the link from the world-layer material, which lives on in the geometry and
    // would otherwise name a driver that is gone.
    material->ReleaseData();
    EXPECT_EQ(CMaterial::FromGfxMaterial(gfx), nullptr);
  }
  EXPECT_EQ(overlay->m_i32RefCount, 1) << "release gives the overlay back";
  EXPECT_EQ(shaderTexture->m_i32RefCount, 1);
  // The use count is taken from the record: the kind 8 record set it to 1, so that material's
  // release was the last.
  EXPECT_EQ(CMaterial::GetRefractionCompanion(), nullptr) << "the last user cleared the companion";
}

// The glass companion lives in level data (a streamed sector may free it)
// while other glass materials still count as its users: it is forgotten when
// its node goes, as every other reference to a node that goes.
TEST_F(MaterialTest, TheGlassCompanionIsClearedWhenItsNodeGoesWhateverItsUseCount) {
  for (const bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "destroyed" : "released");
    // Made with new and not with Make, because the test deletes it itself and m_Objects would be
    // left with a dangling pointer.
    auto* companion = new CNode();
    auto* other = Make<CNode>();
    kwn::KwnBytes out = Head(GeometryWithAtomic(), Kind(7));
    out.Ref(m_Refs.Name(companion)).U32(5).F32(0.5f).F32(50.0f);
    LoadMaterial(out.Take());
    ASSERT_EQ(CMaterial::GetRefractionCompanion(), static_cast<CKBase*>(companion));
    // A node that is not the companion goes first, to show that the node's identity is compared
    // and not just any release clears the pointer.
    other->ReleaseData();
    EXPECT_EQ(CMaterial::GetRefractionCompanion(), static_cast<CKBase*>(companion)) << "another node changes nothing";
    if (!destroyed) companion->ReleaseData();
    DeleteRegisteredObject(companion, kDeleteFree);
    EXPECT_EQ(CMaterial::GetRefractionCompanion(), nullptr);
    // Only the pointer is dropped. The count stays at the 5 that the record gave, since the
    // materials that use the companion still exist.
    EXPECT_EQ(CMaterial::GetRefractionUses(), 5u) << "the users still count";
  }
}

TEST_F(MaterialTest, CoordinateSetsAreReadFromTheLastToTheFirstOverTheirTypeDefaults) {
  // Kind 6: set 1 is a wave (5 fields), set 0 a flip-book (6 fields).
  CGeometry* geometry = GeometryWithAtomic(kGfxMaterialEffectDualUvTransform);
  // Two sets need kind 6 and the dual effect type on the geometry's material. Set 1 stands first
  // in the record, so its fields are written first below.
  kwn::KwnBytes out = Head(geometry, Kind(6) | kMaterialUVAnimation | Set(0, 2, true, false) | Set(1, 4, true, true));
  out.F32(0.5f).F32(2.0f).F32(0.3f).F32(4.0f).U8(9);                 // set 1: wave
  out.F32(0.1f).F32(0.2f).U16(4).U16(2).F32(2.0f).F32(0.5f);          // set 0: flip-book
  out.F32(50.0f);
  CMaterial* material = LoadMaterial(out.Take());
  const UVAnimationSet& flip = material->GetEffectData().m_UV.m_aSets[0];
  const UVAnimationSet& wave = material->GetEffectData().m_UV.m_aSets[1];
  EXPECT_EQ(flip.m_u16Columns, 4);
  EXPECT_EQ(flip.m_u16Rows, 2);
  EXPECT_FLOAT_EQ(flip.m_fPeriod, 2.0f);
  // The sets share one structure for the different types, so a field's meaning depends on the
  // type: m_fPauseU holds the scale of a flip-book but the V amplitude of a wave.
  EXPECT_FLOAT_EQ(flip.m_fPauseU, 0.5f) << "scale";
  EXPECT_FLOAT_EQ(wave.m_fPauseU, 0.3f) << "amplitude V";
  EXPECT_EQ(wave.m_u8WaveByte, 9);
  EXPECT_NE(Matrix(material, 0), nullptr);
  EXPECT_NE(Matrix(material, 1), nullptr) << "kind 6 owns two matrices";

  // A sway set reads two fields over its defaults; the rest keep them.
  CGeometry* second = GeometryWithAtomic(kGfxMaterialEffectUvTransform);
  kwn::KwnBytes sway = Head(second, Kind(5) | kMaterialUVAnimation | Set(0, 4, true, true));
  // Type 4 again, with the same five fields as set 1 above and then the distance 1.0. The fourth
  // float, 5.0, lands in m_fPauseV.
  sway.F32(0.2f).F32(3.0f).F32(0.4f).F32(5.0f).U8(0).F32(1.0f);
  EXPECT_FLOAT_EQ(LoadMaterial(sway.Take())->GetEffectData().m_UV.m_aSets[0].m_fPauseV, 5.0f);
}

TEST_F(MaterialTest, ExternalMatricesAreNeitherMadeNorDestroyed) {
  CGeometry* geometry = GeometryWithAtomic(kGfxMaterialEffectUvTransform);
  kwn::KwnBytes out = Head(geometry, Kind(5) | kMaterialMatricesNotOwned);
  out.F32(50.0f);
  CMaterial* material = LoadMaterial(out.Take());
  EXPECT_EQ(material->GetUVTransformMatrix(), nullptr) << "flag 0x4 makes no matrix";
  CKMatrix* external = CKMatrix::Create();
  // The matrix stays the test's property; the material only passes it on to the effect.
  material->SetUVTransforms(external, nullptr);
  material->ReleaseData();
  GfxMatrix* still = nullptr;
  // Asked of the geometry's own material, because the CMaterial has already been released.
  GfxMaterialEffectsGetTransforms(GfxMaterialListGet(&geometry->GetGfxGeometry()->m_MatList, 0), &still, nullptr);
  EXPECT_EQ(still, external) << "nor destroys one";
  // Destroyed here by its owner; had ReleaseData destroyed it too, this would free it twice.
  CKMatrix::Destroy(external);
}

TEST_F(MaterialTest, BadRecordsFailTheLoad) {
  // A kind of no table row: nothing past the flags can be read.
  CGeometry* geometry = GeometryWithAtomic();
  // Ends after the flags: the size of the body depends on the kind, and an unknown kind has none
  // to go by.
  kwn::KwnBytes kind12 = Head(geometry, Kind(12));
  auto* refused = Make<CMaterial>();
  EXPECT_EQ(LoadRecord(refused, kind12.Take()), 0);
  // Eight alpha layers where seven is the most.
  kwn::KwnBytes layers = Head(geometry, Kind(9));
  // The zeros make up the seven reference bytes (4 + 2 + 1), so the record has the right length
  // and only the count of 8 is wrong.
  layers.U8(8).U32(0).U16(0).U8(0).F32(50.0f);
  EXPECT_EQ(LoadRecord(Make<CMaterial>(), layers.Take()), 0);
  // No geometry: the record is read to its end, then refused.
  kwn::KwnBytes orphan = Head(nullptr, Kind(11));
  // The texture name is in no dictionary here, and there is no geometry to drive. The load still
  // reads both fields and the distance before it answers 0.
  orphan.ShortString("missing").F32(50.0f);
  CMaterial* material = LoadMaterial(orphan.Take(), 0);
  EXPECT_EQ(material->GetGfxMaterial(), nullptr);
  // Cut short.
  kwn::KwnBytes cut = Head(geometry, Kind(9));
  // A layer count with neither its seven references nor the distance behind it.
  cut.U8(1);
  EXPECT_EQ(LoadRecord(Make<CMaterial>(), cut.Take()), 0);
}

TEST_F(MaterialTest, ShaderKindsFallBackToPlainWithoutTheShaderPath) {
  GfxTexture* texture = AddTexture("shader");
  for (const std::uint32_t kind : {10u, 11u}) {
    SCOPED_TRACE(kind);
    CGeometry* geometry = GeometryWithAtomic();
    // The extra bits belong to other features and must survive the fallback, which may touch only
    // the kind bits and its own mark.
    const std::uint32_t flags = Kind(kind) | 0x3 | kMaterialUVAnimation | 0x1000000;
    kwn::KwnBytes out = Head(geometry, flags);
    // Kind 10 has three bytes and a word before the texture name and a word after it; kind 11 has
    // the name alone.
    if (kind == 10) out.U8(0).U8(0).U8(0).U32(0).ShortString("shader").U32(0);
    else out.ShortString("shader");
    out.F32(50.0f);
    CMaterial* material = LoadMaterial(out.Take());
    // Set to a value other than 0 so that the reset done by the fallback can be seen.
    material->GetGfxMaterial()->m_SurfaceProps.m_fSpecular = 0.7f;
    EXPECT_EQ(texture->m_i32RefCount, 2);
    // The fallback happens here and not while loading: until AfterLoad the material still holds
    // its texture, as the count of 2 shows.
    EXPECT_EQ(material->AfterLoad(kModeLevel), 1);
    EXPECT_EQ(material->GetKind(), 0u);
    EXPECT_EQ(material->GetFlags(), (flags & ~kMaterialKindMask) | kMaterialFellBack)
        << "only the kind bits clear; the fallback bit is set";
    EXPECT_EQ(material->GetEffectData().m_Shader.m_pTexture, nullptr);
    EXPECT_EQ(texture->m_i32RefCount, 1) << "the texture is released";
    EXPECT_FLOAT_EQ(material->GetGfxMaterial()->m_SurfaceProps.m_fSpecular, 0.0f);
  }
  EXPECT_EQ(CMaterial::SelectFallbackKind(10), 0u) << "10 tries 11, then 0";
  // A kind that is supported is its own answer.
  EXPECT_EQ(CMaterial::SelectFallbackKind(7), 7u);
  EXPECT_TRUE(CMaterial::IsEffectKindSupported(9));
  EXPECT_FALSE(CMaterial::IsEffectKindSupported(10));
}

TEST_F(MaterialTest, SupportedKindsKeepTheirKindAfterLoad) {
  CGeometry* geometry = GeometryWithAtomic();
  kwn::KwnBytes out = Head(geometry, Kind(9));
  // No layers, but the seven reference bytes are still written, since the record's size does not
  // depend on the count.
  out.U8(0).U32(0).U16(0).U8(0).F32(50.0f);
  CMaterial* material = LoadMaterial(out.Take());
  material->AfterLoad(kModeLevel);
  EXPECT_EQ(material->GetFlags(), Kind(9)) << "no fallback bit for a kind the device draws";
}

// Adds a one-set animated material and a frame loop to the material helpers.
class UVAnimationTest : public MaterialTest {
 protected:
  // A kind 5 material with set 0 of the given bits and fields.
  CMaterial* Kind5(std::uint32_t setBits, const std::function<void(kwn::KwnBytes&)>& fields) {
    CGeometry* geometry = GeometryWithAtomic(kGfxMaterialEffectUvTransform);
    kwn::KwnBytes out = Head(geometry, Kind(5) | kMaterialUVAnimation | setBits);
    fields(out);
    out.F32(50.0f);
    return LoadMaterial(out.Take());
  }
  // Steps the animation by frames of dt; answers U after each.
  std::vector<float> Run(CMaterial* material, int frames, float dt) {
    // Total time and step advance together, as on a running clock. The render frame stamp is not
    // touched, and each call still steps: the once-per-frame rule is kept by the geometry's
    // Update, not by UpdateUVAnimation.
    std::vector<float> seen;
    float t = 0.0f;
    for (int i = 0; i < frames; ++i) {
      t += dt;
      m_Clock.Set(t, dt);
      material->UpdateUVAnimation(&m_Clock);
      seen.push_back(Matrix(material)->pos.x);
    }
    return seen;
  }
};

TEST_F(UVAnimationTest, ScrollWrapsIntoTheUnitRange) {
  CMaterial* material = Kind5(Set(0, 0, true, false), [](kwn::KwnBytes& out) {
    out.F32(0.5f).F32(0.0f).U8(0).U8(0).F32(0.0f).F32(0.0f);
  });
  // Each frame adds 0.5 x 0.5 = 0.25. The offset runs 0.25, 0.5, 0.75, 1.0, then 1.25 wraps to
  // 0.25, and the sixth frame gives 0.5.
  const std::vector<float> u = Run(material, 6, 0.5f);
  EXPECT_FLOAT_EQ(u.back(), 0.5f) << "1.5 wraps to 0.5";
  EXPECT_FLOAT_EQ(Matrix(material)->pos.y, 0.0f) << "V is not animated";
  // Once the matrix holds an offset the identity mark has to go, or code that relies on the mark
  // could skip the offset.
  EXPECT_EQ(Matrix(material)->type & kGfxMatrixIdentity, 0u);
}

TEST_F(UVAnimationTest, SteppedScrollRestsAtEachStepThenJumpsBackToZero) {
  // 4 steps, rate 1 per second, a pause of 1 second, frames of 0.125 s.
  CMaterial* material = Kind5(Set(0, 0, true, false, true, false), [](kwn::KwnBytes& out) {
    out.F32(1.0f).F32(0.0f).U8(4).U8(0).F32(1.0f).F32(0.0f);
  });
  // Four steps make each one 0.25 long, which takes two frames at 0.125 a frame, followed by a
  // pause of eight. A full round is about 5 seconds, so 100 frames, or 12.5 seconds, cover more
  // than the five rests checked.
  const std::vector<float> u = Run(material, 100, 0.125f);
  // The distinct resting values in order, each held for a second (8 frames or more).
  std::vector<float> rests;
  for (std::size_t i = 0; i + 8 < u.size(); ++i) {
    bool held = true;
    // A value counts as a rest only if the eight samples after it are equal to it, so positions
    // passed while moving are left out.
    for (std::size_t k = 1; k <= 8; ++k) held = held && u[i + k] == u[i];
    // Neighbouring windows inside one pause give the same value and are entered once.
    if (held && (rests.empty() || rests.back() != u[i])) rests.push_back(u[i]);
  }
  ASSERT_GE(rests.size(), 5u);
  EXPECT_EQ(std::vector<float>(rests.begin(), rests.begin() + 5), (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 0.0f}));
  EXPECT_LE(*std::max_element(u.begin(), u.end()), 1.0f);

  // A stepped axis without steps runs as not stepped.
  CMaterial* noSteps = Kind5(Set(0, 0, true, false, true, false), [](kwn::KwnBytes& out) {
    out.F32(0.5f).F32(0.0f).U8(0).U8(0).F32(1.0f).F32(0.0f);
  });
  // With the stepped bit set but 0 steps there is no step length to work with, so it scrolls
  // freely: 0.5 x 0.5 = 0.25 after one frame.
  EXPECT_FLOAT_EQ(Run(noSteps, 1, 0.5f).back(), 0.25f);
}

TEST_F(UVAnimationTest, FlipBookShowsTheFrameOfTheFractionOfThePeriod) {
  struct Case {
    float m_fPeriod;
    float m_fTime;
    float m_fU;
    float m_fV;
  };
  const Case cases[] = {
      {2.0f, 1.3f, 0.25f, 0.5f},  // frame 5 of 4 x 2
      {2.0f, 3.3f, 0.25f, 0.5f},  // the next cycle
      {0.0f, 1.3f, 0.0f, 0.0f},   // no period: frame 0
      {-1.0f, 1.3f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_fPeriod);
    // Neither axis is marked as animated, yet both offsets are set: a flip-book takes them from
    // the frame number. For time 1.3 and period 2, 0.65 x 8 = 5.2 gives frame 5, which is column 1
    // of 4 and row 1 of 2, so U is 0.25 and V 0.5.
    CMaterial* material = Kind5(Set(0, 2, false, false), [&](kwn::KwnBytes& out) {
      out.F32(0.0f).F32(0.0f).U16(4).U16(2).F32(c.m_fPeriod).F32(1.0f);
    });
    m_Clock.Set(c.m_fTime, 0.1f);
    material->UpdateUVAnimation(&m_Clock);
    EXPECT_FLOAT_EQ(Matrix(material)->pos.x, c.m_fU);
    EXPECT_FLOAT_EQ(Matrix(material)->pos.y, c.m_fV);
    EXPECT_EQ(Matrix(material)->type, kGfxMatrixOrthogonal);
  }
}

TEST_F(UVAnimationTest, NothingMovesWhileTheClockDoesNotRun) {
  CMaterial* material = Kind5(Set(0, 0, true, true), [](kwn::KwnBytes& out) {
    out.F32(0.5f).F32(0.5f).U8(0).U8(0).F32(0.0f).F32(0.0f);
  });
  // The step is not 0, so a running clock would have moved both axes by 0.25.
  m_Clock.Set(1.0f, 0.5f, kClockPaused);
  material->UpdateUVAnimation(&m_Clock);
  EXPECT_FLOAT_EQ(Matrix(material)->pos.x, 0.0f);
  EXPECT_NE(Matrix(material)->type & kGfxMatrixIdentity, 0u) << "the matrix is untouched";
}

TEST(UVWrap, WrapsByWholeStepsAndNonFiniteValuesBecomeZero) {
  const float inf = std::numeric_limits<float>::infinity();
  // The range is -1 to 1 with both ends included and the sign is kept, so 2.0 becomes 1.0 and not
  // 0, and -1.5 becomes -0.5.
  const std::pair<float, float> cases[] = {{1.5f, 0.5f}, {2.0f, 1.0f},   {-1.5f, -0.5f}, {-2.0f, -1.0f},
                                           {0.3f, 0.3f}, {1.0f, 1.0f},   {inf, 0.0f},    {-inf, 0.0f},
                                           {std::nanf(""), 0.0f}};
  for (const auto& [in, out] : cases) EXPECT_FLOAT_EQ(WrapUVOffset(in), out) << in;
  // At this size neighbouring floats lie far more than 1 apart, so taking off 1 at a time would
  // never change the value. The call has to return, and with a value in range.
  const float huge = WrapUVOffset(1e30f);
  EXPECT_TRUE(huge >= -1.0f && huge <= 1.0f);
}

}  // namespace
}  // namespace geomtest
