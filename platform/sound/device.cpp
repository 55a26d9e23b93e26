/*
 * Implements the sound device, its primary buffer with the listener on it, and the free functions
 * that create devices, query them and step them by hand. A device and its buffers hold one
 * DeviceCore by shared pointer, so the mixer, backend, primary format and listener outlast the
 * device while a buffer still refers to them. Creation copies the test options into the core, then
 * chooses and opens an output backend, which a rate change or the loss of the SDL card can later
 * replace. The backend is swapped under backendLock; the format, listener and cooperative level
 * change under stateLock. Test options affect devices created after they are set.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/os/log.h"
#include "platform/os/system.h"
#include "platform/sound/detail/buffer.h"
#include "platform/sound/detail/mixer.h"
#include "platform/sound/dsound.h"
#include "platform/sound/dsound_test.h"

namespace dsound {

// A bytewise compare is enough because a GUID has no padding: 4 + 2 + 2 + 8 = 16 bytes.
bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

namespace detail {
namespace {

constexpr GUID kDefaultPlayback = {0xDEF00000, 0x9C6D, 0x47ED, {0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03}};
constexpr GUID kDefaultVoicePlayback = {0xDEF00002, 0x9C6D, 0x47ED, {0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03}};

// Guards g_options. Device creation copies the options under this lock and drops it before
// building the device, so opening a backend never happens with it held.
std::mutex g_optionsLock;
TestBackendOptions g_options;

bool FiniteVector(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

// The listener a new device starts with: at the origin, at rest, facing +z with +y up, and all
// factors 1. dwSize is filled in so that a structure returned by GetAllParameters can be passed
// straight back to SetAllParameters.
DS3DLISTENER DefaultListener() {
  DS3DLISTENER l{};
  l.dwSize = sizeof(DS3DLISTENER);
  l.vOrientFront = {0.0f, 0.0f, 1.0f};
  l.vOrientTop = {0.0f, 1.0f, 0.0f};
  l.flDistanceFactor = 1.0f;
  l.flRolloffFactor = 1.0f;
  l.flDopplerFactor = 1.0f;
  return l;
}

// Platform thread: the SDL card went away; the device goes on without sound.
void SwitchToNull(void* opaque) {
  auto* core = static_cast<DeviceCore*>(opaque);
  std::lock_guard<std::mutex> guard(core->backendLock);
  // The notice may find that the backend has already been replaced, for instance by the null
  // output after a failed reopen. Then there is no SDL output left to switch away from.
  if (!core->backend || core->backend->Kind() != SoundBackend::Sdl) return;
  PC_LOG(Warn, "sound", "the sound device was removed; continuing without sound output");
  const std::uint32_t rate = core->mixer->Rate();
  core->backend->Close();
  // The null output follows the counter and opens at the rate the mixer already had, so playback
  // positions keep moving although nothing is heard. Assigning it destroys the closed SDL backend.
  core->backend = CreateNullBackend(core->mixer, true);
  core->backend->Open(rate);
}

// Opens the backend of a new device at `rate` (a table: capture, sdl, null).
void OpenBackend(DeviceCore& core, std::uint32_t rate) {
  // The caller holds backendLock. An explicit choice in the options is used as it stands; the
  // environment is consulted only for Automatic, which also forces following the counter, since
  // nobody is expected to step such a device by hand.
  const TestBackendOptions& o = core.options;
  SoundBackend kind = o.backend;
  bool follow = o.followCounter;
  std::string path = o.capturePath;
  if (kind == SoundBackend::Automatic) {
    follow = true;
    const char* capture = std::getenv("PLAYCORE_AUDIO_CAPTURE");
    // A variable that is set but empty counts as unset, so the choice falls through to SDL or
    // null.
    if (capture && *capture) {
      kind = SoundBackend::Capture;
      path = capture;
    } else {
      kind = os::GetBackend() == os::Backend::Sdl ? SoundBackend::Sdl : SoundBackend::Null;
    }
  }
  if (kind == SoundBackend::Sdl) {
    core.backend = CreateSdlBackend(core.mixer, &SwitchToNull, &core);
    // If this fails, the backend stays assigned for a moment and is destroyed when the null one
    // replaces it below. The replacement follows the counter only if `follow` says so, so an
    // explicit SDL choice keeps the option's setting.
    if (core.backend->Open(rate)) return;
    PC_LOG(Warn, "sound", "no SDL sound device; using the null output");
    kind = SoundBackend::Null;
  }
  core.backend = kind == SoundBackend::Capture ? CreateCaptureBackend(core.mixer, path, follow)
                                               : CreateNullBackend(core.mixer, follow);
  core.backend->Open(rate);
}

// The primary buffer hands out no sample memory; it is a control surface over the shared core.
// Format and listener live in the core, so several primary buffers of one device see the same
// values, while volume, pan and the playing flag belong to each object. Methods that touch the
// device first check that it is still alive.
class PrimaryBuffer final : public IDirectSoundBuffer, public IDirectSound3DListener, public IKsPropertySet {
 public:
  PrimaryBuffer(std::shared_ptr<DeviceCore> core, DWORD flags)
      : m_core(std::move(core)), m_flags(flags), m_properties(m_core) {}

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // IUnknown is inherited three times, once through each interface, so a plain conversion would
    // be ambiguous. The IDirectSoundBuffer base serves as the object's identity, and each branch
    // must cast to the exact interface asked for because the caller gets an untyped pointer.
    if (iid == IID_IUnknown || iid == IID_IDirectSoundBuffer)
      *object = static_cast<IDirectSoundBuffer*>(this);
    else if (iid == IID_IDirectSound3DListener && (m_flags & DSBCAPS_CTRL3D))
      *object = static_cast<IDirectSound3DListener*>(this);
    else if (iid == IID_IKsPropertySet)
      *object = static_cast<IKsPropertySet*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return m_refs.fetch_add(1) + 1; }
  ULONG Release() override {
    // fetch_sub returns the count before the decrement, so exactly one caller sees zero and
    // deletes. The object must not be touched after that, hence the local copy.
    const ULONG left = m_refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetCaps(DWORD* flags, DWORD* bufferBytes) override {
    if (!Usable()) return DSERR_INVALIDCALL;
    if (!flags && !bufferBytes) return DSERR_INVALIDPARAM;
    if (flags) *flags = m_flags | DSBCAPS_LOCSOFTWARE;
    // One device period in bytes at 4 bytes per 16-bit stereo frame: 512 frames give 2048.
    if (bufferBytes) *bufferBytes = m_core->mixer->PeriodFrames() * 4;
    return DS_OK;
  }
  HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
    if (!Usable()) return DSERR_INVALIDCALL;
    if (!play && !write) return DSERR_INVALIDPARAM;
    if (play) *play = 0;
    if (write) *write = 0;
    return DS_OK;
  }
  HRESULT GetFormat(WAVEFORMATEX* format, DWORD sizeAllocated, DWORD* sizeWritten) override {
    if (!Usable()) return DSERR_INVALIDCALL;
    // A null format with a non-null sizeWritten is a valid size query. When a format is wanted,
    // sizeAllocated must hold a whole WAVEFORMATEX; nothing is written in part.
    if (!format && !sizeWritten) return DSERR_INVALIDPARAM;
    if (format) {
      if (sizeAllocated < sizeof(WAVEFORMATEX)) return DSERR_INVALIDPARAM;
      std::lock_guard<std::mutex> guard(m_core->stateLock);
      *format = m_core->primaryFormat;
    }
    if (sizeWritten) *sizeWritten = sizeof(WAVEFORMATEX);
    return DS_OK;
  }
  HRESULT GetVolume(LONG* volume) override { return GetControl(m_volume, volume); }
  HRESULT GetPan(LONG* pan) override { return GetControl(m_pan, pan); }
  // CreateSoundBuffer accepts no frequency flag for a primary buffer, so on a live device this
  // control is reported as unavailable.
  HRESULT GetFrequency(DWORD*) override { return Usable() ? DSERR_CONTROLUNAVAIL : DSERR_INVALIDCALL; }
  HRESULT GetStatus(DWORD* status) override {
    if (!Usable()) return DSERR_INVALIDCALL;
    if (!status) return DSERR_INVALIDPARAM;
    *status = m_playing.load() ? DSBSTATUS_PLAYING | DSBSTATUS_LOOPING : 0;
    return DS_OK;
  }
  HRESULT Initialize(IDirectSound8*, const DSBUFFERDESC*) override { return DSERR_ALLOCATED; }
  // The mix is the device's own: the primary buffer is never written directly.
  HRESULT Lock(DWORD, DWORD, void**, DWORD*, void**, DWORD*, DWORD) override {
    return Usable() ? DSERR_PRIOLEVELNEEDED : DSERR_INVALIDCALL;
  }
  HRESULT Unlock(void*, DWORD, void*, DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT Play(DWORD reserved, DWORD, DWORD flags) override {
    // The primary buffer plays only as a loop, so a call without DSBPLAY_LOOPING is refused and
    // the playing flag keeps its value.
    if (!Usable() || reserved != 0 || !(flags & DSBPLAY_LOOPING)) return DSERR_INVALIDCALL;
    m_playing.store(true);
    return DS_OK;
  }
  HRESULT Stop() override {
    if (!Usable()) return DSERR_INVALIDCALL;
    m_playing.store(false);
    return DS_OK;
  }
  HRESULT SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT SetFormat(const WAVEFORMATEX* format) override {
    if (!Usable()) return DSERR_INVALIDCALL;
    if (!format) return DSERR_INVALIDPARAM;
    const TestBackendOptions& o = m_core->options;
    // Stays 0 unless the sample rate really changes, and 0 means the output is left running. Going
    // from 22050 to 44100 Hz sets it to 44100 and reopens; changing only the bits or channels does
    // not.
    std::uint32_t rate = 0;
    {
      // This block ends before backendLock is taken, so the two locks are not held together here.
      // Keep it that way: opening a backend can take long, and the listener setters wait on
      // stateLock.
      std::lock_guard<std::mutex> guard(m_core->stateLock);
      // The level starts at 0, so the format cannot be changed until SetCooperativeLevel has
      // stored at least DSSCL_PRIORITY.
      if (m_core->cooperativeLevel < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
      if (!IsSupportedPcm(*format) || (o.refuse16BitPrimary && format->wBitsPerSample == 16) ||
          (o.refuse8BitPrimary && format->wBitsPerSample == 8)) {
        PC_LOG(Info, "sound", "primary format refused: %u channels, %u bits, %u Hz", format->nChannels,
               format->wBitsPerSample, format->nSamplesPerSec);
        return DSERR_BADFORMAT;
      }
      if (m_core->primaryFormat.nSamplesPerSec != format->nSamplesPerSec) rate = format->nSamplesPerSec;
      m_core->primaryFormat = *format;
      // GetFormat returns a bare WAVEFORMATEX, so the stored copy must not announce extra bytes
      // behind it.
      m_core->primaryFormat.cbSize = 0;
    }
    // The output always runs 16-bit stereo at the primary rate.
    if (rate) {
      std::lock_guard<std::mutex> guard(m_core->backendLock);
      // Open is called on the existing backend to move it to the new rate. On failure a null
      // backend takes its place and the call still succeeds, because the format itself has already
      // been accepted and stored.
      if (m_core->backend && !m_core->backend->Open(rate)) {
        PC_LOG(Warn, "sound", "output could not reopen at %u Hz; using the null output", rate);
        m_core->backend = CreateNullBackend(m_core->mixer, true);
        m_core->backend->Open(rate);
      }
    }
    return DS_OK;
  }
  HRESULT SetVolume(LONG volume) override {
    // The range is tested first, but a dead device still answers invalid-call rather than
    // invalid-parameter. SetPan follows the same pattern.
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return Usable() ? DSERR_INVALIDPARAM : DSERR_INVALIDCALL;
    return SetControl(m_volume, volume, DSBCAPS_CTRLVOLUME);
  }
  HRESULT SetPan(LONG pan) override {
    if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return Usable() ? DSERR_INVALIDPARAM : DSERR_INVALIDCALL;
    return SetControl(m_pan, pan, DSBCAPS_CTRLPAN);
  }
  HRESULT SetFrequency(DWORD) override { return Usable() ? DSERR_CONTROLUNAVAIL : DSERR_INVALIDCALL; }
  HRESULT Restore() override { return Usable() ? DS_OK : DSERR_INVALIDCALL; }

  HRESULT GetAllParameters(DS3DLISTENER* p) override {
    if (!Usable()) return DSERR_INVALIDCALL;
    if (!p || p->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(m_core->stateLock);
    *p = m_core->listener;
    return DS_OK;
  }
  HRESULT SetAllParameters(const DS3DLISTENER* p, DWORD apply) override {
    // The whole structure is checked before anything is stored, so one bad field leaves the
    // listener unchanged. The size check also keeps the stored dwSize correct, since the structure
    // is copied whole.
    if (!p || p->dwSize != sizeof(DS3DLISTENER) ||
        !FiniteVector(p->vPosition.x, p->vPosition.y, p->vPosition.z) ||
        !FiniteVector(p->vVelocity.x, p->vVelocity.y, p->vVelocity.z) ||
        !FiniteVector(p->vOrientFront.x, p->vOrientFront.y, p->vOrientFront.z) ||
        !FiniteVector(p->vOrientTop.x, p->vOrientTop.y, p->vOrientTop.z) || !ValidFactors(*p))
      return Usable() ? DSERR_INVALIDPARAM : DSERR_INVALIDCALL;
    return Change(apply, [&](DS3DLISTENER& l) { l = *p; });
  }
  HRESULT SetDistanceFactor(float f, DWORD apply) override {
    if (!std::isfinite(f) || f <= 0.0f) return DSERR_INVALIDPARAM;
    return Change(apply, [&](DS3DLISTENER& l) { l.flDistanceFactor = f; });
  }
  HRESULT SetDopplerFactor(float f, DWORD apply) override {
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too. SetRolloffFactor does the same.
    if (!(f >= 0.0f && f <= 10.0f)) return DSERR_INVALIDPARAM;
    return Change(apply, [&](DS3DLISTENER& l) { l.flDopplerFactor = f; });
  }
  HRESULT SetOrientation(float fx, float fy, float fz, float tx, float ty, float tz, DWORD apply) override {
    if (!FiniteVector(fx, fy, fz) || !FiniteVector(tx, ty, tz)) return DSERR_INVALIDPARAM;
    return Change(apply, [&](DS3DLISTENER& l) {
      l.vOrientFront = {fx, fy, fz};
      l.vOrientTop = {tx, ty, tz};
    });
  }
  HRESULT SetPosition(float x, float y, float z, DWORD apply) override {
    if (!FiniteVector(x, y, z)) return DSERR_INVALIDPARAM;
    return Change(apply, [&](DS3DLISTENER& l) { l.vPosition = {x, y, z}; });
  }
  HRESULT SetRolloffFactor(float f, DWORD apply) override {
    if (!(f >= 0.0f && f <= 10.0f)) return DSERR_INVALIDPARAM;
    return Change(apply, [&](DS3DLISTENER& l) { l.flRolloffFactor = f; });
  }
  HRESULT SetVelocity(float x, float y, float z, DWORD apply) override {
    if (!FiniteVector(x, y, z)) return DSERR_INVALIDPARAM;
    return Change(apply, [&](DS3DLISTENER& l) { l.vVelocity = {x, y, z}; });
  }
  // Deferred settings are stored at once: nothing is rendered from them.
  HRESULT CommitDeferredSettings() override { return Usable() ? DS_OK : DSERR_INVALIDCALL; }

  // The instance arguments are dropped; the property set object sees only the set, the id and the
  // data.
  HRESULT Get(const GUID& set, ULONG id, void*, ULONG, void* data, ULONG length, ULONG* returned) override {
    return Usable() ? m_properties.Get(set, id, data, length, returned) : DSERR_INVALIDCALL;
  }
  HRESULT Set(const GUID& set, ULONG id, void*, ULONG, void* data, ULONG length) override {
    return Usable() ? m_properties.Set(set, id, data, length) : DSERR_INVALIDCALL;
  }
  HRESULT QuerySupport(const GUID& set, ULONG id, ULONG* support) override {
    return Usable() ? m_properties.QuerySupport(set, id, support) : DSERR_INVALIDCALL;
  }

 private:
  // Private, so the object can only live on the heap and end through Release.
  ~PrimaryBuffer() override = default;
  bool Usable() const { return m_core->mixer->Alive(); }
  static bool ValidFactors(const DS3DLISTENER& p) {
    // The distance factor has no upper bound and needs the explicit finite test. The other two are
    // bounded by 10, which already excludes infinity, and NaN fails their comparisons.
    return std::isfinite(p.flDistanceFactor) && p.flDistanceFactor > 0.0f && p.flRolloffFactor >= 0.0f &&
           p.flRolloffFactor <= 10.0f && p.flDopplerFactor >= 0.0f && p.flDopplerFactor <= 10.0f;
  }
  // Common path of the listener setters: callers validate the values, this checks the device and
  // the apply mode, then runs the change under stateLock. Fields set together, such as the front
  // and top vectors, are therefore never read half updated.
  template <typename F>
  HRESULT Change(DWORD apply, F&& change) {
    if (!Usable()) return DSERR_INVALIDCALL;
    if (apply != DS3D_IMMEDIATE && apply != DS3D_DEFERRED) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(m_core->stateLock);
    change(m_core->listener);
    return DS_OK;
  }
  HRESULT GetControl(const std::atomic<LONG>& control, LONG* value) const {
    if (!Usable()) return DSERR_INVALIDCALL;
    if (!value) return DSERR_INVALIDPARAM;
    *value = control.load();
    return DS_OK;
  }
  // Stores a value the caller has range-checked, provided the buffer was created with the matching
  // control flag. Reading through GetControl needs no such flag.
  HRESULT SetControl(std::atomic<LONG>& control, LONG value, DWORD flag) {
    if (!Usable()) return DSERR_INVALIDCALL;
    if (!(m_flags & flag)) return DSERR_CONTROLUNAVAIL;
    control.store(value);
    return DS_OK;
  }

  // Must stay declared before m_properties, which is constructed from it; members are initialised
  // in declaration order.
  const std::shared_ptr<DeviceCore> m_core;
  const DWORD m_flags;
  std::atomic<ULONG> m_refs{1};
  std::atomic<LONG> m_volume{0};
  std::atomic<LONG> m_pan{0};
  std::atomic<bool> m_playing{false};
  PropertySet m_properties;
};

// The device object itself is thin: what buffers need is in the core, and only the reference count
// and speaker configuration live here. Release at zero runs the destructor, which silences the
// device while buffers may keep the core.
class Device final : public IDirectSound8 {
 public:
  explicit Device(const TestBackendOptions& options) : m_core(std::make_shared<DeviceCore>()) {
    m_core->options = options;
    m_core->listener = DefaultListener();
    // Held while opening because SwitchToNull, the SDL backend's removal callback, takes the same
    // lock and so cannot replace a backend that is still being set up. Options and listener are
    // filled in first, as OpenBackend reads the options.
    std::lock_guard<std::mutex> guard(m_core->backendLock);
    OpenBackend(*m_core, m_core->primaryFormat.nSamplesPerSec);
  }

  // The reference is good only while the device lives, so callers must hold a device reference for
  // the whole call.
  DeviceCore& Core() { return *m_core; }

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IDirectSound8)) return E_NOINTERFACE;
    *object = static_cast<IDirectSound8*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return m_refs.fetch_add(1) + 1; }
  ULONG Release() override {
    const ULONG left = m_refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, IUnknown* outer) override {
    if (!desc || !buffer || outer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
      constexpr DWORD allowed = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN |
                                DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE;
      // A primary buffer takes its format from the device, so the description must carry neither a
      // size nor a format, and a flag outside the allowed set refuses the request.
      if (desc->dwSize != sizeof(DSBUFFERDESC) || desc->dwBufferBytes != 0 || desc->lpwfxFormat ||
          (desc->dwFlags & ~allowed))
        return DSERR_INVALIDPARAM;
      *buffer = new PrimaryBuffer(m_core, desc->dwFlags);
      return DS_OK;
    }
    HRESULT result = DS_OK;
    *buffer = SecondaryBuffer::Create(m_core, *desc, &result);
    return result;
  }

  HRESULT GetCaps(DSCAPS* caps) override {
    if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
    // The test options decide this count; it is reported as both the maximum and the free number,
    // so it does not drop as buffers are created.
    const DWORD hardware = m_core->options.hardwareBuffers;
    *caps = DSCAPS{};
    caps->dwSize = sizeof(DSCAPS);
    caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                    DSCAPS_CONTINUOUSRATE | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO |
                    DSCAPS_SECONDARY8BIT | DSCAPS_SECONDARY16BIT;
    caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
    caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
    caps->dwPrimaryBuffers = 1;
    caps->dwMaxHwMixingAllBuffers = caps->dwMaxHwMixingStaticBuffers = hardware;
    caps->dwMaxHwMixingStreamingBuffers = hardware;
    caps->dwFreeHwMixingAllBuffers = caps->dwFreeHwMixingStaticBuffers = hardware;
    caps->dwFreeHwMixingStreamingBuffers = hardware;
    caps->dwMaxHw3DAllBuffers = caps->dwMaxHw3DStaticBuffers = caps->dwMaxHw3DStreamingBuffers = hardware;
    caps->dwFreeHw3DAllBuffers = caps->dwFreeHw3DStaticBuffers = caps->dwFreeHw3DStreamingBuffers = hardware;
    return DS_OK;
  }

  HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) override {
    if (!original || !duplicate) return DSERR_INVALIDPARAM;
    *duplicate = nullptr;
    void* secondary = nullptr;
    // Only our own secondary buffers answer IDirectSoundBuffer8; the primary cannot be duplicated.
    if (FAILED(original->QueryInterface(IID_IDirectSoundBuffer8, &secondary))) return DSERR_INVALIDCALL;
    auto* source = static_cast<SecondaryBuffer*>(static_cast<IDirectSoundBuffer*>(secondary));
    *duplicate = source->Duplicate();
    source->Release();
    return DS_OK;
  }

  HRESULT SetCooperativeLevel(HWND, DWORD level) override {
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(m_core->stateLock);
    m_core->cooperativeLevel = level;
    return DS_OK;
  }

  HRESULT Compact() override { return DS_OK; }

  HRESULT GetSpeakerConfig(DWORD* config) override {
    if (!config) return DSERR_INVALIDPARAM;
    *config = m_speakerConfig.load();
    return DS_OK;
  }

  HRESULT SetSpeakerConfig(DWORD config) override {
    // Only the configuration part is range-checked, but the whole value is stored, so geometry
    // bits packed beside it come back from GetSpeakerConfig.
    if (DSSPEAKER_CONFIG(config) > DSSPEAKER_7POINT1) return DSERR_INVALIDPARAM;
    m_speakerConfig.store(config);
    return DS_OK;
  }

  HRESULT Initialize(const GUID*) override { return DSERR_ALLOCATED; }
  HRESULT VerifyCertification(DWORD* certified) override {
    if (!certified) return DSERR_INVALIDPARAM;
    *certified = 1;  // DS_CERTIFIED
    return DS_OK;
  }

 private:
  ~Device() override {
    // Buffers may outlive the device: they answer invalid-call from here on.
    m_core->mixer->Kill();
    // The kill comes first so that buffer calls are refused before the output stops. The lock then
    // waits for a running SwitchToNull or reopen to finish, so Close acts on the current backend.
    std::lock_guard<std::mutex> guard(m_core->backendLock);
    if (m_core->backend) m_core->backend->Close();
  }

  std::shared_ptr<DeviceCore> m_core;
  std::atomic<ULONG> m_refs{1};
  std::atomic<DWORD> m_speakerConfig{DSSPEAKER_STEREO};
};

// An unchecked downcast: the pointer must come from one of the two creation functions below.
Device* AsDevice(IDirectSound8* device) { return static_cast<Device*>(device); }

}  // namespace
}  // namespace detail

// Null and the two default GUIDs all lead to the same kind of device; another GUID gives
// DSERR_NODRIVER with `*out` null. The caller owns the single reference the new device starts
// with.
HRESULT DirectSoundCreate8(const GUID* device, IDirectSound8** out, IUnknown* outer) {
  if (!out || outer) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (device && !(*device == detail::kDefaultPlayback || *device == detail::kDefaultVoicePlayback)) {
    PC_LOG(Warn, "sound", "DirectSoundCreate8: no device with that GUID");
    return DSERR_NODRIVER;
  }
  TestBackendOptions options;
  {
    std::lock_guard<std::mutex> guard(detail::g_optionsLock);
    options = detail::g_options;
  }
  *out = new detail::Device(options);
  return DS_OK;
}

HRESULT DirectSoundCreateWithoutWindow(IDirectSound8** out) {
  if (!out) return DSERR_INVALIDPARAM;
  TestBackendOptions options;
  {
    std::lock_guard<std::mutex> guard(detail::g_optionsLock);
    options = detail::g_options;
  }
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  // With a capture path set, the choice stays Automatic and OpenBackend picks capture without
  // asking for the window backend. Otherwise it is settled here, before OpenBackend could ask.
  if (options.backend == SoundBackend::Automatic && !set("PLAYCORE_AUDIO_CAPTURE")) {
    const char* platform = std::getenv("PLAYCORE_PLATFORM");
    const bool headless = platform && std::strcmp(platform, "headless") == 0;
    // "headless" wins over a display: with DISPLAY=:0 and PLAYCORE_PLATFORM=headless the result is
    // Null, while DISPLAY=:0 alone gives Sdl.
    options.backend = !headless && (set("DISPLAY") || set("WAYLAND_DISPLAY")) ? SoundBackend::Sdl : SoundBackend::Null;
    // OpenBackend turns following on only for Automatic, which has just been replaced by a
    // concrete kind, so it must be set here.
    options.followCounter = true;
  }
  *out = new detail::Device(options);
  return DS_OK;
}

void SetTestBackendOptions(const TestBackendOptions& options) {
  std::lock_guard<std::mutex> guard(detail::g_optionsLock);
  detail::g_options = options;
}

SoundBackend GetDeviceBackend(IDirectSound8* device) {
  if (!device) return SoundBackend::Null;
  detail::DeviceCore& core = detail::AsDevice(device)->Core();
  // The backend can be swapped from the platform thread, so its pointer is read under the lock.
  // The period and rate queries below read atomics in the mixer and need none.
  std::lock_guard<std::mutex> guard(core.backendLock);
  return core.backend ? core.backend->Kind() : SoundBackend::Null;
}

std::uint32_t GetDevicePeriodFrames(IDirectSound8* device) {
  return device ? detail::AsDevice(device)->Core().mixer->PeriodFrames() : 0;
}

std::uint32_t GetDeviceRate(IDirectSound8* device) {
  return device ? detail::AsDevice(device)->Core().mixer->Rate() : 0;
}

bool StepByHand(IDirectSound8* device) {
  if (!device) return false;
  detail::DeviceCore& core = detail::AsDevice(device)->Core();
  std::lock_guard<std::mutex> guard(core.backendLock);
  return core.backend && core.backend->StepByHand();
}

// Renders on the calling thread with backendLock held, so the backend cannot be replaced midway.
// False means there is no device or the backend cannot be stepped, as with SDL.
bool Advance(IDirectSound8* device, std::uint32_t frames) {
  if (!device) return false;
  detail::DeviceCore& core = detail::AsDevice(device)->Core();
  std::lock_guard<std::mutex> guard(core.backendLock);
  return core.backend && core.backend->Advance(frames);
}

// Returns a copy of the samples; a backend that records nothing gives an empty vector.
std::vector<std::int16_t> GetCapturedSamples(IDirectSound8* device) {
  if (!device) return {};
  detail::DeviceCore& core = detail::AsDevice(device)->Core();
  std::lock_guard<std::mutex> guard(core.backendLock);
  return core.backend ? core.backend->Captured() : std::vector<std::int16_t>{};
}

std::vector<PropertyRecord> TakePropertyRecords(IDirectSound8* device) {
  if (!device) return {};
  detail::DeviceCore& core = detail::AsDevice(device)->Core();
  std::lock_guard<std::mutex> guard(core.recordLock);
  std::vector<PropertyRecord> taken;
  // Swapping with an empty vector hands over the records and clears the list in one step under the
  // lock, so each record is returned once and a second call sees only newer ones.
  taken.swap(core.records);
  return taken;
}

}  // namespace dsound
