/*
 * Loads and plays keyed steps that switch the emission of a set of particle nodes. PlayStep makes
 * a step current and places its nodes, Advance fires the keys whose time has come, and EndStep or
 * Stop closes it. The current step index ties these together: placing, attaching and detaching
 * work on the current step's entries, so it must still be set when they run. The flags record
 * whether the step has ended and whether its nodes are attached or placed, which are never both
 * set.
 */
#include "fx/particles_sequencer.h"

#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "gfx/world/particles/particle_advanced.h"
#include "gfx/world/particles/particle_standard.h"
#include "platform/os/log.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kSequencerLog = "fx";
// Bytes a step takes at least: looping, duration, two counts, step matrix.
constexpr std::int64_t kSequencerStepMinBytes = 1 + 4 + 2 + 2 + 64;

// Emission on: node bit 0x400 and emitter bits 0xA.
void SequencerEmitOn(CParticlesNodeFx* node) { node->SetEmitting(true); }
// Emission off: node bit 0x400 and emitter bit 0x8 cleared.
void SequencerEmitOff(CParticlesNodeFx* node) { node->SetEmitting(false); }
void SequencerHide(CParticlesNodeFx* node) { node->SetFrozen(true); }
// The emission-point record's next point back to 0.
void SequencerClearPoints(CParticlesNodeFx* node) {
  // Nodes without a point list are simply skipped.
  if (PrtPointList* points = node->GetPointList()) points->m_i32NextPoint = 0;
}
// The node's modelling matrix := entry matrix x `then`.
void SequencerPlace(CParticlesNodeFx* node, const CKMatrix* entry, const CKMatrix* then) {
  // Works on a copy, so the entry's stored matrix stays as loaded and repeated placements do not
  // add up.
  CKMatrix m;
  CopyMatrix(&m, entry);
  if (then != nullptr) m.PostTransform(then);
  node->SetMatrix(&m);
}
void SequencerReparent(CParticlesNodeFx* node, CSGBranch* to) {
  // Removed from the old parent before joining the new one; a null target leaves the node without
  // a parent.
  if (CSGBranch* parent = node->GetParent()) parent->RemoveChild(node);
  if (to != nullptr) to->AddChild(node);
}
// Returns false every time, so a caller can log and fail in one statement.
bool SequencerFail(CKStream* stream, const char* what) {
  PC_LOG(Error, kSequencerLog, "particle sequencer: %s (offset %d)", what, stream->Tell());
  return false;
}

}  // namespace

std::int32_t CKParticlesSequencerCpnt::Load(CKStream* stream, std::uint32_t mode) {
  bool ok = true;
  if (mode == kModeLevel) {
    // Gives back the matrices of an earlier load before the arrays are filled again.
    ReleaseData();
    std::uint16_t nodes = 0;
    std::uint16_t steps = 0;
    ok = stream->ReadValue(&nodes) && stream->ReadValue(&steps);
    if (!ok) SequencerFail(stream, "record cut off");
    // The references and the smallest steps must fit before anything is allocated.
    if (ok && static_cast<std::int64_t>(nodes) * 4 + static_cast<std::int64_t>(steps) * kSequencerStepMinBytes >
                  stream->GetRemaining())
      ok = SequencerFail(stream, "node and step counts exceed the record");
    if (ok) {
      m_u16NodeCount = nodes;
      m_u16StepCount = steps;
      m_Nodes.assign(nodes, nullptr);
      // Once a reference fails, the remaining ones are no longer read. The node array keeps its
      // full size with null entries until the release below.
      for (CParticlesNodeFx*& node : m_Nodes) ok = ok && stream->ReadObjectRef(&node) >= 4;
      m_Steps.resize(steps);
      for (ParticleSequenceStep& step : m_Steps) ok = ok && LoadStep(stream, &step);
    }
    // A partly read record is dropped whole. Matrix pointers start as null, so only those really
    // created are destroyed.
    if (!ok) ReleaseData();
  }
  m_u8Flags = 0;
  m_i32CurrentStep = -1;
  return ok ? 1 : 0;
}

// Reads one step and leaves clean-up to Load, which releases everything on false.
bool CKParticlesSequencerCpnt::LoadStep(CKStream* stream, ParticleSequenceStep* step) {
  if (!stream->ReadValue(&step->m_u8Looping) || !stream->ReadValue(&step->m_fDuration) ||
      !stream->ReadValue(&step->m_u16KeyCount) || !stream->ReadValue(&step->m_u16EntryCount))
    return SequencerFail(stream, "step cut off");
  // Widened to 64 bits because the size below can pass 32: 65535 keys with 65535 entries come to
  // about 17 billion bytes.
  const std::int64_t keys = step->m_u16KeyCount;
  const std::int64_t entries = step->m_u16EntryCount;
  // Each key takes 12 bytes, each entry a reference, one action per key and a matrix, and the step
  // matrix comes last. For 2 keys and 3 entries that is 24 + 3 * 76 + 64 = 316 bytes.
  if (keys * 12 + entries * (4 + keys * 4 + 64) + 64 > stream->GetRemaining()) {
    // The arrays are still empty here, so the counts must not claim otherwise.
    step->m_u16KeyCount = step->m_u16EntryCount = 0;
    return SequencerFail(stream, "step keys and entries exceed the record");
  }
  step->m_KeyTimes.resize(keys);
  step->m_KeyJitters.resize(keys);
  step->m_KeyRanges.resize(keys);
  for (std::int64_t k = 0; k < keys; ++k)
    if (!stream->ReadValue(&step->m_KeyTimes[k]) || !stream->ReadValue(&step->m_KeyJitters[k]) ||
        !stream->ReadValue(&step->m_KeyRanges[k]))
      return SequencerFail(stream, "key cut off");
  step->m_Entries.resize(entries);
  for (ParticleSequenceEntry& entry : step->m_Entries) {
    if (stream->ReadObjectRef(&entry.m_pNode) < 4) return SequencerFail(stream, "entry cut off");
    // One action per key, which is what lets FireKey index this array after checking the key
    // alone.
    entry.m_Actions.resize(keys);
    for (std::uint32_t& action : entry.m_Actions)
      if (!stream->ReadValue(&action)) return SequencerFail(stream, "entry actions cut off");
    entry.m_pMatrix = CKMatrix::Create();
    if (entry.m_pMatrix == nullptr) return SequencerFail(stream, "matrix pool exhausted");
    if (!entry.m_pMatrix->Load(stream)) return SequencerFail(stream, "entry matrix cut off");
  }
  step->m_pStepMatrix = CKMatrix::Create();
  if (step->m_pStepMatrix == nullptr) return SequencerFail(stream, "matrix pool exhausted");
  if (!step->m_pStepMatrix->Load(stream)) return SequencerFail(stream, "step matrix cut off");
  return true;
}

// Returns the matrices before clearing the arrays, as the steps hold the only pointers to them.
// Load and the destructor both call it, and a second call finds nothing to do.
void CKParticlesSequencerCpnt::ReleaseData() {
  for (ParticleSequenceStep& step : m_Steps) {
    for (ParticleSequenceEntry& entry : step.m_Entries) {
      if (entry.m_pMatrix != nullptr) CKMatrix::Destroy(entry.m_pMatrix);
      entry.m_pMatrix = nullptr;
    }
    if (step.m_pStepMatrix != nullptr) CKMatrix::Destroy(step.m_pStepMatrix);
    step.m_pStepMatrix = nullptr;
  }
  m_Steps.clear();
  m_Nodes.clear();
  m_u16NodeCount = m_u16StepCount = 0;
  m_i32CurrentStep = m_i32LastKey = m_i32PreviousStep = -1;
}

void CKParticlesSequencerCpnt::JitterKeys(std::uint32_t index) {
  ParticleSequenceStep* step = GetStep(index);
  if (step == nullptr) return;
  for (std::uint16_t k = 0; k < step->m_u16KeyCount; ++k) {
    const float r = static_cast<float>(RandomInt());
    // Maps a random value from 0 to 32767 onto plus to minus the key's range. With a range of 0.5,
    // 0 gives +0.5, 8192 about +0.25 and 32767 gives -0.5. This overwrites the jitter read from
    // the record.
    step->m_KeyJitters[k] = (1.0f - 2.0f * r / 32767.0f) * step->m_KeyRanges[k];
  }
}

// Switches to another step, softly ending one that still runs. The nodes start with emission off,
// so nothing is emitted until a key asks for it. An index past the last step changes nothing.
void CKParticlesSequencerCpnt::PlayStep(std::uint32_t index) {
  if (index >= m_u16StepCount || index >= m_Steps.size()) return;
  // Must come before the index changes: EndStep works on the old step and then sets the index to
  // -1.
  if (m_i32CurrentStep >= 0 && (m_u8Flags & kEnded) == 0) EndStep(false);
  m_i32CurrentStep = static_cast<std::int32_t>(index);
  PC_LOG(Debug, kSequencerLog, "sequence step %u", index);
  ParticleSequenceStep& step = m_Steps[index];
  for (ParticleSequenceEntry& entry : step.m_Entries) {
    CParticlesNodeFx* node = entry.m_pNode;
    if (node == nullptr) continue;
    node->SetFlags(node->GetFlags() & ~(kSGFlagFrozen | kParticlesEmitting));
    if (PrtEmitter* emitter = node->GetEmitter()) emitter->m_u32Flags &= ~kPrtEmitterEmit;
    SequencerPlace(node, entry.m_pMatrix, step.m_pStepMatrix);
  }
  m_fStepTime = 0.0f;
  m_i32LastKey = -1;
  // EndStep may just have set this flag, and Advance would do nothing while it stays.
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kEnded);
  JitterKeys(index);
}

void CKParticlesSequencerCpnt::Advance(CKClock* frame) {
  ParticleSequenceStep* step = Current();
  if ((m_u8Flags & kEnded) != 0 || step == nullptr) return;
  if (step->m_u8Looping == 0 && m_fStepTime > step->m_fDuration) {
    EndStep(true);
    return;
  }
  const std::uint32_t index = static_cast<std::uint32_t>(m_i32CurrentStep);
  std::int32_t i = m_i32LastKey + 1;
  // A looping step wraps at most once a frame: a duration of 0 or less would
  // otherwise fire its keys again and again without its time ever passing them.
  bool wrapped = false;
  // Keys fire in index order. One that jitter has moved later holds back those after it, even if
  // they are due.
  while (i < step->m_u16KeyCount && step->m_KeyTimes[i] + step->m_KeyJitters[i] <= m_fStepTime) {
    FireKey(index, static_cast<std::uint32_t>(i));
    m_i32LastKey = i;
    ++i;
    if (i >= step->m_u16KeyCount && step->m_u8Looping == 1) {
      if (wrapped) break;
      wrapped = true;
      // The duration is subtracted rather than the time set to 0, which keeps the period exact. If
      // the last key fires at 0.5 in a step of 2.0, the time becomes -1.5 and a key at 0 waits
      // another 1.5.
      m_fStepTime -= step->m_fDuration;
      m_i32LastKey = -1;
      // Each pass draws new jitter, so the loop does not repeat exactly.
      JitterKeys(index);
      i = 0;
    }
  }
  m_fStepTime += frame != nullptr ? frame->GetFrameLength() : 0.0f;
}

void CKParticlesSequencerCpnt::FireKey(std::uint32_t index, std::uint32_t key) {
  ParticleSequenceStep* step = GetStep(index);
  if (step == nullptr || key >= step->m_u16KeyCount) return;
  for (ParticleSequenceEntry& entry : step->m_Entries) {
    CParticlesNodeFx* node = entry.m_pNode;
    // Leaves the loop over the entries, not just this one; the other walks skip a null node and go
    // on.
    if (node == nullptr) break;
    switch (entry.m_Actions[key]) {
      case kSequenceActionStart:
        SequencerEmitOn(node);
        break;
      case kSequenceActionStop:
        SequencerEmitOff(node);
        break;
      case kSequenceActionRestart:
        // The flag is set before emission is switched on, so the burst already starts as a
        // one-shot.
        node->SetFlags(node->GetFlags() | kParticlesOneShot);
        SequencerEmitOn(node);
        break;
      default:
        break;
    }
  }
}

// Attached is tested first since it needs the nodes moved back; a mere placement only has its flag
// dropped.
void CKParticlesSequencerCpnt::ClearPlacement() {
  if ((m_u8Flags & kAttached) != 0)
    Detach();
  else if ((m_u8Flags & kPlaced) != 0)
    m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kPlaced);
}

// Closes the current step and remembers it as the previous one. Both forms end emission and reset
// the point lists; only the hard form steps and hides the nodes.
void CKParticlesSequencerCpnt::EndStep(bool hard) {
  // Detach needs the current step, so this comes before the index is cleared.
  ClearPlacement();
  if (ParticleSequenceStep* step = Current()) {
    for (ParticleSequenceEntry& entry : step->m_Entries) {
      CParticlesNodeFx* node = entry.m_pNode;
      if (node == nullptr) continue;
      if (hard) {
        node->Step();
        SequencerHide(node);
      }
      SequencerEmitOff(node);
      SequencerClearPoints(node);
    }
  }
  m_i32LastKey = -1;
  m_i32PreviousStep = m_i32CurrentStep;
  m_i32CurrentStep = -1;
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kEnded);
}

// Walks the component's whole node list instead of the current entries, so it also reaches nodes
// whose particles live on from a softly ended step. Unlike EndStep it forgets the previous step
// too.
void CKParticlesSequencerCpnt::Stop() {
  ClearPlacement();
  for (CParticlesNodeFx* node : m_Nodes) {
    if (node == nullptr) continue;
    node->Step();
    SequencerHide(node);
    SequencerEmitOff(node);
    SequencerClearPoints(node);
  }
  m_fStepTime = 0.0f;
  m_i32LastKey = m_i32PreviousStep = m_i32CurrentStep = -1;
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kPlaced);
}

// The given matrix takes the place of the step matrix: each node gets its entry matrix followed by
// this one. An attachment is undone first, since under another parent the matrix would no longer
// be relative to the scene root.
void CKParticlesSequencerCpnt::PlaceAt(const CKMatrix* matrix) {
  ParticleSequenceStep* step = Current();
  if (step == nullptr) return;
  if ((m_u8Flags & kAttached) != 0) Detach();
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kPlaced);
  for (ParticleSequenceEntry& entry : step->m_Entries)
    if (entry.m_pNode != nullptr) SequencerPlace(entry.m_pNode, entry.m_pMatrix, matrix);
}

void CKParticlesSequencerCpnt::AttachTo(CSGBranch* sceneNode) {
  ParticleSequenceStep* step = Current();
  if (step == nullptr || sceneNode == nullptr) return;
  for (ParticleSequenceEntry& entry : step->m_Entries) {
    if (entry.m_pNode == nullptr) continue;
    SequencerReparent(entry.m_pNode, sceneNode);
    // No second matrix here: the entry matrix alone is the offset from the new parent.
    SequencerPlace(entry.m_pNode, entry.m_pMatrix, nullptr);
  }
  m_u8Flags = static_cast<std::uint8_t>((m_u8Flags | kAttached) & ~kPlaced);
}

// Moves the nodes back under the scene root but leaves their matrices as they are.
void CKParticlesSequencerCpnt::Detach() {
  ParticleSequenceStep* step = Current();
  if (step == nullptr) return;
  CSGBranch* root = GetSceneRoot();
  for (ParticleSequenceEntry& entry : step->m_Entries)
    if (entry.m_pNode != nullptr) SequencerReparent(entry.m_pNode, root);
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kAttached);
}

// Tries the holder's sector first and falls back to sector 0's root. With a sector count of 5,
// owners 1 to 4 are looked up, while 0 and 5 take the fallback. Null when the root found is no
// branch.
CSGBranch* CKParticlesSequencerCpnt::GetSceneRoot() const {
  CKObject* root = nullptr;
  if (m_pHolder != nullptr && m_pHolder->IsKindOf(CKHook::kTypeId) && g_pYellowPages != nullptr) {
    const std::uint32_t sector = static_cast<const CKHook*>(m_pHolder)->m_u32Owner;
    const CKLevel* level = g_pYellowPages->m_pLevel;
    // Only a sector of the level's table names a root.
    if (sector != 0 && level != nullptr && sector < static_cast<std::uint32_t>(level->GetSectorCount()))
      if (const CKSector* record = level->GetSector(static_cast<std::int32_t>(sector))) root = record->GetSceneRoot();
  }
  if (root == nullptr && g_pYellowPages != nullptr) root = g_pYellowPages->m_pSector0Root;
  return root != nullptr && root->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(root) : nullptr;
}

// Matters only while attached, and goes by the sector of each node's parent. Parents in sector 0
// never end the step.
void CKParticlesSequencerCpnt::OnOwnerDeactivated(std::uint32_t owner) {
  if ((m_u8Flags & kAttached) == 0) return;
  ParticleSequenceStep* step = Current();
  if (step == nullptr) return;
  for (ParticleSequenceEntry& entry : step->m_Entries) {
    CParticlesNodeFx* node = entry.m_pNode;
    CSGBranch* parent = node != nullptr ? node->GetParent() : nullptr;
    if (parent == nullptr) continue;
    const std::int32_t parentOwner = parent->GetSectorIndex();
    if (parentOwner != 0 && parentOwner == static_cast<std::int32_t>(owner)) {
      // One match ends the step for all its entries. EndStep also clears the current step, so the
      // walk stops here.
      EndStep(true);
      return;
    }
  }
}
