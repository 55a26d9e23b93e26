/*
 * Loads a level record into an atomic, a material and an optional companion node, then updates and
 * draws them as one entry of a render pass. Load must come before AfterLoad, which sets up the
 * atomic according to the material's kind. Each Update animates the material, applies the distance
 * limit, updates the companion and adds the object to a pass, while Draw sets fog, light and
 * colour before calling the atomic's render function. The blend and pass bits share
 * m_u32RenderFlags, and SelectPass keeps them in agreement. The atomic's world sphere is refreshed
 * on request by GetWorldBoundingSphere, while culling and pass depth read the stored copy
 * directly.
 */
#include "render/geometry.h"

#include <cmath>

#include "core/math/math.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/chunk.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/stream.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/strip.h"
#include "gfx/world/d3d9/world_pipelines.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/skin.h"
#include "platform/os/log.h"
#include "render/graphic.h"
#include "render/material.h"
#include "render/render_pass.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"
#include "render/shader_manager.h"
#include "render/viewport.h"

namespace {

constexpr const char* kGeometryLog = "geometry";

constexpr std::uint32_t kGeomPrelit = 0x08;
constexpr std::uint32_t kGeomUsageShaderKinds = 0x10000;
constexpr std::uint32_t kGeomUsageVendorSkin = 2;

constexpr std::uint32_t kGeomCullNone = 1;
constexpr std::uint32_t kGeomCullBack = 2;
constexpr std::uint32_t kGeomAlphaFuncGreater = 5;
constexpr std::uint32_t kGeomDepthLess = 2;
constexpr d3d9::D3DTRANSFORMSTATETYPE kGeomTextureStage0Transform = static_cast<d3d9::D3DTRANSFORMSTATETYPE>(16);

// Atomics are destroyed only while the graphics engine runs; once it stops,
// its modules have given back every atomic with them.
bool GeometryEngineRunning() { return GfxEngineGetState() == kGfxEngineStateStarted; }

// Null when there is no viewport or camera yet. Update then skips its distance test, and
// SetPassDepth stores 0.
CSGMovable* GeometryCameraNode() {
  const CKViewport* viewport = g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr;
  return viewport ? viewport->GetCameraNode() : nullptr;
}

// Left squared to save the root, so a limit compared with it must be squared too: 50 units means
// 2500.
float GeomDistanceSq(const GfxV3d& a, const GfxV3d& b) {
  const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
  return x * x + y * y + z * z;
}

// The companion nodes being updated on this thread, outermost first. A
// companion met again inside its own update closes a cycle in the level data
// (a geometry whose companion holds that geometry, directly or further on);
// no level nests companions anywhere near this deep.
constexpr std::size_t kCompanionDepth = 32;
// Kept per thread, so that two threads updating the same node do not look like a cycle. Only the
// entries below t_uCompanionDepth count; those above it are left over and not read.
thread_local const CKBase* t_apCompanions[kCompanionDepth];
thread_local std::size_t t_uCompanionDepth = 0;

// Updates a companion scene node into the passes as a child of no node.
// Answers false, updating nothing, when the node is already being updated
// further out (or the nesting is past any real level's).
bool GeomUpdateCompanion(CKBase* node, CRenderPass** passes, CKClock* clock, GfxCamera* camera) {
  // Having nothing to update is no failure: answering false here would make the caller drop its
  // companion.
  if (node == nullptr || !node->IsKindOf(CSGLeaf::kTypeId)) return true;
  for (std::size_t i = 0; i < t_uCompanionDepth; ++i)
    if (t_apCompanions[i] == node) return false;
  if (t_uCompanionDepth == kCompanionDepth) return false;
  // Pushed before the update, because that update can come back here through CGeometry::Update. If
  // node N holds geometry A and A's companion is N, the inner call finds N in the list and answers
  // false instead of recursing without end.
  t_apCompanions[t_uCompanionDepth++] = node;
  static_cast<CSGLeaf*>(node)->Update(passes, clock, camera, 0, 0);
  --t_uCompanionDepth;
  return true;
}

const char* GeomName(CKObject* object) {
  const char* name = object->GetDebugName();
  return name != nullptr ? name : "geometry";
}

// A null pass array means an update without drawing and is passed over silently; a bad index is
// logged. The index is tested before the array is read.
void GeomAddToPass(CRenderPass** passes, std::uint32_t index, CKRenderable* renderable) {
  if (passes == nullptr) return;
  if (index >= kRenderPassCount || passes[index] == nullptr) {
    PC_LOG(Warn, kGeometryLog, "render pass %u does not exist; the geometry is not drawn", index);
    return;
  }
  passes[index]->Add(renderable);
}

}  // namespace

// ---------------------------------------------------------------------------
// CGeometry

CGeometry::~CGeometry() { CGeometry::ReleaseData(); }

// Runs from the destructor and again before each record is loaded, so every pointer it handles is
// nulled and a second call does nothing. The material is only let go, not destroyed, and the
// companion is left as it is.
void CGeometry::ReleaseData() {
  m_pLightSet = nullptr;
  if (m_pAtomic != nullptr && GeometryEngineRunning()) GfxAtomicDestroy(m_pAtomic);
  m_pAtomic = nullptr;
  m_pMaterial = nullptr;
}

std::int32_t CGeometry::Reset(std::uint32_t mode) {
  if (m_pCompanion != nullptr) static_cast<CKObject*>(m_pCompanion)->Reset(mode);
  return 1;
}

// Any mode other than level loading reads nothing and leaves the stream where it was.
std::int32_t CGeometry::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  return LoadGeometryRecord(stream);
}

// The fields must be read in exactly this order, as each read starts where the last one stopped. A
// cut-off record, a bad layer or a missing material answers 0. A missing atomic is only logged:
// the record still loads, but IsDrawable keeps it out of the passes.
std::int32_t CGeometry::LoadGeometryRecord(CKStream* stream) {
  CGeometry::ReleaseData();
  const std::int32_t recordAt = stream->Tell();
  LoadBase(stream, kModeLevel);
  CKBase* material = nullptr;
  stream->ReadObjectRef(&m_pExtraRef);
  stream->ReadObjectRef(&material);
  stream->ReadObjectRef(&m_pCompanion);
  // Reset and AfterLoad cast the companion to CKObject without testing it, so any other type is
  // dropped here.
  if (m_pCompanion != nullptr && !m_pCompanion->IsKindOf(CKObject::kTypeId)) m_pCompanion = nullptr;
  if (!stream->ReadValue(&m_u32Colour)) {
    PC_LOG(Error, kGeometryLog, "geometry record at offset %d cut off before its colour", recordAt);
    return 0;
  }
  // The layer picks the row of kGeometryPassTable, so a larger one would index past its end.
  if (GetLayer() >= kGeometryLayerCount) {
    PC_LOG(Error, kGeometryLog, "geometry record at offset %d: layer %u has no render passes", recordAt, GetLayer());
    return 0;
  }
  // A material of the wrong type becomes null here, but the record is refused only at the end,
  // once the rest of it has been read.
  m_pMaterial = material != nullptr && material->IsKindOf(CMaterial::kTypeId) ? static_cast<CMaterial*>(material)
                                                                               : nullptr;
  if ((m_u32RenderFlags & kGeometryNoAtomic) == 0) {
    std::uint8_t source = 0;
    if (!stream->ReadValue(&source)) {
      PC_LOG(Error, kGeometryLog, "geometry record at offset %d cut off before its atomic", recordAt);
      return 0;
    }
    // Source 1 means the atomic is stored in the stream itself; any other value is followed by a
    // reference to a geometry whose atomic is cloned. That geometry must already hold its atomic.
    if (source == 1) {
      GfxStream* gfx = stream->GetGfxStream();
      if (gfx != nullptr && GfxStreamFindChunk(gfx, kGfxChunkAtomic, nullptr, nullptr))
        m_pAtomic = GfxAtomicStreamRead(gfx);
      if (m_pAtomic == nullptr) PC_LOG(Error, kGeometryLog, "geometry record at offset %d: no atomic read", recordAt);
    } else {
      CKBase* other = nullptr;
      stream->ReadObjectRef(&other);
      GfxAtomic* original = other != nullptr && other->IsKindOf(CGeometry::kTypeId)
                                ? static_cast<CGeometry*>(other)->GetAtomic()
                                : nullptr;
      if (original != nullptr) m_pAtomic = GfxAtomicClone(original);
      if (m_pAtomic == nullptr) {
        PC_LOG(Error, kGeometryLog, "geometry record at offset %d: its atomic source is no loaded geometry", recordAt);
      } else if (GfxFrame* frame = GfxAtomicGetFrame(original)) {
        // The clone takes no frame: it is given the source's. Linked by hand,
        // as the node does, so that no frame is queued from this thread.
        CKUpdateAndExtractLock lock;
        m_pAtomic->m_Object.m_Header.m_pParent = frame;
        GfxLinkInsertFront(&frame->m_Objects, &m_pAtomic->m_Object.m_InFrame);
        // The clone's world sphere must be worked out for its new frame; this bit makes
        // GetWorldBoundingSphere do so.
        m_pAtomic->m_Object.m_Header.m_u8PrivateFlags |= kGfxAtomicPrivateWorldBoundDirty;
      }
    }
  }
  std::uint8_t fog = 0;
  if (!stream->ReadValue(&fog)) {
    PC_LOG(Error, kGeometryLog, "geometry record at offset %d cut off before its fog byte", recordAt);
    return 0;
  }
  // The old bit is cleared first, so the fog byte alone decides, whatever the base record's flags
  // held. Any non-zero byte turns fog on.
  m_u32RenderFlags = (m_u32RenderFlags & ~kGeometryFog) | (fog != 0 ? kGeometryFog : 0u);
  if (m_pMaterial == nullptr) {
    PC_LOG(Error, kGeometryLog, "geometry record at offset %d: its material is no CMaterial", recordAt);
    return 0;
  }
  return 1;
}

std::int32_t CGeometry::AfterLoad(std::uint32_t mode) {
  // Kind 0 stands for no material, here and in Update and Draw.
  const std::uint32_t kind = m_pMaterial != nullptr ? m_pMaterial->GetKind() : 0;
  CMaterial::SetupAtomic(m_pAtomic, kind);
  if (mode == kModeLevel && (kind == 10 || kind == 11) && m_pAtomic != nullptr && m_pAtomic->m_pGeometry != nullptr) {
    GfxGeometry* geometry = m_pAtomic->m_pGeometry;
    GfxGeometrySetUsageFlags(geometry, GfxGeometryGetUsageFlags(geometry) | kGeomUsageShaderKinds);
  }
  if (m_pCompanion != nullptr) static_cast<CKObject*>(m_pCompanion)->AfterLoad(mode);
  return 1;
}

// cullMode 0 applies no limit, 1 drops the geometry beyond distanceSq, and any other value skips
// it. A culled geometry does not update its companion either.
void CGeometry::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t cullMode,
                       float distanceSq) {
  if (m_pMaterial != nullptr && (m_pMaterial->GetFlags() & kMaterialUVAnimation) != 0) {
    const std::uint16_t stamp = GetRenderFrameStamp();
    // Several geometries can share one material, so the stamp lets its animation advance once per
    // frame rather than once per user. It comes before the culling, so the animation also runs
    // while this geometry is out of range.
    if (m_pMaterial->m_u16FrameStamp != stamp) {
      m_pMaterial->m_u16FrameStamp = stamp;
      m_pMaterial->RunKindUpdate(clock);
    }
  }
  if (cullMode == 1) {
    const CSGMovable* cameraNode = GeometryCameraNode();
    const CKMatrix* world = cameraNode ? cameraNode->GetWorldMatrix() : nullptr;
    // Without a camera matrix or an atomic the geometry is kept. The limit itself is still in
    // range: with distanceSq 400, a centre 20 units away passes and one 21 away (441) does not.
    if (world != nullptr && m_pAtomic != nullptr &&
        GeomDistanceSq(world->pos, m_pAtomic->m_WorldBoundingSphere.m_Center) > distanceSq)
      return;
  } else if (cullMode != 0) {
    return;
  }
  if (!IsDrawable()) return;
  if (!GeomUpdateCompanion(m_pCompanion, passes, clock, camera)) {
    // Cut where the cycle closes, so that it is met (and logged) once.
    PC_LOG(Error, kGeometryLog, "%s %p: its companion node leads back to itself; the companion is dropped",
           GeomName(this), static_cast<void*>(this));
    m_pCompanion = nullptr;
  }
  const std::uint32_t kind = m_pMaterial != nullptr ? m_pMaterial->GetKind() : 0;
  // These two kinds go to the refraction pass whatever their pass index says, and return at once
  // so that they are not queued twice.
  if (kind == 7 || kind == 8) {
    if (!GeomUpdateCompanion(CMaterial::GetRefractionCompanion(), passes, clock, camera))
      CMaterial::DropRefractionCompanion("its node holds glass that leads back to it");
    GeomAddToPass(passes, kGeometryRefractionPass, this);
    return;
  }
  GeomAddToPass(passes, GetPassIndex(), this);
}

// Fog can be switched off here but not on: if it was already disabled, the geometry's own flag has
// no effect. The answer is the earlier state, which must be handed to EndFog after drawing.
std::uint32_t CGeometry::BeginFog() const {
  const std::uint32_t saved = RenderPassGetState(kGfxRenderStateFogEnable);
  RenderPassSetState(kGfxRenderStateFogEnable, (m_u32RenderFlags & kGeometryFog) != 0 && saved != 0 ? 1u : 0u);
  return saved;
}

void CGeometry::EndFog(std::uint32_t saved) { RenderPassSetState(kGfxRenderStateFogEnable, saved); }

void CGeometry::Draw(CKClock* clock) {
  (void)clock;
  if (m_pAtomic == nullptr) return;
  if (CShaderManager* shaders = CShaderManager::Get()) shaders->InstallAtomicPipeline(m_pAtomic);
  const std::uint32_t kind = m_pMaterial != nullptr ? m_pMaterial->GetKind() : 0;
  if (GfxGeometry* geometry = m_pAtomic->m_pGeometry) {
    // Kinds 1 to 6 can only gain the light flag, and only with a non-default colour on a geometry
    // that is prelit or modulates the material colour. All other kinds lose it unless a light set
    // is present.
    if (kind >= 1 && kind <= 6) {
      if (m_u32Colour != kGeometryDefaultColour &&
          (geometry->m_u32Flags & (kGeomPrelit | kGfxGeometryModulateMaterialColour)) != 0)
        geometry->m_u32Flags |= kGfxGeometryLight;
    } else if (m_pLightSet == nullptr) {
      geometry->m_u32Flags &= ~kGfxGeometryLight;
    }
  }
  GfxD3D9SetTransform(kGeomTextureStage0Transform, nullptr);
  const std::uint32_t fog = BeginFog();
  if (GfxMaterial* material = m_pMaterial != nullptr ? m_pMaterial->GetGfxMaterial() : nullptr) {
    // The lowest byte goes first and alpha is the highest: 0x80402010 gives 0x10, 0x20, 0x40 and
    // alpha 0x80. It is written at every draw, so geometries sharing a material can keep different
    // colours.
    material->m_Colour = {static_cast<std::uint8_t>(m_u32Colour), static_cast<std::uint8_t>(m_u32Colour >> 8),
                          static_cast<std::uint8_t>(m_u32Colour >> 16), static_cast<std::uint8_t>(m_u32Colour >> 24)};
  }
  // Kind 9 draws the same atomic once per alpha layer, each with its own alpha reference.
  if (kind == 9) {
    CRenderer* renderer = GetRenderer();
    if (renderer != nullptr) renderer->PushRenderStates();
    const std::int32_t sorting = GfxGetListSortSetting();
    GfxSetListSortSetting(0);
    RenderPassSetState(kGfxRenderStateCullMode, kGeomCullNone);
    RenderPassSetState(kGfxRenderStateZTestEnable, 1);
    RenderPassSetState(kGfxRenderStateZWriteEnable, 1);
    RenderPassSetState(kGfxRenderStateAlphaTestFunction, kGeomAlphaFuncGreater);
    // Strictly less, with depth writes on, stops a later layer from redrawing a pixel an earlier
    // one filled. With references 200 then 100, alpha 220 is drawn in the first round and rejected
    // by depth in the second, while alpha 150 appears only in the second.
    GfxSetRenderStateCached(d3d9::D3DRS_ZFUNC, kGeomDepthLess);
    const auto& layers = m_pMaterial->GetEffectData().m_Layers;
    // The count comes from the material's data, so it is also held to the size of the reference
    // array.
    for (std::uint32_t i = 0; i < layers.m_u8Count && i < kMaterialMaxAlphaLayers; ++i) {
      RenderPassSetState(kGfxRenderStateAlphaTestFunctionRef, layers.m_au8AlphaRefs[i]);
      if (m_pAtomic->m_pfnRender != nullptr) m_pAtomic->m_pfnRender(m_pAtomic);
    }
    if (renderer != nullptr) renderer->PopRenderStates();
    GfxSetListSortSetting(sorting);
  } else if (m_pAtomic->m_pfnRender != nullptr) {
    m_pAtomic->m_pfnRender(m_pAtomic);
  }
  EndFog(fog);
}

// The caller must keep the index within the table's columns; SelectPass uses 0 to 5. A layer
// without a row answers false and leaves the flags alone.
bool CGeometry::SetPassFromTable(std::uint32_t index) {
  const std::uint32_t layer = GetLayer();
  if (layer >= kGeometryLayerCount) return false;
  m_u32RenderFlags = (m_u32RenderFlags & ~kRenderPassIndexMask) | kGeometryPassTable[layer][index];
  return true;
}

// First makes the blend mode agree with the flags, then picks a pass from it. With nothing asking
// for blending the mode falls to 0; otherwise a mode of 0 is raised to 1. A translucent geometry
// at mode 0, without fixed sorting and not a first candidate, thus gets mode 1 and column 5.
void CGeometry::SelectPass() {
  const std::uint32_t materialFlags = m_pMaterial != nullptr ? m_pMaterial->GetFlags() : 0;
  std::uint32_t mode = GetBlendMode();
  if ((m_u32RenderFlags & (kGeometryTranslucent | kGeometryForcedBlend)) == 0 &&
      (materialFlags & kMaterialNeedsBlending) == 0)
    mode = 0;
  else if (mode == 0)
    mode = 1;
  m_u32RenderFlags = (m_u32RenderFlags & ~kGeometryBlendMask) | (mode << kGeometryBlendShift);
  // A fixed pass still has its blend mode corrected above; only its pass index stays untouched.
  if ((m_u32RenderFlags & kGeometryPassFixed) != 0) return;
  const bool first = (m_u32RenderFlags & kGeometryFirstCandidate) != 0;
  // Column 1 remains for materials that need blending but not the blended passes, the case
  // GetBlendSettings reports as alpha test.
  std::uint32_t index = 1;
  if (mode == 0)
    index = 0;
  else if ((m_u32RenderFlags & kGeometryFixedSort) != 0)
    index = first ? 2 : 3;
  else if ((m_u32RenderFlags & (0x200u | kGeometryTranslucent | kGeometryForcedBlend)) != 0 ||
           (materialFlags & kMaterialBlendedPasses) != 0)
    index = first ? 4 : 5;
  SetPassFromTable(index);
}

void CGeometry::GetBlendSettings(std::uint8_t* translucent, std::uint8_t* alpha, std::uint8_t* alphaTest,
                                 std::uint32_t* blendMode) {
  const std::uint32_t materialFlags = m_pMaterial != nullptr ? m_pMaterial->GetFlags() : 0;
  *translucent = ((m_u32RenderFlags & (0x200u | kGeometryTranslucent | kGeometryForcedBlend)) != 0 ||
                  (materialFlags & kMaterialBlendedPasses) != 0)
                     ? 1
                     : 0;
  *alpha = static_cast<std::uint8_t>(m_u32Colour >> 24);
  *alphaTest = (materialFlags & (kMaterialNeedsBlending | kMaterialBlendedPasses)) == kMaterialNeedsBlending ? 1 : 0;
  *blendMode = GetBlendMode();
}

void CGeometry::SetPassDepth(std::uint32_t kind) {
  (void)kind;
  // A fixed sort takes its depth from three flag bits, giving 0 to 7 whatever the camera does.
  if ((m_u32RenderFlags & kGeometryFixedSort) != 0) {
    m_fPassDepth = static_cast<float>((m_u32RenderFlags >> kGeometrySortDepthShift) & 7u);
    return;
  }
  const CSGMovable* cameraNode = GeometryCameraNode();
  const GfxFrame* frame = cameraNode ? cameraNode->GetFrame() : nullptr;
  const CRenderer* renderer = GetRenderer();
  if (frame == nullptr || m_pAtomic == nullptr || renderer == nullptr) {
    m_fPassDepth = 0.0f;
    return;
  }
  // The depth grows with the square of the distance: with m_fInvFarSquared at 0.000001, an object
  // 500 units away gets 0.25, not 0.5.
  m_fPassDepth = GeomDistanceSq(frame->m_Modelling.pos, m_pAtomic->m_WorldBoundingSphere.m_Center) * renderer->m_fInvFarSquared;
}

// The answer points into the atomic, so it must not be kept past ReleaseData.
const GfxSphere* CGeometry::GetWorldBoundingSphere(CSGMovable* node) {
  if (m_pAtomic == nullptr) return nullptr;
  // This must come first: it replaces the local sphere and raises the dirty bit tested below.
  if ((m_pAtomic->m_Interpolator.m_i32Flags & kGfxInterpolatorDirtySphere) != 0) ResyncBoundingSphere();
  // Here the local sphere already counts as the world sphere, so it is copied without the node's
  // transform.
  if ((m_u32RenderFlags & kGeometryOwnSphere) != 0) {
    m_pAtomic->m_WorldBoundingSphere = m_pAtomic->m_BoundingSphere;
    return &m_pAtomic->m_WorldBoundingSphere;
  }
  const GfxFrame* frame = node ? node->GetFrame() : nullptr;
  // The root's hierarchy flag is tested as well, so that a move higher up the tree is noticed.
  const bool moved = frame != nullptr && ((frame->m_Header.m_u8PrivateFlags & kGfxFrameObjectsDirty) != 0 ||
                                          (frame->m_pRoot != nullptr &&
                                           (frame->m_pRoot->m_Header.m_u8PrivateFlags & kGfxFrameHierarchyObjectsDirty) != 0));
  if ((m_pAtomic->m_Object.m_Header.m_u8PrivateFlags & kGfxAtomicPrivateWorldBoundDirty) != 0 || moved) {
    CKVector3 centre;
    CSGMovable::TransformSphereToWorld(node, &centre, &m_pAtomic->m_WorldBoundingSphere.m_fRadius,
                                       CKVector3::From(&m_pAtomic->m_BoundingSphere.m_Center),
                                       m_pAtomic->m_BoundingSphere.m_fRadius);
    m_pAtomic->m_WorldBoundingSphere.m_Center = centre;
    // Only the atomic's own bit is cleared. The frame's flags are left alone, so the sphere is
    // recomputed at each call while they stay set.
    m_pAtomic->m_Object.m_Header.m_u8PrivateFlags =
        static_cast<std::uint8_t>(m_pAtomic->m_Object.m_Header.m_u8PrivateFlags & ~kGfxAtomicPrivateWorldBoundDirty);
  }
  return &m_pAtomic->m_WorldBoundingSphere;
}

void CGeometry::ResyncBoundingSphere() {
  if (m_pAtomic == nullptr) return;
  GfxAtomicResyncMorphSphere(m_pAtomic);
  m_pAtomic->m_Interpolator.m_i32Flags &= ~kGfxInterpolatorDirtySphere;
  // The world sphere was derived from the old local one, so it has to be rebuilt too.
  m_pAtomic->m_Object.m_Header.m_u8PrivateFlags |= kGfxAtomicPrivateWorldBoundDirty;
}

GfxGeometry* CGeometry::GetGfxGeometry() { return m_pAtomic != nullptr ? m_pAtomic->m_pGeometry : nullptr; }

bool CGeometry::IsDrawable() { return m_pAtomic != nullptr; }

void CGeometry::SetTranslucent(CGeometry* geometry, bool on) {
  if (geometry == nullptr) return;
  const bool now = (geometry->m_u32RenderFlags & kGeometryTranslucent) != 0;
  if (now == on) return;
  geometry->m_u32RenderFlags =
      on ? (geometry->m_u32RenderFlags | kGeometryTranslucent) : (geometry->m_u32RenderFlags & ~kGeometryTranslucent);
  // Turning translucency on raises blend mode 0 to 1 and may change the pass; turning it off
  // returns the mode to 0 unless something else asks for blending.
  geometry->SelectPass();
}

void CGeometry::SetBlendMode(std::uint32_t mode) {
  // Only two bits are stored, so 5 becomes 1. SelectPass has the last word: mode 2 on a geometry
  // that nothing marks for blending ends as 0.
  mode &= 3;
  if (mode == GetBlendMode()) return;
  m_u32RenderFlags = (m_u32RenderFlags & ~kGeometryBlendMask) | (mode << kGeometryBlendShift);
  SelectPass();
}

bool CGeometry::BuildMeshes() {
  GfxGeometry* geometry = GetGfxGeometry();
  return geometry != nullptr && GfxGeometryUnlock(geometry) != nullptr;
}

// ---------------------------------------------------------------------------
// CSkinGeometry

std::int32_t CSkinGeometry::AfterLoad(std::uint32_t mode) {
  // The base answers 1 on every path, so its result needs no test.
  CGeometry::AfterLoad(mode);
  if (mode == kModeLevel && g_u8AdapterVendorFlag != 0)
    if (GfxGeometry* geometry = GetGfxGeometry()) GfxGeometrySetUsageFlags(geometry, kGeomUsageVendorSkin);
  return 1;
}

void CSkinGeometry::SetHierarchy(GfxAnimHierarchy* hierarchy) {
  // Without an atomic the hierarchy is not remembered, so it must be set after loading, and again
  // after a reload, which replaces the atomic.
  if (m_pAtomic != nullptr) GfxSkinAtomicSetHierarchy(m_pAtomic, hierarchy);
}

