/*
 * Draws a button prompt icon on a scene node, either as a quad in the world that faces the camera
 * or as a flat quad under the screen root. Each update goes through Advance, which picks a
 * picture, sets it on the node's first material and then calls Place to orient, size and position
 * the node. The picture is the data's own texture if it has one; otherwise it is a font glyph
 * whose code comes from a bound input block or from a named prompt. PlaceAt and PlaceAtMatrix only
 * store a position, which the next Place turns into a node matrix. Data has to be set before
 * Start, because the choice of scene root and render flags depends on it.
 */
#include "fx/input_icon.h"

#include <cmath>
#include <vector>

#include "camera/camera_service.h"
#include "core/game/game_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "input_logic/input.h"
#include "input_logic/input_block.h"
#include "input_logic/srv_input.h"
#include "platform/os/log.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/sg_hierarchy.h"
#include "render/sg_node.h"
#include "render/viewport.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/manager_2d.h"

namespace {

constexpr const char* kInputIconLog = "fx";
constexpr std::uint32_t kInputIconScreenLayer = 0x20000;
constexpr std::uint32_t kInputIconMaterialBlend = 0x1000;
constexpr std::uint16_t kInputIconNoCode = CKInputBlock::kNoGlyph;

CSGBranch* InputIconBranch(CKObject* object) {
  return object != nullptr && object->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(object) : nullptr;
}

CSGBranch* InputIconSector0Root() {
  return g_pYellowPages != nullptr ? InputIconBranch(g_pYellowPages->m_pSector0Root) : nullptr;
}

CSGBranch* InputIconScreenRoot() {
  return g_pYellowPages != nullptr ? InputIconBranch(g_pYellowPages->m_pSceneRoot2) : nullptr;
}

// The viewport's height over its width; 0.75 without a frame buffer.
float InputIconScreenAspect() {
  const CKViewport* viewport = g_pYellowPages != nullptr ? g_pYellowPages->m_pViewport : nullptr;
  const GfxRaster* frame = viewport != nullptr ? viewport->GetFrameRaster() : nullptr;
  if (frame == nullptr || frame->m_i32Width <= 0 || frame->m_i32Height <= 0) return 0.75f;
  return static_cast<float>(frame->m_i32Height) / static_cast<float>(frame->m_i32Width);
}

// Each geometry of a node's chain once (the chain comes from level data).
template <class F>
void InputIconEachGeometry(CNode* node, F&& f) {
  if (node == nullptr) return;
  std::vector<const CGeometry*> seen;
  // The next link is read after the callback has run, so the callback must not unlink the geometry
  // it is given.
  for (CGeometry* geometry = node->GetRenderables(); geometry != nullptr; geometry = geometry->GetNextInNode()) {
    bool again = false;
    for (const CGeometry* s : seen) again = again || s == geometry;
    // A repeated geometry means the chain loops back, so the walk ends here instead of skipping
    // it. A chain A, B, C, B visits A, B and C once and stops; continuing would never reach a null
    // link.
    if (again) break;
    seen.push_back(geometry);
    f(geometry);
  }
}

// A held action reads as pressed; a block with its blink option alternates.
bool InputIconIsPressed(CKInputBlock* control) { return control != nullptr && control->IsActionHeld(); }

// Tells Place whether to use the alternate size. Only action blocks carry this state, so the type
// is checked before the cast and other kinds of block count as inactive.
bool InputIconIsActive(CKInputBlock* control) {
  if (control == nullptr || !control->IsKindOf(CKInputBlockAction::kTypeId)) return false;
  const std::uint32_t state = static_cast<CKInputBlockAction*>(control)->m_u32State;
  return state == CKInputBlockAction::kWindow || state == CKInputBlockAction::kHolding;
}

}  // namespace

// ---------------------------------------------------------------- lookups

const Gfx2dGlyph* InputIconFindGlyph(const Gfx2dFont* font, std::uint32_t code) {
  if (font == nullptr) return nullptr;
  // A font without the wide flag looks up the low byte alone, a wide one the low 16 bits. Code
  // 0x0141 finds index 0x41 in the first and 0x141 in the second.
  std::uint32_t index = code & 0xFFu;
  if ((font->m_u32Flags & kGfx2dFontWide) != 0) index |= code & 0xFF00u;
  return Gfx2dFontFindGlyph(font, index);
}

// Null for a slot out of range, a missing 2D manager or an empty slot; Advance hides the icon in
// that case.
Gfx2dFont* InputIconFont(std::uint32_t slot) {
  if (slot >= CKInputIconFxData::kFontSlots) return nullptr;
  const CManager2d* manager = g_pYellowPages != nullptr ? g_pYellowPages->m_pManager2d : nullptr;
  return manager != nullptr ? manager->GetFont(slot) : nullptr;
}

// ---------------------------------------------------------------- data

std::int32_t CKInputIconFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (!LoadBase(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  // A second Load on the same object would overwrite this pointer, so the reference held from the
  // first one is given up before the record is read.
  if (m_pTexture != nullptr) {
    GfxTextureRelease(m_pTexture);
    m_pTexture = nullptr;
  }
  // The order of the reads is the record's layout. The chain stops at the first failure, so the
  // fields after the cut keep their earlier values.
  const bool ok = stream->ReadValue(&m_u32FontSlot) && stream->ReadValue(&m_u32Prompt) &&
                  stream->ReadValue(&m_afSize[0]) && stream->ReadValue(&m_afSize[1]) &&
                  stream->ReadValue(&m_afAltSize[0]) && stream->ReadValue(&m_afAltSize[1]) &&
                  stream->ReadValue(&m_fNear) && stream->ReadValue(&m_fFar) && stream->ReadValue(&m_fCameraPull) &&
                  stream->ReadValue(&m_vOffset.x) && stream->ReadValue(&m_vOffset.y) &&
                  stream->ReadValue(&m_vOffset.z) && stream->ReadTextureRef(&m_pTexture, true) > 0 &&
                  stream->ReadValue(&m_u8Projected);
  if (!ok) {
    PC_LOG(Warn, kInputIconLog, "input icon data record cut off at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKInputIconFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  return 1;
}

// Clearing the pointer after the release makes a repeated call release nothing.
void CKInputIconFxData::ReleaseData() {
  if (m_pTexture != nullptr) GfxTextureRelease(m_pTexture);
  m_pTexture = nullptr;
  CKFxData::ReleaseData();
}

// Gives the base size up to m_fNear, the alternate size from m_fFar on, and a linear mix in
// between. With near 10, far 30 and a width going from 1 to 3, a distance of 15 gives t = 0.25 and
// a width of 1.5.
void CKInputIconFxData::SizeAt(bool screen, const std::function<float()>& distance, float out[2]) const {
  out[0] = m_afSize[0];
  out[1] = m_afSize[1];
  // The distance is a callback so that the camera is consulted only when it can change the result;
  // screen icons and equal sizes return before the call.
  if (screen || (m_afSize[0] == m_afAltSize[0] && m_afSize[1] == m_afAltSize[1])) return;
  const float d = distance();
  // Testing the far limit first also protects the division below: it is reached only with near < d
  // < far, so the divisor is above zero even when the data has both limits equal.
  if (d >= m_fFar) {
    out[0] = m_afAltSize[0];
    out[1] = m_afAltSize[1];
  } else if (d > m_fNear) {
    const float t = (d - m_fNear) / (m_fFar - m_fNear);
    out[0] = m_afSize[0] + (m_afAltSize[0] - m_afSize[0]) * t;
    out[1] = m_afSize[1] + (m_afAltSize[1] - m_afSize[1]) * t;
  }
}

// ---------------------------------------------------------------- node

CKInputIconNodeFx::~CKInputIconNodeFx() {
  // m_pUV is set only when ApplyGlyph met a material without a UV matrix, so it is often null.
  if (m_pUV != nullptr) CKMatrix::Destroy(m_pUV);
}

CNode* CKInputIconNodeFx::SceneNode() const {
  return m_pSceneObject != nullptr && m_pSceneObject->IsKindOf(CNode::kTypeId) ? static_cast<CNode*>(m_pSceneObject)
                                                                               : nullptr;
}

// Data of another type is stored as null, and Advance then keeps the icon hidden.
void CKInputIconNodeFx::SetData(CKFxData* data) {
  m_pData = data != nullptr && data->IsKindOf(CKInputIconFxData::kTypeId) ? static_cast<CKInputIconFxData*>(data)
                                                                            : nullptr;
}

// The pointers are only dropped here; neither the data nor the block is released through them.
void CKInputIconNodeFx::ReleaseData() {
  m_pData = nullptr;
  m_pBoundBlock = nullptr;
  m_pCurrentControl = nullptr;
  m_pShownGlyph = nullptr;
  CKNode3dFx::ReleaseData();
}

void CKInputIconNodeFx::Show() {
  m_bShown = true;
  CKNode3dFx::Show();
}

void CKInputIconNodeFx::Hide() {
  m_bShown = false;
  CKNode3dFx::Hide();
}

void CKInputIconNodeFx::Start() {
  CKNode3dFx::Start();
  // Geometries with the blend flag and a material of kind 1 to 6 get full alpha; the rest get 254,
  // just under opaque, and are marked translucent. Only the top byte of the colour changes:
  // 0x80112233 becomes 0xFE112233.
  InputIconEachGeometry(SceneNode(), [](CGeometry* geometry) {
    std::uint8_t alpha = 254;
    CMaterial* material = geometry->GetMaterial();
    if ((geometry->m_u32RenderFlags & kInputIconMaterialBlend) != 0 && material != nullptr &&
        material->GetKind() >= 1 && material->GetKind() <= 6)
      alpha = 255;
    geometry->SetColour((geometry->GetColour() & 0x00FFFFFFu) | (static_cast<std::uint32_t>(alpha) << 24));
    CGeometry::SetTranslucent(geometry, alpha < 255);
    if (material != nullptr) material->AddFlags(kMaterialNeedsBlending | kMaterialBlendedPasses);
  });
  // The binding and control are cleared before Place below, which would otherwise size the icon by
  // the control of an earlier run.
  m_i32ControlIndex = -1;
  m_i32PlayerOverride = -1;
  m_fBlinkTimer = 0.0f;
  m_i32BlinkPhase = 0;
  m_pBoundBlock = nullptr;
  m_pCurrentControl = nullptr;
  m_pShownGlyph = nullptr;
  m_u16Code = kInputIconNoCode;
  m_vPosition = CKVector3(0.0f, 0.0f, 0.0f);
  PlaceAt(0.0f, 0.0f, 0.0f);
  Attach();
  Place();
  Hide();
  // The icon starts out invisible but not held hidden: with the flag clear, the first Advance that
  // finds a picture and can place the node shows it.
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagHidden);
}

void CKInputIconNodeFx::Stop() {
  CKNode3dFx::Stop();
  // Attach reads the data to choose the root and flags, so it has to run before m_pData is cleared
  // below. A restart needs SetData again.
  Attach();
  Hide();
  m_pData = nullptr;
  m_pBoundBlock = nullptr;
  m_pCurrentControl = nullptr;
}

void CKInputIconNodeFx::Attach() {
  const bool screen = m_pData != nullptr && m_pData->IsScreenSpace();
  CNode* node = SceneNode();
  if (node == nullptr) return;
  const std::uint8_t overlayB = m_pData != nullptr ? m_pData->m_u8OverlayB : 0;
  const std::uint8_t overlayA = m_pData != nullptr ? m_pData->m_u8OverlayA : 0;
  InputIconEachGeometry(node, [&](CGeometry* geometry) {
    const std::uint32_t before = geometry->m_u32RenderFlags;
    const std::uint32_t layered = screen ? (before | kInputIconScreenLayer) : (before & ~kInputIconScreenLayer);
    // The pass is selected again only when the layer bit really changed.
    if (layered != before) {
      geometry->m_u32RenderFlags = layered;
      geometry->SelectPass();
    }
    // The flags are read afresh instead of reusing the value above, so that a change made by
    // SelectPass is not lost.
    std::uint32_t flags = geometry->m_u32RenderFlags;
    if (!screen)
      flags = (flags & ~0x10u) | 0x0Fu;
    else if (overlayB != 0)
      flags = (flags & ~0x1Fu) | 0x12u;
    else if (overlayA != 0)
      flags = (flags & ~0x0Bu) | 0x14u;
    else
      flags = (flags & ~0x1Fu) | 0x11u;
    // The branches above leave the low five bits at 0x0F in the world, and on screen at 0x12 for
    // overlay B, 0x14 for overlay A or 0x11 for neither; B wins when both are set.
    geometry->m_u32RenderFlags = flags | kGeometryPassFixed;
  });
  node->SetCullingDisabled(screen ? 1 : 0);
  CSGBranch* parent = screen ? InputIconScreenRoot() : InputIconSector0Root();
  // The node leaves its old parent before joining the new one. When the wanted root is missing it
  // stays without a parent, and OnOwnerDeactivated then ignores it.
  if (CSGBranch* old = node->GetParent()) old->RemoveChild(node);
  if (parent != nullptr) parent->AddChild(node);
}

// The data's offset is taken along the matrix's own axes, so it turns with the object. With
// position (10, 0, 0), a right axis of (0, 0, 1) and an offset of (2, 0, 0), the result is (10, 0,
// 2).
void CKInputIconNodeFx::PlaceAtMatrix(const CKMatrix& matrix) {
  const CKVector3 offset = m_pData != nullptr ? m_pData->m_vOffset : CKVector3(0.0f, 0.0f, 0.0f);
  m_vPosition.x = matrix.pos.x + offset.x * matrix.right.x + offset.y * matrix.up.x + offset.z * matrix.at.x;
  m_vPosition.y = matrix.pos.y + offset.x * matrix.right.y + offset.y * matrix.up.y + offset.z * matrix.at.y;
  m_vPosition.z = matrix.pos.z + offset.x * matrix.right.z + offset.y * matrix.up.z + offset.z * matrix.at.z;
}

// Here the offset is added along the fixed axes: the point (10, 0, 0) with offset (2, 0, 0) gives
// (12, 0, 0). The offset is applied at the time of the call, so data set later has no effect until
// the position is given again.
void CKInputIconNodeFx::PlaceAt(float x, float y, float z) {
  const CKVector3 offset = m_pData != nullptr ? m_pData->m_vOffset : CKVector3(0.0f, 0.0f, 0.0f);
  m_vPosition = CKVector3(x + offset.x, y + offset.y, z + offset.z);
}

// The flag makes the hiding last. Advance calls Show on each successful update, and also hides for
// passing reasons such as a missing font; only this flag keeps it from showing the icon again.
void CKInputIconNodeFx::SetHidden(bool hidden) {
  if (hidden) {
    Hide();
    m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagHidden);
  } else {
    Show();
    m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagHidden);
  }
}

void CKInputIconNodeFx::OnOwnerDeactivated(std::uint32_t owner) {
  CNode* node = SceneNode();
  if (IsIdle() || node == nullptr || node->GetParent() == nullptr) return;
  if (node->GetParent()->GetSectorIndex() == static_cast<std::int32_t>(owner)) Stop();
}

void CKInputIconNodeFx::Update(CKClock* frame) {
  // The blink counts real time: it keeps its period under a time scale.
  Advance(frame != nullptr ? frame->GetStep(2) : 0.0f);
}

// Finds the block's current glyph code and records in m_pCurrentControl which control it belongs
// to, for Place to read. A negative control index means the block as a whole, any other index a
// step of a sequence.
std::uint16_t CKInputIconNodeFx::BoundCode() {
  std::uint16_t code = kInputIconNoCode;
  CKInputBlock* control = nullptr;
  if (m_pBoundBlock == nullptr) return code;
  if (m_i32ControlIndex < 0) {
    // The block's own control (a sequence's own glyph).
    control = m_pBoundBlock;
    code = m_pBoundBlock->GetGlyph();
  } else if (m_pBoundBlock->IsKindOf(CKInputBlockSequential::kTypeId)) {
    control = static_cast<CKInputBlockSequential*>(m_pBoundBlock)->FindBlockByIndex(m_i32ControlIndex, &code);
  } else {
    // A single block is its only step.
    control = m_pBoundBlock;
    code = m_pBoundBlock->GetGlyph();
  }
  m_pCurrentControl = control;
  // The "no glyph" code must leave here unchanged, since adding 1 for a blink or a press would
  // turn it into a different code.
  if (control == nullptr || code == kInputIconNoCode) return code;
  // The pressed picture is the code right after the normal one. A blinking control with code 40
  // alternates between 40 and 41 whether or not it is held; a control that doesn't blink shows 41
  // only while held.
  if (control->IsBlinking()) {
    // The timer also runs while nothing blinks, so the phase may flip on the first blinking
    // update. It restarts from zero, so a long gap causes one flip and not several.
    if (m_fBlinkTimer > kBlinkPeriod) {
      m_fBlinkTimer = 0.0f;
      m_i32BlinkPhase = 1 - m_i32BlinkPhase;
    }
    code = static_cast<std::uint16_t>(code + m_i32BlinkPhase);
  } else if (InputIconIsPressed(control)) {
    code = static_cast<std::uint16_t>(code + 1);
  }
  return code;
}

// Shows one glyph by pointing the first geometry's material at the glyph's font page and narrowing
// its UV transform to the glyph's rectangle. A null glyph removes the texture and leaves an
// identity transform.
void CKInputIconNodeFx::ApplyGlyph(const Gfx2dGlyph* glyph) {
  m_pShownGlyph = glyph;
  CNode* node = SceneNode();
  CGeometry* geometry = node != nullptr ? node->GetRenderables() : nullptr;
  CMaterial* material = geometry != nullptr ? geometry->GetMaterial() : nullptr;
  if (material == nullptr) return;
  material->SetTexture(glyph != nullptr ? glyph->m_pPage : nullptr);
  GfxMatrix* uv = material->GetUVTransformMatrix();
  // A material without a UV matrix gets one owned by this node, created once and used again on
  // later calls.
  if (uv == nullptr) {
    if (m_pUV == nullptr) m_pUV = CKMatrix::Create();
    if (m_pUV == nullptr) return;
    uv = m_pUV;
    material->SetUVTransforms(uv, nullptr);
  }
  MatrixSetIdentity(static_cast<CKMatrix*>(uv));
  if (glyph != nullptr) {
    // Scale and offset map the quad's 0 to 1 range onto the rectangle. For {0.25, 0.5, 0.375,
    // 0.75} the scale is 0.125 by 0.25 and the offset (0.25, 0.5), so corner (1, 1) lands on
    // (0.375, 0.75).
    uv->right.x = glyph->m_afRect[2] - glyph->m_afRect[0];
    uv->up.y = glyph->m_afRect[3] - glyph->m_afRect[1];
    uv->pos.x = glyph->m_afRect[0];
    uv->pos.y = glyph->m_afRect[1];
    uv->type = 0;
  }
}

void CKInputIconNodeFx::Advance(float realStep) {
  m_fBlinkTimer += realStep;
  if (m_pData == nullptr) {
    Hide();
    return;
  }
  // A texture in the data overrides any block or prompt. The UV transform is reset because an
  // earlier glyph may have left it narrowed to a part of a font page.
  if (m_pData->m_pTexture != nullptr) {
    m_pShownGlyph = nullptr;
    CNode* node = SceneNode();
    CGeometry* geometry = node != nullptr ? node->GetRenderables() : nullptr;
    if (CMaterial* material = geometry != nullptr ? geometry->GetMaterial() : nullptr) {
      material->SetTexture(m_pData->m_pTexture);
      if (GfxMatrix* uv = material->GetUVTransformMatrix()) MatrixSetIdentity(static_cast<CKMatrix*>(uv));
    }
  } else {
    const Gfx2dFont* font = InputIconFont(m_pData->m_u32FontSlot);
    if (font == nullptr) {
      Hide();
      return;
    }
    std::uint32_t code = kInputIconNoCode;
    if (m_pBoundBlock != nullptr) {
      code = BoundCode();
    } else {
      // A prompt has no control behind it, so a leftover one is cleared to keep Place from
      // applying its size.
      m_pCurrentControl = nullptr;
      CKInput* input = g_pYellowPages != nullptr ? g_pYellowPages->m_pInput : nullptr;
      const CKInputPromptFrame* prompt = input != nullptr ? input->FindPrompt(m_pData->m_u32Prompt) : nullptr;
      if (prompt == nullptr) {
        Hide();
        return;
      }
      // An override of 0 or more replaces the data's player; -1, set by Start, means no override.
      const std::uint32_t player =
          m_i32PlayerOverride >= 0 ? static_cast<std::uint32_t>(m_i32PlayerOverride) : m_pData->m_u32Player;
      std::uint32_t action = prompt->m_u32Action;
      // The action may be remapped for this player; without a game manager the prompt's own action
      // is used.
      if (CKGameManager* manager = CKInputBlock::GameManager())
        action = manager->RemapActionIndex(static_cast<std::uint8_t>(player), prompt->m_u32MapHash,
                                           prompt->m_u32Context, prompt->m_u32Action);
      code = input->GetActionGlyphByHash(prompt->m_u32MapHash, prompt->m_u32Context, action, prompt->m_u8Variant,
                                         false);
    }
    m_u16Code = static_cast<std::uint16_t>(code);
    ApplyGlyph(InputIconFindGlyph(font, code));
  }
  // Place comes after the glyph choice because it sizes the icon by the control found there. It
  // returns false only when a projected icon has no usable frame, having hidden the node itself.
  if (Place() && (m_u8Flags & kFlagHidden) == 0) Show();
}

float CKInputIconNodeFx::CameraDistance(bool world) const {
  const CKSrvCamera* camera = CKSrvCamera::Get();
  if (camera == nullptr) return 0.0f;
  // The stored position serves projected icons, whose node matrix holds screen fractions and not a
  // world position. World icons use the node's real position, which includes the camera pull.
  CKVector3 at = m_vPosition;
  if (world) {
    if (const CNode* node = SceneNode())
      if (const CKVector3* p = node->GetWorldPosition()) at = *p;
  }
  const CKVector3 d(camera->m_vShownEye.x - at.x, camera->m_vShownEye.y - at.y, camera->m_vShownEye.z - at.z);
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

bool CKInputIconNodeFx::Place() {
  if (m_pData == nullptr) return true;
  CNode* node = SceneNode();
  const bool screen = m_pData->m_u8Screen != 0;
  const bool projected = !screen && m_pData->m_u8Projected != 0;
  const bool world = !screen && !projected;
  float size[2];
  if (world && node != nullptr) {
    // Facing the camera first: the distance is the node's once turned.
    const CKSrvCamera* camera = CKSrvCamera::Get();
    const CKVector3 at = camera != nullptr ? CKVector3(-camera->m_vShownAt.x, -camera->m_vShownAt.y,
                                                       -camera->m_vShownAt.z)
                                           : CKVector3(0.0f, 0.0f, -1.0f);
    const CKVector3 up(0.0f, 1.0f, 0.0f);
    node->OrientAtUp(&at, &up);
    CKMatrix matrix = *node->GetModellingMatrix();
    CSGBranch* parent = node->GetParent();
    // Under a parent other than the sector root, the camera-facing axes are rotated back into the
    // parent's space; otherwise the parent's own rotation would turn the icon away from the
    // camera.
    if (parent != nullptr && parent != InputIconSector0Root()) {
      const CKMatrix* parentWorld = parent->GetWorldMatrix();
      if (parentWorld != nullptr) {
        CKVector3 rows[3] = {CKVector3(matrix.right.x, matrix.right.y, matrix.right.z),
                             CKVector3(matrix.up.x, matrix.up.y, matrix.up.z),
                             CKVector3(matrix.at.x, matrix.at.y, matrix.at.z)};
        parentWorld->InverseRotateVectors(rows, rows, 3);
        matrix.right = {rows[0].x, rows[0].y, rows[0].z};
        matrix.up = {rows[1].x, rows[1].y, rows[1].z};
        matrix.at = {rows[2].x, rows[2].y, rows[2].z};
      }
    }
    matrix.pos = {m_vPosition.x, m_vPosition.y, m_vPosition.z};
    node->SetMatrix(&matrix);
    // The world matrix has to be current here, since both the pull below and the distance used for
    // sizing read the node's world position.
    node->UpdateWorldMatrix();
    if (m_pData->m_fCameraPull != 0.0f && camera != nullptr) {
      const CKVector3* p = node->GetWorldPosition();
      const CKVector3 from = p != nullptr ? *p : m_vPosition;
      CKVector3 d(camera->m_vShownEye.x - from.x, camera->m_vShownEye.y - from.y, camera->m_vShownEye.z - from.z);
      const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      if (length > 0.0f) {
        // Moves the icon m_fCameraPull units along the line to the eye: with the eye 10 units away
        // and a pull of 2, k is 0.2. A negative pull moves it away. At zero length there is no
        // direction, so the step is skipped.
        const float k = m_pData->m_fCameraPull / length;
        matrix.pos = {matrix.pos.x + d.x * k, matrix.pos.y + d.y * k, matrix.pos.z + d.z * k};
        node->SetMatrix(&matrix);
        node->UpdateWorldMatrix();
      }
    }
  }
  m_pData->SizeAt(screen, [this, world] { return CameraDistance(world); }, size);
  if (m_pCurrentControl != nullptr) {
    // An active control takes the alternate size at any distance, on screen icons too. The
    // service's icon scale multiplies whichever size was chosen, so an alternate width of 2 at
    // scale 1.5 becomes 3.
    if (InputIconIsActive(m_pCurrentControl)) {
      size[0] = m_pData->m_afAltSize[0];
      size[1] = m_pData->m_afAltSize[1];
    }
    if (m_pCurrentControl->IsIconScaled()) {
      const CKSrvInput* service = CKSrvInput::Get();
      const float scale = service != nullptr ? service->GetIconScale() : 1.0f;
      size[0] *= scale;
      size[1] *= scale;
    }
  }
  m_afPlacedSize[0] = size[0];
  m_afPlacedSize[1] = size[1];
  if (world) {
    // Scaling comes last because the size depends on the distance from the final position, and the
    // SetMatrix calls above would overwrite it.
    if (node != nullptr) node->ScaleXYZ(size[0], size[1], 1.0f);
    return true;
  }
  CKVector3 at = m_vPosition;
  if (projected) {
    const CKViewport* viewport = g_pYellowPages != nullptr ? g_pYellowPages->m_pViewport : nullptr;
    const GfxRaster* frame = viewport != nullptr ? viewport->GetFrameRaster() : nullptr;
    if (viewport == nullptr || !viewport->HasRasters() || frame == nullptr || frame->m_i32Width <= 0 ||
        frame->m_i32Height <= 0) {
      // Nothing to project onto: hidden for this frame.
      Hide();
      return false;
    }
    const float point[3] = {m_vPosition.x, m_vPosition.y, m_vPosition.z};
    float pixels[2] = {0.0f, 0.0f};
    viewport->ProjectToScreen(point, pixels, true);
    // Pixels become fractions of the frame, with y turned to grow upwards. On a 1280 by 720 frame,
    // pixel (320, 180) gives (0.25, 0.75).
    at = CKVector3(pixels[0] / static_cast<float>(frame->m_i32Width),
                   1.0f - pixels[1] / static_cast<float>(frame->m_i32Height), 0.0f);
  }
  if (node == nullptr) return true;
  CKMatrix matrix = *node->GetModellingMatrix();
  MatrixSetIdentity(&matrix);
  matrix.type = 0;
  // The width is multiplied by height over width so that equal sizes look square. At 1280 by 720 a
  // size of 0.1 gives a width of 0.05625, which is 72 pixels, the same as 0.1 of the height.
  matrix.right.x = size[0] * InputIconScreenAspect();
  matrix.up.y = size[1];
  matrix.pos = {at.x, at.y, at.z};
  node->SetMatrix(&matrix);
  return true;
}
