/*
 * Turns call arguments into text and stores the finished lines until a test takes them. FormatArgs
 * in the header joins what the AppendArg overloads write, Add stores a line under the lock, and
 * Take empties the list under the same lock. The overloads append to the string they are given and
 * leave its earlier text alone; for a null pointer they write null instead of reading through it.
 */
#include "platform/d3d9/detail/call_log.h"

#include <cinttypes>
#include <cstdio>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/detail/objects.h"

namespace d3d9::detail {

void CallLog::Add(std::string line) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_lines.push_back(std::move(line));
}

std::vector<std::string> CallLog::Take() {
  std::lock_guard<std::mutex> hold(m_lock);
  // Swapping under the lock hands the lines over without copying them and leaves m_lines empty, so
  // a line lands in exactly one take.
  std::vector<std::string> lines;
  lines.swap(m_lines);
  return lines;
}

namespace {

void AppendFloats(std::string& out, const float* values, int count) {
  out += '[';
  for (int i = 0; i < count; ++i) {
    if (i) out += ' ';
    AppendArg(out, values[i]);
  }
  out += ']';
}

}  // namespace

void AppendArg(std::string& out, std::uint32_t value) { out += std::to_string(value); }
void AppendArg(std::string& out, std::int32_t value) { out += std::to_string(value); }
void AppendArg(std::string& out, std::uint64_t value) { out += std::to_string(value); }

// Six significant digits: 1.0 gives 1, 0.5 gives 0.5 and 1234567 gives 1.23457e+06, so close
// values can share one text.
void AppendArg(std::string& out, float value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
  out += text;
}

void AppendArg(std::string& out, IUnknown* object) {
  if (!object) {
    out += "null";
    return;
  }
  // The cast finds the Tracked side of an object at run time; an object implemented elsewhere has
  // none and reads "foreign".
  if (const Tracked* tracked = dynamic_cast<const Tracked*>(object)) {
    out += tracked->Name();
    return;
  }
  out += "foreign";
}

void AppendArg(std::string& out, const void* pointer) { out += pointer ? "ptr" : "null"; }
void AppendArg(std::string& out, const char* text) { out += text ? text : "null"; }

void AppendArg(std::string& out, const RECT* rect) {
  if (!rect) {
    out += "null";
    return;
  }
  out += "{" + std::to_string(rect->left) + " " + std::to_string(rect->top) + " " + std::to_string(rect->right) +
         " " + std::to_string(rect->bottom) + "}";
}

void AppendArg(std::string& out, const POINT* point) {
  if (!point) {
    out += "null";
    return;
  }
  out += "{" + std::to_string(point->x) + " " + std::to_string(point->y) + "}";
}

void AppendArg(std::string& out, const D3DMATRIX* matrix) {
  if (!matrix) {
    out += "null";
    return;
  }
  AppendFloats(out, &matrix->m[0][0], 16);
}

void AppendArg(std::string& out, const D3DVIEWPORT9* viewport) {
  if (!viewport) {
    out += "null";
    return;
  }
  out += "{" + std::to_string(viewport->X) + " " + std::to_string(viewport->Y) + " " +
         std::to_string(viewport->Width) + " " + std::to_string(viewport->Height) + " ";
  AppendArg(out, viewport->MinZ);
  out += ' ';
  AppendArg(out, viewport->MaxZ);
  out += '}';
}

void AppendArg(std::string& out, const D3DMATERIAL9* material) {
  if (!material) {
    out += "null";
    return;
  }
  // Four colours of four floats and Power, read as 17 floats in a row from Diffuse.r.
  AppendFloats(out, &material->Diffuse.r, 17);
}

void AppendArg(std::string& out, const D3DLIGHT9* light) {
  if (!light) {
    out += "null";
    return;
  }
  out += "{type " + std::to_string(static_cast<std::uint32_t>(light->Type)) + " ";
  // Three colours (12), Position and Direction (6) and seven single floats from Range to Phi make
  // 25; Type is no float and is written before them.
  AppendFloats(out, &light->Diffuse.r, 25);
  out += '}';
}

void AppendArg(std::string& out, const D3DPRESENT_PARAMETERS* p) {
  if (!p) {
    out += "null";
    return;
  }
  char text[256];
  std::snprintf(text, sizeof(text), "{%u %u %u %u %u %u %u %s %d %d %u %u %u %u}", p->BackBufferWidth,
                p->BackBufferHeight, static_cast<unsigned>(p->BackBufferFormat), p->BackBufferCount,
                static_cast<unsigned>(p->MultiSampleType), p->MultiSampleQuality,
                static_cast<unsigned>(p->SwapEffect), p->hDeviceWindow ? "window" : "null", p->Windowed,
                p->EnableAutoDepthStencil, static_cast<unsigned>(p->AutoDepthStencilFormat), p->Flags,
                p->FullScreen_RefreshRateInHz, p->PresentationInterval);
  out += text;
}

}  // namespace d3d9::detail
