// The OpenGL device against plain OpenGL: the same scenes drawn through the
// device (Clear, DrawPrimitiveUP, Present) and through GL calls made directly
// on a context of the same kind (EGL surfaceless, 4.5 core: on a machine
// without a graphics card both run on Mesa's llvmpipe). Each frame is cleared,
// drawn and read back whole, as a headless Present reads the back buffer.
//
// Scenes: "empty" (clear only); "tri1k", "tri10k", "tri100k" (small textured,
// bilinear, depth-tested triangles scattered over the frame); "blend50" (50
// alpha-blended full-screen layers of vertex colour); "tex10" (10 textured
// full-screen layers). Each scene's row draws raw and device frames in turn
// and reports a frame's time on each side ("raw_ms", "device_ms"),
// "per_raw_gl": the device's time over the raw time (1 is parity), and
// "cpu_per_raw", the same for the process's CPU time over all threads. The
// row's own time covers a block of frames on each side. llvmpipe's thread
// count is its own setting: run once as is and once with LP_NUM_THREADS=1.
#include <benchmark/benchmark.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/platform/bench_device.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_test.h"

namespace {

constexpr int kWidth = 800, kHeight = 600;

struct Vertex {
  float x, y, z, rhw;
  std::uint32_t colour;  // ARGB, as the device's diffuse
  float u, v;
};

struct SceneSpec {
  const char* name;
  int triangles;    // small scattered triangles
  int blendLayers;  // alpha-blended full-screen quads of vertex colour
  int textureLayers;  // opaque textured full-screen quads
};
constexpr SceneSpec kScenes[] = {
    {"empty", 0, 0, 0},     {"tri1k", 1000, 0, 0},  {"tri10k", 10000, 0, 0},
    {"tri100k", 100000, 0, 0}, {"blend50", 0, 50, 0}, {"tex10", 0, 0, 10},
};

std::vector<Vertex> SceneVertices(const SceneSpec& spec) {
  std::vector<Vertex> out;
  benchd3d9::Lcg random;
  for (int i = 0; i < spec.triangles; ++i) {
    const float cx = random.Unit() * (kWidth - 16) + 8, cy = random.Unit() * (kHeight - 16) + 8, z = random.Unit();
    const std::uint32_t colour = 0xFF000000u | (static_cast<std::uint32_t>(random.Next()) << 9) | 0x404040u;
    const float offsets[3][2] = {{-4, -4}, {5, -3}, {-2, 5}};
    for (const auto& o : offsets)
      out.push_back({cx + o[0], cy + o[1], z, 1.0f, colour, o[0] / 8 + 0.5f, o[1] / 8 + 0.5f});
  }
  const int layers = spec.blendLayers + spec.textureLayers;
  for (int i = 0; i < layers; ++i) {
    const std::uint32_t colour = spec.blendLayers ? 0x80000000u | static_cast<std::uint32_t>(i * 0x050307 & 0xFFFFFF)
                                                  : 0xFFFFFFFFu - static_cast<std::uint32_t>(i * 0x000101);
    const float w = kWidth, h = kHeight, s = 8.0f + i;  // texture repeats, shifted per layer
    const Vertex a{0, 0, 0.5f, 1, colour, 0, 0}, b{w, 0, 0.5f, 1, colour, s, 0};
    const Vertex c{0, h, 0.5f, 1, colour, 0, s * h / w}, d{w, h, 0.5f, 1, colour, s, s * h / w};
    out.insert(out.end(), {a, b, c, b, d, c});
  }
  return out;
}

std::uint32_t CheckerTexel(int x, int y) { return ((x ^ y) & 8) ? 0xFFFFFFFFu : 0xFF804020u; }

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Wall and process CPU seconds (llvmpipe's threads included) summed over the
// frames one side of the comparison drew.
struct Spent {
  double wall = 0, cpu = 0;
  template <class Frame>
  void Time(Frame&& frame) {
    const auto begin = std::chrono::steady_clock::now();
    const double cpuBegin = ProcessCpuSeconds();
    frame();
    cpu += ProcessCpuSeconds() - cpuBegin;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
};

// Plain GL on a surfaceless context of its own, drawing into a framebuffer
// object the size of the device's back buffer.
class RawGl {
 public:
  RawGl() {
    m_display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (m_display == EGL_NO_DISPLAY || !eglInitialize(m_display, &major, &minor) || !eglBindAPI(EGL_OPENGL_API)) {
      m_why = "no surfaceless EGL display";
      return;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    m_context = eglCreateContext(m_display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (m_context == EGL_NO_CONTEXT) {
      m_why = "no OpenGL 4.5 core context";
      return;
    }
    MakeCurrent();
    glCreateTextures(GL_TEXTURE_2D, 1, &m_colour);
    glTextureStorage2D(m_colour, 1, GL_RGBA8, kWidth, kHeight);
    glCreateRenderbuffers(1, &m_depth);
    glNamedRenderbufferStorage(m_depth, GL_DEPTH24_STENCIL8, kWidth, kHeight);
    glCreateFramebuffers(1, &m_framebuffer);
    glNamedFramebufferTexture(m_framebuffer, GL_COLOR_ATTACHMENT0, m_colour, 0);
    glNamedFramebufferRenderbuffer(m_framebuffer, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_depth);

    std::vector<std::uint32_t> texels(64 * 64);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) texels[static_cast<std::size_t>(y * 64 + x)] = CheckerTexel(x, y);
    glCreateTextures(GL_TEXTURE_2D, 1, &m_texture);
    glTextureStorage2D(m_texture, 1, GL_RGBA8, 64, 64);
    glTextureSubImage2D(m_texture, 0, 0, 0, 64, 64, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
    glTextureParameteri(m_texture, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(m_texture, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

    // Pixel positions to clip space as the device maps its pretransformed vertices.
    const char* vertexSource = R"(#version 450 core
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 colour;
layout(location = 2) in vec2 uv;
out vec4 vColour;
out vec2 vUv;
void main() {
  gl_Position = vec4(position.x / 400.0 - 1.0, 1.0 - position.y / 300.0, position.z * 2.0 - 1.0, 1.0);
  vColour = colour;
  vUv = uv;
})";
    const char* texturedSource = R"(#version 450 core
in vec4 vColour;
in vec2 vUv;
layout(binding = 0) uniform sampler2D tex;
out vec4 result;
void main() { result = texture(tex, vUv) * vColour; })";
    const char* colourSource = R"(#version 450 core
in vec4 vColour;
in vec2 vUv;
out vec4 result;
void main() { result = vColour; })";
    m_textured = Program(vertexSource, texturedSource);
    m_plain = Program(vertexSource, colourSource);

    glCreateVertexArrays(1, &m_vertexArray);
    glCreateBuffers(1, &m_buffer);
    glVertexArrayAttribFormat(m_vertexArray, 0, 4, GL_FLOAT, GL_FALSE, offsetof(Vertex, x));
    glVertexArrayAttribFormat(m_vertexArray, 1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, offsetof(Vertex, colour));
    glVertexArrayAttribFormat(m_vertexArray, 2, 2, GL_FLOAT, GL_FALSE, offsetof(Vertex, u));
    for (GLuint i = 0; i < 3; ++i) {
      glVertexArrayAttribBinding(m_vertexArray, i, 0);
      glEnableVertexArrayAttrib(m_vertexArray, i);
    }
    m_pixels.resize(static_cast<std::size_t>(kWidth) * kHeight);
    m_ready = m_textured && m_plain;
    if (!m_ready) m_why = "the reference programs do not build";
  }
  ~RawGl() {
    if (m_context == EGL_NO_CONTEXT) return;
    MakeCurrent();
    glDeleteProgram(m_textured);
    glDeleteProgram(m_plain);
    glDeleteBuffers(1, &m_buffer);
    glDeleteVertexArrays(1, &m_vertexArray);
    glDeleteFramebuffers(1, &m_framebuffer);
    glDeleteRenderbuffers(1, &m_depth);
    glDeleteTextures(1, &m_colour);
    glDeleteTextures(1, &m_texture);
    eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(m_display, m_context);
  }
  bool Ready() const { return m_ready; }
  const std::string& Why() const { return m_why; }
  void MakeCurrent() { eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context); }

  // One frame: clear, upload the vertices (as a draw from user memory
  // does), draw, read the frame back.
  void Frame(const SceneSpec& spec, const std::vector<Vertex>& vertices) {
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glViewport(0, 0, kWidth, kHeight);
    glDepthMask(GL_TRUE);
    glClearColor(0x10 / 255.0f, 0x20 / 255.0f, 0x30 / 255.0f, 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!vertices.empty()) {
      glNamedBufferData(m_buffer, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)), vertices.data(),
                        GL_STREAM_DRAW);
      glVertexArrayVertexBuffer(m_vertexArray, 0, m_buffer, 0, sizeof(Vertex));
      glBindVertexArray(m_vertexArray);
      glBindTextureUnit(0, m_texture);
      const bool blended = spec.blendLayers > 0, depth = spec.triangles > 0;
      glUseProgram(blended ? m_plain : m_textured);
      if (depth) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
      } else {
        glDisable(GL_DEPTH_TEST);
      }
      if (blended) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      } else {
        glDisable(GL_BLEND);
      }
      glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size()));
    }
    glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, m_pixels.data());
  }

 private:
  static GLuint Program(const char* vertex, const char* fragment) {
    GLuint program = glCreateProgram();
    for (auto [kind, source] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
      GLuint shader = glCreateShader(kind);
      glShaderSource(shader, 1, &source, nullptr);
      glCompileShader(shader);
      glAttachShader(program, shader);
      glDeleteShader(shader);
    }
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
      glDeleteProgram(program);
      return 0;
    }
    return program;
  }

  EGLDisplay m_display = EGL_NO_DISPLAY;
  EGLContext m_context = EGL_NO_CONTEXT;
  GLuint m_colour = 0, m_depth = 0, m_framebuffer = 0, m_texture = 0;
  GLuint m_textured = 0, m_plain = 0, m_vertexArray = 0, m_buffer = 0;
  std::vector<std::uint32_t> m_pixels;
  bool m_ready = false;
  std::string m_why;
};

// The same scene through the OpenGL device.
class DeviceScene {
 public:
  DeviceScene() {
    using namespace d3d9;
    SetDeviceBackend(DeviceBackend::Gl);
    m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = benchd3d9::WindowedParameters(kWidth, kHeight, true);
    if (!m_d3d ||
        FAILED(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_device))) {
      m_device = nullptr;
      return;
    }
    m_texture = benchd3d9::CheckerTexture(m_device, 0xFFFFFFFFu, 0xFF804020u, 8);
    m_device->SetTexture(0, m_texture);
    m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    m_device->SetRenderState(D3DRS_LIGHTING, 0);
    m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  }
  ~DeviceScene() {
    if (m_texture) m_texture->Release();
    if (m_device) m_device->Release();
    if (m_d3d) m_d3d->Release();
  }
  bool Ready() const { return m_device && d3d9::DrawsWithGl(m_device); }

  void Setup(const SceneSpec& spec) {
    using namespace d3d9;
    const bool blended = spec.blendLayers > 0, depth = spec.triangles > 0;
    m_device->SetTextureStageState(0, D3DTSS_COLOROP, blended ? D3DTOP_SELECTARG2 : D3DTOP_MODULATE);
    m_device->SetTextureStageState(0, D3DTSS_ALPHAOP, blended ? D3DTOP_SELECTARG2 : D3DTOP_MODULATE);
    m_device->SetRenderState(D3DRS_ZENABLE, depth ? D3DZB_TRUE : D3DZB_FALSE);
    m_device->SetRenderState(D3DRS_ZWRITEENABLE, depth ? 1 : 0);
    m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, blended ? 1 : 0);
    m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  }
  void Frame(const std::vector<Vertex>& vertices) {
    using namespace d3d9;
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030u, 1.0f, 0);
    if (!vertices.empty()) {
      m_device->BeginScene();
      m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(vertices.size() / 3), vertices.data(),
                                sizeof(Vertex));
      m_device->EndScene();
    }
    m_device->Present(nullptr, nullptr, nullptr, nullptr);
  }

 private:
  d3d9::IDirect3D9* m_d3d = nullptr;
  d3d9::IDirect3DDevice9* m_device = nullptr;
  d3d9::IDirect3DTexture9* m_texture = nullptr;
};

// Raw and device frames alternate in blocks of kBlock, so that both meet the
// same machine: on a shared machine the speed drifts by tens of percent over
// a minute, more than the difference measured.
constexpr int kBlock = 8;
void BM_DeviceAgainstRawGl(benchmark::State& state) {
  const SceneSpec& spec = kScenes[state.range(0)];
  state.SetLabel(spec.name);
  const std::vector<Vertex> vertices = SceneVertices(spec);
  RawGl raw;
  if (!raw.Ready()) {
    state.SkipWithError(raw.Why().c_str());
    return;
  }
  DeviceScene scene;
  if (!scene.Ready()) {
    state.SkipWithError("no OpenGL device");
    return;
  }
  scene.Setup(spec);
  // Each side's context is current while it draws (the device makes its
  // own current at every entry). The first frames link programs and size
  // buffers: they are not timed.
  auto rawFrame = [&] {
    raw.MakeCurrent();
    raw.Frame(spec, vertices);
  };
  auto deviceFrame = [&] { scene.Frame(vertices); };
  rawFrame();
  deviceFrame();
  Spent rawSpent, deviceSpent;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) rawSpent.Time(rawFrame);
    for (int i = 0; i < kBlock; ++i) deviceSpent.Time(deviceFrame);
  }
  const double frames = static_cast<double>(state.iterations()) * kBlock;
  state.counters["raw_ms"] = rawSpent.wall / frames * 1e3;
  state.counters["device_ms"] = deviceSpent.wall / frames * 1e3;
  state.counters["per_raw_gl"] = deviceSpent.wall / rawSpent.wall;
  state.counters["cpu_per_raw"] = deviceSpent.cpu / rawSpent.cpu;
}
BENCHMARK(BM_DeviceAgainstRawGl)->ArgName("scene")->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace
