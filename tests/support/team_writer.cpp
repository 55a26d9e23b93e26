/*
 * Builds texture, team dictionary and team chunks in memory. Payloads are put together from the
 * inside out, so every size is known before its chunk header is written and nothing needs
 * patching. Atomics and clumps go through the engine's own stream writers by way of Captured; its
 * empty result means failure, and DictionaryChunk and TeamChunk then return empty as well.
 */
#include "tests/support/team_writer.h"

#include <cstring>

#include "gfx/core/chunk.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"

namespace teamw {
namespace {

constexpr std::uint32_t kStamp = GfxChunkStampEncode(kGfxChunkLibraryVersion, kGfxChunkLibraryBuild);

void Put32(Bytes* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void PutI32(Bytes* out, std::int32_t value) { Put32(out, static_cast<std::uint32_t>(value)); }
void PutF32(Bytes* out, float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  Put32(out, bits);
}
void Append(Bytes* out, const Bytes& more) { out->insert(out->end(), more.begin(), more.end()); }

Bytes Chunk(std::uint32_t type, const Bytes& payload) {
  Bytes out;
  Put32(&out, type);
  Put32(&out, static_cast<std::uint32_t>(payload.size()));
  Put32(&out, kStamp);
  Append(&out, payload);
  return out;
}

Bytes StringChunk(const std::string& text) {
  Bytes payload(text.begin(), text.end());
  // The loop body runs before the test, so there is at least one terminating zero: "abc" takes 4
  // bytes, "abcd" 8 and an empty text 4.
  do payload.push_back(0); while (payload.size() % 4 != 0);
  return Chunk(kGfxChunkString, payload);
}

}  // namespace

// Closing the stream hands over its buffer through the descriptor, so the bytes are copied out
// before that buffer is freed. If `write` fails, whatever it wrote so far is dropped.
Bytes Captured(const std::function<bool(GfxStream*)>& write) {
  Bytes bytes;
  GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, nullptr);
  if (stream == nullptr) return bytes;
  const bool ok = write(stream);
  GfxStreamMemoryDescriptor out{};
  GfxStreamClose(stream, &out);
  if (ok && out.m_pStart != nullptr) {
    const auto* start = static_cast<const std::uint8_t*>(out.m_pStart);
    bytes.assign(start, start + out.m_u32Length);
  }
  GfxFree(out.m_pStart);
  return bytes;
}

Bytes TextureChunk(const std::string& name) {
  Bytes payload;
  Append(&payload, Chunk(kGfxChunkStruct, Bytes{0x06, 0x11, 0, 0}));  // linear filter, wrap
  Append(&payload, StringChunk(name));
  Append(&payload, StringChunk(""));
  Append(&payload, Chunk(kGfxChunkExtension, Bytes{}));
  return Chunk(kGfxChunkTexture, payload);
}

Bytes DictionaryChunk(const std::vector<Element>& elements) {
  Bytes body;
  PutI32(&body, static_cast<std::int32_t>(elements.size()));
  PutI32(&body, 7);
  for (const Element& element : elements) {
    // Atomics in places 0 and 2 give mask 5. The extra bits are added as they are, so a test can
    // announce an atomic that does not follow. All masks come before the first element's data.
    std::uint32_t mask = element.m_u32ExtraMaskBits;
    for (int k = 0; k < 7; ++k) {
      if (element.m_apAtomics[k] != nullptr) mask |= 1u << k;
    }
    Put32(&body, mask);
  }
  for (const Element& element : elements) {
    PutI32(&body, element.m_i32Type);
    for (GfxAtomic* atomic : element.m_apAtomics) {
      if (atomic == nullptr) continue;
      const Bytes bytes = Captured([atomic](GfxStream* s) { return GfxAtomicStreamWriteSingle(atomic, s) != nullptr; });
      if (bytes.empty()) return Bytes{};
      Append(&body, bytes);
      // For type 1 the node id follows each atomic, not the element as a whole.
      if (element.m_i32Type == 1) PutI32(&body, element.m_i32NodeId);
    }
  }
  return Chunk(kGfxChunkTeamDictionary, Chunk(kGfxChunkStruct, body));
}

Bytes TeamChunk(const Team& team) {
  Bytes body;
  PutI32(&body, team.m_i32Slots);
  // kRecordCount asks for the true number of players; any other value is written as given, even if
  // it differs from the records that follow.
  PutI32(&body, team.m_i32Players != Team::kRecordCount ? team.m_i32Players : static_cast<std::int32_t>(team.m_Players.size()));
  PutF32(&body, team.m_fFar);
  // A far distance of 100 gives 0.05; 0 is written as 0 to avoid dividing by it.
  PutF32(&body, team.m_fFar != 0.0f ? 5.0f / team.m_fFar : 0.0f);
  for (const Player& player : team.m_Players) {
    for (float f : player.m_afSphere) PutF32(&body, f);
    PutI32(&body, player.m_i32Flags);
    PutI32(&body, player.m_i32Detail);
    PutI32(&body, player.m_i32AutoDetail);
    for (std::int32_t index : player.m_Elements) PutI32(&body, index);
    const Bytes clump =
        Captured([&player](GfxStream* s) { return GfxClumpStreamWrite(player.m_pClump, s) != nullptr; });
    if (clump.empty()) return Bytes{};
    Append(&body, clump);
  }
  for (const TextureOverride& record : team.m_Overrides) {
    for (std::int32_t word : record.m_ai32Words) PutI32(&body, word);
    Append(&body, TextureChunk(record.m_Name));
  }
  for (int i = 0; i < 5; ++i) PutI32(&body, 0);
  return Chunk(kGfxChunkTeam, Chunk(kGfxChunkStruct, body));
}

}  // namespace teamw
