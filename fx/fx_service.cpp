/*
 * Owns the level's effect pools and drives them each frame. Load reads a table of node lists,
 * sorted by node type and event key, then the particle components and the standalone nodes;
 * AfterLoad flattens the table into m_pAll and marks the nodes free. RequestFx and TakeFree pick a
 * node for some effect data and start it, and Update runs the nodes that are not idle. The arrays
 * belong to the service, while the nodes in them are references that it does not delete.
 */
#include "fx/fx_service.h"

#include <new>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/shared_operations.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "fx/particles_cpnt.h"
#include "platform/os/log.h"

namespace {

// Smallest sizes on the stream: a record (entry count, node type), an entry
// (node count, event key) and a reference.
constexpr std::int32_t kFxRecordMinBytes = 5;
constexpr std::int32_t kFxEntryMinBytes = 2;
constexpr std::int32_t kFxRefBytes = 4;

// True when `count` items of `bytes` each can still be on the stream.
bool FxFits(CKStream* stream, std::uint32_t count, std::int32_t bytes) {
  // Widened to 64 bits because a 32-bit product could wrap: 0x40000000 references of 4 bytes would
  // come out as 0 and seem to fit.
  const std::int64_t need = static_cast<std::int64_t>(count) * bytes;
  return need <= stream->GetRemaining();
}

// Reads `count` node references into a new array (null when count is 0); a
// reference to anything but an effect node is kept as null (logged).
bool ReadFxNodeRefs(CKStream* stream, std::uint32_t count, CKNodeFx*** out) {
  *out = nullptr;
  // An empty list is valid and leaves the array null.
  if (count == 0) return true;
  if (!FxFits(stream, count, kFxRefBytes)) return false;
  // The trailing parentheses zero the array, so slots not yet read are null if reading stops
  // early.
  CKNodeFx** nodes = new (std::nothrow) CKNodeFx*[count]();
  if (nodes == nullptr) return false;
  *out = nodes;
  // On a short read the array has already been handed out through the out pointer, so the caller
  // must free it even though the result is false.
  for (std::uint32_t i = 0; i < count; ++i)
    if (stream->ReadObjectRef(&nodes[i]) < kFxRefBytes) return false;
  return true;
}

}  // namespace

CKSrvFx::CKSrvFx() {
  m_u32UpdateKey = kUpdateKey;
  // The first service built takes the slot; a later one leaves it alone, and the destructor clears
  // it only for the service that holds it.
  if (g_pYellowPages && g_pYellowPages->m_pSrvFx == nullptr) g_pYellowPages->m_pSrvFx = this;
}

CKSrvFx::~CKSrvFx() {
  ReleaseData();
  if (g_pYellowPages && g_pYellowPages->m_pSrvFx == this) g_pYellowPages->m_pSrvFx = nullptr;
}

CKSrvFx* CKSrvFx::Get() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvFx : nullptr;
  // The slot is typed as a plain service, so the kind is checked before the cast.
  return service && service->IsKindOf(kTypeId) ? static_cast<CKSrvFx*>(service) : nullptr;
}

// Visits the flattened table first, then the standalone nodes, skipping null references. Until
// AfterLoad has built m_pAll, only the standalone part is seen. A node listed twice is visited
// twice.
template <class F>
void CKSrvFx::ForEachNode(F&& visit) {
  for (std::uint32_t i = 0; i < m_u32AllCount; ++i)
    if (m_pAll[i] != nullptr) visit(m_pAll[i]);
  for (std::uint32_t i = 0; i < m_u8StandaloneCount; ++i)
    if (m_pStandalone[i] != nullptr) visit(m_pStandalone[i]);
}

// Can run on a half-loaded service: records and entries start zeroed, and deleting a null array
// does nothing. Pointers and counts are reset, so a second call, such as the destructor's, finds
// nothing left to free.
void CKSrvFx::ReleaseData() {
  for (std::uint32_t r = 0; m_pRecords != nullptr && r < m_u8RecordCount; ++r) {
    Record& record = m_pRecords[r];
    for (std::uint32_t e = 0; record.m_pEntries != nullptr && e < record.m_u8EntryCount; ++e)
      delete[] record.m_pEntries[e].m_pNodes;
    delete[] record.m_pEntries;
  }
  delete[] m_pRecords;
  m_pRecords = nullptr;
  m_u8RecordCount = 0;
  delete[] m_pAll;
  m_pAll = nullptr;
  m_u32AllCount = 0;
  delete[] m_pStandalone;
  m_pStandalone = nullptr;
  m_u8StandaloneCount = 0;
  delete[] m_pParticles;
  m_pParticles = nullptr;
  m_u32ParticleCount = 0;
}

// Each step runs only while ok holds, so the first short read or failed allocation skips the rest
// and reaches the single clean-up at the end. Old tables are released first, which lets a level
// load replace an earlier one.
std::int32_t CKSrvFx::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  bool ok = true;
  std::uint8_t records = 0;
  ok = stream->ReadValue(&records) && FxFits(stream, records, kFxRecordMinBytes);
  if (ok && records != 0) {
    m_pRecords = new (std::nothrow) Record[records]();
    ok = m_pRecords != nullptr;
    // Set only once the array exists, because ReleaseData and the searches use this count to walk
    // it.
    if (ok) m_u8RecordCount = records;
  }
  for (std::uint32_t r = 0; ok && r < records; ++r) {
    Record& record = m_pRecords[r];
    std::uint8_t entries = 0;
    ok = stream->ReadValue(&entries) && FxFits(stream, entries, kFxEntryMinBytes);
    if (ok && entries != 0) {
      record.m_pEntries = new (std::nothrow) Entry[entries]();
      ok = record.m_pEntries != nullptr;
      if (ok) record.m_u8EntryCount = entries;
    }
    for (std::uint32_t e = 0; ok && e < entries; ++e) {
      Entry& entry = record.m_pEntries[e];
      std::uint8_t nodes = 0;
      ok = stream->ReadValue(&nodes) && stream->ReadValue(&entry.m_u8EventKey) &&
           ReadFxNodeRefs(stream, nodes, &entry.m_pNodes);
      // The count is stored only after a complete read. ReleaseData frees the entry's array
      // without looking at it, so a partly read list is not leaked.
      if (ok) entry.m_u8Count = nodes;
    }
    // The node type follows the record's entries on the stream, so it can only be read after them.
    ok = ok && stream->ReadValue(&record.m_u32NodeType);
  }
  std::uint32_t particles = 0;
  ok = ok && stream->ReadCount(&particles, kFxRefBytes);
  if (ok && particles != 0) {
    m_pParticles = new (std::nothrow) CKParticlesCpnt*[particles]();
    ok = m_pParticles != nullptr;
    if (ok) m_u32ParticleCount = particles;
  }
  for (std::uint32_t i = 0; ok && i < particles; ++i) ok = stream->ReadObjectRef(&m_pParticles[i]) >= kFxRefBytes;
  std::uint8_t standalone = 0;
  ok = ok && stream->ReadValue(&standalone);
  CKNodeFx** list = nullptr;
  ok = ok && ReadFxNodeRefs(stream, standalone, &list);
  m_pStandalone = list;
  if (ok) m_u8StandaloneCount = standalone;
  if (!ok) {
    PC_LOG(Warn, "fx", "effect service record cut off at offset %d", stream->Tell());
    // The list is freed here and the member cleared before ReleaseData, which would otherwise
    // delete the same array again.
    delete[] list;
    m_pStandalone = nullptr;
    ReleaseData();
    return 0;
  }
  return 1;
}

std::int32_t CKSrvFx::AfterLoad(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  delete[] m_pAll;
  m_pAll = nullptr;
  m_u32AllCount = 0;
  std::uint32_t total = 0;
  // Counts null references too, so the total matches what the copy below writes: entries of 3 and
  // 5 nodes give 8 slots.
  for (std::uint32_t r = 0; r < m_u8RecordCount; ++r)
    for (std::uint32_t e = 0; e < m_pRecords[r].m_u8EntryCount; ++e) total += m_pRecords[r].m_pEntries[e].m_u8Count;
  if (total != 0) {
    m_pAll = new (std::nothrow) CKNodeFx*[total]();
    if (m_pAll == nullptr) {
      PC_LOG(Error, "fx", "effect service: no memory for %u table nodes", static_cast<unsigned>(total));
      return 0;
    }
    for (std::uint32_t r = 0; r < m_u8RecordCount; ++r) {
      const Record& record = m_pRecords[r];
      for (std::uint32_t e = 0; e < record.m_u8EntryCount; ++e)
        for (std::uint32_t n = 0; n < record.m_pEntries[e].m_u8Count; ++n)
          m_pAll[m_u32AllCount++] = record.m_pEntries[e].m_pNodes[n];
    }
  }
  // Puts each node in the kFree state, without an owner, so that the first request can find it.
  ForEachNode([](CKNodeFx* node) {
    node->m_u8Flags = static_cast<std::uint8_t>((node->m_u8Flags & ~CKNodeFx::kFlagTaken) | CKNodeFx::kFlagIdle);
    node->SetOwner(nullptr);
  });
  PC_LOG(Debug, "fx", "%u records, %u table nodes, %u particle components, %u standalone",
         static_cast<unsigned>(m_u8RecordCount), static_cast<unsigned>(m_u32AllCount),
         static_cast<unsigned>(m_u32ParticleCount), static_cast<unsigned>(m_u8StandaloneCount));
  return 1;
}

std::int32_t CKSrvFx::Reset(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // Joins the save list again on each level reset, although Save writes nothing and only reports
  // success.
  AddToSaveList(this);
  ForEachNode([](CKNodeFx* node) { node->Reset(kModeLevel); });
  return 1;
}

std::int32_t CKSrvFx::Save(CKStream* stream, std::uint32_t mode) {
  (void)stream;
  (void)mode;
  return 1;
}

// The first entry with the right type and key ends the search, even when it is empty. A record of
// the right type without the key lets the search go on to later records. The array returned is the
// service's own and lasts until ReleaseData.
CKNodeFx** CKSrvFx::FindFx(std::uint32_t nodeType, std::uint8_t* count, std::uint8_t eventKey) {
  *count = 0;
  for (std::uint32_t r = 0; r < m_u8RecordCount; ++r) {
    const Record& record = m_pRecords[r];
    if (record.m_u32NodeType != nodeType) continue;
    for (std::uint32_t e = 0; e < record.m_u8EntryCount; ++e) {
      const Entry& entry = record.m_pEntries[e];
      if (entry.m_u8EventKey != eventKey) continue;
      if (entry.m_u8Count == 0) return nullptr;
      *count = entry.m_u8Count;
      return entry.m_pNodes;
    }
  }
  return nullptr;
}

CKNodeFx** CKSrvFx::GetNodes(std::uint8_t* count) {
  *count = m_u8StandaloneCount;
  return m_u8StandaloneCount ? m_pStandalone : nullptr;
}

namespace {

// Both bits matter: a node whose effect has ended while its holder keeps it is idle but still
// taken, and must not be given to someone else.
CKNodeFx* FirstFreeFxNode(CKNodeFx** nodes, std::uint8_t count) {
  for (std::uint8_t i = 0; nodes != nullptr && i < count; ++i)
    if (nodes[i] != nullptr && nodes[i]->IsIdle() && !nodes[i]->IsTaken()) return nodes[i];
  return nullptr;
}

}  // namespace

// A request that finds no node is dropped without a word, so callers cannot tell whether the
// effect plays. Use TakeFree to get the node back.
void CKSrvFx::RequestFx(CKFxData* data, CKObject* owner) {
  if (data == nullptr) return;
  const std::uint32_t type = data->GetNodeType();
  if (data->IsStandalone()) {
    for (std::uint32_t i = 0; i < m_u8StandaloneCount; ++i) {
      CKNodeFx* node = m_pStandalone[i];
      if (node == nullptr || node->GetTypeId() != type) continue;
      // A standalone node takes the new data and owner even while it is running; Start is called
      // only if it was free, so a running effect carries on with the new binding.
      node->Bind(data, owner);
      if (node->IsIdle() && !node->IsTaken()) node->Start();
      return;
    }
    return;
  }
  std::uint8_t count = 0;
  CKNodeFx** nodes = FindFx(type, &count, data->GetEventKey());
  CKNodeFx* node = FirstFreeFxNode(nodes, count);
  if (node == nullptr) return;
  // Data and owner are set before Start, so a node's Start can already use them.
  node->SetData(data);
  node->SetOwner(owner);
  node->Start();
}

// Searches the pooled lists only, not the standalone nodes. The node is marked taken, so it stays
// out of the pool after its effect ends, until Release or StopAndRelease is called with this same
// owner. A CKNode2dFx is the exception, since its base Stop clears the taken bit itself.
CKNodeFx* CKSrvFx::TakeFree(CKFxData* data, CKObject* owner) {
  if (data == nullptr) return nullptr;
  std::uint8_t count = 0;
  CKNodeFx** nodes = FindFx(data->GetNodeType(), &count, data->GetEventKey());
  CKNodeFx* node = FirstFreeFxNode(nodes, count);
  if (node == nullptr) return nullptr;
  node->SetData(data);
  node->SetTaken();
  node->SetOwner(owner);
  node->Start();
  return node;
}

void CKSrvFx::Update(CKClock* frame) {
  if (frame == nullptr || frame->GetMode() != 0) return;
  ForEachNode([frame](CKNodeFx* node) {
    // A node may stop itself during its Update; the idle bit then keeps it out of the next frame.
    if (!node->IsIdle()) node->Update(frame);
  });
  const float length = frame->GetFrameLength();
  // Particle components advance after the nodes, so they see what the nodes did in this frame.
  for (std::uint32_t i = 0; i < m_u32ParticleCount; ++i)
    if (m_pParticles[i] != nullptr) m_pParticles[i]->Advance(length);
}

void CKSrvFx::OnStart() {
  for (std::uint32_t i = 0; i < m_u32ParticleCount; ++i)
    if (m_pParticles[i] != nullptr) m_pParticles[i]->CaptureDefaults();
}

// Running nodes are stopped, while idle ones get no Stop call. The taken bit goes first and the
// idle bit is forced on afterwards, so a node ends up idle even if its own Stop does not set that
// bit. OnStop does the same work.
void CKSrvFx::OnRestart() {
  ForEachNode([](CKNodeFx* node) {
    const std::uint8_t flags = node->m_u8Flags;
    node->m_u8Flags = static_cast<std::uint8_t>(node->m_u8Flags & ~CKNodeFx::kFlagTaken);
    if (!(flags & CKNodeFx::kFlagIdle)) node->Stop();
    node->m_u8Flags = static_cast<std::uint8_t>(node->m_u8Flags | CKNodeFx::kFlagIdle);
  });
  for (std::uint32_t i = 0; i < m_u32ParticleCount; ++i)
    if (m_pParticles[i] != nullptr) m_pParticles[i]->DropQueued();
}

bool CKSrvFx::OnStop() {
  OnRestart();
  return true;
}

void CKSrvFx::Pause() {
  ForEachNode([](CKNodeFx* node) {
    // Only free nodes are passed over: a held node is paused even after its effect has ended, and
    // Resume uses the same test.
    if (!node->IsIdle() || node->IsTaken()) node->Pause();
  });
}

void CKSrvFx::Resume() {
  ForEachNode([](CKNodeFx* node) {
    if (!node->IsIdle() || node->IsTaken()) node->Resume();
  });
}

void CKSrvFx::OnOwnerDeactivated(std::uint32_t owner) {
  // Free nodes are told as well, and each node decides whether the sector concerns it. The
  // particle queues below are dropped whichever owner it was.
  ForEachNode([owner](CKNodeFx* node) { node->OnOwnerDeactivated(owner); });
  for (std::uint32_t i = 0; i < m_u32ParticleCount; ++i)
    if (m_pParticles[i] != nullptr) m_pParticles[i]->DropQueued();
}

std::int32_t CKSrvFxParticlesAccessor::Load(CKStream* stream, std::uint32_t mode) {
  return LoadOneReference(stream, mode, &m_pObject);
}

std::int32_t CKSrvFxParticlesAccessor::Reset(std::uint32_t mode) { return AddToSaveListInLevelMode(this, mode); }
