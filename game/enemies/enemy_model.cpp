/*
 * Reads and writes the level record of an enemy model, which is lists of object references with a
 * count byte ahead of each group, then a single sound reference. Load and Save must walk the same
 * fields in the same order, since nothing in the record marks where a list begins. A failed Load
 * leaves the model empty rather than half filled.
 */
#include "game/enemies/enemy_model.h"

#include "audio/sound_dictionary.h"
#include "core/io/stream.h"
#include "core/objects/shared_operations.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/hot_spot.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kModelLog = "enemies";
constexpr std::int32_t kModelRefBytes = 4;  // the smallest reference on disk

template <class T>
void ReadModelRefs(CKStream* stream, std::vector<T*>* out, std::uint8_t count) {
  // The list takes its full size first, so the slot addresses handed to the stream do not move
  // during the loop.
  out->assign(count, nullptr);
  for (T*& ref : *out) stream->ReadObjectRef(&ref);
}

template <class T>
bool WriteModelRefs(CKStream* stream, const std::vector<T*>& refs) {
  for (const T* ref : refs)
    if (stream->WriteObjectRef(ref) <= 0) return false;
  return true;
}

}  // namespace

// Drops the references without deleting the objects they point to.
void CKEnemyModel::ReleaseData() {
  m_Parts.clear();
  m_Parts.shrink_to_fit();
  m_AnimationTables.clear();
  m_AnimationTables.shrink_to_fit();
  m_Controllers.clear();
  m_Controllers.shrink_to_fit();
  m_Bones.clear();
  m_Bones.shrink_to_fit();
  m_Followers.clear();
  m_Followers.shrink_to_fit();
  m_HotSpots.clear();
  m_HotSpots.shrink_to_fit();
  m_pSounds = nullptr;
}

std::int32_t CKEnemyModel::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  const auto fail = [this](const char* what) {
    PC_LOG(Error, kModelLog, "enemy model: %s", what);
    ReleaseData();
    return 0;
  };
  std::uint8_t count = 0;
  // One count serves three parallel lists, hence the 3: a count of 2 means six references, at
  // least 24 bytes.
  if (!ReadRefCount(stream, &count, 3)) return fail("part count past the record");
  ReadModelRefs(stream, &m_Parts, count);
  ReadModelRefs(stream, &m_AnimationTables, count);
  ReadModelRefs(stream, &m_Controllers, count);
  if (!ReadRefCount(stream, &count, 1)) return fail("bone count past the record");
  ReadModelRefs(stream, &m_Bones, count);
  if (!ReadRefCount(stream, &count, 1)) return fail("follower count past the record");
  m_Followers.assign(count, CKEnemyModelFollower{});
  for (CKEnemyModelFollower& follower : m_Followers) {
    stream->ReadObjectRef(&follower.m_pNode);
    // The matrix is not in the record, so it starts as identity.
    MatrixSetIdentity(&follower.m_Matrix);
  }
  if (!ReadRefCount(stream, &count, 1)) return fail("hot-spot count past the record");
  ReadModelRefs(stream, &m_HotSpots, count);
  if (stream->GetRemaining() < kModelRefBytes) return fail("the record is cut short");
  stream->ReadObjectRef(&m_pSounds);
  return 1;
}

std::int32_t CKEnemyModel::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // Only the part count is written, so the tables and controllers must match the parts in number
  // or Load would misread what follows.
  bool ok = stream->WriteValue(static_cast<std::uint8_t>(m_Parts.size())) && WriteModelRefs(stream, m_Parts) &&
            WriteModelRefs(stream, m_AnimationTables) && WriteModelRefs(stream, m_Controllers);
  ok = ok && stream->WriteValue(static_cast<std::uint8_t>(m_Bones.size())) && WriteModelRefs(stream, m_Bones);
  ok = ok && stream->WriteValue(static_cast<std::uint8_t>(m_Followers.size()));
  // After a failure, ok short-circuits the remaining writes.
  for (const CKEnemyModelFollower& follower : m_Followers) ok = ok && stream->WriteObjectRef(follower.m_pNode) > 0;
  ok = ok && stream->WriteValue(static_cast<std::uint8_t>(m_HotSpots.size())) && WriteModelRefs(stream, m_HotSpots);
  ok = ok && stream->WriteObjectRef(m_pSounds) > 0;
  return ok ? 1 : 0;
}
