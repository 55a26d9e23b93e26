/*
 * Builds Direct3D 9 vertex shader assembly from a packed descriptor and a target, and reports
 * which constant registers the caller must fill. GfxD3D9VertexShaderWriteText places the constants
 * first, then emits each stage in order through ShaderText. The names in pos and nrm carry the
 * current position and normal source from one stage to the next, so later stages need not know
 * whether morphing or skinning ran. LightLayout gives the writer and the register counter the same
 * light addresses. Temporaries such as r4, r5, r7 and r8 are shared between stages, so the order
 * of emission matters.
 */
#include <cstdarg>
#include <cstdio>

#include "gfx/world/d3d9/vertex_shader.h"

namespace {

// Indexed by texture generation kind and must match the registers the final switch reads from V
// upwards: kind 11 uses V to V + 5, hence 6. Entries not listed are zero.
constexpr std::uint32_t kTexGenRegisters[64] = {0, 2, 2, 4, 0, 0, 2, 2, 0, 2, 4, 6};
constexpr char kComponent[] = "xyzw";
// Indexed by a component count from 0 to 4, which is why the weight count is checked before use.
constexpr const char* kMask[] = {"", "x", "xy", "xyz", "xyzw"};
constexpr const char* kReplicate[] = {"xxx", "yyy", "zzz", "www"};
constexpr std::uint32_t kMaxWeights = 4;

// Rounds up to groups of four, one light per vector component: 0 gives 0, 4 gives 1, 5 gives 2.
std::uint32_t Groups(std::uint32_t count) { return (count + 3) / 4; }

// One line of shader text, newline-ended, appended to the growing text.
class ShaderText {
 public:
  explicit ShaderText(std::string* text) : m_pText(text) {}
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[128];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // vsnprintf returns the length the full line would have had, so a longer line is cut to the
    // 127 characters that were stored. A negative result adds only the newline.
    if (length > 0) m_pText->append(line, static_cast<std::size_t>(length) < sizeof(line) ? length : sizeof(line) - 1);
    m_pText->push_back('\n');
  }

 private:
  std::string* m_pText;
};

struct Layout {
  std::uint32_t m_u32PointBase;
  std::uint32_t m_u32SpotBase;
  std::uint32_t m_u32Next;  // first register after the lights
};

// Lights start at c[5], after the matrix in c[0] to c[3] and the ambient colour in c[4]. A
// directional light takes two registers, a point light two and a spot light four, with one extra
// register heading each group of up to four point or spot lights. With 1 directional, 5 point and
// 1 spot light, the point base is 7, the spot base 7 + 2 + 10 = 19 and the next free register 24.
Layout LightLayout(GfxVertexShaderDescriptor d) {
  Layout layout{};
  layout.m_u32PointBase = 5 + 2 * GfxVsDirectionalCount(d);
  layout.m_u32SpotBase = layout.m_u32PointBase + Groups(GfxVsPointCount(d)) + 2 * GfxVsPointCount(d);
  layout.m_u32Next = layout.m_u32SpotBase + Groups(GfxVsSpotCount(d)) + 4 * GfxVsSpotCount(d);
  return layout;
}

// The light sum: each light's term goes into r11, except that the last one
// writes oD0 directly when no material colour follows.
class LightSum {
 public:
  // The lights argument must equal the number of Add calls that follow, since the countdown
  // decides which call writes the output.
  LightSum(ShaderText& out, std::uint32_t lights, bool materialColour)
      : m_Out(out), m_u32Remaining(lights), m_bMaterialColour(materialColour) {}
  void Add(std::uint32_t colourRegister, std::uint32_t j) {
    // The r11 form masks xyz so that alpha keeps its starting value. The oD0 form has no mask
    // because the output needs its alpha too, which becomes r11.w plus the scaled w of the last
    // light colour.
    if (m_u32Remaining > 1 || m_bMaterialColour) {
      m_Out.Line("mad r11.xyz, c[%u].xyz, r6.%s, r11.xyz", colourRegister, kReplicate[j]);
    } else {
      m_Out.Line("mad oD0, c[%u], r6.%c, r11", colourRegister, kComponent[j]);
    }
    --m_u32Remaining;
  }

 private:
  ShaderText& m_Out;
  std::uint32_t m_u32Remaining;
  bool m_bMaterialColour;
};

}  // namespace

std::uint32_t GfxVertexShaderTexGenRegisterCount(std::uint32_t kind) { return kind < 64 ? kTexGenRegisters[kind] : 0; }

// Bones are not included. Fog is counted from the descriptor alone, so for a target with W fog the
// result is one more than the writer assigns.
std::uint32_t GfxVertexShaderDescriptorRegisterCount(GfxVertexShaderDescriptor d) {
  std::uint32_t count = LightLayout(d).m_u32Next;
  if ((d & kGfxVsMaterialColour) != 0) ++count;
  if (GfxVsFogMode(d) != 0) ++count;
  if ((d & kGfxVsMorph) != 0) ++count;
  return count + GfxVertexShaderTexGenRegisterCount(GfxVsTexGenKind(d));
}

bool GfxD3D9VertexShaderWriteText(GfxVertexShaderDescriptor d, const GfxVertexShaderTarget& target,
                                  GfxVertexShaderRegisters* registers, std::string* text) {
  // Outputs are reset before the checks, so a false return leaves empty text and all registers
  // marked unused.
  text->clear();
  *registers = GfxVertexShaderRegisters{kGfxVsRegisterUnused, kGfxVsRegisterUnused, kGfxVsRegisterUnused,
                                        kGfxVsRegisterUnused, kGfxVsRegisterUnused};
  const std::uint32_t D = GfxVsDirectionalCount(d), P = GfxVsPointCount(d), S = GfxVsSpotCount(d);
  const std::uint32_t T = GfxVsTexCoordCount(d), W = GfxVsWeightCount(d), N = GfxVsTexGenKind(d);
  const std::uint32_t F = GfxVsFogMode(d);
  const std::int32_t level = target.m_i32Level;
  if (level == kGfxVsLevelNone || W > kMaxWeights) return false;
  const bool morph = (d & kGfxVsMorph) != 0, skinned = W > 0, prelit = (d & kGfxVsPrelit) != 0;
  const bool materialColour = (d & kGfxVsMaterialColour) != 0;
  // Normals are declared and processed only if a light or a texture generation kind reads them;
  // otherwise the flag is ignored.
  const bool useNormals = (d & kGfxVsNormals) != 0 &&
                          (D + P + S > 0 || (N >= 1 && N <= 3) || (N >= 8 && N <= 11));
  const bool useTangents = useNormals && (N == 8 || N == 9);

  // Registers past the lights, in the order the layout gives them.
  const Layout layout = LightLayout(d);
  std::uint32_t next = layout.m_u32Next;
  if (materialColour) registers->m_u8MaterialColour = static_cast<std::uint8_t>(next++);
  if (F != 0 && !target.m_bWFog) registers->m_u8Fog = static_cast<std::uint8_t>(next++);
  if (morph) registers->m_u8Morph = static_cast<std::uint8_t>(next++);
  // Bones come last and have no count here, so they can grow upwards from this register.
  if (skinned) registers->m_u8FirstBone = static_cast<std::uint8_t>(next);
  const std::uint32_t texGenCount = GfxVertexShaderTexGenRegisterCount(N);
  if (texGenCount > 0) {
    // With skinning, the texture generation constants sit at the very top, leaving the space
    // between for bones. With a limit of 96 and kind 3, they occupy c[92] to c[95]. The caller's
    // bone palette must end below them.
    const std::uint32_t at = skinned ? target.m_u32Limit - texGenCount : next;
    registers->m_u8TexGen = static_cast<std::uint8_t>(at);
  }
  // These may hold the unused marker; each is read only on paths whose condition also assigned it.
  const std::uint32_t V = registers->m_u8TexGen, G = registers->m_u8Fog, R = registers->m_u8Morph;
  const std::uint32_t B = registers->m_u8FirstBone, M = registers->m_u8MaterialColour;

  ShaderText out(text);
  out.Line("%s", level == kGfxVsLevel11 ? "vs_1_1" : level == kGfxVsLevel20 ? "vs_2_0" : "vs_2_x");

  // 1. Declarations.
  out.Line("dcl_position0 v0");
  if (skinned) {
    if (W >= 2) out.Line("dcl_blendweight0 v1");
    out.Line("dcl_blendindices0 v2");
  }
  if (prelit) out.Line("dcl_color0 v4");
  if (useNormals) out.Line("dcl_normal0 v3");
  if (useTangents) out.Line("dcl_tangent0 v13");
  // Only the coordinate set that the kind reads is declared. In the general case set i lives in
  // v(5 + i), and v13 is taken by the tangent, so there is room for eight sets.
  if (N == 4 || N == 7) {
    if (T >= 2) out.Line("dcl_texcoord1 v6");
  } else if (N == 1 || N == 2 || N == 3 || N == 5 || N == 6 || N == 10 || N == 11) {
    if (T >= 1) out.Line("dcl_texcoord0 v5");
  } else {
    for (std::uint32_t i = 0; i < T; ++i) out.Line("dcl_texcoord%u v%u", i, i + 5);
  }
  if (morph) {
    out.Line("dcl_position1 v14");
    if (useNormals) out.Line("dcl_normal1 v15");
  }

  // 2-3. Sources, morphing.
  const char* pos = "v0";
  const char* nrm = "v3";
  if (morph) {
    // Skinning writes r3 and r5 while still reading its source, so a morphed vertex that is also
    // skinned waits in r2 and r4. Without skinning it goes straight to the registers the later
    // stages expect.
    const char* p = skinned ? "r2" : "r3";
    const char* n = skinned ? "r4" : "r5";
    out.Line("mul %s, v0, c[%u].x", p, R);
    out.Line("mad %s, v14, c[%u].y, %s", p, R, p);
    if (useNormals) {
      out.Line("mul %s, v3, c[%u].x", n, R);
      out.Line("mad %s, v15, c[%u].y, %s", n, R, n);
    }
    pos = p;
    nrm = n;
  }

  // 4. Skinning.
  if (skinned) {
    if (W == 1) {
      // Shader model 1.1 loads the address register with mov, later models need mova. The index is
      // not scaled here, so v2 must count registers rather than bones: with bones packed three
      // registers apart, bone 2 is stored as 6.
      out.Line(level == kGfxVsLevel11 ? "mov a0.x, v2.x" : "mova a0.x, v2.x");
      out.Line("m4x3 r3.xyz, %s, c[a0.x + %u]", pos, B);
      if (useNormals) out.Line("m3x3 r5.xyz, %s, c[a0.x + %u]", nrm, B);
    } else if (useNormals) {
      // With normals, the three matrix rows are blended into r8, r9 and r10 first, so one blended
      // matrix serves the position, the normal and later the tangent. Models from 2.0 load all
      // indices at once.
      if (level >= kGfxVsLevel20) {
        out.Line("mova a0.%s, v2", kMask[W]);
        for (std::uint32_t j = 0; j < W; ++j) {
          const char c = kComponent[j];
          if (j == 0) {
            out.Line("mul r8, v1.%c, c[a0.%c + %u]", c, c, B);
            out.Line("mul r9, v1.%c, c[a0.%c + %u]", c, c, B + 1);
            out.Line("mul r10, v1.%c, c[a0.%c + %u]", c, c, B + 2);
          } else {
            out.Line("mad r8, v1.%c, c[a0.%c + %u], r8", c, c, B);
            out.Line("mad r9, v1.%c, c[a0.%c + %u], r9", c, c, B + 1);
            out.Line("mad r10, v1.%c, c[a0.%c + %u], r10", c, c, B + 2);
          }
        }
      } else {
        // In 1.1 the address register has only an x component, so each bone's index is loaded just
        // before its rows are read.
        for (std::uint32_t j = 0; j < W; ++j) {
          const char c = kComponent[j];
          out.Line("mov a0.x, v2.%c", c);
          if (j == 0) {
            out.Line("mul r8, v1.%c, c[a0.x + %u]", c, B);
            out.Line("mul r9, v1.%c, c[a0.x + %u]", c, B + 1);
            out.Line("mul r10, v1.%c, c[a0.x + %u]", c, B + 2);
          } else {
            out.Line("mad r8, v1.%c, c[a0.x + %u], r8", c, B);
            out.Line("mad r9, v1.%c, c[a0.x + %u], r9", c, B + 1);
            out.Line("mad r10, v1.%c, c[a0.x + %u], r10", c, B + 2);
          }
        }
      }
      out.Line("m4x3 r3.xyz, %s, r8", pos);
      out.Line("m3x3 r5.xyz, %s, r8", nrm);
    } else {
      // Without normals no blended matrix is needed: each bone transforms the position into r5,
      // and the weighted results add up in r3. The source in pos must stay intact through the
      // loop.
      if (level >= kGfxVsLevel20) out.Line("mova a0.%s, v2", kMask[W]);
      for (std::uint32_t j = 0; j < W; ++j) {
        const char c = kComponent[j];
        if (level >= kGfxVsLevel20) {
          out.Line("m4x3 r5.xyz, %s, c[a0.%c + %u]", pos, c, B);
        } else {
          out.Line("mov a0.x, v2.%c", c);
          out.Line("m4x3 r5.xyz, %s, c[a0.x + %u]", pos, B);
        }
        if (j == 0) {
          out.Line("mul r3.xyz, v1.%c, r5.xyz", c);
        } else {
          out.Line("mad r3.xyz, v1.%c, r5.xyz, r3.xyz", c);
        }
      }
    }
    pos = "r3";
    nrm = "r5";
  }

  // 5. Position.
  if (morph || skinned) {
    // Skinning writes only xyz and morphing blends w as well, so the original w is restored before
    // the full matrix, and the fog dot product, read it.
    out.Line("mov r3.w, v0.w");
    out.Line("m4x4 oPos.xyzw, r3, c[0]");
  } else {
    out.Line("m4x4 oPos.xyzw, v0, c[0]");
  }

  // 6. Fog.
  if (F > 0) {
    if (target.m_bWFog) {
      // The dot product with c[3] repeats the w row of the position transform, because oPos cannot
      // be read back.
      out.Line("dp4 oFog, %s, c[3]", pos);
    } else {
      out.Line("dp4 r0.w, %s, c[3]", pos);
      if (F == 1) {
        out.Line("mad oFog, r0.w, c[%u].x, c[%u].y", G, G);
      } else {
        // Exponential fog is 1 / 2^x, where x is w times the density in c[G].x, squared for mode
        // 3. If the product is 2, the other mode gives 1/4 and mode 3 gives 1/16. The base is 2,
        // so a density meant for base e must be converted by the caller.
        out.Line("mul r0.w, r0.w, c[%u].x", G);
        if (F == 3) out.Line("mul r0.w, r0.w, r0.w");
        out.Line("expp r0.w, r0.w");
        out.Line("rcp oFog, r0.w");
      }
    }
  }

  // 7. Normalisation.
  if (useNormals && (d & kGfxVsNormalise) != 0) {
    // Scratch goes to r5.w, so this also works when the normal is already in r5: its xyz survives
    // until the final multiply.
    out.Line("dp3 r5.w, %s, %s", nrm, nrm);
    out.Line("rsq r5.w, r5.w");
    out.Line("mul r5.xyz, %s, r5.w", nrm);
    nrm = "r5";
  }
  const bool normalise = (d & kGfxVsNormalise) != 0;

  if (useTangents) {
    // 8. Tangent-space lighting.
    if (skinned) {
      // Relies on skinning leaving a0.x, or the blended matrix in r8 to r10, untouched. By now the
      // normal is in r5, so r4 is free for the tangent.
      if (W == 1) {
        out.Line("m3x3 r4.xyz, v13, c[a0.x + %u]", B);
      } else {
        out.Line("m3x3 r4.xyz, v13, r8");
      }
      if (normalise) {
        out.Line("dp3 r4.w, r4, r4");
        out.Line("rsq r4.w, r4.w");
        out.Line("mul r4.xyz, r4, r4.w");
      }
      // A value is never less than itself, so this sets w to 0 without needing a constant. The
      // cross product below reads all four components, so each must have been written.
      out.Line("slt r4.w, v13.w, v13.w");
    } else {
      out.Line("mov r4, v13");
    }
    if (morph || skinned) out.Line("mov %s.w, v3.w", nrm);
    // Together these two lines compute the cross product of tangent and normal into r2. Tangent
    // (1,0,0) and normal (0,0,1) give (0,-1,0).
    out.Line("mul r2, r4.zxyw, %s.yzxw", nrm);
    out.Line("mad r2, r4.yzxw, %s.zxyw, -r2", nrm);
    if (normalise) {
      out.Line("dp3 r2.w, r2, r2");
      out.Line("rsq r2.w, r2.w");
      out.Line("mul r2.xyz, r2, r2.w");
    }
    if (prelit) out.Line("mov oD0, v4");
    // Kind 8 sends the light vector through a texture coordinate. Kind 9 needs oT2 and oT3 for its
    // own rows, so it uses a colour output, the second one when oD0 already carries the vertex
    // colour.
    const char* lightOut = N == 8 ? "oT2" : prelit ? "oD1" : "oD0";
    // Expects the direction in r7.xyz and the final attenuation in r7.w. The rotated vector is
    // normalised again and then scaled, so its length carries the attenuation.
    auto toTangentSpace = [&]() {
      out.Line("dp3 r1.x, r7, r4");
      out.Line("dp3 r1.y, r7, r2");
      out.Line("dp3 r1.z, r7, %s", nrm);
      out.Line("dp3 r1.w, r1, r1");
      out.Line("rsq r1.w, r1.w");
      out.Line("mul r1.xyz, r1, r1.w");
      out.Line("mul r1.xyz, r1, r7.w");
    };
    // Only the first light of the first kind present is used. A point or spot light is reached
    // only when the kinds before it are absent, so its header is at c[5] and the fixed numbers
    // hold.
    if (D > 0) {
      out.Line("dp3 r1.x, c[5], r4");
      out.Line("dp3 r1.y, c[5], r2");
      out.Line("dp3 r1.z, c[5], %s", nrm);
      out.Line("dp3 r1.w, r1, r1");
      out.Line("rsq r1.w, r1.w");
      out.Line("mul r1.xyz, r1, r1.w");
      // Scales and offsets by the same constant: with 0.5 in c[5].w, the range -1 to 1 becomes 0
      // to 1, which a colour output can carry.
      out.Line("mad %s.xyz, r1, c[5].w, c[5].w", lightOut);
    } else if (P > 0) {
      out.Line("add r7.xyz, c[1 + 5].xyz, -%s.xyz", pos);
      out.Line("dp3 r7.w, r7, r7");
      out.Line("rsq r7.w, r7.w");
      out.Line("mul r7.xyz, r7, r7.w");
      // The reciprocal square root is inverted to get the distance back, after it has served to
      // normalise r7. Attenuation is then linear in distance, with c[5].w as its floor.
      out.Line("rcp r7.w, r7.w");
      out.Line("mad r7.w, r7.w, c[5].x, c[5].y");
      out.Line("max r7.w, r7.w, c[5].w");
      toTangentSpace();
      out.Line("mad %s.xyz, r1, c[5].z, c[5].z", lightOut);
    } else if (S > 0) {
      out.Line("add r7.xyz, c[1 + 5].xyz, -%s.xyz", pos);
      out.Line("dp3 r7.w, r7, r7");
      out.Line("rsq r7.w, r7.w");
      out.Line("mul r7.xyz, r7, r7.w");
      out.Line("dp3 r9.w, r7, c[2 + 5]");
      out.Line("mad r9.w, r9.w, c[3 + 5].x, c[3 + 5].y");
      out.Line("rcp r7.w, r7.w");
      out.Line("mad r7.w, r7.w, c[5].x, c[5].y");
      out.Line("max r7.w, r7.w, c[5].w");
      out.Line("max r9.w, r9.w, c[5].w");
      toTangentSpace();
      out.Line("mul r1.xyz, r1, r9.w");
      out.Line("mad %s.xyz, r1, c[5].z, c[5].z", lightOut);
    }
    if (N == 9) {
      out.Line("dp3 oT2.x, c[%u], r4", V);
      out.Line("dp3 oT2.y, c[%u], r2", V);
      out.Line("dp3 oT2.z, c[%u], %s", V, nrm);
      out.Line("dp3 oT3.x, c[%u], r4", V + 1);
      out.Line("dp3 oT3.y, c[%u], r2", V + 1);
      out.Line("dp3 oT3.z, c[%u], %s", V + 1, nrm);
    }
    // Picks the last coordinate set: v5 when T is 1, v6 when T is 2. At least one set is required.
    out.Line("mov oT0.xy, v%u", T + 4);
    out.Line("mov oT1.xy, v5");
  } else if (useNormals && D + P + S > 0) {
    // 9. Vertex lighting.
    out.Line(prelit ? "add r11, v4, c[4]" : "mov r11, c[4]");
    LightSum sum(out, D + P + S, materialColour);
    for (std::uint32_t first = 0; first < D; first += 4) {
      const std::uint32_t n = D - first < 4 ? D - first : 4;
      const std::uint32_t base = 5 + 2 * first;
      for (std::uint32_t j = 0; j < n; ++j) out.Line("dp3 r6.%c, c[%u], %s", kComponent[j], base + 2 * j, nrm);
      // The dot product is negated because the stored direction points along the light's travel.
      // The w of the first light's direction, c[5], supplies the lower bound for every group.
      out.Line("max r6.%s, c[5].w, -r6.%s", kMask[n], kMask[n]);
      for (std::uint32_t j = 0; j < n; ++j) sum.Add(base + 2 * j + 1, j);
    }
    std::uint32_t p = layout.m_u32PointBase;
    for (std::uint32_t first = 0; first < P; first += 4) {
      const std::uint32_t n = P - first < 4 ? P - first : 4;
      const char* m = kMask[n];
      for (std::uint32_t j = 0; j < n; ++j) {
        const char c = kComponent[j];
        out.Line("add r7.xyz, -c[%u].xyz, %s.xyz", p + 2 * j + 1, pos);
        out.Line("dp3 r1.%c, r7, r7", c);
        out.Line("rsq r1.%c, r1.%c", c, c);
        // Here r7 runs from the light to the vertex and is deliberately not normalised; its length
        // cancels against the 1 / distance in r8 below.
        out.Line("dp3 r6.%c, %s, r7", c, nrm);
      }
      // The header component acts as a reciprocal range: r8 becomes 1/distance minus that value,
      // or 0 beyond the range. At distance 4 with 0.125 stored, r8 is 0.125; a surface facing the
      // light has -r6 = 4, so the product is 0.5, which is 1 - 4/8.
      out.Line("max r8.%s, c[%u].%s, r1.%s", m, p, m, m);
      out.Line("max r6.%s, c[%u].wwww, -r6.%s", m, p + 1, m);
      out.Line("add r8.%s, -c[%u].%s, r8.%s", m, p, m, m);
      out.Line("mul r6.%s, r6.%s, r8.%s", m, m, m);
      for (std::uint32_t j = 0; j < n; ++j) sum.Add(p + 2 * j + 2, j);
      // Skips the header and two registers per light: a full group at c[5] is followed by one at
      // c[14].
      p += 2 * n + 1;
    }
    std::uint32_t s = layout.m_u32SpotBase;
    for (std::uint32_t first = 0; first < S; first += 4) {
      const std::uint32_t n = S - first < 4 ? S - first : 4;
      const char* m = kMask[n];
      for (std::uint32_t j = 0; j < n; ++j) {
        const char c = kComponent[j];
        out.Line("add r7.xyz, -c[%u].xyz, %s.xyz", s + 4 * j + 1, pos);
        out.Line("dp3 r1.%c, r7, r7", c);
        out.Line("rsq r1.%c, r1.%c", c, c);
        out.Line("dp3 r6.%c, %s, r7", c, nrm);
        // Must follow the r6 dot product, which needs the full length of r7, while the cone test
        // needs a unit vector.
        out.Line("mul r7.xyz, r7.xyz, r1.%c", c);
        out.Line("dp3 r7.w, r7, c[%u]", s + 4 * j + 2);
        out.Line("mad r9.%c, r7.w, c[%u].x, c[%u].y", c, s + 4 * j + 3, s + 4 * j + 3);
      }
      out.Line("max r8.%s, c[%u].%s, r1.%s", m, s, m, m);
      out.Line("max r9.%s, c[%u].wwww, r9.%s", m, s + 1, m);
      out.Line("max r6.%s, c[%u].wwww, -r6.%s", m, s + 1, m);
      out.Line("add r8.%s, -c[%u].%s, r8.%s", m, s, m, m);
      out.Line("mul r6.%s, r6.%s, r8.%s", m, m, m);
      out.Line("mul r6.%s, r6.%s, r9.%s", m, m, m);
      for (std::uint32_t j = 0; j < n; ++j) sum.Add(s + 4 * j + 4, j);
      s += 4 * n + 1;
    }
    if (materialColour) out.Line("mul oD0, r11, c[%u]", M);
  } else if (materialColour) {
    out.Line(prelit ? "add r11, v4, c[4]" : "mov r11, c[4]");
    out.Line("mul oD0, r11, c[%u]", M);
  } else {
    out.Line(prelit ? "add oD0, v4, c[4]" : "mov oD0, c[4]");
  }

  // 10. Texture coordinates.
  auto envLines = [&](std::uint32_t at) {
    out.Line("dp3 r9.x, %s, c[%u]", nrm, at);
    out.Line("dp3 r9.y, %s, c[%u]", nrm, at + 1);
    out.Line("mov oT0.xy, v5");
    out.Line("add oT1.xy, r9.xy, v5.xy");
  };
  // Leaves 2(V·N)N - V in r7, where V is the unit vector towards the camera, so the normal should
  // have unit length. V = (0.6,0,0.8) and N = (0,0,1) give (-0.6,0,0.8).
  auto reflection = [&](std::uint32_t camera) {
    out.Line("add r7.xyz, c[%u].xyz, -%s.xyz", camera, pos);
    out.Line("dp3 r7.w, r7, r7");
    out.Line("rsq r7.w, r7.w");
    out.Line("mul r7.xyz, r7, r7.w");
    out.Line("dp3 r7.w, r7, %s", nrm);
    out.Line("add r7.w, r7.w, r7.w");
    out.Line("mad r7, r7.w, %s, -r7", nrm);
  };
  switch (N) {
    case 1:
      envLines(V);
      break;
    case 2:
      // With no stored coordinates the generated pair takes oT0; otherwise the stored set keeps
      // oT0 and the pair moves to oT1.
      if (T == 0) {
        out.Line("dp4 oT0.x, %s, c[%u]", nrm, V);
        out.Line("dp4 oT0.y, %s, c[%u]", nrm, V + 1);
      } else {
        out.Line("mov oT0.xy, v5");
        out.Line("dp4 oT1.x, %s, c[%u]", nrm, V);
        out.Line("dp4 oT1.y, %s, c[%u]", nrm, V + 1);
      }
      break;
    case 3:
      out.Line("dp4 oT2.x, %s, c[%u]", nrm, V + 2);
      out.Line("dp4 oT2.y, %s, c[%u]", nrm, V + 3);
      envLines(V);
      break;
    case 4:
      out.Line("mov oT0.xy, v6");
      break;
    case 5:
      out.Line("mov oT0.xy, v5");
      out.Line("mov oT1.xy, v5");
      break;
    case 6:
      out.Line("dp4 oT0.x, v5, c[%u]", V);
      out.Line("dp4 oT0.y, v5, c[%u]", V + 1);
      break;
    case 7:
      out.Line("dp4 oT0.x, v6, c[%u]", V);
      out.Line("dp4 oT0.y, v6, c[%u]", V + 1);
      break;
    // The tangent-space section has already written the coordinates for these kinds.
    case 8:
    case 9:
      break;
    case 10:
      reflection(V);
      if (T == 0) {
        out.Line("dp3 oT0.x, r7, c[%u]", V + 1);
        out.Line("dp3 oT0.y, r7, c[%u]", V + 2);
        out.Line("dp3 oT0.z, r7, c[%u]", V + 3);
      } else {
        out.Line("mov oT0.xy, v5");
        out.Line("dp3 oT1.x, r7, c[%u]", V + 1);
        out.Line("dp3 oT1.y, r7, c[%u]", V + 2);
        out.Line("dp3 oT1.z, r7, c[%u]", V + 3);
      }
      break;
    case 11:
      envLines(V);
      // The environment rows take V and V + 1, so the camera position follows at V + 2 and the
      // rows applied to the reflection at V + 3 to V + 5.
      reflection(V + 2);
      out.Line("dp3 oT2.x, r7, c[%u]", V + 3);
      out.Line("dp3 oT2.y, r7, c[%u]", V + 4);
      out.Line("dp3 oT2.z, r7, c[%u]", V + 5);
      break;
    default:
      for (std::uint32_t i = 0; i < T; ++i) out.Line("mov oT%u.xy, v%u", i, i + 5);
      break;
  }
  return true;
}
