#pragma once
// The render callback of atomics whose material bends the screen behind them
// (material kinds 7 and 8). It draws the atomic's first mesh in immediate
// mode in the late pass, after the scene the screen copy shows: textured with
// that copy, each vertex at its screen position pushed along its normal by
// the material's strength. Kind 8 adds an additive overlay mapped by the
// normals as the camera sees them. Vertices are transformed (or skinned) on
// the processor into the material's work buffer, reused every frame.
// Main thread only (the frame's render).

#include <cstdint>

struct GfxAnimHierarchy;
struct GfxAtomic;
struct GfxIm3DVertex;
struct GfxMatrix;
struct GfxSkin;
struct GfxV3d;

// Bones the shared palette holds; a skin with more draws nothing.
inline constexpr std::uint32_t kRefractionMaxBones = 704;

// Answers the atomic, or null when it drew nothing (no geometry, no
// vertices or triangles, no material, a skin of too many bones).
GfxAtomic* RefractionRenderAtomic(GfxAtomic* atomic);

// Fills the shared bone palette, one matrix per bone of the skin, by the
// hierarchy's flags: with matrices written straight into frames, inverse
// bind x the bone frame's world matrix; with node matrices relative to their
// owner, inverse bind x node matrix x world; otherwise inverse bind x node
// matrix. A bone past the hierarchy's nodes takes the identity as its node.
// False (logged, palette untouched) when the skin has more bones than the
// palette.
bool RefractionComputeBoneMatrices(const GfxMatrix* world, const GfxSkin* skin, const GfxAnimHierarchy* hierarchy);
// The shared palette (kRefractionMaxBones matrices).
const GfxMatrix* RefractionGetBonePalette();

// Skins count vertices through the palette from packed positions and
// normals (null: the buffer's normals become 0) into the buffer.
void RefractionSkinVertices(GfxIm3DVertex* buffer, std::int32_t count, const GfxSkin* skin, const GfxV3d* positions,
                            const GfxV3d* normals);

// Screen coordinates through the main camera's view matrix V: with
// p = V position and d = V's rotation of (strength x normal),
// u = (p.x + d.x) / (p.z + d.z), v = (p.y + d.y) / (p.z + d.z); a depth of
// exactly 0 counts as 0.000001. False, coordinates untouched, without a main
// camera.
bool RefractionProjectCoordinates(GfxIm3DVertex* buffer, std::int32_t count, float strength);

// Overlay coordinates through the renderer's inverse camera matrix with its
// axes halved and its position (0.5, 0.5, z): t = that matrix applied to the
// normal as a point, u = -t.x, v = -t.y. Without a renderer the camera
// matrix counts as the identity.
void RefractionNormalCoordinates(GfxIm3DVertex* buffer, std::int32_t count);
