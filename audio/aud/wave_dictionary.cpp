/*
 * Keeps groups of waves on one engine-wide list and reads them from chunk streams. A wave may sit
 * in several dictionaries; dropping a dictionary destroys just the waves that no other one on the
 * list holds, so membership acts as the wave's ownership. The list, the pool, the default
 * dictionary and the scratch buffer live in g_State, which the open call must set up before
 * dictionaries can be made or read. Reading takes a header chunk, then a wave count, then that
 * many wave chunks, and undoes its own additions if one fails.
 */
#include "audio/aud/wave_dictionary.h"

#include <cstring>

#include "audio/aud/format.h"
#include "audio/aud/memory.h"
#include "audio/aud/wave.h"
#include "platform/os/log.h"

namespace {

constexpr std::uint32_t kDictionaryHint = kAudHintObject | kAudModuleDictionaries;
constexpr std::uint32_t kDictionariesPerBlock = 8;
constexpr std::uint32_t kDictionaryScratchSize = 65536;
constexpr const char* kDictionaryLog = "audio";
// The header record as stored: words 0 and 1 mark the id and the name; byte 27
// carries the flags.
constexpr std::uint32_t kHeaderRecordSize = 36;
constexpr std::uint32_t kHeaderFlagsByte = 27;

const AudGuid kDefaultId = {0x81271D58, 0xC9D7, 0x43A9, {0x91, 0x17, 0x75, 0x87, 0x57, 0xC3, 0x1E, 0x04}};

struct State {
  AudLink m_List;
  AudPool* m_pPool;
  // Lives inside the state but is linked on m_List like the others; its caller-storage flag stops
  // a destroy from freeing it.
  AudWaveDictionary m_Default;
  AudWaveDictionary* m_pCurrent;
  bool m_bOpened;
  bool m_bClosing;
  void* m_pScratch;
  std::uint32_t m_u32ScratchSize;
};
State g_State{};

AudWaveDictionary* FromLink(AudLink* link) {
  return AudContainerOf<AudWaveDictionary>(link, offsetof(AudWaveDictionary, m_Link));
}

// Overwrites the whole record, so the storage must not still be on the list or hold waves. The new
// link goes straight after the list head, which gives newest-first order.
void Init(AudWaveDictionary* dictionary, std::uint8_t flags) {
  *dictionary = AudWaveDictionary{};
  // The lists are circular: an empty head points at itself, and the walks below stop on reaching
  // the head's address, not on null.
  AudLinkInit(&dictionary->m_Waves.m_Head);
  dictionary->m_u8Flags = flags;
  AudLinkInsertAfter(&g_State.m_List, &dictionary->m_Link);
}

// Linear search by pointer. The cast from link to node works because the link is the first member
// of AudListNode.
AudListNode* NodeOf(AudWaveDictionary* dictionary, const AudWave* wave) {
  for (AudLink* link = dictionary->m_Waves.m_Head.m_pNext; link != &dictionary->m_Waves.m_Head; link = link->m_pNext) {
    auto* const node = reinterpret_cast<AudListNode*>(link);
    if (node->m_pValue == wave) return node;
  }
  return nullptr;
}

bool HeldElsewhere(const AudWaveDictionary* except, const AudWave* wave) {
  for (AudLink* link = g_State.m_List.m_pNext; link != &g_State.m_List; link = link->m_pNext) {
    AudWaveDictionary* const other = FromLink(link);
    if (other != except && NodeOf(other, wave) != nullptr) return true;
  }
  return false;
}

void RemoveNode(AudWaveDictionary* dictionary, AudListNode* node) {
  // Removal goes by value, not by node. That still hits the right node because
  // AudWaveDictionaryAddWave refuses duplicates, so a wave has at most one node per dictionary.
  AudListRemove(&dictionary->m_Waves.m_Head, node->m_pValue);
  --dictionary->m_Waves.m_u32Count;
}

// Removes every wave and destroys those no other dictionary holds.
void DropWaves(AudWaveDictionary* dictionary) {
  while (!AudLinkEmpty(&dictionary->m_Waves.m_Head)) {
    auto* const node = reinterpret_cast<AudListNode*>(dictionary->m_Waves.m_Head.m_pNext);
    auto* const wave = static_cast<AudWave*>(node->m_pValue);
    // The wave pointer is taken out of the node before this call, and the head is read afresh on
    // each pass, so nothing relies on a removed node.
    RemoveNode(dictionary, node);
    if (!HeldElsewhere(dictionary, wave)) AudWaveDestroy(wave);
  }
}

}  // namespace

std::int32_t AudWaveDictionariesOpen() {
  // The list head must be ready before Init links the default dictionary into it.
  AudLinkInit(&g_State.m_List);
  g_State.m_pPool = AudPoolCreate(sizeof(AudWaveDictionary), kDictionariesPerBlock, alignof(AudWaveDictionary), 0, nullptr,
                                  kAudHintGlobal | kAudModuleDictionaries);
  if (g_State.m_pPool == nullptr) return 0;
  Init(&g_State.m_Default, kAudDictionaryCallerStorage);
  AudSetIdentity(&g_State.m_Default.m_Identity, &kDefaultId, "");
  g_State.m_pCurrent = &g_State.m_Default;
  g_State.m_bOpened = true;
  g_State.m_bClosing = false;
  return 1;
}

void AudWaveDictionariesClose() {
  if (!g_State.m_bOpened) return;
  // Set before the loop so that destroying the current dictionary leaves null instead of falling
  // back to the default, which is going away too. The pool is destroyed last, since pooled
  // dictionaries are returned to it in the loop.
  g_State.m_bClosing = true;
  while (!AudLinkEmpty(&g_State.m_List)) AudWaveDictionaryDestroy(FromLink(g_State.m_List.m_pNext));
  AudPoolDestroy(g_State.m_pPool);
  void* const scratch = g_State.m_pScratch;
  const std::uint32_t scratchSize = g_State.m_u32ScratchSize;
  g_State = State{};
  g_State.m_pScratch = scratch;  // the engine side's buffer outlives the module
  g_State.m_u32ScratchSize = scratchSize;
}

// Null storage takes a record from the pool; otherwise the caller's record is used and its memory
// stays the caller's after a destroy. Returns null when the module is not open or the pool gives
// nothing.
AudWaveDictionary* AudWaveDictionaryCreate(AudWaveDictionary* storage) {
  if (!g_State.m_bOpened) return nullptr;
  std::uint8_t flags = kAudDictionaryCallerStorage;
  if (storage == nullptr) {
    storage = static_cast<AudWaveDictionary*>(AudPoolAlloc(g_State.m_pPool, kDictionaryHint));
    if (storage == nullptr) return nullptr;
    flags = kAudDictionaryPooled;
  }
  Init(storage, flags);
  return storage;
}

void AudWaveDictionaryDestroy(AudWaveDictionary* dictionary) {
  AudLinkRemove(&dictionary->m_Link);
  DropWaves(dictionary);
  if (g_State.m_pCurrent == dictionary) g_State.m_pCurrent = g_State.m_bClosing ? nullptr : &g_State.m_Default;
  AudClearIdentity(&dictionary->m_Identity);
  // Storage decides how the record is released. A read passes Init only the big-endian bit or 0,
  // so having neither storage flag marks a block from AudAllocAligned4, whose tail holds the
  // stored id and name.
  if ((dictionary->m_u8Flags & kAudDictionaryPooled) != 0) {
    AudPoolFree(g_State.m_pPool, dictionary);
  } else if ((dictionary->m_u8Flags & kAudDictionaryCallerStorage) == 0) {
    AudFreeAligned4(dictionary);  // made by a read
  }
}

void AudWaveDictionarySetIdentity(AudWaveDictionary* dictionary, const AudGuid* id, const char* name) {
  AudSetIdentity(&dictionary->m_Identity, id, name);
}

bool AudWaveDictionaryHolds(const AudWaveDictionary* dictionary, const AudWave* wave) {
  return NodeOf(const_cast<AudWaveDictionary*>(dictionary), wave) != nullptr;
}

// Adding a wave that is already held succeeds and changes nothing. Null means the node could not
// be made, and the count is then untouched.
AudWaveDictionary* AudWaveDictionaryAddWave(AudWaveDictionary* dictionary, AudWave* wave) {
  if (NodeOf(dictionary, wave) != nullptr) return dictionary;
  // Newest last, so the list reads in the order waves were added.
  if (AudListPush(&dictionary->m_Waves.m_Head, wave) == nullptr) return nullptr;
  ++dictionary->m_Waves.m_u32Count;
  return dictionary;
}

// Index 0 is the wave added first; an index at or past the count gives null.
AudWave* AudWaveDictionaryGetWave(AudWaveDictionary* dictionary, std::uint32_t index) {
  if (index >= dictionary->m_Waves.m_u32Count) return nullptr;
  AudListNode* const node = AudListAt(&dictionary->m_Waves.m_Head, static_cast<std::int32_t>(index));
  return node != nullptr ? static_cast<AudWave*>(node->m_pValue) : nullptr;
}

std::uint32_t AudWaveDictionaryGetWaveCount(const AudWaveDictionary* dictionary) {
  return dictionary->m_Waves.m_u32Count;
}

AudWaveDictionary* AudWaveDictionaryGetCurrent() { return g_State.m_pCurrent; }
AudWaveDictionary* AudWaveDictionaryGetDefault() { return g_State.m_bOpened ? &g_State.m_Default : nullptr; }

// Takes the wave out of the lists without destroying it. Only wave nodes are removed, never
// dictionary links, so the outer walk stays valid.
void AudWaveDictionaryRemoveWaveEverywhere(AudWave* wave) {
  if (!g_State.m_bOpened) return;
  for (AudLink* link = g_State.m_List.m_pNext; link != &g_State.m_List; link = link->m_pNext) {
    AudWaveDictionary* const dictionary = FromLink(link);
    AudListNode* const node = NodeOf(dictionary, wave);
    if (node != nullptr) RemoveNode(dictionary, node);
  }
}

// Looks only at waves held by a listed dictionary; a wave in none of them is not noticed.
bool AudWaveDictionaryIsCodecUsed(const AudCodec* codec) {
  if (!g_State.m_bOpened) return false;
  for (AudLink* link = g_State.m_List.m_pNext; link != &g_State.m_List; link = link->m_pNext) {
    AudWaveDictionary* const dictionary = FromLink(link);
    for (AudLink* w = dictionary->m_Waves.m_Head.m_pNext; w != &dictionary->m_Waves.m_Head; w = w->m_pNext) {
      if (static_cast<AudWave*>(reinterpret_cast<AudListNode*>(w)->m_pValue)->m_pCodec == codec) return true;
    }
  }
  return false;
}

// The buffer is borrowed: it is never freed here, and it survives a close.
void AudWaveDictionarySetScratch(void* buffer, std::uint32_t size) {
  g_State.m_pScratch = buffer;
  g_State.m_u32ScratchSize = buffer != nullptr ? size : 0;
}

// With an existing dictionary the header is skipped, its identity is kept and the waves are
// appended; otherwise a new dictionary is built from the header.
AudWaveDictionary* AudWaveDictionaryRead(AudWaveDictionary* existing, AudChunkStream* stream, AudInstance* parent,
                                         std::uint32_t flags) {
  if (!g_State.m_bOpened) return nullptr;
  AudChunkHeader header{};
  if (AudChunkHeaderRead(stream, &header) == nullptr || header.m_u32Type != kAudChunkWaveDictionaryHeader ||
      header.m_u32Size == 0) {
    PC_LOG(Warn, kDictionaryLog, "wave dictionary: no header chunk");
    return nullptr;
  }
  bool bigEndian = (flags & kAudDictionaryReadBigEndian) != 0;
  AudWaveDictionary* dictionary = existing;
  std::uint8_t* made = nullptr;
  if (existing != nullptr) {
    if (!AudChunkStreamSkip(stream, header.m_u32Size)) return nullptr;
  } else {
    // The lower bound makes the fixed-offset reads below valid and keeps the later size
    // subtraction from wrapping; the upper bound stops a bad size from driving a huge allocation.
    if (header.m_u32Size < kHeaderRecordSize || header.m_u32Size > stream->m_u32Remaining) {
      PC_LOG(Warn, kDictionaryLog, "wave dictionary: header chunk of %u bytes", header.m_u32Size);
      return nullptr;
    }
    auto* const body = static_cast<std::uint8_t*>(AudAlloc(header.m_u32Size, kDictionaryHint));
    if (body == nullptr) return nullptr;
    if (AudChunkStreamRead(stream, body, header.m_u32Size) != header.m_u32Size) {
      AudFree(body);
      return nullptr;
    }
    // These words are only tested against zero, so their byte order does not matter and they are
    // not swapped.
    std::uint32_t words[2];
    std::memcpy(words, body, sizeof(words));
    // A single byte reads the same in either order, so it can settle the order before the id, the
    // count and the waves are decoded.
    if ((body[kHeaderFlagsByte] & kAudDictionaryBigEndian) != 0) bigEndian = true;
    std::uint32_t at = kHeaderRecordSize;
    const AudGuid* id = nullptr;
    if (words[0] != 0) {
      if (header.m_u32Size - at < sizeof(AudGuid)) {
        AudFree(body);
        PC_LOG(Warn, kDictionaryLog, "wave dictionary: header too short for its id");
        return nullptr;
      }
      AudSwapGuid(body + at, body + at, bigEndian);
      id = reinterpret_cast<const AudGuid*>(body + at);
      at += sizeof(AudGuid);
    }
    const char* name = nullptr;
    if (words[1] != 0) {
      // The terminator must lie inside the header, or reading the name would run past the block.
      // With an id the name starts at 36 + 16 = 52, so a 52-byte header has no room for one and
      // fails here.
      if (at >= header.m_u32Size || std::memchr(body + at, 0, header.m_u32Size - at) == nullptr) {
        AudFree(body);
        PC_LOG(Warn, kDictionaryLog, "wave dictionary: the name does not end inside the header");
        return nullptr;
      }
      name = reinterpret_cast<const char*>(body + at);
    }
    // The record lives at the front of the block; the id and name after it stay.
    auto* const block =
        static_cast<std::uint8_t*>(AudAllocAligned4(sizeof(AudWaveDictionary) + header.m_u32Size, kDictionaryHint));
    if (block == nullptr) {
      AudFree(body);
      return nullptr;
    }
    std::memcpy(block + sizeof(AudWaveDictionary), body, header.m_u32Size);
    // Distance from the temporary body to its copy, taken before the body is freed. An id at body
    // + 36 thus becomes block + sizeof(AudWaveDictionary) + 36.
    const std::ptrdiff_t shift = block + sizeof(AudWaveDictionary) - body;
    AudFree(body);
    made = block;
    dictionary = reinterpret_cast<AudWaveDictionary*>(block);
    Init(dictionary, bigEndian ? kAudDictionaryBigEndian : 0);
    AudSetIdentity(&dictionary->m_Identity,
                   id != nullptr ? reinterpret_cast<const AudGuid*>(reinterpret_cast<const std::uint8_t*>(id) + shift)
                                 : nullptr,
                   name != nullptr ? name + shift : nullptr);
  }
  if (bigEndian) dictionary->m_u8Flags |= kAudDictionaryBigEndian;
  // Only a dictionary made by this call is destroyed; an existing one stays with its caller.
  auto fail = [&]() -> AudWaveDictionary* {
    if (made != nullptr) AudWaveDictionaryDestroy(dictionary);
    return nullptr;
  };
  std::uint32_t count = 0;
  // The count is the chunk's first 4 bytes and the rest is passed over: a 12-byte chunk gives 4
  // read and 8 skipped.
  if (AudChunkHeaderRead(stream, &header) == nullptr || header.m_u32Type != kAudChunkWaveList ||
      header.m_u32Size < 4 || AudChunkStreamRead(stream, &count, 4) != 4 ||
      !AudChunkStreamSkip(stream, header.m_u32Size - 4)) {
    PC_LOG(Warn, kDictionaryLog, "wave dictionary: no wave list");
    return fail();
  }
  if (bigEndian) AudSwapBytes(&count, 4);
  void* scratch = g_State.m_pScratch;
  std::uint32_t scratchSize = g_State.m_u32ScratchSize;
  void* ownScratch = nullptr;
  // If this allocation fails too, the waves are read with a null scratch of size 0.
  if (scratch == nullptr) {
    ownScratch = AudAlloc(kDictionaryScratchSize, kDictionaryHint);
    scratch = ownScratch;
    scratchSize = ownScratch != nullptr ? kDictionaryScratchSize : 0;
  }
  const std::uint32_t readerFlags = bigEndian ? kAudReadBigEndian : 0;
  // Marks where this read's waves begin, so a failure leaves those already in an existing
  // dictionary alone.
  const std::uint32_t before = dictionary->m_Waves.m_u32Count;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t size = 0;
    bool ok = AudFindChunk(stream, kAudChunkWave, &size, nullptr) != 0 && size <= stream->m_u32Remaining;
    if (ok) {
      // The inner stream counts its own bytes, so the outer count is settled afterwards. For a
      // 100-byte chunk with 12 left unread, 88 come off the outer count and the last 12 are
      // skipped.
      AudChunkStream inner{stream->m_pStream, size};
      ok = AudWaveStreamRead(&inner, nullptr, parent, nullptr, readerFlags, dictionary, scratch, scratchSize) !=
           nullptr;
      // What the wave left unread in its chunk is skipped.
      stream->m_u32Remaining -= size - inner.m_u32Remaining;
      if (ok && !AudChunkStreamSkip(stream, inner.m_u32Remaining)) ok = false;
    }
    if (!ok) {
      PC_LOG(Warn, kDictionaryLog, "wave dictionary: wave %u of %u cannot be read", i, count);
      // Undoes newest first: starting with 3 waves and failing after 2 more, it destroys index 4,
      // then 3. The loop itself never lowers the count; it depends on AudWaveDestroy taking the
      // wave out of the dictionary.
      while (dictionary->m_Waves.m_u32Count > before) {
        AudWave* const wave = AudWaveDictionaryGetWave(dictionary, dictionary->m_Waves.m_u32Count - 1);
        AudWaveDestroy(wave);
      }
      AudFree(ownScratch);
      return fail();
    }
  }
  // Null when the shared scratch buffer was used, so that buffer is never freed here.
  AudFree(ownScratch);
  return dictionary;
}
