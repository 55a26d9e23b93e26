#pragma once
// Small shared helpers: name hash, narrow and wide (UTF-16) text functions
// that never write past the capacity they are given, the program directory,
// Bezier sampling, flag bits and the shared colour constants.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "core/runtime/random.h"

struct CKColour;

// Shared colours (red, green, blue, alpha). ColourRed is the out-of-memory flash.
extern const CKColour ColourRed, ColourGreen, ColourBlue, ColourBlack, ColourWhite;
extern const CKColour ColourRedHalf, ColourGreenHalf, ColourBlueHalf, ColourBlackHalf, ColourWhiteHalf;

// Character i is XORed into byte (i mod 4) of the result, byte 0 the least significant.
std::uint32_t HashString(const char* text);

// The text after the last backslash; when there is none, after the last slash; else the whole path.
const char* GetFileNamePart(const char* path);
// Copies at most size - 1 characters and always terminates (nothing when size is 0).
void CopyStringBounded(char* destination, const char* source, std::size_t size);
// vsnprintf into size bytes (always terminated); answers the formatter's result.
int FormatString(char* buffer, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int FormatStringV(char* buffer, std::size_t size, const char* format, std::va_list args);
// The running program's folder with its trailing backslash ("\opt\game\"); false when unknown
// or when it does not fit in capacity bytes.
bool GetProgramDirectory(char* buffer, std::size_t capacity);

// Wide texts: 16-bit units terminated by 0. Capacities count units, terminator included.
const char16_t* WideStrChr(const char16_t* text, char16_t unit);
std::size_t WideStrLen(const char16_t* text);
// Copies at most capacity - 1 units; answers the destination's terminator (null when capacity is 0).
char16_t* WideStrCopy(char16_t* destination, std::size_t capacity, const char16_t* source);
// -1, 0, 1 comparing units as unsigned numbers; a prefix orders first.
int WideStrCompare(const char16_t* a, const char16_t* b);
// Appends what fits; answers the destination's terminator (null when capacity is 0).
char16_t* WideStrCat(char16_t* destination, std::size_t capacity, const char16_t* source);
// Keeps the low byte of each unit; at most capacity - 1 bytes, terminated.
void WideToNarrow(char* destination, std::size_t capacity, const char16_t* source);
// Each byte becomes one unit (Latin-1); at most capacity - 1 units, terminated.
void NarrowToWide(char16_t* destination, std::size_t capacity, const char* source);
// Formats into a 256-byte narrow buffer, then widens into the destination; answers the units written.
int FormatWide(char16_t* destination, std::size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Replaces every occurrence of pattern, left to right (inserted text is not
// searched again), in place. Occurrences whose replacement would not fit in
// capacity units are left as they are. Answers the number of replacements.
int ReplaceInWideText(char16_t* text, std::size_t capacity, const char16_t* pattern, const char16_t* replacement);
// Same with Latin-1 pattern and replacement (widened, not narrowing the text).
int ReplaceInWideText(char16_t* text, std::size_t capacity, const char* pattern, const char* replacement);

// Clears bit `bit` (0..31) of *flags, then ORs in value (0 or 1) at it.
inline void SetFlagBit(std::uint32_t* flags, std::uint32_t bit, std::uint32_t value) {
  *flags = (*flags & ~(1u << bit)) | ((value & 1u) << bit);
}

// Points are x, y, z float triples.
constexpr std::uint32_t kMaxBezierControlPoints = 1365;  // what the 16 KB scratch block holds
// Samples m points at t = 0, 1/(m-1), ... (accumulated in single precision)
// by de Casteljau's construction. False (nothing written) when n is 0 or above kMaxBezierControlPoints.
bool SampleBezierCurve(std::uint32_t n, const float* controlPoints, std::uint32_t m, float* outPoints);
void EvalCubicBezier(float* out, const float* p0, const float* p1, const float* p2, const float* p3, float t);

// Shared trivial bodies.
inline void DoNothing() {}
inline void DebugPrintf(const char*, ...) {}
