/*
 * Looks a property up as registry text and picks the answer's type: a 32-bit number when the name
 * starts with "dw" and the text parses, UTF-16 text otherwise.
 */
#include "platform/os/dxdiag.h"

#include "platform/os/registry.h"
#include "platform/os/text.h"

namespace os {
namespace {

// A decimal number that fits 32 bits, digits only.
bool ParseUInt32(const char* text, std::uint32_t* value) {
  if (!*text) return false;
  std::uint64_t number = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    number = number * 10 + static_cast<std::uint64_t>(*c - '0');
    // Tested after each digit, so the value stays below 2^32 before the next multiply and cannot
    // overflow 64 bits; "4294967296" is refused on its last digit.
    if (number > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<std::uint32_t>(number);
  return true;
}

}  // namespace

bool DxDiagGetProp(const char* container, const char* property, DxDiagValue* value) {
  if (!container || !property || !value) return false;
  *value = DxDiagValue{};
  char text[512];
  if (!RegQueryString(container, property, text, sizeof text)) return false;
  const bool numeric = property[0] == 'd' && property[1] == 'w';
  if (numeric && ParseUInt32(text, &value->ulVal)) {
    value->type = VT_UI4;
    return true;
  }
  if (!Utf8ToUtf16(text, &value->bstrVal)) return false;
  value->type = VT_BSTR;
  return true;
}

}  // namespace os
