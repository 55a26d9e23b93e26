/*
 * Gives the program stateless helpers for text, paths, shared colours and curves, working in
 * buffers the caller owns. The bounded text writers cut what does not fit and keep the last place
 * for the terminator. Several are thin layers over another: FormatString passes its arguments to
 * FormatStringV, FormatWide formats narrow text and widens it, and the narrow ReplaceInWideText
 * widens its arguments for the wide one. Pointers are mostly used unchecked, so callers pass
 * valid, terminated strings.
 */
#include "core/runtime/utils.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/objects/app_shell.h"
#include "platform/os/system.h"

extern const CKColour ColourRed = {255, 0, 0, 255};
extern const CKColour ColourGreen = {0, 255, 0, 255};
extern const CKColour ColourBlue = {0, 0, 255, 255};
extern const CKColour ColourBlack = {0, 0, 0, 255};
extern const CKColour ColourWhite = {255, 255, 255, 255};
// The half variants keep the colour and lower alpha to 127, which is 255 / 2 rounded down.
extern const CKColour ColourRedHalf = {255, 0, 0, 127};
extern const CKColour ColourGreenHalf = {0, 255, 0, 127};
extern const CKColour ColourBlueHalf = {0, 0, 255, 127};
extern const CKColour ColourBlackHalf = {0, 0, 0, 127};
extern const CKColour ColourWhiteHalf = {255, 255, 255, 127};

// Null and empty text both give 0. "abcde" gives 0x64636204: 'e' (0x65) lands on byte 0 again and
// 0x61 ^ 0x65 is 0x04. Swapping characters four places apart leaves the hash unchanged.
std::uint32_t HashString(const char* text) {
  std::uint32_t hash = 0;
  if (!text) return 0;
  // The unsigned char cast stops a byte above 127 from being sign-extended into the higher bytes
  // of the hash.
  for (std::uint32_t i = 0; text[i]; ++i)
    hash ^= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << ((i & 3u) * 8u);
  return hash;
}

const char* GetFileNamePart(const char* path) {
  // A backslash wins even when a slash follows it: "a\b/c" gives "b/c". A path ending in the
  // separator gives an empty string.
  if (const char* backslash = std::strrchr(path, '\\')) return backslash + 1;
  if (const char* slash = std::strrchr(path, '/')) return slash + 1;
  return path;
}

void CopyStringBounded(char* destination, const char* source, std::size_t size) {
  if (size == 0) return;
  std::size_t i = 0;
  for (; i + 1 < size && source[i]; ++i) destination[i] = source[i];
  destination[i] = '\0';
}

int FormatStringV(char* buffer, std::size_t size, const char* format, std::va_list args) {
  // Size 0 only measures the text, so buffer may be null here.
  if (size == 0) return std::vsnprintf(nullptr, 0, format, args);
  return std::vsnprintf(buffer, size, format, args);  // always terminated within size
}

int FormatString(char* buffer, std::size_t size, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int result = FormatStringV(buffer, size, format, args);
  va_end(args);
  return result;
}

bool GetProgramDirectory(char* buffer, std::size_t capacity) {
  // The program's own path, not the command line: no quoting or ".exe" to
  // look for here, and the case of the path is kept (Linux paths are case-sensitive).
  char path[2048];
  const std::size_t length = os::GetModuleFileName(path, sizeof path);
  // A length that fills the buffer is refused, since the path may have been cut.
  if (length == 0 || length >= sizeof path) return false;
  const char* lastBackslash = std::strrchr(path, '\\');
  if (!lastBackslash) return false;
  // The + 1 keeps the backslash: "\opt\game\prog" has its last one at index 9, so 10 characters
  // are copied and capacity must be at least 11.
  const std::size_t directoryLength = static_cast<std::size_t>(lastBackslash - path) + 1;
  if (directoryLength + 1 > capacity) return false;
  std::memcpy(buffer, path, directoryLength);
  buffer[directoryLength] = '\0';
  return true;
}

const char16_t* WideStrChr(const char16_t* text, char16_t unit) {
  for (;; ++text) {
    // Testing for the unit before the end lets a search for 0 find the terminator.
    if (*text == unit) return text;
    if (*text == 0) return nullptr;
  }
}

std::size_t WideStrLen(const char16_t* text) {
  std::size_t length = 0;
  while (text[length]) ++length;
  return length;
}

char16_t* WideStrCopy(char16_t* destination, std::size_t capacity, const char16_t* source) {
  if (capacity == 0) return nullptr;
  std::size_t i = 0;
  for (; i + 1 < capacity && source[i]; ++i) destination[i] = source[i];
  destination[i] = 0;
  return destination + i;
}

int WideStrCompare(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;  // char16_t is unsigned; a terminator orders first
    if (*a == 0) return 0;
  }
}

char16_t* WideStrCat(char16_t* destination, std::size_t capacity, const char16_t* source) {
  std::size_t length = 0;
  while (length < capacity && destination[length]) ++length;
  if (length == capacity) return nullptr;  // not terminated within its capacity: left alone
  return WideStrCopy(destination + length, capacity - length, source);
}

void WideToNarrow(char* destination, std::size_t capacity, const char16_t* source) {
  if (capacity == 0) return;
  std::size_t i = 0;
  // Only the low byte survives: 0x0141 becomes 0x41, 'A'.
  for (; i + 1 < capacity && source[i]; ++i) destination[i] = static_cast<char>(source[i] & 0xFFu);
  destination[i] = '\0';
}

void NarrowToWide(char16_t* destination, std::size_t capacity, const char* source) {
  if (capacity == 0) return;
  std::size_t i = 0;
  for (; i + 1 < capacity && source[i]; ++i) destination[i] = static_cast<unsigned char>(source[i]);
  destination[i] = 0;
}

int FormatWide(char16_t* destination, std::size_t capacity, const char* format, ...) {
  char narrow[256];
  std::va_list args;
  va_start(args, format);
  // Text beyond 255 characters is lost here, whatever the destination could hold.
  FormatStringV(narrow, sizeof narrow, format, args);
  va_end(args);
  if (capacity == 0) return 0;
  NarrowToWide(destination, capacity, narrow);
  return static_cast<int>(WideStrLen(destination));
}

int ReplaceInWideText(char16_t* text, std::size_t capacity, const char16_t* pattern, const char16_t* replacement) {
  // An empty pattern would match without moving i forward.
  if (capacity == 0 || !pattern[0]) return 0;
  std::size_t length = 0;
  while (length < capacity && text[length]) ++length;
  if (length == capacity) length = capacity - 1;  // an unterminated text is cut to its capacity
  const std::size_t patternLength = WideStrLen(pattern);
  const std::size_t replacementLength = WideStrLen(replacement);

  // Invariant: result + what is left of the text fits in capacity - 1 units,
  // so an occurrence is replaced only when that stays true.
  std::u16string result;
  result.reserve(capacity);
  int replaced = 0;
  std::size_t i = 0;
  while (i < length) {
    // With capacity 6, replacing "a" by "bbb" in "a-a" first needs 0 + 3 + 2 = 5 units, which
    // fits. The second needs 4 + 3 + 0 = 7, so that "a" is copied as it is: "bbb-a", answer 1.
    if (length - i >= patternLength && std::char_traits<char16_t>::compare(text + i, pattern, patternLength) == 0 &&
        result.size() + replacementLength + (length - i - patternLength) <= capacity - 1) {
      result.append(replacement, replacementLength);
      i += patternLength;
      ++replaced;
    } else {
      result.push_back(text[i++]);
    }
  }
  // Written back only now, because a longer replacement would have overwritten text not yet
  // scanned.
  std::char_traits<char16_t>::copy(text, result.data(), result.size());
  text[result.size()] = 0;
  return replaced;
}

int ReplaceInWideText(char16_t* text, std::size_t capacity, const char* pattern, const char* replacement) {
  std::u16string widePattern, wideReplacement;
  for (const char* p = pattern; *p; ++p) widePattern.push_back(static_cast<unsigned char>(*p));
  for (const char* p = replacement; *p; ++p) wideReplacement.push_back(static_cast<unsigned char>(*p));
  return ReplaceInWideText(text, capacity, widePattern.c_str(), wideReplacement.c_str());
}

bool SampleBezierCurve(std::uint32_t n, const float* controlPoints, std::uint32_t m, float* outPoints) {
  if (n == 0 || n > kMaxBezierControlPoints) return false;
  float scratch[kMaxBezierControlPoints * 3];
  // A single sample has no interval to divide by; it stays at t = 0, the first control point.
  const float increment = m > 1 ? 1.0f / static_cast<float>(m - 1) : 0.0f;
  float t = 0.0f;
  // Rounding adds up in t, so the last sample may miss the final control point slightly.
  for (std::uint32_t sample = 0; sample < m; ++sample, t += increment) {
    // The rounds below overwrite scratch, so each sample starts from a fresh copy.
    std::memcpy(scratch, controlPoints, sizeof(float) * 3 * n);
    for (std::uint32_t round = 1; round < n; ++round) {
      for (std::uint32_t j = 0; j + round < n; ++j) {
        // Blends neighbours in place; j ascends, so point j + 1 still holds the previous round's
        // value. For x values 0, 4, 0 at t = 0.5, round 1 gives 2, 2 and round 2 gives 2.
        for (int axis = 0; axis < 3; ++axis)
          scratch[j * 3 + axis] = (1.0f - t) * scratch[j * 3 + axis] + t * scratch[(j + 1) * 3 + axis];
      }
    }
    std::memcpy(outPoints + sample * 3, scratch, sizeof(float) * 3);
  }
  return true;
}

void EvalCubicBezier(float* out, const float* p0, const float* p1, const float* p2, const float* p3, float t) {
  const float u = 1.0f - t;
  // The weights sum to 1: t = 0.5 gives 0.125, 0.375, 0.375, 0.125.
  const float b0 = u * u * u, b1 = 3.0f * t * u * u, b2 = 3.0f * t * t * u, b3 = t * t * t;
  for (int axis = 0; axis < 3; ++axis) out[axis] = b0 * p0[axis] + b1 * p1[axis] + b2 * p2[axis] + b3 * p3[axis];
}
