#pragma once
// Builder of the 2D toolkit's chunks: brushes (0x1A2), paths (0x1A1) and fonts
// (0x199), headers of version 0x37002 build 0x65, texture chunks through the
// team writer's. Used by the 2D tests, tools/view2d and the sample game.
// Paths are built with the toolkit's own path calls (which compute the
// normals and lengths the chunk stores) and written point for point.

#include <cstdint>
#include <string>
#include <vector>

struct Gfx2dAnimPlayer;
struct Gfx2dFont;
struct Gfx2dPath;
struct GfxTexture;

namespace ui2dw {

using Bytes = std::vector<std::uint8_t>;

// A whole chunk: 12-byte header of the 2D toolkit's stamp, then the body.
Bytes Chunk(std::uint32_t type, const Bytes& body);

struct Brush {
  // r, g, b, a of the corners.
  std::uint8_t m_au8BottomLeft[4] = {255, 255, 255, 255};
  std::uint8_t m_au8BottomRight[4] = {255, 255, 255, 255};
  std::uint8_t m_au8TopRight[4] = {255, 255, 255, 255};
  std::uint8_t m_au8TopLeft[4] = {255, 255, 255, 255};
  // u, v of the corners.
  float m_afBottomLeftUV[2] = {};
  float m_afBottomRightUV[2] = {};
  float m_afTopRightUV[2] = {};
  float m_afTopLeftUV[2] = {};
  float m_fHalfWidth = 0.5f;
  std::string m_Texture;  // empty: none
};
Bytes BrushChunk(const Brush& brush);
// A brush from `bottom` to `top` (0xRRGGBBAA each), drawn as a line `halfWidth` wide when above 0.
Bytes GradientBrushChunk(std::uint32_t bottom, std::uint32_t top, float halfWidth = 0.0f);

// Every sub-path of the chain, one chunk each, chained by flag bit 2.
Bytes PathChunk(const Gfx2dPath* path);
// A closed rectangle's path chunk (the engine must run: lengths use its roots).
Bytes RectPathChunk(float x, float y, float w, float h);
// Path building on top of the toolkit's calls.
void RoundedRect(Gfx2dPath* path, float x, float y, float w, float h, float radius);

struct BitmapGlyph {
  std::uint32_t m_u32Code = 0;
  float m_afRect[4] = {};  // left u, top v, right u, bottom v
  float m_fAdvance = 0.0f;
  std::uint8_t m_u8Page = 0;
};

struct OutlineGlyph {
  std::uint32_t m_u32Code = 0;
  float m_fAdvance = 0.0f;
  Bytes m_PathChunk;  // empty: a glyph without path
};

struct Font {
  std::uint32_t m_u32Kind = 0;  // 0 bitmap, 1 outline
  float m_fHeight = 1.0f;
  float m_fBaseline = 0.0f;
  float m_fLetterSpacing = 0.0f;
  std::uint32_t m_u32Flags = 0;  // bit 1 is set when a code is 128 or more
  std::vector<BitmapGlyph> m_BitmapGlyphs;
  std::vector<OutlineGlyph> m_OutlineGlyphs;
  std::vector<std::string> m_Pages;  // names, at most 31 characters
};
// The maps are made from the glyphs' codes.
Bytes FontChunk(const Font& font);

// Small fonts drawn from a few hand-written glyphs ("A", "B", "C", "I", "O",
// "!", space, and "e" with acute at 0xE9): the bitmap font's one page is a
// 64 x 16 picture of white texels whose alpha is the coverage.
struct Picture {
  std::int32_t m_i32Width = 0;
  std::int32_t m_i32Height = 0;
  std::vector<std::uint32_t> m_Pixels;  // 0xAARRGGBB, rows top first
};
inline constexpr const char* kTestFontPage = "testfontpage";
Font TestBitmapFont(Picture* page);
// The outline glyphs' paths are built with the toolkit's path calls.
Font TestOutlineFont();

// Read back through the toolkit (it must be open): a whole font chunk, or null.
Gfx2dFont* ReadFontChunk(const Bytes& chunk);
// A 32-bit texture of the picture with the filter and addressing (both ways),
// named and added to the font texture dictionary when name is given; the
// caller holds one reference. Null when a raster could not be made.
GfxTexture* PictureTexture(const Picture& picture, const char* name, std::uint32_t filter = 2,
                           std::uint32_t addressing = 3);

// Shapes (within a scene's shape table): nodes of a path and a brush chunk.
struct ShapeNode {
  bool m_bFilled = true;
  Bytes m_Path;   // a path chunk; empty with an empty brush: an empty node
  Bytes m_Brush;  // a brush chunk
};
Bytes ShapeRecord(const std::vector<ShapeNode>& nodes);

// A matrix chunk (0xD) of a 2D placement: scale, then translation.
Bytes MatrixChunk(float x, float y, float scaleX = 1.0f, float scaleY = 1.0f);

// One object of a scene chunk, with its children when a scene.
struct SceneObject {
  std::uint32_t m_u32Type = 1;  // 1 scene, 2 shape, 3 pick region, 4 string
  std::int32_t m_i32Depth = 0;
  float m_afMultiply[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float m_afOffset[4] = {};  // 0..255 units
  float m_afPlace[4] = {0.0f, 0.0f, 1.0f, 1.0f};  // x, y, scale x, scale y
  bool m_bNoMatrix = false;  // leaves the matrix chunk out (a header that cannot be read)
  std::vector<SceneObject> m_Children;
  std::uint32_t m_u32Shape = 0;  // shape: index into the table
  Bytes m_Path;                  // pick region: a path chunk
  std::u16string m_Text;         // string
  float m_fHeight = 0.1f;
  std::string m_Font;
  Bytes m_Brush;  // string: a brush chunk
};
// The body of a scene chunk; the shape table is written with the outermost scene.
Bytes SceneBody(const SceneObject& root, const std::vector<Bytes>& shapes);

// Keyframe lists (0x1B0) and animation bodies.
struct Change {
  std::uint32_t m_u32Flags = 0;  // 1 matrix, 2 offset, 4 multiply, 8 show, 16 morph
  std::uint32_t m_u32Actor = 0;
  float m_afPlace[4] = {0.0f, 0.0f, 1.0f, 1.0f};  // matrix: x, y, scale x, scale y
  float m_afOffset[4] = {};                       // 0..1 units
  float m_afMultiply[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  std::uint32_t m_u32Visible = 1;
  std::int32_t m_i32Depth = 0;
  std::uint32_t m_au32Morph[4] = {};
};
Bytes KeyframeListChunk(std::uint32_t tag, const std::vector<Change>& changes);
struct KeyframeSet {
  float m_fTime = 0.0f;
  std::uint32_t m_u32Tag = 0;
  std::vector<Change> m_Changes;
};
Bytes AnimationBody(const std::vector<KeyframeSet>& sets);

// Flash clips (0x1B1).
struct ClipLabel {
  std::string m_Name;  // empty: none
  std::uint32_t m_u32Kind = 0;
  std::int32_t m_i32Value = 0;
};
struct ClipButton {
  std::int32_t m_i32Id = 0;
  std::int32_t m_i32Child = 0;
  std::uint32_t m_u32Mask = 1;
  std::vector<std::int32_t> m_Actions;  // by transition index; the rest -1
};
struct ClipMessage {
  std::uint32_t m_u32Kind = 0;
  std::int32_t m_i32Target = -1;
  std::int32_t m_i32Param1 = 0;
  std::int32_t m_i32Param2 = 0;
};
struct ClipFrame {
  std::vector<std::int32_t> m_Buttons;
  std::int32_t m_i32Action = -1;
};
struct ClipAnimation {
  std::vector<ClipFrame> m_Frames;
  std::int32_t m_i32Parent = -1;
  std::int32_t m_i32ParentChild = -1;
  std::vector<KeyframeSet> m_Sets;
};
struct Clip {
  float m_afStage[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  std::vector<ClipLabel> m_Labels;
  bool m_bScene = true;
  SceneObject m_Scene;
  std::vector<Bytes> m_Shapes;
  std::uint32_t m_u32Transitions = 8;
  std::vector<ClipButton> m_Buttons;
  // Each action's messages; a kind-0 message is written after each.
  std::vector<std::vector<ClipMessage>> m_Actions;
  std::vector<ClipAnimation> m_Animations;
};
Bytes ClipBody(const Clip& clip);

// Authoring for screens' clips (animation 0 animates the clip's scene).
// An action of the messages (a kind-0 message ends it when written); its index.
std::int32_t AddAction(Clip* clip, const std::vector<ClipMessage>& messages);
// A named frame label (kind 0, value = frame of animation 0); its index.
std::int32_t AddFrameLabel(Clip* clip, const std::string& name, std::int32_t frame);
// A button (its object the scene's child `child`, whose first child is its idle
// state) listed in every frame of animation 0, whose transition 128 goes to the
// label.
void AddLabelButton(Clip* clip, std::int32_t id, std::int32_t child, std::int32_t label);
// Entering the frame emits application message id (kind 7), and stops the
// animation when stop is set.
void EmitAtFrame(Clip* clip, std::int32_t frame, std::int32_t messageId, bool stop);
// The sample's title clip in pixel units of a 512 x 160 view: a panel, a
// gold bar sliding in over its first second and a pulsing button, with the
// labels "intro", "idle" and "exit" (which emits application message 3).
Clip TitleClip();
// A name stored the way a clip string carries a flash text's name: 8-bit
// bytes with a zero terminator, two to a 16-bit unit.
std::u16string PackedName(const std::string& name);
// The sample's flash banner, a 400 x 300 stage drawn from y -300 (bottom) to
// 0 (top): a panel along the top, a gold bar sliding under it (label "idle",
// frames 0-2, looping), the string "banner_text" for a flash text, and a
// button (id = the index of the outgoing label "press") that goes to the
// "pressed" frame, whose action emits the incoming label "pressed_done".
// Labels: "idle" (frame 0), "pressed" (frame 3), "whole" (animation 0),
// "press" (kind 3), "pressed_done" (kind 6).
Clip BannerClip();
// The clip read back into a player (null when the read fails).
Gfx2dAnimPlayer* ReadClipPlayer(const Clip& clip);

}  // namespace ui2dw
