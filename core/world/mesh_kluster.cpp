/*
 * Loads, saves and switches groups of scene objects, and keeps a sorted list of the active ones in
 * array A. Load fills arrays A, B and C and reserves a visible array as large as A. Toggle flips
 * the switch byte, hands it to A, rebuilds the visible list and then hands the byte to B. The
 * rebuild depends on bit 0 of the level's change flags, which Refresh sets before it toggles.
 */
#include "core/world/mesh_kluster.h"

#include <algorithm>
#include <limits>

#include "core/world/level.h"
#include "core/runtime/memory.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"

namespace {

CKLevel* MeshLevel() { return g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr; }

bool ReadMeshItems(CKStream* stream, CKMeshKlusterItem*** array, std::uint16_t count) {
  if (count == 0) return true;
  *array = static_cast<CKMeshKlusterItem**>(AllocZeroedMemory(count, sizeof(CKMeshKlusterItem*)));
  if (!*array) return false;
  for (std::uint16_t i = 0; i < count; ++i) stream->ReadObjectRef(&(*array)[i]);
  return true;
}

// A NaN key sorts last, so that the order stays a strict weak one.
float MeshSortKey(const CKMeshKlusterItem* item) {
  const float key = item->GetSortKey();
  return key == key ? key : -std::numeric_limits<float>::infinity();
}

void SwitchMeshItems(CKMeshKlusterItem** array, std::uint16_t count, std::uint8_t value) {
  for (std::uint16_t i = 0; i < count; ++i)
    if (array[i]) array[i]->SetSwitch(value);
}

}  // namespace

CKMeshKluster::~CKMeshKluster() {
  ReleaseData();
  s_liveCount.fetch_sub(1, std::memory_order_relaxed);
}

void CKMeshKluster::ReleaseData() {
  // Frees the pointer arrays, not the objects they point to.
  for (CKMeshKlusterItem*** array : {&m_ppA, &m_ppVisible, &m_ppB, &m_ppC}) {
    FreeMemory(*array);
    *array = nullptr;
  }
  m_u16CountA = m_u16VisibleCount = m_u16CountB = m_u16CountC = 0;
}

std::int32_t CKMeshKluster::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  float box[6];
  for (float& value : box)
    if (!stream->ReadValue(&value)) return 0;
  m_Box.max = CKVector3(box[0], box[1], box[2]);
  m_Box.min = CKVector3(box[3], box[4], box[5]);
  std::uint16_t countA = 0, countB = 0, countC = 0;
  if (!stream->ReadValue(&countA) || !stream->ReadValue(&countB) || !stream->ReadValue(&countC)) return 0;
  // The sum is taken in 64 bits and checked before anything is allocated, so counts that exceed
  // the rest of the stream fail here. Three counts of 65535 ask for 196605 references.
  const std::int64_t refBytes = (static_cast<std::int64_t>(countA) + countB + countC) * sizeof(KwnObjectRef);
  if (refBytes > stream->GetRemaining()) return 0;
  if (!ReadMeshItems(stream, &m_ppA, countA)) return 0;
  // Each count is set after its array is filled, so a load that fails in between leaves that count
  // 0, and ReleaseData still frees the array.
  m_u16CountA = countA;
  if (!ReadMeshItems(stream, &m_ppB, countB)) return 0;
  m_u16CountB = countB;
  if (!ReadMeshItems(stream, &m_ppC, countC)) return 0;
  m_u16CountC = countC;
  m_u8Switch = 0;
  stream->ReadObjectRef(&m_pNext);
  if (countA) {
    // As large as A, so the rebuild can append without a bounds check.
    m_ppVisible = static_cast<CKMeshKlusterItem**>(AllocZeroedMemory(countA, sizeof(CKMeshKlusterItem*)));
    if (!m_ppVisible) return 0;
  }
  m_u16VisibleCount = 0;
  return 1;
}

std::int32_t CKMeshKluster::Save(CKStream* stream, std::uint32_t mode) {
  for (const float value : {m_Box.max.x, m_Box.max.y, m_Box.max.z, m_Box.min.x, m_Box.min.y, m_Box.min.z})
    stream->WriteValue(value);
  stream->WriteValue(m_u16CountA);
  stream->WriteValue(m_u16CountB);
  stream->WriteValue(m_u16CountC);
  stream->WriteObjectRefs(m_ppA, m_u16CountA);
  stream->WriteObjectRefs(m_ppB, m_u16CountB);
  stream->WriteObjectRefs(m_ppC, m_u16CountC);
  if (mode == kModeLevel) stream->WriteObjectRef(m_pNext);
  return 1;
}

void CKMeshKluster::Refresh(void* ignored) {
  if (CKLevel* level = MeshLevel()) level->SetChangeFlags(1);
  Toggle(ignored);
}

void CKMeshKluster::ClearVisible(void* ignored) {
  (void)ignored;
  m_u16VisibleCount = 0;
}

void CKMeshKluster::Toggle(void* ignored) {
  (void)ignored;
  m_u8Switch = static_cast<std::uint8_t>(m_u8Switch ^ 1);
  // A is switched before the rebuild, which therefore asks the objects for their active state
  // after the switch.
  SwitchMeshItems(m_ppA, m_u16CountA, m_u8Switch);
  RebuildVisible();
  SwitchMeshItems(m_ppB, m_u16CountB, m_u8Switch);
}

void CKMeshKluster::RebuildVisible() {
  const CKLevel* level = MeshLevel();
  // Without a level or the bit, the list from the last rebuild stays as it is.
  if (!level || !(level->GetChangeFlags() & 1)) return;
  m_u16VisibleCount = 0;
  for (std::uint16_t i = 0; i < m_u16CountA; ++i)
    if (m_ppA[i] && m_ppA[i]->IsActiveItem()) m_ppVisible[m_u16VisibleCount++] = m_ppA[i];
  // The sort is stable, so equal keys keep their order from A. Keys 2, NaN, 5 come out as 5, 2,
  // NaN.
  if (m_u16VisibleCount >= 2)
    std::stable_sort(m_ppVisible, m_ppVisible + m_u16VisibleCount,
                     [](const CKMeshKlusterItem* a, const CKMeshKlusterItem* b) {
                       return MeshSortKey(a) > MeshSortKey(b);
                     });
}
