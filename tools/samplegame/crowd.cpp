/*
 * Builds the crowd in engine objects and writes it out as a dictionary chunk followed by a team
 * chunk. CrowdTeamWrite makes three body levels with CrowdBody and one hat with CrowdHat, gives
 * each player a clump from CrowdPlayerClump, serialises them and then destroys everything it made.
 * Skin matrices, hierarchy and sway share the node order and bone length, so a change to either
 * must reach them together. The animation and the players' places are produced separately and are
 * no part of the chunks.
 */
#include "tools/samplegame/crowd.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/world/anim.h"
#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/geometry.h"
#include "gfx/world/hanim.h"
#include "gfx/world/material.h"
#include "gfx/world/skin.h"
#include "tests/support/team_writer.h"

namespace sample {
namespace {

constexpr int kCrowdNodes = 4;         // root, then three bones up the body
// An id, not an index: CrowdPlayerClump numbers its nodes from 1, so id 4 is node index 3.
constexpr int kCrowdHatNodeId = 4;     // the top bone
constexpr float kCrowdBone = 0.12f;    // bone length
constexpr float kCrowdRadius = 0.04f;

// Node k (k >= 1) stands at height (k - 1) bones; a vertex follows the bone
// of its segment.
// Lit by the clone manager's light set, the prelit colours are a quarter as
// bright: a glow the set's lights add to.
constexpr float kCrowdLitGlow = 0.25f;

// Returns a skinned open tube that the caller must destroy, or null. Rings must be at least 2,
// since heights divide by rings - 1. Eight sides and ten rings give 80 vertices and 2 * 9 * 8 =
// 144 triangles.
GfxGeometry* CrowdBody(GfxMaterial* material, int sides, int rings, bool lit) {
  const int vertices = rings * sides;
  const int triangles = 2 * (rings - 1) * sides;
  GfxGeometry* g = GfxGeometryCreate(vertices, triangles, kGfxGeometryPositions | kGfxGeometryNormals |
                                                             kGfxGeometryPrelit | kGfxGeometryModulateMaterialColour |
                                                             (lit ? kGfxGeometryLight : 0u));
  const float glow = lit ? kCrowdLitGlow : 1.0f;
  if (g == nullptr) return nullptr;
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  const float height = 3.0f * kCrowdBone;
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < sides; ++s) {
      const float a = 6.2831853f * static_cast<float>(s) / static_cast<float>(sides);
      const int v = r * sides + s;
      // Heights run from 0 to 0.36 inclusive; with four rings they fall at 0, 0.12, 0.24 and 0.36,
      // exactly on the joints.
      const float y = height * static_cast<float>(r) / static_cast<float>(rings - 1);
      target->m_pVerts[v] = GfxV3d{kCrowdRadius * std::cos(a), y, kCrowdRadius * std::sin(a)};
      target->m_pNormals[v] = GfxV3d{std::cos(a), 0.0f, std::sin(a)};
      // Unlit: white, darker on the side turned away, so the body reads round
      // in the colour its player gives the material.
      const auto shade = static_cast<std::uint8_t>(glow * (255.0f - 90.0f * (0.5f + 0.5f * std::sin(a))));
      // Unlit shades run from 255 down to about 165; lit ones are scaled by a quarter and
      // truncated, from 63 to about 41.
      g->m_pPreLitColours[v] = GfxRGBA{shade, shade, shade, 255};
    }
  }
  int t = 0;
  for (int r = 0; r + 1 < rings; ++r) {
    for (int s = 0; s < sides; ++s) {
      // The modulo closes the tube: with eight sides, side 7 joins back to vertex 0 of its ring.
      // Vertices c and d lie directly above a and b.
      const int a = r * sides + s, b = r * sides + (s + 1) % sides, c = a + sides, d = b + sides;
      // Both triangles of the quad wind the same way, facing outward; swapping two corners in one
      // would turn it inside out.
      GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[t], a, c, b);
      GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[t++], material);
      GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[t], b, c, d);
      GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[t++], material);
    }
  }
  GfxMorphTargetCalcBoundingSphere(target);
  if (GfxGeometryUnlock(g) == nullptr) {
    GfxGeometryDestroy(g);
    return nullptr;
  }
  // Four weights per vertex, of which only the first is set, so each vertex follows a single bone
  // rigidly.
  std::vector<float> weights(4 * static_cast<std::size_t>(vertices), 0.0f);
  std::vector<std::uint32_t> indices(static_cast<std::size_t>(vertices));
  for (int v = 0; v < vertices; ++v) {
    // The 0.001 keeps a ring on a joint from rounding down into the bone below. Height 0.12 gives
    // segment 1 and node 2; the top, 0.36, gives segment 3, held to 2 and so node 3. Adding 1
    // skips the root, which moves no vertices.
    const int segment = static_cast<int>(target->m_pVerts[v].y / kCrowdBone + 0.001f);
    weights[4 * static_cast<std::size_t>(v)] = 1.0f;
    indices[static_cast<std::size_t>(v)] = static_cast<std::uint32_t>((segment > 2 ? 2 : segment) + 1);
  }
  GfxMatrix bones[kCrowdNodes];
  for (int k = 0; k < kCrowdNodes; ++k) {
    GfxMatrixSetIdentityRows(&bones[k]);
    bones[k].type = 0;
    bones[k].pad1 = bones[k].pad2 = bones[k].pad3 = 0;
    // These carry a vertex from body space into its bone's space: 0 for the root and first bone,
    // -0.12 and -0.24 for the next two. They must undo the heights that CrowdSway's translations
    // add up to.
    bones[k].pos = GfxV3d{0.0f, -kCrowdBone * static_cast<float>(k > 0 ? k - 1 : 0), 0.0f};
  }
  GfxSkin* skin = GfxSkinCreate(vertices, kCrowdNodes, weights.data(), indices.data(), bones);
  if (skin == nullptr || GfxSkinGeometrySetSkin(g, skin) == nullptr) {
    // A skin that could not be attached is still owned here, so it is destroyed before the
    // geometry.
    if (skin != nullptr) GfxSkinDestroy(skin);
    GfxGeometryDestroy(g);
    return nullptr;
  }
  return g;
}

// A four-sided point from the top of the top bone, in that bone's space.
GfxGeometry* CrowdHat(GfxMaterial* material, bool lit) {
  GfxGeometry* g = GfxGeometryCreate(5, 4, kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryPrelit |
                                               kGfxGeometryModulateMaterialColour | (lit ? kGfxGeometryLight : 0u));
  const float glow = lit ? kCrowdLitGlow : 1.0f;
  const auto side = static_cast<std::uint8_t>(200.0f * glow);
  const auto tip = static_cast<std::uint8_t>(255.0f * glow);
  if (g == nullptr) return nullptr;
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, 0);
  // The hat's base is at 0.114, slightly below the bone's end at 0.12, so no gap shows; its half
  // width of 0.06 overhangs the tube's 0.04.
  const float w = 0.06f, base = kCrowdBone * 0.95f, top = base + 0.09f;
  const GfxV3d corners[4] = {{w, base, 0}, {0, base, w}, {-w, base, 0}, {0, base, -w}};
  for (int i = 0; i < 4; ++i) {
    target->m_pVerts[i] = corners[i];
    // The factors 0.8 and 0.6 make a unit normal, as 0.64 + 0.36 = 1.
    target->m_pNormals[i] = GfxV3d{corners[i].x / w * 0.8f, 0.6f, corners[i].z / w * 0.8f};
    g->m_pPreLitColours[i] = GfxRGBA{side, side, side, 255};
  }
  target->m_pVerts[4] = GfxV3d{0, top, 0};
  target->m_pNormals[4] = GfxV3d{0, 1, 0};
  g->m_pPreLitColours[4] = GfxRGBA{tip, tip, tip, 255};
  for (int i = 0; i < 4; ++i) {
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[i], i, 4, (i + 1) % 4);
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[i], material);
  }
  GfxMorphTargetCalcBoundingSphere(target);
  if (GfxGeometryUnlock(g) == nullptr) {
    GfxGeometryDestroy(g);
    return nullptr;
  }
  return g;
}

// Keys at 0, 1 and 2 seconds for every node; each bone leans about z and x
// and back, the root stays.
GfxAnimation* CrowdSway() {
  constexpr int kKeys = 3;
  // The duration must equal the last key's time, 2 seconds.
  GfxAnimation* animation = GfxAnimCreate(kGfxKeyframeTypeStandard, kKeys * kCrowdNodes, 0, 2.0f);
  if (animation == nullptr) return nullptr;
  for (int k = 0; k < kKeys; ++k) {
    for (int n = 0; n < kCrowdNodes; ++n) {
      // Keys are stored time by time, with all four nodes in each: key 1 of node 2 is entry 6.
      auto* key = static_cast<GfxStandardKeyframe*>(GfxAnimGetKeyframe(animation, k * kCrowdNodes + n));
      // Only the middle key bends, nodes 1 and 3 one way and node 2 the other. The first and last
      // keys are the same pose, so the loop closes without a jump.
      const float degrees = (k == 1 && n > 0) ? (n % 2 == 1 ? 18.0f : -12.0f) : 0.0f;
      const float half = 0.5f * degrees * 3.14159265f / 180.0f;
      key->m_Header.m_fTime = static_cast<float>(k);
      // Links to the same node's key one time earlier, four entries back: entry 6 points to entry
      // 2.
      key->m_Header.m_pPrevious =
          k > 0 ? static_cast<GfxKeyframeHeader*>(GfxAnimGetKeyframe(animation, (k - 1) * kCrowdNodes + n)) : nullptr;
      const float quat[4] = {0.3f * std::sin(half), 0.0f, std::sin(half), std::cos(half)};
      // The added x lean makes the quaternion longer than 1, so it is normalised; 18 degrees
      // becomes about 18.8 around the tilted axis.
      const float norm = std::sqrt(quat[0] * quat[0] + quat[2] * quat[2] + quat[3] * quat[3]);
      for (int i = 0; i < 4; ++i) key->m_afQuat[i] = quat[i] / norm;
      key->m_afTranslation[0] = 0.0f;
      key->m_afTranslation[1] = n > 1 ? kCrowdBone : 0.0f;
      key->m_afTranslation[2] = 0.0f;
    }
  }
  return animation;
}

// A clump whose one child carries the player's hierarchy; its root stays at
// the origin (the player's clone places it).
GfxClump* CrowdPlayerClump() {
  GfxClump* clump = GfxClumpCreate();
  GfxFrame* root = GfxFrameCreate();
  GfxFrame* frame = GfxFrameCreate();
  // The nodes form one chain, and only the last carries the pop flag that ends it.
  const std::int32_t flags[kCrowdNodes] = {0, 0, 0, kGfxAnimNodePop};
  const std::int32_t ids[kCrowdNodes] = {1, 2, 3, kCrowdHatNodeId};
  GfxAnimHierarchy* hierarchy = GfxAnimHierarchyCreate(kCrowdNodes, flags, ids, 0, sizeof(GfxInterpKeyframe));
  if (clump == nullptr || root == nullptr || frame == nullptr || hierarchy == nullptr ||
      !GfxFrameSetAnimHierarchy(frame, hierarchy)) {
    // The hierarchy is destroyed directly only if the frame does not hold it, which avoids freeing
    // an attached one twice.
    if (hierarchy != nullptr && (frame == nullptr || GfxFrameGetAnimHierarchy(frame) != hierarchy))
      GfxAnimHierarchyDestroy(hierarchy);
    if (frame != nullptr) GfxFrameDestroy(frame);
    if (root != nullptr) GfxFrameDestroy(root);
    if (clump != nullptr) GfxClumpDestroy(clump);
    return nullptr;
  }
  // Linking waits until every piece exists, so the failure path above can destroy each one
  // separately.
  GfxFrameAddChild(root, frame);
  GfxClumpSetFrame(clump, root);
  return clump;
}

kwn::Bytes CrowdTeamWrite(bool lit) {
  kwn::Bytes bytes;
  GfxMaterial* body = GfxMaterialCreate();
  GfxMaterial* felt = GfxMaterialCreate();
  if (body == nullptr || felt == nullptr) return bytes;
  body->m_Colour = GfxRGBA{230, 230, 230, 255};
  felt->m_Colour = GfxRGBA{50, 45, 70, 255};
  teamw::Element bodyElement;
  bodyElement.m_i32Type = 2;
  teamw::Element hatElement;
  hatElement.m_i32Type = 1;
  hatElement.m_i32NodeId = kCrowdHatNodeId;
  // Detail falls from 80 vertices at level 0 to 16 at level 2.
  const int sides[3] = {8, 6, 4}, rings[3] = {10, 6, 4};
  bool ok = true;
  for (int level = 0; level < 3; ++level) {
    GfxAtomic* atomic = GfxAtomicCreate();
    GfxGeometry* tube = CrowdBody(body, sides[level], rings[level], lit);
    ok = ok && atomic != nullptr && tube != nullptr;
    if (atomic != nullptr && tube != nullptr) GfxAtomicSetGeometry(atomic, tube, 0);
    // The atomic keeps the geometry, so this gives up only the local hold on it.
    if (tube != nullptr) GfxGeometryDestroy(tube);
    bodyElement.m_apAtomics[level] = atomic;
  }
  GfxGeometry* hat = CrowdHat(felt, lit);
  GfxAtomic* hatAtomic = GfxAtomicCreate();
  ok = ok && hat != nullptr && hatAtomic != nullptr;
  if (hat != nullptr && hatAtomic != nullptr) GfxAtomicSetGeometry(hatAtomic, hat, 0);
  // All three levels share one hat atomic, so cleanup destroys it once and not through this array.
  for (int level = 0; level < 3; ++level) hatElement.m_apAtomics[level] = hatAtomic;

  teamw::Team team;
  team.m_i32Slots = 2;
  team.m_fFar = kCrowdFar;
  for (int p = 0; ok && p < kCrowdPlayers; ++p) {
    teamw::Player player;
    // The bounds put the radius first, the sphere puts it last. Only the centre's height and the
    // radius are copied.
    player.m_afSphere[1] = kCrowdBounds[2];
    player.m_afSphere[3] = kCrowdBounds[0];
    player.m_i32Flags = 1;
    player.m_i32AutoDetail = 1;
    // Players 2, 5, 8 and so on get -1, an empty hat slot, leaving 16 hats among 24 players.
    player.m_Elements = {0, p % 3 == 2 ? -1 : 1};
    player.m_pClump = CrowdPlayerClump();
    ok = player.m_pClump != nullptr;
    // Pushed even when its clump is null; the cleanup skips nulls.
    team.m_Players.push_back(player);
  }
  if (ok) {
    const kwn::Bytes dictionary = teamw::DictionaryChunk({bodyElement, hatElement});
    const kwn::Bytes players = teamw::TeamChunk(team);
    // Both chunks must have content, so a caller gets the whole pair or nothing.
    if (!dictionary.empty() && !players.empty()) {
      bytes = dictionary;
      bytes.insert(bytes.end(), players.begin(), players.end());
    }
  }
  // Runs after success and failure alike, since the bytes no longer depend on these objects.
  for (const teamw::Player& player : team.m_Players) {
    if (player.m_pClump != nullptr) GfxClumpDestroy(player.m_pClump);
  }
  for (GfxAtomic* atomic : bodyElement.m_apAtomics) {
    if (atomic != nullptr) GfxAtomicDestroy(atomic);
  }
  if (hatAtomic != nullptr) GfxAtomicDestroy(hatAtomic);
  if (hat != nullptr) GfxGeometryDestroy(hat);
  GfxMaterialDestroy(body);
  GfxMaterialDestroy(felt);
  return bytes;
}

}  // namespace

kwn::Bytes SampleCrowdTeamChunks(bool lit) { return CrowdTeamWrite(lit); }

GfxAnimation* SampleCrowdAnimation() { return CrowdSway(); }

GfxV3d SampleCrowdPlace(int player) {
  // Player 8 is row 1, column 2, at z 3.4, x about -2.31 and y about -2.09. Scaling x and y by z
  // keeps the columns evenly spaced on screen at every depth, with odd rows shifted by 0.05.
  const int row = player / kCrowdColumns, column = player % kCrowdColumns;
  const float z = 2.4f + static_cast<float>(row);
  // The camera's +x is screen left: the crowd fills the lower right, each
  // row standing higher on the screen than the one before it; the last
  // column stands beyond the right edge of the view.
  return {-z * (0.25f + 0.19f * static_cast<float>(column) + 0.05f * static_cast<float>(row % 2)),
          -0.75f * z * (0.95f - 0.13f * static_cast<float>(row)), z};
}

}  // namespace sample
