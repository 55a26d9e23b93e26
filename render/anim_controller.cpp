/*
 * Turns animations into bone poses and blends them. Prepare yields the pose: a keyframe controller
 * moves its interpolator to the wrapped time, while a blender prepares its contributing sides and
 * mixes or passes on their keyframes, both reporting a bone mask and a weight. Frame stamps mark
 * what was prepared or refreshed this frame, and AdoptPose relies on them to find a pose it can
 * freeze. The blend driver steers a blender from outside: StartBlend picks the incoming side and
 * Update moves the weight. Loading takes two steps, because AfterLoad builds the interpolators,
 * resolves animation references and cuts loops.
 */
#include "render/anim_controller.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/memory.h"
#include "gfx/world/anim.h"
#include "gfx/world/hanim.h"
#include "platform/os/log.h"
#include "render/anim_node.h"
#include "render/renderer.h"
#include "render/sector_animation.h"

namespace {

constexpr const char* kAnimLog = "anim";
constexpr std::int32_t kMaskBits = 128;
// Blender thresholds: a side weighs in above 0.01 of the fade and takes over
// above 0.99.
constexpr float kLow = 0.01f;
constexpr float kHigh = 0.99f;

// Node n sits in word n / 32 at bit n % 32, so node 37 is bit 5 of word 1. Nothing is checked
// here: callers must keep n within 0..127, which RangeEnd does for the loops below.
bool MaskBit(const std::uint32_t* mask, std::int32_t n) { return (mask[n >> 5] >> (n & 31)) & 1u; }

bool MasksEqual(const std::uint32_t* a, const std::uint32_t* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

void CopyMask(std::uint32_t* out, const std::uint32_t* in) { std::memcpy(out, in, 4 * sizeof(std::uint32_t)); }

// The interpolated keyframe that holds hierarchy node n, or null when the
// interpolator does not cover it.
GfxInterpKeyframe* NodeKeyframe(GfxAnimInterpolator* interpolator, std::int32_t node) {
  if (!interpolator) return nullptr;
  // A sub-interpolator counts its keyframes from its own first node. With an offset of 10 and 5
  // nodes, node 12 is index 2, and node 15 gives index 5, which is outside and yields null.
  const std::int32_t first = interpolator->m_i32IsSubInterpolator ? interpolator->m_i32OffsetInParent : 0;
  const std::int32_t index = node - first;
  if (index < 0 || index >= interpolator->m_i32NumNodes) return nullptr;
  return static_cast<GfxInterpKeyframe*>(GfxAnimInterpolatorGetKeyframe(interpolator, index));
}

// A copy takes rotation and translation; the key links stay the target's.
void CopyPose(GfxInterpKeyframe* out, const GfxInterpKeyframe* in) {
  // Controllers that share one interpolator give the same keyframe for both arguments, and memcpy
  // must not copy a block onto itself.
  if (out == in) return;
  std::memcpy(out->m_afQuat, in->m_afQuat, sizeof(out->m_afQuat));
  std::memcpy(out->m_afTranslation, in->m_afTranslation, sizeof(out->m_afTranslation));
}

// Two bytes can add up to 510, but a mask has only 128 bits. First 120 with count 20 ends at 128
// instead of 140, so MaskBit never reads past the fourth word.
std::int32_t RangeEnd(std::uint8_t first, std::uint8_t count) {
  const std::int32_t end = static_cast<std::int32_t>(first) + count;
  return end < kMaskBits ? end : kMaskBits;
}

}  // namespace

GfxAnimation* ResolveAnimationRef(std::uint32_t ref) {
  if (ref == kNoAnimationRef) return nullptr;
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pAnimationManager : nullptr;
  if (!manager || !manager->IsKindOf(CAnimationManager::kTypeId)) {
    PC_LOG(Warn, kAnimLog, "animation reference 0x%08x: no animation manager", ref);
    return nullptr;
  }
  // The top 8 bits and the low 24 bits are passed as separate indices: 0x02000005 asks for (2, 5).
  return static_cast<CAnimationManager*>(manager)->GetAnimation(ref >> 24, ref & 0xFFFFFFu);
}

// ---------------------------------------------------------------------------
// CAnimationDictionary

void CAnimationDictionary::ReleaseData() {
  // Frees the two arrays but not the animations the table points at. The row and column counts
  // keep their values, so a null table is the sign that there is nothing to look up.
  if (m_pu32Refs) FreeMemory(m_pu32Refs);
  if (m_ppTable) FreeMemory(m_ppTable);
  m_pu32Refs = nullptr;
  m_ppTable = nullptr;
}

std::int32_t CAnimationDictionary::Reset(std::uint32_t mode) { return AddToSaveListInLevelMode(this, mode); }

std::int32_t CAnimationDictionary::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  ReleaseData();
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  if (!stream->ReadValue(&rows) || !stream->ReadValue(&columns)) {
    PC_LOG(Warn, kAnimLog, "animation dictionary: the stream ends in its size (offset %d)", stream->Tell());
    return 0;
  }
  m_u32Rows = rows;
  m_u32Columns = columns;
  // A table without rows ends right after its size: the trailing value and byte are read only when
  // there is at least one row, even if the column count is zero.
  if (rows == 0) return 1;
  const std::uint64_t count = static_cast<std::uint64_t>(rows) * columns;
  // The entries are followed by a 4-byte value and one byte, so a 2 x 3 table needs 6 * 4 + 4 + 1
  // = 29 bytes.
  const std::uint64_t bytes = count * sizeof(std::uint32_t) + sizeof(std::uint32_t) + 1;
  const std::int32_t remaining = stream->GetRemaining();
  if (remaining < 0 || bytes > static_cast<std::uint64_t>(remaining)) {
    PC_LOG(Warn, kAnimLog, "animation dictionary: %u x %u entries do not fit the stream (offset %d)", rows, columns,
           stream->Tell());
    m_u32Rows = 0;
    return 0;
  }
  const std::size_t n = static_cast<std::size_t>(count);
  if (n) {
    m_pu32Refs = static_cast<std::uint32_t*>(AllocMemory(n * sizeof(std::uint32_t)));
    m_ppTable = static_cast<GfxAnimation**>(AllocMemory(n * sizeof(GfxAnimation*)));
    if (!m_pu32Refs || !m_ppTable) {
      ReleaseData();
      m_u32Rows = 0;
      return 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
      stream->ReadValue(&m_pu32Refs[i]);
      // Load only stores the references; the pointers stay null until AfterLoad resolves them, so
      // a lookup in between finds nothing.
      m_ppTable[i] = nullptr;
    }
  }
  stream->ReadValue(&m_u32ExtraValue);
  stream->ReadValue(&m_u8ExtraByte);
  return 1;
}

std::int32_t CAnimationDictionary::AfterLoad(std::uint32_t mode) {
  if (mode != kModeLevel || !m_pu32Refs) return 1;
  const std::size_t n = static_cast<std::size_t>(m_u32Rows) * m_u32Columns;
  // A reference that cannot be resolved leaves null in its slot, which GetAnimation hands on like
  // an entry outside the table.
  for (std::size_t i = 0; i < n; ++i) m_ppTable[i] = ResolveAnimationRef(m_pu32Refs[i]);
  return 1;
}

// Builds a single-row table from ready pointers instead of a stream. The pointers are copied and
// the animations stay with their owner; the caller must pass at least `columns` entries.
void CAnimationDictionary::SetRow(std::uint32_t columns, GfxAnimation* const* animations) {
  ReleaseData();
  m_u32Rows = 1;
  m_u32Columns = columns;
  if (columns == 0) return;
  m_pu32Refs = static_cast<std::uint32_t*>(AllocMemory(columns * sizeof(std::uint32_t)));
  m_ppTable = static_cast<GfxAnimation**>(AllocMemory(columns * sizeof(GfxAnimation*)));
  if (!m_pu32Refs || !m_ppTable) {
    ReleaseData();
    m_u32Rows = 0;
    return;
  }
  for (std::uint32_t i = 0; i < columns; ++i) {
    // These animations come without a reference, so the slots are marked as having none.
    m_pu32Refs[i] = kNoAnimationRef;
    m_ppTable[i] = animations[i];
  }
}

GfxAnimation* CAnimationDictionary::GetAnimation(std::uint32_t row, std::uint32_t column) const {
  // The table test also covers a dictionary whose arrays were released while its counts still hold
  // the old size.
  if (!m_ppTable || row >= m_u32Rows || column >= m_u32Columns) return nullptr;
  return m_ppTable[static_cast<std::size_t>(row) * m_u32Columns + column];
}

// ---------------------------------------------------------------------------
// CKAnmController

CKAnmController::~CKAnmController() { FreeInterpolator(); }

void CKAnmController::FreeInterpolator() {
  // A shared interpolator belongs to the node's hierarchy, so it is only forgotten here; the
  // controller frees just the ones it created.
  if (m_pInterpolator && !(m_u32Flags & kAnmShareInterpolator)) GfxFree(m_pInterpolator);
  m_pInterpolator = nullptr;
}

void CKAnmController::ReleaseData() {
  FreeInterpolator();
  m_pNext = nullptr;
}

std::int32_t CKAnmController::Reset(std::uint32_t mode) {
  (void)mode;
  return AddToSaveList(this);
}

std::int32_t CKAnmController::Load(CKStream* stream, std::uint32_t mode) {
  // This must run before the flags are read from the stream: the old kAnmShareInterpolator bit
  // decides whether the old interpolator is ours to free.
  FreeInterpolator();
  m_u16PrepareStamp = 0;
  m_u16RefreshStamp = 0;
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_u32Flags) || stream->ReadObjectRef(&m_pNode) < 4 || stream->ReadObjectRef(&m_pNext) < 4) {
    PC_LOG(Warn, kAnimLog, "animation controller: the stream ends in its record (offset %d)", stream->Tell());
    return 0;
  }
  for (std::uint32_t& word : m_au32BoneMask) {
    if (!stream->ReadValue(&word)) return 0;
  }
  if (!stream->ReadValue(&m_u8FirstNode) || !stream->ReadValue(&m_u8NodeCount)) {
    PC_LOG(Warn, kAnimLog, "animation controller: the stream ends in its range (offset %d)", stream->Tell());
    return 0;
  }
  // The interpolator pointer is rebuilt by AfterLoad; a shared one was never owned.
  return 1;
}

void CKAnmController::MakeInterpolator() {
  FreeInterpolator();
  // The held pose lived in the interpolator that was just dropped, so the flag cannot outlive it.
  m_u32Flags &= ~kAnmPoseHeld;
  GfxAnimHierarchy* hierarchy = m_pNode ? m_pNode->GetAnimHierarchy() : nullptr;
  GfxAnimInterpolator* shared = hierarchy ? hierarchy->m_pInterpolator : nullptr;
  if (m_u32Flags & kAnmShareInterpolator) {
    m_pInterpolator = shared;
    return;
  }
  const std::int32_t bones = m_pNode ? m_pNode->GetBoneCount() : 0;
  // Added as 32-bit integers so that the sum of two bytes cannot wrap: 200 + 100 is 300 and fails
  // the bone count test instead of passing as 44.
  const std::int32_t end = static_cast<std::int32_t>(m_u8FirstNode) + m_u8NodeCount;
  if (m_u8NodeCount == 0 || end > bones || !shared) {
    PC_LOG(Warn, kAnimLog, "animation controller: nodes %u..%d outside a hierarchy of %d, no interpolator",
           static_cast<unsigned>(m_u8FirstNode), end - 1, bones);
    return;
  }
  // In-memory interpolated keyframes: the stored 36 bytes plus the pointer growth.
  const std::int32_t keyframeBytes = static_cast<std::int32_t>(sizeof(GfxInterpKeyframe));
  // A controller over the whole skeleton gets an interpolator of its own; one over part of it gets
  // a sub-interpolator tied to the hierarchy's, whose offset NodeKeyframe later subtracts.
  if (m_u8FirstNode == 0 && m_u8NodeCount == bones)
    m_pInterpolator = GfxAnimInterpolatorCreate(m_u8NodeCount, keyframeBytes);
  else
    m_pInterpolator = GfxAnimInterpolatorCreateSub(shared, m_u8FirstNode, m_u8NodeCount, keyframeBytes);
  if (!m_pInterpolator) return;
  GfxAnimInterpolatorSetKeyframeType(m_pInterpolator, kGfxKeyframeTypeStandard);
  GfxAnimInterpolatorSetTimeCallback(m_pInterpolator, nullptr, -1.0f, nullptr);
  GfxAnimInterpolatorSetLoopCallback(m_pInterpolator, nullptr, nullptr);
}

std::int32_t CKAnmController::AfterLoad(std::uint32_t mode) {
  (void)mode;
  MakeInterpolator();
  // A next chain that comes back to one of its controllers would make the
  // adopt walk endless: end it before its first repeated controller.
  CKAnmController* slow = this;
  // The fast pointer takes two steps for each step of the slow one. In a looping chain they must
  // meet; otherwise the fast one runs off the end and nothing is cut.
  CKAnmController* fast = this;
  while (fast && fast->m_pNext) {
    slow = slow->m_pNext;
    fast = fast->m_pNext->m_pNext;
    if (slow == fast) break;
  }
  if (fast && fast->m_pNext) {
    // Restarting one pointer at the head and moving both a step at a time makes them meet at the
    // first repeated controller. For A, B, C and back to B, they first met at C and now meet at B;
    // the walk below then finds C as the last one and ends the chain there.
    slow = this;
    while (slow != fast) {
      slow = slow->m_pNext;
      fast = fast->m_pNext;
    }
    CKAnmController* last = slow;
    while (last->m_pNext != slow) last = last->m_pNext;
    last->m_pNext = nullptr;
    PC_LOG(Warn, kAnimLog, "animation controller: next chain cut where it loops");
  }
  return 1;
}

bool CKAnmController::IsRefreshStale() const { return m_u16RefreshStamp != GetRenderFrameStamp(); }

CKAnmController* CKAnmController::FindCurrent() {
  // A pose counts as current only if it was prepared under this frame's stamp, so leftovers from
  // earlier frames are not adopted.
  return m_u16PrepareStamp == GetRenderFrameStamp() ? this : nullptr;
}

void CKAnmController::Clear() {
  if (m_pInterpolator) m_pInterpolator->m_pCurrentAnim = nullptr;
}

void CKAnmController::SetBoneMask(const std::uint32_t* mask) { CopyMask(m_au32BoneMask, mask); }

void CKAnmController::SetLocalSphere(const float* sphere) { std::memcpy(m_afLocalSphere, sphere, sizeof(m_afLocalSphere)); }

// Freezes a pose prepared this frame into this controller: it takes the keyframes, the sphere and
// the active mask, then marks the pose as held. Without a current pose in the chain it returns
// false and changes nothing.
bool CKAnmController::AdoptPose(CKAnmController* source, std::uint32_t* outMask) {
  CKAnmController* current = nullptr;
  // AfterLoad cut looping chains; the bound guards chains built by code.
  std::int32_t left = 4096;
  for (CKAnmController* c = source; c && left-- > 0; c = c->m_pNext) {
    // The weight is the one the last Prepare stored. Anything below 0.99 is skipped, so a
    // controller that is only partly in force is not taken as the source.
    if (c->m_fWeight < kHigh) continue;
    current = c->FindCurrent();
    if (current) break;
  }
  if (!current) return false;
  const std::uint32_t* active = current->GetActiveBoneMask();
  // Limited to the bones this controller drives, even if the source animated more of them.
  for (int i = 0; i < 4; ++i) m_au32ActiveBoneMask[i] = active[i] & m_au32BoneMask[i];
  if (outMask) CopyMask(outMask, m_au32ActiveBoneMask);
  if (current != this) {
    GfxAnimInterpolator* from = current->GetPoseInterpolator();
    // When both bone masks and the source's active mask agree, each node in the range is copied
    // without the bit test, including nodes whose bit is clear.
    const bool whole = MasksEqual(current->GetBoneMask(), m_au32BoneMask) && MasksEqual(active, m_au32BoneMask);
    const std::int32_t end = RangeEnd(m_u8FirstNode, m_u8NodeCount);
    for (std::int32_t n = m_u8FirstNode; n < end; ++n) {
      if (!whole && !MaskBit(m_au32ActiveBoneMask, n)) continue;
      GfxInterpKeyframe* out = NodeKeyframe(m_pInterpolator, n);
      const GfxInterpKeyframe* in = NodeKeyframe(from, n);
      if (out && in) CopyPose(out, in);
    }
    std::memcpy(m_afLocalSphere, current->m_afLocalSphere, sizeof(m_afLocalSphere));
  }
  // The frozen pose is itself current from now on, so another controller can adopt it within the
  // same frame.
  m_u16PrepareStamp = GetRenderFrameStamp();
  m_u32Flags |= kAnmPoseHeld;
  return true;
}

// ---------------------------------------------------------------------------
// CKAnmKeyFrameController

void CKAnmKeyFrameController::ZeroPlayback() {
  m_fTime = 0.0f;
  m_fWrappedTime = 0.0f;
  m_pAnimation = nullptr;
  m_pAppliedAnimation = nullptr;
}

void CKAnmKeyFrameController::ReleaseData() {
  CKAnmController::ReleaseData();
  ZeroPlayback();
}

std::int32_t CKAnmKeyFrameController::Load(CKStream* stream, std::uint32_t mode) {
  ZeroPlayback();
  return CKAnmController::Load(stream, mode);
}

void CKAnmKeyFrameController::Clear() {
  CKAnmController::Clear();
  ZeroPlayback();
}

void CKAnmKeyFrameController::SetAnimation(GfxAnimation* animation, float time) {
  // Only records what to play; the interpolator is touched in the next Prepare. Dropping the held
  // flag lets playback replace a frozen pose.
  m_pAnimation = animation;
  m_fTime = time;
  m_u32Flags &= ~kAnmPoseHeld;
}

float CKAnmKeyFrameController::GetDuration() const { return m_pAnimation ? m_pAnimation->m_fDuration : 1.0f; }

float CKAnmKeyFrameController::WrapTime(float time, float duration) {
  if (!(duration > 0.0f)) return 0.0f;
  // Removes the whole loops: time 7.5 with duration 3 gives 7.5 - 3 * 2 = 1.5. A time equal to the
  // duration stays there, so the last pose can be shown, and a negative time passes unchanged.
  if (time > duration) return time - duration * std::trunc(time / duration);
  return time;
}

bool CKAnmKeyFrameController::AdoptPose(CKAnmController* source, std::uint32_t* outMask) {
  if (!CKAnmController::AdoptPose(source, outMask)) return false;
  ZeroPlayback();
  // The adopted pose overwrote the interpolator's keyframes, yet its current animation may still
  // be the one set next. The flag makes Prepare set it up again even when the pointers match.
  m_u32Flags |= kAnmRestart;
  return true;
}

const float* CKAnmKeyFrameController::GetLocalSphere() {
  if (m_u32Flags & kAnmPoseHeld) return m_afLocalSphere;
  if (!m_pAnimation) return nullptr;
  // The bounds sit in the last 16 bytes of the animation's custom data
  // (radius, then the centre), within the block the animation manager adds;
  // a scheme without that block keeps no bounds.
  const GfxAnimScheme* scheme = m_pAnimation->m_pScheme;
  if (!m_pAnimation->m_pCustomData || !scheme || scheme->m_i32CustomDataSize < kSectorAnimationExtraBytes)
    return nullptr;
  const auto* bounds = static_cast<const std::uint8_t*>(m_pAnimation->m_pCustomData) + scheme->m_i32CustomDataSize -
                       kSectorAnimationBoundsBytes;
  float radiusCentre[4];
  std::memcpy(radiusCentre, bounds, sizeof(radiusCentre));
  // The stored order is radius first, while callers expect the centre in 0..2 and the radius in 3.
  m_afLocalSphere[0] = radiusCentre[1];
  m_afLocalSphere[1] = radiusCentre[2];
  m_afLocalSphere[2] = radiusCentre[3];
  m_afLocalSphere[3] = radiusCentre[0];
  return m_afLocalSphere;
}

// Returns the interpolator holding this frame's pose, or null. A held pose is returned as it
// stands, with no time applied. Otherwise the time is wrapped and the interpolator is moved to it.
GfxAnimInterpolator* CKAnmKeyFrameController::Prepare(std::uint32_t* outMask, float* outWeight, std::uint32_t flag) {
  m_fWeight = 1.0f;
  if (outWeight) *outWeight = 1.0f;
  if (!(m_u32Flags & kAnmPoseHeld)) {
    m_fWrappedTime = WrapTime(m_fTime, GetDuration());
    m_pAppliedAnimation = m_pAnimation;
    // With flag 1 only the time bookkeeping is done: the mask is not written and the frame is not
    // stamped, so the controller does not become current.
    if (flag == 1) return nullptr;
    CopyMask(m_au32ActiveBoneMask, m_au32BoneMask);
    if (outMask) CopyMask(outMask, m_au32ActiveBoneMask);
    GfxAnimInterpolator* interpolator = m_pInterpolator;
    if (!interpolator) return nullptr;
    if ((m_u32Flags & kAnmRestart) || interpolator->m_pCurrentAnim != m_pAnimation) {
      if (m_pAnimation)
        GfxAnimInterpolatorSetAnimation(interpolator, m_pAnimation);
      else
        interpolator->m_pCurrentAnim = nullptr;
      m_u32Flags &= ~kAnmRestart;
    }
    // With no animation there is no pose to adopt, so the interpolator is returned without the
    // frame stamp.
    if (!interpolator->m_pCurrentAnim) return interpolator;
    // The interpolator is moved by a difference, not set to a time. After a wrap the difference is
    // negative: at 1.9 of a 2 second animation, time 2.1 wraps to 0.1 and steps back by 1.8.
    const float delta = m_fWrappedTime - interpolator->m_fCurrentTime;
    if (delta < 0.0f)
      GfxAnimInterpolatorSubTime(interpolator, -delta);
    else if (delta > 0.0f)
      GfxAnimInterpolatorAddTime(interpolator, delta);
  } else if (outMask) {
    CopyMask(outMask, m_au32ActiveBoneMask);
  }
  m_u16PrepareStamp = GetRenderFrameStamp();
  return m_pInterpolator;
}

bool CKAnmKeyFrameController::RefreshState() {
  const bool active = (m_u32Flags & kAnmEnabled) && (m_pAnimation || (m_u32Flags & kAnmPoseHeld));
  m_u32Flags &= ~(kAnmActive | kAnmOutputChanged);
  if (active) m_u32Flags |= kAnmActive;
  // A partial controller can be active, but does not by itself report changed output.
  if (active && !(m_u32Flags & kAnmPartial)) m_u32Flags |= kAnmOutputChanged;
  m_u16RefreshStamp = GetRenderFrameStamp();
  return active;
}

// ---------------------------------------------------------------------------
// CKBlenderController

void CKBlenderController::ReleaseData() {
  CKAnmController::ReleaseData();
  m_pSideA = nullptr;
  m_pSideB = nullptr;
  m_fWeightB = 0.0f;
  m_pPoseInterpolator = nullptr;
}

std::int32_t CKBlenderController::Reset(std::uint32_t mode) {
  CKAnmController::Reset(mode);
  if (m_pSideA) m_pSideA->Reset(mode);
  if (m_pSideB) m_pSideB->Reset(mode);
  return 1;
}

std::int32_t CKBlenderController::Load(CKStream* stream, std::uint32_t mode) {
  m_pPoseInterpolator = nullptr;
  if (!CKAnmController::Load(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  CKAnmController* sides[2] = {nullptr, nullptr};
  if (stream->ReadObjectRefs(sides, 2) < 8 || !stream->ReadValue(&m_fWeightB)) {
    PC_LOG(Warn, kAnimLog, "blender controller: the stream ends in its sides (offset %d)", stream->Tell());
    return 0;
  }
  m_pSideA = sides[0];
  m_pSideB = sides[1];
  return 1;
}

namespace {

// True when the controller reaches target through blender sides (every
// controller is visited once, so shared sides cost nothing).
bool ReachesThroughSides(CKAnmController* from, const CKAnmController* target,
                         std::vector<const CKAnmController*>& seen) {
  if (!from) return false;
  if (from == target) return true;
  // A controller seen before has already been searched, or is being searched further up, so this
  // also ends the walk on loops that do not contain the target.
  for (const CKAnmController* s : seen)
    if (s == from) return false;
  seen.push_back(from);
  if (!from->IsKindOf(CKBlenderController::kTypeId)) return false;
  auto* blender = static_cast<CKBlenderController*>(from);
  return ReachesThroughSides(blender->GetSide(0), target, seen) ||
         ReachesThroughSides(blender->GetSide(1), target, seen);
}

}  // namespace

std::int32_t CKBlenderController::AfterLoad(std::uint32_t mode) {
  CKAnmController::AfterLoad(mode);
  std::vector<const CKAnmController*> seen;
  // Prepare, Clear and FindCurrent all recurse through the sides and would never return if a side
  // led back here.
  if (ReachesThroughSides(m_pSideA, this, seen)) {
    PC_LOG(Warn, kAnimLog, "blender controller: side A leads back to the blender, cut");
    m_pSideA = nullptr;
  }
  // Controllers visited from side A may lead back to this blender. If they stayed in the list,
  // side B reaching one of them would count as a dead end and its loop would be kept.
  seen.clear();
  if (ReachesThroughSides(m_pSideB, this, seen)) {
    PC_LOG(Warn, kAnimLog, "blender controller: side B leads back to the blender, cut");
    m_pSideB = nullptr;
  }
  return 1;
}

void CKBlenderController::Clear() {
  CKAnmController::Clear();
  if (m_pSideA) m_pSideA->Clear();
  if (m_pSideB) m_pSideB->Clear();
}

// The blender's own result comes first, since it already combines the sides; a side's pose is used
// only when the blender itself was not prepared this frame.
CKAnmController* CKBlenderController::FindCurrent() {
  if (CKAnmController* self = CKAnmController::FindCurrent()) return self;
  if (CKAnmController* a = m_pSideA ? m_pSideA->FindCurrent() : nullptr) return a;
  return m_pSideB ? m_pSideB->FindCurrent() : nullptr;
}

void CKBlenderController::RefreshStaleSides() {
  if (m_pSideA && m_pSideA->IsRefreshStale()) m_pSideA->RefreshState();
  if (m_pSideB && m_pSideB->IsRefreshStale()) m_pSideB->RefreshState();
}

bool CKBlenderController::SideAContributes() const {
  if (!m_pSideA || !m_pSideA->IsActive()) return false;
  const bool bPartial = m_pSideB && m_pSideB->IsPartial();
  // Side A normally drops out at weight 0.99. It stays in when it is full and B is partial,
  // because B alone would leave bones without a pose. SideBContributes mirrors this at 0.01.
  return m_fWeightB < kHigh || (!m_pSideA->IsPartial() && bPartial);
}

bool CKBlenderController::SideBContributes() const {
  if (!m_pSideB || !m_pSideB->IsActive()) return false;
  const bool aPartial = m_pSideA && m_pSideA->IsPartial();
  return m_fWeightB > kLow || (!m_pSideB->IsPartial() && aPartial);
}

bool CKBlenderController::RefreshState() {
  RefreshStaleSides();
  const bool held = (m_u32Flags & kAnmPoseHeld) != 0;
  const bool aActive = m_pSideA && m_pSideA->IsActive();
  const bool bActive = m_pSideB && m_pSideB->IsActive();
  bool active = false;
  bool changed = false;
  if (aActive || bActive || held) {
    const bool a = SideAContributes();
    const bool b = SideBContributes();
    active = held || a || b;
    // A held pose calls for bones only if it covers the blender's full mask; a contributing side
    // passes on its own need.
    changed = (held && MasksEqual(m_au32ActiveBoneMask, m_au32BoneMask)) || (a && m_pSideA->NeedsBones()) ||
              (b && m_pSideB->NeedsBones());
  }
  m_u32Flags &= ~(kAnmActive | kAnmOutputChanged);
  if (active) m_u32Flags |= kAnmActive;
  if (changed) m_u32Flags |= kAnmOutputChanged;
  m_u16RefreshStamp = GetRenderFrameStamp();
  return active;
}

GfxAnimInterpolator* CKBlenderController::Answer(GfxAnimInterpolator* interpolator) {
  // A null answer keeps the previous pose interpolator, but the frame is stamped either way.
  if (interpolator) m_pPoseInterpolator = interpolator;
  m_u16PrepareStamp = GetRenderFrameStamp();
  return interpolator;
}

GfxAnimInterpolator* CKBlenderController::Prepare(std::uint32_t* outMask, float* outWeight, std::uint32_t flag) {
  if (m_u32Flags & kAnmPoseHeld) {
    if (outMask) CopyMask(outMask, m_au32ActiveBoneMask);
    m_fWeight = 1.0f;
    if (outWeight) *outWeight = 1.0f;
    return Answer(m_pInterpolator);
  }
  RefreshStaleSides();
  // The masks start empty because a side that does not contribute, or that returns early, writes
  // nothing into them.
  std::uint32_t maskA[4] = {0, 0, 0, 0};
  std::uint32_t maskB[4] = {0, 0, 0, 0};
  float weightA = 0.0f;
  float weightB = 0.0f;
  GfxAnimInterpolator* a = SideAContributes() ? m_pSideA->Prepare(maskA, &weightA, flag) : nullptr;
  GfxAnimInterpolator* b = SideBContributes() ? m_pSideB->Prepare(maskB, &weightB, flag) : nullptr;
  if (flag == 1) return nullptr;
  const float w = m_fWeightB;
  const bool aPartial = m_pSideA && m_pSideA->IsPartial();
  const bool bPartial = m_pSideB && m_pSideB->IsPartial();
  float weight;
  // Two sides of the same kind mix their weights. If just one is partial, the full side's weight
  // counts, since it carries the rest of the body.
  if (aPartial == bPartial)
    weight = (1.0f - w) * weightA + w * weightB;
  else if (aPartial)
    weight = weightB;
  else
    weight = weightA;
  m_fWeight = weight;
  if (outWeight) *outWeight = weight;
  // The blend factor between the sides' keyframes, corrected for how strongly each side is in
  // force. With both at 1 it equals w; with weightA 0.5, weightB 1 and w 0.5 it is 0.25 + 0.5 =
  // 0.75, leaning towards B.
  const float t = (1.0f - weightA) * (1.0f - w) + weightB * w;
  const std::uint32_t* nodeMask = m_pNode ? m_pNode->GetBoneMask() : nullptr;
  const std::int32_t end = RangeEnd(m_u8FirstNode, m_u8NodeCount);

  if (nodeMask && MasksEqual(maskA, nodeMask) && MasksEqual(maskB, nodeMask)) {
    CopyMask(m_au32ActiveBoneMask, nodeMask);
    if (outMask) CopyMask(outMask, m_au32ActiveBoneMask);
    if (a && b) {
      // Near either end nothing is blended: the side's own interpolator is returned and the other
      // side loses its prepare stamp.
      if (t > kHigh) {
        m_pSideA->ClearPrepareStamp();
        return Answer(b);
      }
      if (t < kLow) {
        m_pSideB->ClearPrepareStamp();
        return Answer(a);
      }
      for (std::int32_t n = m_u8FirstNode; n < end; ++n) {
        GfxInterpKeyframe* out = NodeKeyframe(m_pInterpolator, n);
        GfxInterpKeyframe* ka = NodeKeyframe(a, n);
        GfxInterpKeyframe* kb = NodeKeyframe(b, n);
        if (out && ka && kb) GfxKeyframeBlend(out, ka, kb, t);
      }
      return Answer(m_pInterpolator);
    }
    // A keyframe controller without an interpolator still fills its mask, so either pointer can be
    // null although both masks are full.
    return Answer(a ? a : b);
  }

  if (a && b) {
    // The sides cover different bones, so the result covers their union: a bone in both masks is
    // blended, a bone in one is copied, and the others keep what the interpolator held.
    for (int i = 0; i < 4; ++i) m_au32ActiveBoneMask[i] = maskA[i] | maskB[i];
    if (outMask) CopyMask(outMask, m_au32ActiveBoneMask);
    for (std::int32_t n = m_u8FirstNode; n < end; ++n) {
      if (!MaskBit(m_au32ActiveBoneMask, n)) continue;
      GfxInterpKeyframe* out = NodeKeyframe(m_pInterpolator, n);
      GfxInterpKeyframe* ka = MaskBit(maskA, n) ? NodeKeyframe(a, n) : nullptr;
      GfxInterpKeyframe* kb = MaskBit(maskB, n) ? NodeKeyframe(b, n) : nullptr;
      if (!out) continue;
      if (ka && kb) {
        if (t < kLow)
          CopyPose(out, ka);
        else if (t > kHigh)
          CopyPose(out, kb);
        else
          GfxKeyframeBlend(out, ka, kb, t);
      } else if (ka) {
        CopyPose(out, ka);
      } else if (kb) {
        CopyPose(out, kb);
      }
    }
    return Answer(m_pInterpolator);
  }
  if (a || b) {
    CopyMask(m_au32ActiveBoneMask, a ? maskA : maskB);
    if (outMask) CopyMask(outMask, m_au32ActiveBoneMask);
    return Answer(a ? a : b);
  }
  return Answer(nullptr);
}

void CKBlenderController::UniteSpheres(float* out, const float* a, const float* b) {
  const float dx = b[0] - a[0];
  const float dy = b[1] - a[1];
  const float dz = b[2] - a[2];
  const float d2 = dx * dx + dy * dy + dz * dz;
  const float dr = a[3] - b[3];
  // The centres are no farther apart than the radii differ, so the larger sphere already contains
  // the other. This also catches equal centres, so the division by d below never sees zero.
  if (dr * dr >= d2) {
    std::memmove(out, dr < 0.0f ? b : a, 4 * sizeof(float));
    return;
  }
  const float d = std::sqrt(d2);
  // s is how far the new centre lies from a towards b. Radius 1 at x = 0 and radius 2 at x = 5
  // give s = 3 / 5 = 0.6, centre 3 and radius 4, which spans -1 to 7.
  const float s = ((d - a[3] + b[3]) * 0.5f) / d;
  const float radius = (d + a[3] + b[3]) * 0.5f;
  out[0] = a[0] + dx * s;
  out[1] = a[1] + dy * s;
  out[2] = a[2] + dz * s;
  out[3] = radius;
}

const float* CKBlenderController::GetLocalSphere() {
  // The side tests below read the active flags, which are only valid once refreshed for this
  // frame.
  if (IsRefreshStale()) RefreshState();
  if (!IsActive()) return nullptr;
  if (m_u32Flags & kAnmPoseHeld) return m_afLocalSphere;
  const float* a = SideAContributes() ? m_pSideA->GetLocalSphere() : nullptr;
  const float* b = SideBContributes() ? m_pSideB->GetLocalSphere() : nullptr;
  if (a && b) {
    float united[4];
    UniteSpheres(united, a, b);
    std::memcpy(m_afLocalSphere, united, sizeof(united));
  } else if (a || b) {
    std::memcpy(m_afLocalSphere, a ? a : b, sizeof(m_afLocalSphere));
  } else {
    return nullptr;
  }
  return m_afLocalSphere;
}

// ---------------------------------------------------------------------------
// CKBlendDriver

void CKBlendDriver::Init(CKBlenderController* blender) {
  m_pBlender = blender;
  m_fDuration = 0.0f;
  m_fRemaining = 0.0f;
  m_i32TargetSide = 0;
  m_u32Mode = kModeNone;
}

void CKBlendDriver::Clear() { m_pBlender = nullptr; }

CKAnmKeyFrameController* CKBlendDriver::GetSideController(std::int32_t side) const {
  CKAnmController* controller = m_pBlender ? m_pBlender->GetSide(side) : nullptr;
  // A side may be another blender, which has no time or animation to set; callers then skip that
  // side.
  if (!controller || !controller->IsKindOf(CKAnmKeyFrameController::kTypeId)) return nullptr;
  return static_cast<CKAnmKeyFrameController*>(controller);
}

// Advances the fade by dt. Returns true only while a kModeCrossFadePlaying fade is running, not
// for fades from a frozen pose.
bool CKBlendDriver::Update(float dt) {
  if (m_u32Mode == kModeNone) return false;
  if (m_fRemaining > 0.0f) {
    m_fRemaining = m_fRemaining - dt > 0.0f ? m_fRemaining - dt : 0.0f;
    const float ratio = m_fDuration > 0.0f ? m_fRemaining / m_fDuration : 0.0f;
    // The ratio is what is left of the outgoing side. With duration 0.5 and 0.4 left it is 0.8, so
    // weight B is 0.2 when fading to side 1 and 0.8 when fading to side 0.
    if (m_pBlender) m_pBlender->SetWeightB(m_i32TargetSide == 0 ? ratio : 1.0f - ratio);
    if (m_u32Mode == kModeCrossFadePlaying) {
      if (CKAnmKeyFrameController* fading = GetSideController(1 - m_i32TargetSide)) fading->AddTime(dt);
      return true;
    }
    return false;
  }
  // Reached on the call after the remaining time hit zero, or at once for a zero duration. Only
  // now is the mode cleared and the outgoing side's held pose released.
  m_u32Mode = kModeNone;
  if (m_pBlender) {
    m_pBlender->SetWeightB(m_i32TargetSide == 1 ? 1.0f : 0.0f);
    if (CKAnmController* fading = m_pBlender->GetSide(1 - m_i32TargetSide)) fading->ReleaseHeldPose();
  }
  return false;
}

std::int32_t CKBlendDriver::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  return stream->WriteObjectRef(m_pBlender) >= 4 ? 1 : 0;
}

std::int32_t CKBlendDriver::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (stream->ReadObjectRef(&m_pBlender) < 4) {
    PC_LOG(Warn, kAnimLog, "blend driver: the stream ends in its blender (offset %d)", stream->Tell());
    return 0;
  }
  m_i32TargetSide = 0;
  m_u32Mode = kModeNone;
  m_fDuration = 0.0f;
  m_fRemaining = 0.0f;
  if (m_pBlender) m_pBlender->SetWeightB(0.0f);
  return 1;
}

std::uint32_t CKBlendDriver::StartBlend(std::uint32_t mode, float duration) {
  const float w = m_pBlender ? m_pBlender->GetWeightB() : 0.0f;
  // In the middle of a fade the visible pose is a mix that neither side holds alone, so a new fade
  // must start from a frozen copy whatever mode was asked for.
  if (w > kLow && w < kHigh) mode = kModeCrossFade;
  // A second start with the same duration before the first moved (two
  // requests in one frame) switches nothing.
  const bool sameStart = m_fRemaining == duration && duration != 0.0f && m_u32Mode != kModeNone;
  if (!sameStart) {
    if (mode != kModeCrossFadePlaying) {
      // The target side has not been switched yet, so this is the outgoing side. It freezes the
      // blender's current pose and becomes the side that fades out.
      CKAnmController* target = m_pBlender ? m_pBlender->GetSide(m_i32TargetSide) : nullptr;
      if (!target || !target->AdoptPose(m_pBlender, nullptr)) mode = kModeNone;
    }
    m_i32TargetSide ^= 1;
  }
  m_u32Mode = mode;
  m_fDuration = duration;
  m_fRemaining = duration;
  // With nothing to fade from, the weight jumps straight to the new target side.
  if (mode == kModeNone && m_pBlender) m_pBlender->SetWeightB(m_i32TargetSide == 1 ? 1.0f : 0.0f);
  return mode;
}

std::uint32_t CKBlendDriver::BlendTo(GfxAnimation* animation, std::uint32_t mode, float duration, float startTime) {
  // StartBlend must come first: it switches the target side, and the animation belongs on the new
  // one. The returned mode can differ from the requested one.
  const std::uint32_t inForce = StartBlend(mode, duration);
  if (CKAnmKeyFrameController* target = GetSideController(m_i32TargetSide)) target->SetAnimation(animation, startTime);
  return inForce;
}

void CKBlendDriver::SetBoth(GfxAnimation* animationA, GfxAnimation* animationB, float timeA, float timeB,
                            float weight) {
  if (CKAnmKeyFrameController* a = GetSideController(0)) a->SetAnimation(animationA, timeA);
  if (CKAnmKeyFrameController* b = GetSideController(1)) b->SetAnimation(animationB, timeB);
  // Stops a running fade, so Update leaves the weight given here alone.
  m_u32Mode = kModeNone;
  if (m_pBlender) m_pBlender->SetWeightB(weight);
  m_i32TargetSide = 0;
}

bool CKBlendDriver::AnimationEndsWithin(std::int32_t side, float step) const {
  return CAnimatedNode::ControllerEndsWithin(GetSideController(side), step);
}
