/*
 * Implements DirectSound secondary buffers: PCM bytes that a caller fills through Lock and Unlock
 * and that MixInto resamples into a stereo sum. Each object registers with the device core's mixer
 * on construction and leaves it on destruction. Volume, pan, rate, status and cursor are atomics
 * that control calls store and MixInto reads without the state lock. That lock guards the staging
 * area and 3D parameters, while a second one guards the samples, which duplicates share.
 * Driver-style properties go to a separate keyed store.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/os/log.h"
#include "platform/sound/detail/buffer.h"

namespace dsound::detail {

// The derived fields must agree with the basic ones, since later code divides by nBlockAlign. For
// 16-bit stereo at 44100 Hz that means a block of 2 * 16 / 8 = 4 bytes and 176400 bytes per
// second.
bool IsSupportedPcm(const WAVEFORMATEX& f) {
  return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
         (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nSamplesPerSec >= DSBFREQUENCY_MIN &&
         f.nSamplesPerSec <= DSBFREQUENCY_MAX && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 &&
         f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

// Looks the value up by set and id. A property that was never set is not an error: the call
// succeeds with zero bytes returned and data untouched.
HRESULT PropertySet::Get(const GUID& set, ULONG id, void* data, ULONG dataLength, ULONG* bytesReturned) {
  if (!m_core->options.propertySets) return E_NOTIMPL;
  if (!data) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(m_lock);
  for (const auto& [key, value] : m_values) {
    if (!(key.first == set) || key.second != id) continue;
    // Too small a destination fails outright; a value is never copied in part.
    if (value.size() > dataLength) return DSERR_INVALIDPARAM;
    std::memcpy(data, value.data(), value.size());
    if (bytesReturned) *bytesReturned = static_cast<ULONG>(value.size());
    return S_OK;
  }
  if (bytesReturned) *bytesReturned = 0;
  return S_OK;
}

// Stores the bytes as an opaque value, replacing any earlier one whole, so its length may change.
// Null data is accepted only with length 0, which stores an empty value.
HRESULT PropertySet::Set(const GUID& set, ULONG id, const void* data, ULONG dataLength) {
  if (!m_core->options.propertySets) return E_NOTIMPL;
  if (!data && dataLength) return DSERR_INVALIDPARAM;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = std::find_if(m_values.begin(), m_values.end(),
                           [&](const auto& entry) { return entry.first.first == set && entry.first.second == id; });
    std::vector<std::uint8_t> value(bytes, bytes + dataLength);
    if (it == m_values.end())
      m_values.push_back({{set, id}, std::move(value)});
    else
      it->second = std::move(value);
  }
  // Recorded after m_lock is released, so the core is not called with the property lock held.
  m_core->Record(set, id, data, dataLength);
  return S_OK;
}

// Reports get and set support for any set and id while the option is on, whether or not a value
// has been stored.
HRESULT PropertySet::QuerySupport(const GUID&, ULONG, ULONG* support) {
  if (!support) return DSERR_INVALIDPARAM;
  if (!m_core->options.propertySets) {
    *support = 0;
    return E_NOTIMPL;
  }
  *support = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
  return S_OK;
}

namespace {

// Create refuses a description with any flag outside this mask.
constexpr DWORD kKnownFlags = DSBCAPS_STATIC | DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRL3D |
                              DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME |
                              DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLFX | DSBCAPS_STICKYFOCUS |
                              DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_MUTE3DATMAXDISTANCE |
                              DSBCAPS_LOCDEFER;

// Starting 3D state: position, velocity and outside volume are zeroed by the initializer, and
// 360-degree cones cover every direction. dwSize is filled in because GetAllParameters hands out
// the whole structure.
DS3DBUFFER DefaultBuffer3D() {
  DS3DBUFFER p{};
  p.dwSize = sizeof(DS3DBUFFER);
  p.dwInsideConeAngle = 360;
  p.dwOutsideConeAngle = 360;
  p.vConeOrientation = {0.0f, 0.0f, 1.0f};
  p.flMinDistance = 1.0f;
  p.flMaxDistance = 1000000000.0f;
  p.dwMode = DS3DMODE_NORMAL;
  return p;
}

// Needed beside the range tests because NaN <= 0 is false, so NaN would otherwise pass as a valid
// distance.
bool FiniteValue(float v) { return std::isfinite(v); }

}  // namespace

// Validates the description and builds a silent buffer, or returns null with the reason in result.
// The result starts as DSERR_INVALIDPARAM, so only failures with another code set it again.
SecondaryBuffer* SecondaryBuffer::Create(std::shared_ptr<DeviceCore> core, const DSBUFFERDESC& desc,
                                         HRESULT* result) {
  *result = DSERR_INVALIDPARAM;
  if (desc.dwSize != sizeof(DSBUFFERDESC) || (desc.dwFlags & ~kKnownFlags) || !desc.lpwfxFormat) {
    PC_LOG(Warn, "sound", "CreateSoundBuffer: bad description (size %u, flags 0x%x)", desc.dwSize, desc.dwFlags);
    return nullptr;
  }
  const WAVEFORMATEX& format = *desc.lpwfxFormat;
  // Must come before the size check below, which takes a remainder by nBlockAlign; a supported
  // format guarantees that it is not zero.
  if (!IsSupportedPcm(format)) {
    PC_LOG(Warn, "sound", "CreateSoundBuffer: unsupported format (tag %u, %u channels, %u bits, %u Hz)",
           format.wFormatTag, format.nChannels, format.wBitsPerSample, format.nSamplesPerSec);
    *result = DSERR_BADFORMAT;
    return nullptr;
  }
  // 3D buffers are mono, as DirectSound requires.
  const bool sizeOk = desc.dwBufferBytes >= DSBSIZE_MIN && desc.dwBufferBytes <= DSBSIZE_MAX &&
                      desc.dwBufferBytes % format.nBlockAlign == 0;
  if (!sizeOk || ((desc.dwFlags & DSBCAPS_CTRL3D) && format.nChannels != 1) ||
      ((desc.dwFlags & DSBCAPS_LOCHARDWARE) && (desc.dwFlags & DSBCAPS_LOCSOFTWARE))) {
    PC_LOG(Warn, "sound", "CreateSoundBuffer: invalid size %u or flags 0x%x", desc.dwBufferBytes, desc.dwFlags);
    return nullptr;
  }
  // There are no hardware voices unless a test lends some.
  if ((desc.dwFlags & DSBCAPS_LOCHARDWARE) && core->options.hardwareBuffers == 0) {
    *result = DSERR_CONTROLUNAVAIL;
    return nullptr;
  }
  // Held by shared pointer so that Duplicate can hand the same samples to another buffer.
  auto data = std::make_shared<BufferData>();
  data->format = format;
  // Only the fixed structure is copied, so no extra format bytes may be announced after it.
  data->format.cbSize = 0;
  // Silence: 8-bit PCM is unsigned.
  data->bytes.assign(desc.dwBufferBytes, format.wBitsPerSample == 8 ? 0x80 : 0x00);
  *result = DS_OK;
  return new SecondaryBuffer(std::move(core), std::move(data), desc.dwFlags);
}

// The later initializers read m_core and m_data rather than the moved-from parameters, so those
// two members must stay declared ahead of the ones that use them.
SecondaryBuffer::SecondaryBuffer(std::shared_ptr<DeviceCore> core, std::shared_ptr<BufferData> data, DWORD flags)
    : m_core(std::move(core)),
      m_data(std::move(data)),
      m_flags(flags),
      m_size(static_cast<DWORD>(m_data->bytes.size())),
      m_blockAlign(m_data->format.nBlockAlign),
      m_frequency(m_data->format.nSamplesPerSec),
      m_3d(DefaultBuffer3D()),
      m_properties(m_core) {
  // Done last, when all members are set, because the mixer is given a pointer to this object.
  m_core->mixer->Add(this);
}

// Leaves the mixer before any member is destroyed, so the mixer holds no pointer to a dying
// buffer.
SecondaryBuffer::~SecondaryBuffer() { m_core->mixer->Remove(this); }

// The copy shares the sample data, so bytes committed through either object are heard from both.
// Volume, pan, rate and 3D settings are copied; status, cursor, lock state and properties are not.
SecondaryBuffer* SecondaryBuffer::Duplicate() {
  auto* copy = new SecondaryBuffer(m_core, m_data, m_flags);
  copy->m_volume.store(m_volume.load());
  copy->m_pan.store(m_pan.load());
  copy->m_frequency.store(m_frequency.load());
  std::lock_guard<std::mutex> guard(m_stateLock);
  copy->m_3d = m_3d;
  return copy;
}

// The casts matter: each interface is a different base with its own address inside the object.
// IUnknown is answered through IDirectSoundBuffer, so its pointer is the same every time. The 3D
// interface exists only for buffers created with DSBCAPS_CTRL3D.
HRESULT SecondaryBuffer::QueryInterface(const GUID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IDirectSoundBuffer || iid == IID_IDirectSoundBuffer8)
    *object = static_cast<IDirectSoundBuffer*>(this);
  else if (iid == IID_IDirectSound3DBuffer && (m_flags & DSBCAPS_CTRL3D))
    *object = static_cast<IDirectSound3DBuffer*>(this);
  else if (iid == IID_IKsPropertySet)
    *object = static_cast<IKsPropertySet*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

// Relaxed order is enough, as the caller already holds a reference that keeps the object alive.
ULONG SecondaryBuffer::AddRef() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG SecondaryBuffer::Release() {
  // Acquire-release order makes other threads' last writes visible before the delete. The count is
  // kept in a local because members are gone afterwards.
  const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT SecondaryBuffer::GetCaps(DWORD* flags, DWORD* bufferBytes) {
  if (!Usable()) return DSERR_INVALIDCALL;
  if (!flags && !bufferBytes) return DSERR_INVALIDPARAM;
  // Placement is always software; hardware placement is only lent by the test option.
  const DWORD placed = (m_flags & DSBCAPS_LOCHARDWARE) ? DSBCAPS_LOCHARDWARE : DSBCAPS_LOCSOFTWARE;
  // Drops the requested placement bits, including the deferred one, and reports exactly one actual
  // location.
  if (flags) *flags = (m_flags & ~(DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE | DSBCAPS_LOCDEFER)) | placed;
  if (bufferBytes) *bufferBytes = m_size;
  return DS_OK;
}

HRESULT SecondaryBuffer::GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) {
  if (!Usable()) return DSERR_INVALIDCALL;
  if (!playCursor && !writeCursor) return DSERR_INVALIDPARAM;
  m_core->Poll();
  const DWORD play = m_playCursor.load(std::memory_order_acquire);
  if (playCursor) *playCursor = play;
  // Converts the mixer period from output frames to source bytes using the ratio of the two rates.
  // A mixer rate of zero counts as 1 to keep the division defined.
  if (writeCursor) {
    // The renderer has taken one device period past the play cursor.
    const std::uint64_t lead = std::uint64_t{m_core->mixer->PeriodFrames()} * m_blockAlign *
                               m_frequency.load() / std::max<std::uint32_t>(m_core->mixer->Rate(), 1);
    // Rounds down to a whole frame. A 480-frame period at 48000 Hz with a 22050 Hz buffer of
    // 4-byte blocks gives 882 bytes, aligned to 880. From play cursor 400 in a 1000-byte buffer,
    // the write cursor wraps to 280.
    const DWORD aligned = static_cast<DWORD>(lead - lead % m_blockAlign);
    *writeCursor = static_cast<DWORD>((std::uint64_t{play} + aligned) % m_size);
  }
  return DS_OK;
}

// With a null format the call only reports the size needed. A destination that is too small fails
// without being written.
HRESULT SecondaryBuffer::GetFormat(WAVEFORMATEX* format, DWORD sizeAllocated, DWORD* sizeWritten) {
  if (!Usable()) return DSERR_INVALIDCALL;
  if (!format && !sizeWritten) return DSERR_INVALIDPARAM;
  if (format) {
    if (sizeAllocated < sizeof(WAVEFORMATEX)) return DSERR_INVALIDPARAM;
    *format = m_data->format;
  }
  if (sizeWritten) *sizeWritten = sizeof(WAVEFORMATEX);
  return DS_OK;
}

HRESULT SecondaryBuffer::GetVolume(LONG* volume) {
  if (!Usable()) return DSERR_INVALIDCALL;
  // Reading a control needs the same creation flag as setting it, and this is checked before the
  // pointer. Pan and frequency follow the same order.
  if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  if (!volume) return DSERR_INVALIDPARAM;
  *volume = m_volume.load();
  return DS_OK;
}

HRESULT SecondaryBuffer::GetPan(LONG* pan) {
  if (!Usable()) return DSERR_INVALIDCALL;
  if (!(m_flags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  if (!pan) return DSERR_INVALIDPARAM;
  *pan = m_pan.load();
  return DS_OK;
}

// Gives the rate in effect in Hz, even after DSBFREQUENCY_ORIGINAL was requested, because
// SetFrequency stores the resolved value.
HRESULT SecondaryBuffer::GetFrequency(DWORD* frequency) {
  if (!Usable()) return DSERR_INVALIDCALL;
  if (!(m_flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
  if (!frequency) return DSERR_INVALIDPARAM;
  *frequency = m_frequency.load();
  return DS_OK;
}

HRESULT SecondaryBuffer::GetStatus(DWORD* status) {
  if (!Usable()) return DSERR_INVALIDCALL;
  if (!status) return DSERR_INVALIDPARAM;
  m_core->Poll();
  // m_status holds only the playing and looping bits; the location bit is added when reporting.
  const DWORD placed = (m_flags & DSBCAPS_LOCHARDWARE) ? 0 : DSBSTATUS_LOCSOFTWARE;
  *status = m_status.load() | placed;
  return DS_OK;
}

// Create already returns a fully initialized buffer, so a second initialization is always refused.
HRESULT SecondaryBuffer::Initialize(IDirectSound8*, const DSBUFFERDESC*) { return DSERR_ALLOCATED; }

// Hands out a private staging copy rather than the live samples, so the mixer keeps playing the
// old bytes until Unlock commits the new ones. A region running past the end comes back as two
// parts.
HRESULT SecondaryBuffer::Lock(DWORD offset, DWORD bytes, void** data1, DWORD* bytes1, void** data2, DWORD* bytes2,
                              DWORD flags) {
  if (!Usable() || !data1 || !bytes1) return DSERR_INVALIDCALL;
  if (flags & DSBLOCK_FROMWRITECURSOR) {
    DWORD play = 0;
    // Replaces the caller's offset with the current write cursor.
    GetCurrentPosition(&play, &offset);
  }
  if (flags & DSBLOCK_ENTIREBUFFER) bytes = m_size;
  // An offset below m_size also keeps the subtraction below from wrapping around.
  if (offset >= m_size || bytes == 0 || bytes > m_size) return DSERR_INVALIDCALL;
  std::lock_guard<std::mutex> guard(m_stateLock);
  // One lock at a time per buffer object.
  if (m_locked) return DSERR_INVALIDCALL;
  // Splits the region at the end of the buffer: offset 900 and 300 bytes in a 1000-byte buffer
  // give 100 bytes at 900 and 200 bytes at 0.
  const DWORD first = std::min(bytes, m_size - offset);
  const DWORD second = bytes - first;
  // A wrapped region needs both second outputs; this is refused before any lock state changes.
  if (second && (!data2 || !bytes2)) return DSERR_INVALIDCALL;
  // Sized on the first lock and not resized afterwards, so the pointers handed out stay valid for
  // Unlock to compare.
  if (m_staging.size() != m_size) m_staging.resize(m_size);
  {
    std::lock_guard<std::mutex> data(m_data->lock);
    // Preloads the current samples, so bytes the caller leaves alone are written back as they were
    // read. The data lock is taken inside the state lock, here and in Unlock; keep that order.
    std::memcpy(m_staging.data() + offset, m_data->bytes.data() + offset, first);
    if (second) std::memcpy(m_staging.data(), m_data->bytes.data(), second);
  }
  m_locked = true;
  m_lockOffset = offset;
  m_lockBytes1 = first;
  m_lockBytes2 = second;
  *data1 = m_staging.data() + offset;
  *bytes1 = first;
  if (data2) *data2 = second ? m_staging.data() : nullptr;
  if (bytes2) *bytes2 = second;
  return DS_OK;
}

// Commits the staging bytes to the shared samples. The caller may pass smaller counts to commit
// only the start of each part. A rejected call leaves the lock in force, so it can be repeated
// with correct arguments.
HRESULT SecondaryBuffer::Unlock(void* data1, DWORD bytes1, void* data2, DWORD bytes2) {
  if (!Usable()) return DSERR_INVALIDCALL;
  std::lock_guard<std::mutex> guard(m_stateLock);
  // Only the regions Lock handed out, and at most their sizes, are committed.
  if (!m_locked || data1 != m_staging.data() + m_lockOffset || bytes1 > m_lockBytes1 ||
      (bytes2 && data2 != m_staging.data()) || bytes2 > m_lockBytes2)
    return DSERR_INVALIDCALL;
  {
    std::lock_guard<std::mutex> data(m_data->lock);
    std::memcpy(m_data->bytes.data() + m_lockOffset, m_staging.data() + m_lockOffset, bytes1);
    if (bytes2) std::memcpy(m_data->bytes.data(), m_staging.data(), bytes2);
  }
  m_locked = false;
  return DS_OK;
}

HRESULT SecondaryBuffer::Play(DWORD reserved, DWORD, DWORD flags) {
  if (!Usable() || reserved != 0) return DSERR_INVALIDCALL;
  // Replaces the whole status, so playing without DSBPLAY_LOOPING clears an earlier looping bit.
  // The cursor is not moved, and playback continues from where it stood.
  m_status.store(DSBSTATUS_PLAYING | ((flags & DSBPLAY_LOOPING) ? DSBSTATUS_LOOPING : 0));
  return DS_OK;
}

HRESULT SecondaryBuffer::SetCurrentPosition(DWORD position) {
  if (!Usable()) return DSERR_INVALIDCALL;
  if (position >= m_size) return DSERR_INVALIDPARAM;
  // Rounds down to a frame start, so 1003 becomes 1000 with 4-byte blocks; otherwise the mixer
  // would split samples or swap channels.
  m_playCursor.store(position - position % m_blockAlign, std::memory_order_release);
  // Drops the leftover partial step so playback starts exactly on that frame.
  m_fraction.store(0);
  return DS_OK;
}

// Only the primary buffer has a settable format.
HRESULT SecondaryBuffer::SetFormat(const WAVEFORMATEX*) { return DSERR_INVALIDCALL; }

// Volume is in hundredths of a decibel. Values out of range are refused rather than clamped, and
// the old volume stays.
HRESULT SecondaryBuffer::SetVolume(LONG volume) {
  if (!Usable()) return DSERR_INVALIDCALL;
  if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  m_volume.store(volume);
  return DS_OK;
}

// Negative values lean left and positive ones right; MixInto applies this by attenuating the
// opposite channel.
HRESULT SecondaryBuffer::SetPan(LONG pan) {
  if (!Usable()) return DSERR_INVALIDCALL;
  if (!(m_flags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
  m_pan.store(pan);
  return DS_OK;
}

HRESULT SecondaryBuffer::SetFrequency(DWORD frequency) {
  if (!Usable()) return DSERR_INVALIDCALL;
  if (!(m_flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
  // Resolved before the range check, which the special value itself would fail. The format's own
  // rate was checked by Create and passes.
  if (frequency == DSBFREQUENCY_ORIGINAL) frequency = m_data->format.nSamplesPerSec;
  if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX) return DSERR_INVALIDPARAM;
  m_frequency.store(frequency);
  return DS_OK;
}

HRESULT SecondaryBuffer::Stop() {
  if (!Usable()) return DSERR_INVALIDCALL;
  // Only the status is cleared; the cursor stays, so a later Play resumes from there.
  m_status.store(0);
  return DS_OK;
}

// The samples stay in m_data for as long as the buffer exists, so there is nothing to reload.
HRESULT SecondaryBuffer::Restore() { return Usable() ? DS_OK : DSERR_INVALIDCALL; }

// Common path of the 3D setters. The change function runs under m_stateLock, so it must not call
// methods that take that lock. It copies from value before returning, which lets callers pass the
// address of a local. Both accepted apply modes store the change at once.
HRESULT SecondaryBuffer::Set3D(DWORD apply, void (*change)(DS3DBUFFER&, const void*), const void* value) {
  if (!Usable()) return DSERR_INVALIDCALL;
  if (apply != DS3D_IMMEDIATE && apply != DS3D_DEFERRED) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(m_stateLock);
  change(m_3d, value);
  return DS_OK;
}

HRESULT SecondaryBuffer::GetAllParameters(DS3DBUFFER* parameters) {
  if (!Usable()) return DSERR_INVALIDCALL;
  // The caller must fill in dwSize before the call, as it shows which structure layout is
  // expected.
  if (!parameters || parameters->dwSize != sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(m_stateLock);
  *parameters = m_3d;
  return DS_OK;
}

HRESULT SecondaryBuffer::GetMaxDistance(float* distance) {
  if (!Usable()) return DSERR_INVALIDCALL;
  if (!distance) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(m_stateLock);
  *distance = m_3d.flMaxDistance;
  return DS_OK;
}

HRESULT SecondaryBuffer::GetMinDistance(float* distance) {
  if (!Usable()) return DSERR_INVALIDCALL;
  if (!distance) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(m_stateLock);
  *distance = m_3d.flMinDistance;
  return DS_OK;
}

HRESULT SecondaryBuffer::GetMode(DWORD* mode) {
  if (!Usable()) return DSERR_INVALIDCALL;
  if (!mode) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(m_stateLock);
  *mode = m_3d.dwMode;
  return DS_OK;
}

HRESULT SecondaryBuffer::GetPosition(D3DVECTOR* position) {
  if (!Usable()) return DSERR_INVALIDCALL;
  if (!position) return DSERR_INVALIDPARAM;
  // The lock ensures that all three coordinates come from the same SetPosition call.
  std::lock_guard<std::mutex> guard(m_stateLock);
  *position = m_3d.vPosition;
  return DS_OK;
}

HRESULT SecondaryBuffer::GetVelocity(D3DVECTOR* velocity) {
  if (!Usable()) return DSERR_INVALIDCALL;
  if (!velocity) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(m_stateLock);
  *velocity = m_3d.vVelocity;
  return DS_OK;
}

// Checks the whole structure before anything is stored, so a bad field leaves every parameter as
// it was. An unusable buffer still reports DSERR_INVALIDCALL ahead of parameter errors.
HRESULT SecondaryBuffer::SetAllParameters(const DS3DBUFFER* parameters, DWORD apply) {
  if (!parameters || parameters->dwSize != sizeof(DS3DBUFFER) || parameters->dwMode > DS3DMODE_DISABLE ||
      !FiniteValue(parameters->flMinDistance) || !FiniteValue(parameters->flMaxDistance) || parameters->flMinDistance <= 0 ||
      parameters->flMaxDistance <= 0)
    return Usable() ? DSERR_INVALIDPARAM : DSERR_INVALIDCALL;
  return Set3D(apply, [](DS3DBUFFER& p, const void* v) { p = *static_cast<const DS3DBUFFER*>(v); }, parameters);
}

HRESULT SecondaryBuffer::SetConeAngles(DWORD inside, DWORD outside, DWORD apply) {
  if (inside > 360 || outside > 360) return DSERR_INVALIDPARAM;
  // Set3D carries a single pointer, so both angles travel in one array and change under one lock.
  // The order must match the indexes in the lambda.
  const DWORD angles[2] = {inside, outside};
  return Set3D(apply, [](DS3DBUFFER& p, const void* v) {
    p.dwInsideConeAngle = static_cast<const DWORD*>(v)[0];
    p.dwOutsideConeAngle = static_cast<const DWORD*>(v)[1];
  }, angles);
}

// The vector is stored as given, without being normalized.
HRESULT SecondaryBuffer::SetConeOrientation(float x, float y, float z, DWORD apply) {
  const D3DVECTOR value{x, y, z};
  return Set3D(apply, [](DS3DBUFFER& p, const void* v) { p.vConeOrientation = *static_cast<const D3DVECTOR*>(v); },
               &value);
}

HRESULT SecondaryBuffer::SetConeOutsideVolume(LONG volume, DWORD apply) {
  // Uses the same range as SetVolume.
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  return Set3D(apply, [](DS3DBUFFER& p, const void* v) { p.lConeOutsideVolume = *static_cast<const LONG*>(v); },
               &volume);
}

HRESULT SecondaryBuffer::SetMaxDistance(float distance, DWORD apply) {
  // Minimum and maximum distance are checked separately, not against each other, so they can be
  // set in either order.
  if (!FiniteValue(distance) || distance <= 0) return DSERR_INVALIDPARAM;
  return Set3D(apply, [](DS3DBUFFER& p, const void* v) { p.flMaxDistance = *static_cast<const float*>(v); },
               &distance);
}

HRESULT SecondaryBuffer::SetMinDistance(float distance, DWORD apply) {
  if (!FiniteValue(distance) || distance <= 0) return DSERR_INVALIDPARAM;
  return Set3D(apply, [](DS3DBUFFER& p, const void* v) { p.flMinDistance = *static_cast<const float*>(v); },
               &distance);
}

HRESULT SecondaryBuffer::SetMode(DWORD mode, DWORD apply) {
  // Relies on DS3DMODE_DISABLE being the highest mode value.
  if (mode > DS3DMODE_DISABLE) return DSERR_INVALIDPARAM;
  return Set3D(apply, [](DS3DBUFFER& p, const void* v) { p.dwMode = *static_cast<const DWORD*>(v); }, &mode);
}

HRESULT SecondaryBuffer::SetPosition(float x, float y, float z, DWORD apply) {
  // Packed into one vector so the coordinates are replaced together under the lock.
  const D3DVECTOR value{x, y, z};
  return Set3D(apply, [](DS3DBUFFER& p, const void* v) { p.vPosition = *static_cast<const D3DVECTOR*>(v); },
               &value);
}

HRESULT SecondaryBuffer::SetVelocity(float x, float y, float z, DWORD apply) {
  const D3DVECTOR value{x, y, z};
  return Set3D(apply, [](DS3DBUFFER& p, const void* v) { p.vVelocity = *static_cast<const D3DVECTOR*>(v); },
               &value);
}

// The instance data arguments are ignored: values are keyed by set and id alone, separately for
// each buffer object.
HRESULT SecondaryBuffer::Get(const GUID& set, ULONG id, void*, ULONG, void* data, ULONG dataLength,
                             ULONG* bytesReturned) {
  if (!Usable()) return DSERR_INVALIDCALL;
  return m_properties.Get(set, id, data, dataLength, bytesReturned);
}

HRESULT SecondaryBuffer::Set(const GUID& set, ULONG id, void*, ULONG, void* data, ULONG dataLength) {
  if (!Usable()) return DSERR_INVALIDCALL;
  return m_properties.Set(set, id, data, dataLength);
}

HRESULT SecondaryBuffer::QuerySupport(const GUID& set, ULONG id, ULONG* support) {
  if (!Usable()) return DSERR_INVALIDCALL;
  return m_properties.QuerySupport(set, id, support);
}

// Adds this buffer's next frames to sum, which must hold 2 * frames interleaved left and right
// values. It adds rather than overwrites, so several buffers can share one sum, and no clipping
// happens here.
void SecondaryBuffer::MixInto(std::int32_t* sum, std::uint32_t frames, std::uint32_t rate) {
  const DWORD status = m_status.load(std::memory_order_acquire);
  // Only looping buffers are heard: one-shot buffers would need hardware voices.
  if ((status & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING)) != (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING)) return;
  // Volume and pan are read once, so both stay constant for the whole block.
  const float gain = MillibelsToGain(m_volume.load());
  const LONG pan = m_pan.load();
  // Pan only ever attenuates: at pan 600 the left channel is scaled by the gain for -600 while the
  // right keeps the plain volume gain.
  const float left = gain * (pan > 0 ? MillibelsToGain(-pan) : 1.0f);
  const float right = gain * (pan < 0 ? MillibelsToGain(pan) : 1.0f);
  // Never zero, because Create demands a minimum size that is a whole number of blocks.
  const std::uint32_t frameCount = m_size / m_blockAlign;
  // Source frames per output frame in 16.16.
  const std::uint64_t step = (std::uint64_t{m_frequency.load()} << 16) / std::max<std::uint32_t>(rate, 1);
  const bool stereo = m_data->format.nChannels == 2;
  const bool eightBit = m_data->format.wBitsPerSample == 8;

  std::uint32_t frame = m_playCursor.load(std::memory_order_acquire) / m_blockAlign;
  std::uint64_t fraction = m_fraction.load();
  // Held for the whole loop so that Unlock cannot change samples partway through a block. The
  // state lock is not taken here.
  std::lock_guard<std::mutex> guard(m_data->lock);
  const std::uint8_t* bytes = m_data->bytes.data();
  for (std::uint32_t i = 0; i < frames; ++i) {
    // The whole-frame position picks the sample; the fraction is not used to interpolate.
    const std::uint8_t* at = bytes + std::size_t{frame} * m_blockAlign;
    std::int32_t l, r;
    if (eightBit) {
      // Centers unsigned bytes on zero and scales them to the 16-bit range: 128 becomes 0, 255
      // becomes 32512 and 0 becomes -32768.
      l = (static_cast<std::int32_t>(at[0]) - 128) << 8;
      r = stereo ? (static_cast<std::int32_t>(at[1]) - 128) << 8 : l;
    } else {
      std::int16_t s[2] = {0, 0};
      // Mono copies just one sample, since a second would lie past the end of the data at the last
      // frame.
      std::memcpy(s, at, stereo ? sizeof(s) : sizeof(s[0]));
      l = s[0];
      r = stereo ? s[1] : l;
    }
    sum[2 * i] += static_cast<std::int32_t>(std::lrint(static_cast<float>(l) * left));
    sum[2 * i + 1] += static_cast<std::int32_t>(std::lrint(static_cast<float>(r) * right));
    fraction += step;
    // Advances by the whole part of the 16.16 position and wraps to loop. At 22050 Hz into 48000
    // Hz the step is 30105: the fraction goes to 30105, then 60210, then 90315, which moves one
    // frame and leaves 24779.
    frame = static_cast<std::uint32_t>((frame + (fraction >> 16)) % frameCount);
    fraction &= 0xFFFF;
  }
  // Keeping the remainder lets the next call continue at the exact position, without drift between
  // blocks.
  m_fraction.store(static_cast<std::uint32_t>(fraction));
  // Converted back to bytes, so the published cursor falls on a frame boundary.
  m_playCursor.store(frame * m_blockAlign, std::memory_order_release);
}

}  // namespace dsound::detail
