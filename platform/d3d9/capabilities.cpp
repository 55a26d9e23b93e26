// The capabilities the device reports: the only list. Every entry names the
// test that shows the device doing what the entry promises; a feature that
// is not built is not listed (its bits stay clear, its limits zero).
// Later work adds its features here together with their tests.
#include <cstddef>
#include <cstring>

#include "platform/d3d9/d3d9_test.h"

namespace d3d9 {

namespace {

// The # operator takes the argument as spelled, before macro expansion, so the entry is found
// under "Caps2" and "D3DCAPS2_DYNAMICTEXTURES" rather than under a number. The initialiser is
// positional and has to follow the member order of Capability. The real slot stays 0 because a
// flag entry does not use it.
#define PC_FLAG(field, bits, test) {#field, #bits, offsetof(D3DCAPS9, field), CapabilityKind::Flags, bits, 0.0f, test}
// The value is the whole content of the field, not bits to merge. A nested field such as
// VS20Caps.NumTemps works too, since offsetof accepts a member path, and the comma in
// D3DVS_VERSION(2, 0) does not split the argument because it stands inside parentheses.
#define PC_COUNT(field, value, test) {#field, #value, offsetof(D3DCAPS9, field), CapabilityKind::Count, value, 0.0f, test}
// The number goes into the real slot and the integer slot stays 0. Entering a float field through
// PC_COUNT would convert 64.0f to the integer 64, whose bits read back as a tiny float.
#define PC_REAL(field, value, test) {#field, #value, offsetof(D3DCAPS9, field), CapabilityKind::Real, 0, value, test}

// These names are plain strings, so the compiler does not notice when a test is renamed or
// removed. Change the string together with the test.
constexpr const char* kCaps = "D3d9Capabilities.TableIsWhatTheDeviceReports";
// Backs two numeric limits, MaxPrimitiveCount and MaxStreams.
constexpr const char* kRecording = "D3d9Recording.InvalidCallsAnswerInvalidCall";
// Backs the texture size limits of 4096 as well as dynamic textures.
constexpr const char* kResources = "D3d9Resources.MipLevelsAndSubRectangleLocks";
constexpr const char* kStages = "D3d9Texturing.StageOperationsFollowTheirFormulas";
constexpr const char* kMip = "D3d9Texturing.MipLevelChosenPerPixelOnARecedingFloor";
// Backs point and linear minification and point magnification; linear magnification rests on
// kLinear instead.
constexpr const char* kLod = "D3d9Texturing.LodBiasMaxMipLevelAndFilterBySign";
constexpr const char* kTransform = "D3d9Texturing.TextureTransformCountsAndProjection";
constexpr const char* kTexGen = "D3d9Texturing.CameraSpaceCoordinateGeneration";
// Also backs the colour write mask and the blend operations, besides the factor and alpha compare
// masks.
constexpr const char* kBlend = "D3d9Raster.AlphaTestAndBlendFactors";
constexpr const char* kDepth = "D3d9Raster.DepthCompareFunctions";
constexpr const char* kStencil = "D3d9Raster.StencilMasksLaterDraws";
constexpr const char* kCull = "D3d9Raster.CullModesFollowWinding";
// Also backs the scissor test and the four guard band limits of 16384 either way.
constexpr const char* kClip = "D3d9Raster.ClippingAndBadVerticesAreSafe";
constexpr const char* kLines = "D3d9Geometry.LinesAndPointsCrossingTheNearPlane";
constexpr const char* kFlat = "D3d9Geometry.FlatShadingTakesTheFirstVertex";
constexpr const char* kSprites = "D3d9Geometry.PointSpritesSizeScaleAndCoordinates";
// Backs the texture size rule too: in Direct3D 9, POW2 together with NONPOW2CONDITIONAL means that
// other sizes work under conditions such as clamped addressing and a single mip level.
constexpr const char* kAddress = "D3d9Device.TextureAddressModes";
constexpr const char* kLinear = "D3d9Device.LinearFilterBlendsNeighbouringTexels";
constexpr const char* kLight = "D3d9Device.DirectionalLightAndAmbient";
constexpr const char* kSurfaces = "D3d9Device.SurfaceCopiesAndFills";
constexpr const char* kPresent = "D3d9Device.PresentHandsTheFrameToTheWindow";
constexpr const char* kGamma = "D3d9Device.GammaRampMapsThePresentedPicture";
constexpr const char* kFormats = "D3d9Resources.FormatsDecodeWhenSampled";
constexpr const char* kPalette = "D3d9Resources.PalettisedTexturesFollowTheCurrentPalette";
// Backs the vertex layout entries: FVF bits, declaration types and the stream stride limit of 255.
constexpr const char* kFvf = "D3d9Resources.FvfBecomesItsDeclaration";
constexpr const char* kStrips = "D3d9Raster.IndexedStripsAndFansFromBuffers";
constexpr const char* kGolden = "D3d9Golden.TexturedQuadWithBlendedQuadOnTop";
// Backs perspective-correct colours and textures and the MaxVertexW limit.
constexpr const char* kPerspective = "D3d9Golden.DepthOrderingWithPerspective";
constexpr const char* kGouraud = "D3d9Golden.FlatAndGouraudTriangles";
// Backs the vertex shader version; the register and flow control limits that go with it rest on
// kShaderFlow.
constexpr const char* kShaders = "D3d9VertexShader.GeneratedLightingShaderMatchesItsFormula";
constexpr const char* kShaderFlow = "D3d9VertexShader.InstructionsAddressingAndFlowControl";
constexpr const char* kFog = "D3d9VertexFog.FactorsBlendTowardsTheFogColour";
// Backs both the pixel shader version and the largest value a shader keeps, 8.0.
constexpr const char* kPixelShader = "D3d9PixelShader.InstructionsAndModifiersFollowTheirFormulas";
constexpr const char* kCube = "D3d9Texturing.CubeFacesChosenByTheMajorAxis";
// Backs NumSimultaneousRTs, the promise of a single render target.
constexpr const char* kLost = "D3d9Recording.LostDeviceNeedsResetAfterDefaultPoolIsReleased";

// Flag entries of one field may stand apart, as RasterCaps and TextureCaps do, because their bits
// are merged. A count or real field should have one entry, since a later one would overwrite the
// earlier. Flags are listed bit by bit so that CapabilitiesWithout can drop one alone; a mask such
// as 0xFF for ZCmpCaps is dropped as a whole. The 8 in FVFCaps is a number kept in the low bits
// beside real flags, so it is entered as a flag: 8, 0x80000 and 0x100000 merge to 0x180008.
const Capability kTable[] = {
    PC_COUNT(DeviceType, D3DDEVTYPE_HAL, kCaps),
    PC_COUNT(NumberOfAdaptersInGroup, 1, kCaps),
    PC_FLAG(Caps2, D3DCAPS2_DYNAMICTEXTURES, kResources),
    PC_FLAG(Caps2, D3DCAPS2_FULLSCREENGAMMA, kGamma),
    PC_FLAG(Caps3, D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD, kPresent),
    PC_FLAG(Caps3, D3DCAPS3_COPY_TO_VIDMEM, kSurfaces),
    PC_FLAG(Caps3, D3DCAPS3_COPY_TO_SYSTEMMEM, kSurfaces),
    PC_FLAG(PresentationIntervals, D3DPRESENT_INTERVAL_IMMEDIATE, kPresent),
    PC_FLAG(PresentationIntervals, D3DPRESENT_INTERVAL_ONE, kPresent),
    PC_FLAG(DevCaps, D3DDEVCAPS_EXECUTESYSTEMMEMORY, kStrips),
    PC_FLAG(DevCaps, D3DDEVCAPS_EXECUTEVIDEOMEMORY, kStrips),
    PC_FLAG(DevCaps, D3DDEVCAPS_TLVERTEXSYSTEMMEMORY, kGouraud),
    PC_FLAG(DevCaps, D3DDEVCAPS_TLVERTEXVIDEOMEMORY, kStrips),
    PC_FLAG(DevCaps, D3DDEVCAPS_TEXTURESYSTEMMEMORY, kFormats),
    PC_FLAG(DevCaps, D3DDEVCAPS_TEXTUREVIDEOMEMORY, kFormats),
    PC_FLAG(DevCaps, D3DDEVCAPS_DRAWPRIMTLVERTEX, kGouraud),
    PC_FLAG(DevCaps, D3DDEVCAPS_CANRENDERAFTERFLIP, kPresent),
    PC_FLAG(DevCaps, D3DDEVCAPS_DRAWPRIMITIVES2, kStrips),
    PC_FLAG(DevCaps, D3DDEVCAPS_DRAWPRIMITIVES2EX, kStrips),
    PC_FLAG(DevCaps, D3DDEVCAPS_HWTRANSFORMANDLIGHT, kLight),
    PC_FLAG(DevCaps, D3DDEVCAPS_HWRASTERIZATION, kGouraud),
    PC_FLAG(PrimitiveMiscCaps, D3DPMISCCAPS_MASKZ, kDepth),
    PC_FLAG(PrimitiveMiscCaps, D3DPMISCCAPS_CULLNONE, kCull),
    PC_FLAG(PrimitiveMiscCaps, D3DPMISCCAPS_CULLCW, kCull),
    PC_FLAG(PrimitiveMiscCaps, D3DPMISCCAPS_CULLCCW, kCull),
    PC_FLAG(PrimitiveMiscCaps, D3DPMISCCAPS_COLORWRITEENABLE, kBlend),
    PC_FLAG(PrimitiveMiscCaps, D3DPMISCCAPS_CLIPTLVERTS, kClip),
    PC_FLAG(PrimitiveMiscCaps, D3DPMISCCAPS_BLENDOP, kBlend),
    // Targets hold eight bits a channel: dithering to them changes nothing.
    PC_FLAG(RasterCaps, D3DPRASTERCAPS_DITHER, kGolden),
    PC_FLAG(RasterCaps, D3DPRASTERCAPS_ZTEST, kDepth),
    PC_FLAG(RasterCaps, D3DPRASTERCAPS_MIPMAPLODBIAS, kLod),
    PC_FLAG(RasterCaps, D3DPRASTERCAPS_COLORPERSPECTIVE, kPerspective),
    PC_FLAG(RasterCaps, D3DPRASTERCAPS_SCISSORTEST, kClip),
    PC_FLAG(ZCmpCaps, 0xFF, kDepth),
    PC_FLAG(AlphaCmpCaps, 0xFF, kBlend),
    PC_FLAG(SrcBlendCaps, 0x3FFF, kBlend),
    PC_FLAG(DestBlendCaps, 0x3FFF, kBlend),
    PC_FLAG(ShadeCaps, D3DPSHADECAPS_COLORGOURAUDRGB, kGouraud),
    PC_FLAG(ShadeCaps, D3DPSHADECAPS_SPECULARGOURAUDRGB, kLight),
    PC_FLAG(ShadeCaps, D3DPSHADECAPS_ALPHAGOURAUDBLEND, kGolden),
    PC_FLAG(TextureCaps, D3DPTEXTURECAPS_PERSPECTIVE, kPerspective),
    PC_FLAG(TextureCaps, D3DPTEXTURECAPS_POW2, kAddress),
    PC_FLAG(TextureCaps, D3DPTEXTURECAPS_ALPHA, kFormats),
    PC_FLAG(TextureCaps, D3DPTEXTURECAPS_ALPHAPALETTE, kPalette),
    PC_FLAG(TextureCaps, D3DPTEXTURECAPS_NONPOW2CONDITIONAL, kAddress),
    PC_FLAG(TextureCaps, D3DPTEXTURECAPS_PROJECTED, kTransform),
    PC_FLAG(TextureCaps, D3DPTEXTURECAPS_MIPMAP, kMip),
    PC_FLAG(TextureFilterCaps, D3DPTFILTERCAPS_MINFPOINT, kLod),
    PC_FLAG(TextureFilterCaps, D3DPTFILTERCAPS_MINFLINEAR, kLod),
    PC_FLAG(TextureFilterCaps, D3DPTFILTERCAPS_MIPFPOINT, kMip),
    PC_FLAG(TextureFilterCaps, D3DPTFILTERCAPS_MIPFLINEAR, kMip),
    PC_FLAG(TextureFilterCaps, D3DPTFILTERCAPS_MAGFPOINT, kLod),
    PC_FLAG(TextureFilterCaps, D3DPTFILTERCAPS_MAGFLINEAR, kLinear),
    PC_FLAG(TextureAddressCaps, D3DPTADDRESSCAPS_WRAP, kAddress),
    PC_FLAG(TextureAddressCaps, D3DPTADDRESSCAPS_MIRROR, kAddress),
    PC_FLAG(TextureAddressCaps, D3DPTADDRESSCAPS_CLAMP, kAddress),
    PC_FLAG(TextureAddressCaps, D3DPTADDRESSCAPS_BORDER, kAddress),
    PC_FLAG(TextureAddressCaps, D3DPTADDRESSCAPS_INDEPENDENTUV, kAddress),
    PC_FLAG(TextureAddressCaps, D3DPTADDRESSCAPS_MIRRORONCE, kAddress),
    PC_FLAG(LineCaps, D3DLINECAPS_TEXTURE, kLines),
    PC_FLAG(LineCaps, D3DLINECAPS_ZTEST, kLines),
    PC_FLAG(LineCaps, D3DLINECAPS_BLEND, kLines),
    PC_FLAG(LineCaps, D3DLINECAPS_ALPHACMP, kLines),
    PC_COUNT(MaxTextureWidth, 4096, kResources),
    PC_COUNT(MaxTextureHeight, 4096, kResources),
    PC_COUNT(MaxTextureRepeat, 8192, kAddress),
    PC_COUNT(MaxTextureAspectRatio, 4096, kResources),
    // Anisotropic filtering is not built: one sample a level.
    PC_COUNT(MaxAnisotropy, 1, kLod),
    PC_REAL(MaxVertexW, 1e10f, kPerspective),
    PC_REAL(GuardBandLeft, -16384.0f, kClip),
    PC_REAL(GuardBandTop, -16384.0f, kClip),
    PC_REAL(GuardBandRight, 16384.0f, kClip),
    PC_REAL(GuardBandBottom, 16384.0f, kClip),
    PC_FLAG(StencilCaps, D3DSTENCILCAPS_KEEP, kStencil),
    PC_FLAG(StencilCaps, D3DSTENCILCAPS_ZERO, kStencil),
    PC_FLAG(StencilCaps, D3DSTENCILCAPS_REPLACE, kStencil),
    PC_FLAG(StencilCaps, D3DSTENCILCAPS_INCRSAT, kStencil),
    PC_FLAG(StencilCaps, D3DSTENCILCAPS_DECRSAT, kStencil),
    PC_FLAG(StencilCaps, D3DSTENCILCAPS_INVERT, kStencil),
    PC_FLAG(StencilCaps, D3DSTENCILCAPS_INCR, kStencil),
    PC_FLAG(StencilCaps, D3DSTENCILCAPS_DECR, kStencil),
    PC_FLAG(FVFCaps, 8, kFvf),  // texture coordinate sets
    PC_FLAG(FVFCaps, D3DFVFCAPS_DONOTSTRIPELEMENTS, kFvf),
    PC_FLAG(FVFCaps, D3DFVFCAPS_PSIZE, kSprites),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_DISABLE, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_SELECTARG1, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_SELECTARG2, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_MODULATE, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_MODULATE2X, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_MODULATE4X, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_ADD, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_ADDSIGNED, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_ADDSIGNED2X, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_SUBTRACT, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_ADDSMOOTH, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_BLENDDIFFUSEALPHA, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_BLENDTEXTUREALPHA, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_BLENDFACTORALPHA, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_BLENDTEXTUREALPHAPM, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_BLENDCURRENTALPHA, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_MODULATEALPHA_ADDCOLOR, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_MODULATECOLOR_ADDALPHA, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_MODULATEINVALPHA_ADDCOLOR, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_MODULATEINVCOLOR_ADDALPHA, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_DOTPRODUCT3, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_MULTIPLYADD, kStages),
    PC_FLAG(TextureOpCaps, D3DTEXOPCAPS_LERP, kStages),
    PC_COUNT(MaxTextureBlendStages, 8, kStages),
    PC_COUNT(MaxSimultaneousTextures, 8, kStages),
    PC_FLAG(VertexProcessingCaps, D3DVTXPCAPS_TEXGEN, kTexGen),
    PC_FLAG(VertexProcessingCaps, D3DVTXPCAPS_MATERIALSOURCE7, kLight),
    PC_FLAG(VertexProcessingCaps, D3DVTXPCAPS_DIRECTIONALLIGHTS, kLight),
    PC_FLAG(VertexProcessingCaps, D3DVTXPCAPS_POSITIONALLIGHTS, kLight),
    PC_FLAG(VertexProcessingCaps, D3DVTXPCAPS_LOCALVIEWER, kLight),
    PC_COUNT(MaxActiveLights, 8, kLight),
    // One world matrix: vertex blending is not built.
    PC_COUNT(MaxVertexBlendMatrices, 1, kLight),
    PC_REAL(MaxPointSize, 64.0f, kSprites),
    PC_COUNT(MaxPrimitiveCount, 0xFFFFF, kRecording),
    PC_COUNT(MaxVertexIndex, 0xFFFFFF, kStrips),
    PC_COUNT(MaxStreams, 16, kRecording),
    PC_COUNT(MaxStreamStride, 255, kFvf),
    PC_FLAG(DevCaps2, D3DDEVCAPS2_STREAMOFFSET, kStrips),
    PC_FLAG(DevCaps2, D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES, kSurfaces),
    PC_FLAG(DevCaps2, D3DDEVCAPS2_VERTEXELEMENTSCANSHARESTREAMOFFSET, kFvf),
    PC_FLAG(DeclTypes, D3DDTCAPS_UBYTE4, kFvf),
    PC_FLAG(DeclTypes, D3DDTCAPS_UBYTE4N, kFvf),
    PC_FLAG(DeclTypes, D3DDTCAPS_SHORT2N, kFvf),
    PC_FLAG(DeclTypes, D3DDTCAPS_SHORT4N, kFvf),
    PC_FLAG(DeclTypes, D3DDTCAPS_USHORT2N, kFvf),
    PC_FLAG(DeclTypes, D3DDTCAPS_USHORT4N, kFvf),
    PC_FLAG(DeclTypes, D3DDTCAPS_UDEC3, kFvf),
    PC_FLAG(DeclTypes, D3DDTCAPS_DEC3N, kFvf),
    PC_COUNT(NumSimultaneousRTs, 1, kLost),
    PC_FLAG(StretchRectFilterCaps, D3DPTFILTERCAPS_MINFPOINT, kSurfaces),
    PC_FLAG(StretchRectFilterCaps, D3DPTFILTERCAPS_MAGFPOINT, kSurfaces),
    PC_FLAG(StretchRectFilterCaps, D3DPTFILTERCAPS_MINFLINEAR, kSurfaces),
    PC_FLAG(StretchRectFilterCaps, D3DPTFILTERCAPS_MAGFLINEAR, kSurfaces),
    PC_FLAG(RasterCaps, D3DPRASTERCAPS_FOGVERTEX, kFog),
    PC_COUNT(VertexShaderVersion, D3DVS_VERSION(2, 0), kShaders),
    PC_COUNT(MaxVertexShaderConst, 256, kShaderFlow),
    PC_COUNT(VS20Caps.NumTemps, 12, kShaderFlow),
    PC_COUNT(VS20Caps.StaticFlowControlDepth, 1, kShaderFlow),
    PC_COUNT(PixelShaderVersion, D3DPS_VERSION(1, 1), kPixelShader),
    // Values a pixel shader keeps, past the x4 of one instruction.
    PC_REAL(PixelShader1xMaxValue, 8.0f, kPixelShader),
    PC_FLAG(TextureCaps, D3DPTEXTURECAPS_CUBEMAP, kCube),
};

#undef PC_FLAG
#undef PC_COUNT
#undef PC_REAL

}  // namespace

// The span views the static table itself, so it stays valid for the whole run and keeps the order
// of the entries.
std::span<const Capability> CapabilityTable() { return kTable; }

// Builds the structure anew from the table on each call, so a caller may alter its copy without
// touching what the next caller gets.
D3DCAPS9 BuiltCapabilities() {
  D3DCAPS9 caps;
  // Clearing first is what makes an unlisted feature read as absent: fields without an entry stay
  // zero, and flag fields start empty before their bits are merged.
  std::memset(&caps, 0, sizeof(caps));
  // Entries know their field by byte offset, so the structure is addressed as bytes. Copying with
  // memcpy keeps this legal whatever the type of the field is.
  auto* bytes = reinterpret_cast<unsigned char*>(&caps);
  for (const Capability& entry : kTable) {
    // Floats are copied bit for bit and must skip the integer path below, which would store the
    // entry's unused integer value, 0.
    if (entry.kind == CapabilityKind::Real) {
      std::memcpy(bytes + entry.offset, &entry.real, sizeof(float));
      continue;
    }
    DWORD value = 0;
    // A flag entry first reads back what earlier entries left in the field, while a count starts
    // from 0 and replaces it. For RasterCaps, DITHER writes 0x1, then ZTEST reads 0x1, adds 0x10
    // and writes 0x11.
    if (entry.kind == CapabilityKind::Flags) std::memcpy(&value, bytes + entry.offset, sizeof(DWORD));
    value |= entry.value;
    // Four bytes are written whatever the field's type, so a field listed in the table has to be
    // four bytes wide.
    std::memcpy(bytes + entry.offset, &value, sizeof(DWORD));
  }
  return caps;
}

// Gives the full capabilities with one table entry taken away. The entry is named by the spelling
// used in the table, for example "RasterCaps" and "D3DPRASTERCAPS_ZTEST". Both strings must be
// null-terminated and caps must point to a structure.
bool CapabilitiesWithout(const char* field, const char* name, D3DCAPS9* caps) {
  for (const Capability& entry : kTable) {
    // Both strings have to match, because one constant can serve several fields:
    // D3DPTFILTERCAPS_MINFPOINT is listed under TextureFilterCaps and again under
    // StretchRectFilterCaps.
    if (std::strcmp(entry.field, field) != 0 || std::strcmp(entry.name, name) != 0) continue;
    *caps = BuiltCapabilities();
    // The structure was filled just above, so this address already holds the merged value of the
    // field.
    auto* bytes = reinterpret_cast<unsigned char*>(caps) + entry.offset;
    // Counts and reals are written back as this zero; four zero bytes also read as 0.0f, so reals
    // need no case of their own.
    DWORD value = 0;
    if (entry.kind == CapabilityKind::Flags) {
      std::memcpy(&value, bytes, sizeof(DWORD));
      // Clears the bits of this entry and keeps the rest: RasterCaps without ZTEST still reports
      // DITHER. Bits that another entry of the same field also set would go with them.
      value &= ~entry.value;
    }
    std::memcpy(bytes, &value, sizeof(DWORD));
    // The first match ends the search, so one call removes one entry.
    return true;
  }
  // No entry has this pair of names, perhaps through a misspelling, and *caps has not been
  // written. Check the result before using the structure.
  return false;
}

}  // namespace d3d9
