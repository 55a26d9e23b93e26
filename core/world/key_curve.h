#pragma once
// Piecewise-linear curve of float or colour keys, and saturating colour
// operations.
//
// Stream format (little-endian): uint32 flag (1 when written; 0 means nothing
// follows), uint32 count n, then n keys of float x and a 32-bit value.

#include <cstdint>

struct CKColour;
class CKStream;

// 8 bytes: x, then a float or a colour (four 8-bit channels in byte order).
struct CKKey {
  float x;
  std::uint32_t value;
};
static_assert(sizeof(CKKey) == 8);

class CKKeyCurve {
 public:
  CKKeyCurve() = default;
  CKKeyCurve(const CKKeyCurve&) = delete;
  CKKeyCurve& operator=(const CKKeyCurve&) = delete;
  ~CKKeyCurve();

  // Keys are expected in increasing x; outside the keys the end values hold.
  // No keys give 0; keys out of order may give 0.
  float Evaluate(float x) const;
  // As Evaluate with the default colour (0, 0, 0, 255); channels truncate.
  CKColour* EvaluateColor(CKColour* out, float x) const;

  bool Save(CKStream* stream) const;
  // Flag 0 leaves the curve unchanged. Grows the array to the next multiple of
  // 20 keys above n, keeping the old keys. False (curve unchanged, logged)
  // when the stream holds fewer keys than its count says.
  bool Load(CKStream* stream);
  // For a fresh curve: an array of exactly n keys read in one block.
  bool LoadBlock(CKStream* stream);

  std::int32_t GetCount() const { return m_i32Count; }
  std::int32_t GetCapacity() const { return m_i32Capacity; }
  const CKKey* GetKeys() const { return m_pKeys; }
  // Appends a key, growing the array by 20 keys when full. False when out of memory.
  bool AddKey(float x, std::uint32_t value);
  bool AddKey(float x, float value);

 private:
  bool Reserve(std::int32_t capacity);

  CKKey* m_pKeys = nullptr;  // engine memory, owned
  std::int32_t m_i32Capacity = 0;
  std::int32_t m_i32Count = 0;
};

// Each channel = integer part of channel x f; f < 0 gives 0, results above 254 give 255.
void ScaleColor(CKColour* c, float f);
// Each channel += integer part of other x f, saturating at 255 (f >= 0) or 0 (f < 0).
void AddScaledColor(CKColour* c, const CKColour* other, float f);
