// The I3DL2 reverb as a media object, computed by OpenAL Soft's EAX reverb.
//
// OpenAL is used as a DSP only: each effect owns one loopback device (no
// output device is opened) rendering float stereo at the stream's rate, with
// HRTF and the output limiter off. One source, whose direct path is muted,
// feeds an auxiliary slot holding the EAX reverb; Process queues the block on
// the source and renders exactly as many frames, so the output is the wet
// signal only (the caller adds the dry path).
//
// Threads: parameters are stored under the effect's lock by any thread and
// applied by the processing thread before its next block. OpenAL calls run
// with the effect's context made current for the calling thread only
// (ALC_EXT_thread_local_context), so effects on different threads never
// share a current context.

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/os/log.h"
#include "platform/sound/dsound.h"

namespace dsound {
namespace {

// Starting values, in the struct's field order, until SetAllParameters replaces them. The LONG
// levels are millibels: a room level of -1000 becomes a gain of about 0.32 in MbGain. Delays and
// decay are in seconds, diffusion and density in percent.
constexpr DSFXI3DL2Reverb kDefaultReverb = {-1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f,
                                            100.0f, 100.0f, 5000.0f};

bool InRange(float v, float lo, float hi) { return v >= lo && v <= hi; }  // false for NaN

// Both ends of each range are accepted. One bad field fails the whole block, so Apply never sees a
// partly valid set and can divide and convert without checks of its own.
bool ValidReverb(const DSFXI3DL2Reverb& p) {
  return p.lRoom >= DSFX_I3DL2REVERB_ROOM_MIN && p.lRoom <= DSFX_I3DL2REVERB_ROOM_MAX &&
         p.lRoomHF >= DSFX_I3DL2REVERB_ROOMHF_MIN && p.lRoomHF <= DSFX_I3DL2REVERB_ROOMHF_MAX &&
         InRange(p.flRoomRolloffFactor, DSFX_I3DL2REVERB_ROOMROLLOFFFACTOR_MIN,
                 DSFX_I3DL2REVERB_ROOMROLLOFFFACTOR_MAX) &&
         InRange(p.flDecayTime, DSFX_I3DL2REVERB_DECAYTIME_MIN, DSFX_I3DL2REVERB_DECAYTIME_MAX) &&
         InRange(p.flDecayHFRatio, DSFX_I3DL2REVERB_DECAYHFRATIO_MIN, DSFX_I3DL2REVERB_DECAYHFRATIO_MAX) &&
         p.lReflections >= DSFX_I3DL2REVERB_REFLECTIONS_MIN && p.lReflections <= DSFX_I3DL2REVERB_REFLECTIONS_MAX &&
         InRange(p.flReflectionsDelay, DSFX_I3DL2REVERB_REFLECTIONSDELAY_MIN,
                 DSFX_I3DL2REVERB_REFLECTIONSDELAY_MAX) &&
         p.lReverb >= DSFX_I3DL2REVERB_REVERB_MIN && p.lReverb <= DSFX_I3DL2REVERB_REVERB_MAX &&
         InRange(p.flReverbDelay, DSFX_I3DL2REVERB_REVERBDELAY_MIN, DSFX_I3DL2REVERB_REVERBDELAY_MAX) &&
         InRange(p.flDiffusion, DSFX_I3DL2REVERB_DIFFUSION_MIN, DSFX_I3DL2REVERB_DIFFUSION_MAX) &&
         InRange(p.flDensity, DSFX_I3DL2REVERB_DENSITY_MIN, DSFX_I3DL2REVERB_DENSITY_MAX) &&
         InRange(p.flHFReference, DSFX_I3DL2REVERB_HFREFERENCE_MIN, DSFX_I3DL2REVERB_HFREFERENCE_MAX);
}

// 100 millibels make a decibel and 20 dB a factor of ten in amplitude, hence the 2000: 0 gives
// 1.0, -2000 gives 0.1, and 200 gives about 1.26. The cap keeps a positive level within what the
// OpenAL property accepts, since an out-of-range value would be refused rather than clamped.
float MbGain(LONG millibels, float maximum) {
  return std::min(maximum, std::pow(10.0f, static_cast<float>(millibels) / 2000.0f));
}

// One loopback device with the reverb graph; every call on the processing thread.
class AlReverb {
 public:
  ~AlReverb() { Close(); }

  // Builds device, context and effect graph, in that order, and must succeed before Apply or
  // Render is called. A false return may leave part of the graph behind; the destructor's Close
  // frees it, so the caller just drops the object.
  bool Open(std::uint32_t rate) {
    // Only loopback devices are used: OpenAL's playback backends (PulseAudio, ALSA) are
    // never probed, so making a reverb starts no sound-server connection or thread.
    static std::once_flag drivers;
    // Must run before the first OpenAL call, because the library reads the variable when it
    // initialises. The final 0 means no overwrite, so a value already in the environment wins.
    std::call_once(drivers, [] { setenv("ALSOFT_DRIVERS", "null", 0); });
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback") ||
        !alcIsExtensionPresent(nullptr, "ALC_EXT_thread_local_context")) {
      PC_LOG(Error, "sound", "reverb: OpenAL lacks the loopback or thread-context extension");
      return false;
    }
    m_device = alcLoopbackOpenDeviceSOFT(nullptr);
    if (!m_device) {
      PC_LOG(Error, "sound", "reverb: no OpenAL loopback device");
      return false;
    }
    // A zero-terminated list of key and value pairs. Float stereo here has to match the
    // interleaved float buffer that Render fills, and the rate has to match the one given to
    // alBufferData, so that one input frame yields one output frame without resampling.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, static_cast<ALCint>(rate), ALC_HRTF_SOFT, ALC_FALSE,
                                 ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, ALC_MAX_AUXILIARY_SENDS, 1, 0};
    if (!alcIsRenderFormatSupportedSOFT(m_device, static_cast<ALCsizei>(rate), ALC_STEREO_SOFT, ALC_FLOAT_SOFT) ||
        !(m_context = alcCreateContext(m_device, attributes))) {
      PC_LOG(Error, "sound", "reverb: OpenAL loopback context at %u Hz failed", rate);
      Close();
      return false;
    }
    // Declared after the failure path above, which calls Close: Close makes the context current
    // itself and clears it again.
    Current current(m_context);
    alGenEffects(1, &m_effect);
    alEffecti(m_effect, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
    alGenAuxiliaryEffectSlots(1, &m_slot);
    alGenFilters(1, &m_mute);
    // A low-pass filter with zero gain silences whatever passes through it. Its gains are set
    // before it is attached to the source below, because a source takes a copy of the filter's
    // values at that moment.
    alFilteri(m_mute, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
    alFilterf(m_mute, AL_LOWPASS_GAIN, 0.0f);
    alFilterf(m_mute, AL_LOWPASS_GAINHF, 0.0f);
    alGenSources(1, &m_source);
    // Relative to the listener and at distance zero, so neither panning nor distance attenuation
    // changes the level of the input.
    alSourcei(m_source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(m_source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSourcei(m_source, AL_DIRECT_FILTER, static_cast<ALint>(m_mute));
    // Send 0 goes to the reverb slot unfiltered; with the direct path muted it is the one route
    // from the source to the output.
    alSource3i(m_source, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(m_slot), 0, AL_FILTER_NULL);
    // OpenAL holds the first error until it is read, so this single check covers all the calls
    // since the context became current.
    if (alGetError() != AL_NO_ERROR) {
      PC_LOG(Error, "sound", "reverb: building the OpenAL effect graph failed");
      return false;
    }
    m_rate = rate;
    return true;
  }

  // Translates a block that has passed ValidReverb into EAX properties and loads it into the slot.
  // Percentages become fractions (a density of 100 becomes 1.0), levels go through MbGain, and
  // times pass unchanged because both sides use seconds.
  void Apply(const DSFXI3DL2Reverb& p) {
    Current current(m_context);
    alEffectf(m_effect, AL_EAXREVERB_DENSITY, p.flDensity / 100.0f);
    alEffectf(m_effect, AL_EAXREVERB_DIFFUSION, p.flDiffusion / 100.0f);
    alEffectf(m_effect, AL_EAXREVERB_GAIN, MbGain(p.lRoom, AL_EAXREVERB_MAX_GAIN));
    alEffectf(m_effect, AL_EAXREVERB_GAINHF, MbGain(p.lRoomHF, AL_EAXREVERB_MAX_GAINHF));
    // I3DL2 has no low-frequency controls; a gain and a decay ratio of 1.0 leave the low band the
    // same as the middle one.
    alEffectf(m_effect, AL_EAXREVERB_GAINLF, 1.0f);
    alEffectf(m_effect, AL_EAXREVERB_DECAY_TIME, p.flDecayTime);
    alEffectf(m_effect, AL_EAXREVERB_DECAY_HFRATIO, p.flDecayHFRatio);
    alEffectf(m_effect, AL_EAXREVERB_DECAY_LFRATIO, 1.0f);
    alEffectf(m_effect, AL_EAXREVERB_REFLECTIONS_GAIN, MbGain(p.lReflections, AL_EAXREVERB_MAX_REFLECTIONS_GAIN));
    alEffectf(m_effect, AL_EAXREVERB_REFLECTIONS_DELAY, p.flReflectionsDelay);
    alEffectf(m_effect, AL_EAXREVERB_LATE_REVERB_GAIN, MbGain(p.lReverb, AL_EAXREVERB_MAX_LATE_REVERB_GAIN));
    alEffectf(m_effect, AL_EAXREVERB_LATE_REVERB_DELAY, p.flReverbDelay);
    // OpenAL's HF reference starts at 1 kHz; lower I3DL2 values take its minimum.
    alEffectf(m_effect, AL_EAXREVERB_HFREFERENCE,
              std::clamp(p.flHFReference, AL_EAXREVERB_MIN_HFREFERENCE, AL_EAXREVERB_MAX_HFREFERENCE));
    alEffectf(m_effect, AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, p.flRoomRolloffFactor);
    alEffecti(m_effect, AL_EAXREVERB_DECAY_HFLIMIT, AL_FALSE);
    // A slot copies its effect's values when the effect is set on it.
    alAuxiliaryEffectSloti(m_slot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(m_effect));
    if (alGetError() != AL_NO_ERROR) PC_LOG(Warn, "sound", "reverb: OpenAL refused a reverb parameter");
  }

  // mono: frames of input; out: frames of float stereo (the wet signal).
  void Render(const std::int16_t* mono, std::uint32_t frames, float* out) {
    Current current(m_context);
    // Played buffers are taken off the queue before the new one goes on. A stopped source restarts
    // from the head of its queue, so a buffer left there would be heard again.
    ALint processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0) {
      ALuint done = 0;
      alSourceUnqueueBuffers(m_source, 1, &done);
      m_free.push_back(done);
    }
    // Reuses a finished buffer where there is one, so the number of OpenAL buffers settles after
    // the first calls instead of growing with the stream.
    ALuint buffer = 0;
    if (m_free.empty()) {
      alGenBuffers(1, &buffer);
    } else {
      buffer = m_free.back();
      m_free.pop_back();
    }
    // Copies the samples into the buffer, so the caller may overwrite mono as soon as Render
    // returns.
    alBufferData(buffer, AL_FORMAT_MONO16, mono, static_cast<ALsizei>(frames * sizeof(std::int16_t)),
                 static_cast<ALsizei>(m_rate));
    alSourceQueueBuffers(m_source, 1, &buffer);
    ALint state = AL_STOPPED;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    // The source stops when its queue runs dry, which happens as each block is rendered to its
    // end, so it has to be started again. One that is still playing is left alone, as a second
    // play call would rewind it.
    if (state != AL_PLAYING) alSourcePlay(m_source);
    // The loopback device has no clock of its own: time in the reverb advances by exactly these
    // frames, and the tail of earlier blocks comes out mixed with the new one.
    alcRenderSamplesSOFT(m_device, out, static_cast<ALCsizei>(frames));
  }

 private:
  // Makes the context current for this thread for one call, then clears it.
  struct Current {
    // Clears to null at the end rather than restoring an earlier context, so these scopes must not
    // be nested.
    explicit Current(ALCcontext* context) { alcSetThreadContext(context); }
    ~Current() { alcSetThreadContext(nullptr); }
  };

  // Works on a half-built graph as well, since a name of 0 or a null handle means that part was
  // never made. The handles are reset at the end, so a second call, such as the destructor's after
  // a failed Open, does nothing.
  void Close() {
    if (m_context) {
      {
        Current current(m_context);
        if (m_source) {
          // A stopped source has processed its whole queue.
          alSourceStop(m_source);
          ALint processed = 0;
          alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
          while (processed-- > 0) {
            ALuint done = 0;
            alSourceUnqueueBuffers(m_source, 1, &done);
            m_free.push_back(done);
          }
          // The source goes before the buffers, slot and filter: OpenAL refuses to delete a buffer
          // that is still queued or a slot that a source still sends to.
          alDeleteSources(1, &m_source);
        }
        if (!m_free.empty()) alDeleteBuffers(static_cast<ALsizei>(m_free.size()), m_free.data());
        if (m_slot) alDeleteAuxiliaryEffectSlots(1, &m_slot);
        if (m_effect) alDeleteEffects(1, &m_effect);
        if (m_mute) alDeleteFilters(1, &m_mute);
      }
      // Done outside the inner scope, when the context is no longer current for this thread. The
      // device can be closed once its context is gone.
      alcDestroyContext(m_context);
    }
    if (m_device) alcCloseDevice(m_device);
    m_context = nullptr;
    m_device = nullptr;
    m_source = m_slot = m_effect = m_mute = 0;
    m_free.clear();
  }

  ALCdevice* m_device = nullptr;
  ALCcontext* m_context = nullptr;
  ALuint m_source = 0, m_slot = 0, m_effect = 0, m_mute = 0;
  // Buffer names that are off the queue and ready for reuse; Render takes from the back.
  std::vector<ALuint> m_free;
  std::uint32_t m_rate = 0;
};

// Offers the reverb through a pull interface (ProcessInput, then ProcessOutput) and an in-place
// one (Process), both ending in RenderWet. Neither works until matching input and output types are
// set. Where both locks are needed, m_processLock is taken before m_lock; the reverse order could
// deadlock.
class I3DL2ReverbObject final : public IMediaObject, public IMediaObjectInPlace, public IDirectSoundFXI3DL2Reverb8 {
 public:
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // IUnknown is answered with the IMediaObject base, because the three bases each carry their
    // own IUnknown and COM identity requires the same pointer on every query.
    if (iid == IID_IUnknown || iid == IID_IMediaObject)
      *object = static_cast<IMediaObject*>(this);
    else if (iid == IID_IMediaObjectInPlace)
      *object = static_cast<IMediaObjectInPlace*>(this);
    else if (iid == IID_IDirectSoundFXI3DL2Reverb8)
      *object = static_cast<IDirectSoundFXI3DL2Reverb8*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return m_refs.fetch_add(1) + 1; }
  // fetch_sub returns the count before the subtraction. The result is kept in a local because the
  // members are gone after the delete.
  ULONG Release() override {
    const ULONG left = m_refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  // Just stores the block; RenderWet hands it to OpenAL at the start of its next call. It needs
  // m_lock alone, so a caller does not wait for a whole block to render. A refused block leaves
  // the earlier parameters in force.
  HRESULT SetAllParameters(const DSFXI3DL2Reverb* p) override {
    if (!p) return E_POINTER;
    if (!ValidReverb(*p)) {
      PC_LOG(Warn, "sound", "reverb: parameters outside the I3DL2 ranges refused (room %d, decay %g s)", p->lRoom,
             static_cast<double>(p->flDecayTime));
      return DSERR_INVALIDPARAM;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_parameters = *p;
    m_changed = true;
    return S_OK;
  }
  // Returns the stored block, which may not have reached the reverb yet.
  HRESULT GetAllParameters(DSFXI3DL2Reverb* p) override {
    if (!p) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    *p = m_parameters;
    return S_OK;
  }

  HRESULT GetStreamCount(DWORD* inputs, DWORD* outputs) override {
    if (!inputs || !outputs) return E_POINTER;
    *inputs = *outputs = 1;
    return S_OK;
  }

  HRESULT SetInputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) override {
    return SetType(stream, type, flags, m_input);
  }
  HRESULT SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) override {
    return SetType(stream, type, flags, m_output);
  }

  // The processing lock keeps the buffer from being released while ProcessOutput is still reading
  // it.
  HRESULT Flush() override {
    std::lock_guard<std::mutex> guard(m_processLock);
    ReleasePending();
    return S_OK;
  }

  HRESULT GetInputStatus(DWORD stream, DWORD* flags) override {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!flags) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_processLock);
    *flags = m_pending ? 0 : DMO_INPUT_STATUSF_ACCEPT_DATA;
    return S_OK;
  }

  // Holds one buffer at a time: a second is refused until ProcessOutput or Flush has dropped the
  // first. The flags and timestamps are ignored.
  HRESULT ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD, REFERENCE_TIME, REFERENCE_TIME) override {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!buffer) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_processLock);
    if (!m_ready) return DMO_E_TYPE_NOT_SET;
    if (m_pending) return DMO_E_NOTACCEPTING;
    // This reference keeps the input alive between the two calls; ReleasePending gives it back.
    buffer->AddRef();
    m_pending = buffer;
    return S_OK;
  }

  // Turns the whole pending buffer into wet output in one call, so there is never a remainder to
  // report. With no input waiting it returns S_FALSE and leaves the output buffer as it was.
  HRESULT ProcessOutput(DWORD, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override {
    if (count != 1 || !buffers || !buffers[0].pBuffer) return E_INVALIDARG;
    if (status) *status = 0;
    std::lock_guard<std::mutex> guard(m_processLock);
    if (!m_ready) return DMO_E_TYPE_NOT_SET;
    if (!m_pending) return S_FALSE;
    BYTE* in = nullptr;
    DWORD inLength = 0;
    BYTE* out = nullptr;
    DWORD outLength = 0, outMax = 0;
    HRESULT hr = m_pending->GetBufferAndLength(&in, &inLength);
    if (SUCCEEDED(hr)) hr = buffers[0].pBuffer->GetBufferAndLength(&out, &outLength);
    if (SUCCEEDED(hr)) hr = buffers[0].pBuffer->GetMaxLength(&outMax);
    // The output must have room for the full input length, even if a partial frame at the end is
    // dropped below.
    if (SUCCEEDED(hr) && (!in || !out || outMax < inLength)) hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) {
      // Whole frames only: with 4-byte stereo frames, 4098 bytes become 4096, or 1024 frames.
      const DWORD bytes = inLength - inLength % m_blockAlign;
      RenderWet(reinterpret_cast<const std::int16_t*>(in), reinterpret_cast<std::int16_t*>(out),
                bytes / m_blockAlign);
      hr = buffers[0].pBuffer->SetLength(bytes);
      buffers[0].dwStatus = 0;
    }
    // The input is given up on failure too, so a buffer that cannot be processed does not block
    // the next ProcessInput.
    ReleasePending();
    return hr;
  }

  // Overwrites the samples in place with the wet signal. Trailing bytes short of a full frame stay
  // untouched.
  HRESULT Process(ULONG size, BYTE* data, REFERENCE_TIME, DWORD) override {
    if (!data) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_processLock);
    if (!m_ready) return DMO_E_TYPE_NOT_SET;
    auto* samples = reinterpret_cast<std::int16_t*>(data);
    RenderWet(samples, samples, (size - size % m_blockAlign) / m_blockAlign);
    return S_OK;
  }

 private:
  struct Format {
    bool set = false;
    WAVEFORMATEX format{};
  };

  // Private, so the object can end only through Release.
  ~I3DL2ReverbObject() override { ReleasePending(); }

  // Shared by both directions, with slot naming the one to change. The reverb is built when the
  // second of the two types arrives, and clearing either one stops processing until it is set
  // again.
  HRESULT SetType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags, Format& slot) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    std::lock_guard<std::mutex> guard(m_processLock);
    if (flags & DMO_SET_TYPEF_CLEAR) {
      slot.set = false;
      m_ready = false;
      return S_OK;
    }
    if (!type) return E_POINTER;
    // 16-bit PCM, mono or stereo, as the engine's streaming buffers carry.
    WAVEFORMATEX format{};
    if (!(type->majortype == MEDIATYPE_Audio) || !(type->subtype == MEDIASUBTYPE_PCM) ||
        !(type->formattype == FORMAT_WaveFormatEx) || !type->pbFormat || type->cbFormat < sizeof(WAVEFORMATEX))
      return DMO_E_INVALIDTYPE;
    // Copied out before use, so the checks and the stored format do not depend on the caller's
    // memory or its alignment. Extra bytes after the WAVEFORMATEX are ignored.
    std::memcpy(&format, type->pbFormat, sizeof(format));
    // The block-align test also guarantees that the later divisions by m_blockAlign use 2 or 4,
    // never zero.
    if (format.wFormatTag != WAVE_FORMAT_PCM || format.wBitsPerSample != 16 ||
        (format.nChannels != 1 && format.nChannels != 2) || format.nSamplesPerSec < DSBFREQUENCY_MIN ||
        format.nSamplesPerSec > DSBFREQUENCY_MAX || format.nBlockAlign != format.nChannels * 2)
      return DMO_E_INVALIDTYPE;
    // Input and output must be identical, as nothing here converts rate or channels. To change the
    // format once both are set, clear the other direction first.
    const Format& other = &slot == &m_input ? m_output : m_input;
    if (other.set && std::memcmp(&other.format, &format, sizeof(format)) != 0) return DMO_E_INVALIDTYPE;
    // A test stops here, after all the checks and before any state changes.
    if (flags & DMO_SET_TYPEF_TEST_ONLY) return S_OK;
    slot.set = true;
    slot.format = format;
    m_ready = false;
    if (m_input.set && m_output.set) {
      m_reverb = std::make_unique<AlReverb>();
      if (!m_reverb->Open(format.nSamplesPerSec)) {
        m_reverb.reset();
        // Forgets the type just given but keeps the other, so the caller can retry with this
        // direction alone.
        slot.set = false;
        return E_FAIL;
      }
      m_blockAlign = format.nBlockAlign;
      m_channels = format.nChannels;
      std::lock_guard<std::mutex> parameters(m_lock);
      // A newly built effect holds OpenAL's own defaults, so the stored parameters must be sent
      // again even if they were applied to an earlier one.
      m_changed = true;
      m_ready = true;
    }
    return S_OK;
  }

  // Under m_processLock; in and out may be the same memory.
  void RenderWet(const std::int16_t* in, std::int16_t* out, DWORD frames) {
    {
      // Parameters are picked up once per call, so a change made while a long block renders takes
      // effect with the next block.
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_changed) {
        m_reverb->Apply(m_parameters);
        m_changed = false;
      }
    }
    // Fixed chunks bound the scratch buffers whatever the block size: 2500 frames run as 1024,
    // 1024 and 452. After the first call the resizes allocate nothing.
    constexpr DWORD kChunk = 1024;
    m_mono.resize(kChunk);
    m_wet.resize(kChunk * 2);
    for (DWORD done = 0; done < frames;) {
      const DWORD n = std::min(kChunk, frames - done);
      const std::int16_t* src = in + std::size_t{done} * m_channels;
      // Stereo is averaged to mono for the reverb input. The sum is formed in int, so two samples
      // of 32767 add to 65534 and halve to 32767 without overflow.
      for (DWORD i = 0; i < n; ++i)
        m_mono[i] = m_channels == 2 ? static_cast<std::int16_t>((src[2 * i] + src[2 * i + 1]) / 2) : src[i];
      m_reverb->Render(m_mono.data(), n, m_wet.data());
      // The output has the same frame size as the input, so when both are one buffer a chunk
      // overwrites samples already copied to m_mono and never reaches unread ones.
      std::int16_t* dst = out + std::size_t{done} * m_channels;
      for (DWORD i = 0; i < n; ++i) {
        const float l = m_wet[2 * i], r = m_wet[2 * i + 1];
        if (m_channels == 2) {
          dst[2 * i] = ToPcm(l);
          dst[2 * i + 1] = ToPcm(r);
        } else {
          dst[i] = ToPcm((l + r) * 0.5f);
        }
      }
      done += n;
    }
  }

  // Clamping is needed because the output limiter is off and a strong reverb can exceed full
  // scale: 1.5 scales to about 49150 and becomes 32767. It comes before the cast, since converting
  // an out-of-range float to an integer is undefined.
  static std::int16_t ToPcm(float v) {
    const float scaled = std::nearbyint(v * 32767.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
  }

  void ReleasePending() {
    if (m_pending) m_pending->Release();
    m_pending = nullptr;
  }

  // Starts at 1 for the creator; CreateMediaObject gives that reference back.
  std::atomic<ULONG> m_refs{1};
  std::mutex m_lock;  // parameters
  DSFXI3DL2Reverb m_parameters = kDefaultReverb;
  bool m_changed = true;
  std::mutex m_processLock;  // types, the pending input and the OpenAL graph
  Format m_input, m_output;
  // True only while both types are set and m_reverb is open, so code that has checked it may use
  // m_reverb without a null test.
  bool m_ready = false;
  DWORD m_blockAlign = 4;
  DWORD m_channels = 2;
  IMediaBuffer* m_pending = nullptr;
  std::unique_ptr<AlReverb> m_reverb;
  std::vector<std::int16_t> m_mono;
  std::vector<float> m_wet;
};

}  // namespace

// Fails with a null result for an unknown class or interface.
HRESULT CreateMediaObject(const GUID& clsid, const GUID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!(clsid == GUID_DSFX_STANDARD_I3DL2REVERB)) return REGDB_E_CLASSNOTREG;
  auto* reverb = new I3DL2ReverbObject();
  const HRESULT hr = reverb->QueryInterface(iid, object);
  // Drops the creator's reference. After a successful query the caller's one remains; after a
  // failed one the count reaches zero and the object is deleted.
  reverb->Release();
  return hr;
}

}  // namespace dsound
