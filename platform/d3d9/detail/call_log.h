/*
 * Formats call arguments by overload and keeps the finished lines behind a mutex: FormatArgs runs
 * each argument through the AppendArg its type picks, and CallLog holds lines from Add until Take.
 */
#pragma once
// Text form of recorded calls: "Method(arg, arg, ...)". Objects appear by
// name ("Texture#3"), null pointers as "null", other pointers as "ptr",
// floats in %g form, structures by their fields in braces.

#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/d3d9/d3d9_types.h"

namespace d3d9 {
class IUnknown;
}

namespace d3d9::detail {

class CallLog {
 public:
  void Add(std::string line);
  std::vector<std::string> Take();

 private:
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

void AppendArg(std::string& out, std::uint32_t value);
void AppendArg(std::string& out, std::int32_t value);
void AppendArg(std::string& out, std::uint64_t value);
void AppendArg(std::string& out, float value);
// A pointer to a derived interface converts to this overload ahead of const void*, so a texture or
// buffer logs its name; callers cast to const void* where ptr or null is enough.
void AppendArg(std::string& out, IUnknown* object);
void AppendArg(std::string& out, const void* pointer);
void AppendArg(std::string& out, const char* text);
void AppendArg(std::string& out, const RECT* rect);
void AppendArg(std::string& out, const POINT* point);
void AppendArg(std::string& out, const D3DMATRIX* matrix);
void AppendArg(std::string& out, const D3DVIEWPORT9* viewport);
void AppendArg(std::string& out, const D3DMATERIAL9* material);
void AppendArg(std::string& out, const D3DLIGHT9* light);
void AppendArg(std::string& out, const D3DPRESENT_PARAMETERS* parameters);
inline void AppendArg(std::string& out, unsigned char value) { AppendArg(out, static_cast<std::uint32_t>(value)); }
inline void AppendArg(std::string& out, std::uint16_t value) { AppendArg(out, static_cast<std::uint32_t>(value)); }

// Enumerations print as their number: D3DFMT_X8R8G8B8 reads 22.
template <class T>
  requires(std::is_enum_v<T>)
void AppendArg(std::string& out, T value) {
  AppendArg(out, static_cast<std::uint32_t>(value));
}

template <class... Args>
std::string FormatArgs(const Args&... args) {
  std::string out;
  bool first = true;
  // The comma fold below runs this left to right; first keeps the separator off the front, so 1
  // and 2 give "1, 2".
  [[maybe_unused]] auto one = [&](const auto& value) {
    if (!first) out += ", ";
    first = false;
    AppendArg(out, value);
  };
  (one(args), ...);
  return out;
}

}  // namespace d3d9::detail
