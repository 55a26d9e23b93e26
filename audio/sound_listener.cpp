/*
 * Moves the engine's listener along with the camera or a chosen object, and keeps the reverb
 * settings of the output effect. Each Update takes the position and orientation from their
 * sources, derives a velocity from the position of the previous Update, writes all of it into the
 * engine listener's body and marks the fields as changed. The factors it writes come from the
 * level record. An object used as a source must be given back through ReleaseObject before it
 * dies, since the listener keeps a bare pointer to it. The output effect loads its reverb record
 * and hands itself to the manager's output when the apply message comes.
 */
#include "audio/sound_listener.h"

#include <cstring>

#include "audio/aud/listener.h"
#include "audio/aud/object_model.h"
#include "audio/aud/output.h"
#include "audio/sound_axes.h"
#include "audio/sound_manager.h"
#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/runtime/utils.h"
#include "core/objects/yellow_pages.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"
#include "render/viewport.h"

namespace {

constexpr const char* kListenerLog = "sound";
// Stands in for a step of zero, which the velocity would otherwise divide by.
constexpr float kListenerDefaultStep = 1.0f / 60.0f;

CKMatrix ListenerIdentityMatrix() {
  CKMatrix m{};
  GfxMatrixSetIdentityRows(&m);
  m.type = kGfxMatrixIdentityType;
  return m;
}
const CKMatrix kListenerIdentity = ListenerIdentityMatrix();

}  // namespace

// Being noexcept, a null from here makes the new expression answer null without running the
// constructor.
void* CKSoundListener::operator new(std::size_t size) noexcept { return AllocMemory(size); }
void CKSoundListener::operator delete(void* block) { FreeMemory(block); }

CKSoundListener::CKSoundListener() {
  m_pEngineListener = AudListenerCreate(4, 0, 0);
  m_pMatrix = CKMatrix::Create();
  // The member matrix serves when none could be allocated, so the destructor must tell the two
  // apart and destroy just the allocated one.
  if (!m_pMatrix) m_pMatrix = &m_OwnMatrix;
}

CKSoundListener::~CKSoundListener() {
  // The output lets go of the listener first, so that it does not keep a pointer to a destroyed
  // instance.
  if (m_pOutput) AudOutputSetListener(m_pOutput, nullptr);
  if (m_pEngineListener) AudDestroyInstance(m_pEngineListener, nullptr, nullptr);
  if (m_pMatrix && m_pMatrix != &m_OwnMatrix) CKMatrix::Destroy(m_pMatrix);
}

bool CKSoundListener::LoadLevelRecord(CKStream* stream) {
  // The reads stop at the first failure, so a record cut off midway keeps the values already read.
  if (!stream->ReadValue(&m_fDoppler) || !stream->ReadValue(&m_fRolloff) || !stream->ReadValue(&m_fVelocityScale)) {
    PC_LOG(Warn, kListenerLog, "listener record cut off at offset %d", stream->Tell());
    return false;
  }
  return true;
}

// The camera node stays unknown until cameras exist: the camera source then
// answers the origin and the identity (logged once).
const CSGMovable* CKSoundListener::CameraNode() const {
  const CKViewport* viewport = g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr;
  const CSGMovable* node = viewport ? viewport->GetCameraNode() : nullptr;
  if (!node && !m_bNoCameraLogged) {
    PC_LOG(Info, kListenerLog, "no camera node: the listener stands at the origin");
    m_bNoCameraLogged = true;
  }
  return node;
}

void CKSoundListener::ReleaseObject(const CKObject* node) {
  if (node == nullptr) return;
  // Position and orientation are checked separately because one node may serve both. Source 0 is
  // the camera, so hearing goes on from there.
  if (m_pPositionObject != nullptr && static_cast<const CKObject*>(m_pPositionObject) == node) {
    m_pPositionObject = nullptr;
    m_u32PositionSource = 0;
  }
  if (m_pOrientationObject != nullptr && static_cast<const CKObject*>(m_pOrientationObject) == node) {
    m_pOrientationObject = nullptr;
    m_u32OrientationSource = 0;
  }
}

// Source 0 takes the camera, source 1 the object's world position, and another value, such as 2,
// gives the origin. The origin also answers when the camera is wanted but has no node.
CKVector3 CKSoundListener::GetPosition() const {
  // The object source without an object (given back, or never set) hears from the camera.
  const bool object = m_u32PositionSource == 1 && m_pPositionObject;
  if (m_u32PositionSource == 0 || (m_u32PositionSource == 1 && !object)) {
    if (const CSGMovable* node = CameraNode()) return *CKVector3::From(&node->GetModellingMatrix()->pos);
  } else if (object) {
    const CKMatrix* world = m_pPositionObject->GetWorldMatrix();
    return CKVector3(world->pos.x, world->pos.y, world->pos.z);
  }
  return CKVector3(0.0f, 0.0f, 0.0f);
}

const CKMatrix* CKSoundListener::GetOrientation() const {
  // Null here means there is no engine listener to turn; GetMatrix passes that null on to its
  // caller. A missing camera gives the identity instead.
  if (!m_pEngineListener) return nullptr;
  // Nothing sets the orientation object: without one the camera serves.
  if (m_u32OrientationSource == 1 && m_pOrientationObject) return m_pOrientationObject->GetModellingMatrix();
  const CSGMovable* camera = CameraNode();
  return camera ? camera->GetModellingMatrix() : &kListenerIdentity;
}

// Joins the orientation's axes with the listener's own position. The result belongs to the
// listener and is overwritten by the next call.
const CKMatrix* CKSoundListener::GetMatrix() {
  const CKMatrix* orientation = GetOrientation();
  if (!orientation || !m_pMatrix) return nullptr;
  *static_cast<GfxMatrix*>(m_pMatrix) = *orientation;
  const CKVector3 position = GetPosition();
  m_pMatrix->pos = position;
  // The copied type may still claim an identity matrix, which no longer holds once a position is
  // written in; code that trusts the flag could skip the translation.
  m_pMatrix->type &= ~kGfxMatrixIdentity;
  return m_pMatrix;
}

void CKSoundListener::Update(CKClock* frame) {
  // A missing clock and a step of zero are treated alike.
  float dt = frame ? frame->GetStep(1) : 0.0f;
  if (dt == 0.0f) dt = kListenerDefaultStep;
  const CKVector3 position = GetPosition();
  // Distance moved since the last Update, scaled and divided by the step: 0.5 units in 1/60 second
  // at scale 1 gives 30 units per second.
  const CKVector3 velocity((position.x - m_Previous.x) * m_fVelocityScale / dt,
                           (position.y - m_Previous.y) * m_fVelocityScale / dt,
                           (position.z - m_Previous.z) * m_fVelocityScale / dt);
  if (m_pEngineListener) {
    auto* body = static_cast<AudListenerBody*>(m_pEngineListener->m_pBody);
    body->m_fRolloffFactor = m_fRolloff;
    if (const CKMatrix* orientation = GetOrientation())
      AudListenerTurn(body, SoundToAudio(orientation->up), SoundToAudio(orientation->at));
    body->m_Position = SoundToAudio(position);
    body->m_fDopplerFactor = m_fDoppler;
    body->m_Velocity = SoundToAudio(velocity);
    // The bits are added to those already pending, so changes marked elsewhere are not lost.
    body->m_u32Changes |= kAudListenerRolloff | kAudListenerUp | kAudListenerAt | kAudListenerPosition |
                          kAudListenerDoppler | kAudListenerVelocity;
  }
  DebugPrintf("Listener: Pos %.3f %.3f %.3f Velocity %.3f %.3f%.3f", position.x, position.y, position.z, velocity.x,
              velocity.y, velocity.z);
  // Stored last, since the velocity above needs the old position, and also without an engine
  // listener, so the next velocity still spans a single Update.
  m_Velocity = velocity;
  m_Previous = position;
}

// ---- output effect ---------------------------------------------------------------------------------

CKSoundOutputEffect::~CKSoundOutputEffect() { ReleaseData(); }

void CKSoundOutputEffect::ReleaseData() {
  FreeMemory(m_pReverb);
  m_pReverb = nullptr;
}

std::int32_t CKSoundOutputEffect::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  // Answers 1 for a message it does not handle and 0 for the apply message, even when there is no
  // manager to apply it.
  if (messageId != kMessageApply) return 1;
  CKSoundManager* manager = g_pYellowPages ? g_pYellowPages->m_pSoundManager : nullptr;
  if (manager) manager->GetOutput()->ApplyEffect(this);
  return 0;
}

std::int32_t CKSoundOutputEffect::Reset(std::uint32_t mode) {
  if (mode == kModeLevel && g_pYellowPages && g_pYellowPages->m_pSavingManager)
    g_pYellowPages->m_pSavingManager->RegisterForSave(this, 0);
  return 1;
}

std::int32_t CKSoundOutputEffect::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // Without loaded settings a value-initialised set is written, so the record keeps the full
  // length that Load expects.
  const AudI3DL2Reverb r = m_pReverb ? *m_pReverb : AudI3DL2Reverb{};
  stream->WriteValue(m_u32Value);
  stream->WriteValue(r.lRoom);
  stream->WriteValue(r.lRoomHF);
  stream->WriteValue(r.flRoomRolloffFactor);
  stream->WriteValue(r.flDecayTime);
  stream->WriteValue(r.flDecayHFRatio);
  stream->WriteValue(r.lReflections);
  stream->WriteValue(r.flReflectionsDelay);
  stream->WriteValue(r.lReverb);
  stream->WriteValue(r.flReverbDelay);
  stream->WriteValue(r.flDiffusion);
  stream->WriteValue(r.flDensity);
  stream->WriteValue(r.flHFReference);
  return 1;
}

std::int32_t CKSoundOutputEffect::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // Read into a local first, so a record cut off midway leaves the previous reverb settings whole;
  // the value in front of them may already be replaced.
  AudI3DL2Reverb r{};
  const bool ok = stream->ReadValue(&m_u32Value) && stream->ReadValue(&r.lRoom) && stream->ReadValue(&r.lRoomHF) &&
                  stream->ReadValue(&r.flRoomRolloffFactor) && stream->ReadValue(&r.flDecayTime) &&
                  stream->ReadValue(&r.flDecayHFRatio) && stream->ReadValue(&r.lReflections) &&
                  stream->ReadValue(&r.flReflectionsDelay) && stream->ReadValue(&r.lReverb) &&
                  stream->ReadValue(&r.flReverbDelay) && stream->ReadValue(&r.flDiffusion) &&
                  stream->ReadValue(&r.flDensity) && stream->ReadValue(&r.flHFReference);
  if (!ok) {
    PC_LOG(Warn, kListenerLog, "output effect record cut off at offset %d", stream->Tell());
    return 0;
  }
  // The block is allocated by the first successful read and reused by later ones; ReleaseData
  // frees it.
  if (!m_pReverb) m_pReverb = static_cast<AudI3DL2Reverb*>(AllocMemory(sizeof(AudI3DL2Reverb)));
  if (!m_pReverb) return 0;
  *m_pReverb = r;
  return 1;
}
