#pragma once
// CShaderManager: the precompiled shader programs of the shader cache file
// "Shader\Win32\shfct.bin", the shared shader-constant buffers and the fixed
// table of constant register ranges.
//
// The constructor rates the device's shader hardware (level 0, 4 or 6) and
// then clears the enable flag again: nothing sets it afterwards, so the cache
// is not read, every shader-level query answers false and everything draws
// through the graphics engine's pipelines. The whole cache reader is here all
// the same; tests switch the flag on through SetEnabledForTest.
//
// There is one manager at a time, reached through CShaderManager::Get.
// Main thread only.

#include <cstdint>

#include "core/objects/object.h"

class CKStream;
struct GfxAtomic;
struct GfxMatrix;
struct GfxPipeline;

namespace d3d9 {
class IDirect3DVertexShader9;
class IDirect3DPixelShader9;
}  // namespace d3d9

// The key of a shader program: a kind and eleven flag bytes (0 off, any other
// value on). Key byte n of the file is m_au8Bytes[n - 1].
struct ShaderKey {
  std::uint32_t m_u32Kind = 0;
  std::uint8_t m_au8Bytes[11] = {};

  std::uint8_t Byte(int n) const { return m_au8Bytes[n - 1]; }
  bool On(int n) const { return m_au8Bytes[n - 1] != 0; }
  bool operator==(const ShaderKey& other) const;
};
inline constexpr std::int32_t kShaderKeyBytes = 15;  // in the cache file

// One register range of the shared constant buffers. Ids below 12 lie in the
// vertex float buffer, the others in the pixel float buffer; a register is
// four floats. m_pData is bound while a manager exists.
struct ShaderConstantRange {
  std::uint32_t m_u32Id;
  std::uint16_t m_u16FirstRegister;
  std::uint16_t m_u16Count;
  float* m_pData;
};
inline constexpr std::int32_t kShaderConstantRangeCount = 21;
inline constexpr std::uint32_t kFirstPixelRange = 12;
// The table, built at program start (no data pointers until a manager binds them).
const ShaderConstantRange* GetShaderConstantRange(std::uint32_t id);

inline constexpr std::uint32_t kVertexFloatRegisters = 233;
inline constexpr std::uint32_t kPixelFloatRegisters = 18;
inline constexpr std::uint32_t kVertexBoolRegisters = 3;
inline constexpr std::uint32_t kPixelBoolRegisters = 1;
inline constexpr std::uint32_t kShaderTokenCapacity = 131072;  // tokens of the shared token buffer
inline constexpr std::int32_t kShaderTableBuckets = 37;
inline constexpr std::int32_t kShaderCachePathCapacity = 512;

// What a program is applied to: its own preparation before a pixel program
// is set, and the world matrix a vertex program takes (null: none).
class ShaderDrawObject {
 public:
  virtual void PrepareShader() {}
  virtual const GfxMatrix* GetShaderWorldMatrix() const { return nullptr; }

 protected:
  ~ShaderDrawObject() = default;
};

// A compiled program and the constant ranges it uses, in the order added (a
// range may stand twice). The base answers every operation with nothing.
class ShaderProgram {
 public:
  ShaderProgram() = default;
  ShaderProgram(const ShaderProgram&) = delete;
  ShaderProgram& operator=(const ShaderProgram&) = delete;
  virtual ~ShaderProgram();

  virtual void Release() {}
  // Token count, then the tokens, as the cache stores them.
  virtual bool Save(CKStream* stream) { (void)stream; return false; }
  // Reads a count and that many tokens into the token buffer; no shader is made.
  virtual bool Skip(CKStream* stream);
  virtual void Prepare(ShaderDrawObject* object) { (void)object; }
  virtual void Apply(ShaderDrawObject* object) { (void)object; }
  virtual void SetConstantRange(const ShaderConstantRange* range) { (void)range; }
  virtual void UploadConstants() {}

  void AddRange(std::uint32_t id);
  std::uint32_t GetRangeCount() const { return m_u32RangeCount; }
  const ShaderConstantRange* GetRange(std::uint32_t index) const { return m_ppRanges[index]; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block);

 private:
  const ShaderConstantRange** m_ppRanges = nullptr;
  std::uint32_t m_u32RangeCount = 0;
  std::uint32_t m_u32RangeCapacity = 0;
};

class VertexShaderProgram : public ShaderProgram {
 public:
  explicit VertexShaderProgram(d3d9::IDirect3DVertexShader9* shader) : m_pShader(shader) {}
  void Release() override;
  bool Save(CKStream* stream) override;
  void Prepare(ShaderDrawObject* object) override;
  void Apply(ShaderDrawObject* object) override;
  void SetConstantRange(const ShaderConstantRange* range) override;
  void UploadConstants() override;
  d3d9::IDirect3DVertexShader9* GetShader() const { return m_pShader; }

 private:
  d3d9::IDirect3DVertexShader9* m_pShader;
};

class PixelShaderProgram : public ShaderProgram {
 public:
  explicit PixelShaderProgram(d3d9::IDirect3DPixelShader9* shader) : m_pShader(shader) {}
  void Release() override;
  bool Save(CKStream* stream) override;
  void Apply(ShaderDrawObject* object) override;
  void SetConstantRange(const ShaderConstantRange* range) override;
  void UploadConstants() override;
  d3d9::IDirect3DPixelShader9* GetShader() const { return m_pShader; }

 private:
  d3d9::IDirect3DPixelShader9* m_pShader;
};

// A hash table of programs by key, 37 buckets; new entries go to the head of
// their bucket. Entries may hold no program (the device refused its tokens).
class ShaderProgramTable {
 public:
  struct Entry {
    ShaderKey m_Key;
    ShaderProgram* m_pProgram;
    Entry* m_pNext;
  };
  using MatchRule = bool (*)(const ShaderKey& incoming, const ShaderKey& stored);

  ShaderProgramTable();
  ~ShaderProgramTable();
  ShaderProgramTable(const ShaderProgramTable&) = delete;
  ShaderProgramTable& operator=(const ShaderProgramTable&) = delete;

  // The rules ignore some key bytes, so a match can sit in any bucket: the
  // whole table is searched.
  const Entry* FindMatch(const ShaderKey& key, MatchRule rule) const;
  // An entry equal in all twelve fields takes the program in place of its
  // old one (which it answers; the caller disposes of it); otherwise a new
  // entry goes to the head of the bucket and null is answered.
  ShaderProgram* Store(const ShaderKey& key, ShaderProgram* program);
  // Releases and deletes every program and frees every entry.
  void Empty();
  std::uint32_t GetCount() const { return m_u32Count; }
  static std::uint32_t BucketOf(const ShaderKey& key);

 private:
  Entry** m_ppBuckets = nullptr;
  std::uint32_t m_u32Count = 0;
};

class CShaderManager : public CKObject {
  K_CLASS(CShaderManager, CKObject, kFamilyGraphics, 61)
 public:
  CShaderManager();
  ~CShaderManager() override;
  // Empties the pair table, then the pixel and the vertex programs.
  void ReleaseData() override;

  // The current shader manager (null when none exists).
  static CShaderManager* Get();

  // 4 for a version of exactly 2.0, 6 for exactly 3.0, else 0, each stage;
  // the smaller of the two.
  static std::int32_t ShaderLevelForVersions(std::uint32_t vertexVersion, std::uint32_t pixelVersion);
  // Rates the device; sets the shader level and the enable flag.
  void ComputeShaderLevel();
  void ComputeShaderLevel(std::uint32_t vertexVersion, std::uint32_t pixelVersion);
  // 6 for kind 10, else the base level.
  std::int32_t GetRequiredLevel(std::uint32_t kind) const { return kind == 10 ? 6 : m_i32BaseLevel; }
  bool IsShaderLevelSupported(std::uint32_t kind) const {
    return IsEnabled() && m_i32ShaderLevel >= GetRequiredLevel(kind);
  }
  // False while the pipeline switch is clear or there is no atomic pipeline;
  // otherwise gives a non-skinned atomic the manager's pipeline and answers true.
  bool InstallAtomicPipeline(GfxAtomic* atomic);

  // The program directory followed by "Shader\Win32\shfct.bin"; false (the
  // buffer left empty) when that does not fit 512 characters.
  static bool GetCachePath(char* buffer);
  // Reads the cache file of the current manager when its enable flag is set;
  // the last step of the game loop's Init.
  static void LoadCache();
  // Reads the cache format: vertex entries, then pixel entries. A count the
  // token buffer or the stream cannot hold, or a short read, ends the read
  // (logged); the programs read so far stay.
  void ReadCache(CKStream* stream);

  // The two match rules (a new key against a stored key of the same table).
  static bool VertexKeysMatch(const ShaderKey& incoming, const ShaderKey& stored);
  static bool PixelKeysMatch(const ShaderKey& incoming, const ShaderKey& stored);
  // The constant ranges a new program of the key uses.
  static void SelectVertexRanges(ShaderProgram* program, const ShaderKey& key);
  static void SelectPixelRanges(ShaderProgram* program, const ShaderKey& key);

  bool IsEnabled() const { return m_u8Enabled != 0; }
  bool IsPipelineSwitchOn() const { return m_u8PipelineSwitch != 0; }
  std::int32_t GetShaderLevel() const { return m_i32ShaderLevel; }
  std::int32_t GetBaseLevel() const { return m_i32BaseLevel; }
  const ShaderProgramTable& GetVertexPrograms() const { return m_VertexPrograms; }
  const ShaderProgramTable& GetPixelPrograms() const { return m_PixelPrograms; }
  // Nothing in the program sets the flag: tests do, to read caches.
  void SetEnabledForTest(bool enabled) { m_u8Enabled = enabled ? 1 : 0; }

  // The shared buffers (null when no manager exists).
  static float* GetVertexFloats();
  static float* GetPixelFloats();
  static std::int32_t* GetVertexBools();
  static std::int32_t* GetPixelBools();
  static std::uint32_t* GetTokenBuffer();

 private:
  // Reads one table's entries; false when the read has to end.
  bool ReadEntries(CKStream* stream, bool vertex);

  GfxPipeline* m_pAtomicPipeline = nullptr;
  ShaderProgramTable m_PairTable;
  ShaderProgramTable m_PixelPrograms;
  ShaderProgramTable m_VertexPrograms;
  std::int32_t m_i32BaseLevel = 4;
  std::int32_t m_i32ShaderLevel = 0;
  std::uint8_t m_u8Enabled = 0;
  std::uint8_t m_u8PipelineSwitch = 0;
};
