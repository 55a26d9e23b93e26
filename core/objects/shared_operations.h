#pragma once
// Small operations many classes share as the bodies of their virtual
// operations: message answers combined, the one-reference Load and the empty
// two- and three-argument operations.

#include <cstdint>

class CKObject;
class CKStream;

// Combines two message answers (0 handled, 1 not handled, 2, 3): 3 when
// either is 3, else 2 when either is 2, else 1 when both are not 0, else 0.
constexpr std::int32_t CombineMessageResults(std::int32_t first, std::int32_t second) {
  if (first == 3 || second == 3) return 3;
  if (first == 2 || second == 2) return 2;
  return first != 0 && second != 0 ? 1 : 0;
}

// Mode 0: reads one object reference into `*field` (answers 1; 0, logged,
// when the stream is cut); other modes read nothing and answer 1.
std::int32_t LoadOneReference(CKStream* stream, std::uint32_t mode, CKObject** field);

// Reads a u8 count of elements of `refsEach` object references each and answers whether that
// many references can still be in the stream (4 bytes each, the smallest stored reference).
bool ReadRefCount(CKStream* stream, std::uint8_t* count, std::uint32_t refsEach);

// Empty operations for slots that take two or three arguments and do nothing.
template <class A, class B>
void IgnoreTwoArgs(A, B) {}
template <class A, class B, class C>
void IgnoreThreeArgs(A, B, C) {}
