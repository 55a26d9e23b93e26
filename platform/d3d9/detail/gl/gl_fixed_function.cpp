/*
 * Generates the GLSL vertex shader that reproduces the Direct3D fixed-function vertex stage for
 * one shape. Choices held in the shape are settled while the text is built, so the shader contains
 * only the paths it needs; matrices, lights, materials and fog values remain uniforms. The text is
 * appended in the order inputs, uniforms, outputs, helper functions and then main, because GLSL
 * needs a name declared before it is used. Main transforms the position, optionally lights the
 * vertex, then writes colours, texture coordinates and fog. The result depends on the shape alone.
 */
#include "platform/d3d9/detail/gl/gl_fixed_function.h"

namespace d3d9::detail {

namespace {

std::string FixedInt(int value) { return std::to_string(value); }

// A material colour or the vertex colour standing in for it.
std::string MaterialSource(const GlFixedShape& shape, std::uint8_t which, const char* material) {
  // The returned vertex names are parameters of the generated Light function, so the text is valid
  // only inside it. If the vertex lacks the chosen colour, or colourVertex is off, the material
  // uniform is used instead.
  if (shape.colourVertex && which == D3DMCS_COLOR1 && shape.hasDiffuse) return "vertexDiffuse";
  if (shape.colourVertex && which == D3DMCS_COLOR2 && shape.hasSpecular) return "vertexSpecular";
  return material;
}

}  // namespace

// stageCount must not exceed 8, since each stage indexes uTexMatrix[8] by its own number.
std::string GlslFixedFunction(const GlFixedShape& shape) {
  std::string s = "#version 450 core\n";
  s += "layout(location = " + FixedInt(kFixedPosition) + ") in vec4 aPosition;\n";
  if (shape.hasNormal) s += "layout(location = " + FixedInt(kFixedNormal) + ") in vec4 aNormal;\n";
  if (shape.hasDiffuse) s += "layout(location = " + FixedInt(kFixedDiffuse) + ") in vec4 aDiffuse;\n";
  if (shape.hasSpecular) s += "layout(location = " + FixedInt(kFixedSpecular) + ") in vec4 aSpecular;\n";
  // Collects the coordinate sets in use so that each is declared once, even when stages 0 and 1
  // both read set 0. The mask with 7 matches the one used in main, which keeps the attribute names
  // in step. A stage with input size 0 uses a constant and needs no attribute.
  bool sets[8] = {};
  for (int t = 0; t < shape.stageCount; ++t)
    if (shape.stages[t].texGen == D3DTSS_TCI_PASSTHRU && shape.stages[t].inputSize) sets[shape.stages[t].set & 7] = true;
  for (int set = 0; set < 8; ++set)
    if (sets[set]) s += "layout(location = " + FixedInt(kFixedTexCoord + set) + ") in vec4 aTex" + FixedInt(set) + ";\n";
  // The light arrays have 8 elements, so uLightCount must stay within 8.
  s += "uniform mat4 uWvp, uWorld, uWorldView;\nuniform mat3 uNormalMatrix, uViewNormal;\n"
       "uniform vec4 uMatDiffuse, uMatAmbient, uMatSpecular, uMatEmissive;\nuniform float uMatPower;\n"
       "uniform vec4 uGlobalAmbient;\nuniform vec3 uEye;\nuniform int uLightCount;\n"
       "uniform int uLightType[8];\nuniform vec3 uLightPosition[8], uLightDirection[8];\n"
       "uniform vec4 uLightDiffuse[8], uLightSpecular[8], uLightAmbient[8];\n"
       "uniform vec4 uLightRange[8];  // range, falloff, attenuation 0 and 1\n"
       "uniform vec4 uLightCone[8];   // attenuation 2, cosines of the half angles\n"
       "uniform vec3 uFog;            // start, end, density\n"
       "uniform mat4 uTexMatrix[8];\n"
       "uniform vec4 uClipScale;\nuniform vec4 uClipOffset;\n";
  const std::string shade = shape.flatShade ? "flat " : "";
  s += shade + "out vec4 vDiffuse;\n" + shade + "out vec4 vSpecular;\n";
  for (int t = 0; t < shape.stageCount; ++t) s += "out vec4 vTex" + FixedInt(t) + ";\n";
  s += "out gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[2]; };\n";
  // Returns a zero vector unchanged instead of dividing by zero. That case is real: a vertex
  // without a normal gets vec3(0.0) in main.
  s += "vec3 Norm(vec3 v) { float l = sqrt(dot(v, v)); return l > 0.0 ? v / l : v; }\n";
  if (shape.lighting) {
    s += "void Light(vec3 position, vec3 normal, vec4 vertexDiffuse, vec4 vertexSpecular, out vec4 outDiffuse,\n"
         "           out vec4 outSpecular) {\n";
    s += "  vec4 md = " + MaterialSource(shape, shape.diffuseSource, "uMatDiffuse") + ";\n";
    s += "  vec4 ma = " + MaterialSource(shape, shape.ambientSource, "uMatAmbient") + ";\n";
    s += "  vec4 ms = " + MaterialSource(shape, shape.specularSource, "uMatSpecular") + ";\n";
    s += "  vec4 me = " + MaterialSource(shape, shape.emissiveSource, "uMatEmissive") + ";\n";
    s += std::string("  vec3 n = ") + (shape.normalise ? "Norm(normal)" : "normal") + ";\n";
    s += "  vec3 ambient = uGlobalAmbient.rgb, diffuse = vec3(0.0), specular = vec3(0.0);\n";
    s += std::string("  vec3 toEye = ") + (shape.localViewer ? "Norm(uEye - position)" : "vec3(0.0)") + ";\n";
    // Type 3 is directional and type 2 a spot. A directional light's uniform must already point
    // towards the light, whereas a spot's points away from it, hence the minus sign in rho. Beyond
    // its range a light adds nothing, not even ambient; a surface facing away still gets ambient,
    // because that is added before the nl test. With cone cosines 0.9 and 0.7, a rho of 0.8 gives
    // t = 0.5, halving the light at falloff 1.
    s += "  for (int i = 0; i < uLightCount; ++i) {\n"
         "    vec3 toLight;\n"
         "    float attenuation = 1.0;\n"
         "    if (uLightType[i] == 3) {\n"
         "      toLight = uLightDirection[i];\n"
         "    } else {\n"
         "      vec3 d = uLightPosition[i] - position;\n"
         "      float distance = sqrt(dot(d, d));\n"
         "      if (distance > uLightRange[i].x) continue;\n"
         "      toLight = distance > 0.0 ? d / distance : vec3(0.0);\n"
         "      float denominator = uLightRange[i].z + uLightRange[i].w * distance + uLightCone[i].x * distance * distance;\n"
         "      attenuation = denominator > 0.0 ? min(1.0 / denominator, 1e10) : 1e10;\n"
         "      if (uLightType[i] == 2) {\n"
         "        float rho = -dot(toLight, uLightDirection[i]);\n"
         "        if (rho <= uLightCone[i].z) {\n"
         "          attenuation = 0.0;\n"
         "        } else if (rho < uLightCone[i].y) {\n"
         "          float t = (rho - uLightCone[i].z) / (uLightCone[i].y - uLightCone[i].z);\n"
         "          attenuation *= uLightRange[i].y == 1.0 ? t : pow(t, uLightRange[i].y);\n"
         "        }\n"
         "      }\n"
         "    }\n"
         "    ambient += uLightAmbient[i].rgb * attenuation;\n"
         "    float nl = dot(n, toLight);\n"
         "    if (nl <= 0.0) continue;\n"
         "    diffuse += uLightDiffuse[i].rgb * nl * attenuation;\n";
    // Sits after the nl test, so surfaces facing away get no highlight. The power check matters
    // because pow(nh, 0.0) is 1 and would add full specular at every angle where nh is positive.
    if (shape.specular) {
      s += std::string("    if (uMatPower > 0.0) {\n      vec3 eye = ") +
           (shape.localViewer ? "toEye" : "vec3(0.0, 0.0, -1.0)") +
           ";\n"
           "      float nh = dot(n, Norm(toLight + eye));\n"
           "      if (nh > 0.0) specular += uLightSpecular[i].rgb * (pow(nh, uMatPower) * attenuation);\n"
           "    }\n";
    }
    // Alpha comes from the diffuse and specular sources alone; lights change only rgb. The sums
    // are not clamped here.
    s += "  }\n"
         "  outDiffuse = vec4(me.rgb + ma.rgb * ambient + md.rgb * diffuse, md.a);\n"
         "  outSpecular = vec4(ms.rgb * specular, ms.a);\n"
         "}\n";
  }
  if (shape.fogMode) {
    s += "float Fog(float distance) {\n  float f = 1.0;\n";
    // With start 10 and end 50, a distance of 20 gives 30 / 40 = 0.75. Equal start and end become
    // a step at that distance, avoiding a division by zero.
    if (shape.fogMode == D3DFOG_LINEAR)
      s += "  f = uFog.y != uFog.x ? (uFog.y - distance) / (uFog.y - uFog.x) : (distance < uFog.y ? 1.0 : 0.0);\n";
    else if (shape.fogMode == D3DFOG_EXP)
      s += "  f = exp(-uFog.z * distance);\n";
    else
      s += "  float d = uFog.z * distance;\n  f = exp(-d * d);\n";
    // Positive infinity becomes 1, while negative infinity and NaN become 0, since a comparison
    // with NaN is false.
    s += "  if (isinf(f) || isnan(f)) return f > 0.0 ? 1.0 : 0.0;\n  return clamp(f, 0.0, 1.0);\n}\n";
  }

  // The offset is multiplied by w so that it remains a plain offset after the perspective divide.
  // The clip distances use z before scaling and are non-negative exactly for 0 <= z <= w,
  // Direct3D's depth range; they clip only while the matching GL_CLIP_DISTANCE is enabled.
  s += "void main() {\n"
       "  vec4 position = aPosition;\n"
       "  vec4 clip = uWvp * position;\n"
       "  gl_Position = vec4(clip.xyz * uClipScale.xyz + clip.w * uClipOffset.xyz, clip.w);\n"
       "  gl_ClipDistance[0] = clip.z;\n"
       "  gl_ClipDistance[1] = clip.w - clip.z;\n";
  // Absent inputs get constants, so the code below can use the same names for every shape: white
  // diffuse, then zero specular and a zero normal.
  s += std::string("  vec4 diffuse = ") + (shape.hasDiffuse ? "aDiffuse" : "vec4(1.0)") + ";\n";
  s += std::string("  vec4 specular = ") + (shape.hasSpecular ? "aSpecular" : "vec4(0.0)") + ";\n";
  s += std::string("  vec3 normal = ") + (shape.hasNormal ? "aNormal.xyz" : "vec3(0.0)") + ";\n";
  if (shape.lighting) {
    // Lighting works in world space, so uNormalMatrix has to bring normals into that space too.
    // Without lighting the vertex colours pass through unchanged.
    s += "  vec3 worldPosition = (uWorld * vec4(position.xyz, 1.0)).xyz;\n"
         "  vec4 litDiffuse, litSpecular;\n"
         "  Light(worldPosition, uNormalMatrix * normal, diffuse, specular, litDiffuse, litSpecular);\n"
         "  diffuse = litDiffuse;\n"
         "  specular = litSpecular;\n";
  }
  // Colours leave on a 0 to 255 scale, which the next stage must expect. They are not clamped, so
  // 1.5 leaves as 382.5.
  s += "  vDiffuse = diffuse * 255.0;\n  vSpecular = specular * 255.0;\n";
  bool cameraSpace = false;
  for (int t = 0; t < shape.stageCount; ++t) cameraSpace |= shape.stages[t].texGen != D3DTSS_TCI_PASSTHRU;
  // Fog reads cameraPosition as well, so this condition must cover each use below.
  if (cameraSpace || shape.fogMode) s += "  vec3 cameraPosition = (uWorldView * vec4(position.xyz, 1.0)).xyz;\n";
  if (cameraSpace) {
    s += "  vec3 cameraNormal = uViewNormal * normal;\n";
    if (shape.normalise) s += "  cameraNormal = Norm(cameraNormal);\n";
  }
  for (int t = 0; t < shape.stageCount; ++t) {
    const GlFixedShape::Stage& st = shape.stages[t];
    const std::string n = FixedInt(t);
    // The braces give each stage its own scope, so names such as t and view can repeat from stage
    // to stage.
    s += "  {\n    vec4 in" + n + ";\n";
    switch (st.texGen) {
      case D3DTSS_TCI_CAMERASPACENORMAL: s += "    in" + n + " = vec4(cameraNormal, 1.0);\n"; break;
      case D3DTSS_TCI_CAMERASPACEPOSITION: s += "    in" + n + " = vec4(cameraPosition, 1.0);\n"; break;
      case D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR:
        // The view direction reflected about the normal.
        s += std::string("    vec3 view = ") + (shape.localViewer ? "Norm(cameraPosition)" : "vec3(0.0, 0.0, 1.0)") +
             ";\n    in" + n + " = vec4(view - 2.0 * dot(cameraNormal, view) * cameraNormal, 1.0);\n";
        break;
      default: {
        // The set padded with 1 after its last component.
        const std::string a = "aTex" + FixedInt(st.set & 7);
        // A two-component set becomes (u, v, 1, 0), so the third column of the texture matrix acts
        // as a translation.
        switch (st.inputSize) {
          case 0: s += "    in" + n + " = vec4(0.0, 0.0, 1.0, 0.0);\n"; break;
          case 1: s += "    in" + n + " = vec4(" + a + ".x, 1.0, 0.0, 0.0);\n"; break;
          case 2: s += "    in" + n + " = vec4(" + a + ".xy, 1.0, 0.0);\n"; break;
          case 3: s += "    in" + n + " = vec4(" + a + ".xyz, 1.0);\n"; break;
          default: s += "    in" + n + " = " + a + ";\n"; break;
        }
        break;
      }
    }
    // Count is the number of components kept after the matrix; the rest are zeroed. When
    // projected, the last kept one also goes into w as the divisor: with count 3, w is t.z. Any
    // other count skips the matrix and sets w to 1.
    if (st.count >= 1 && st.count <= 4) {
      s += "    vec4 t = uTexMatrix[" + n + "] * in" + n + ";\n";
      for (int c = st.count; c < 4; ++c) s += std::string("    t.") + "xyzw"[c] + " = 0.0;\n";
      const std::string q = st.projected ? std::string("t.") + "xyzw"[st.count - 1] : "1.0";
      s += "    vTex" + n + " = vec4(t.xyz, " + q + ");\n";
    } else {
      s += "    vTex" + n + " = vec4(in" + n + ".xyz, 1.0);\n";
    }
    s += "  }\n";
  }
  // Replaces the specular alpha written earlier, so it must come after that line. The distance is
  // camera-space z, not the straight-line distance to the eye.
  if (shape.fogMode) s += "  vSpecular.a = Fog(cameraPosition.z) * 255.0;\n";
  s += "}\n";
  return s;
}

}  // namespace d3d9::detail
