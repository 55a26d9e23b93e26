#pragma once
// UTF-8 <-> UTF-16 conversions for the wide-string callers. Both refuse malformed input
// (bad sequences, lone surrogates) instead of guessing, so a converted path never names
// another file.

#include <string>

namespace os {

bool Utf8ToUtf16(const std::string& in, std::u16string* out);
bool Utf16ToUtf8(const std::u16string& in, std::string* out);

}  // namespace os
