#pragma once
// The DirectX diagnostic provider: containers of typed properties. The one container
// here, "DxDiag_SystemInfo", is the registry file's section of that name (registry.h):
// "dwDirectXVersionMajor" and "dwDirectXVersionMinor" answer 32-bit unsigned numbers
// when their text is one in decimal (else text), "szDirectXVersionLetter" answers text.
// Without a registry file the built-in values are 9, 0 and "c".

#include <cstdint>
#include <string>

namespace os {

// VARIANT type tags the callers test.
constexpr std::uint16_t VT_EMPTY = 0, VT_BSTR = 8, VT_UI4 = 19;

struct DxDiagValue {
  std::uint16_t type = VT_EMPTY;
  std::uint32_t ulVal = 0;
  std::u16string bstrVal;
};

// False when the container or the property does not exist.
bool DxDiagGetProp(const char* container, const char* property, DxDiagValue* value);

}  // namespace os
