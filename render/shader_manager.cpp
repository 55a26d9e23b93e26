/*
 * Turns cached Direct3D 9 shader tokens into program objects, files them by key, and keeps the
 * constant buffers they upload from. LoadCache opens the file and ReadCache runs ReadEntries
 * twice, which tests each key against its table, reads the tokens into one shared buffer, has the
 * device create the shader and stores the result with its constant ranges. That token buffer
 * serves saving too, so its contents last only until the next read or save. Constant ranges point
 * into buffers the manager allocates, so they carry data only during its lifetime. A program's
 * Release must come before its delete, because the destructor leaves the device shader alone.
 */
#include "render/shader_manager.h"

#include <cstring>

#include "core/io/file_manager.h"
#include "core/runtime/memory.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/pipeline.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/vertex_shader.h"
#include "gfx/world/skin.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kShaderLog = "shaders";
// Direct3D 9 ends a shader's token stream with this value; the length is not passed to the create
// calls, so it is the only stop mark.
constexpr std::uint32_t kShaderEndToken = 0x0000FFFFu;
constexpr std::uint32_t kRangeGrowth = 50;
constexpr const char* kCacheName = "Shader\\Win32\\shfct.bin";

// The constant ranges, built at program start; their data pointers are bound
// while a manager exists.
ShaderConstantRange g_aRanges[kShaderConstantRangeCount] = {
    {0, 0, 4, nullptr},   {1, 4, 1, nullptr},   {2, 5, 1, nullptr},   {3, 6, 1, nullptr},
    {4, 7, 4, nullptr},   {5, 11, 4, nullptr},  {6, 15, 2, nullptr},  {7, 17, 2, nullptr},
    {8, 19, 1, nullptr},  {9, 20, 1, nullptr},  {10, 21, 2, nullptr}, {11, 23, 210, nullptr},
    {12, 0, 4, nullptr},  {13, 4, 4, nullptr},  {14, 8, 4, nullptr},  {15, 12, 1, nullptr},
    {16, 13, 1, nullptr}, {17, 14, 1, nullptr}, {18, 15, 1, nullptr}, {19, 16, 1, nullptr},
    {20, 17, 1, nullptr},
};

CShaderManager* g_pShaderManager = nullptr;
float* g_pVertexFloats = nullptr;
float* g_pPixelFloats = nullptr;
// The bool registers are held as 32-bit integers because Direct3D's BOOL is four bytes wide; the
// upload casts these pointers directly.
std::int32_t* g_pVertexBools = nullptr;
std::int32_t* g_pPixelBools = nullptr;
// Receives each program's tokens while the cache is read.
std::uint32_t g_au32Tokens[kShaderTokenCapacity];

d3d9::IDirect3DDevice9* Device() { return GfxD3D9GetDriver()->m_pDevice; }

// Direct3D puts a stage tag in the high word of a version, so only the low word is compared:
// 0xFFFE0300 (vertex) and 0xFFFF0300 (pixel) both give 6. The match is exact, so 0x0201 gives 0.
std::int32_t StageLevel(std::uint32_t version) {
  switch (version & 0xFFFFu) {
    case 0x0200: return 4;
    case 0x0300: return 6;
    default: return 0;
  }
}

// Kinds that share programs with kind 0 when key byte 4 is on.
bool KindsMatch(std::uint32_t a, std::uint32_t b, std::initializer_list<std::uint32_t> partnersOfZero) {
  if (a == b) return true;
  // Only a pair that includes kind 0 can match across kinds. For 0 and 7 the other kind is 7,
  // which is looked up in the list; for 3 and 7 it becomes 0xFFFFFFFF, which no list holds. Two
  // partners of 0 therefore do not match each other.
  const std::uint32_t other = a == 0 ? b : (b == 0 ? a : 0xFFFFFFFFu);
  for (std::uint32_t kind : partnersOfZero)
    if (kind == other) return true;
  return false;
}

// Reads n tokens into the token buffer; false on a count the buffer or the
// stream cannot hold, or a short read.
bool ReadTokens(CKStream* stream, std::uint32_t* count) {
  if (!stream->ReadValue(count)) return false;
  // Dividing the remaining bytes by 4 avoids multiplying an unchecked count, which could wrap.
  // Past this test the count is at most 131072, so the byte size is at most 524288 and fits the
  // signed length.
  if (*count > kShaderTokenCapacity || *count > static_cast<std::uint32_t>(stream->GetRemaining()) / 4u) return false;
  const std::int32_t bytes = static_cast<std::int32_t>(*count * 4u);
  return stream->Read(g_au32Tokens, bytes) == bytes;
}

// The device scans for the end token: a token stream without one inside what
// was read would let it run past the entry.
bool EndsInside(std::uint32_t count) {
  // Token 0 is the version token, so the search starts behind it. A count of 0 or 1 answers false.
  for (std::uint32_t i = 1; i < count; ++i)
    if (g_au32Tokens[i] == kShaderEndToken) return true;
  return false;
}

// Asks the device for the size first, with a null buffer, then fetches the tokens into the shared
// buffer. GetFunction counts in bytes, while the stream gets a count of 4-byte tokens, the layout
// ReadTokens expects.
template <class Shader>
bool SaveShader(CKStream* stream, Shader* shader) {
  if (shader == nullptr) return false;
  d3d9::UINT size = 0;
  if (shader->GetFunction(nullptr, &size) != d3d9::D3D_OK || size / 4u > kShaderTokenCapacity) return false;
  if (shader->GetFunction(g_au32Tokens, &size) != d3d9::D3D_OK) return false;
  const std::uint32_t count = size / 4u;
  const std::int32_t bytes = static_cast<std::int32_t>(count * 4u);
  return stream->WriteValue(count) && stream->Write(g_au32Tokens, bytes) == bytes;
}

}  // namespace

const ShaderConstantRange* GetShaderConstantRange(std::uint32_t id) {
  // The id doubles as the array index, so the rows of g_aRanges have to stay in id order without
  // gaps.
  return id < static_cast<std::uint32_t>(kShaderConstantRangeCount) ? &g_aRanges[id] : nullptr;
}

bool ShaderKey::operator==(const ShaderKey& other) const {
  // Only the eleven flag bytes go through memcmp. The structure is padded from 15 to 16 bytes, and
  // comparing it whole would bring in the undefined padding byte.
  return m_u32Kind == other.m_u32Kind && std::memcmp(m_au8Bytes, other.m_au8Bytes, sizeof(m_au8Bytes)) == 0;
}

// --- programs ---

void* ShaderProgram::operator new(std::size_t size) noexcept { return AllocMemory(size); }
void ShaderProgram::operator delete(void* block) { FreeMemory(block); }

// Frees just the array of pointers; the ranges themselves belong to the static table.
ShaderProgram::~ShaderProgram() { FreeMemory(m_ppRanges); }

void ShaderProgram::AddRange(std::uint32_t id) {
  const ShaderConstantRange* range = GetShaderConstantRange(id);
  if (range == nullptr) return;
  if (m_u32RangeCount == m_u32RangeCapacity) {
    // The first range allocates room for 50. The two Select methods add at most 11 ranges to a
    // vertex program and 8 to a pixel program, so a program filled by them allocates once.
    const std::uint32_t capacity = m_u32RangeCapacity + kRangeGrowth;
    void* grown = ReallocMemory(m_ppRanges, sizeof(const ShaderConstantRange*) * capacity);
    // The members change only after the reallocation succeeds, so on failure the old array and its
    // count stay valid and just the new range is dropped.
    if (grown == nullptr) return;
    m_ppRanges = static_cast<const ShaderConstantRange**>(grown);
    m_u32RangeCapacity = capacity;
  }
  m_ppRanges[m_u32RangeCount++] = range;
}

bool ShaderProgram::Skip(CKStream* stream) {
  std::uint32_t count = 0;
  return ReadTokens(stream, &count);
}

void VertexShaderProgram::Release() {
  if (m_pShader == nullptr) return;
  GfxD3D9Release(m_pShader);
  // Clearing the pointer makes a second Release do nothing.
  m_pShader = nullptr;
}

bool VertexShaderProgram::Save(CKStream* stream) { return SaveShader(stream, m_pShader); }

void VertexShaderProgram::Prepare(ShaderDrawObject* object) {
  if (object == nullptr) return;
  if (const GfxMatrix* world = object->GetShaderWorldMatrix()) GfxD3D9SetShaderWorldMatrix(world);
}

void VertexShaderProgram::Apply(ShaderDrawObject* object) {
  (void)object;
  // The driver's shadow skips the device when this shader is already current.
  GfxD3D9SetVertexShader(m_pShader);
}

void VertexShaderProgram::SetConstantRange(const ShaderConstantRange* range) {
  d3d9::IDirect3DDevice9* device = Device();
  // A range without data is skipped: its pointer is null before a manager binds it and after the
  // manager is gone.
  if (device == nullptr || range == nullptr || range->m_pData == nullptr) return;
  device->SetVertexShaderConstantF(range->m_u16FirstRegister, range->m_pData, range->m_u16Count);
}

void VertexShaderProgram::UploadConstants() {
  d3d9::IDirect3DDevice9* device = Device();
  if (device == nullptr || g_pVertexFloats == nullptr) return;
  // Sends the whole vertex buffer, whatever ranges the program lists. The 233 registers reach
  // exactly to the end of range 11, which starts at 23 and holds 210.
  device->SetVertexShaderConstantF(0, g_pVertexFloats, kVertexFloatRegisters);
  GfxD3D9ResetStateCache();
  device->SetVertexShaderConstantB(0, reinterpret_cast<const d3d9::BOOL*>(g_pVertexBools), kVertexBoolRegisters);
}

void PixelShaderProgram::Release() {
  if (m_pShader == nullptr) return;
  GfxD3D9Release(m_pShader);
  m_pShader = nullptr;
}

bool PixelShaderProgram::Save(CKStream* stream) { return SaveShader(stream, m_pShader); }

void PixelShaderProgram::Apply(ShaderDrawObject* object) {
  if (object != nullptr) object->PrepareShader();
  GfxD3D9SetPixelShader(m_pShader);
}

void PixelShaderProgram::SetConstantRange(const ShaderConstantRange* range) {
  if (range == nullptr || range->m_pData == nullptr) return;
  GfxD3D9SetPixelShaderConstants(range->m_u16FirstRegister, range->m_pData, range->m_u16Count);
}

void PixelShaderProgram::UploadConstants() {
  if (g_pPixelFloats == nullptr) return;
  GfxD3D9SetPixelShaderConstants(0, g_pPixelFloats, kPixelFloatRegisters);
  GfxD3D9ResetStateCache();
  if (d3d9::IDirect3DDevice9* device = Device())
    device->SetPixelShaderConstantB(0, reinterpret_cast<const d3d9::BOOL*>(g_pPixelBools), kPixelBoolRegisters);
}

// --- the program tables ---

ShaderProgramTable::ShaderProgramTable() {
  m_ppBuckets = static_cast<Entry**>(AllocMemory(sizeof(Entry*) * kShaderTableBuckets));
  if (m_ppBuckets != nullptr) std::memset(m_ppBuckets, 0, sizeof(Entry*) * kShaderTableBuckets);
}

ShaderProgramTable::~ShaderProgramTable() {
  // The programs were released by the manager's ReleaseData; only the entries go.
  if (m_ppBuckets == nullptr) return;
  for (std::int32_t b = 0; b < kShaderTableBuckets; ++b) {
    for (Entry* entry = m_ppBuckets[b]; entry != nullptr;) {
      Entry* next = entry->m_pNext;
      FreeMemory(entry);
      entry = next;
    }
  }
  FreeMemory(m_ppBuckets);
}

// Hashes the kind and then the bytes in order, base 31, with unsigned wraparound. For kind 0 with
// only byte 9 set to 1, the last two steps give 31 and 961, and 961 % 37 is bucket 36.
std::uint32_t ShaderProgramTable::BucketOf(const ShaderKey& key) {
  std::uint32_t hash = key.m_u32Kind * 31u;
  for (std::uint8_t byte : key.m_au8Bytes) hash = hash * 31u + byte;
  return hash % static_cast<std::uint32_t>(kShaderTableBuckets);
}

// Answers the first match in bucket order. The new key must be the rule's first argument, because
// PixelKeysMatch looks at the incoming kind alone when it decides whether byte 9 counts.
const ShaderProgramTable::Entry* ShaderProgramTable::FindMatch(const ShaderKey& key, MatchRule rule) const {
  if (m_ppBuckets == nullptr) return nullptr;
  for (std::int32_t b = 0; b < kShaderTableBuckets; ++b)
    for (const Entry* entry = m_ppBuckets[b]; entry != nullptr; entry = entry->m_pNext)
      if (rule(key, entry->m_Key)) return entry;
  return nullptr;
}

ShaderProgram* ShaderProgramTable::Store(const ShaderKey& key, ShaderProgram* program) {
  // Without buckets, or when the entry allocation below fails, the caller gets its own program
  // back. Whatever non-null pointer Store answers is thus the caller's to release and delete.
  if (m_ppBuckets == nullptr) return program;
  // A reference to the bucket slot itself, so assigning head below links the new entry into the
  // table.
  Entry*& head = m_ppBuckets[BucketOf(key)];
  for (Entry* entry = head; entry != nullptr; entry = entry->m_pNext) {
    if (entry->m_Key == key) {
      ShaderProgram* old = entry->m_pProgram;
      entry->m_pProgram = program;
      return old;
    }
  }
  auto* entry = static_cast<Entry*>(AllocMemory(sizeof(Entry)));
  if (entry == nullptr) return program;
  entry->m_Key = key;
  entry->m_pProgram = program;
  entry->m_pNext = head;
  head = entry;
  ++m_u32Count;
  return nullptr;
}

void ShaderProgramTable::Empty() {
  if (m_ppBuckets == nullptr) return;
  for (std::int32_t b = 0; b < kShaderTableBuckets; ++b) {
    for (Entry* entry = m_ppBuckets[b]; entry != nullptr;) {
      // The link is read before the entry is freed.
      Entry* next = entry->m_pNext;
      if (entry->m_pProgram != nullptr) {
        entry->m_pProgram->Release();
        delete entry->m_pProgram;
      }
      FreeMemory(entry);
      entry = next;
    }
    // The bucket array stays allocated with its heads cleared, so the table can be filled again
    // after emptying.
    m_ppBuckets[b] = nullptr;
  }
  m_u32Count = 0;
}

// --- the manager ---

CShaderManager::CShaderManager() {
  g_pShaderManager = this;
  m_pAtomicPipeline = nullptr;
  // Has to be set before ComputeShaderLevel runs, which compares the device's level with it.
  m_i32BaseLevel = 4;
  m_u8Enabled = 0;
  m_u8PipelineSwitch = 0;
  ComputeShaderLevel();
  // Shaders stay off: everything draws through the graphics engine's pipelines.
  m_u8Enabled = 0;
  // A float register is four floats, 16 bytes: 233 registers take 3728 bytes and the 18 pixel
  // registers 288.
  g_pVertexFloats = static_cast<float*>(AllocMemory(kVertexFloatRegisters * 16));
  g_pPixelFloats = static_cast<float*>(AllocMemory(kPixelFloatRegisters * 16));
  g_pVertexBools = static_cast<std::int32_t*>(AllocMemory(kVertexBoolRegisters * 4));
  g_pPixelBools = static_cast<std::int32_t*>(AllocMemory(kPixelBoolRegisters * 4));
  if (g_pVertexFloats != nullptr) std::memset(g_pVertexFloats, 0, kVertexFloatRegisters * 16);
  if (g_pPixelFloats != nullptr) std::memset(g_pPixelFloats, 0, kPixelFloatRegisters * 16);
  if (g_pVertexBools != nullptr) std::memset(g_pVertexBools, 0, kVertexBoolRegisters * 4);
  if (g_pPixelBools != nullptr) std::memset(g_pPixelBools, 0, kPixelBoolRegisters * 4);
  for (ShaderConstantRange& range : g_aRanges) {
    float* buffer = range.m_u32Id < kFirstPixelRange ? g_pVertexFloats : g_pPixelFloats;
    // Register numbers become float offsets by multiplying by 4. Id 11 starts at register 23,
    // float 92 of the vertex buffer; id 13 starts at register 4, float 16 of the pixel buffer.
    range.m_pData = buffer != nullptr ? buffer + range.m_u16FirstRegister * 4u : nullptr;
  }
  PC_LOG(Info, kShaderLog, "shader level %d (base level %d); shaders off, the shader cache is not read",
         m_i32ShaderLevel, m_i32BaseLevel);
}

CShaderManager::~CShaderManager() {
  if (g_pShaderManager == this) g_pShaderManager = nullptr;
  if (m_pAtomicPipeline != nullptr) {
    GfxPipelineDestroy(m_pAtomicPipeline);
    m_pAtomicPipeline = nullptr;
  }
  // Unbound before the buffers are freed, so no range is left pointing at freed memory.
  for (ShaderConstantRange& range : g_aRanges) range.m_pData = nullptr;
  FreeMemory(g_pVertexFloats);
  FreeMemory(g_pPixelFloats);
  FreeMemory(g_pVertexBools);
  FreeMemory(g_pPixelBools);
  g_pVertexFloats = g_pPixelFloats = nullptr;
  g_pVertexBools = g_pPixelBools = nullptr;
  // The tables free their entries and buckets as members.
}

void CShaderManager::ReleaseData() {
  m_PairTable.Empty();
  m_PixelPrograms.Empty();
  m_VertexPrograms.Empty();
}

CShaderManager* CShaderManager::Get() { return g_pShaderManager; }
float* CShaderManager::GetVertexFloats() { return g_pVertexFloats; }
float* CShaderManager::GetPixelFloats() { return g_pPixelFloats; }
std::int32_t* CShaderManager::GetVertexBools() { return g_pVertexBools; }
std::int32_t* CShaderManager::GetPixelBools() { return g_pPixelBools; }
// Unlike the four getters above, this one answers a static array, which exists without a manager.
std::uint32_t* CShaderManager::GetTokenBuffer() { return g_au32Tokens; }

std::int32_t CShaderManager::ShaderLevelForVersions(std::uint32_t vertexVersion, std::uint32_t pixelVersion) {
  const std::int32_t vertex = StageLevel(vertexVersion);
  const std::int32_t pixel = StageLevel(pixelVersion);
  // The weaker stage decides: vertex 3.0 with pixel 2.0 gives 4, and either stage at another
  // version gives 0.
  return vertex < pixel ? vertex : pixel;
}

void CShaderManager::ComputeShaderLevel() {
  const d3d9::D3DCAPS9* caps = GfxD3D9GetCaps();
  // Without device caps both versions count as 0, which rates level 0 and clears the enable flag.
  if (caps != nullptr) ComputeShaderLevel(caps->VertexShaderVersion, caps->PixelShaderVersion);
  else ComputeShaderLevel(0, 0);
}

void CShaderManager::ComputeShaderLevel(std::uint32_t vertexVersion, std::uint32_t pixelVersion) {
  m_i32ShaderLevel = ShaderLevelForVersions(vertexVersion, pixelVersion);
  m_u8Enabled = m_i32ShaderLevel >= m_i32BaseLevel ? 1 : 0;
}

bool CShaderManager::InstallAtomicPipeline(GfxAtomic* atomic) {
  if (m_u8PipelineSwitch == 0 || m_pAtomicPipeline == nullptr) return false;
  // An atomic without geometry counts as non-skinned and takes the pipeline. A skinned or null
  // atomic is left untouched, yet the answer is still true, so true does not prove that the atomic
  // was changed.
  if (atomic != nullptr && (atomic->m_pGeometry == nullptr || GfxSkinGeometryGetSkin(atomic->m_pGeometry) == nullptr))
    atomic->m_pPipeline = m_pAtomicPipeline;
  return true;
}

bool CShaderManager::GetCachePath(char* buffer) {
  buffer[0] = '\0';
  const CKYellowPages* pages = YellowPages();
  const char* root = pages != nullptr && pages->m_pFileManager != nullptr ? pages->m_pFileManager->GetProgramRoot() : "";
  const std::size_t rootLength = std::strlen(root);
  const std::size_t nameLength = std::strlen(kCacheName);
  // The 1 is for the terminator, which the second memcpy brings along. The name has 22 characters,
  // so a root of up to 489 fits. No separator is inserted between the two; the root has to end
  // with its own.
  if (rootLength + nameLength + 1 > static_cast<std::size_t>(kShaderCachePathCapacity)) return false;
  std::memcpy(buffer, root, rootLength);
  std::memcpy(buffer + rootLength, kCacheName, nameLength + 1);
  return true;
}

void CShaderManager::LoadCache() {
  CShaderManager* manager = g_pShaderManager;
  if (manager == nullptr || !manager->IsEnabled()) return;
  char path[kShaderCachePathCapacity];
  if (!GetCachePath(path)) {
    PC_LOG(Warn, kShaderLog, "shader cache path too long: no shader cache");
    return;
  }
  CKFileManager* files = YellowPages() != nullptr ? YellowPages()->m_pFileManager : nullptr;
  if (files == nullptr) return;
  CKStream* stream = files->Open(path, 4, kFileKindData, kRootNone, false);
  if (stream == nullptr) return;
  manager->ReadCache(stream);
  files->Close(stream);
}

// Byte 4 must agree first; when it is off, the kinds are not compared at all. Flag bytes are
// compared by value, so 1 and 2 differ here although both count as on. Bytes 2, 3, 6, 7 and 8 play
// no part.
bool CShaderManager::VertexKeysMatch(const ShaderKey& incoming, const ShaderKey& stored) {
  if (incoming.Byte(4) != stored.Byte(4)) return false;
  if (incoming.On(4) && !KindsMatch(incoming.m_u32Kind, stored.m_u32Kind, {1, 3, 7, 8, 9})) return false;
  for (int n : {1, 5, 9, 10, 11})
    if (incoming.Byte(n) != stored.Byte(n)) return false;
  return true;
}

bool CShaderManager::PixelKeysMatch(const ShaderKey& incoming, const ShaderKey& stored) {
  if (incoming.Byte(4) != stored.Byte(4)) return false;
  if (incoming.On(4) && !KindsMatch(incoming.m_u32Kind, stored.m_u32Kind, {1, 3, 4, 5, 6, 9})) return false;
  for (int n : {1, 7, 8})
    if (incoming.Byte(n) != stored.Byte(n)) return false;
  // Byte 9 separates programs only for an incoming kind 10 or 11. Two kind 2 keys that differ just
  // in byte 9 share one program; two kind 10 keys do not.
  return incoming.Byte(9) == stored.Byte(9) || (incoming.m_u32Kind != 10 && incoming.m_u32Kind != 11);
}

// Ranges are added in a fixed order that GetRange later reproduces. Kind 4 with only bytes 1 and 9
// on gets 3, 8, 7, 10, 1, 4, 5, 9.
void CShaderManager::SelectVertexRanges(ShaderProgram* program, const ShaderKey& key) {
  const std::uint32_t kind = key.m_u32Kind;
  if (key.On(11)) program->AddRange(0);
  if (key.On(6)) program->AddRange(2);
  program->AddRange(3);
  if (key.On(5)) program->AddRange(11);
  if (key.On(9)) program->AddRange(8);
  switch (kind) {
    case 2: program->AddRange(6); break;
    case 4:
    case 6:
      program->AddRange(7);
      program->AddRange(10);
      break;
    case 5: program->AddRange(7); break;
    case 10:
      // Kind 10 takes range 8 whatever byte 9 says; the test keeps it from being added twice.
      if (!key.On(9)) program->AddRange(8);
      break;
    default: break;
  }
  program->AddRange(1);
  if (key.On(1)) {
    program->AddRange(4);
    if (kind != 10 && kind != 11) {
      program->AddRange(5);
      program->AddRange(9);
    }
  }
}

// Range 18 can come from byte 9 and again from byte 1. Kind 10 with only those two bytes on gets
// 19, 18, 15, 14, 18, 16, 17.
void CShaderManager::SelectPixelRanges(ShaderProgram* program, const ShaderKey& key) {
  const std::uint32_t kind = key.m_u32Kind;
  if (key.On(6)) program->AddRange(12);
  program->AddRange(19);
  if (key.On(9)) program->AddRange(18);
  program->AddRange(15);
  if (key.On(1) && (kind == 10 || kind == 11)) {
    program->AddRange(14);
    program->AddRange(18);
  }
  if (kind == 2) {
    program->AddRange(20);
  } else if (kind == 10) {
    program->AddRange(16);
    program->AddRange(17);
  }
}

bool CShaderManager::ReadEntries(CKStream* stream, bool vertex) {
  const char* stage = vertex ? "vertex" : "pixel";
  std::uint32_t count = 0;
  if (!stream->ReadValue(&count)) {
    PC_LOG(Warn, kShaderLog, "shader cache: %s entry count cut off at offset %d", stage, stream->Tell());
    return false;
  }
  ShaderProgramTable& table = vertex ? m_VertexPrograms : m_PixelPrograms;
  const ShaderProgramTable::MatchRule rule = vertex ? &VertexKeysMatch : &PixelKeysMatch;
  // The entry count needs no check of its own: one that is too large ends the loop at the first
  // key or token read the stream cannot satisfy.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int32_t at = stream->Tell();
    ShaderKey key;
    if (!stream->ReadValue(&key.m_u32Kind) ||
        stream->Read(key.m_au8Bytes, sizeof(key.m_au8Bytes)) != static_cast<std::int32_t>(sizeof(key.m_au8Bytes))) {
      PC_LOG(Warn, kShaderLog, "shader cache: %s entry %u of %u cut off at offset %d", stage, i, count, at);
      return false;
    }
    // The first of several matching entries in the file wins. Later ones are stepped over without
    // creating a shader, but their tokens still have to be passed to reach the next key.
    if (table.FindMatch(key, rule) != nullptr) {
      std::uint32_t tokens = 0;
      // The buffer's capacity does not matter here because nothing is read into it. The bound by
      // the remaining bytes also keeps tokens * 4 within the signed seek offset.
      if (!stream->ReadValue(&tokens) || tokens > static_cast<std::uint32_t>(stream->GetRemaining()) / 4u ||
          stream->Seek(static_cast<std::int32_t>(tokens * 4u), kSeekCurrent) != 0) {
        PC_LOG(Warn, kShaderLog, "shader cache: %s entry %u at offset %d runs past the file", stage, i, at);
        return false;
      }
      continue;
    }
    std::uint32_t tokens = 0;
    if (!ReadTokens(stream, &tokens)) {
      PC_LOG(Warn, kShaderLog, "shader cache: %s entry %u at offset %d has %u tokens, more than the buffer or the file holds",
             stage, i, at, tokens);
      return false;
    }
    // Stays null when the tokens lack an end mark or the device refuses them. The key is stored
    // anyway, so later matching entries are skipped instead of being tried again.
    ShaderProgram* program = nullptr;
    if (EndsInside(tokens)) {
      if (vertex) {
        d3d9::IDirect3DVertexShader9* shader = nullptr;
        if (GfxD3D9CreateVertexShader(g_au32Tokens, &shader) && shader != nullptr) {
          program = new VertexShaderProgram(shader);
          // ShaderProgram's operator new is noexcept, so a failed allocation yields null without
          // running the constructor. No program then owns the device shader, and it is released
          // here directly.
          if (program != nullptr) SelectVertexRanges(program, key);
          else GfxD3D9Release(shader);
        }
      } else {
        d3d9::IDirect3DPixelShader9* shader = nullptr;
        if (GfxD3D9CreatePixelShader(g_au32Tokens, &shader) && shader != nullptr) {
          program = new PixelShaderProgram(shader);
          if (program != nullptr) SelectPixelRanges(program, key);
          else GfxD3D9Release(shader);
        }
      }
    }
    if (program == nullptr) PC_LOG(Info, kShaderLog, "shader cache: %s entry %u refused; its key is kept", stage, i);
    // An equal key would already have matched above, so a program answered here is the new one,
    // handed back because the table could not keep it.
    if (ShaderProgram* old = table.Store(key, program)) {
      old->Release();
      delete old;
    }
  }
  return true;
}

void CShaderManager::ReadCache(CKStream* stream) {
  if (stream == nullptr) return;
  // The pixel entries follow directly behind the vertex entries with no offset to find them by, so
  // they can be read only when the vertex part was read to its end.
  if (ReadEntries(stream, true)) ReadEntries(stream, false);
}
