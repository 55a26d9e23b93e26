// Emitters in atomic chunks: the atomic extension's payload, emitter
// records, property-table and class chunks, and the standard records.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "gfx/core/chunk.h"
#include "gfx/core/error.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/particles/detail/particle_state.h"
#include "gfx/world/particles/particle_advanced.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/world_lock.h"
#include "platform/os/log.h"

using prt_detail::g_prtState;

namespace {

constexpr const char* kPrtStreamLog = "gfx.particles";
// Class chunks carry this type too, so tables and classes are told apart by their order in the
// stream alone. A reader that skips or reorders one chunk would take a class's two ids for a
// table's id and count.
constexpr std::uint32_t kPrtChunkTable = 0x25;
// Goes into the top byte of the word that opens the atomic extension: three emitters are written
// as 0x03000003.
constexpr std::uint32_t kPrtStreamVersion = 3;
// Property tables hold at most this many entries.
constexpr std::int32_t kPrtMaxTableEntries = 0xFFFF;
// Every emitter and particle made from a table holds its whole record: a damaged
// size must not make each one take gigabytes. Real records hold a few hundred bytes.
constexpr std::int64_t kPrtMostRecordBytes = 0x100000;

// The version of the payload being read, per thread: the streaming thread
// and the main thread may each be reading atomics.
thread_local std::int32_t t_prtStreamVersion = 0;

// Smallest stream size of each known id that this program reads and writes,
// the advanced records of a fixed size among them.
struct PrtKnownSize {
  std::int32_t m_i32Id;
  std::int32_t m_i32Size;
};
// Compared with the unrounded sizes of a table being read. An id missing from the list passes with
// whatever size it has, and a size above the listed one is accepted. Raise an entry here when its
// stream record grows, or a short table could give a record that the stream readers overrun.
constexpr PrtKnownSize kEmitterSizes[] = {{0, 40}, {1, 172}, {2, 64}, {3, 64}, {4, 16}, {5, 32}, {6, 52}, {8, 116},
                                          {kPrtPropCircle, 20}, {kPrtPropSphere, 12}};
// A separate list because emitter and particle tables number their records independently: id 1
// needs 172 bytes in an emitter table but 12 here.
constexpr PrtKnownSize kParticleSizes[] = {{0, 16}, {1, 12}, {2, 32}, {3, 32}, {4, 8}, {5, 24}, {6, 12}, {7, 64},
                                           {kPrtPropSubEmitter, 8}};

// Returning nullptr_t lets a function with any pointer result log and fail in one return
// statement. Bool functions call it for the log line and return false themselves.
std::nullptr_t Refuse(const char* what) {
  PC_LOG(Warn, kPrtStreamLog, "particle data refused: %s", what);
  return nullptr;
}

bool ReadWords(GfxStream* stream, void* out, std::uint32_t bytes) {
  return GfxStreamReadArray(stream, out, bytes) != nullptr;
}
bool WriteWords(GfxStream* stream, const void* in, std::uint32_t bytes) {
  return GfxStreamWriteInt32Array(stream, in, bytes) != nullptr;
}
bool WriteReals(GfxStream* stream, const void* in, std::uint32_t bytes) {
  return GfxStreamWriteRealArray(stream, in, bytes) != nullptr;
}
bool WriteWord(GfxStream* stream, std::uint32_t value) { return WriteWords(stream, &value, 4); }

bool WriteHeader(GfxStream* stream, std::uint32_t type, std::uint32_t size) {
  return GfxStreamWriteChunkHeader(stream, type, size, kGfxChunkLibraryVersion, kGfxChunkLibraryBuild) != nullptr;
}

// Tells the two kinds of table apart by their first record, since the chunk does not say which it
// is. A first size of 13 to 16 rounds up to 16 and means a particle table; 40 means an emitter
// table. The count is tested first, so an empty table never has sizes[0] read. Rounding twice
// changes nothing, so raw and aligned sizes both work as input.
bool IsEmitterTable(std::int32_t n, const std::int32_t* sizes) { return n > 0 && ((sizes[0] + 3) & ~3) != 16; }

// Table read from a chunk whose payload holds chunkSize bytes.
PrtPropertyTable* ReadTable(GfxStream* stream, std::uint32_t chunkSize) {
  std::uint32_t header[2] = {0, 0};
  if (chunkSize < 8 || !ReadWords(stream, header, 8)) return Refuse("property table cut short");
  const std::uint32_t id = header[0];
  // The count is signed in the stream; a negative one is taken as an empty table.
  const std::int32_t n = static_cast<std::int32_t>(header[1]) > 0 ? static_cast<std::int32_t>(header[1]) : 0;
  // Checked before the vectors are sized, so a bad count cannot ask for memory the chunk does not
  // back up. The product is 64-bit and cannot wrap. Five entries need 8 + 40 = 48 bytes, so a
  // chunk of 40 is refused.
  if (n > kPrtMaxTableEntries || 8 + 8 * static_cast<std::uint64_t>(n) > chunkSize) {
    return Refuse("property count too large for its chunk");
  }
  std::vector<std::int32_t> ids(static_cast<std::size_t>(n));
  std::vector<std::int32_t> sizes(static_cast<std::size_t>(n));
  // All ids come first, then all sizes, not id and size in pairs.
  if (n > 0 && (!ReadWords(stream, ids.data(), 4u * n) || !ReadWords(stream, sizes.data(), 4u * n))) {
    return Refuse("property table cut short");
  }
  // Skip whatever the chunk holds past the table.
  const std::uint64_t rest = chunkSize - (8 + 8 * static_cast<std::uint64_t>(n));
  if (rest > 0 && GfxStreamSkip(stream, static_cast<std::uint32_t>(rest)) == nullptr) return nullptr;
  // The total counts each size rounded up to a multiple of 4, so a record of 10 bytes adds 12. It
  // is 64-bit because thousands of large sizes may be summed before the limit is tested.
  std::int64_t total = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    if (sizes[i] < 0) return Refuse("negative property size");
    total += (sizes[i] + 3) & ~3;
  }
  const bool emitterTable = IsEmitterTable(n, sizes.data());
  // Streams before version 3 lack the standard record's rotation word.
  if (t_prtStreamVersion < 3 && emitterTable) {
    for (std::int32_t i = 0; i < n; ++i) {
      if (ids[i] == kPrtEmitterPropStandard) {
        sizes[i] += 4;
        total += 4;
        break;
      }
    }
  }
  if (total > kPrtMostRecordBytes) return Refuse("property table total too large");
  // PrtEmitterStreamRead likewise insists that the header is entry 0 of an emitter class's table.
  if (emitterTable && ids[0] != kPrtEmitterPropHeader) return Refuse("emitter table does not start with id 0");
  const std::span<const PrtKnownSize> knownSizes =
      emitterTable ? std::span<const PrtKnownSize>(kEmitterSizes) : std::span<const PrtKnownSize>(kParticleSizes);
  for (std::int32_t i = 0; i < n; ++i) {
    for (const PrtKnownSize& known : knownSizes) {
      if (known.m_i32Id == ids[i] && sizes[i] < known.m_i32Size) return Refuse("property smaller than its record");
    }
  }
  PrtPropertyTable* table = PrtPropertyTableCreate(n, ids.data(), sizes.data());
  if (table == nullptr) return nullptr;
  // Class chunks name their table by this id, so it must be in place before a class that uses the
  // table is read.
  table->m_u32Id = id;
  // The hook may adjust the new table or reject it by returning null. Its result is tested for
  // null and otherwise unused, so the table handed on is still the one created above.
  if (g_prtState.m_pfnTableRead != nullptr && g_prtState.m_pfnTableRead(table) == nullptr) {
    PrtPropertyTableDestroy(table);
    return Refuse("property table fix-up failed");
  }
  return table;
}

// Finds the next table chunk; its payload size in *size.
bool FindTableChunk(GfxStream* stream, std::uint32_t* size) {
  if (!GfxStreamFindChunk(stream, kPrtChunkTable, size, nullptr)) {
    Refuse("table chunk missing");
    return false;
  }
  return true;
}

template <class Class>
Class* ReadClass(GfxStream* stream, std::uint32_t chunkSize, Class* (*find)(std::uint32_t), Class* (*create)(),
                 Class* (*setup)(Class*)) {
  std::uint32_t words[2] = {0, 0};
  // The payload is two words: the class id, then the id of its table.
  if (chunkSize < 8 || !ReadWords(stream, words, 8)) return Refuse("class chunk cut short");
  if (chunkSize > 8 && GfxStreamSkip(stream, chunkSize - 8) == nullptr) return nullptr;
  // Taken after the stream work, so no other thread waits on file reads, and held from the lookup
  // to the end of setup. Otherwise two threads could both miss the same id and each create a class
  // for it.
  GfxWorldLayerLock lock;
  // A class already listed under this id wins, and the table id in the chunk is then ignored. The
  // class may therefore use a different table from the one in the stream, which ReconcileClass
  // sorts out afterwards. The added reference belongs to the caller.
  if (Class* listed = find(words[0])) {
    ++listed->m_i32RefCount;
    return listed;
  }
  PrtPropertyTable* table = PrtPropertyTableFind(words[1]);
  if (table == nullptr) return Refuse("class names an unlisted table");
  Class* created = create();
  if (created == nullptr) return nullptr;
  created->m_u32Id = words[0];
  PrtClassSetPropertyTable(created, table);
  // Runs last, so the hook sees a class that already has its id and table.
  if (setup != nullptr) setup(created);
  return created;
}

// The class that uses exactly the table read, in place of the class read.
template <class Class>
Class* ReconcileClass(Class* read, PrtPropertyTable* table, Class* (*findByTable)(const PrtPropertyTable*),
                      Class* (*create)(), Class* (*setup)(Class*), std::int32_t (*destroy)(Class*)) {
  GfxWorldLayerLock lock;
  Class* user = findByTable(table);
  // The class read already uses this table, so the reference taken by ReadClass simply carries
  // over.
  if (user == read) return read;
  if (user != nullptr) {
    // Another class already uses the table. It gains the caller's reference here, and the class
    // read is given back below, so the caller still holds one class.
    ++user->m_i32RefCount;
  } else {
    user = create();
    if (user == nullptr) return nullptr;
    // The new class keeps the id from the stream although it is bound to a different table from
    // the class read.
    user->m_u32Id = read->m_u32Id;
    PrtClassSetPropertyTable(user, table);
    if (setup != nullptr) setup(user);
  }
  destroy(read);
  return user;
}

// Texture chunk after a flag word: no texture when it cannot be obtained and
// the pending error is none or "texture not read".
bool ReadTexture(GfxStream* stream, GfxTexture** out) {
  *out = nullptr;
  if (!GfxStreamFindChunk(stream, kGfxChunkTexture, nullptr, nullptr)) return Refuse("texture chunk missing"), false;
  // Takes out any error left from earlier work, so that the one fetched after the texture read is
  // judged on its own.
  GfxError taken{};
  GfxErrorGet(&taken);
  GfxTexture* texture = GfxTextureStreamRead(stream);
  if (texture != nullptr) {
    *out = texture;
    return true;
  }
  GfxError pending{};
  GfxErrorGet(&pending);
  if (pending.m_i32Code == 0 || pending.m_i32Code == kGfxErrorNone || pending.m_i32Code == kGfxErrorTextureNotFound) {
    PC_LOG(Warn, kPrtStreamLog, "emitter texture not found; the emitter goes without it");
    return true;
  }
  // Puts the error back for the caller, since fetching it above took it away. A false result stops
  // the emitter; a true result with a null texture lets it go on.
  GfxErrorSet(&pending);
  return false;
}

std::int32_t TextureChunkBytes(const GfxTexture* texture) {
  const std::int32_t payload = GfxTextureStreamGetSize(texture);
  // Adds the chunk header that GfxTextureStreamGetSize leaves out. A negative payload size stays a
  // failure and comes back as -1 rather than as a small positive number.
  return payload < 0 ? -1 : payload + static_cast<std::int32_t>(sizeof(GfxChunkHeader));
}

}  // namespace

std::int32_t PrtGetStreamVersion() { return t_prtStreamVersion; }
// Affects the calling thread alone. PrtAtomicExtStreamRead sets the version itself and restores
// it, but code that reads a table outside an atomic must set it first: the initial 0 counts as
// older than version 3 and would enlarge the standard record by 4 bytes.
void PrtSetStreamVersion(std::int32_t version) { t_prtStreamVersion = version; }

// Tables and classes.

PrtPropertyTable* PrtPropertyTableStreamRead(GfxStream* stream) {
  std::uint32_t size = 0;
  if (!FindTableChunk(stream, &size)) return nullptr;
  return ReadTable(stream, size);
}

std::int32_t PrtPropertyTableStreamGetSize(const PrtPropertyTable* table) {
  // Payload alone, without the chunk header: id and count take 8 bytes and each entry 8 more, so
  // three entries give 32.
  return table->m_i32NumProps > 0 ? 8 + 8 * table->m_i32NumProps : 8;
}

PrtPropertyTable* PrtPropertyTableStreamWrite(PrtPropertyTable* table, GfxStream* stream) {
  const std::int32_t n = table->m_i32NumProps;
  if (!WriteHeader(stream, kPrtChunkTable, static_cast<std::uint32_t>(PrtPropertyTableStreamGetSize(table))) ||
      !WriteWord(stream, table->m_u32Id) || !WriteWord(stream, static_cast<std::uint32_t>(n))) {
    return nullptr;
  }
  // The unrounded sizes are written, not the aligned ones; the reader does its own rounding.
  if (n > 0 && (!WriteWords(stream, table->m_pi32Ids, 4u * n) || !WriteWords(stream, table->m_pi32Sizes, 4u * n))) {
    return nullptr;
  }
  return table;
}

PrtEmitterClass* PrtEmitterClassStreamRead(GfxStream* stream) {
  std::uint32_t size = 0;
  if (!FindTableChunk(stream, &size)) return nullptr;
  return ReadClass<PrtEmitterClass>(stream, size, PrtEmitterClassFind, PrtEmitterClassCreate,
                                    g_prtState.m_pfnEmitterSetup);
}

PrtParticleClass* PrtParticleClassStreamRead(GfxStream* stream) {
  std::uint32_t size = 0;
  if (!FindTableChunk(stream, &size)) return nullptr;
  return ReadClass<PrtParticleClass>(stream, size, PrtParticleClassFind, PrtParticleClassCreate,
                                     g_prtState.m_pfnParticleSetup);
}

// Writes what ReadClass reads back. A class without a table is written with table id 0.
bool PrtClassStreamWrite(std::uint32_t classId, const PrtPropertyTable* table, GfxStream* stream) {
  return WriteHeader(stream, kPrtChunkTable, 8) && WriteWord(stream, classId) &&
         WriteWord(stream, table != nullptr ? table->m_u32Id : 0u);
}

std::int32_t PrtClassStreamGetSize() { return 8; }

// Emitters.

PrtEmitter* PrtEmitterStreamRead(GfxAtomic* atomic, GfxStream* stream) {
  // In order: emitter class id, flags, particle class id, particles per batch, and a word that is
  // 1 when tables and classes follow in the stream.
  std::uint32_t words[5] = {};
  if (!ReadWords(stream, words, sizeof(words))) return Refuse("emitter record cut short");
  const bool tables = words[4] == 1;
  PrtPropertyTable* particleTable = nullptr;
  PrtPropertyTable* emitterTable = nullptr;
  PrtParticleClass* readParticleClass = nullptr;
  PrtEmitterClass* readEmitterClass = nullptr;
  PrtEmitterClass* emitterClass = nullptr;
  PrtParticleClass* particleClass = nullptr;
  // Gives back what this call read, classes before the tables they refer to. An emitter that names
  // listed classes by id leaves all four pointers null, and then this does nothing.
  auto release = [&]() {
    if (readEmitterClass != nullptr) PrtEmitterClassDestroy(readEmitterClass);
    if (readParticleClass != nullptr) PrtParticleClassDestroy(readParticleClass);
    if (emitterTable != nullptr) PrtPropertyTableDestroy(emitterTable);
    if (particleTable != nullptr) PrtPropertyTableDestroy(particleTable);
  };
  if (tables) {
    // The order matches PrtEmitterStreamWrite: particle table, emitter table, particle class,
    // emitter class. Both tables come first because a class chunk finds its table by id. Each read
    // runs only if the one before it worked, so the single null test on the emitter class below
    // catches a failure at any step.
    particleTable = PrtPropertyTableStreamRead(stream);
    if (particleTable != nullptr) emitterTable = PrtPropertyTableStreamRead(stream);
    if (emitterTable != nullptr && !IsEmitterTable(emitterTable->m_i32NumProps, emitterTable->m_pi32AlignedSizes)) {
      Refuse("emitter table does not start with the emitter header");
      release();
      return nullptr;
    }
    if (emitterTable != nullptr) readParticleClass = PrtParticleClassStreamRead(stream);
    if (readParticleClass != nullptr) readEmitterClass = PrtEmitterClassStreamRead(stream);
    if (readEmitterClass == nullptr) {
      release();
      return nullptr;
    }
    emitterClass = ReconcileClass(readEmitterClass, emitterTable, PrtEmitterClassFindByTable, PrtEmitterClassCreate,
                                  g_prtState.m_pfnEmitterSetup, PrtEmitterClassDestroy);
    // ReconcileClass may have given back the class read and returned another. The pointer is
    // replaced so that release drops the class now held and not the old one a second time.
    readEmitterClass = emitterClass;
    particleClass = ReconcileClass(readParticleClass, particleTable, PrtParticleClassFindByTable,
                                   PrtParticleClassCreate, g_prtState.m_pfnParticleSetup, PrtParticleClassDestroy);
    readParticleClass = particleClass;
    if (emitterClass == nullptr || particleClass == nullptr) {
      release();
      return nullptr;
    }
  } else {
    // No class data in the stream: the program must already have listed both classes under these
    // ids. Nothing has been read that needs releasing yet, so a miss returns at once.
    emitterClass = PrtEmitterClassFind(words[0]);
    particleClass = PrtParticleClassFind(words[2]);
    if (emitterClass == nullptr || particleClass == nullptr) return Refuse("emitter names an unlisted class");
  }
  if (emitterClass->m_pTable == nullptr || PrtPropertyIndex(emitterClass->m_pTable, kPrtEmitterPropHeader) != 0) {
    release();
    return Refuse("emitter class without an emitter table");
  }
  PrtEmitter* emitter = PrtEmitterCreate(emitterClass);
  if (emitter == nullptr) {
    release();
    return nullptr;
  }
  emitter->m_u32Flags = words[1] | kPrtEmitterFromStream;
  {
    GfxWorldLayerLock lock;
    // The emitter's own reference to its particle class. It must be taken before release below
    // drops the one held while reading, or the class could go away under the emitter.
    ++particleClass->m_i32RefCount;
  }
  emitter->m_pParticleClass = particleClass;
  emitter->m_i32ParticlesPerBatch = static_cast<std::int32_t>(words[3]);
  bool ok = true;
  // Each callback set reads its own part of the stream, in the same order in which
  // PrtEmitterStreamWrite wrote them. A set without a reader takes no bytes, and a result other
  // than the emitter itself means failure and ends the loop.
  for (std::int32_t set = 0; set < emitterClass->m_i32NumSets && ok; ++set) {
    PrtEmitterCallback read = emitterClass->m_pSets[set].m_apfn[kPrtSlotStreamRead];
    if (read != nullptr && read(atomic, emitter, stream) != emitter) ok = false;
  }
  // Needed on success and failure alike, as the references from reading served only this call.
  release();
  if (!ok) {
    PrtEmitterDestroy(emitter);
    return nullptr;
  }
  // Done last, so a half-read emitter never appears on the atomic.
  PrtAtomicAddEmitter(atomic, emitter);
  return emitter;
}

PrtEmitter* PrtEmitterStreamGetSize(GfxAtomic* atomic, PrtEmitter* emitter, std::int32_t* total) {
  // The five words that open the record. The sum is kept in 64 bits so that the limit check below
  // sees the true value.
  std::int64_t size = 20;
  if (PrtGetWriteClassData() == 1) {
    // The two 8s are the class payloads and 48 is four chunk headers of 12 bytes. With tables of
    // two and seven entries this adds 24 + 64 + 8 + 8 + 48 = 152. The class-data setting must not
    // change between sizing and writing, or the announced length will not match the data.
    size += PrtPropertyTableStreamGetSize(emitter->m_pParticleClass->m_pTable) +
            PrtPropertyTableStreamGetSize(emitter->m_pClass->m_pTable) + 8 + 8 + 48;
  }
  const PrtEmitterClass* emitterClass = emitter->m_pClass;
  for (std::int32_t set = 0; set < emitterClass->m_i32NumSets; ++set) {
    PrtEmitterCallback sizer = emitterClass->m_pSets[set].m_apfn[kPrtSlotStreamGetSize];
    // Starts at zero, so a set without a size callback adds nothing.
    std::int32_t part = 0;
    if (sizer != nullptr && sizer(atomic, emitter, &part) != emitter) return nullptr;
    if (part < 0) return nullptr;
    size += part;
  }
  // Tested before the total is touched, so a failed call leaves the caller's running sum as it
  // was.
  if (size + *total > 0x7FFFFFFF) return nullptr;
  *total += static_cast<std::int32_t>(size);
  return emitter;
}

PrtEmitter* PrtEmitterStreamWrite(GfxAtomic* atomic, PrtEmitter* emitter, GfxStream* stream) {
  const bool tables = PrtGetWriteClassData() == 1;
  const PrtEmitterClass* emitterClass = emitter->m_pClass;
  const PrtParticleClass* particleClass = emitter->m_pParticleClass;
  if (emitterClass == nullptr || particleClass == nullptr) return nullptr;
  const std::uint32_t words[5] = {emitterClass->m_u32Id, emitter->m_u32Flags, particleClass->m_u32Id,
                                  static_cast<std::uint32_t>(emitter->m_i32ParticlesPerBatch), tables ? 1u : 0u};
  if (!WriteWords(stream, words, sizeof(words))) return nullptr;
  // The order PrtEmitterStreamRead depends on; change both together.
  if (tables && (PrtPropertyTableStreamWrite(particleClass->m_pTable, stream) == nullptr ||
                 PrtPropertyTableStreamWrite(emitterClass->m_pTable, stream) == nullptr ||
                 !PrtClassStreamWrite(particleClass->m_u32Id, particleClass->m_pTable, stream) ||
                 !PrtClassStreamWrite(emitterClass->m_u32Id, emitterClass->m_pTable, stream))) {
    return nullptr;
  }
  for (std::int32_t set = 0; set < emitterClass->m_i32NumSets; ++set) {
    PrtEmitterCallback write = emitterClass->m_pSets[set].m_apfn[kPrtSlotStreamWrite];
    if (write != nullptr && write(atomic, emitter, stream) != emitter) return nullptr;
  }
  return emitter;
}

// The atomic extension.

GfxStream* PrtAtomicExtStreamRead(GfxStream* stream, std::int32_t length, void* object, std::int32_t, std::int32_t) {
  auto* atomic = static_cast<GfxAtomic*>(object);
  // Too short for the count word. The bytes are skipped and the atomic carries on without
  // emitters; null is returned only if the skip itself fails.
  if (length < 4) {
    PC_LOG(Warn, kPrtStreamLog, "particle extension of %d bytes ignored", length);
    return length <= 0 || GfxStreamSkip(stream, static_cast<std::uint32_t>(length)) != nullptr ? stream : nullptr;
  }
  // The payload is read whole and parsed from its own memory stream, so a
  // failed emitter record skips to the end of the chunk and nothing is read
  // past it.
  // Read in pieces: a length that lies fails at the end of the data instead
  // of asking for its whole size up front.
  constexpr std::uint32_t kPiece = 64 * 1024;
  std::vector<std::uint8_t> payload;
  for (std::uint32_t done = 0; done < static_cast<std::uint32_t>(length);) {
    // A length of 150000 is read as 65536, 65536 and 18928 bytes.
    const std::uint32_t piece = std::min(kPiece, static_cast<std::uint32_t>(length) - done);
    payload.resize(done + piece);
    if (GfxStreamReadArray(stream, payload.data() + done, piece) == nullptr) return nullptr;
    done += piece;
  }
  // The memory stream is given a pointer into payload, so the vector must not be resized or freed
  // until inner is closed.
  GfxStreamMemoryDescriptor source{payload.data(), static_cast<std::uint32_t>(length)};
  GfxStream* inner = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &source);
  if (inner == nullptr) return nullptr;
  std::uint32_t countWord = 0;
  GfxStreamReadArray(inner, &countWord, 4);
  // The low 24 bits are the emitter count and the high 8 the version: 0x03000002 is two emitters
  // in version 3.
  const std::uint32_t count = countWord & 0xFFFFFFu;
  // Kept so that a version set by the caller, or by an outer read on this thread, holds again
  // afterwards. No path between here and the restore returns early.
  const std::int32_t previousVersion = t_prtStreamVersion;
  t_prtStreamVersion = static_cast<std::int32_t>(countWord >> 24);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (PrtEmitterStreamRead(atomic, inner) == nullptr) {
      PC_LOG(Warn, kPrtStreamLog, "emitter %u of %u could not be read; the rest of the chunk is skipped", i + 1,
             count);
      // Record lengths are not stored, so the start of the next emitter is unknown after a
      // failure. Emitters read before it stay on the atomic, and the call still succeeds with the
      // outer stream at the end of the chunk.
      break;
    }
  }
  // Depends on the count in the chunk, not on how many emitters were read.
  if (count != 0) atomic->m_pfnRender = PrtAtomicRenderEmitters;
  t_prtStreamVersion = previousVersion;
  GfxStreamClose(inner, nullptr);
  return stream;
}

GfxStream* PrtAtomicExtStreamWrite(GfxStream* stream, std::int32_t, const void* object, std::int32_t, std::int32_t) {
  auto* atomic = const_cast<GfxAtomic*>(static_cast<const GfxAtomic*>(object));
  // The list is a ring held by its last emitter, so last->m_pNext is the first. The loops here
  // test for the end after their work, so a lone emitter, which is its own successor, is handled
  // exactly once.
  PrtEmitter* last = PrtAtomicGetEmitters(atomic);
  if (last == nullptr) return nullptr;
  std::uint32_t count = 0;
  for (PrtEmitter* e = last->m_pNext;; e = e->m_pNext) {
    ++count;
    if (e == last) break;
  }
  if (!WriteWord(stream, (count & 0xFFFFFFu) | (kPrtStreamVersion << 24))) return nullptr;
  for (PrtEmitter* e = last->m_pNext;; e = e->m_pNext) {
    if (PrtEmitterStreamWrite(atomic, e, stream) == nullptr) return nullptr;
    if (e == last) break;
  }
  return stream;
}

std::int32_t PrtAtomicExtStreamGetSize(const void* object, std::int32_t, std::int32_t) {
  auto* atomic = const_cast<GfxAtomic*>(static_cast<const GfxAtomic*>(object));
  PrtEmitter* last = PrtAtomicGetEmitters(atomic);
  if (last == nullptr) return 0;
  // Starts with the count word; each emitter adds its own size to the running total. Any failure
  // turns the whole result into -1.
  std::int32_t total = 4;
  for (PrtEmitter* e = last->m_pNext;; e = e->m_pNext) {
    if (PrtEmitterStreamGetSize(atomic, e, &total) == nullptr) return -1;
    if (e == last) break;
  }
  return total;
}

// The standard records.

namespace {

// Pointers into one emitter's own memory, valid as long as the emitter is. The stream functions
// take a null member to mean that the emitter has no such record, and then read, write and count
// nothing for it.
struct PrtStandardRecords {
  PrtStdEmitter* m_pStandard;
  PrtColourProperty* m_pColour;
  PrtTexCoordsProperty* m_pTexCoords;
  PrtMatrixProperty* m_pMatrix;
  PrtSizeProperty* m_pSize;
  PrtRotationProperty* m_pRotation;
  PrtTankRecord* m_pTank;
};

// Offsets looked up directly (not through the per-frame cache): emitters
// are read on the streaming thread.
PrtStandardRecords StandardRecords(PrtEmitter* emitter) {
  const PrtPropertyTable* table = emitter->m_pClass->m_pTable;
  auto at = [&](std::int32_t id) { return PrtPropertyOffset(table, id); };
  return PrtStandardRecords{PrtRecord<PrtStdEmitter>(emitter, at(kPrtEmitterPropStandard)),
                            PrtRecord<PrtColourProperty>(emitter, at(kPrtEmitterPropColour)),
                            PrtRecord<PrtTexCoordsProperty>(emitter, at(kPrtEmitterPropTexCoords)),
                            PrtRecord<PrtMatrixProperty>(emitter, at(kPrtEmitterPropMatrix)),
                            PrtRecord<PrtSizeProperty>(emitter, at(kPrtEmitterPropSize)),
                            PrtRecord<PrtRotationProperty>(emitter, at(kPrtEmitterPropRotation)),
                            PrtRecord<PrtTankRecord>(emitter, at(kPrtEmitterPropTank))};
}

// The standard record's fields from the seed to the direction bias, as one
// run of 4-byte words in stream order.
struct PrtStandardWords {
  std::int32_t m_i32Seed;
  std::int32_t m_i32MaxParticles;
  float m_afForce[3];
  float m_afBoxCentre[3];
  float m_afBoxHalfSize[3];
  float m_fGap;
  float m_fGapBias;
  std::int32_t m_i32PerEmission;
  std::int32_t m_i32PerEmissionBias;
  float m_fSpeed;
  float m_fSpeedBias;
  float m_fLife;
  float m_fLifeBias;
  float m_afDirection[3];
  float m_afDirectionBias[3];
  float m_afSize[2];
  // Holds the raw colour bytes. On reading they are replaced by the packed colour word that
  // follows this block.
  std::uint8_t m_au8Colour[4];
};
// The block is read and written in one go, so padding would shift the stream. The fields make 28
// words of 4 bytes, 112 in all.
static_assert(sizeof(PrtStandardWords) == 112);

// The standard record's stream fields, one list for both directions:
// `move(standardField, wordsField, bytes)` copies one way or the other.
template <class Standard, class Words, class Move>
void StandardFields(Standard& s, Words& w, Move move) {
  // Fails to compile when the two sides differ in size, which would otherwise copy too much or cut
  // a field short.
  const auto field = [&move](auto& standard, auto& words) {
    static_assert(sizeof(standard) == sizeof(words));
    move(&standard, &words, sizeof(words));
  };
  // The order of these calls does not shape the stream; the layout of PrtStandardWords does. A
  // field added there but left out here would be written as zero and dropped on reading.
  field(s.m_i32Seed, w.m_i32Seed);
  field(s.m_i32MaxParticles, w.m_i32MaxParticles);
  field(s.m_Force, w.m_afForce);
  field(s.m_BoxCentre, w.m_afBoxCentre);
  field(s.m_BoxHalfSize, w.m_afBoxHalfSize);
  field(s.m_fGap, w.m_fGap);
  field(s.m_fGapBias, w.m_fGapBias);
  field(s.m_i32PerEmission, w.m_i32PerEmission);
  field(s.m_i32PerEmissionBias, w.m_i32PerEmissionBias);
  field(s.m_fSpeed, w.m_fSpeed);
  field(s.m_fSpeedBias, w.m_fSpeedBias);
  field(s.m_fLife, w.m_fLife);
  field(s.m_fLifeBias, w.m_fLifeBias);
  field(s.m_Direction, w.m_afDirection);
  field(s.m_DirectionBias, w.m_afDirectionBias);
  field(s.m_afSize, w.m_afSize);
  field(s.m_Colour, w.m_au8Colour);
}

void StandardToWords(const PrtStdEmitter& s, PrtStandardWords* w) {
  StandardFields(s, *w, [](const void* from, void* to, std::size_t bytes) { std::memcpy(to, from, bytes); });
}

void WordsToStandard(const PrtStandardWords& w, PrtStdEmitter* s) {
  StandardFields(*s, w, [](void* to, const void* from, std::size_t bytes) { std::memcpy(to, from, bytes); });
}

// The tank record's 20 stream bytes.
struct PrtTankWords {
  // Copied to and from PrtTankRecord field by field, so the layout of that record has no bearing
  // on the stream.
  std::uint32_t m_u32UpdateMask;
  std::uint32_t m_u32EmitMask;
  std::int32_t m_i32SrcBlend;
  std::int32_t m_i32DstBlend;
  std::int32_t m_i32VertexAlpha;
};

}  // namespace

PrtTankRecord* PrtTankPropertyStreamRead(PrtTankRecord* record, GfxStream* stream) {
  PrtTankWords words{};
  if (!ReadWords(stream, &words, sizeof(words))) return Refuse("tank record cut short");
  // Reached only once all 20 bytes are in, so a failed read leaves the record unchanged.
  record->m_u32UpdateMask = words.m_u32UpdateMask;
  record->m_u32EmitMask = words.m_u32EmitMask;
  record->m_i32SrcBlend = words.m_i32SrcBlend;
  record->m_i32DstBlend = words.m_i32DstBlend;
  record->m_i32VertexAlpha = words.m_i32VertexAlpha;
  return record;
}

const PrtTankRecord* PrtTankPropertyStreamWrite(const PrtTankRecord* record, GfxStream* stream) {
  const PrtTankWords words{record->m_u32UpdateMask, record->m_u32EmitMask, record->m_i32SrcBlend,
                           record->m_i32DstBlend, record->m_i32VertexAlpha};
  return WriteWords(stream, &words, sizeof(words)) ? record : nullptr;
}

std::int32_t PrtTankPropertyStreamGetSize() { return static_cast<std::int32_t>(sizeof(PrtTankWords)); }

PrtEmitter* PrtStdEmitterStreamRead(GfxAtomic*, PrtEmitter* emitter, void* data) {
  auto* stream = static_cast<GfxStream*>(data);
  const PrtStandardRecords r = StandardRecords(emitter);
  // Records come in a fixed order with no marker of their own, so the emitter must have the same
  // set of records as the one written. A missing or extra record would shift everything after it.
  if (PrtStdEmitter* s = r.m_pStandard) {
    PrtStandardWords words{};
    std::uint32_t packed = 0;
    std::int32_t textured = 0;
    // After the 112-byte block come the packed colour, the texture coordinates and the flag saying
    // whether a texture chunk follows.
    if (!ReadWords(stream, &words, sizeof(words)) || !ReadWords(stream, &packed, 4) ||
        !ReadWords(stream, s->m_afTexCoords, sizeof(s->m_afTexCoords)) || !ReadWords(stream, &textured, 4)) {
      return Refuse("standard emitter record cut short");
    }
    WordsToStandard(words, s);
    // Must follow WordsToStandard, which also sets the colour. Red is in the top byte: 0xFF804020
    // gives red 255, green 128, blue 64 and alpha 32.
    s->m_Colour = GfxRGBA{static_cast<std::uint8_t>(packed >> 24), static_cast<std::uint8_t>(packed >> 16),
                          static_cast<std::uint8_t>(packed >> 8), static_cast<std::uint8_t>(packed)};
    if (textured > 0 && !ReadTexture(stream, &s->m_pTexture)) return nullptr;
    // Sits after the optional texture chunk. Older streams have no such word, and the field keeps
    // the value it had when the emitter was created.
    if (t_prtStreamVersion > 2 && !ReadWords(stream, &s->m_fRotationSpeed, 4)) {
      return Refuse("standard emitter record cut short");
    }
  }
  // Read straight into the record as it lies in memory, as are the texture-coordinate, size and
  // rotation records. Changing the layout of one of these structs therefore changes the stream
  // format.
  if (r.m_pColour != nullptr && !ReadWords(stream, r.m_pColour, sizeof(PrtColourProperty))) {
    return Refuse("colour record cut short");
  }
  if (r.m_pTexCoords != nullptr && !ReadWords(stream, r.m_pTexCoords, sizeof(PrtTexCoordsProperty))) {
    return Refuse("texture-coordinate record cut short");
  }
  if (PrtMatrixProperty* m = r.m_pMatrix) {
    // The matrix has a chunk of its own, while the 48 bytes and the transform word after it are
    // bare. The 48 bytes go in as one block starting at m_At, so the members there must keep their
    // order and stay packed.
    if (!GfxStreamFindChunk(stream, kGfxChunkMatrix, nullptr, nullptr) ||
        GfxMatrixStreamRead(stream, &m->m_Matrix) == nullptr || !ReadWords(stream, &m->m_At, 48) ||
        !ReadWords(stream, &m->m_i32Transform, 4)) {
      return Refuse("matrix record cut short");
    }
  }
  if (r.m_pSize != nullptr && !ReadWords(stream, r.m_pSize, sizeof(PrtSizeProperty))) {
    return Refuse("size record cut short");
  }
  if (r.m_pRotation != nullptr && !ReadWords(stream, r.m_pRotation, sizeof(PrtRotationProperty))) {
    return Refuse("rotation record cut short");
  }
  if (r.m_pTank != nullptr && PrtTankPropertyStreamRead(r.m_pTank, stream) == nullptr) return nullptr;
  return emitter;
}

PrtEmitter* PrtStdEmitterStreamWrite(GfxAtomic*, PrtEmitter* emitter, void* data) {
  auto* stream = static_cast<GfxStream*>(data);
  const PrtStandardRecords r = StandardRecords(emitter);
  if (const PrtStdEmitter* s = r.m_pStandard) {
    PrtStandardWords words{};
    StandardToWords(*s, &words);
    // The same colour also goes out as raw bytes inside the word block; the reader keeps this
    // packed copy.
    const std::uint32_t packed = static_cast<std::uint32_t>(s->m_Colour.m_u8Red) << 24 |
                                 static_cast<std::uint32_t>(s->m_Colour.m_u8Green) << 16 |
                                 static_cast<std::uint32_t>(s->m_Colour.m_u8Blue) << 8 | s->m_Colour.m_u8Alpha;
    // Integers and reals are both 4-byte little-endian words.
    if (!WriteWords(stream, &words, sizeof(words)) || !WriteWord(stream, packed) ||
        !WriteReals(stream, s->m_afTexCoords, sizeof(s->m_afTexCoords)) ||
        !WriteWord(stream, s->m_pTexture != nullptr ? 1u : 0u)) {
      return nullptr;
    }
    if (s->m_pTexture != nullptr && GfxTextureStreamWrite(s->m_pTexture, stream) == nullptr) return nullptr;
    // Written unconditionally, because PrtAtomicExtStreamWrite marks its data as version 3, where
    // the reader expects this word.
    if (!WriteReals(stream, &s->m_fRotationSpeed, 4)) return nullptr;
  }
  if (r.m_pColour != nullptr && !WriteReals(stream, r.m_pColour, sizeof(PrtColourProperty))) return nullptr;
  if (r.m_pTexCoords != nullptr && !WriteReals(stream, r.m_pTexCoords, sizeof(PrtTexCoordsProperty))) return nullptr;
  if (const PrtMatrixProperty* m = r.m_pMatrix) {
    if (GfxMatrixStreamWrite(&m->m_Matrix, stream) == nullptr || !WriteReals(stream, &m->m_At, 48) ||
        !WriteWords(stream, &m->m_i32Transform, 4)) {
      return nullptr;
    }
  }
  if (r.m_pSize != nullptr && !WriteReals(stream, r.m_pSize, sizeof(PrtSizeProperty))) return nullptr;
  if (r.m_pRotation != nullptr && !WriteReals(stream, r.m_pRotation, sizeof(PrtRotationProperty))) return nullptr;
  if (r.m_pTank != nullptr && PrtTankPropertyStreamWrite(r.m_pTank, stream) == nullptr) return nullptr;
  return emitter;
}

PrtEmitter* PrtStdEmitterStreamGetSize(GfxAtomic*, PrtEmitter* emitter, void* data) {
  auto* out = static_cast<std::int32_t*>(data);
  const PrtStandardRecords r = StandardRecords(emitter);
  std::int64_t size = 0;
  if (const PrtStdEmitter* s = r.m_pStandard) {
    if (s->m_pTexture != nullptr) {
      const std::int32_t texture = TextureChunkBytes(s->m_pTexture);
      if (texture < 0) return nullptr;
      // The 156 fixed bytes are 112 for the word block, 4 for the packed colour, 32 for the
      // texture coordinates, 4 for the texture flag and 4 for the rotation speed.
      size += 156 + texture;
    } else {
      size += 156;
    }
  }
  // These constants must equal the sizeof values that PrtStdEmitterStreamWrite uses, or the length
  // announced for the chunk will be wrong.
  if (r.m_pColour != nullptr) size += 64;
  if (r.m_pTexCoords != nullptr) size += 64;
  // The 64 is a 12-byte chunk header, the 48 bytes from m_At and the 4-byte transform word; the
  // matrix payload is added separately.
  if (r.m_pMatrix != nullptr) size += GfxMatrixStreamGetSize(&r.m_pMatrix->m_Matrix) + 64;
  if (r.m_pSize != nullptr) size += 32;
  if (r.m_pRotation != nullptr) size += 16;
  if (r.m_pTank != nullptr) size += PrtTankPropertyStreamGetSize();
  *out = static_cast<std::int32_t>(size);
  return emitter;
}
