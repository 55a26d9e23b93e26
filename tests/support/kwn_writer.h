#pragma once
// Writers for the engine's ".KWN" data files: plain little-endian values,
// strings, object references and unique ids (KwnBytes), and the game, level,
// sector, localisation and save-stream layouts built from them. Used by the
// tests (well-formed and deliberately broken files) and by the sample game.
//
// Object data is given as finished bytes; each record is written behind its
// length word (the bytes that follow it) as the loader expects.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/objects/object.h"
#include "core/io/stream.h"
#include "core/runtime/unique_id.h"

namespace kwn {

using Bytes = std::vector<std::uint8_t>;

class KwnBytes {
 public:
  KwnBytes& U8(std::uint8_t value) { return Raw(&value, 1); }
  KwnBytes& U16(std::uint16_t value) { return Raw(&value, 2); }
  KwnBytes& U32(std::uint32_t value) { return Raw(&value, 4); }
  KwnBytes& I32(std::int32_t value) { return Raw(&value, 4); }
  KwnBytes& F32(float value) { return Raw(&value, 4); }
  KwnBytes& Raw(const void* data, std::size_t size);
  KwnBytes& Append(const Bytes& bytes) { return Raw(bytes.data(), bytes.size()); }
  KwnBytes& Id(const CKUniqueId& id);
  // A reference word (MakeKwnObjectRef, kKwnNullRef, ...).
  KwnBytes& Ref(KwnObjectRef ref) { return U32(ref); }
  KwnBytes& NullRef() { return U32(kKwnNullRef); }
  // -3 followed by the unique id.
  KwnBytes& IdRef(const CKUniqueId& id) { return U32(kKwnExternalRef).Id(id); }
  // A counted reference list: u32 n, then the n references.
  KwnBytes& RefList(const std::vector<KwnObjectRef>& refs) {
    U32(static_cast<std::uint32_t>(refs.size()));
    for (const KwnObjectRef ref : refs) Ref(ref);
    return *this;
  }
  // i16 length and the bytes.
  KwnBytes& ShortString(const std::string& text);
  // i32 count of UTF-16 units and the units.
  KwnBytes& WideString(const std::u16string& text);
  // A record: its length word and the bytes.
  KwnBytes& Record(const Bytes& data);
  // A u32 placeholder to patch later; answers its offset.
  std::size_t Placeholder();
  void PatchU32(std::size_t offset, std::uint32_t value);

  std::size_t Size() const { return m_Bytes.size(); }
  const Bytes& Data() const { return m_Bytes; }
  Bytes Take() { return std::move(m_Bytes); }

 private:
  Bytes m_Bytes;
};

CKUniqueId MakeId(std::uint32_t a, std::uint32_t b = 0, std::uint32_t c = 0, std::uint32_t d = 0);

// ---- game file ----------------------------------------------------------------------------

struct GameEntry {
  TypeId m_Type = 0;
  std::uint32_t m_u32Count = 1;
  bool m_bCreate = false;
  std::vector<CKUniqueId> m_Ids;  // create: one per object
  std::vector<Bytes> m_Data;      // one record per object (missing ones are empty)
};

struct GameFile {
  CKUniqueId m_Id = MakeId(0x6A4E);
  std::uint32_t m_u32GameManagerClass = 335;
  std::vector<GameEntry> m_Entries;
  std::optional<std::uint32_t> m_SlotCountOverride;  // the slot count written instead of the entries' sum

  Bytes Build() const;
};

// ---- level and sector files ------------------------------------------------------------------

struct ClassEntry {
  bool m_bCreate = false;
  bool m_bHasIds = false;
  std::uint16_t m_u16Created = 0;    // A
  std::uint16_t m_u16Instances = 0;  // B
  std::uint16_t m_u16Externals = 0;  // C
  std::vector<CKUniqueId> m_ExternalIds;  // C ids (has-ids)
  std::vector<CKUniqueId> m_InstanceIds;  // B ids (has-ids)
  // Class block.
  std::uint16_t m_u16Start = 0;
  std::optional<std::uint16_t> m_BlockExternals;  // E; the table's C when absent
  std::vector<Bytes> m_ExternalData;   // E records
  std::vector<Bytes> m_InstanceData;   // B records (missing ones are empty)
  // Sector file: instance count, start and records of this class.
  std::uint16_t m_u16SectorInstances = 0;
  std::uint16_t m_u16SectorStart = 0;
  std::vector<Bytes> m_SectorData;
};

// A created class of A objects, B of them loaded from `start`.
ClassEntry Created(std::uint16_t created, std::uint16_t instances, std::vector<Bytes> data = {});
// A class whose B objects come from the directory.
ClassEntry Fetched(std::uint16_t instances, std::vector<Bytes> data = {});

struct LevelFile {
  std::uint8_t m_u8Flags = 0;
  CKUniqueId m_Id = MakeId(0x1E7E1);
  std::vector<ClassEntry> m_Families[kFamilyCount];
  std::uint32_t m_u32BlockWord = 0;
  std::uint32_t m_u32BlockSize = 4096;
  std::optional<std::uint32_t> m_TotalOverride;  // class-record total written instead of the sum
  std::optional<std::uint16_t> m_BlockCountOverride[kFamilyCount];

  // The record of a class, the family's list grown to reach it.
  ClassEntry& Class(std::uint32_t family, std::uint32_t classId);
  // Appends a created instance's record to the class (made a created class when
  // it has none yet); answers the instance's index.
  std::uint32_t AppendCreated(std::uint32_t family, std::uint32_t classId, Bytes record);
  Bytes Build() const;
  // The sector file for this level's tables (sector counts and data from the specs).
  Bytes BuildSector() const;
};

// ---- localisation and save streams --------------------------------------------------------------

struct LocEntry {
  std::uint32_t m_u32Family = 0;
  std::uint32_t m_u32ClassId = 0;
  Bytes m_Data;
};
Bytes BuildLocalisation(const std::vector<LocEntry>& entries);

struct SaveRecord {
  KwnObjectRef m_Ref = kKwnNullRef;
  CKUniqueId m_Id;  // after -3
  Bytes m_Data;
};
Bytes BuildSaveStream(const std::vector<SaveRecord>& records);

// ---- records of the engine's update-model objects ---------------------------------------------------

struct LifeFields {
  std::uint32_t m_u32Flags = 0;
  std::uint32_t m_u32Owner = 0;
  KwnObjectRef m_Next = kKwnNullRef;
};
Bytes HookRecord(const LifeFields& life, KwnObjectRef nextHook, KwnObjectRef linked, KwnObjectRef node,
                 const CKUniqueId* linkedId = nullptr);
Bytes GroupRecord(const LifeFields& life, KwnObjectRef nextSibling, KwnObjectRef parent, KwnObjectRef linked,
                  KwnObjectRef bundle, KwnObjectRef firstChild, KwnObjectRef members);
Bytes BundleRecord(KwnObjectRef next, std::uint32_t updateKey, KwnObjectRef group, KwnObjectRef awake,
                   KwnObjectRef sleeping);
Bytes ServiceLifeRecord(KwnObjectRef bundles);
Bytes ServiceListRecord(const std::vector<KwnObjectRef>& services);
Bytes CoreManagerRecord(KwnObjectRef groupRoot, KwnObjectRef serviceLife);
// A scene node's modelling matrix: identity rotation, position (x, y, z); each
// row of three floats is followed by a zero word.
Bytes MovableRecord(float x, float y, float z);

// ---- enemies ------------------------------------------------------------------------------------------

// CKEnemyModel's level record: per part its node, animation table and controller.
struct EnemyModelRecord {
  std::vector<KwnObjectRef> m_Parts;
  std::vector<KwnObjectRef> m_AnimationTables;  // one per part (missing ones null)
  std::vector<KwnObjectRef> m_Controllers;      // one per part (missing ones null)
  std::vector<KwnObjectRef> m_Bones;
  std::vector<KwnObjectRef> m_Followers;
  std::vector<KwnObjectRef> m_HotSpots;
  KwnObjectRef m_Sounds = kKwnNullRef;
};
Bytes EnemyModelBytes(const EnemyModelRecord& record);

struct EnemyHitSphere {
  std::uint16_t m_u16Flags = 0;
  std::uint8_t m_u8Kind = 0;
  std::uint8_t m_u8AttachKind = 0;
  std::uint8_t m_u8AttachIndex = 0;
  float m_fRadius = 0.5f;
  float m_afOffset[3] = {0.0f, 0.0f, 0.0f};
};

// The enemy hook's record after the hook fields (CKHkEnemy). Volume descriptors are written one
// per volume (missing ones 0), group starts one per group size, particle and instance
// descriptors one per node.
struct EnemyHookRecord {
  std::vector<KwnObjectRef> m_Models;
  std::vector<std::uint16_t> m_Parts, m_Bones, m_Followers;
  std::vector<KwnObjectRef> m_Volumes;
  std::vector<std::uint8_t> m_GroupSizes, m_GroupFirsts;
  std::vector<std::uint16_t> m_VolumeDescriptors;
  std::vector<EnemyHitSphere> m_Spheres;
  std::vector<KwnObjectRef> m_ParticleNodes;
  std::vector<std::uint16_t> m_ParticleDescriptors;
  std::vector<KwnObjectRef> m_Trails;
  std::vector<KwnObjectRef> m_InstanceNodes;
  std::vector<std::uint16_t> m_InstanceDescriptors;
  std::uint8_t m_u8Kind = 0;
  KwnObjectRef m_Squad = kKwnNullRef;
  KwnObjectRef m_Kept = kKwnNullRef;
  float m_afPosition[3] = {0.0f, 0.0f, 0.0f};
  // The path follower's record: reach threshold, mover (word, radius, step tolerance, climb limit), flags.
  float m_fReach = 0.25f;
  std::uint32_t m_u32MoverWord = 0x407;
  float m_fMoverRadius = 0.3f;
  float m_fStepTolerance = 0.2f;
  float m_fClimbLimit = 1.0f;
  std::uint32_t m_u32FollowerFlags = 0;
  float m_fAvoidanceRadius = 0.5f;
  float m_fAvoidanceWeight = 1.0f;
  KwnObjectRef m_Data = kKwnNullRef;
  KwnObjectRef m_ShadowNode = kKwnNullRef;
  std::vector<std::array<float, 3>> m_VolumeOffsets;  // J of them (J = volumes in valid data)
};
Bytes EnemyHookBytes(const EnemyHookRecord& record);

bool WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace kwn
