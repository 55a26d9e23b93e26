/*
 * Turns plain structs describing game, level, sector, localisation and save data into the byte
 * layouts the loader reads. Output goes through a KwnBytes buffer that grows at its end, apart
 * from words reserved first and patched later. The game, level and sector builders write their
 * tables of counts first and the object records afterwards, so both passes must walk the entries
 * in matching order. Object records arrive as finished bytes, such as those made by the record
 * functions further down, and one that is absent from its list is written empty.
 */
#include "tests/support/kwn_writer.h"

#include <cstdio>
#include <cstring>

namespace kwn {

// The scalar writers pass the address of their value here, so numbers land in the host's byte
// order and the files come out little-endian only on a little-endian machine.
KwnBytes& KwnBytes::Raw(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  m_Bytes.insert(m_Bytes.end(), bytes, bytes + size);
  return *this;
}

KwnBytes& KwnBytes::Id(const CKUniqueId& id) {
  for (const std::uint32_t word : id.m_u32Words) U32(word);
  return *this;
}

KwnBytes& KwnBytes::ShortString(const std::string& text) {
  // The length counts bytes and no terminator follows the text.
  U16(static_cast<std::uint16_t>(text.size()));
  return Raw(text.data(), text.size());
}

KwnBytes& KwnBytes::WideString(const std::u16string& text) {
  // The count is in units, not bytes: a two-unit text writes 2 and then four bytes.
  I32(static_cast<std::int32_t>(text.size()));
  return Raw(text.data(), text.size() * 2);
}

KwnBytes& KwnBytes::Record(const Bytes& data) {
  // The length leaves out its own four bytes, so a 3-byte record takes 7 bytes and an empty one is
  // a lone zero word.
  U32(static_cast<std::uint32_t>(data.size()));
  return Append(data);
}

std::size_t KwnBytes::Placeholder() {
  // An offset stays valid when later writes make the vector reallocate; a pointer into it would
  // not.
  const std::size_t offset = m_Bytes.size();
  U32(0);
  return offset;
}

void KwnBytes::PatchU32(std::size_t offset, std::uint32_t value) {
  // Overwrites in place without growing the buffer, so offset must come from Placeholder on this
  // same buffer, before Take empties it.
  std::memcpy(m_Bytes.data() + offset, &value, 4);
}

CKUniqueId MakeId(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  CKUniqueId id;
  id.m_u32Words[0] = a;
  id.m_u32Words[1] = b;
  id.m_u32Words[2] = c;
  id.m_u32Words[3] = d;
  return id;
}

namespace {

// Family blocks follow each other in this order (dictionaries first).
constexpr std::uint32_t kKwnFamilyLoadOrderForWriter[kFamilyCount] = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14};

const Bytes& At(const std::vector<Bytes>& list, std::size_t index) {
  // Static because a reference is returned: a short list yields this shared empty record instead
  // of a dangling temporary.
  static const Bytes empty;
  return index < list.size() ? list[index] : empty;
}

}  // namespace

// ---- game file --------------------------------------------------------------------------------

Bytes GameFile::Build() const {
  KwnBytes out;
  std::uint32_t slots = 0;
  // Slots are objects, not entries: two entries with counts 1 and 2 give 3.
  for (const GameEntry& entry : m_Entries) slots += entry.m_u32Count;
  out.U32(m_SlotCountOverride.value_or(slots)).Id(m_Id).U32(m_u32GameManagerClass);
  for (const GameEntry& entry : m_Entries) {
    out.U32(entry.m_Type).U32(entry.m_u32Count).U8(entry.m_bCreate ? 1 : 0);
    // Ids are written only for created entries, and the count decides how many; a short id list is
    // filled up with default ids.
    if (entry.m_bCreate)
      for (std::uint32_t i = 0; i < entry.m_u32Count; ++i) out.Id(i < entry.m_Ids.size() ? entry.m_Ids[i] : CKUniqueId{});
  }
  // Records start only after the last entry header, in entry order and without any marker between
  // entries.
  for (const GameEntry& entry : m_Entries)
    for (std::uint32_t i = 0; i < entry.m_u32Count; ++i) out.Record(At(entry.m_Data, i));
  return out.Take();
}

// ---- level and sector files -----------------------------------------------------------------------

ClassEntry Created(std::uint16_t created, std::uint16_t instances, std::vector<Bytes> data) {
  // m_bHasIds stays false here, so Build writes no ids for the class unless the caller sets it.
  ClassEntry entry;
  entry.m_bCreate = true;
  entry.m_u16Created = created;
  entry.m_u16Instances = instances;
  entry.m_InstanceData = std::move(data);
  return entry;
}

std::uint32_t LevelFile::AppendCreated(std::uint32_t family, std::uint32_t classId, Bytes record) {
  ClassEntry& entry = Class(family, classId);
  // A class without instances is replaced as a whole, which drops externals, ids or sector data
  // set earlier; set those after the first append.
  if (entry.m_u16Instances == 0) entry = Created(0, 0);
  // Taken before the push, so the first record answers 0. It matches the instance number as long
  // as the class holds one record per instance.
  const auto index = static_cast<std::uint32_t>(entry.m_InstanceData.size());
  entry.m_InstanceData.push_back(std::move(record));
  entry.m_u16Instances = static_cast<std::uint16_t>(entry.m_u16Instances + 1);
  entry.m_u16Created = static_cast<std::uint16_t>(entry.m_u16Created + 1);
  return index;
}

ClassEntry Fetched(std::uint16_t instances, std::vector<Bytes> data) {
  ClassEntry entry;
  // m_bCreate stays false, so the class block holds instance records alone, with no external count
  // or start word.
  entry.m_u16Instances = instances;
  entry.m_InstanceData = std::move(data);
  return entry;
}

ClassEntry& LevelFile::Class(std::uint32_t family, std::uint32_t classId) {
  std::vector<ClassEntry>& list = m_Families[family];
  // Growing may move the list, so references from earlier calls for this family must not be kept.
  // Classes skipped over become default entries that still take a place in the table.
  if (list.size() <= classId) list.resize(classId + 1);
  return list[classId];
}

Bytes LevelFile::Build() const {
  KwnBytes out;
  std::uint32_t total = 0;
  // Counts empty entries too, since each one gets a table record below.
  for (const auto& family : m_Families) total += static_cast<std::uint32_t>(family.size());
  out.U32(0).U8(m_u8Flags).Id(m_Id).U32(m_TotalOverride.value_or(total));
  for (const auto& family : m_Families) {
    out.U16(static_cast<std::uint16_t>(family.size()));
    for (const ClassEntry& entry : family) {
      out.U16(entry.m_u16Created).U16(entry.m_u16Instances).U16(entry.m_u16Externals);
      out.U8(entry.m_bHasIds ? 1 : 0).U8(entry.m_bCreate ? 1 : 0);
      const bool empty = entry.m_u16Created == 0 && entry.m_u16Instances == 0 && entry.m_u16Externals == 0;
      // Ids follow the table record only for a created class that has them and is not empty.
      if (empty || !entry.m_bCreate || !entry.m_bHasIds) continue;
      for (std::uint32_t e = 0; e < entry.m_u16Externals; ++e)
        out.Id(e < entry.m_ExternalIds.size() ? entry.m_ExternalIds[e] : CKUniqueId{});
      // Missing instance ids are numbered from 0xD0000, so the third is 0xD0002; the numbering
      // restarts with each class.
      for (std::uint32_t i = 0; i < entry.m_u16Instances; ++i)
        out.Id(i < entry.m_InstanceIds.size() ? entry.m_InstanceIds[i] : MakeId(0xD0000 + i));
    }
  }
  out.U32(m_u32BlockWord).U32(m_u32BlockSize);
  for (const std::uint32_t familyIndex : kKwnFamilyLoadOrderForWriter) {
    const std::vector<ClassEntry>& family = m_Families[familyIndex];
    // The loader reads blocks of records with instances or externals until k
    // of them have loaded objects; k counts the records that have some.
    std::uint16_t loading = 0;
    for (const ClassEntry& entry : family) {
      // Externals count as objects only in a created class, because only its block carries their
      // records.
      const std::uint32_t objects =
          entry.m_u16Instances + (entry.m_bCreate ? entry.m_BlockExternals.value_or(entry.m_u16Externals) : 0);
      if ((entry.m_u16Instances || entry.m_u16Externals) && objects) ++loading;
    }
    // The override changes just the written count; the blocks that follow stay the same, so a test
    // can make the two disagree.
    const std::uint16_t blocks = m_BlockCountOverride[familyIndex].value_or(loading);
    out.U16(blocks).U32(0);
    std::uint16_t written = 0;
    for (const ClassEntry& entry : family) {
      // Stops after the last class that loads objects. With classes of 2, 0 and 1 objects, the
      // middle one having only table externals, loading is 2 but three blocks are written; a
      // further class without objects would be left out.
      if (written >= loading) break;
      if (!entry.m_u16Instances && !entry.m_u16Externals) continue;
      out.U32(0);
      std::uint32_t objects = entry.m_u16Instances;
      if (entry.m_bCreate) {
        // The block's external count can be set apart from the table's, and it decides how many
        // external records are written.
        const std::uint16_t externals = entry.m_BlockExternals.value_or(entry.m_u16Externals);
        out.U16(externals);
        for (std::uint32_t e = 0; e < externals; ++e) out.Record(At(entry.m_ExternalData, e));
        objects += externals;
        out.U16(entry.m_u16Start);
      }
      for (std::uint32_t i = 0; i < entry.m_u16Instances; ++i) out.Record(At(entry.m_InstanceData, i));
      // A block without objects is written but not counted, matching how loading was reckoned
      // above.
      if (objects) ++written;
    }
  }
  return out.Take();
}

Bytes LevelFile::BuildSector() const {
  KwnBytes out;
  for (const auto& family : m_Families) {
    out.U16(static_cast<std::uint16_t>(family.size()));
    // Classes that are not created write 0 but keep their place, so class positions agree with the
    // level's tables.
    for (const ClassEntry& entry : family) out.U16(entry.m_bCreate ? entry.m_u16SectorInstances : 0);
  }
  for (const std::uint32_t familyIndex : kKwnFamilyLoadOrderForWriter) {
    const std::vector<ClassEntry>& family = m_Families[familyIndex];
    std::uint16_t blocks = 0;
    // The same test selects the blocks below, so this count always equals the number written.
    for (const ClassEntry& entry : family)
      if (entry.m_bCreate && entry.m_u16SectorInstances) ++blocks;
    out.U16(blocks).U32(0);
    for (const ClassEntry& entry : family) {
      if (!entry.m_bCreate || !entry.m_u16SectorInstances) continue;
      out.U32(0).U16(entry.m_u16SectorStart);
      for (std::uint32_t i = 0; i < entry.m_u16SectorInstances; ++i) out.Record(At(entry.m_SectorData, i));
    }
  }
  return out.Take();
}

// ---- localisation and save streams ------------------------------------------------------------------

Bytes BuildLocalisation(const std::vector<LocEntry>& entries) {
  KwnBytes out;
  out.U32(static_cast<std::uint32_t>(entries.size()));
  for (const LocEntry& entry : entries) out.U32(entry.m_u32Family).U32(entry.m_u32ClassId).Record(entry.m_Data);
  return out.Take();
}

Bytes BuildSaveStream(const std::vector<SaveRecord>& records) {
  KwnBytes out;
  out.U32(static_cast<std::uint32_t>(records.size()));
  for (const SaveRecord& record : records) {
    out.U32(record.m_Ref);
    // The id is present only behind the external marker; other references stand alone.
    if (record.m_Ref == kKwnExternalRef) out.Id(record.m_Id);
    const std::size_t end = out.Placeholder();
    out.Append(record.m_Data);
    // The word holds the absolute end offset in the stream, not a length. For a single record with
    // a plain reference and 5 data bytes, the data starts at 12 and the word becomes 17.
    out.PatchU32(end, static_cast<std::uint32_t>(out.Size()));
  }
  return out.Take();
}

// ---- engine records ------------------------------------------------------------------------------------

namespace {

// The three words that open both hook and group records.
void Life(KwnBytes& out, const LifeFields& life) { out.U32(life.m_u32Flags).U32(life.m_u32Owner).Ref(life.m_Next); }

}  // namespace

Bytes MovableRecord(float x, float y, float z) {
  KwnBytes out;
  const float rows[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {x, y, z}};
  // Four rows of 16 bytes make 64, with the position in the last row.
  for (const auto& row : rows) out.F32(row[0]).F32(row[1]).F32(row[2]).U32(0);
  return out.Take();
}

Bytes EnemyModelBytes(const EnemyModelRecord& record) {
  KwnBytes out;
  const std::size_t parts = record.m_Parts.size();
  out.U8(static_cast<std::uint8_t>(parts));
  for (const KwnObjectRef ref : record.m_Parts) out.Ref(ref);
  // These two lists have no count of their own and follow the part count: three parts with one
  // table give that table and two nulls.
  for (const std::vector<KwnObjectRef>* perPart : {&record.m_AnimationTables, &record.m_Controllers})
    for (std::size_t i = 0; i < parts; ++i) out.Ref(i < perPart->size() ? (*perPart)[i] : kKwnNullRef);
  for (const std::vector<KwnObjectRef>* list : {&record.m_Bones, &record.m_Followers, &record.m_HotSpots}) {
    // Unlike the per-part lists, each of these carries its own byte count, so it can hold at most
    // 255 references.
    out.U8(static_cast<std::uint8_t>(list->size()));
    for (const KwnObjectRef ref : *list) out.Ref(ref);
  }
  out.Ref(record.m_Sounds);
  return out.Take();
}

Bytes EnemyHookBytes(const EnemyHookRecord& r) {
  KwnBytes out;
  const auto refs = [&out](const std::vector<KwnObjectRef>& list) {
    out.U8(static_cast<std::uint8_t>(list.size()));
    for (const KwnObjectRef ref : list) out.Ref(ref);
  };
  // Writes exactly count words and no count byte, padding with 0 or cutting the list, so the count
  // must already stand elsewhere in the record.
  const auto words = [&out](const std::vector<std::uint16_t>& list, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out.U16(i < list.size() ? list[i] : 0);
  };
  refs(r.m_Models);
  for (const std::vector<std::uint16_t>* list : {&r.m_Parts, &r.m_Bones, &r.m_Followers}) {
    out.U8(static_cast<std::uint8_t>(list->size()));
    words(*list, list->size());
  }
  refs(r.m_Volumes);
  out.U8(static_cast<std::uint8_t>(r.m_GroupSizes.size()));
  for (const std::uint8_t size : r.m_GroupSizes) out.U8(size);
  for (std::size_t g = 0; g < r.m_GroupSizes.size(); ++g) out.U8(g < r.m_GroupFirsts.size() ? r.m_GroupFirsts[g] : 0);
  // Sized by the volumes, not by the descriptor list, as with the particle and instance
  // descriptors below.
  words(r.m_VolumeDescriptors, r.m_Volumes.size());
  out.U8(static_cast<std::uint8_t>(r.m_Spheres.size()));
  // Spheres are split into three runs: two spheres give 10 bytes of flags and kinds, then 8 of
  // radii, then 24 of offsets.
  for (const EnemyHitSphere& s : r.m_Spheres) out.U16(s.m_u16Flags).U8(s.m_u8Kind).U8(s.m_u8AttachKind).U8(s.m_u8AttachIndex);
  for (const EnemyHitSphere& s : r.m_Spheres) out.F32(s.m_fRadius);
  for (const EnemyHitSphere& s : r.m_Spheres) out.F32(s.m_afOffset[0]).F32(s.m_afOffset[1]).F32(s.m_afOffset[2]);
  refs(r.m_ParticleNodes);
  words(r.m_ParticleDescriptors, r.m_ParticleNodes.size());
  refs(r.m_Trails);
  refs(r.m_InstanceNodes);
  words(r.m_InstanceDescriptors, r.m_InstanceNodes.size());
  out.U8(r.m_u8Kind).Ref(r.m_Squad).Ref(r.m_Kept);
  out.F32(r.m_afPosition[0]).F32(r.m_afPosition[1]).F32(r.m_afPosition[2]);
  out.F32(r.m_fReach).U32(r.m_u32MoverWord).F32(r.m_fMoverRadius).F32(r.m_fStepTolerance).F32(r.m_fClimbLimit);
  out.U32(r.m_u32FollowerFlags);
  out.F32(r.m_fAvoidanceRadius).F32(r.m_fAvoidanceWeight).Ref(r.m_Data).Ref(r.m_ShadowNode);
  out.U8(static_cast<std::uint8_t>(r.m_VolumeOffsets.size()));
  for (const std::array<float, 3>& v : r.m_VolumeOffsets) out.F32(v[0]).F32(v[1]).F32(v[2]);
  return out.Take();
}

Bytes HookRecord(const LifeFields& life, KwnObjectRef nextHook, KwnObjectRef linked, KwnObjectRef node,
                 const CKUniqueId* linkedId) {
  KwnBytes out;
  Life(out, life);
  out.Ref(nextHook);
  // A given id takes precedence over linked and lengthens the record, since the id's words follow
  // the marker.
  if (linkedId)
    out.IdRef(*linkedId);
  else
    out.Ref(linked);
  out.Ref(node);
  return out.Take();
}

Bytes GroupRecord(const LifeFields& life, KwnObjectRef nextSibling, KwnObjectRef parent, KwnObjectRef linked,
                  KwnObjectRef bundle, KwnObjectRef firstChild, KwnObjectRef members) {
  KwnBytes out;
  Life(out, life);
  out.Ref(nextSibling).Ref(parent).Ref(linked).Ref(bundle).Ref(firstChild).Ref(members);
  return out.Take();
}

Bytes BundleRecord(KwnObjectRef next, std::uint32_t updateKey, KwnObjectRef group, KwnObjectRef awake,
                   KwnObjectRef sleeping) {
  KwnBytes out;
  out.Ref(next).U32(updateKey).Ref(group).Ref(awake).Ref(sleeping);
  return out.Take();
}

Bytes ServiceLifeRecord(KwnObjectRef bundles) { return KwnBytes().Ref(bundles).Take(); }

Bytes ServiceListRecord(const std::vector<KwnObjectRef>& services) {
  KwnBytes out;
  out.U32(static_cast<std::uint32_t>(services.size()));
  for (const KwnObjectRef ref : services) out.Ref(ref);
  return out.Take();
}

Bytes CoreManagerRecord(KwnObjectRef groupRoot, KwnObjectRef serviceLife) {
  return KwnBytes().Ref(groupRoot).Ref(serviceLife).Take();
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  // Binary mode keeps newline bytes untranslated, and an existing file is replaced.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first in the test so the file is closed even after a short write; its own failure
  // counts too, as buffered bytes may be flushed only then.
  return std::fclose(file) == 0 && ok;
}

}  // namespace kwn
