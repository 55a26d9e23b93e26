/*
 * Evaluates, stores and loads curves of sorted keys whose 32-bit values are read as a float or as
 * four colour channels, and offers saturating colour arithmetic. Both evaluators share Find, which
 * picks one key or a neighbouring pair with a blend factor; the caller alone decides how the value
 * bits are read. The key array is owned by the curve and grows through Reserve, while LoadBlock
 * swaps in a whole new one.
 */
#include "core/world/key_curve.h"

#include <bit>
#include <cstring>

#include "core/objects/app_shell.h"
#include "core/math/math_convert.h"
#include "core/runtime/memory.h"
#include "core/io/stream.h"
#include "platform/os/log.h"

namespace {

constexpr std::int32_t kGrowStep = 20;

CKColour ColourOf(std::uint32_t value) {
  CKColour c;
  std::memcpy(&c, &value, sizeof(c));
  return c;
}

float FloatOf(std::uint32_t value) { return std::bit_cast<float>(value); }

std::uint8_t Channel(const CKColour& c, int k) { return k == 0 ? c.r : k == 1 ? c.g : k == 2 ? c.b : c.a; }

// Returns a reference, so callers can assign to a channel by index; any index other than 0, 1 or 2
// selects alpha.
std::uint8_t& Channel(CKColour& c, int k) { return k == 0 ? c.r : k == 1 ? c.g : k == 2 ? c.b : c.a; }

// Finds the keys around x. Answers the single key to use (second == first),
// or the pair and t, or -1 when no interval matches.
struct Lookup {
  std::int32_t first;
  std::int32_t second;
  float t;
};

// Needs at least one key; both callers check the count first. With keys at 0 and 10, x = 2.5 gives
// the pair (0, 1) and t = 0.25.
Lookup Find(const CKKey* keys, std::int32_t n, float x) {
  if (n == 1 || x < keys[0].x) return {0, 0, 0.0f};
  if (x > keys[n - 1].x) return {n - 1, n - 1, 0.0f};
  for (std::int32_t i = 0; i + 1 < n; ++i) {
    // Exact hits return a single key, so among keys that share an x the first one wins.
    if (x == keys[i].x) return {i, i, 0.0f};
    if (x == keys[i + 1].x) return {i + 1, i + 1, 0.0f};
    // Both comparisons are strict, so the divisor is above zero even when neighbouring keys share
    // an x.
    if (x > keys[i].x && x < keys[i + 1].x) return {i, i + 1, (x - keys[i].x) / (keys[i + 1].x - keys[i].x)};
  }
  // Reached when x is NaN or when unsorted keys leave x in no interval; the evaluators then return
  // their defaults.
  return {-1, -1, 0.0f};
}

}  // namespace

CKKeyCurve::~CKKeyCurve() { FreeMemory(m_pKeys); }

float CKKeyCurve::Evaluate(float x) const {
  if (m_i32Count <= 0) return 0.0f;
  const Lookup l = Find(m_pKeys, m_i32Count, x);
  if (l.first < 0) return 0.0f;
  const float a = FloatOf(m_pKeys[l.first].value);
  if (l.first == l.second) return a;
  const float b = FloatOf(m_pKeys[l.second].value);
  // Values 4 and 8 at t = 0.25 give 0.75 x 4 + 0.25 x 8 = 5.
  return (1.0f - l.t) * a + l.t * b;
}

CKColour* CKKeyCurve::EvaluateColor(CKColour* out, float x) const {
  const CKColour fallback{0, 0, 0, 255};
  const Lookup l = m_i32Count > 0 ? Find(m_pKeys, m_i32Count, x) : Lookup{-1, -1, 0.0f};
  if (l.first < 0) {
    *out = fallback;
    return out;
  }
  const CKColour a = ColourOf(m_pKeys[l.first].value);
  if (l.first == l.second) {
    *out = a;
    return out;
  }
  const CKColour b = ColourOf(m_pKeys[l.second].value);
  CKColour result;
  for (int k = 0; k < 4; ++k) {
    // All four channels blend, alpha included: 0 and 255 at t = 0.5 give 127.5, stored as 127.
    const float mixed = (1.0f - l.t) * Channel(a, k) + l.t * Channel(b, k);
    Channel(result, k) = static_cast<std::uint8_t>(FloatToInt32(mixed));
  }
  *out = result;
  return out;
}

bool CKKeyCurve::Reserve(std::int32_t capacity) {
  if (capacity <= m_i32Capacity) return true;
  // The result goes to a local first, so on failure the curve keeps its old pointer and capacity.
  void* keys = ReallocMemory(m_pKeys, static_cast<std::size_t>(capacity) * sizeof(CKKey));
  if (!keys) return false;
  m_pKeys = static_cast<CKKey*>(keys);
  m_i32Capacity = capacity;
  return true;
}

// Appends without sorting, so the caller must add keys in increasing x for Find to work.
bool CKKeyCurve::AddKey(float x, std::uint32_t value) {
  if (m_i32Count == m_i32Capacity && !Reserve(m_i32Capacity + kGrowStep)) return false;
  m_pKeys[m_i32Count++] = CKKey{x, value};
  return true;
}

bool CKKeyCurve::AddKey(float x, float value) { return AddKey(x, std::bit_cast<std::uint32_t>(value)); }

bool CKKeyCurve::Save(CKStream* stream) const {
  // The flag is 1 even for an empty curve, so a later Load sees a count of 0 and clears the keys.
  if (!stream->WriteValue(std::uint32_t{1}) || !stream->WriteValue(static_cast<std::uint32_t>(m_i32Count)))
    return false;
  for (std::int32_t i = 0; i < m_i32Count; ++i) {
    if (!stream->WriteValue(m_pKeys[i].x) || !stream->WriteValue(m_pKeys[i].value)) return false;
  }
  return true;
}

namespace {

// Reads the count and checks it against the bytes the stream still holds.
bool ReadKeyCount(CKStream* stream, std::int32_t* count) {
  std::uint32_t n = 0;
  if (!stream->ReadCount(&n, sizeof(CKKey))) {
    PC_LOG(Error, "math", "key curve: bad key count at offset %d", stream->Tell());
    return false;
  }
  *count = static_cast<std::int32_t>(n);
  return true;
}

}  // namespace

bool CKKeyCurve::Load(CKStream* stream) {
  std::uint32_t flag = 0;
  if (!stream->ReadValue(&flag)) {
    PC_LOG(Error, "math", "key curve: flag cut off at offset %d", stream->Tell());
    return false;
  }
  if (flag == 0) return true;
  std::int32_t n;
  if (!ReadKeyCount(stream, &n)) return false;
  // Rounds up to the next multiple of 20: 19 keys reserve 20, 20 keys reserve 40 and 45 keys
  // reserve 60.
  if (m_i32Capacity < n && !Reserve((n / kGrowStep) * kGrowStep + kGrowStep)) {
    PC_LOG(Error, "math", "key curve: no memory for %d keys", n);
    return false;
  }
  for (std::int32_t i = 0; i < n; ++i) {
    CKKey key;
    if (!stream->ReadValue(&key.x) || !stream->ReadValue(&key.value)) {
      PC_LOG(Error, "math", "key curve: short read in key %d of %d", i, n);
      // Earlier slots have already been overwritten, so the count is cut to the keys that were
      // read whole.
      m_i32Count = i;
      return false;
    }
    m_pKeys[i] = key;
  }
  m_i32Count = n;
  return true;
}

bool CKKeyCurve::LoadBlock(CKStream* stream) {
  std::uint32_t flag = 0;
  if (!stream->ReadValue(&flag)) {
    PC_LOG(Error, "math", "key curve block: flag cut off at offset %d", stream->Tell());
    return false;
  }
  std::int32_t n;
  if (!ReadKeyCount(stream, &n)) return false;
  if (n == 0) return true;
  // The block is filled before the old array is freed, so a failed allocation or short read leaves
  // the curve as it was.
  auto* keys = static_cast<CKKey*>(AllocMemory(static_cast<std::size_t>(n) * sizeof(CKKey)));
  if (!keys) {
    PC_LOG(Error, "math", "key curve block: no memory for %d keys", n);
    return false;
  }
  // Keys hold no pointers; on disk they are the little-endian x/value pairs
  // as they lie in memory.
  const std::int32_t bytes = n * static_cast<std::int32_t>(sizeof(CKKey));
  if (stream->Read(keys, bytes) != bytes) {
    PC_LOG(Error, "math", "key curve block: short read of %d bytes", bytes);
    FreeMemory(keys);
    return false;
  }
  // Meant for fresh curves; an array already held is released, not leaked.
  FreeMemory(m_pKeys);
  m_pKeys = keys;
  // There is no spare room after a block load, so the next AddKey has to grow the array.
  m_i32Capacity = n;
  m_i32Count = n;
  return true;
}

void ScaleColor(CKColour* c, float f) {
  for (int k = 0; k < 4; ++k) {
    if (f < 0.0f) {
      Channel(*c, k) = 0;
      continue;
    }
    const std::int32_t v = FloatToInt32(Channel(*c, k) * f);
    // 200 x 1.5 = 300 is stored as 255. The limit is tested before the cast, which would otherwise
    // wrap 300 to 44.
    Channel(*c, k) = v > 254 ? 255 : static_cast<std::uint8_t>(v);
  }
}

void AddScaledColor(CKColour* c, const CKColour* other, float f) {
  for (int k = 0; k < 4; ++k) {
    // The channel is widened to 32 bits, so the sum can leave 0..255 before it is clamped. With f
    // = -0.5, 30 plus 100 x f is -20 and gives 0.
    const std::int32_t ch = Channel(*c, k);
    const std::int32_t b = FloatToInt32(Channel(*other, k) * f);
    if (f < 0.0f) {
      Channel(*c, k) = ch + b > 0 ? static_cast<std::uint8_t>(ch + b) : 0;
    } else {
      // Comparing against the room left avoids overflowing the sum when b is huge. For channel 230
      // and b = 50, 25 > 50 fails and 255 is stored.
      Channel(*c, k) = 255 - ch > b ? static_cast<std::uint8_t>(ch + b) : 255;
    }
  }
}
