#include "tools/samplegame/clump.h"

#include <cmath>
#include <cstdio>

#include "gfx/core/camera.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/geometry.h"
#include "gfx/world/light.h"
#include "gfx/world/material.h"
#include "gfx/world/particles/particle_advanced.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "tools/samplegame/particles.h"
#include "tools/samplegame/textures.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {

namespace {

constexpr float kCubeHalf = 0.45f;

// A flat square that bulges into a pyramid between its two targets.
GfxGeometry* SampleMorph(GfxMaterial* plain) {
  GfxGeometry* g = GfxGeometryCreate(5, 4, kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryLight |
                                               kGfxGeometryModulateMaterialColour);
  if (g == nullptr || GfxGeometryAddMorphTargets(g, 1) < 0) return g;
  const GfxV3d base[5] = {{0, 0, 0}, {-0.4f, -0.4f, 0}, {0.4f, -0.4f, 0}, {0.4f, 0.4f, 0}, {-0.4f, 0.4f, 0}};
  for (int t = 0; t < 2; ++t) {
    GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, t);
    for (int v = 0; v < 5; ++v) {
      target->m_pVerts[v] = base[v];
      target->m_pNormals[v] = GfxV3d{0, 0, -1};
    }
    if (t == 1) {
      target->m_pVerts[0].z = -0.4f;
      for (int v = 1; v < 5; ++v) target->m_pNormals[v] = GfxV3d{base[v].x * 1.2f, base[v].y * 1.2f, -0.6f};
    }
    GfxMorphTargetCalcBoundingSphere(target);
  }
  for (int i = 0; i < 4; ++i) {
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[i], 0, static_cast<std::uint16_t>(1 + (i + 1) % 4),
                                   static_cast<std::uint16_t>(1 + i));
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[i], plain);
  }
  return g;
}

// The clump's own light and camera, and a ring drawn as one triangle strip:
// a lamp frame under the root carries a point light (the stand-in moves it)
// and a camera; a ring frame carries the ring's atomic.
constexpr int kRingSegments = 16;
constexpr float kRingOuter = 0.5f;
constexpr float kRingInner = 0.28f;

// A flat ring facing -z: an outer and an inner vertex per segment, two
// triangles a segment, built with the strip flag.
GfxGeometry* SampleRing(GfxMaterial* material) {
  constexpr int kVertices = 2 * kRingSegments;
  GfxGeometry* g = GfxGeometryCreate(kVertices, 2 * kRingSegments,
                                     kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryLight |
                                         kGfxGeometryModulateMaterialColour | kGfxGeometryTriStrip);
  if (g == nullptr) return nullptr;
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  for (int i = 0; i < kRingSegments; ++i) {
    const float angle = 6.2831853f * static_cast<float>(i) / kRingSegments;
    const float c = std::cos(angle), s = std::sin(angle);
    target->m_pVerts[2 * i] = GfxV3d{kRingOuter * c, kRingOuter * s, 0.0f};
    target->m_pVerts[2 * i + 1] = GfxV3d{kRingInner * c, kRingInner * s, 0.0f};
    target->m_pNormals[2 * i] = target->m_pNormals[2 * i + 1] = GfxV3d{0.0f, 0.0f, -1.0f};
  }
  for (int i = 0; i < kRingSegments; ++i) {
    const auto outer = static_cast<std::uint16_t>(2 * i), inner = static_cast<std::uint16_t>(2 * i + 1);
    const auto nextOuter = static_cast<std::uint16_t>((2 * i + 2) % kVertices);
    const auto nextInner = static_cast<std::uint16_t>((2 * i + 3) % kVertices);
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[2 * i], outer, inner, nextOuter);
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[2 * i + 1], nextOuter, inner, nextInner);
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[2 * i], material);
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[2 * i + 1], material);
  }
  GfxMorphTargetCalcBoundingSphere(target);
  return g;
}

// Adds the lamp (light and camera) and the ring to the clump; false when
// anything could not be made.
bool AddLampAndRing(GfxClump* clump) {
  GfxFrame* root = GfxClumpGetFrame(clump);
  GfxFrame* lamp = GfxFrameCreate();
  GfxFrame* ring = GfxFrameCreate();
  if (lamp != nullptr) GfxFrameAddChild(root, lamp);
  if (ring != nullptr) GfxFrameAddChild(root, ring);
  if (lamp == nullptr || ring == nullptr) return false;
  const GfxV3d lampAt = {0.8f, -0.4f, -1.2f}, ringAt = {-1.9f, 2.3f, -1.6f};
  GfxFrameTranslate(lamp, &lampAt, 0);
  GfxFrameTranslate(ring, &ringAt, 0);
  GfxLight* light = GfxLightCreate(kGfxLightPoint);
  GfxCamera* camera = GfxCameraCreate();
  if (light != nullptr) {
    GfxLightSetColour(light, 2.0f, 1.0f, 0.4f);
    GfxLightSetRadius(light, 3.0f);
    GfxLightSetFrame(light, lamp);
    GfxClumpAddLight(clump, light);
  }
  if (camera != nullptr) {
    GfxCameraSetFrame(camera, lamp);
    GfxClumpAddCamera(clump, camera);
  }
  GfxMaterial* blue = GfxMaterialCreate();
  GfxGeometry* geometry = blue != nullptr ? SampleRing(blue) : nullptr;
  GfxAtomic* atomic = geometry != nullptr && GfxGeometryUnlock(geometry) != nullptr ? GfxAtomicCreate() : nullptr;
  if (blue != nullptr) blue->m_Colour = GfxRGBA{90, 160, 240, 255};
  if (atomic != nullptr) {
    GfxAtomicSetGeometry(atomic, geometry, 0);
    GfxAtomicSetFrame(atomic, ring);
    GfxClumpAddAtomic(clump, atomic);
  }
  if (geometry != nullptr) GfxGeometryDestroy(geometry);
  if (blue != nullptr) GfxMaterialDestroy(blue);
  return light != nullptr && camera != nullptr && atomic != nullptr;
}

std::int32_t AppendClumpBytes(void* userData, const void* buffer, std::uint32_t bytes) {
  auto* out = static_cast<kwn::Bytes*>(userData);
  const auto* from = static_cast<const std::uint8_t*>(buffer);
  out->insert(out->end(), from, from + bytes);
  return 1;
}

kwn::Bytes WriteSampleClump() {
  kwn::Bytes bytes;
  GfxTexture* texture = GfxTextureCreate(nullptr);
  GfxMaterial* textured = GfxMaterialCreate();
  GfxMaterial* plain = GfxMaterialCreate();
  GfxClump* clump = GfxClumpCreate();
  GfxFrame* root = GfxFrameCreate();
  GfxFrame* spinner = root ? GfxFrameCreate() : nullptr;
  GfxFrame* morpher = spinner ? GfxFrameCreate() : nullptr;
  if (root && spinner) GfxFrameAddChild(root, spinner);
  if (root && morpher) GfxFrameAddChild(root, morpher);
  GfxGeometry* cube = nullptr;
  GfxGeometry* morph = nullptr;
  bool ok = texture && textured && plain && clump && root && spinner && morpher;
  if (ok) {
    GfxTextureSetName(texture, kSampleTextureName);
    GfxMaterialSetTexture(textured, texture);
    // Half-transparent: its faces draw after the opaque ones.
    plain->m_Colour = GfxRGBA{230, 120, 90, 128};
    const GfxV3d spinnerAt = {-3.8f, 0.3f, -2.2f}, morpherAt = {-1.9f, -2.4f, -1.6f};
    GfxFrameTranslate(spinner, &spinnerAt, 0);
    GfxFrameTranslate(morpher, &morpherAt, 0);
    GfxClumpSetFrame(clump, root);
    cube = SampleCube(textured, plain, kCubeHalf);
    morph = SampleMorph(plain);
    ok = cube != nullptr && morph != nullptr && GfxGeometryUnlock(cube) != nullptr && GfxGeometryUnlock(morph) != nullptr;
  }
  GfxFrame* frames[3] = {root, spinner, morpher};
  GfxGeometry* geometries[3] = {cube, cube, morph};
  for (int i = 0; ok && i < 3; ++i) {
    GfxAtomic* atomic = GfxAtomicCreate();
    ok = atomic != nullptr;
    if (!ok) break;
    GfxAtomicSetGeometry(atomic, geometries[i], 0);
    GfxAtomicSetFrame(atomic, frames[i]);
    GfxClumpAddAtomic(clump, atomic);
  }
  // The particle emitters ride on the root frame.
  if (ok) ok = AddSampleEmitters(clump, root, cube, texture);
  ok = ok && AddLampAndRing(clump);
  if (ok) {
    GfxStreamCallbacks callbacks{};
    callbacks.m_pfnWrite = &AppendClumpBytes;
    callbacks.m_pUserData = &bytes;
    if (GfxStream* stream = GfxStreamOpen(kGfxStreamCustom, kGfxStreamWrite, &callbacks)) {
      if (GfxClumpStreamWrite(clump, stream) == nullptr) bytes.clear();
      GfxStreamClose(stream, nullptr);
    }
  }
  // The clump owns its frames and atomics; the geometries and materials
  // are held by their users.
  const bool framesOwned = clump != nullptr && GfxClumpGetFrame(clump) == root;
  if (!framesOwned && root) GfxFrameDestroyHierarchy(root);
  if (clump) GfxClumpDestroy(clump);
  if (cube) GfxGeometryDestroy(cube);
  if (morph) GfxGeometryDestroy(morph);
  if (textured) GfxMaterialDestroy(textured);
  if (plain) GfxMaterialDestroy(plain);
  if (texture) GfxTextureRelease(texture);
  return ok ? bytes : kwn::Bytes{};
}

}  // namespace

// A cube of 24 vertices (4 a face, each face its own normal) and 12
// triangles; the faces facing +z and -z and +y use the textured material.
GfxGeometry* SampleCube(GfxMaterial* textured, GfxMaterial* plain, float half) {
  GfxGeometry* g = GfxGeometryCreate(24, 12, kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryTextured |
                                                 kGfxGeometryLight | kGfxGeometryModulateMaterialColour);
  if (g == nullptr) return nullptr;
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  const float h = half;
  // Per face: normal, then two axes spanning it.
  const GfxV3d faces[6][3] = {{{0, 0, -1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},
                              {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
                              {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}}};
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int f = 0; f < 6; ++f) {
    const GfxV3d& n = faces[f][0];
    const GfxV3d& a = faces[f][1];
    const GfxV3d& b = faces[f][2];
    for (int c = 0; c < 4; ++c) {
      const int v = 4 * f + c;
      const float s = corners[c][0], t = corners[c][1];
      target->m_pVerts[v] = GfxV3d{h * (n.x + s * a.x + t * b.x), h * (n.y + s * a.y + t * b.y),
                                   h * (n.z + s * a.z + t * b.z)};
      target->m_pNormals[v] = n;
      g->m_pTexCoords[0][v] = GfxTexCoords{(s + 1) * 0.5f, (1 - t) * 0.5f};
    }
    GfxMaterial* material = f == 0 || f == 1 || f == 4 ? textured : plain;
    // Wound to face outwards under the device's counter-clockwise culling.
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[2 * f], 4 * f, 4 * f + 2, 4 * f + 1);
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[2 * f + 1], 4 * f, 4 * f + 3, 4 * f + 2);
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[2 * f], material);
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[2 * f + 1], material);
  }
  GfxMorphTargetCalcBoundingSphere(target);
  return g;
}

kwn::Bytes SampleClumpStream() {
  kwn::Bytes bytes;
  if (GfxEngineGetState() == kGfxEngineStateStarted) return WriteSampleClump();
  if (GfxEngineGetState() != kGfxEngineStateNone) return bytes;
  const GfxDeviceDriver* previous = GfxEngineGetActiveDeviceDriver();
  GfxEngineSetDeviceDriver(nullptr);
  void* window = nullptr;
  if (GfxEngineInit(nullptr, 0, 0) && GfxWorldPluginAttach() && GfxParticleTankPluginAttach() &&
      PrtStandardPluginAttach() && PrtAdvancedPluginAttach() && GfxEngineOpen(&window) && GfxEngineStart()) {
    PrtSetWriteClassData(1);
    bytes = WriteSampleClump();
  }
  UnwindWriterEngine();
  GfxEngineSetDeviceDriver(previous);
  if (bytes.empty()) std::fprintf(stderr, "samplegame: the sample clump could not be written\n");
  return bytes;
}

}  // namespace sample
