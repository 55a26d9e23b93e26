#include "platform/d3d9/detail/gl/gl_renderer.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/d3d9/detail/gl/gl_program.h"
#include "platform/d3d9/detail/gl/gl_shader_writer.h"
#include "platform/d3d9/detail/gl/queued_call.h"
#include "platform/d3d9/detail/pixel_shader.h"
#include "platform/os/log.h"
#include "platform/os/system.h"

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

// The X11 display of windowed devices, opened once a process on a connection
// of EGL's own (the window system's connection stays the platform thread's).
EGLDisplay X11Display(std::string* reason) {
  static std::once_flag once;
  static EGLDisplay display = EGL_NO_DISPLAY;
  static std::string failure;
  std::call_once(once, [] {
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!clientExtensions || !std::strstr(clientExtensions, "EGL_EXT_platform_base") ||
        (!std::strstr(clientExtensions, "EGL_KHR_platform_x11") && !std::strstr(clientExtensions, "EGL_EXT_platform_x11"))) {
      failure = "EGL has no X11 platform";
      return;
    }
    EGLDisplay candidate = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (candidate == EGL_NO_DISPLAY || !eglInitialize(candidate, &major, &minor)) {
      failure = "EGL cannot open the X11 display";
      return;
    }
    if (!epoxy_has_egl_extension(candidate, "EGL_KHR_surfaceless_context") ||
        !epoxy_has_egl_extension(candidate, "EGL_KHR_no_config_context")) {
      failure = "EGL on X11 lacks surfaceless or configless contexts";
      return;
    }
    display = candidate;
  });
  if (display == EGL_NO_DISPLAY && reason) *reason = failure;
  return display;
}

// A window surface on an X11 window: the first 8-bit RGB configuration
// whose visual suits the window's.
EGLSurface WindowSurface(EGLDisplay display, std::uintptr_t x11Window, std::string* reason) {
  const EGLint wanted[] = {EGL_RED_SIZE,        8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_SURFACE_TYPE, EGL_WINDOW_BIT,
                           EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLint count = 0;
  if (!eglChooseConfig(display, wanted, nullptr, 0, &count) || count <= 0) {
    *reason = "no window configuration";
    return EGL_NO_SURFACE;
  }
  std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
  eglChooseConfig(display, wanted, configs.data(), count, &count);
  // The X11 platform takes a pointer to the window id.
  unsigned long window = static_cast<unsigned long>(x11Window);
  for (EGLint i = 0; i < count; ++i) {
    EGLSurface surface = eglCreatePlatformWindowSurfaceEXT(display, configs[static_cast<std::size_t>(i)], &window, nullptr);
    if (surface != EGL_NO_SURFACE) return surface;
  }
  *reason = "no configuration suits the window (EGL error 0x" + std::to_string(eglGetError()) + ")";
  return EGL_NO_SURFACE;
}

[[maybe_unused]] void GLAPIENTRY DebugMessage(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                             const void*) {
  if (type == GL_DEBUG_TYPE_ERROR) PC_LOG(Error, "d3d9", "GL: %s", message);
  else if (severity == GL_DEBUG_SEVERITY_HIGH) PC_LOG(Warn, "d3d9", "GL: %s", message);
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

// A filter that blends texels (the device treats anisotropic as linear).
bool LinearFilter(std::uint32_t filter) { return filter == D3DTEXF_LINEAR || filter == D3DTEXF_ANISOTROPIC; }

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

// The S3TC format keeping a block-compressed texture's blocks as they are
// (0 for other formats). Direct3D's DXT1 has the transparent-black mode;
// DXT2 and DXT4 are sampled as DXT3 and DXT5 are, unscaled.
GLenum S3tcFormat(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_DXT1: return GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3: return GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
    case D3DFMT_DXT4:
    case D3DFMT_DXT5: return GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    default: return 0;
  }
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

// A queued Begin's textures, found as GL holds them: each sampled stage's
// first level (null: the stage samples nothing) and level count.
struct GlRenderer::KnownBegin {
  Surface* tops[kMaxTextureStages] = {};
  GLsizei levels[kMaxTextureStages] = {};
};

namespace {
// A piece of GL state as last set, when known: Set answers whether the
// call that sets it must be made.
template <class T>
struct Known {
  T value{};
  bool known = false;
  bool Set(const T& wanted) {
    if (known && value == wanted) return false;
    value = wanted;
    known = true;
    return true;
  }
  void Forget() { known = false; }
};

// The uniforms the device sets, by the names its programs give them.
enum Uniform : int {
  kUFactor, kUFogColour, kUAlphaRef, kUSampler, kULodBias, kUProjected, kUViewportEdge, kUClipColumns,
  kUPsConstants, kUPsMaxValue, kUScale, kUC, kUI, kUB, kUClipScale, kUClipOffset,
  kUWvp, kUWorld, kUWorldView, kUNormalMatrix, kUViewNormal, kUMatDiffuse, kUMatAmbient, kUMatSpecular,
  kUMatEmissive, kUMatPower, kUGlobalAmbient, kUEye, kULightCount, kULightType, kULightPosition,
  kULightDirection, kULightDiffuse, kULightSpecular, kULightAmbient, kULightRange, kULightCone, kUFog,
  kUTexMatrix, kUniformCount
};
// Every field of a fixed-function shape that shapes its program, as bytes.
using FixedShapeBytes = std::array<std::uint8_t, 16 + 8 * kMaxTextureStages>;

constexpr const char* kUniformNames[kUniformCount] = {
    "uFactor", "uFogColour", "uAlphaRef", "uSampler", "uLodBias", "uProjected", "uViewportEdge", "uClipColumns",
    "uPsConstants", "uPsMaxValue", "uScale", "uC", "uI", "uB", "uClipScale", "uClipOffset",
    "uWvp", "uWorld", "uWorldView", "uNormalMatrix", "uViewNormal", "uMatDiffuse", "uMatAmbient", "uMatSpecular",
    "uMatEmissive", "uMatPower", "uGlobalAmbient", "uEye", "uLightCount", "uLightType", "uLightPosition",
    "uLightDirection", "uLightDiffuse", "uLightSpecular", "uLightAmbient", "uLightRange", "uLightCone", "uFog",
    "uTexMatrix"};
}  // namespace

struct GlRenderer::State {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  // Presentation through the device window, when it has a native window
  // EGL can draw on; otherwise the surface is none and frames go through
  // the window's pixels.
  EGLSurface surface = EGL_NO_SURFACE;
  os::WindowHandle window = nullptr;
  std::uintptr_t nativeWindow = 0;
  EGLint swapInterval = -1;  // as last set on the surface
  bool s3tc = false;         // block-compressed textures stay compressed
  std::vector<std::uint32_t> windowFrame;  // the last frame shown, when kept for tests
  int windowFrameWidth = 0, windowFrameHeight = 0;
  // A depth surface's texels on their way up or down, kept from one use to
  // the next: a fresh vector of a full-screen surface's size costs its pages
  // each time (a fault and a clear for each).
  std::vector<DepthStencilTexel> depthStaging;
  // The plane copy done here (StretchRect), its program made at its first
  // use, and the surfaces read back so far.
  GLuint copyProgram = 0;
  GLuint copyArray = 0;
  bool copyFailed = false;
  std::size_t readBacks = 0;

  // A surface held in a texture (colour RGBA8, or depth 32F), and the
  // content stamp of the surface the texture matches. A depth texture takes
  // a stencil (32F with stencil 8) only once one is used: a draw that tests
  // it, a clear to a value other than 0 or an upload of a stencil that is
  // not all 0. Until then every stencil value is 0, and llvmpipe tests a
  // depth-only texture faster (its combined format costs small triangles a
  // fifth more).
  struct Held {
    GLuint texture = 0;
    std::uint64_t stamp = 0;
    std::uint64_t version = 1;  // counts draws and clears into the texture
    bool depth = false;
    bool stencil = false;  // a depth texture with its stencil
  };
  std::unordered_map<Surface*, Held> held;
  // Sampled textures, keyed by their first level's surface.
  struct Sampled {
    GLuint texture = 0;
    std::vector<std::uint64_t> stamps;    // per level: the surface's content stamp
    std::vector<std::uint64_t> versions;  // per level: the held texture's version copied
    std::uint64_t paletteStamp = 0;
    GLsizei width = 0, height = 0, levels = 0;
    GLenum compressed = 0;  // the S3TC format its blocks are kept in, 0 when decoded
    // The sampling parameters last set on the texture (its name first).
    Known<std::array<GLint, 8>> sampling;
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
  // Texture stages whose coordinates vertexArray reads: a draw's vertices
  // go up with only the stages its program reads.
  int vertexStages = static_cast<int>(kMaxTextureStages);
  // Each draw's vertices and indices go after the previous draw's in
  // streaming buffers mapped once for good: a map and unmap per draw made
  // llvmpipe take every write to a buffer for a change of textures, and
  // re-check and copy its whole fragment state (33 KB) at each draw. A full
  // buffer starts again at its beginning; before a range is written again,
  // the draws that read it last must be done, which a fence set every
  // quarter of the buffer tells. A buffer is made anew only to grow.
  struct Streamed {
    GLuint buffer = 0;
    std::uint64_t store = 0;  // names this buffer's store among all streams' (names of deleted buffers come back)
    GLsizeiptr capacity = 0, used = 0;
    unsigned char* base = nullptr;  // null: the map failed, writes go through glNamedBufferSubData
    std::uint64_t passed = 0;       // bytes gone by since the store was made
    std::uint64_t free = 0;         // what was written before this many bytes is read by no pending draw
    std::deque<std::pair<std::uint64_t, GLsync>> fences;  // set when `passed` was .first
  };
  Streamed vertexStream, indexStream;
  static void Grow(Streamed& stream, GLsizeiptr capacity);
  static void Release(Streamed& stream);
  // Reserves `bytes` of `stream` where no pending draw reads, has
  // `write(void* to)` fill them and answers their offset (a multiple of 64).
  template <class Write>
  static GLintptr StreamInto(Streamed& stream, GLsizeiptr bytes, Write&& write) {
    constexpr GLsizeiptr kAlign = 64, kLeast = GLsizeiptr{4} << 20;
    // Room for two such draws in a row.
    if (bytes > stream.capacity || !stream.buffer)
      Grow(stream, std::max({2 * stream.capacity, kLeast, 2 * (bytes + kAlign)}));
    if (bytes == 0) return 0;
    GLintptr at = (stream.used + kAlign - 1) / kAlign * kAlign;
    std::uint64_t from = stream.passed + static_cast<std::uint64_t>(at - stream.used);
    if (at + bytes > stream.capacity) {
      from += static_cast<std::uint64_t>(stream.capacity - at);
      at = 0;
    }
    const std::uint64_t end = from + static_cast<std::uint64_t>(bytes);
    if (stream.base && end > static_cast<std::uint64_t>(stream.capacity) + stream.free)
      AwaitReaders(stream, end - static_cast<std::uint64_t>(stream.capacity));
    if (stream.fences.empty() || from >= stream.fences.back().first + static_cast<std::uint64_t>(stream.capacity / 4))
      stream.fences.emplace_back(from, glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
    stream.used = at + bytes;
    stream.passed = end;
    if (stream.base) {
      write(stream.base + at);
    } else {
      static thread_local std::vector<unsigned char> staging;
      staging.resize(static_cast<std::size_t>(bytes));
      write(staging.data());
      glNamedBufferSubData(stream.buffer, at, bytes, staging.data());
    }
    return at;
  }
  // Waits until every draw that read what was written before `passed` is done.
  static void AwaitReaders(Streamed& stream, std::uint64_t passed);
  static GLintptr StreamInto(Streamed& stream, const void* data, GLsizeiptr bytes) {
    return StreamInto(stream, bytes,
                      [data, bytes](void* to) { std::memcpy(to, data, static_cast<std::size_t>(bytes)); });
  }
  // Indices into the index stream; a new store is bound to every vertex array.
  GLintptr StreamIndices(const void* data, GLsizeiptr bytes);

  // Shaded draws: their own vertex array, one streaming buffer a stream,
  // and the programs of each shader with each pixel stage.
  GLuint shaderArray = 0;
  Streamed streams[kMaxStreams];
  struct ShaderProgramEntry {
    std::shared_ptr<const ShaderProgram> shader;  // kept so that its address names it alone
    GlProgramKey pixel;
    GLuint program = 0;
    std::uint32_t constantsRead = 0;  // float constant registers the shader reads, from 0
  };
  std::map<std::tuple<const ShaderProgram*, std::size_t, std::uint64_t>, ShaderProgramEntry> shaderPrograms;
  // Shaders with no GLSL form, kept so that their addresses name them alone.
  std::map<const ShaderProgram*, std::shared_ptr<const ShaderProgram>> untranslatable;
  std::set<std::string> refusalsLogged;  // reasons of the vertex shaders refused at creation
  struct FixedProgramEntry {
    GlProgramKey pixel;
    GLuint program = 0;
  };
  // Keyed by the shape (as bytes) and the pixel stage's key hash.
  std::map<std::pair<FixedShapeBytes, std::size_t>, FixedProgramEntry> fixedPrograms;
  // Pre-transformed draws read from the callers' streams: their vertex
  // array, the attribute formats it was last given (location 0 position, 1
  // diffuse, 2 specular, 3 + s stage s; type 0xFF for a location disabled)
  // and a program for each layout with each pixel stage.
  GLuint pretransformedArray = 0;
  struct PretransformedFormat {
    BYTE type = 0xFF;
    UINT stream = 0, offset = 0;
    bool operator==(const PretransformedFormat&) const = default;
  };
  std::array<PretransformedFormat, 3 + kMaxTextureStages> pretransformedFormats{};
  std::map<std::pair<std::uint64_t, std::size_t>, FixedProgramEntry> pretransformedPrograms;
  // The program `programs` keeps under `cacheKey` for the pixel stage Begin
  // set up, linked at its first use (its vertex stage's source made only
  // then); 0 when it failed to link.
  template <class Key, class VertexSource>
  GLuint CachedProgram(std::map<Key, FixedProgramEntry>& programs, const Key& cacheKey, VertexSource&& vertexSource,
                       bool clipDistances);
  GlProgramKey key;  // of the draw Begin set up
  // The draw Begin set up may take a plain program where its vertices
  // share one w (no pixel shader, cube, projected stage or alpha test).
  bool plainable = false;
  // Sampler objects of the plain programs' stages, and the stages they are
  // bound to now (exact programs read the textures' own filters).
  GLuint plainSamplers[kMaxTextureStages] = {};
  std::uint32_t plainSamplersBound = 0;
  GLsizei stageLevels[kMaxTextureStages] = {};  // levels each bound stage samples
  // Pixel shaders programs were made for, kept so that their addresses
  // name them alone.
  std::map<const ShaderProgram*, std::shared_ptr<const ShaderProgram>> pixelShaders;

  // The draw Begin set up, with its pixel shader's constants as they were
  // then (the device's own set-up changes with the next draw).
  PixelPipeline pipeline;
  PixelShaderSetup pixelShader;
  Surface* colour = nullptr;
  Surface* depth = nullptr;
  GLuint program = 0;
  bool ready = false;
  std::vector<std::uint32_t> indices;

  // What the context holds of the state draws set, so that each draw makes
  // only the calls that change something (every call costs the driver's
  // validation, changed or not). Whatever changes this state elsewhere
  // (clears, Present, deleting the objects named) forgets what it changed,
  // and the next draw sets it again.
  struct Shadow {
    Known<GLuint> drawFramebuffer, program, vertexArray;
    Known<std::array<GLint, 4>> viewport, scissor;
    Known<bool> scissorTest, depthTest, depthMask, stencilTest, blend, cullFace, clipDistances;
    Known<GLenum> depthFunc, cullSide;
    Known<std::array<GLint, 10>> stencil;  // functions, reference, mask, operations
    Known<GLuint> stencilWriteMask;
    Known<std::array<GLenum, 3>> blendFunc;  // source, destination, equation
    Known<std::array<float, 4>> blendColour;
    Known<std::uint32_t> colourMask;
    Known<GLuint> textures[kMaxTextureStages];
    Known<std::array<GLint, 5>> plainSampling[kMaxTextureStages];
    // The shaded draws' vertex array: each attribute's format and buffer
    // binding (enabled or not), each stream's buffer range.
    struct Attribute {
      bool enabled = false;
      Known<std::array<GLint, 5>> format;  // size, type, normalised, offset, binding
    } attributes[16];
    Known<std::array<GLintptr, 3>> streams[kMaxStreams];  // store, offset, stride
  } shadow;
  void SetEnabled(GLenum cap, Known<bool>& known, bool on) {
    if (known.Set(on)) on ? glEnable(cap) : glDisable(cap);
  }
  // Vertex shaders (translated or fixed-function) write two clip distances.
  void SetClipDistances(bool on) {
    if (!shadow.clipDistances.Set(on)) return;
    if (on) {
      glEnable(GL_CLIP_DISTANCE0);
      glEnable(GL_CLIP_DISTANCE1);
    } else {
      glDisable(GL_CLIP_DISTANCE0);
      glDisable(GL_CLIP_DISTANCE1);
    }
  }
  void BindVertexArray(GLuint vao) {
    if (shadow.vertexArray.Set(vao)) glBindVertexArray(vao);
  }
  void BindTextureUnit(int stage, GLuint texture) {
    if (shadow.textures[stage].Set(texture)) glBindTextureUnit(static_cast<GLuint>(stage), texture);
  }
  // A texture deleted leaves the units it was bound to (its name may come back).
  void ForgetTextureName(GLuint texture) {
    for (Known<GLuint>& unit : shadow.textures)
      if (unit.value == texture) unit.Forget();
  }

  // Each program's uniform locations, found once, and the values last
  // uploaded to it (a program keeps its uniforms while others draw).
  struct ProgramUniforms {
    GLuint program = 0;
    GLint location[kUniformCount] = {};
    std::vector<unsigned char> values[kUniformCount];  // empty: never uploaded
    // uC's registers, each element's location found when first needed (-2 not yet).
    std::vector<GLint> constantLocations;
    std::uint32_t constantsKnown = 0;  // registers of values[kUC] uploaded
  };
  std::unordered_map<GLuint, ProgramUniforms> uniforms;
  ProgramUniforms* inUse = nullptr;  // the uniforms of shadow.program
  void UseProgram(GLuint program) {
    if (shadow.program.Set(program)) glUseProgram(program);
    if (inUse && inUse->program == program) return;
    auto found = uniforms.find(program);
    if (found == uniforms.end()) {
      found = uniforms.emplace(program, ProgramUniforms{}).first;
      ProgramUniforms& u = found->second;
      u.program = program;
      for (int i = 0; i < kUniformCount; ++i) u.location[i] = glGetUniformLocation(program, kUniformNames[i]);
    }
    inUse = &found->second;
  }
  // A program deleted: its name may come back for another.
  void ForgetProgram(GLuint program) {
    if (inUse && inUse->program == program) inUse = nullptr;
    uniforms.erase(program);
    if (shadow.program.value == program) shadow.program.Forget();
  }
  // Whether the program in use reads `slot` and `bytes` at `data` differ
  // from what it was last given (then taken as given).
  bool UniformChanged(Uniform slot, const void* data, std::size_t bytes) {
    ProgramUniforms& u = *inUse;
    if (u.location[slot] < 0) return false;
    std::vector<unsigned char>& value = u.values[slot];
    if (value.size() == bytes && std::memcmp(value.data(), data, bytes) == 0) return false;
    value.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + bytes);
    return true;
  }
  GLint Location(Uniform slot) const { return inUse->location[slot]; }
  // Uploads the registers below `count` of a vertex shader's float
  // constants that differ from those the program was last given.
  void SetShaderConstants(const float (*constF)[4], std::uint32_t count);

  // What a queued entry reads, copied when it is posted (the caller's
  // buffers and state may change before it runs). Copies are kept and taken
  // again once their entry has run, so that their storage keeps its size
  // from frame to frame: queueing allocates nothing once the draws have been
  // seen. `posted` is the entry's place in the queue (jobsPosted after it).
  // A set-up's pipeline, a clear's rectangles, a copy's surfaces:
  struct SetUpCopy {
    std::uint64_t posted = 0;
    // Begin
    PixelPipeline pipeline;
    PixelShaderSetup shader;
    std::array<GlStageTexture, kMaxTextureStages> stages{};
    KnownBegin known;
    Surface* colour = nullptr;
    Surface* depth = nullptr;
    // Clear (colour and depth above)
    std::vector<RECT> rects;
    DWORD flags = 0;
    D3DCOLOR colourValue = 0;
    float z = 0;
    DWORD stencil = 0;
    // StretchRect
    Surface* source = nullptr;
    Surface* dest = nullptr;
    RECT from{}, to{};
    bool linear = false;
    // HandOverFrame (the back buffer as `source`)
    os::WindowHandle window = nullptr;
  };
  // A draw's vertices (Run), or its declaration, used stream ranges,
  // indices and constants, which `draw` names (RunShader, RunFixed,
  // RunPretransformed).
  struct DrawCopy {
    std::uint64_t posted = 0;
    std::vector<RasterVertex> vertices;
    std::vector<RasterTriangle> triangles;
    GlShaderDraw draw;
    std::vector<D3DVERTEXELEMENT9> elements;
    std::vector<std::uint8_t> streams[kMaxStreams];
    std::vector<std::uint32_t> indices;
    float constF[kShaderConstants][4];
    INT constI[16][4];
    BOOL constB[16];
    GlFixedShape shape;
    GlFixedValues values;
    GlPretransformedDraw pretransformed;
  };
  static void CopyDraw(const GlShaderDraw& source, DrawCopy* copy);
  // The callers' copies of one kind in the order their entries were posted,
  // the oldest at `oldest`: entries run in order, so when the oldest has not
  // run, none has. Callers' side, under the device's lock; the context
  // thread only reads a copy while its entry runs, and counts the entry run
  // after.
  template <class Copy>
  struct CopyRing {
    std::vector<std::unique_ptr<Copy>> copies;
    std::size_t oldest = 0;
    // The oldest copy when its entry has run (by `done` entries run), else
    // a new one; its `posted` is set by PostCopied.
    Copy& Take(std::uint64_t done) {
      if (!copies.empty() && copies[oldest]->posted <= done) {
        Copy& copy = *copies[oldest];
        oldest = (oldest + 1) % copies.size();
        return copy;
      }
      // All in use: the new copy goes in as the newest, before the oldest.
      auto inserted = copies.insert(copies.begin() + static_cast<std::ptrdiff_t>(oldest), std::make_unique<Copy>());
      oldest = (oldest + 1) % copies.size();
      return **inserted;
    }
  };
  // Set-ups and draws come in turn: each kind has its own copies, so that
  // only the draws' hold vertex storage.
  CopyRing<SetUpCopy> setUpCopies;
  CopyRing<DrawCopy> drawCopies;
  template <class Copy>
  Copy& TakeCopy(CopyRing<Copy>& ring) {
    return ring.Take(contextThread->jobsDone.load(std::memory_order_acquire));
  }

  // The callers' side: the surfaces the draw Begin set up writes, marked as
  // newer here when the draw is posted (a queued draw touches no surface),
  // and the vertex shaders that drew once (so have a GLSL form), whose later
  // draws are queued.
  struct Drawing {
    bool ready = false;
    Surface* colour = nullptr;
    Surface* depth = nullptr;  // null when the draw writes neither depth nor stencil
  } drawing;
  std::map<const ShaderProgram*, std::shared_ptr<const ShaderProgram>> shadersDrawn;
  // A copy was done here (so the copy program links): later copies between
  // surfaces GL holds as they are are queued.
  bool copiedHere = false;
  // What the last waited-for Begin left in GL, as the callers see it: each
  // target's stamp, and each texture's (by its first level) levels' stamps
  // (0 for a level not yet taken) and its palette's. A Begin whose surfaces
  // all still match reads nothing of their memory, so it is queued.
  struct HandedTexture {
    std::vector<std::pair<const Surface*, std::uint64_t>> levels;
    std::uint64_t paletteStamp = 0;
  };
  std::unordered_map<const Surface*, std::uint64_t> handedTargets;
  std::unordered_map<const Surface*, HandedTexture> handedTextures;
  bool Handed(const Surface* surface, SurfaceMirror* mirror) const {
    auto found = handedTargets.find(surface);
    return found != handedTargets.end() && surface->Mirror() == mirror && found->second == surface->ContentStamp();
  }
  bool Handed(const PixelPipeline& p, Surface* colour, Surface* depth, const GlStageTexture* textures,
              std::uint64_t paletteStamp, SurfaceMirror* mirror, KnownBegin* known) const;
  void RecordHanded(const PixelPipeline& p, Surface* colour, Surface* depth, const GlStageTexture* textures,
                    std::uint64_t paletteStamp);
  void MarkDrawn() {
    if (!drawing.ready) return;
    drawing.colour->MirrorWritten();
    if (drawing.depth) drawing.depth->MirrorWritten();
  }

  void MakeCurrent() {
    if (eglGetCurrentContext() != context || eglGetCurrentSurface(EGL_DRAW) != surface)
      eglMakeCurrent(display, surface, surface, context);
  }
  // The context stays current where it is: on the context thread of a
  // multithreaded device, on the one drawing thread of any other.
  void LetGo() {}

  // A multithreaded device's context lives on a thread of its own and every
  // entry runs there, whichever thread called it: the context is never
  // handed between threads (letting go of a context flushes its work, which
  // on a software rasteriser costs a scene per entry). Entries run in the
  // order they were posted. An entry that answers nothing and needs nothing
  // of the caller's memory afterwards (a draw, its data copied) is queued
  // and the caller goes on; the others wait for their turn and answer.
  //
  // Every wake of a sleeping thread is a system call and a reschedule, which
  // costs more than a draw's set-up, so wakes are few: the context thread
  // takes all that is queued at once and runs it without the lock, sleeps
  // only when nothing is queued and is woken once for each sleep; a caller
  // is woken only when what it waits for is true (its own entry run, or the
  // queue drained to half), never after each entry.
  struct Waiter {
    std::condition_variable done;
    bool finished = false;  // under the context thread's mutex
  };
  struct Job {
    QueuedCall run;
    Waiter* waiter = nullptr;  // the caller waiting for this entry, if any
  };
  struct ContextThread {
    std::thread thread;
    std::thread::id id;
    std::mutex mutex;
    std::condition_variable posted;   // the context thread sleeps on it, nothing queued
    std::condition_variable drained;  // callers far ahead sleep on it
    std::vector<Job> queued;          // posted, not yet taken
    // Entries posted (changed under the mutex) and run; callers far ahead
    // ask to be woken at the drain through `drainWanted`, set before they
    // read `jobsDone` as the context thread counts before it reads the flag.
    std::atomic<std::uint64_t> jobsPosted{0}, jobsDone{0};
    std::atomic<bool> drainWanted{false};
    bool asleep = false;  // sleeps on `posted` and nobody has woken it since
    bool quit = false;
  };
  std::unique_ptr<ContextThread> contextThread;

  void StartContextThread() {
    contextThread = std::make_unique<ContextThread>();
    ContextThread& t = *contextThread;
    std::unique_lock<std::mutex> lock(t.mutex);
    t.thread = std::thread([this] { ServeContextThread(); });
    t.id = t.thread.get_id();
  }
  void ServeContextThread() {
    ContextThread& t = *contextThread;
    std::vector<Job> batch;
    std::unique_lock<std::mutex> lock(t.mutex);
    MakeCurrent();
    for (;;) {
      while (t.queued.empty() && !t.quit) {
        t.asleep = true;
        t.posted.wait(lock);
      }
      t.asleep = false;
      if (t.queued.empty()) break;  // told to quit, and every entry has run
      batch.swap(t.queued);  // both keep their storage from batch to batch
      lock.unlock();
      for (Job& job : batch) {
        job.run();
        job.run.Reset();  // what the entry kept goes here, not under the lock
        // Counted after the entry is done with its copy: a caller then takes
        // the copy again.
        const std::uint64_t done = t.jobsDone.fetch_add(1) + 1;
        if (job.waiter) {
          std::lock_guard<std::mutex> hold(t.mutex);
          job.waiter->finished = true;
          job.waiter->done.notify_one();  // under the lock: the waiter may go at once
        }
        if (t.drainWanted.load() && t.jobsPosted.load() - done <= kMostQueued / 2) {
          std::lock_guard<std::mutex> hold(t.mutex);
          t.drainWanted.store(false);
          t.drained.notify_all();
        }
      }
      batch.clear();
      lock.lock();
    }
    lock.unlock();
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  void StopContextThread() {
    {
      std::lock_guard<std::mutex> lock(contextThread->mutex);
      contextThread->quit = true;
    }
    contextThread->posted.notify_all();
    contextThread->thread.join();
    contextThread.reset();
  }
  bool OnContextThread() const { return !contextThread || std::this_thread::get_id() == contextThread->id; }
  // Queues `run` after every entry posted before it. A sleeping context
  // thread is woken for an entry a caller waits for or once a few entries
  // wait (a wake costs more than a draw's set-up; one awake takes what
  // comes without being told), and a caller far ahead waits for the queue
  // to drain to half. Answers the entry's place in the queue: it has run
  // once jobsDone reaches it. The bound leaves a caller room to set up the
  // next frame's first draws (about half of the sample's frame) while the
  // context thread waits for llvmpipe to finish the last one; each entry
  // queued keeps its copy, so the bound is also what those copies hold.
  static constexpr std::size_t kWakeAt = 16, kMostQueued = 512;
  std::uint64_t Enqueue(QueuedCall run, Waiter* waiter, bool wake = false) {
    ContextThread& t = *contextThread;
    std::uint64_t posted = 0;
    {
      std::unique_lock<std::mutex> lock(t.mutex);
      const auto unrun = [&] { return t.jobsPosted.load() - t.jobsDone.load(); };
      if (unrun() >= kMostQueued) {
        if (t.asleep) {
          t.asleep = false;
          t.posted.notify_one();
        }
        for (;;) {
          t.drainWanted.store(true);
          if (unrun() <= kMostQueued / 2) break;
          t.drained.wait(lock);
        }
      }
      t.queued.push_back(Job{std::move(run), waiter});
      posted = t.jobsPosted.fetch_add(1) + 1;
      wake = t.asleep && (wake || waiter || t.queued.size() >= kWakeAt);
      if (wake) t.asleep = false;
    }
    if (wake) t.posted.notify_one();
    return posted;
  }
  // Runs `entry` where the context is current, after every entry posted
  // before it, and answers what it answers.
  template <class Entry>
  auto OnContext(Entry&& entry) -> decltype(entry()) {
    if (OnContextThread()) {
      MakeCurrent();
      return entry();
    }
    using Result = decltype(entry());
    std::conditional_t<std::is_void_v<Result>, bool, Result> result{};
    Waiter waiter;
    Enqueue(QueuedCall([&] {
              if constexpr (std::is_void_v<Result>) entry();
              else result = entry();
            }),
            &waiter);
    ContextThread& t = *contextThread;
    std::unique_lock<std::mutex> lock(t.mutex);
    waiter.done.wait(lock, [&] { return waiter.finished; });
    if constexpr (!std::is_void_v<Result>) return result;
  }
  // Queues `entry` (from a caller, not the context thread) after every
  // entry posted before it, without waiting for it: it reads only `copy`
  // (taken by TakeCopy and filled), which is taken again once it has run.
  // With `wake`, a sleeping context thread is woken for it.
  template <class Copy, class Entry>
  void PostCopied(Copy& copy, Entry&& entry, bool wake = false) {
    static_assert(QueuedCall::Inline<std::decay_t<Entry>>(), "a queued entry keeps its data in its copy");
    copy.posted = Enqueue(QueuedCall(std::forward<Entry>(entry)), nullptr, wake);
  }

  Held& Hold(Surface* surface);
  void Upload(Surface* surface, Held& held);
  void Download(Surface* surface, Held& held);
  // A texture's first level into memory (tightly packed rows, the top one
  // first), `bytes` long.
  static void ReadTexture(GLuint texture, GLenum format, GLenum type, std::size_t bytes, void* out);
  // The frame HandOverFrame reads back (the context thread's).
  std::vector<std::uint32_t> handedFrame;
  GLuint CopyProgram();
  // A framebuffer of a colour texture (0 for none) and a held depth surface
  // (null for none), attached as its texture's format has it.
  GLuint Framebuffer(GLuint colourTexture, const Held* depth = nullptr);
  // Depths with a stencil plane (0 where there is none) into a depth
  // texture with stencil, through the staging buffer.
  void PutDepthStencil(GLuint texture, GLsizei width, GLsizei height, const float* depths,
                       const std::uint8_t* stencil);
  // The depth texture of `surface` with a stencil from here on, its depths
  // kept when `keepDepth`.
  void TakeStencil(Surface* surface, Held& entry, bool keepDepth);
  // Deletes a texture and the framebuffers it is attached to.
  void DropTexture(GLuint texture);
  GLuint Program(const GlProgramKey& key);
  bool BindTexture(int stage, const GlStageTexture& source, const SamplerSetup& sampler, const PALETTEENTRY* palette,
                   std::uint64_t paletteStamp, SurfaceMirror* mirror);
  void SetSampling(int stage, Sampled& entry, GLsizei levels, UINT firstLevel, const SamplerSetup& sampler);
  bool BindCube(int stage, const GlStageTexture& source, const PALETTEENTRY* palette,
                std::uint64_t paletteStamp, SurfaceMirror* mirror);
  void ForgetSurface(Surface* surface);
  void UsePixelStage(GLuint program);
  void BindPlainSamplers();
  struct Binding;
  // Uploads the draw's vertex ranges and indices and draws with `program`
  // (in use, its uniforms set).
  void DrawGeometry(const GlShaderDraw& draw, const std::vector<Binding>& bindings);
  std::vector<Binding> bindings;  // the shaded draw's, kept for reuse
  // Draws `count` vertices from `first`: of the index buffer when
  // `indexed`, else of the vertex buffer bound.
  void DrawRuns(GLsizei count, std::uint32_t cullMode, std::size_t first, bool indexed = true);
  void Drawn();
};

void GlRenderer::State::Grow(Streamed& stream, GLsizeiptr capacity) {
  // Draws still reading the old store keep it until they are done.
  Release(stream);
  static std::atomic<std::uint64_t> stores{0};
  stream.store = ++stores;
  stream.capacity = capacity;
  glCreateBuffers(1, &stream.buffer);
  constexpr GLbitfield kMapped = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
  glNamedBufferStorage(stream.buffer, capacity, nullptr, kMapped | GL_DYNAMIC_STORAGE_BIT);
  stream.base = static_cast<unsigned char*>(glMapNamedBufferRange(stream.buffer, 0, capacity, kMapped));
  if (!stream.base) PC_LOG(Warn, "d3d9", "a streaming buffer could not be mapped: draws' data are copied into it");
}

void GlRenderer::State::Release(Streamed& stream) {
  for (const auto& fence : stream.fences) glDeleteSync(fence.second);
  stream.fences.clear();
  if (stream.buffer) glDeleteBuffers(1, &stream.buffer);  // unmaps it too
  stream.buffer = 0;
  stream.base = nullptr;
  stream.used = 0;
  stream.passed = 0;
  stream.free = 0;
}

void GlRenderer::State::AwaitReaders(Streamed& stream, std::uint64_t passed) {
  // A fence set when `passed` had gone by follows every draw of what was
  // written before; older fences are followed by it.
  while (!stream.fences.empty() && stream.fences.front().first < passed) {
    glDeleteSync(stream.fences.front().second);
    stream.fences.pop_front();
  }
  GLsync fence = nullptr;
  if (stream.fences.empty()) {
    fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    stream.free = stream.passed;
  } else {
    fence = stream.fences.front().second;
    stream.free = stream.fences.front().first;
    stream.fences.pop_front();
  }
  GLbitfield flags = GL_SYNC_FLUSH_COMMANDS_BIT;
  for (;;) {
    const GLenum waited = glClientWaitSync(fence, flags, GLuint64{1000000000});
    if (waited == GL_ALREADY_SIGNALED || waited == GL_CONDITION_SATISFIED) break;
    if (waited == GL_WAIT_FAILED) {
      PC_LOG(Error, "d3d9", "waiting for the draws of a streaming buffer failed");
      break;
    }
    flags = 0;
  }
  glDeleteSync(fence);
}

GLintptr GlRenderer::State::StreamIndices(const void* data, GLsizeiptr bytes) {
  const std::uint64_t store = indexStream.store;
  const GLintptr at = StreamInto(indexStream, data, bytes);
  if (indexStream.store != store) {
    for (const GLuint vao : {vertexArray, shaderArray, pretransformedArray})
      if (vao) glVertexArrayElementBuffer(vao, indexStream.buffer);
  }
  return at;
}

GlRenderer::State::Held& GlRenderer::State::Hold(Surface* surface) {
  auto found = held.find(surface);
  if (found != held.end()) return found->second;
  Held entry;
  entry.depth = surface->IsDepth();
  glCreateTextures(GL_TEXTURE_2D, 1, &entry.texture);
  glTextureStorage2D(entry.texture, 1, entry.depth ? GL_DEPTH_COMPONENT32F : GL_RGBA8,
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
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    if (!entry.stencil && stencilPlane &&
        std::any_of(stencilPlane, stencilPlane + pixels, [](std::uint8_t v) { return v != 0; }))
      TakeStencil(surface, entry, false);
    if (entry.stencil) PutDepthStencil(entry.texture, w, h, depthPlane, stencilPlane);
    else glTextureSubImage2D(entry.texture, 0, 0, 0, w, h, GL_DEPTH_COMPONENT, GL_FLOAT, depthPlane);
  } else {
    glTextureSubImage2D(entry.texture, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, surface->ColourForRead());
  }
  entry.stamp = surface->ContentStamp();
}

void GlRenderer::State::Download(Surface* surface, Held& entry) {
  const std::size_t pixels = static_cast<std::size_t>(surface->Width()) * surface->Height();
  ++readBacks;
  if (entry.depth && !entry.stencil) {
    ReadTexture(entry.texture, GL_DEPTH_COMPONENT, GL_FLOAT, pixels * sizeof(float), surface->Depth());
    if (std::uint8_t* stencilPlane = surface->Stencil()) std::memset(stencilPlane, 0, pixels);
  } else if (entry.depth) {
    depthStaging.resize(pixels);
    DepthStencilTexel* texels = depthStaging.data();
    ReadTexture(entry.texture, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, pixels * sizeof(DepthStencilTexel),
                texels);
    float* depthPlane = surface->Depth();
    std::uint8_t* stencilPlane = surface->Stencil();
    for (std::size_t i = 0; i < pixels; ++i) {
      depthPlane[i] = texels[i].depth;
      if (stencilPlane) stencilPlane[i] = static_cast<std::uint8_t>(texels[i].stencil & 0xFF);
    }
  } else {
    ReadTexture(entry.texture, GL_BGRA, GL_UNSIGNED_BYTE, pixels * 4, surface->ColourForWrite());
  }
  entry.stamp = surface->ContentStamp();
}

void GlRenderer::State::ReadTexture(GLuint texture, GLenum format, GLenum type, std::size_t bytes, void* out) {
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glGetTextureImage(texture, 0, format, type, static_cast<GLsizei>(bytes), out);
}

void GlRenderer::State::PutDepthStencil(GLuint texture, GLsizei width, GLsizei height, const float* depths,
                                        const std::uint8_t* stencil) {
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  depthStaging.resize(pixels);
  for (std::size_t i = 0; i < pixels; ++i) depthStaging[i] = {depths[i], stencil ? stencil[i] : 0u};
  glTextureSubImage2D(texture, 0, 0, 0, width, height, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV,
                      depthStaging.data());
}

void GlRenderer::State::TakeStencil(Surface* surface, Held& entry, bool keepDepth) {
  if (entry.stencil) return;
  const GLsizei w = static_cast<GLsizei>(surface->Width()), h = static_cast<GLsizei>(surface->Height());
  GLuint texture = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &texture);
  glTextureStorage2D(texture, 1, GL_DEPTH32F_STENCIL8, w, h);
  glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  if (keepDepth) {
    // The depths come over through memory (GL copies between depth
    // textures of one format only), each with stencil 0.
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    std::vector<float> depths(pixels);
    ReadTexture(entry.texture, GL_DEPTH_COMPONENT, GL_FLOAT, pixels * sizeof(float), depths.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    PutDepthStencil(texture, w, h, depths.data(), nullptr);
  }
  DropTexture(entry.texture);
  entry.texture = texture;
  entry.stencil = true;
}

void GlRenderer::State::DropTexture(GLuint texture) {
  for (auto it = framebuffers.begin(); it != framebuffers.end();) {
    if (it->first.first == texture || it->first.second == texture) {
      if (shadow.drawFramebuffer.value == it->second) shadow.drawFramebuffer.Forget();
      glDeleteFramebuffers(1, &it->second);
      it = framebuffers.erase(it);
    } else {
      ++it;
    }
  }
  ForgetTextureName(texture);
  glDeleteTextures(1, &texture);
}

GLuint GlRenderer::State::Framebuffer(GLuint colourTexture, const Held* depth) {
  const GLuint depthTexture = depth ? depth->texture : 0;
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
  if (depthTexture)
    glNamedFramebufferTexture(framebuffer, depth->stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                              depthTexture, 0);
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

namespace {

// Links a program (with a geometry stage when its source is not empty);
// 0 (logged with the sources) when it fails.
GLuint Link(const std::string& vertexSource, const std::string& fragmentSource,
            const std::string& geometrySource = {}) {
  GLuint vertex = CompileShader(GL_VERTEX_SHADER, vertexSource);
  GLuint fragment = vertex ? CompileShader(GL_FRAGMENT_SHADER, fragmentSource) : 0;
  GLuint geometry = fragment && !geometrySource.empty() ? CompileShader(GL_GEOMETRY_SHADER, geometrySource) : 0;
  GLuint program = 0;
  if (vertex && fragment && (geometry || geometrySource.empty())) {
    program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    if (geometry) glAttachShader(program, geometry);
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      char log[2048] = {};
      glGetProgramInfoLog(program, sizeof(log) - 1, nullptr, log);
      PC_LOG(Error, "d3d9", "GLSL link failed: %s\n%s", log, vertexSource.c_str());
      glDeleteProgram(program);
      program = 0;
    }
  }
  if (vertex) glDeleteShader(vertex);
  if (fragment) glDeleteShader(fragment);
  if (geometry) glDeleteShader(geometry);
  return program;
}

}  // namespace

GLuint GlRenderer::State::Program(const GlProgramKey& key) {
  auto found = programs.find(key);
  if (found != programs.end()) return found->second;
  // A program that failed once is logged once and its draws skipped.
  const std::size_t hash = GlProgramKeyHash{}(key);
  if (failedPrograms.count(hash)) return 0;
  const GLuint program =
      Link(GlVertexSource(key), GlFragmentSource(key), GlGeometrySource(key, false));
  if (!program) {
    failedPrograms.insert(hash);
    return 0;
  }
  programs.emplace(key, program);
  return program;
}

template <class Key, class VertexSource>
GLuint GlRenderer::State::CachedProgram(std::map<Key, FixedProgramEntry>& programs, const Key& cacheKey,
                                        VertexSource&& vertexSource, bool clipDistances) {
  auto found = programs.find(cacheKey);
  if (found == programs.end() || !(found->second.pixel == key)) {
    const GLuint program = Link(vertexSource(), GlFragmentSource(key), GlGeometrySource(key, clipDistances));
    if (found != programs.end()) {
      ForgetProgram(found->second.program);
      glDeleteProgram(found->second.program);
    }
    found = programs.insert_or_assign(cacheKey, FixedProgramEntry{key, program}).first;
  }
  return found->second.program;
}

// The plane copy's program: a triangle over the viewport (the destination
// rectangle), each pixel taking its texels and weights as the software
// device's copy finds them (PlaneCopy): the nearest texel by integer
// arithmetic, or the bilinear blend of four with 8-bit weights from the
// same float steps (kept unfused), blended in integers.
GLuint GlRenderer::State::CopyProgram() {
  if (copyProgram || copyFailed) return copyProgram;
  static const char* const kVertex = R"(#version 450 core
void main() {
  const vec2 corners[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  gl_Position = vec4(corners[gl_VertexID], 0.0, 1.0);
}
)";
  static const char* const kFragment = R"(#version 450 core
layout(binding = 15) uniform sampler2D uSource;
uniform ivec4 uFrom;  // the source rectangle: left, top, width, height
uniform ivec4 uTo;    // the destination's
uniform int uLinear;
out vec4 oColour;
uvec4 Texel(int x, int y) { return uvec4(round(texelFetch(uSource, uFrom.xy + ivec2(x, y), 0) * 255.0)); }
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy) - uTo.xy;
  if (uLinear == 0) {
    oColour = texelFetch(uSource, uFrom.xy + (2 * p + 1) * uFrom.zw / (2 * uTo.zw), 0);
    return;
  }
  precise vec2 scaled = (vec2(p) + 0.5) * vec2(uFrom.zw);
  precise vec2 f = clamp(scaled / vec2(uTo.zw) - 0.5, vec2(0.0), vec2(uFrom.zw - 1));
  ivec2 a = ivec2(f), b = min(a + 1, uFrom.zw - 1);
  precise vec2 fraction = (f - vec2(a)) * 256.0;
  uvec2 w = uvec2(fraction);
  uvec4 top = Texel(a.x, a.y) * (256u - w.x) + Texel(b.x, a.y) * w.x;
  uvec4 bottom = Texel(a.x, b.y) * (256u - w.x) + Texel(b.x, b.y) * w.x;
  oColour = vec4((top * (256u - w.y) + bottom * w.y + 32768u) >> 16) / 255.0;
}
)";
  copyProgram = Link(kVertex, kFragment);
  copyFailed = copyProgram == 0;
  if (copyProgram) glCreateVertexArrays(1, &copyArray);
  return copyProgram;
}

// A cube texture as the rasteriser samples it: the six faces of the first
// level sampled, the magnification filter, clamped at each face's edges.
bool GlRenderer::State::BindCube(int stage, const GlStageTexture& source,
                                 const PALETTEENTRY* palette, std::uint64_t paletteStamp, SurfaceMirror* mirror) {
  TextureStorage* texture = source.texture;
  Surface* top = texture->Level(0, 0);
  if (top->IsDepth()) return false;
  Surface* first = texture->Level(0, source.firstLevel);
  const GLsizei width = static_cast<GLsizei>(first->Width()), height = static_cast<GLsizei>(first->Height());
  if (width != height) return false;
  Sampled& entry = sampled[top];
  if (entry.texture && entry.width != width) {
    ForgetTextureName(entry.texture);
    glDeleteTextures(1, &entry.texture);
    entry.texture = 0;
  }
  if (!entry.texture) {
    if (!top->Mirror()) top->SetMirror(mirror);
    entry.width = width;
    entry.height = height;
    entry.levels = 1;
    entry.stamps.assign(6, 0);
    entry.versions.assign(6, 0);
    glCreateTextures(GL_TEXTURE_2D_ARRAY, 1, &entry.texture);
    glTextureStorage3D(entry.texture, 1, GL_RGBA8, width, height, 6);
    // The fragment program fetches texels itself.
    glTextureParameteri(entry.texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTextureParameteri(entry.texture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  }
  const bool palettised = texture->Format() == D3DFMT_P8 || texture->Format() == D3DFMT_A8P8;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  for (UINT face = 0; face < 6; ++face) {
    Surface* surface = texture->Level(face, source.firstLevel);
    const bool stale = entry.stamps[face] != surface->ContentStamp() || surface->MirrorNewer() ||
                       (palettised && entry.paletteStamp != paletteStamp);
    if (!stale) continue;
    const std::uint32_t* texels = surface->SampleTexels(palette, paletteStamp);
    if (!texels) return false;
    glTextureSubImage3D(entry.texture, 0, 0, 0, static_cast<GLint>(face), width, height, 1, GL_BGRA,
                        GL_UNSIGNED_BYTE, texels);
    entry.stamps[face] = surface->ContentStamp();
  }
  entry.paletteStamp = paletteStamp;
  BindTextureUnit(stage, entry.texture);
  stageLevels[stage] = 1;
  return true;
}

bool GlRenderer::State::BindTexture(int stage, const GlStageTexture& source, const SamplerSetup& sampler,
                                    const PALETTEENTRY* palette, std::uint64_t paletteStamp, SurfaceMirror* mirror) {
  TextureStorage* texture = source.texture;
  if (!texture || texture->Levels() == 0) return false;
  if (texture->IsCube()) return BindCube(stage, source, palette, paletteStamp, mirror);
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
    entry.compressed = s3tc ? S3tcFormat(texture->Format()) : 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &entry.texture);
    glTextureStorage2D(entry.texture, levels, entry.compressed ? entry.compressed : GL_RGBA8, entry.width,
                       entry.height);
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
    if (entry.compressed) {
      // The blocks as stored: rows of blocks, a partial block at the edges
      // of levels below four texels.
      const std::size_t blockRows = (surface->Height() + 3) / 4;
      glCompressedTextureSubImage2D(entry.texture, level, 0, 0, static_cast<GLsizei>(surface->Width()),
                                    static_cast<GLsizei>(surface->Height()), entry.compressed,
                                    static_cast<GLsizei>(surface->Pitch() * blockRows), surface->NativeForRead());
      entry.stamps[at] = surface->ContentStamp();
      continue;
    }
    // Every other format decodes to A8R8G8B8 as the software device samples it.
    const std::uint32_t* texels = surface->SampleTexels(palette, paletteStamp);
    if (!texels) return false;
    glTextureSubImage2D(entry.texture, level, 0, 0, static_cast<GLsizei>(surface->Width()),
                        static_cast<GLsizei>(surface->Height()), GL_BGRA, GL_UNSIGNED_BYTE, texels);
    entry.stamps[at] = surface->ContentStamp();
  }
  entry.paletteStamp = paletteStamp;

  SetSampling(stage, entry, levels, source.firstLevel, sampler);
  return true;
}

// The fragment program chooses the level (and whether the texture is
// minified) and asks for it by a whole level of detail: the nearest level
// with the sampler's minification filter.
// Only parameters that differ from those last set on the texture are set.
void GlRenderer::State::SetSampling(int stage, Sampled& entry, GLsizei levels, UINT firstLevel,
                                    const SamplerSetup& sampler) {
  const GLuint t = entry.texture;
  const bool magLinear = LinearFilter(sampler.magFilter);
  const bool minLinear = LinearFilter(sampler.minFilter);
  const std::array<GLint, 8> wanted = {static_cast<GLint>(t),
                                       static_cast<GLint>(firstLevel),
                                       levels - 1,
                                       magLinear ? GL_LINEAR : GL_NEAREST,
                                       minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST,
                                       static_cast<GLint>(AddressMode(sampler.addressU)),
                                       static_cast<GLint>(AddressMode(sampler.addressV)),
                                       static_cast<GLint>(sampler.border)};
  const std::array<GLint, 8> was = entry.sampling.value;
  const bool known = entry.sampling.known && was[0] == wanted[0];
  if (entry.sampling.Set(wanted) || !known) {
    static constexpr GLenum kNames[] = {0, GL_TEXTURE_BASE_LEVEL, GL_TEXTURE_MAX_LEVEL, GL_TEXTURE_MAG_FILTER,
                                        GL_TEXTURE_MIN_FILTER, GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T};
    for (std::size_t i = 1; i < 7; ++i)
      if (!known || was[i] != wanted[i]) glTextureParameteri(t, kNames[i], wanted[i]);
    if (!known || was[7] != wanted[7]) {
      float border[4];
      ColourFloats(sampler.border, border);
      glTextureParameterfv(t, GL_TEXTURE_BORDER_COLOR, border);
    }
  }
  BindTextureUnit(stage, t);
  stageLevels[stage] = levels - static_cast<GLsizei>(firstLevel);
}

bool GlRenderer::State::Handed(const PixelPipeline& p, Surface* colour, Surface* depth, const GlStageTexture* textures,
                               std::uint64_t paletteStamp, SurfaceMirror* mirror, KnownBegin* known) const {
  if (!Handed(colour, mirror) || (depth && !Handed(depth, mirror))) return false;
  const GlProgramKey stages = MakeProgramKey(p);
  for (int stage = 0; stage < p.stageCount; ++stage) {
    known->tops[stage] = nullptr;
    if (!stages.stages[stage].sampled) continue;
    TextureStorage* texture = textures[stage].texture;
    if (!texture || texture->Levels() == 0) continue;  // samples nothing
    if (texture->IsCube()) return false;
    Surface* top = texture->Level(0, 0);
    if (top->IsDepth()) continue;
    auto found = handedTextures.find(top);
    if (found == handedTextures.end() || top->Mirror() != mirror) return false;
    const HandedTexture& handed = found->second;
    const GLsizei levels = static_cast<GLsizei>(std::min<UINT>(texture->Levels(), 16));
    if (handed.levels.size() != static_cast<std::size_t>(levels)) return false;
    const bool palettised = texture->Format() == D3DFMT_P8 || texture->Format() == D3DFMT_A8P8;
    if (palettised && handed.paletteStamp != paletteStamp) return false;
    for (GLsizei level = static_cast<GLsizei>(textures[stage].firstLevel); level < levels; ++level) {
      const Surface* surface = texture->Level(0, static_cast<UINT>(level));
      const auto& levelHanded = handed.levels[static_cast<std::size_t>(level)];
      // A render target drawn here is copied texture to texture by Begin.
      if (levelHanded.first != surface || levelHanded.second != surface->ContentStamp() ||
          surface->MirrorNewer() || handedTargets.count(surface))
        return false;
    }
    known->tops[stage] = top;
    known->levels[stage] = levels;
  }
  return true;
}

// After a waited-for Begin that took its target (the stages it bound are
// in `key`).
void GlRenderer::State::RecordHanded(const PixelPipeline& p, Surface* colour, Surface* depth,
                                     const GlStageTexture* textures, std::uint64_t paletteStamp) {
  handedTargets[colour] = colour->ContentStamp();
  if (depth) handedTargets[depth] = depth->ContentStamp();
  for (int stage = 0; stage < p.stageCount; ++stage) {
    if (!key.stages[stage].sampled || key.stages[stage].cube) continue;
    TextureStorage* texture = textures[stage].texture;
    const std::size_t levels = std::min<UINT>(texture->Levels(), 16);
    HandedTexture& handed = handedTextures[texture->Level(0, 0)];
    // Levels below the first sampled one were not brought up to date.
    if (handed.levels.size() != levels || handed.paletteStamp != paletteStamp) handed.levels.assign(levels, {nullptr, 0});
    for (std::size_t level = textures[stage].firstLevel; level < levels; ++level) {
      const Surface* surface = texture->Level(0, static_cast<UINT>(level));
      handed.levels[level] = {surface, surface->ContentStamp()};
    }
    handed.paletteStamp = paletteStamp;
  }
}

void GlRenderer::State::ForgetSurface(Surface* surface) {
  auto found = held.find(surface);
  if (found != held.end()) {
    DropTexture(found->second.texture);
    held.erase(found);
  }
  auto texture = sampled.find(surface);
  if (texture != sampled.end()) {
    ForgetTextureName(texture->second.texture);
    glDeleteTextures(1, &texture->second.texture);
    sampled.erase(texture);
  }
}

// ---------------------------------------------------------------------------
// The renderer

GlRenderer::GlRenderer(std::unique_ptr<State> state) : m_state(std::move(state)) {}

std::unique_ptr<GlRenderer> GlRenderer::Create(bool multithreaded, os::WindowHandle window, std::string* reason) {
  // The driver allocates and frees large blocks on every draw (a vertex
  // shader's outputs and the like). The C library hands the free top of a
  // heap back to the system once it passes a trim threshold, so the next
  // draw's blocks fault in fresh pages, each cleared by the kernel: most of
  // the page faults of a frame. A high threshold keeps those pages for the
  // next draw (the process holds no more memory at its peak).
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  std::string why;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  // On a window EGL can draw on, the context presents through it; failing
  // that (or headless) it draws surfaceless and frames go through the
  // window's pixels.
  const os::NativeWindow native = os::GetNativeWindow(window);
  if (window && native.kind == os::NativeWindowKind::Absent && os::GetBackend() == os::Backend::Sdl)
    PC_LOG(Warn, "d3d9", "OpenGL presents only on X11 windows: frames go through the window's pixels");
  if (native.kind == os::NativeWindowKind::X11) {
    std::string windowWhy;
    display = X11Display(&windowWhy);
    if (display != EGL_NO_DISPLAY) context = MakeContext(display, &windowWhy);
    if (context != EGL_NO_CONTEXT) surface = WindowSurface(display, native.handle, &windowWhy);
    if (surface != EGL_NO_SURFACE && (!eglMakeCurrent(display, surface, surface, context) || epoxy_gl_version() < 45)) {
      windowWhy = "the window's OpenGL 4.5 context cannot be made current";
      eglDestroySurface(display, surface);
      surface = EGL_NO_SURFACE;
    }
    if (surface == EGL_NO_SURFACE) {
      PC_LOG(Warn, "d3d9", "OpenGL cannot present on the window (%s): frames go through the window's pixels",
             windowWhy.c_str());
      if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
      context = EGL_NO_CONTEXT;
    }
  }
  if (surface == EGL_NO_SURFACE) {
    display = SurfacelessDisplay(&why);
    if (display == EGL_NO_DISPLAY) {
      *reason = why;
      return nullptr;
    }
    context = MakeContext(display, &why);
    if (context == EGL_NO_CONTEXT) {
      *reason = why;
      return nullptr;
    }
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) || epoxy_gl_version() < 45) {
      *reason = "the OpenGL 4.5 context cannot be made current";
      eglDestroyContext(display, context);
      return nullptr;
    }
  }
  auto state = std::make_unique<State>();
  state->display = display;
  state->context = context;
  state->s3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
  if (surface != EGL_NO_SURFACE) {
    state->surface = surface;
    state->window = window;
    state->nativeWindow = native.handle;
    os::ClaimWindowPresentation(window, true);
  }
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
  State::StreamInto(state->vertexStream, 0, [](void*) {});
  State::StreamInto(state->indexStream, 0, [](void*) {});
  const GLuint vao = state->vertexArray;
  glVertexArrayVertexBuffer(vao, 0, state->vertexStream.buffer, 0, sizeof(RasterVertex));
  glVertexArrayElementBuffer(vao, state->indexStream.buffer);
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
  if (multithreaded) {
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    state->StartContextThread();
  }
  return std::unique_ptr<GlRenderer>(new GlRenderer(std::move(state)));
}

GlRenderer::~GlRenderer() {
  m_state->OnContext([this] { ReleaseHere(); });
  State& s = *m_state;
  if (s.contextThread) s.StopContextThread();
  eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (s.surface != EGL_NO_SURFACE) {
    eglDestroySurface(s.display, s.surface);
    os::ClaimWindowPresentation(s.window, false);
  }
  eglDestroyContext(s.display, s.context);
}

void GlRenderer::ReleaseHere() {
  State& s = *m_state;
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
  for (const auto& entry : s.shaderPrograms) glDeleteProgram(entry.second.program);
  for (const auto& entry : s.fixedPrograms) glDeleteProgram(entry.second.program);
  for (const auto& entry : s.pretransformedPrograms) glDeleteProgram(entry.second.program);
  for (State::Streamed& stream : s.streams) State::Release(stream);
  if (s.shaderArray) glDeleteVertexArrays(1, &s.shaderArray);
  if (s.copyProgram) glDeleteProgram(s.copyProgram);
  if (s.copyArray) glDeleteVertexArrays(1, &s.copyArray);
  if (s.pretransformedArray) glDeleteVertexArrays(1, &s.pretransformedArray);
  if (s.plainSamplers[0]) glDeleteSamplers(kMaxTextureStages, s.plainSamplers);
  State::Release(s.vertexStream);
  State::Release(s.indexStream);
  glDeleteVertexArrays(1, &s.vertexArray);
}

namespace {
std::atomic<bool> g_keepWindowFrames{false};
}  // namespace

void GlRenderer::KeepWindowFrames(bool keep) { g_keepWindowFrames = keep; }

bool GlRenderer::PresentHere(Surface* back, os::WindowHandle window, bool vsync) {
  State& s = *m_state;
  if (s.surface == EGL_NO_SURFACE || window != s.window) return false;
  // A window destroyed or made anew since is left alone: the frame goes
  // through its pixels.
  const os::NativeWindow native = os::GetNativeWindow(window);
  if (native.kind != os::NativeWindowKind::X11 || native.handle != s.nativeWindow) return false;
  if (back->Mirror() && back->Mirror() != this) return false;
  s.MakeCurrent();
  State::Held& held = s.Hold(back);
  back->SetMirror(this);
  if (held.stamp != back->ContentStamp()) s.Upload(back, held);
  const GLuint framebuffer = s.Framebuffer(held.texture, 0);
  if (!framebuffer) {
    s.LetGo();
    return false;
  }
  const EGLint interval = vsync ? 1 : 0;
  if (interval != s.swapInterval) {
    eglSwapInterval(s.display, interval);
    s.swapInterval = interval;
  }
  EGLint width = 0, height = 0;
  eglQuerySurface(s.display, s.surface, EGL_WIDTH, &width);
  eglQuerySurface(s.display, s.surface, EGL_HEIGHT, &height);
  // The back buffer is stretched over the client area; its first row is
  // the top one, the window's the bottom one.
  const GLint w = static_cast<GLint>(back->Width()), h = static_cast<GLint>(back->Height());
  s.SetEnabled(GL_SCISSOR_TEST, s.shadow.scissorTest, false);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  s.shadow.colourMask.Forget();
  glBlitNamedFramebuffer(framebuffer, 0, 0, 0, w, h, 0, height, width, 0, GL_COLOR_BUFFER_BIT,
                         width == w && height == h ? GL_NEAREST : GL_LINEAR);
  if (g_keepWindowFrames) {
    s.windowFrame.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, s.windowFrame.data());
    // Top row first, as the back buffer keeps it.
    for (GLint y = 0; y < height / 2; ++y)
      std::swap_ranges(s.windowFrame.begin() + static_cast<std::ptrdiff_t>(y) * width,
                       s.windowFrame.begin() + static_cast<std::ptrdiff_t>(y + 1) * width,
                       s.windowFrame.begin() + static_cast<std::ptrdiff_t>(height - 1 - y) * width);
    s.windowFrameWidth = width;
    s.windowFrameHeight = height;
  }
  const bool shown = eglSwapBuffers(s.display, s.surface) == EGL_TRUE;
  if (!shown) PC_LOG(Warn, "d3d9", "eglSwapBuffers failed (0x%x)", static_cast<unsigned>(eglGetError()));
  s.LetGo();
  return shown;
}

bool GlRenderer::PresentsToWindow() const { return m_state->surface != EGL_NO_SURFACE; }

int GlRenderer::SwapInterval() const { return m_state->swapInterval; }

std::size_t GlRenderer::CompressedTextureCount() const {
  return m_state->OnContext([this] {
    return static_cast<std::size_t>(std::count_if(m_state->sampled.begin(), m_state->sampled.end(),
                                                  [](const auto& entry) { return entry.second.compressed != 0; }));
  });
}

std::vector<std::uint32_t> GlRenderer::LastWindowFrame(int* width, int* height) const {
  *width = m_state->windowFrameWidth;
  *height = m_state->windowFrameHeight;
  return m_state->windowFrame;
}

std::size_t GlRenderer::ProgramCount() const {
  return m_state->OnContext(
      [this] {
        return m_state->programs.size() + m_state->shaderPrograms.size() + m_state->fixedPrograms.size() +
               m_state->pretransformedPrograms.size();
      });
}

void GlRenderer::FetchHere(Surface* surface) {
  State& s = *m_state;
  auto found = s.held.find(surface);
  if (found == s.held.end()) return;
  s.MakeCurrent();
  s.Download(surface, found->second);
  s.LetGo();
}

void GlRenderer::ForgetHere(Surface* surface) {
  State& s = *m_state;
  s.MakeCurrent();
  s.ForgetSurface(surface);
  s.LetGo();
}

void GlRenderer::BeginHere(const PixelPipeline& pipeline, Surface* colour, Surface* depth, const GlStageTexture* textures,
                       const PALETTEENTRY* palette, std::uint64_t paletteStamp, const KnownBegin* known) {
  State& s = *m_state;
  s.ready = false;
  s.pipeline = pipeline;
  if (pipeline.pixelShader) {
    s.pixelShader = *pipeline.pixelShader;
    s.pipeline.pixelShader = &s.pixelShader;
  }
  s.colour = colour;
  s.depth = depth;
  s.MakeCurrent();
  const PixelPipeline& p = s.pipeline;

  // Textures first: sampling a render target fetches it back, which must
  // happen before the target is taken over below.
  GlProgramKey key = MakeProgramKey(p);
  if (p.pixelShader) s.pixelShaders.emplace(p.pixelShader->program.get(), p.pixelShader->program);
  std::fill(std::begin(s.stageLevels), std::end(s.stageLevels), 0);
  for (int stage = 0; stage < p.stageCount; ++stage) {
    GlProgramKey::Stage& st = key.stages[stage];
    if (!st.sampled) continue;
    if (known) {
      auto found = known->tops[stage] ? s.sampled.find(known->tops[stage]) : s.sampled.end();
      st.sampled = found != s.sampled.end();
      if (st.sampled)
        s.SetSampling(stage, found->second, known->levels[stage], textures[stage].firstLevel, p.samplers[stage]);
      st.cube = false;
    } else {
      st.sampled = s.BindTexture(stage, textures[stage], p.samplers[stage], palette, paletteStamp, this);
      st.cube = st.sampled && textures[stage].texture->IsCube();
    }
    st.pointMinLinearMag = st.sampled && !st.cube && !LinearFilter(p.samplers[stage].minFilter) &&
                           LinearFilter(p.samplers[stage].magFilter);
  }
  // The rasteriser chooses levels per pixel when some stage has levels and
  // a mip filter, filters minification and magnification apart, or is a
  // cube, and under a pixel shader; otherwise it steps along spans.
  bool perPixel = p.pixelShader != nullptr, sampled = false;
  for (int stage = 0; stage < p.stageCount; ++stage) {
    if (!key.stages[stage].sampled) continue;
    const SamplerSetup& sampler = p.samplers[stage];
    sampled = true;
    perPixel |= key.stages[stage].cube || (s.stageLevels[stage] > 1 && sampler.mipFilter != D3DTEXF_NONE) ||
                LinearFilter(sampler.minFilter) != LinearFilter(sampler.magFilter);
  }
  key.spans = sampled && !perPixel;
  // Plain programs only where no stage chooses levels per pixel: GL's own
  // level choice and mip blend are further from the rasteriser's than the
  // tolerance allows.
  s.plainable = key.spans && !key.alphaTest;
  for (int stage = 0; stage < p.stageCount; ++stage)
    s.plainable = s.plainable && !(key.stages[stage].sampled && key.stages[stage].projected);

  // The target and depth surface, uploaded when written elsewhere since.
  if (!known && colour->Mirror() && colour->Mirror() != this) return;
  State::Held& target = s.Hold(colour);
  if (!known) {
    colour->SetMirror(this);
    if (target.stamp != colour->ContentStamp()) s.Upload(colour, target);
  }
  const State::Held* depthHeld = nullptr;
  if (depth) {
    if (!known && depth->Mirror() && depth->Mirror() != this) return;
    State::Held& held = s.Hold(depth);
    if (!known) {
      depth->SetMirror(this);
      if (held.stamp != depth->ContentStamp()) s.Upload(depth, held);
    }
    if (p.stencilTest) s.TakeStencil(depth, held, true);
    depthHeld = &held;
  }
  const GLuint framebuffer = s.Framebuffer(target.texture, depthHeld);
  if (!framebuffer) return;
  s.key = key;

  // Only what differs from the state GL holds is set.
  State::Shadow& gl = s.shadow;
  if (gl.drawFramebuffer.Set(framebuffer)) glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
  const GLsizei viewportEdge = GlViewportEdge(p.targetWidth, p.targetHeight);
  if (gl.viewport.Set({0, 0, viewportEdge, viewportEdge})) glViewport(0, 0, viewportEdge, viewportEdge);
  // A clip rectangle over the whole target needs no scissor: the target's
  // edges bound every draw (a scissor test costs llvmpipe extra edges on every
  // triangle that reaches past it, as full-screen layers do by half a pixel).
  const bool wholeTarget =
      p.clipLeft == 0 && p.clipTop == 0 && p.clipRight == p.targetWidth && p.clipBottom == p.targetHeight;
  s.SetEnabled(GL_SCISSOR_TEST, gl.scissorTest, !wholeTarget);
  if (!wholeTarget) {
    const std::array<GLint, 4> scissor = {p.clipLeft, p.clipTop, p.clipRight - p.clipLeft, p.clipBottom - p.clipTop};
    if (gl.scissor.Set(scissor)) glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
  }

  // Depth and stencil: the stencil test needs the depth test on to run.
  if (depth && (p.depthTest || p.stencilTest)) {
    s.SetEnabled(GL_DEPTH_TEST, gl.depthTest, true);
    const GLenum func = p.depthTest ? CompareFunc(p.depthFunc) : GL_ALWAYS;
    if (gl.depthFunc.Set(func)) glDepthFunc(func);
    if (gl.depthMask.Set(p.depthWrite)) glDepthMask(p.depthWrite ? GL_TRUE : GL_FALSE);
  } else {
    s.SetEnabled(GL_DEPTH_TEST, gl.depthTest, false);
    if (gl.depthMask.Set(false)) glDepthMask(GL_FALSE);
  }
  if (depth && p.stencilTest) {
    s.SetEnabled(GL_STENCIL_TEST, gl.stencilTest, true);
    const std::array<GLint, 10> stencil = {
        static_cast<GLint>(CompareFunc(p.stencilFront.func)), static_cast<GLint>(CompareFunc(p.stencilBack.func)),
        static_cast<GLint>(p.stencilRef), static_cast<GLint>(p.stencilMask),
        static_cast<GLint>(StencilOp(p.stencilFront.fail)), static_cast<GLint>(StencilOp(p.stencilFront.depthFail)),
        static_cast<GLint>(StencilOp(p.stencilFront.pass)), static_cast<GLint>(StencilOp(p.stencilBack.fail)),
        static_cast<GLint>(StencilOp(p.stencilBack.depthFail)), static_cast<GLint>(StencilOp(p.stencilBack.pass))};
    if (gl.stencil.Set(stencil)) {
      glStencilFuncSeparate(GL_FRONT, static_cast<GLenum>(stencil[0]), stencil[2], static_cast<GLuint>(stencil[3]));
      glStencilFuncSeparate(GL_BACK, static_cast<GLenum>(stencil[1]), stencil[2], static_cast<GLuint>(stencil[3]));
      glStencilOpSeparate(GL_FRONT, static_cast<GLenum>(stencil[4]), static_cast<GLenum>(stencil[5]),
                          static_cast<GLenum>(stencil[6]));
      glStencilOpSeparate(GL_BACK, static_cast<GLenum>(stencil[7]), static_cast<GLenum>(stencil[8]),
                          static_cast<GLenum>(stencil[9]));
    }
    if (gl.stencilWriteMask.Set(p.stencilWriteMask)) glStencilMask(p.stencilWriteMask);
  } else {
    s.SetEnabled(GL_STENCIL_TEST, gl.stencilTest, false);
  }
  s.SetEnabled(GL_BLEND, gl.blend, p.blend);
  if (p.blend) {
    const std::array<GLenum, 3> func = {BlendFactor(p.srcBlend), BlendFactor(p.destBlend), BlendEquation(p.blendOp)};
    if (gl.blendFunc.Set(func)) {
      glBlendFunc(func[0], func[1]);
      glBlendEquation(func[2]);
    }
    std::array<float, 4> constant;
    ColourFloats(p.blendFactor, constant.data());
    if (gl.blendColour.Set(constant)) glBlendColor(constant[0], constant[1], constant[2], constant[3]);
  }
  const std::uint32_t mask = p.colourWriteMask;
  if (gl.colourMask.Set(mask))
    glColorMask((mask & 0x00FF0000u) != 0, (mask & 0x0000FF00u) != 0, (mask & 0x000000FFu) != 0,
                (mask & 0xFF000000u) != 0);
  s.ready = true;
}

// Puts `program` in use with the pixel stage's uniforms (those that differ
// from what the program was last given).
void GlRenderer::State::UsePixelStage(GLuint program) {
  UseProgram(program);
  auto bytes = [](std::uint32_t argb) {
    return std::array<GLint, 4>{static_cast<GLint>((argb >> 16) & 0xFF), static_cast<GLint>((argb >> 8) & 0xFF),
                                static_cast<GLint>(argb & 0xFF), static_cast<GLint>(argb >> 24)};
  };
  const auto factor = bytes(pipeline.textureFactor), fog = bytes(pipeline.fogColour);
  if (UniformChanged(kUFactor, factor.data(), sizeof(factor))) glUniform4iv(Location(kUFactor), 1, factor.data());
  if (UniformChanged(kUFogColour, fog.data(), sizeof(fog))) glUniform4iv(Location(kUFogColour), 1, fog.data());
  const GLint alphaRef = static_cast<GLint>(pipeline.alphaRef & 0xFF);
  if (UniformChanged(kUAlphaRef, &alphaRef, sizeof(alphaRef))) glUniform1i(Location(kUAlphaRef), alphaRef);
  // Each sampled stage's addressing, filters, level count and bias.
  GLuint setup[kMaxTextureStages][4] = {};
  GLfloat bias[kMaxTextureStages] = {};
  for (int stage = 0; stage < key.stageCount; ++stage) {
    const SamplerSetup& sampler = pipeline.samplers[stage];
    const GLuint mip = sampler.mipFilter == D3DTEXF_NONE ? 0u : sampler.mipFilter == D3DTEXF_POINT ? 1u : 2u;
    setup[stage][0] = sampler.addressU;
    setup[stage][1] = sampler.addressV;
    setup[stage][2] = (LinearFilter(sampler.magFilter) ? 1u : 0u) | (LinearFilter(sampler.minFilter) ? 2u : 0u) | (mip << 2) |
                      (static_cast<GLuint>(stageLevels[stage]) << 8);
    setup[stage][3] = sampler.border;
    bias[stage] = sampler.lodBias;
  }
  if (UniformChanged(kUSampler, setup, sizeof(setup)))
    glUniform4uiv(Location(kUSampler), kMaxTextureStages, &setup[0][0]);
  BindPlainSamplers();
  if (UniformChanged(kULodBias, bias, sizeof(bias))) glUniform1fv(Location(kULodBias), kMaxTextureStages, bias);
  if (key.spans) {
    bool projected = false;
    for (int stage = 0; stage < pipeline.stageCount; ++stage) projected |= pipeline.samplers[stage].projected;
    const GLint projectedValue = projected ? 1 : 0;
    if (UniformChanged(kUProjected, &projectedValue, sizeof(projectedValue)))
      glUniform1i(Location(kUProjected), projectedValue);
    const float edge = static_cast<float>(GlViewportEdge(pipeline.targetWidth, pipeline.targetHeight));
    if (UniformChanged(kUViewportEdge, &edge, sizeof(edge))) glUniform1f(Location(kUViewportEdge), edge);
    const GLint columns[2] = {pipeline.clipLeft, pipeline.clipRight - 1};
    if (UniformChanged(kUClipColumns, columns, sizeof(columns)))
      glUniform2i(Location(kUClipColumns), columns[0], columns[1]);
  }
  if (pipeline.pixelShader) {
    const PixelShaderSetup& ps = *pipeline.pixelShader;
    if (UniformChanged(kUPsConstants, &ps.constants[0][0], sizeof(float) * 4 * kPixelShaderConstants))
      glUniform4fv(Location(kUPsConstants), kPixelShaderConstants, &ps.constants[0][0]);
    if (UniformChanged(kUPsMaxValue, &ps.maxValue, sizeof(ps.maxValue)))
      glUniform1f(Location(kUPsMaxValue), ps.maxValue);
  }
}

void GlRenderer::State::SetShaderConstants(const float (*constF)[4], std::uint32_t count) {
  ProgramUniforms& u = *inUse;
  if (u.location[kUC] < 0 || count == 0) return;
  std::vector<unsigned char>& value = u.values[kUC];
  if (value.empty()) {
    value.resize(sizeof(float) * 4 * kShaderConstants);
    u.constantLocations.assign(kShaderConstants, -2);
  }
  auto* known = reinterpret_cast<float(*)[4]>(value.data());
  auto differs = [&](std::uint32_t r) {
    return r >= u.constantsKnown || std::memcmp(known[r], constF[r], sizeof(float) * 4) != 0;
  };
  std::uint32_t first = 0;
  while (first < count && !differs(first)) ++first;
  if (first == count) return;
  std::uint32_t last = count - 1;
  while (last > first && !differs(last)) --last;
  GLint& location = u.constantLocations[first];
  if (location == -2) {
    char name[16];
    std::snprintf(name, sizeof(name), "uC[%u]", first);
    location = glGetUniformLocation(u.program, name);
  }
  if (location >= 0) glUniform4fv(location, static_cast<GLsizei>(last - first + 1), constF[first]);
  std::memcpy(known[first], constF[first], sizeof(float) * 4 * (last - first + 1));
  // Registers below `first` were equal, so known; those past `last` too
  // where they were known before.
  u.constantsKnown = std::max(u.constantsKnown, last + 1);
}

// A plain program samples through a sampler object per stage set as the
// stage's sampler (filters, levels, addressing); an exact one through none.
void GlRenderer::State::BindPlainSamplers() {
  std::uint32_t wanted = 0;
  if (key.plain)
    for (int stage = 0; stage < key.stageCount; ++stage)
      if (key.stages[stage].sampled) wanted |= 1u << stage;
  if (wanted && !plainSamplers[0]) glCreateSamplers(kMaxTextureStages, plainSamplers);
  for (int stage = 0; stage < static_cast<int>(kMaxTextureStages); ++stage) {
    const std::uint32_t bit = 1u << stage;
    if (!(wanted & bit)) {
      if (plainSamplersBound & bit) glBindSampler(static_cast<GLuint>(stage), 0);
      continue;
    }
    const SamplerSetup& sampler = pipeline.samplers[stage];
    const GLuint object = plainSamplers[stage];
    const bool minLinear = LinearFilter(sampler.minFilter);
    GLint minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
    if (stageLevels[stage] > 1 && sampler.mipFilter == D3DTEXF_POINT)
      minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else if (stageLevels[stage] > 1 && sampler.mipFilter != D3DTEXF_NONE)
      minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    // The stage's sampler object keeps what was set on it last.
    Known<std::array<GLint, 5>>& known = shadow.plainSampling[stage];
    const std::array<GLint, 5> was = known.value;
    const bool wasKnown = known.known;
    const std::array<GLint, 5> wanted = {minFilter, LinearFilter(sampler.magFilter) ? GL_LINEAR : GL_NEAREST,
                                         static_cast<GLint>(AddressMode(sampler.addressU)),
                                         static_cast<GLint>(AddressMode(sampler.addressV)),
                                         static_cast<GLint>(sampler.border)};
    if (known.Set(wanted)) {
      static constexpr GLenum kNames[] = {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_WRAP_S,
                                          GL_TEXTURE_WRAP_T};
      for (std::size_t i = 0; i < 4; ++i)
        if (!wasKnown || was[i] != wanted[i]) glSamplerParameteri(object, kNames[i], wanted[i]);
      if (!wasKnown || was[4] != wanted[4]) {
        float border[4];
        ColourFloats(sampler.border, border);
        glSamplerParameterfv(object, GL_TEXTURE_BORDER_COLOR, border);
      }
    }
    if (!(plainSamplersBound & bit)) glBindSampler(static_cast<GLuint>(stage), object);
  }
  plainSamplersBound = wanted;
}

namespace {
// Whether every vertex of a draw has one w: its triangles are affine on
// screen.
bool OneW(const std::vector<RasterVertex>& vertices) {
  const float rhw = vertices.front().rhw;
  for (const RasterVertex& v : vertices)
    if (v.rhw != rhw) return false;
  return true;
}
}  // namespace

namespace {
// Each vertex's first `Bytes` one after another.
template <std::size_t Bytes>
void CopyPrefixes(const std::vector<RasterVertex>& vertices, unsigned char* out) {
  for (const RasterVertex& v : vertices) {
    std::memcpy(out, &v, Bytes);
    out += Bytes;
  }
}
template <std::size_t... Stages>
void CopyPrefixesFor(int stages, const std::vector<RasterVertex>& vertices, unsigned char* out,
                     std::index_sequence<Stages...>) {
  ((stages == static_cast<int>(Stages)
        ? CopyPrefixes<offsetof(RasterVertex, attr) + (kAttrTex + kAttrTexStride * Stages) * sizeof(float)>(vertices, out)
        : void()),
   ...);
}
// The vertices as far as a program with `stages` texture stages reads them:
// position, diffuse, specular and those stages' coordinates.
void CopyVertexPrefixes(const std::vector<RasterVertex>& vertices, int stages, unsigned char* out) {
  CopyPrefixesFor(stages, vertices, out, std::make_index_sequence<kMaxTextureStages + 1>{});
}
}  // namespace

void GlRenderer::State::DrawRuns(GLsizei count, std::uint32_t cullMode, std::size_t first, bool indexed) {
  const GLenum side = cullMode == D3DCULL_CW ? GL_FRONT : cullMode == D3DCULL_CCW ? GL_BACK : GL_NONE;
  SetEnabled(GL_CULL_FACE, shadow.cullFace, side != GL_NONE);
  if (side != GL_NONE && shadow.cullSide.Set(side)) glCullFace(side);
  if (indexed)
    glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, reinterpret_cast<const void*>(first * sizeof(std::uint32_t)));
  else
    glDrawArrays(GL_TRIANGLES, static_cast<GLint>(first), count);
}

void GlRenderer::State::Drawn() {
  ++held[colour].version;
  if (depth && (pipeline.depthWrite || pipeline.stencilTest)) ++held[depth].version;
}

void GlRenderer::RunHere(const std::vector<RasterVertex>& vertices, const std::vector<RasterTriangle>& triangles) {
  State& s = *m_state;
  if (!s.ready || vertices.empty() || triangles.empty()) {
    s.LetGo();
    return;
  }
  s.key.plain = s.plainable && OneW(vertices);
  if (s.key.plain) s.key.spans = false;
  s.program = s.Program(s.key);
  if (!s.program) {
    s.LetGo();
    return;
  }
  s.UsePixelStage(s.program);
  const float edgeScale = 2.0f / static_cast<float>(GlViewportEdge(s.pipeline.targetWidth, s.pipeline.targetHeight));
  const float scale[2] = {edgeScale, edgeScale};
  if (s.UniformChanged(kUScale, scale, sizeof(scale))) glUniform2f(s.Location(kUScale), scale[0], scale[1]);
  s.BindVertexArray(s.vertexArray);
  // Screen-space programs write no clip distances.
  s.SetClipDistances(false);
  // Each vertex goes up as far as the program reads it: position, diffuse,
  // specular, then the coordinates of the stages in use (the record's
  // first fields in its own order).
  const int stages = s.key.stageCount;
  if (stages != s.vertexStages) {
    for (int t = 0; t < static_cast<int>(kMaxTextureStages); ++t) {
      const GLuint location = 3 + static_cast<GLuint>(t);
      if (t < stages) glEnableVertexArrayAttrib(s.vertexArray, location);
      else glDisableVertexArrayAttrib(s.vertexArray, location);
    }
    s.vertexStages = stages;
  }
  const std::size_t stride = offsetof(RasterVertex, attr) + (kAttrTex + kAttrTexStride * stages) * sizeof(float);
  const GLintptr vertexAt = State::StreamInto(
      s.vertexStream, static_cast<GLsizeiptr>(vertices.size() * stride),
      [&](void* to) { CopyVertexPrefixes(vertices, stages, static_cast<unsigned char*>(to)); });
  glVertexArrayVertexBuffer(s.vertexArray, 0, s.vertexStream.buffer, vertexAt, static_cast<GLsizei>(stride));

  // A list of unshared vertices in order (pre-transformed triangles nothing
  // clipped) draws without indices.
  bool listed = true;
  for (std::size_t t = 0; t < triangles.size() && listed; ++t) {
    const std::uint32_t a = static_cast<std::uint32_t>(3 * t);
    listed = triangles[t].a == a && triangles[t].b == a + 1 && triangles[t].c == a + 2;
  }
  std::size_t firstIndex = 0;
  if (!listed) {
    s.indices.clear();
    s.indices.reserve(triangles.size() * 3);
    for (const RasterTriangle& t : triangles) {
      s.indices.push_back(t.a);
      s.indices.push_back(t.b);
      s.indices.push_back(t.c);
    }
    const GLsizeiptr indexBytes = static_cast<GLsizeiptr>(s.indices.size() * sizeof(std::uint32_t));
    firstIndex =
        static_cast<std::size_t>(s.StreamIndices(s.indices.data(), indexBytes)) /
        sizeof(std::uint32_t);
  }

  // Runs of triangles with one cull mode, in order. Positive area (clockwise
  // on screen) is GL's front face here.
  std::size_t first = 0;
  while (first < triangles.size()) {
    std::size_t last = first + 1;
    while (last < triangles.size() && triangles[last].cullMode == triangles[first].cullMode) ++last;
    s.DrawRuns(static_cast<GLsizei>(3 * (last - first)), triangles[first].cullMode, firstIndex + first * 3, !listed);
    first = last;
  }
  s.Drawn();
  s.LetGo();
}

namespace {

// The vertex attribute format of a declaration type: components, type,
// normalisation; whether w must read as 1 (packed 10-bit types).
struct AttributeFormat {
  GLint size;
  GLenum type;
  GLboolean normalised;
  bool forceW;
};

bool FormatOf(BYTE declType, AttributeFormat* out) {
  switch (declType) {
    case D3DDECLTYPE_FLOAT1: *out = {1, GL_FLOAT, GL_FALSE, false}; return true;
    case D3DDECLTYPE_FLOAT2: *out = {2, GL_FLOAT, GL_FALSE, false}; return true;
    case D3DDECLTYPE_FLOAT3: *out = {3, GL_FLOAT, GL_FALSE, false}; return true;
    case D3DDECLTYPE_FLOAT4: *out = {4, GL_FLOAT, GL_FALSE, false}; return true;
    case D3DDECLTYPE_D3DCOLOR: *out = {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, false}; return true;
    case D3DDECLTYPE_UBYTE4: *out = {4, GL_UNSIGNED_BYTE, GL_FALSE, false}; return true;
    case D3DDECLTYPE_UBYTE4N: *out = {4, GL_UNSIGNED_BYTE, GL_TRUE, false}; return true;
    case D3DDECLTYPE_SHORT2: *out = {2, GL_SHORT, GL_FALSE, false}; return true;
    case D3DDECLTYPE_SHORT4: *out = {4, GL_SHORT, GL_FALSE, false}; return true;
    case D3DDECLTYPE_SHORT2N: *out = {2, GL_SHORT, GL_TRUE, false}; return true;
    case D3DDECLTYPE_SHORT4N: *out = {4, GL_SHORT, GL_TRUE, false}; return true;
    case D3DDECLTYPE_USHORT2N: *out = {2, GL_UNSIGNED_SHORT, GL_TRUE, false}; return true;
    case D3DDECLTYPE_USHORT4N: *out = {4, GL_UNSIGNED_SHORT, GL_TRUE, false}; return true;
    case D3DDECLTYPE_UDEC3: *out = {4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE, true}; return true;
    case D3DDECLTYPE_DEC3N: *out = {4, GL_INT_2_10_10_10_REV, GL_TRUE, true}; return true;
    case D3DDECLTYPE_FLOAT16_2: *out = {2, GL_HALF_FLOAT, GL_FALSE, false}; return true;
    case D3DDECLTYPE_FLOAT16_4: *out = {4, GL_HALF_FLOAT, GL_FALSE, false}; return true;
    default: return false;
  }
}

constexpr UINT kDeclSize[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};

}  // namespace

namespace {
// The float constant registers a vertex shader reads, from c0: past the
// highest one it names (a matrix instruction's rows included), or all of
// them where it reads one relative to an address register.
std::uint32_t ConstantsRead(const ShaderProgram& program) {
  std::uint32_t end = 0;
  for (const ShaderInstruction& instruction : program.code) {
    for (std::uint32_t i = 0; i < instruction.sourceCount && i < 4; ++i) {
      const ShaderSource& source = instruction.src[i];
      if (source.type != kRegConst) continue;
      if (source.relative) return kShaderConstants;
      end = std::max(end, source.index + 4);
    }
  }
  for (const auto& def : program.floatDefs) end = std::max(end, def.first + 1);
  return std::min(end, kShaderConstants);
}
}  // namespace

// An attribute location fed by a declaration element.
struct GlRenderer::State::Binding {
  std::uint32_t location;
  const D3DVERTEXELEMENT9* element;
  AttributeFormat format;
};

bool GlRenderer::AcceptsVertexShader(const ShaderProgram& program) {
  std::string why;
  if (!GlslFromVertexShader(program, GlShaderOutputs{}, &why).empty()) return true;
  if (m_state->refusalsLogged.insert(why).second)
    PC_LOG(Warn, "d3d9", "a vertex shader is refused: it has no GLSL form (%s)", why.c_str());
  return false;
}

bool GlRenderer::RunShaderHere(const GlShaderDraw& draw) {
  State& s = *m_state;
  const ShaderProgram* shader = draw.program.get();
  if (!shader || s.untranslatable.count(shader)) return false;
  if (!s.ready) {
    s.LetGo();
    return true;  // nothing can be drawn here, nor on the CPU into a target GL holds
  }

  // Inputs: each of the shader's registers from its declaration element.
  GlShaderOutputs outputs;
  outputs.stageCount = s.key.stageCount;
  outputs.fog = draw.fog;
  outputs.flatShade = s.key.flatShade;
  std::copy(std::begin(draw.texSet), std::end(draw.texSet), std::begin(outputs.texSet));
  std::vector<State::Binding>& bindings = s.bindings;
  bindings.clear();
  for (const ShaderInput& input : shader->inputs) {
    for (const D3DVERTEXELEMENT9& e : *draw.elements) {
      if (e.Usage != input.usage || e.UsageIndex != input.usageIndex) continue;
      AttributeFormat format;
      if (input.reg < 16 && FormatOf(e.Type, &format)) {
        bindings.push_back({input.reg, &e, format});
        if (format.forceW) outputs.forceW = static_cast<std::uint16_t>(outputs.forceW | (1u << input.reg));
      }
      break;
    }
  }

  // The program of this shader with this pixel stage, linked once.
  std::uint64_t shape = (outputs.fog ? 1ull : 0ull) | (static_cast<std::uint64_t>(outputs.forceW) << 1);
  for (int t = 0; t < outputs.stageCount; ++t) shape |= static_cast<std::uint64_t>(outputs.texSet[t] & 7) << (17 + 3 * t);
  const auto cacheKey = std::make_tuple(shader, GlProgramKeyHash{}(s.key), shape);
  auto found = s.shaderPrograms.find(cacheKey);
  if (found == s.shaderPrograms.end() || !(found->second.pixel == s.key)) {
    const std::string source = GlslFromVertexShader(*shader, outputs);
    if (source.empty()) {
      s.untranslatable.emplace(shader, draw.program);
      PC_LOG(Info, "d3d9", "a vertex shader has no GLSL form: it runs on the CPU");
      s.LetGo();
      return false;
    }
    const GLuint program =
        Link(source, GlFragmentSource(s.key), GlGeometrySource(s.key, true));
    if (found != s.shaderPrograms.end()) {
      s.ForgetProgram(found->second.program);
      glDeleteProgram(found->second.program);
    }
    State::ShaderProgramEntry entry{draw.program, s.key, program, ConstantsRead(*shader)};
    found = s.shaderPrograms.insert_or_assign(cacheKey, entry).first;
  }
  const GLuint program = found->second.program;
  if (!program) {
    // Logged with its source when the link failed; the draw is skipped.
    s.LetGo();
    return true;
  }
  // Constants with the program's own definitions in place.
  float constF[kShaderConstants][4];
  std::memcpy(constF, draw.constF, sizeof(float) * 4 * found->second.constantsRead);
  for (const auto& def : shader->floatDefs)
    if (def.first < kShaderConstants) std::copy(def.second.begin(), def.second.end(), constF[def.first]);
  GLint constI[16][4], constB[16];
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 4; ++c) constI[i][c] = draw.constI[i][c];
    constB[i] = draw.constB[i] != 0;
  }
  for (const auto& def : shader->intDefs)
    if (def.first < 16) std::copy(def.second.begin(), def.second.end(), constI[def.first]);
  for (const auto& def : shader->boolDefs)
    if (def.first < 16) constB[def.first] = def.second ? 1 : 0;

  s.UsePixelStage(program);
  s.SetShaderConstants(constF, found->second.constantsRead);
  if (s.UniformChanged(kUI, constI, sizeof(constI))) glUniform4iv(s.Location(kUI), 16, &constI[0][0]);
  if (s.UniformChanged(kUB, constB, sizeof(constB))) glUniform1iv(s.Location(kUB), 16, constB);
  s.DrawGeometry(draw, bindings);
  s.LetGo();
  return true;
}

void GlRenderer::State::DrawGeometry(const GlShaderDraw& draw, const std::vector<Binding>& bindings) {
  State& s = *this;
  if (!s.shaderArray) {
    glCreateVertexArrays(1, &s.shaderArray);
    glVertexArrayElementBuffer(s.shaderArray, s.indexStream.buffer);
  }
  const GLuint vao = s.shaderArray;

  // Vertex data: each stream's bytes the draw reads, from its first vertex.
  std::uint32_t streamsUsed = 0;
  std::size_t needed[kMaxStreams] = {};
  for (const Binding& b : bindings) {
    const UINT stream = b.element->Stream;
    const std::size_t end = static_cast<std::size_t>(draw.vertexCount - 1) * draw.streams[stream].stride +
                            b.element->Offset + kDeclSize[b.element->Type];
    needed[stream] = std::max(needed[stream], end);
    streamsUsed |= 1u << stream;
  }
  for (UINT stream = 0; stream < kMaxStreams; ++stream) {
    if (!(streamsUsed & (1u << stream))) continue;
    const GlShaderDraw::Stream& source = draw.streams[stream];
    // The device checked the range; a short stream is refused all the same.
    if (!source.data || needed[stream] > source.size) return;
  }
  for (UINT stream = 0; stream < kMaxStreams; ++stream) {
    if (!(streamsUsed & (1u << stream))) continue;
    const GlShaderDraw::Stream& source = draw.streams[stream];
    State::Streamed& into = s.streams[stream];
    const GLintptr at = State::StreamInto(into, source.data, static_cast<GLsizeiptr>(needed[stream]));
    if (s.shadow.streams[stream].Set({static_cast<GLintptr>(into.store), at, static_cast<GLintptr>(source.stride)}))
      glVertexArrayVertexBuffer(vao, stream, into.buffer, at, static_cast<GLsizei>(source.stride));
  }
  // Attributes: those the draw reads enabled with their formats, the rest
  // disabled; only what differs from the draw before is set.
  std::uint32_t wanted = 0;
  for (const Binding& b : bindings) {
    wanted |= 1u << b.location;
    State::Shadow::Attribute& attribute = s.shadow.attributes[b.location];
    if (!attribute.enabled) {
      glEnableVertexArrayAttrib(vao, b.location);
      attribute.enabled = true;
    }
    const std::array<GLint, 5> format = {b.format.size, static_cast<GLint>(b.format.type), b.format.normalised,
                                         static_cast<GLint>(b.element->Offset), static_cast<GLint>(b.element->Stream)};
    const std::array<GLint, 5> was = attribute.format.value;
    const bool known = attribute.format.known;
    if (attribute.format.Set(format)) {
      if (!known || was[0] != format[0] || was[1] != format[1] || was[2] != format[2] || was[3] != format[3])
        glVertexArrayAttribFormat(vao, b.location, b.format.size, b.format.type, b.format.normalised,
                                  b.element->Offset);
      if (!known || was[4] != format[4]) glVertexArrayAttribBinding(vao, b.location, b.element->Stream);
    }
  }
  for (GLuint location = 0; location < 16; ++location) {
    State::Shadow::Attribute& attribute = s.shadow.attributes[location];
    if (attribute.enabled && !(wanted & (1u << location))) {
      glDisableVertexArrayAttrib(vao, location);
      attribute.enabled = false;
    }
  }

  // Indices, already within the vertices uploaded.
  const GLsizeiptr indexBytes = static_cast<GLsizeiptr>(draw.indices->size() * sizeof(std::uint32_t));
  const std::size_t firstIndex =
      static_cast<std::size_t>(s.StreamIndices(draw.indices->data(), indexBytes)) /
      sizeof(std::uint32_t);
  s.BindVertexArray(vao);

  if (s.UniformChanged(kUClipScale, draw.clipScale, sizeof(draw.clipScale)))
    glUniform4fv(s.Location(kUClipScale), 1, draw.clipScale);
  if (s.UniformChanged(kUClipOffset, draw.clipOffset, sizeof(draw.clipOffset)))
    glUniform4fv(s.Location(kUClipOffset), 1, draw.clipOffset);
  s.SetClipDistances(true);
  if (!draw.indices->empty()) s.DrawRuns(static_cast<GLsizei>(draw.indices->size()), draw.cullMode, firstIndex);
  s.Drawn();
}

bool GlRenderer::ClearHere(Surface* colour, Surface* depth, const std::vector<RECT>& rects, DWORD flags,
                       D3DCOLOR colourValue, float z, DWORD stencil, bool known) {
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
  if (!known && colourHeld && colourHeld->stamp != colour->ContentStamp()) s.Upload(colour, *colourHeld);
  if (!known && depthHeld && depthHeld->stamp != depth->ContentStamp()) s.Upload(depth, *depthHeld);
  s.SetEnabled(GL_SCISSOR_TEST, s.shadow.scissorTest, true);  // each rectangle is a scissor
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glStencilMask(0xFF);
  s.shadow.colourMask.Forget();
  s.shadow.depthMask.Forget();
  s.shadow.stencilWriteMask.Forget();
  s.shadow.scissor.Forget();
  float rgba[4];
  ColourFloats(colourValue, rgba);
  const GLint stencilValue = static_cast<GLint>(stencil & 0xFF);
  // A depth texture without its stencil holds stencil 0 everywhere: a clear
  // to 0 leaves it so.
  if (depthHeld && (flags & D3DCLEAR_STENCIL) && stencilValue != 0) s.TakeStencil(depth, *depthHeld, true);
  const bool clearDepth = (flags & D3DCLEAR_ZBUFFER) != 0;
  const bool clearStencil = (flags & D3DCLEAR_STENCIL) && depthHeld && depthHeld->stencil;
  auto clearIn = [&](GLuint framebuffer) {
    for (const RECT& r : rects) {
      glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
      if (colourHeld && framebuffer) glClearNamedFramebufferfv(framebuffer, GL_COLOR, 0, rgba);
      if (depthHeld && framebuffer) {
        if (clearDepth && clearStencil)
          glClearNamedFramebufferfi(framebuffer, GL_DEPTH_STENCIL, 0, z, stencilValue);
        else if (clearDepth)
          glClearNamedFramebufferfv(framebuffer, GL_DEPTH, 0, &z);
        else if (clearStencil)
          glClearNamedFramebufferiv(framebuffer, GL_STENCIL, 0, &stencilValue);
      }
    }
  };
  clearIn(s.Framebuffer(colourHeld ? colourHeld->texture : 0, depthHeld));
  if (colourHeld) {
    if (!known) colour->MirrorWritten();
    ++colourHeld->version;
  }
  if (depthHeld) {
    if (!known) depth->MirrorWritten();
    ++depthHeld->version;
  }
  s.LetGo();
  return true;
}

namespace {
// Every field of a fixed-function shape (its stages in use), as bytes: its
// source follows from them.
FixedShapeBytes FixedShapeKey(const GlFixedShape& shape) {
  FixedShapeBytes bytes{};
  std::uint8_t* at = bytes.data();
  for (bool flag : {shape.lighting, shape.normalise, shape.specular, shape.localViewer, shape.colourVertex,
                    shape.hasNormal, shape.hasDiffuse, shape.hasSpecular, shape.flatShade})
    *at++ = flag ? 1 : 0;
  for (std::uint8_t value : {shape.diffuseSource, shape.ambientSource, shape.specularSource, shape.emissiveSource,
                             shape.fogMode, static_cast<std::uint8_t>(shape.stageCount)})
    *at++ = value;
  for (int t = 0; t < std::clamp(shape.stageCount, 0, static_cast<int>(kMaxTextureStages)); ++t) {
    const GlFixedShape::Stage& stage = shape.stages[t];
    std::memcpy(at, &stage.texGen, 4);
    at += 4;
    *at++ = stage.set;
    *at++ = stage.inputSize;
    *at++ = stage.count;
    *at++ = stage.projected ? 1 : 0;
  }
  return bytes;
}
}  // namespace

bool GlRenderer::StretchRectHere(Surface* source, const RECT& from, Surface* dest, const RECT& to, bool linear,
                                 bool known) {
  State& s = *m_state;
  // Only a source held here is copied here (nothing of it is read back);
  // the destination joins it. Both copy their 32-bit planes, as GL keeps them.
  auto found = s.held.find(source);
  if (found == s.held.end() || found->second.depth || source == dest) return false;
  if (known ? !s.held.count(dest)
            : !source->HasColourPlane() || !dest->HasColourPlane() || source->Mirror() != this ||
                  (dest->Mirror() && dest->Mirror() != this))
    return false;
  s.MakeCurrent();
  const GLuint program = s.CopyProgram();
  if (!program) return false;
  State::Held& input = found->second;
  if (!known && input.stamp != source->ContentStamp()) s.Upload(source, input);
  State::Held& output = s.Hold(dest);
  if (!known) dest->SetMirror(this);
  const GLsizei width = to.right - to.left, height = to.bottom - to.top;
  if (!known && output.stamp != dest->ContentStamp()) {
    // Memory newer than GL's copy goes up first, unless the copy covers it all.
    if (to.left == 0 && to.top == 0 && width == static_cast<GLsizei>(dest->Width()) &&
        height == static_cast<GLsizei>(dest->Height()))
      output.stamp = dest->ContentStamp();
    else
      s.Upload(dest, output);
  }
  const GLuint framebuffer = s.Framebuffer(output.texture, 0);
  if (!framebuffer) return false;

  // Set through the record of GL's state, as a draw's set-up sets it: the
  // next draw's set-up sets again whatever the copy changed.
  State::Shadow& gl = s.shadow;
  if (gl.drawFramebuffer.Set(framebuffer)) glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
  if (gl.viewport.Set({to.left, to.top, width, height})) glViewport(to.left, to.top, width, height);
  s.SetEnabled(GL_SCISSOR_TEST, gl.scissorTest, false);
  s.SetEnabled(GL_BLEND, gl.blend, false);
  s.SetEnabled(GL_DEPTH_TEST, gl.depthTest, false);
  s.SetEnabled(GL_STENCIL_TEST, gl.stencilTest, false);
  s.SetEnabled(GL_CULL_FACE, gl.cullFace, false);
  if (gl.colourMask.Set(0xFFFFFFFFu)) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  s.UseProgram(program);
  glUniform4i(glGetUniformLocation(program, "uFrom"), from.left, from.top, from.right - from.left,
              from.bottom - from.top);
  glUniform4i(glGetUniformLocation(program, "uTo"), to.left, to.top, width, height);
  glUniform1i(glGetUniformLocation(program, "uLinear"), linear ? 1 : 0);
  glBindTextureUnit(15, input.texture);
  s.BindVertexArray(s.copyArray);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  if (!known) dest->MirrorWritten();
  ++output.version;
  s.LetGo();
  return true;
}

void GlRenderer::RunFixedHere(const GlShaderDraw& draw, const GlFixedShape& shape, const GlFixedValues& values) {
  State& s = *m_state;
  if (!s.ready) {
    s.LetGo();
    return;
  }
  // Inputs by usage, as the software device's vertex fetch finds them.
  std::vector<State::Binding>& bindings = s.bindings;
  bindings.clear();
  auto bind = [&](std::uint32_t location, BYTE usage, BYTE index) {
    for (const D3DVERTEXELEMENT9& e : *draw.elements) {
      if (e.Usage != usage || e.UsageIndex != index) continue;
      AttributeFormat format;
      if (FormatOf(e.Type, &format)) bindings.push_back({location, &e, format});
      return;
    }
  };
  bind(kFixedPosition, D3DDECLUSAGE_POSITION, 0);
  if (shape.hasNormal) bind(kFixedNormal, D3DDECLUSAGE_NORMAL, 0);
  if (shape.hasDiffuse) bind(kFixedDiffuse, D3DDECLUSAGE_COLOR, 0);
  if (shape.hasSpecular) bind(kFixedSpecular, D3DDECLUSAGE_COLOR, 1);
  std::uint32_t sets = 0;
  for (int t = 0; t < shape.stageCount; ++t)
    if (shape.stages[t].texGen == D3DTSS_TCI_PASSTHRU && shape.stages[t].inputSize) sets |= 1u << (shape.stages[t].set & 7);
  for (std::uint32_t set = 0; set < 8; ++set)
    if (sets & (1u << set)) bind(kFixedTexCoord + set, D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(set));

  // An orthographic projection gives every vertex one w.
  const D3DMATRIX& wvp = values.worldViewProjection;
  s.key.plain = s.plainable && wvp.m[0][3] == 0.0f &&
                wvp.m[1][3] == 0.0f && wvp.m[2][3] == 0.0f && wvp.m[3][3] > 0.0f;
  if (s.key.plain) s.key.spans = false;
  // The program of this shape with this pixel stage, linked once; its
  // source is made only then.
  const GLuint program =
      s.CachedProgram(s.fixedPrograms, std::make_pair(FixedShapeKey(shape), GlProgramKeyHash{}(s.key)),
                      [&] { return GlslFixedFunction(shape); }, true);
  if (!program) {
    s.LetGo();
    return;
  }
  s.UsePixelStage(program);
  // Each uniform goes up only when it differs from what the program holds.
  auto set = [&s](Uniform slot, const auto& value, auto&& upload) {
    if (s.UniformChanged(slot, &value, sizeof(value))) upload(s.Location(slot));
  };
  auto matrix4 = [&](Uniform slot, const D3DMATRIX& m) {
    set(slot, m, [&](GLint at) { glUniformMatrix4fv(at, 1, GL_FALSE, &m.m[0][0]); });
  };
  auto matrix3 = [&](Uniform slot, const float (&m)[3][3]) {
    set(slot, m, [&](GLint at) { glUniformMatrix3fv(at, 1, GL_FALSE, &m[0][0]); });
  };
  auto vec4 = [&](Uniform slot, const D3DCOLORVALUE& c) {
    set(slot, c, [&](GLint at) { glUniform4f(at, c.r, c.g, c.b, c.a); });
  };
  matrix4(kUWvp, values.worldViewProjection);
  matrix4(kUWorld, values.world);
  matrix4(kUWorldView, values.worldView);
  matrix3(kUNormalMatrix, values.normalMatrix);
  matrix3(kUViewNormal, values.viewNormalMatrix);
  const D3DMATERIAL9& m = values.material;
  vec4(kUMatDiffuse, m.Diffuse);
  vec4(kUMatAmbient, m.Ambient);
  vec4(kUMatSpecular, m.Specular);
  vec4(kUMatEmissive, m.Emissive);
  set(kUMatPower, m.Power, [&](GLint at) { glUniform1f(at, m.Power); });
  set(kUGlobalAmbient, values.globalAmbient, [&](GLint at) { glUniform4fv(at, 1, values.globalAmbient); });
  set(kUEye, values.eye, [&](GLint at) { glUniform3fv(at, 1, values.eye); });
  const int lights = std::clamp(values.lightCount, 0, 8);
  set(kULightCount, lights, [&](GLint at) { glUniform1i(at, lights); });
  // The lights in use, each array from its first element.
  GLint type[8];
  float position[8][3], direction[8][3], diffuse[8][4], specular[8][4], ambient[8][4], range[8][4], cone[8][4];
  for (int i = 0; i < lights; ++i) {
    const GlFixedValues::Light& l = values.lights[i];
    type[i] = l.type;
    std::copy(std::begin(l.position), std::end(l.position), position[i]);
    std::copy(std::begin(l.direction), std::end(l.direction), direction[i]);
    std::copy(std::begin(l.diffuse), std::end(l.diffuse), diffuse[i]);
    std::copy(std::begin(l.specular), std::end(l.specular), specular[i]);
    std::copy(std::begin(l.ambient), std::end(l.ambient), ambient[i]);
    const float r[4] = {l.range, l.falloff, l.a0, l.a1}, c[4] = {l.a2, l.cosHalfTheta, l.cosHalfPhi, 0.0f};
    std::copy(std::begin(r), std::end(r), range[i]);
    std::copy(std::begin(c), std::end(c), cone[i]);
  }
  if (lights > 0) {
    auto array = [&](Uniform slot, const void* data, std::size_t bytesEach, auto&& upload) {
      if (s.UniformChanged(slot, data, bytesEach * static_cast<std::size_t>(lights))) upload(s.Location(slot));
    };
    array(kULightType, type, sizeof(GLint), [&](GLint at) { glUniform1iv(at, lights, type); });
    array(kULightPosition, position, sizeof(position[0]), [&](GLint at) { glUniform3fv(at, lights, position[0]); });
    array(kULightDirection, direction, sizeof(direction[0]),
          [&](GLint at) { glUniform3fv(at, lights, direction[0]); });
    array(kULightDiffuse, diffuse, sizeof(diffuse[0]), [&](GLint at) { glUniform4fv(at, lights, diffuse[0]); });
    array(kULightSpecular, specular, sizeof(specular[0]), [&](GLint at) { glUniform4fv(at, lights, specular[0]); });
    array(kULightAmbient, ambient, sizeof(ambient[0]), [&](GLint at) { glUniform4fv(at, lights, ambient[0]); });
    array(kULightRange, range, sizeof(range[0]), [&](GLint at) { glUniform4fv(at, lights, range[0]); });
    array(kULightCone, cone, sizeof(cone[0]), [&](GLint at) { glUniform4fv(at, lights, cone[0]); });
  }
  const float fog[3] = {values.fogStart, values.fogEnd, values.fogDensity};
  set(kUFog, fog, [&](GLint at) { glUniform3fv(at, 1, fog); });
  set(kUTexMatrix, values.textureMatrices,
      [&](GLint at) { glUniformMatrix4fv(at, kMaxTextureStages, GL_FALSE, &values.textureMatrices[0].m[0][0]); });
  s.DrawGeometry(draw, bindings);
  s.LetGo();
}

void GlRenderer::RunPretransformedHere(const GlPretransformedDraw& draw) {
  State& s = *m_state;
  const GlShaderDraw& geometry = draw.geometry;
  if (!s.ready || geometry.vertexCount == 0 || (geometry.indices && geometry.indices->empty())) {
    s.LetGo();
    return;
  }
  s.key.plain = s.plainable && draw.oneW;
  if (s.key.plain) s.key.spans = false;
  s.key.wholeColours = draw.oneColour;
  const GLuint program =
      s.CachedProgram(s.pretransformedPrograms, std::make_pair(draw.layout.Bits(), GlProgramKeyHash{}(s.key)),
                      [&] { return GlPretransformedVertexSource(s.key, draw.layout); }, false);
  if (!program) {
    s.LetGo();
    return;
  }
  s.UsePixelStage(program);
  const float edgeScale = 2.0f / static_cast<float>(GlViewportEdge(s.pipeline.targetWidth, s.pipeline.targetHeight));
  const float scale[2] = {edgeScale, edgeScale};
  if (s.UniformChanged(kUScale, scale, sizeof(scale))) glUniform2f(s.Location(kUScale), scale[0], scale[1]);
  // Pre-transformed programs write no clip distances.
  s.SetClipDistances(false);

  // The attributes the program reads, each from its stream as laid out.
  if (!s.pretransformedArray) {
    glCreateVertexArrays(1, &s.pretransformedArray);
    glVertexArrayElementBuffer(s.pretransformedArray, s.indexStream.buffer);
  }
  const GLuint vao = s.pretransformedArray;
  State::PretransformedFormat formats[3 + kMaxTextureStages];
  auto use = [&](std::size_t location, const GlPretransformedDraw::Attribute& a) {
    formats[location] = {a.type, a.stream, a.offset};
  };
  use(0, draw.position);
  if (draw.layout.diffuse != GlPretransformedLayout::kAbsent) use(1, draw.diffuse);
  if (draw.layout.specular != GlPretransformedLayout::kAbsent) use(2, draw.specular);
  for (int t = 0; t < s.key.stageCount; ++t)
    if (draw.layout.stages[t].size) use(3 + static_cast<std::size_t>(t), draw.stages[t]);
  std::size_t needed[kMaxStreams] = {};
  for (std::size_t location = 0; location < std::size(formats); ++location) {
    const State::PretransformedFormat& f = formats[location];
    AttributeFormat format{};
    if (f.type != 0xFF) {
      if (f.stream >= kMaxStreams || !FormatOf(f.type, &format)) {
        s.LetGo();
        return;
      }
      const GlShaderDraw::Stream& stream = geometry.streams[f.stream];
      needed[f.stream] = std::max(needed[f.stream], static_cast<std::size_t>(geometry.vertexCount - 1) * stream.stride +
                                                        f.offset + kDeclSize[f.type]);
    }
    if (f == s.pretransformedFormats[location]) continue;
    if (f.type == 0xFF) {
      glDisableVertexArrayAttrib(vao, static_cast<GLuint>(location));
    } else {
      glEnableVertexArrayAttrib(vao, static_cast<GLuint>(location));
      glVertexArrayAttribFormat(vao, static_cast<GLuint>(location), format.size, format.type, format.normalised,
                                f.offset);
      glVertexArrayAttribBinding(vao, static_cast<GLuint>(location), f.stream);
    }
    s.pretransformedFormats[location] = f;
  }
  for (UINT stream = 0; stream < kMaxStreams; ++stream) {
    if (!needed[stream]) continue;
    const GlShaderDraw::Stream& source = geometry.streams[stream];
    // The device checked the range; a short stream is refused all the same.
    if (!source.data || needed[stream] > source.size) {
      s.LetGo();
      return;
    }
    State::Streamed& into = s.streams[stream];
    const GLintptr at = State::StreamInto(into, source.data, static_cast<GLsizeiptr>(needed[stream]));
    glVertexArrayVertexBuffer(vao, stream, into.buffer, at, static_cast<GLsizei>(source.stride));
  }
  s.BindVertexArray(vao);
  if (geometry.indices) {
    const GLsizeiptr indexBytes = static_cast<GLsizeiptr>(geometry.indices->size() * sizeof(std::uint32_t));
    const std::size_t firstIndex =
        static_cast<std::size_t>(s.StreamIndices(geometry.indices->data(), indexBytes)) / sizeof(std::uint32_t);
    s.DrawRuns(static_cast<GLsizei>(geometry.indices->size()), geometry.cullMode, firstIndex);
  } else {
    s.DrawRuns(static_cast<GLsizei>(geometry.vertexCount / 3 * 3), geometry.cullMode, 0, false);
  }
  s.Drawn();
  s.LetGo();
}

// ---------------------------------------------------------------------------
// Entries: each runs where the context is current

namespace {
// A queued draw's copy lets its kept storage go first when that is far
// larger than this draw needs (as the software device's queue places do):
// what the copies hold follows the frame's draws rather than every copy
// growing to the largest draw it has held.
template <class T>
void AssignKept(std::vector<T>& kept, const T* first, std::size_t count) {
  constexpr std::size_t kKeptBytes = 64 * 1024;
  if (kept.capacity() * sizeof(T) > kKeptBytes && kept.capacity() > 4 * count) std::vector<T>().swap(kept);
  kept.assign(first, first + count);
}
}  // namespace

bool GlRenderer::Present(Surface* back, os::WindowHandle window, bool vsync) {
  // Without a window surface (one is made with the context or never) there
  // is nothing to wait for.
  if (m_state->surface == EGL_NO_SURFACE) return false;
  return m_state->OnContext([&] { return PresentHere(back, window, vsync); });
}

bool GlRenderer::HandOverFrame(Surface* back, os::WindowHandle window) {
  State& s = *m_state;
  if (s.OnContextThread() || !back->HasColourPlane() || !s.Handed(back, this)) return false;
  State::SetUpCopy& copy = s.TakeCopy(s.setUpCopies);
  copy.source = back;
  copy.window = window;
  os::ExpectFrame();
  // The thread is woken for it: whoever reads the window's frame waits for it.
  s.PostCopied(copy, [this, &copy] { HandOverFrameHere(copy.source, copy.window); }, true);
  return true;
}

void GlRenderer::HandOverFrameHere(Surface* back, os::WindowHandle window) {
  State& s = *m_state;
  const GLsizei w = static_cast<GLsizei>(back->Width()), h = static_cast<GLsizei>(back->Height());
  const std::uint32_t* pixels = nullptr;
  auto found = s.held.find(back);
  if (found != s.held.end() && !found->second.depth) {
    s.MakeCurrent();
    s.handedFrame.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    State::ReadTexture(found->second.texture, GL_BGRA, GL_UNSIGNED_BYTE, s.handedFrame.size() * sizeof(std::uint32_t),
                       s.handedFrame.data());
    ++s.readBacks;
    pixels = s.handedFrame.data();
    s.LetGo();
  }
  os::HandExpectedFrame(window, pixels, w, h, w * 4);
}

void GlRenderer::Fetch(Surface* surface) {
  State& s = *m_state;
  s.OnContext([&] { FetchHere(surface); });
  if (s.OnContextThread()) return;
  // A target read back is held as its memory now is: the stamp it has after
  // the copy (a read leaves it; a write goes on to change it) lets the next
  // set-up or clear of it be queued. What set-ups know is kept under the
  // device's lock.
  auto guard = surface->Guard();
  auto found = s.handedTargets.find(surface);
  if (found != s.handedTargets.end()) found->second = surface->ContentStamp();
}

void GlRenderer::Forget(Surface* surface) {
  // A surface may be released on a thread of its own, without the device's
  // lock; what set-ups know GL holds is the drawing thread's, kept under
  // that lock.
  auto guard = surface->Guard();
  m_state->handedTargets.erase(surface);
  m_state->handedTextures.erase(surface);
  m_state->OnContext([&] { ForgetHere(surface); });
}

void GlRenderer::Begin(const PixelPipeline& pipeline, Surface* colour, Surface* depth, const GlStageTexture* textures,
                       const PALETTEENTRY* palette, std::uint64_t paletteStamp) {
  State& s = *m_state;
  Surface* const written = depth && (pipeline.depthWrite || pipeline.stencilTest) ? depth : nullptr;
  if (s.OnContextThread()) {
    s.MakeCurrent();
    BeginHere(pipeline, colour, depth, textures, palette, paletteStamp, nullptr);
    s.drawing = {s.ready, colour, written};
    return;
  }
  // Surfaces GL holds as they are: the set-up is queued with copies of what
  // it reads.
  KnownBegin known;
  if (s.Handed(pipeline, colour, depth, textures, paletteStamp, this, &known)) {
    s.drawing = {true, colour, written};
    State::SetUpCopy& copy = s.TakeCopy(s.setUpCopies);
    copy.pipeline = pipeline;
    if (pipeline.pixelShader) {
      copy.shader = *pipeline.pixelShader;
      copy.pipeline.pixelShader = &copy.shader;
    }
    copy.stages = {};
    std::copy(textures, textures + std::clamp(pipeline.stageCount, 0, static_cast<int>(kMaxTextureStages)),
              copy.stages.begin());
    copy.known = known;
    copy.colour = colour;
    copy.depth = depth;
    s.PostCopied(copy, [this, &copy] {
      BeginHere(copy.pipeline, copy.colour, copy.depth, copy.stages.data(), nullptr, 0, &copy.known);
    });
    return;
  }
  // Otherwise it reads the surfaces' memory: the caller waits.
  s.OnContext([&] { BeginHere(pipeline, colour, depth, textures, palette, paletteStamp, nullptr); });
  s.drawing = {s.ready, colour, written};
  if (s.ready) s.RecordHanded(pipeline, colour, depth, textures, paletteStamp);
}

void GlRenderer::Run(const std::vector<RasterVertex>& vertices, const std::vector<RasterTriangle>& triangles) {
  State& s = *m_state;
  if (!vertices.empty() && !triangles.empty()) s.MarkDrawn();
  if (s.OnContextThread()) {
    s.MakeCurrent();
    RunHere(vertices, triangles);
    return;
  }
  State::DrawCopy& copy = s.TakeCopy(s.drawCopies);
  AssignKept(copy.vertices, vertices.data(), vertices.size());
  AssignKept(copy.triangles, triangles.data(), triangles.size());
  s.PostCopied(copy, [this, &copy] { RunHere(copy.vertices, copy.triangles); });
}

// A shaded or fixed-function draw with its own copy of what it reads (the
// used part of each stream, indices, declaration, constants), for a queued
// entry.
void GlRenderer::State::CopyDraw(const GlShaderDraw& source, DrawCopy* owned) {
  GlShaderDraw& draw = owned->draw;
  draw = source;
  if (source.elements) {
    owned->elements = *source.elements;
    draw.elements = &owned->elements;
  }
  for (UINT stream = 0; stream < kMaxStreams; ++stream) {
    const GlShaderDraw::Stream& from = source.streams[stream];
    if (!from.data || !source.elements || source.vertexCount == 0) continue;
    // Every element of the stream, up to the last vertex; the size stays
    // the source's, so a short stream is still refused when drawn.
    std::size_t end = 0;
    for (const D3DVERTEXELEMENT9& e : *source.elements)
      if (e.Stream == stream && e.Type < std::size(kDeclSize))
        end = std::max(end, static_cast<std::size_t>(source.vertexCount - 1) * from.stride + e.Offset +
                                kDeclSize[e.Type]);
    end = std::min(end, from.size);
    AssignKept(owned->streams[stream], from.data, end);
    draw.streams[stream].data = owned->streams[stream].data();
  }
  if (source.indices) {
    AssignKept(owned->indices, source.indices->data(), source.indices->size());
    draw.indices = &owned->indices;
  }
  if (source.constF) {
    std::memcpy(owned->constF, source.constF, sizeof(owned->constF));
    draw.constF = owned->constF;
  }
  if (source.constI) {
    std::memcpy(owned->constI, source.constI, sizeof(owned->constI));
    draw.constI = owned->constI;
  }
  if (source.constB) {
    std::memcpy(owned->constB, source.constB, sizeof(owned->constB));
    draw.constB = owned->constB;
  }
}

bool GlRenderer::RunShader(const GlShaderDraw& draw) {
  State& s = *m_state;
  if (s.OnContextThread()) {
    s.MarkDrawn();
    s.MakeCurrent();
    return RunShaderHere(draw);
  }
  // Only a shader without a GLSL form answers false, and one that drew once
  // has one: its draws are queued.
  if (draw.program && s.shadersDrawn.count(draw.program.get())) {
    s.MarkDrawn();
    State::DrawCopy& copy = s.TakeCopy(s.drawCopies);
    State::CopyDraw(draw, &copy);
    s.PostCopied(copy, [this, &copy] { RunShaderHere(copy.draw); });
    return true;
  }
  const bool drawn = s.OnContext([&] { return RunShaderHere(draw); });
  if (drawn) {
    s.MarkDrawn();
    if (draw.program) s.shadersDrawn.emplace(draw.program.get(), draw.program);
  }
  return drawn;
}

void GlRenderer::RunPretransformed(const GlPretransformedDraw& draw) {
  State& s = *m_state;
  const bool draws = draw.geometry.vertexCount > 0 && (!draw.geometry.indices || !draw.geometry.indices->empty());
  if (draws) s.MarkDrawn();
  if (s.OnContextThread()) {
    s.MakeCurrent();
    RunPretransformedHere(draw);
    return;
  }
  if (!draws) return;
  State::DrawCopy& copy = s.TakeCopy(s.drawCopies);
  State::CopyDraw(draw.geometry, &copy);
  copy.pretransformed = draw;
  copy.pretransformed.geometry = copy.draw;
  s.PostCopied(copy, [this, &copy] { RunPretransformedHere(copy.pretransformed); });
}

bool GlRenderer::Clear(Surface* colour, Surface* depth, const std::vector<RECT>& rects, DWORD flags,
                       D3DCOLOR colourValue, float z, DWORD stencil) {
  State& s = *m_state;
  if (s.OnContextThread())
    return s.OnContext([&] { return ClearHere(colour, depth, rects, flags, colourValue, z, stencil); });
  // Surfaces GL holds as they are: the clear reads nothing of their memory
  // and cannot refuse, so it is queued with its own rectangles, the
  // surfaces marked written here as for a queued draw.
  const bool target = (flags & D3DCLEAR_TARGET) != 0;
  const bool depthStencil = (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) != 0;
  if ((target || depthStencil) && (!target || (colour && s.Handed(colour, this))) &&
      (!depthStencil || (depth && s.Handed(depth, this)))) {
    if (target) colour->MirrorWritten();
    if (depthStencil) depth->MirrorWritten();
    State::SetUpCopy& copy = s.TakeCopy(s.setUpCopies);
    copy.colour = colour;
    copy.depth = depth;
    copy.rects.assign(rects.begin(), rects.end());
    copy.flags = flags;
    copy.colourValue = colourValue;
    copy.z = z;
    copy.stencil = stencil;
    s.PostCopied(copy, [this, &copy] {
      ClearHere(copy.colour, copy.depth, copy.rects, copy.flags, copy.colourValue, copy.z, copy.stencil, true);
    });
    return true;
  }
  const bool cleared =
      s.OnContext([&] { return ClearHere(colour, depth, rects, flags, colourValue, z, stencil); });
  // A clear done here leaves GL holding the surfaces as their memory's
  // stamps now name them (brought up first when written elsewhere).
  if (cleared) {
    if (target) s.handedTargets[colour] = colour->ContentStamp();
    if (depthStencil) s.handedTargets[depth] = depth->ContentStamp();
  }
  return cleared;
}

bool GlRenderer::StretchRect(Surface* source, const RECT& from, Surface* dest, const RECT& to, bool linear) {
  State& s = *m_state;
  if (s.OnContextThread()) return s.OnContext([&] { return StretchRectHere(source, from, dest, to, linear); });
  // Between surfaces GL holds as they are, once a copy has been done here,
  // the copy reads nothing of their memory and cannot refuse: it is queued
  // (the frame capture's copy of the back buffer goes on without waiting
  // for the frame's draws), the destination marked written here as for a
  // queued draw.
  if (s.copiedHere && source != dest && source->HasColourPlane() && dest->HasColourPlane() &&
      s.Handed(source, this) && s.Handed(dest, this)) {
    dest->MirrorWritten();
    State::SetUpCopy& copy = s.TakeCopy(s.setUpCopies);
    copy.source = source;
    copy.dest = dest;
    copy.from = from;
    copy.to = to;
    copy.linear = linear;
    s.PostCopied(copy, [this, &copy] {
      StretchRectHere(copy.source, copy.from, copy.dest, copy.to, copy.linear, true);
    });
    return true;
  }
  const bool copied = s.OnContext([&] { return StretchRectHere(source, from, dest, to, linear); });
  // A copy done here leaves GL holding the destination as its memory's
  // stamp now names it.
  if (copied) {
    s.copiedHere = true;
    s.handedTargets[dest] = dest->ContentStamp();
  }
  return copied;
}

std::size_t GlRenderer::ReadBackCount() const {
  return m_state->OnContext([this] { return m_state->readBacks; });
}

void GlRenderer::RunFixed(const GlShaderDraw& draw, const GlFixedShape& shape, const GlFixedValues& values) {
  State& s = *m_state;
  s.MarkDrawn();
  if (s.OnContextThread()) {
    s.MakeCurrent();
    RunFixedHere(draw, shape, values);
    return;
  }
  State::DrawCopy& copy = s.TakeCopy(s.drawCopies);
  State::CopyDraw(draw, &copy);
  copy.shape = shape;
  copy.values = values;
  s.PostCopied(copy, [this, &copy] { RunFixedHere(copy.draw, copy.shape, copy.values); });
}

}  // namespace d3d9::detail
