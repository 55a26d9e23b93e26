/*
 * Starts an engine with a world, renderer, camera and texture dictionary for each test, and loads
 * objects from records held in memory. LoadRecord puts a custom GfxStream on top of a
 * CKMemoryStream, so reads through either one advance the same position. One-triangle atomics
 * serve as live geometry or, written out, as chunks for such records. SetUp changes global engine
 * state, which TearDown puts back before the driver fixture shuts down.
 */
#include "tests/render/geometry/geometry_fixture.h"

#include "core/objects/app_shell.h"
#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/geometry.h"
#include "gfx/world/skin.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "render/sg_movable.h"
#include "render/texture_dictionary.h"

namespace geomtest {

namespace {

std::int32_t AppendBytes(void* userData, const void* buffer, std::uint32_t bytes) {
  auto* out = static_cast<kwn::Bytes*>(userData);
  out->insert(out->end(), static_cast<const std::uint8_t*>(buffer), static_cast<const std::uint8_t*>(buffer) + bytes);
  return 1;
}
// A read that fails or finds no data must give 0: cast straight to unsigned, -1 would look like
// 4294967295 bytes.
std::uint32_t ReadBytes(void* userData, void* buffer, std::uint32_t bytes) {
  const std::int32_t got = static_cast<CKStream*>(userData)->Read(buffer, static_cast<std::int32_t>(bytes));
  return got > 0 ? static_cast<std::uint32_t>(got) : 0;
}
std::int32_t SkipBytes(void* userData, std::uint32_t bytes) {
  return static_cast<CKStream*>(userData)->Skip(static_cast<std::int32_t>(bytes)) ? 1 : 0;
}

GfxAtomic* MakeAtomic(std::uint32_t effectType, float radius) {
  GfxGeometry* geometry = GfxGeometryCreate(3, 1, kGfxGeometryPositions);
  GfxMaterial* material = GfxMaterialCreate();
  if (effectType != 0) GfxMaterialEffectsSetType(material, effectType);
  GfxGeometrySetTriangleVertices(geometry, geometry->m_pTriangles, 0, 1, 2);
  GfxGeometrySetTriangleMaterial(geometry, geometry->m_pTriangles, material);
  // The creation reference is given up as soon as the triangle uses the material; the geometry is
  // treated the same way below once the atomic has it.
  GfxMaterialDestroy(material);
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(geometry, 0);
  target->m_pVerts[0] = {0, 0, 0};
  target->m_pVerts[1] = {1, 0, 0};
  target->m_pVerts[2] = {0, 1, 0};
  target->m_BoundingCenter = {0, 0, 0};
  // The radius is the caller's and is not worked out from the vertices, so it need not enclose the
  // triangle.
  target->m_fBoundingRadius = radius;
  GfxGeometryUnlock(geometry);
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxAtomicSetGeometry(atomic, geometry, 0);
  GfxGeometryDestroy(geometry);
  // Set after the geometry is attached, so the requested radius is the one that stays.
  atomic->m_BoundingSphere = {{0, 0, 0}, radius};
  return atomic;
}

}  // namespace

// Without keep, the reference gained by the lookup is dropped again and the returned pointer
// relies on another holder, such as the dictionary. An unknown name gives null.
GfxTexture* ListRefs::ResolveTextureRef(const char* name, bool keep) {
  GfxTexture* texture = CTextureDictionary::LoadTextureByName(name);
  if (texture != nullptr && !keep) GfxTextureRelease(texture);
  return texture;
}

bool GeometryTest::AttachPlugins() {
  // The chain stops at the first plugin that fails, and a derived fixture adds its own after
  // these.
  return GfxWorldPluginAttach() != 0 && GfxMaterialEffectsPluginAttach() != 0 &&
         GfxSkinPluginAttach() != 0 && GfxParticleTankPluginAttach() != 0 && PrtStandardPluginAttach() != 0 &&
         CMaterial::AttachPlugin();
}

void GeometryTest::SetUp() {
  InitEngineOnce();
  DriverTest::SetUp();
  ASSERT_TRUE(StartEngine());
  // The upper corner comes first, then the lower one.
  const GfxBBox box = {{100.0f, 100.0f, 100.0f}, {-100.0f, -100.0f, -100.0f}};
  m_pWorld = GfxWorldCreate(&box);
  ASSERT_NE(m_pWorld, nullptr);
  g_pGfxEngineGlobals->m_pCurrentWorld = m_pWorld;
  GfxFrameDirtyListEnabled = 0;
  m_pRenderer = new CRenderer();
  ASSERT_TRUE(CreateRenderPasses(m_pRenderer->m_apPasses));
  m_pRenderer->m_fInvFarSquared = 0.01f;
  m_Viewport.m_pCameraNode = new CSGMovable();
  CameraAt(0, 0, 0);
  g_pYellowPages->m_pViewport = &m_Viewport;
  m_pTextures = GfxTexDictionaryCreate();
  // As after a level's dictionaries are read: none is current, so names are found in any.
  GfxTexDictionarySetCurrent(nullptr);
  // Starting at 1 keeps the current stamp apart from the 0 of a node that was never drawn.
  SetRenderFrameStampForTest(1);
  m_Clock.Set(0.0f, 0.0f);
  // Drops the errors and log entries of the start-up, so a test sees just its own.
  ClearError();
  TakeLog();
}

void GeometryTest::TearDown() {
  g_pYellowPages->m_pViewport = nullptr;
  // All objects let go of their data while every one of them still exists, since nodes refer to
  // geometries in the same list. Deleting in a single pass could leave a later object with a
  // reference to one already gone.
  for (CKObject* object : m_Objects) object->ReleaseData();
  for (CKObject* object : m_Objects) DeleteRegisteredObject(object, kDeleteFree);
  m_Objects.clear();
  // TearDown also runs after an ASSERT ended SetUp early, hence the null checks from here on.
  if (m_Viewport.m_pCameraNode) DeleteRegisteredObject(m_Viewport.m_pCameraNode, kDeleteFree);
  m_Viewport.m_pCameraNode = nullptr;
  if (m_pTextures) GfxTexDictionaryDestroy(m_pTextures);
  delete m_pRenderer;
  GfxFrameDirtyListEnabled = 1;
  // The global must not keep pointing at the world that is destroyed next.
  if (g_pGfxEngineGlobals != nullptr) g_pGfxEngineGlobals->m_pCurrentWorld = nullptr;
  if (m_pWorld != nullptr) GfxWorldDestroy(m_pWorld);
  DriverTest::TearDown();
}

std::int32_t GeometryTest::LoadRecord(CKObject* object, const kwn::Bytes& record, std::int32_t* end,
                                      std::uint32_t mode) {
  // The block borrows these bytes instead of owning them, so the copy has to live until the stream
  // is closed.
  kwn::Bytes data = record;
  CKMemoryBlock block;
  block.Borrow(data.data(), static_cast<std::int32_t>(data.size()));
  CKMemoryStream stream;
  EXPECT_TRUE(stream.Open(&block, 0, 0));
  stream.SetReferenceHooks(&m_Refs, nullptr);
  GfxStreamCallbacks callbacks{};
  callbacks.m_pfnRead = &ReadBytes;
  callbacks.m_pfnSkip = &SkipBytes;
  callbacks.m_pUserData = &stream;
  GfxStream* gfx = GfxStreamOpen(kGfxStreamCustom, kGfxStreamRead, &callbacks);
  stream.SetGfxStream(gfx);
  const std::int32_t result = object->Load(&stream, mode);
  // The position is taken before the stream closes, and lets a test check how much of the record
  // was consumed.
  if (end) *end = stream.Tell();
  // Detached first, so the memory stream never holds a closed GfxStream.
  stream.SetGfxStream(nullptr);
  GfxStreamClose(gfx, nullptr);
  stream.Close();
  return result;
}

kwn::Bytes GeometryTest::AtomicChunk(std::uint32_t effectType, float radius) {
  kwn::Bytes out;
  GfxAtomic* atomic = MakeAtomic(effectType, radius);
  GfxStreamCallbacks callbacks{};
  callbacks.m_pfnWrite = &AppendBytes;
  callbacks.m_pUserData = &out;
  GfxStream* stream = GfxStreamOpen(kGfxStreamCustom, kGfxStreamWrite, &callbacks);
  EXPECT_NE(GfxAtomicStreamWriteSingle(atomic, stream), nullptr);
  GfxStreamClose(stream, nullptr);
  GfxAtomicDestroy(atomic);
  return out;
}

CGeometry* GeometryTest::GeometryWithAtomic(std::uint32_t effectType) {
  auto* geometry = Make<CGeometry>();
  geometry->m_pAtomic = MakeAtomic(effectType, 1.0f);
  return geometry;
}

GfxTexture* GeometryTest::AddTexture(const char* name) {
  GfxTexture* texture = GfxTextureCreate(nullptr);
  GfxTextureSetName(texture, name);
  // The dictionary holds the texture from here on, so the returned pointer is good until TearDown
  // destroys the dictionary.
  GfxTexDictionaryAddTexture(m_pTextures, texture);
  return texture;
}

void GeometryTest::CameraAt(float x, float y, float z) {
  CKMatrix m;
  MatrixSetIdentity(&m);
  m.pos = {x, y, z};
  m_Viewport.m_pCameraNode->SetMatrix(&m);
  // The result is dropped: the call is there to bring the world matrix up to date with the new
  // position.
  GfxFrameGetWorldMatrix(m_Viewport.m_pCameraNode->GetFrame());
}

}  // namespace geomtest
