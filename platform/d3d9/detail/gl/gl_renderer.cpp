#include "platform/d3d9/detail/gl/gl_renderer.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/d3d9/detail/gl/gl_program.h"
#include "platform/os/log.h"

namespace d3d9::detail {

// ---------------------------------------------------------------------------
// Display and contexts

namespace {

// The surfaceless display is opened once a process and kept: terminating
// it would end every context made on it.
EGLDisplay SurfacelessDisplay(std::string* reason) {
  static std::once_flag once;
  static EGLDisplay display = EGL_NO_DISPLAY;
  static std::string failure;
  std::call_once(once, [] {
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!clientExtensions || !std::strstr(clientExtensions, "EGL_MESA_platform_surfaceless") ||
        !std::strstr(clientExtensions, "EGL_EXT_platform_base")) {
      failure = "EGL has no surfaceless platform";
      return;
    }
    EGLDisplay candidate = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (candidate == EGL_NO_DISPLAY || !eglInitialize(candidate, &major, &minor)) {
      failure = "EGL surfaceless display cannot be initialised";
      return;
    }
    if (!epoxy_has_egl_extension(candidate, "EGL_KHR_surfaceless_context") ||
        !epoxy_has_egl_extension(candidate, "EGL_KHR_no_config_context")) {
      failure = "EGL lacks surfaceless or configless contexts";
      return;
    }
    display = candidate;
  });
  if (display == EGL_NO_DISPLAY && reason) *reason = failure;
  return display;
}

[[maybe_unused]] void GLAPIENTRY DebugMessage(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                             const void*) {
  if (type == GL_DEBUG_TYPE_ERROR || severity == GL_DEBUG_SEVERITY_HIGH)
    PC_LOG(Error, "d3d9", "GL: %s", message);
}

EGLContext MakeContext(EGLDisplay display, std::string* reason) {
  if (!eglBindAPI(EGL_OPENGL_API)) {
    *reason = "EGL cannot bind desktop OpenGL";
    return EGL_NO_CONTEXT;
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                               4,
                               EGL_CONTEXT_MINOR_VERSION,
                               5,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK,
                               EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_CONTEXT_OPENGL_DEBUG,
                               PLAYCORE_CHECK_BUILD ? EGL_TRUE : EGL_FALSE,
                               EGL_NONE};
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) *reason = "no OpenGL 4.5 core context";
  return context;
}

GLenum CompareFunc(std::uint32_t func) {
  return func >= D3DCMP_NEVER && func <= D3DCMP_ALWAYS ? GL_NEVER + (func - D3DCMP_NEVER) : GL_ALWAYS;
}

GLenum StencilOp(std::uint32_t op) {
  switch (op) {
    case D3DSTENCILOP_ZERO: return GL_ZERO;
    case D3DSTENCILOP_REPLACE: return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT: return GL_INCR;
    case D3DSTENCILOP_DECRSAT: return GL_DECR;
    case D3DSTENCILOP_INVERT: return GL_INVERT;
    case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
  }
}

GLenum BlendFactor(std::uint32_t factor) {
  switch (factor) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
  }
}

GLenum BlendEquation(std::uint32_t op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

GLenum AddressMode(std::uint32_t mode) {
  switch (mode) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return GL_MIRROR_CLAMP_TO_EDGE;
    default: return GL_REPEAT;
  }
}

void ColourFloats(std::uint32_t argb, float out[4]) {
  out[0] = ((argb >> 16) & 0xFF) / 255.0f;
  out[1] = ((argb >> 8) & 0xFF) / 255.0f;
  out[2] = (argb & 0xFF) / 255.0f;
  out[3] = (argb >> 24) / 255.0f;
}

// Interleaved depth and stencil as GL_FLOAT_32_UNSIGNED_INT_24_8_REV holds them.
struct DepthStencilTexel {
  float depth;
  std::uint32_t stencil;
};
static_assert(sizeof(DepthStencilTexel) == 8);

}  // namespace

const GlAdapterInfo& ProbeGlAdapter() {
  static std::once_flag once;
  static GlAdapterInfo info;
  std::call_once(once, [] {
    EGLDisplay display = SurfacelessDisplay(&info.reason);
    if (display == EGL_NO_DISPLAY) return;
    EGLContext context = MakeContext(display, &info.reason);
    if (context == EGL_NO_CONTEXT) return;
    EGLContext previous = eglGetCurrentContext();
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
      info.reason = "the OpenGL context cannot be made current";
      eglDestroyContext(display, context);
      return;
    }
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &info.maxTextureSize);
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &info.textureUnits);
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    info.renderer = renderer ? renderer : "unknown";
    if (epoxy_gl_version() < 45) info.reason = "the context is below OpenGL 4.5";
    else info.available = true;
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, previous);
    eglDestroyContext(display, context);
  });
  return info;
}

bool GlAdapterSuits(const D3DCAPS9& caps, std::string* reason) {
  const GlAdapterInfo& info = ProbeGlAdapter();
  std::string why;
  if (!info.available) why = info.reason;
  else if (static_cast<DWORD>(info.maxTextureSize) < std::max(caps.MaxTextureWidth, caps.MaxTextureHeight))
    why = "textures are limited to " + std::to_string(info.maxTextureSize) + " texels";
  else if (static_cast<DWORD>(info.textureUnits) < caps.MaxSimultaneousTextures)
    why = "too few texture units";
  if (reason) *reason = why;
  return why.empty();
}

// ---------------------------------------------------------------------------
// The renderer's GL objects

struct GlRenderer::State {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  bool multithreaded = false;

  // A surface held in a texture (colour RGBA8, or depth 32F with stencil 8),
  // and the content stamp of the surface the texture matches.
  struct Held {
    GLuint texture = 0;
    std::uint64_t stamp = 0;
    std::uint64_t version = 1;  // counts draws and clears into the texture
    bool depth = false;
  };
  std::unordered_map<Surface*, Held> held;
  // Sampled textures, keyed by their first level's surface.
  struct Sampled {
    GLuint texture = 0;
    std::vector<std::uint64_t> stamps;    // per level: the surface's content stamp
    std::vector<std::uint64_t> versions;  // per level: the held texture's version copied
    std::uint64_t paletteStamp = 0;
    GLsizei width = 0, height = 0, levels = 0;
  };
  std::unordered_map<Surface*, Sampled> sampled;
  struct PairHash {
    std::size_t operator()(const std::pair<GLuint, GLuint>& p) const {
      return (static_cast<std::size_t>(p.first) << 32) ^ p.second;
    }
  };
  std::unordered_map<std::pair<GLuint, GLuint>, GLuint, PairHash> framebuffers;
  std::unordered_map<GlProgramKey, GLuint, GlProgramKeyHash> programs;
  std::unordered_set<std::size_t> failedPrograms;

  GLuint vertexArray = 0;
  GLuint vertexBuffer = 0, indexBuffer = 0;
  GLsizeiptr vertexCapacity = 0, indexCapacity = 0;

  // The draw Begin set up.
  PixelPipeline pipeline;
  Surface* colour = nullptr;
  Surface* depth = nullptr;
  GLuint program = 0;
  bool ready = false;
  std::vector<std::uint32_t> indices;

  void MakeCurrent() {
    if (eglGetCurrentContext() != context) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
  }
  void LetGo() {
    if (multithreaded) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }

  Held& Hold(Surface* surface);
  void Upload(Surface* surface, Held& held);
  void Download(Surface* surface, Held& held);
  GLuint Framebuffer(GLuint colourTexture, GLuint depthTexture);
  GLuint Program(const GlProgramKey& key);
  bool BindTexture(int stage, const GlStageTexture& source, const SamplerSetup& sampler, const PALETTEENTRY* palette,
                   std::uint64_t paletteStamp, SurfaceMirror* mirror);
  void ForgetSurface(Surface* surface);
};

GlRenderer::State::Held& GlRenderer::State::Hold(Surface* surface) {
  auto found = held.find(surface);
  if (found != held.end()) return found->second;
  Held entry;
  entry.depth = surface->IsDepth();
  glCreateTextures(GL_TEXTURE_2D, 1, &entry.texture);
  glTextureStorage2D(entry.texture, 1, entry.depth ? GL_DEPTH32F_STENCIL8 : GL_RGBA8,
                     static_cast<GLsizei>(surface->Width()), static_cast<GLsizei>(surface->Height()));
  glTextureParameteri(entry.texture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(entry.texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  entry.stamp = 0;  // never matches: the first use uploads
  return held.emplace(surface, entry).first->second;
}

void GlRenderer::State::Upload(Surface* surface, Held& entry) {
  const GLsizei w = static_cast<GLsizei>(surface->Width()), h = static_cast<GLsizei>(surface->Height());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (entry.depth) {
    // Reading through Depth and Stencil counts as a change: take the stamp after.
    const float* depthPlane = surface->Depth();
    const std::uint8_t* stencilPlane = surface->Stencil();
    std::vector<DepthStencilTexel> texels(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < texels.size(); ++i)
      texels[i] = {depthPlane[i], stencilPlane ? stencilPlane[i] : 0u};
    glTextureSubImage2D(entry.texture, 0, 0, 0, w, h, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV,
                        texels.data());
  } else {
    glTextureSubImage2D(entry.texture, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, surface->ColourForRead());
  }
  entry.stamp = surface->ContentStamp();
}

void GlRenderer::State::Download(Surface* surface, Held& entry) {
  const GLsizei w = static_cast<GLsizei>(surface->Width()), h = static_cast<GLsizei>(surface->Height());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  if (entry.depth) {
    std::vector<DepthStencilTexel> texels(pixels);
    glGetTextureImage(entry.texture, 0, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV,
                      static_cast<GLsizei>(pixels * sizeof(DepthStencilTexel)), texels.data());
    float* depthPlane = surface->Depth();
    std::uint8_t* stencilPlane = surface->Stencil();
    for (std::size_t i = 0; i < pixels; ++i) {
      depthPlane[i] = texels[i].depth;
      if (stencilPlane) stencilPlane[i] = static_cast<std::uint8_t>(texels[i].stencil & 0xFF);
    }
  } else {
    glGetTextureImage(entry.texture, 0, GL_BGRA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(pixels * 4),
                      surface->ColourForWrite());
  }
  entry.stamp = surface->ContentStamp();
}

GLuint GlRenderer::State::Framebuffer(GLuint colourTexture, GLuint depthTexture) {
  const auto key = std::make_pair(colourTexture, depthTexture);
  auto found = framebuffers.find(key);
  if (found != framebuffers.end()) return found->second;
  GLuint framebuffer = 0;
  glCreateFramebuffers(1, &framebuffer);
  if (colourTexture) {
    glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, colourTexture, 0);
  } else {
    glNamedFramebufferDrawBuffer(framebuffer, GL_NONE);
  }
  if (depthTexture) glNamedFramebufferTexture(framebuffer, GL_DEPTH_STENCIL_ATTACHMENT, depthTexture, 0);
  const GLenum status = glCheckNamedFramebufferStatus(framebuffer, GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    PC_LOG(Error, "d3d9", "GL framebuffer incomplete (0x%x)", status);
    glDeleteFramebuffers(1, &framebuffer);
    return 0;
  }
  framebuffers.emplace(key, framebuffer);
  return framebuffer;
}

namespace {

GLuint CompileShader(GLenum stage, const std::string& source) {
  GLuint shader = glCreateShader(stage);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
    PC_LOG(Error, "d3d9", "GLSL compile failed: %s\n%s", log, source.c_str());
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

GLuint GlRenderer::State::Program(const GlProgramKey& key) {
  auto found = programs.find(key);
  if (found != programs.end()) return found->second;
  // A program that failed once is logged once and its draws skipped.
  const std::size_t hash = GlProgramKeyHash{}(key);
  if (failedPrograms.count(hash)) return 0;
  GLuint vertex = CompileShader(GL_VERTEX_SHADER, GlVertexSource(key));
  GLuint fragment = vertex ? CompileShader(GL_FRAGMENT_SHADER, GlFragmentSource(key)) : 0;
  GLuint program = 0;
  if (vertex && fragment) {
    program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      char log[2048] = {};
      glGetProgramInfoLog(program, sizeof(log) - 1, nullptr, log);
      PC_LOG(Error, "d3d9", "GLSL link failed: %s", log);
      glDeleteProgram(program);
      program = 0;
    }
  }
  if (vertex) glDeleteShader(vertex);
  if (fragment) glDeleteShader(fragment);
  if (!program) {
    failedPrograms.insert(hash);
    return 0;
  }
  programs.emplace(key, program);
  return program;
}

bool GlRenderer::State::BindTexture(int stage, const GlStageTexture& source, const SamplerSetup& sampler,
                                    const PALETTEENTRY* palette, std::uint64_t paletteStamp, SurfaceMirror* mirror) {
  TextureStorage* texture = source.texture;
  if (!texture || texture->Levels() == 0) return false;
  Surface* top = texture->Level(0, 0);
  if (top->IsDepth()) return false;
  Sampled& entry = sampled[top];
  const GLsizei levels = static_cast<GLsizei>(std::min<UINT>(texture->Levels(), 16));
  if (!entry.texture) {
    // The first level names the texture; a surface drawn here already
    // names this renderer as its mirror.
    if (!top->Mirror()) top->SetMirror(mirror);
    entry.width = static_cast<GLsizei>(top->Width());
    entry.height = static_cast<GLsizei>(top->Height());
    entry.levels = levels;
    entry.stamps.assign(static_cast<std::size_t>(levels), 0);
    entry.versions.assign(static_cast<std::size_t>(levels), 0);
    glCreateTextures(GL_TEXTURE_2D, 1, &entry.texture);
    glTextureStorage2D(entry.texture, levels, GL_RGBA8, entry.width, entry.height);
  }
  const bool palettised = texture->Format() == D3DFMT_P8 || texture->Format() == D3DFMT_A8P8;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  for (GLsizei level = static_cast<GLsizei>(source.firstLevel); level < levels; ++level) {
    Surface* surface = texture->Level(0, static_cast<UINT>(level));
    const std::size_t at = static_cast<std::size_t>(level);
    auto drawn = held.find(surface);
    if (drawn != held.end() && surface->Desc().Format == D3DFMT_A8R8G8B8) {
      // A render target drawn here is copied texture to texture.
      Held& source = drawn->second;
      if (source.stamp != surface->ContentStamp()) {
        Upload(surface, source);
        ++source.version;
      }
      if (entry.versions[at] != source.version) {
        glCopyImageSubData(source.texture, GL_TEXTURE_2D, 0, 0, 0, 0, entry.texture, GL_TEXTURE_2D, level, 0, 0, 0,
                           static_cast<GLsizei>(surface->Width()), static_cast<GLsizei>(surface->Height()), 1);
        entry.versions[at] = source.version;
        entry.stamps[at] = 0;
      }
      continue;
    }
    const bool stale = entry.stamps[at] != surface->ContentStamp() || surface->MirrorNewer() ||
                       (palettised && entry.paletteStamp != paletteStamp);
    if (!stale) continue;
    entry.versions[at] = 0;
    // Every format decodes to A8R8G8B8 as the software device samples it.
    const std::uint32_t* texels = surface->SampleTexels(palette, paletteStamp);
    if (!texels) return false;
    glTextureSubImage2D(entry.texture, level, 0, 0, static_cast<GLsizei>(surface->Width()),
                        static_cast<GLsizei>(surface->Height()), GL_BGRA, GL_UNSIGNED_BYTE, texels);
    entry.stamps[at] = surface->ContentStamp();
  }
  entry.paletteStamp = paletteStamp;

  const GLuint t = entry.texture;
  glTextureParameteri(t, GL_TEXTURE_BASE_LEVEL, static_cast<GLint>(source.firstLevel));
  glTextureParameteri(t, GL_TEXTURE_MAX_LEVEL, levels - 1);
  const bool magLinear = sampler.magFilter >= D3DTEXF_LINEAR;
  const bool minLinear = sampler.minFilter >= D3DTEXF_LINEAR;
  GLenum minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
  if (sampler.mipFilter == D3DTEXF_POINT)
    minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  else if (sampler.mipFilter >= D3DTEXF_LINEAR)
    minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
  glTextureParameteri(t, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
  glTextureParameteri(t, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
  glTextureParameteri(t, GL_TEXTURE_WRAP_S, static_cast<GLint>(AddressMode(sampler.addressU)));
  glTextureParameteri(t, GL_TEXTURE_WRAP_T, static_cast<GLint>(AddressMode(sampler.addressV)));
  float border[4];
  ColourFloats(sampler.border, border);
  glTextureParameterfv(t, GL_TEXTURE_BORDER_COLOR, border);
  glTextureParameterf(t, GL_TEXTURE_LOD_BIAS, sampler.lodBias);
  glBindTextureUnit(static_cast<GLuint>(stage), t);
  return true;
}

void GlRenderer::State::ForgetSurface(Surface* surface) {
  auto found = held.find(surface);
  if (found != held.end()) {
    for (auto it = framebuffers.begin(); it != framebuffers.end();) {
      if (it->first.first == found->second.texture || it->first.second == found->second.texture) {
        glDeleteFramebuffers(1, &it->second);
        it = framebuffers.erase(it);
      } else {
        ++it;
      }
    }
    glDeleteTextures(1, &found->second.texture);
    held.erase(found);
  }
  auto texture = sampled.find(surface);
  if (texture != sampled.end()) {
    glDeleteTextures(1, &texture->second.texture);
    sampled.erase(texture);
  }
}

// ---------------------------------------------------------------------------
// The renderer

GlRenderer::GlRenderer(std::unique_ptr<State> state) : m_state(std::move(state)) {}

std::unique_ptr<GlRenderer> GlRenderer::Create(bool multithreaded, std::string* reason) {
  std::string why;
  EGLDisplay display = SurfacelessDisplay(&why);
  if (display == EGL_NO_DISPLAY) {
    *reason = why;
    return nullptr;
  }
  EGLContext context = MakeContext(display, &why);
  if (context == EGL_NO_CONTEXT) {
    *reason = why;
    return nullptr;
  }
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) || epoxy_gl_version() < 45) {
    *reason = "the OpenGL 4.5 context cannot be made current";
    eglDestroyContext(display, context);
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->display = display;
  state->context = context;
  state->multithreaded = multithreaded;
#if PLAYCORE_CHECK_BUILD
  glEnable(GL_DEBUG_OUTPUT);
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glDebugMessageCallback(DebugMessage, nullptr);
#endif
  // Direct3D's conventions: depth 0..1, the first row on top (positions
  // map row 0 of the screen to row 0 of the target), the first vertex of a
  // flat-shaded triangle gives its colour, no near or far clipping of
  // screen-space triangles (depth clamps as the rasteriser's does).
  glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  glEnable(GL_DEPTH_CLAMP);
  glEnable(GL_SCISSOR_TEST);
  // Clockwise on screen is counter-clockwise in the target's (unflipped)
  // coordinates: the front face.
  glFrontFace(GL_CCW);
  glCreateVertexArrays(1, &state->vertexArray);
  glCreateBuffers(1, &state->vertexBuffer);
  glCreateBuffers(1, &state->indexBuffer);
  const GLuint vao = state->vertexArray;
  glVertexArrayVertexBuffer(vao, 0, state->vertexBuffer, 0, sizeof(RasterVertex));
  glVertexArrayElementBuffer(vao, state->indexBuffer);
  auto attribute = [vao](GLuint location, std::size_t offset) {
    glEnableVertexArrayAttrib(vao, location);
    glVertexArrayAttribFormat(vao, location, 4, GL_FLOAT, GL_FALSE, static_cast<GLuint>(offset));
    glVertexArrayAttribBinding(vao, location, 0);
  };
  attribute(0, offsetof(RasterVertex, x));
  attribute(1, offsetof(RasterVertex, attr) + kAttrDiffuse * sizeof(float));
  attribute(2, offsetof(RasterVertex, attr) + kAttrSpecular * sizeof(float));
  for (UINT s = 0; s < kMaxTextureStages; ++s)
    attribute(3 + s, offsetof(RasterVertex, attr) + (kAttrTex + kAttrTexStride * s) * sizeof(float));
  glBindVertexArray(vao);
  state->LetGo();
  return std::unique_ptr<GlRenderer>(new GlRenderer(std::move(state)));
}

GlRenderer::~GlRenderer() {
  State& s = *m_state;
  s.MakeCurrent();
  // Surfaces that outlive the device keep what was drawn into them.
  std::vector<Surface*> surfaces;
  for (const auto& entry : s.held) surfaces.push_back(entry.first);
  for (const auto& entry : s.sampled) surfaces.push_back(entry.first);
  for (Surface* surface : surfaces) {
    if (surface->Mirror() == this) surface->DetachMirror();
  }
  for (const auto& entry : s.held) glDeleteTextures(1, &entry.second.texture);
  for (const auto& entry : s.sampled) glDeleteTextures(1, &entry.second.texture);
  for (const auto& entry : s.framebuffers) glDeleteFramebuffers(1, &entry.second);
  for (const auto& entry : s.programs) glDeleteProgram(entry.second);
  glDeleteBuffers(1, &s.vertexBuffer);
  glDeleteBuffers(1, &s.indexBuffer);
  glDeleteVertexArrays(1, &s.vertexArray);
  eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(s.display, s.context);
}

std::size_t GlRenderer::ProgramCount() const { return m_state->programs.size(); }

void GlRenderer::Fetch(Surface* surface) {
  State& s = *m_state;
  auto found = s.held.find(surface);
  if (found == s.held.end()) return;
  s.MakeCurrent();
  s.Download(surface, found->second);
  s.LetGo();
}

void GlRenderer::Forget(Surface* surface) {
  State& s = *m_state;
  s.MakeCurrent();
  s.ForgetSurface(surface);
  s.LetGo();
}

void GlRenderer::Begin(const PixelPipeline& pipeline, Surface* colour, Surface* depth, const GlStageTexture* textures,
                       const PALETTEENTRY* palette, std::uint64_t paletteStamp) {
  State& s = *m_state;
  s.ready = false;
  s.pipeline = pipeline;
  s.colour = colour;
  s.depth = depth;
  s.MakeCurrent();
  const PixelPipeline& p = s.pipeline;

  // Textures first: sampling a render target fetches it back, which must
  // happen before the target is taken over below.
  GlProgramKey key = MakeProgramKey(p);
  for (int stage = 0; stage < p.stageCount; ++stage) {
    if (!key.stages[stage].sampled) continue;
    key.stages[stage].sampled =
        s.BindTexture(stage, textures[stage], p.samplers[stage], palette, paletteStamp, this);
  }

  // The target and depth surface, uploaded when written elsewhere since.
  if (colour->Mirror() && colour->Mirror() != this) return;
  State::Held& target = s.Hold(colour);
  colour->SetMirror(this);
  if (target.stamp != colour->ContentStamp()) s.Upload(colour, target);
  GLuint depthTexture = 0;
  if (depth) {
    if (depth->Mirror() && depth->Mirror() != this) return;
    State::Held& held = s.Hold(depth);
    depth->SetMirror(this);
    if (held.stamp != depth->ContentStamp()) s.Upload(depth, held);
    depthTexture = held.texture;
  }
  const GLuint framebuffer = s.Framebuffer(target.texture, depthTexture);
  if (!framebuffer) return;
  s.program = s.Program(key);
  if (!s.program) return;

  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, p.targetWidth, p.targetHeight);
  glScissor(p.clipLeft, p.clipTop, p.clipRight - p.clipLeft, p.clipBottom - p.clipTop);
  glUseProgram(s.program);
  glUniform2f(glGetUniformLocation(s.program, "uScale"), 2.0f / static_cast<float>(p.targetWidth),
              2.0f / static_cast<float>(p.targetHeight));
  auto bytes = [](std::uint32_t argb) {
    return std::array<GLint, 4>{static_cast<GLint>((argb >> 16) & 0xFF), static_cast<GLint>((argb >> 8) & 0xFF),
                                static_cast<GLint>(argb & 0xFF), static_cast<GLint>(argb >> 24)};
  };
  const auto factor = bytes(p.textureFactor), fog = bytes(p.fogColour);
  glUniform4iv(glGetUniformLocation(s.program, "uFactor"), 1, factor.data());
  glUniform4iv(glGetUniformLocation(s.program, "uFogColour"), 1, fog.data());
  glUniform1i(glGetUniformLocation(s.program, "uAlphaRef"), static_cast<GLint>(p.alphaRef & 0xFF));

  // Depth and stencil: the stencil test needs the depth test on to run.
  if (depth && (p.depthTest || p.stencilTest)) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(p.depthTest ? CompareFunc(p.depthFunc) : GL_ALWAYS);
    glDepthMask(p.depthWrite ? GL_TRUE : GL_FALSE);
  } else {
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
  }
  if (depth && p.stencilTest) {
    glEnable(GL_STENCIL_TEST);
    const GLint ref = static_cast<GLint>(p.stencilRef);
    glStencilFuncSeparate(GL_FRONT, CompareFunc(p.stencilFront.func), ref, p.stencilMask);
    glStencilFuncSeparate(GL_BACK, CompareFunc(p.stencilBack.func), ref, p.stencilMask);
    glStencilOpSeparate(GL_FRONT, StencilOp(p.stencilFront.fail), StencilOp(p.stencilFront.depthFail),
                        StencilOp(p.stencilFront.pass));
    glStencilOpSeparate(GL_BACK, StencilOp(p.stencilBack.fail), StencilOp(p.stencilBack.depthFail),
                        StencilOp(p.stencilBack.pass));
    glStencilMask(p.stencilWriteMask);
  } else {
    glDisable(GL_STENCIL_TEST);
  }
  if (p.blend) {
    glEnable(GL_BLEND);
    glBlendFunc(BlendFactor(p.srcBlend), BlendFactor(p.destBlend));
    glBlendEquation(BlendEquation(p.blendOp));
    float constant[4];
    ColourFloats(p.blendFactor, constant);
    glBlendColor(constant[0], constant[1], constant[2], constant[3]);
  } else {
    glDisable(GL_BLEND);
  }
  const std::uint32_t mask = p.colourWriteMask;
  glColorMask((mask & 0x00FF0000u) != 0, (mask & 0x0000FF00u) != 0, (mask & 0x000000FFu) != 0,
              (mask & 0xFF000000u) != 0);
  s.ready = true;
}

void GlRenderer::Run(const std::vector<RasterVertex>& vertices, const std::vector<RasterTriangle>& triangles) {
  State& s = *m_state;
  if (!s.ready || vertices.empty() || triangles.empty()) {
    s.LetGo();
    return;
  }
  const GLsizeiptr vertexBytes = static_cast<GLsizeiptr>(vertices.size() * sizeof(RasterVertex));
  if (vertexBytes > s.vertexCapacity) {
    s.vertexCapacity = std::max<GLsizeiptr>(vertexBytes, 2 * s.vertexCapacity);
    glNamedBufferData(s.vertexBuffer, s.vertexCapacity, nullptr, GL_STREAM_DRAW);
  } else {
    // Orphan the old contents: the previous draw may still read them.
    glInvalidateBufferData(s.vertexBuffer);
  }
  glNamedBufferSubData(s.vertexBuffer, 0, vertexBytes, vertices.data());
  s.indices.clear();
  s.indices.reserve(triangles.size() * 3);
  for (const RasterTriangle& t : triangles) {
    s.indices.push_back(t.a);
    s.indices.push_back(t.b);
    s.indices.push_back(t.c);
  }
  const GLsizeiptr indexBytes = static_cast<GLsizeiptr>(s.indices.size() * sizeof(std::uint32_t));
  if (indexBytes > s.indexCapacity) {
    s.indexCapacity = std::max<GLsizeiptr>(indexBytes, 2 * s.indexCapacity);
    glNamedBufferData(s.indexBuffer, s.indexCapacity, nullptr, GL_STREAM_DRAW);
  } else {
    glInvalidateBufferData(s.indexBuffer);
  }
  glNamedBufferSubData(s.indexBuffer, 0, indexBytes, s.indices.data());

  // Runs of triangles with one cull mode, in order. Positive area (clockwise
  // on screen) is GL's front face here.
  std::size_t first = 0;
  while (first < triangles.size()) {
    std::size_t last = first + 1;
    while (last < triangles.size() && triangles[last].cullMode == triangles[first].cullMode) ++last;
    switch (triangles[first].cullMode) {
      case D3DCULL_CW:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
        break;
      case D3DCULL_CCW:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        break;
      default: glDisable(GL_CULL_FACE); break;
    }
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(3 * (last - first)), GL_UNSIGNED_INT,
                   reinterpret_cast<const void*>(first * 3 * sizeof(std::uint32_t)));
    first = last;
  }
  s.colour->MirrorWritten();
  ++s.held[s.colour].version;
  if (s.depth && (s.pipeline.depthWrite || s.pipeline.stencilTest)) {
    s.depth->MirrorWritten();
    ++s.held[s.depth].version;
  }
  s.LetGo();
}

bool GlRenderer::Clear(Surface* colour, Surface* depth, const std::vector<RECT>& rects, DWORD flags,
                       D3DCOLOR colourValue, float z, DWORD stencil) {
  State& s = *m_state;
  // Only surfaces already held here are cleared here; others are filled in
  // their own memory and uploaded at their first draw.
  const bool target = (flags & D3DCLEAR_TARGET) && colour && s.held.count(colour);
  const bool depthStencil = (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && depth && s.held.count(depth);
  if (((flags & D3DCLEAR_TARGET) && !target) ||
      ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depthStencil))
    return false;
  s.MakeCurrent();
  State::Held* colourHeld = target ? &s.held[colour] : nullptr;
  State::Held* depthHeld = depthStencil ? &s.held[depth] : nullptr;
  if (colourHeld && colourHeld->stamp != colour->ContentStamp()) s.Upload(colour, *colourHeld);
  if (depthHeld && depthHeld->stamp != depth->ContentStamp()) s.Upload(depth, *depthHeld);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glStencilMask(0xFF);
  float rgba[4];
  ColourFloats(colourValue, rgba);
  const GLint stencilValue = static_cast<GLint>(stencil & 0xFF);
  auto clearIn = [&](GLuint framebuffer) {
    for (const RECT& r : rects) {
      glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
      if (colourHeld && framebuffer) glClearNamedFramebufferfv(framebuffer, GL_COLOR, 0, rgba);
      if (depthHeld && framebuffer) {
        if ((flags & D3DCLEAR_ZBUFFER) && (flags & D3DCLEAR_STENCIL))
          glClearNamedFramebufferfi(framebuffer, GL_DEPTH_STENCIL, 0, z, stencilValue);
        else if (flags & D3DCLEAR_ZBUFFER)
          glClearNamedFramebufferfv(framebuffer, GL_DEPTH, 0, &z);
        else
          glClearNamedFramebufferiv(framebuffer, GL_STENCIL, 0, &stencilValue);
      }
    }
  };
  clearIn(s.Framebuffer(colourHeld ? colourHeld->texture : 0, depthHeld ? depthHeld->texture : 0));
  if (colourHeld) {
    colour->MirrorWritten();
    ++colourHeld->version;
  }
  if (depthHeld) {
    depth->MirrorWritten();
    ++depthHeld->version;
  }
  s.LetGo();
  return true;
}

}  // namespace d3d9::detail
