/*
 * Wraps DirectSound buffers and DirectX media objects in small functions that return 0 or null on
 * failure. Secondary and duplicated buffers both pass through AudQueryBufferInterfaces, which
 * either completes the record or releases all of it. Effects are created once, run block by block
 * through two reusable AudMediaBuffer windows, and released at the end. Reverb settings either go
 * straight to an effect or are reduced to the nearest EAX environment.
 */
#include "audio/aud/sound_services.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/sound/dsound.h"

using namespace dsound;

// The engine's own IMediaBuffer: a window on caller memory, reset for each call.
class AudMediaBuffer final : public IMediaBuffer {
 public:
  // Nothing is copied or owned, so the memory must last as long as the media object may use it.
  // Input is wrapped with its full length, output with length 0 and room for the whole block.
  void Wrap(void* data, DWORD length, DWORD maxLength) {
    m_pData = static_cast<BYTE*>(data);
    m_u32Length = length;
    m_u32MaxLength = maxLength;
  }
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMediaBuffer) {
      // The new reference belongs to the caller, who has to release it.
      AddRef();
      *object = static_cast<IMediaBuffer*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_Count; }
  ULONG Release() override {
    // The count is kept in a local because the object may be gone by the time it is returned.
    const ULONG left = --m_Count;
    if (left == 0) delete this;
    return left;
  }
  // The media object reports through this how much it has written. A length beyond the window is
  // refused and the old one stays.
  HRESULT SetLength(DWORD length) override {
    if (length > m_u32MaxLength) return E_INVALIDARG;
    m_u32Length = length;
    return S_OK;
  }
  HRESULT GetMaxLength(DWORD* maxLength) override {
    if (!maxLength) return E_POINTER;
    *maxLength = m_u32MaxLength;
    return S_OK;
  }
  // Either pointer may be null when the caller wants only the other value.
  HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) override {
    if (buffer) *buffer = m_pData;
    if (length) *length = m_u32Length;
    return S_OK;
  }

 private:
  // Private, so the object can't live on the stack or be deleted from outside; its life ends
  // through Release alone.
  ~AudMediaBuffer() override = default;
  // Starts at 1 for the creator, so a new buffer needs no AddRef.
  std::atomic<ULONG> m_Count{1};
  BYTE* m_pData = nullptr;
  DWORD m_u32Length = 0;
  DWORD m_u32MaxLength = 0;
};

namespace {

WAVEFORMATEX PcmRecord(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(channels);
  format.nSamplesPerSec = rate;
  // Bytes per frame, which the next line builds on: 2 channels of 16 bits give 4, and at 44100 Hz
  // 176400 bytes per second.
  format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  format.nAvgBytesPerSec = format.nBlockAlign * rate;
  format.wBitsPerSample = static_cast<WORD>(bits);
  format.cbSize = 0;
  return format;
}

template <class T>
void ReleaseInto(T*& pointer) {
  // Nulling the pointer after the release makes a second call harmless, so cleanup paths can run
  // over half-filled records.
  if (pointer) pointer->Release();
  pointer = nullptr;
}

}  // namespace

IDirectSoundBuffer* AudCreatePrimaryBuffer(IDirectSound8* device, std::int32_t with3D) {
  if (!device) return nullptr;
  // Size and format stay zero, as DirectSound demands for a primary buffer; the format is set
  // afterwards. A 3D listener can be queried only when the buffer was made with the 3D flag.
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(DSBUFFERDESC);
  desc.dwFlags = with3D ? DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D : DSBCAPS_PRIMARYBUFFER;
  IDirectSoundBuffer* buffer = nullptr;
  if (FAILED(device->CreateSoundBuffer(&desc, &buffer, nullptr))) return nullptr;
  return buffer;
}

std::int32_t AudSetPrimaryFormat(IDirectSound8* device, std::uint32_t* channels, std::uint32_t* rate,
                                 std::uint32_t* bits, std::int32_t with3D, IDirectSoundBuffer** out) {
  if (out) *out = nullptr;
  IDirectSoundBuffer* primary = AudCreatePrimaryBuffer(device, with3D);
  if (!primary) return 0;
  // Works on a copy, so the caller's values stay untouched when no depth is accepted. A request
  // for 24 bits tries 24, 16 and 8, then gives up.
  std::uint32_t tryBits = *bits;
  for (;;) {
    const WAVEFORMATEX format = PcmRecord(*channels, *rate, tryBits);
    if (SUCCEEDED(primary->SetFormat(&format))) break;
    if (tryBits <= 8) {
      primary->Release();
      return 0;
    }
    tryBits -= 8;
  }
  // DirectSound may accept a format and run a close one instead, so the values in force are read
  // back for the caller.
  WAVEFORMATEX inForce{};
  DWORD written = 0;
  if (SUCCEEDED(primary->GetFormat(&inForce, sizeof(inForce), &written))) {
    *rate = inForce.nSamplesPerSec;
    *bits = inForce.wBitsPerSample;
    *channels = inForce.nChannels;
  }
  // The caller owns the buffer it asked for; without a place to put it, the buffer is released
  // here.
  if (out)
    *out = primary;
  else
    primary->Release();
  return 1;
}

AudFormat AudPcmFormatOf(std::uint32_t rate, std::uint8_t bits, std::uint8_t channels, std::uint32_t bytes) {
  AudFormat format{};
  format.m_u32Rate = rate;
  format.m_pId = &kAudFormatPcm;
  format.m_u32Size = bytes;
  format.m_u8Bits = bits;
  format.m_u8Channels = channels;
  return format;
}

// Expects m_pBuffer to be set. On failure that buffer is released too, so the caller is left with
// an empty record and nothing to clean up.
std::int32_t AudQueryBufferInterfaces(AudBufferInterfaces* record, std::int32_t with3D,
                                      std::int32_t withPropertySet) {
  // Cleared first, so that the release on failure never meets stale pointers.
  record->m_p3DBuffer = nullptr;
  record->m_pPropertySet = nullptr;
  bool ok = true;
  if (with3D)
    ok = SUCCEEDED(record->m_pBuffer->QueryInterface(IID_IDirectSound3DBuffer,
                                                     reinterpret_cast<void**>(&record->m_p3DBuffer)));
  if (ok && withPropertySet)
    ok = SUCCEEDED(
        record->m_pBuffer->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&record->m_pPropertySet)));
  if (!ok) AudReleaseBufferInterfaces(record);
  return ok ? 1 : 0;
}

void AudReleaseBufferInterfaces(AudBufferInterfaces* record) {
  ReleaseInto(record->m_pPropertySet);
  ReleaseInto(record->m_p3DBuffer);
  ReleaseInto(record->m_pBuffer);
}

std::int32_t AudCreateSecondaryBuffer(IDirectSound8* device, const AudFormat* format, std::int32_t with3D,
                                      std::int32_t withPropertySet, std::uint32_t flags, AudBufferInterfaces* out) {
  *out = AudBufferInterfaces{};
  if (!device || !format) return 0;
  // A local is enough, since DirectSound reads the format only during the create call.
  WAVEFORMATEX pcm = PcmRecord(format->m_u8Channels, format->m_u32Rate, format->m_u8Bits);
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(DSBUFFERDESC);
  desc.dwFlags = flags | (with3D ? DSBCAPS_CTRL3D | DSBCAPS_MUTE3DATMAXDISTANCE : 0);
  desc.dwBufferBytes = format->m_u32Size;
  desc.lpwfxFormat = &pcm;
  desc.guid3DAlgorithm = (flags & 1) ? DS3DALG_HRTF_FULL : DS3DALG_DEFAULT;
  if (FAILED(device->CreateSoundBuffer(&desc, &out->m_pBuffer, nullptr))) {
    out->m_pBuffer = nullptr;
    return 0;
  }
  return AudQueryBufferInterfaces(out, with3D, withPropertySet);
}

// A duplicate shares the sample memory of its source but plays on its own, so writing to one
// changes what both play.
std::int32_t AudDuplicateBuffer(IDirectSound8* device, const AudDuplicateRequest* request, AudBufferInterfaces* out) {
  *out = AudBufferInterfaces{};
  if (!device || !request || !request->m_pSource) return 0;
  if (FAILED(device->DuplicateSoundBuffer(request->m_pSource, &out->m_pBuffer))) {
    out->m_pBuffer = nullptr;
    return 0;
  }
  return AudQueryBufferInterfaces(out, request->m_i32With3D, request->m_i32WithPropertySet);
}

std::int32_t AudQueryListenerInterfaces(IDirectSoundBuffer* primary, AudListenerInterfaces* out) {
  *out = AudListenerInterfaces{};
  if (!primary) return 0;
  if (FAILED(primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&out->m_pListener)))) {
    out->m_pListener = nullptr;
    return 0;
  }
  // The listener is of use here only together with the property set, so if the second query fails
  // the first interface is given back.
  if (FAILED(primary->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&out->m_pPropertySet)))) {
    out->m_pPropertySet = nullptr;
    ReleaseInto(out->m_pListener);
    return 0;
  }
  return 1;
}

std::int32_t AudSupportsZoomFx(const AudBufferInterfaces* record) {
  if (!record || !record->m_pPropertySet) return 0;
  ULONG support = 0;
  if (FAILED(record->m_pPropertySet->QuerySupport(DSPROPSETID_ZOOMFX_BufferProperties, 0, &support))) return 0;
  // Both bits must be there: a driver that can only read or only write the property counts as
  // unsupported.
  return (support & (KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET)) ==
                 (KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET)
             ? 1
             : 0;
}

// A missing buffer or a failed status query counts as not playing. Otherwise the result is the
// status bit itself, so test it for nonzero.
std::int32_t AudBufferIsPlaying(const AudBufferInterfaces* record) {
  DWORD status = 0;
  if (!record || !record->m_pBuffer || FAILED(record->m_pBuffer->GetStatus(&status))) return 0;
  return static_cast<std::int32_t>(status & DSBSTATUS_PLAYING);
}

std::int32_t AudBufferWrite(const AudBufferInterfaces* record, std::uint32_t offset, std::uint32_t bytes,
                            const void* source) {
  void* first = nullptr;
  void* second = nullptr;
  DWORD firstBytes = 0, secondBytes = 0;
  if (!record || !record->m_pBuffer ||
      FAILED(record->m_pBuffer->Lock(offset, bytes, &first, &firstBytes, &second, &secondBytes, 0)))
    return 0;
  const auto* from = static_cast<const BYTE*>(source);
  // The buffer is circular, so a range past its end comes back in two parts: 300 bytes at offset
  // 900 of a 1000-byte buffer are 100 at the end and 200 at the start. Without a wrap the second
  // part is null.
  std::memcpy(first, from, firstBytes);
  if (second && secondBytes) std::memcpy(second, from + firstBytes, secondBytes);
  return SUCCEEDED(record->m_pBuffer->Unlock(first, firstBytes, second, secondBytes)) ? 1 : 0;
}

std::int32_t AudBufferRead(const AudBufferInterfaces* record, std::uint32_t offset, std::uint32_t bytes,
                           void* destination) {
  void* first = nullptr;
  void* second = nullptr;
  DWORD firstBytes = 0, secondBytes = 0;
  if (!record || !record->m_pBuffer ||
      FAILED(record->m_pBuffer->Lock(offset, bytes, &first, &firstBytes, &second, &secondBytes, 0)))
    return 0;
  auto* to = static_cast<BYTE*>(destination);
  std::memcpy(to, first, firstBytes);
  if (second && secondBytes) std::memcpy(to + firstBytes, second, secondBytes);
  // Unlock must get back the same pointers that Lock handed out.
  return SUCCEEDED(record->m_pBuffer->Unlock(first, firstBytes, second, secondBytes)) ? 1 : 0;
}

// On success the record holds its own references until AudEffectRelease. On failure after the
// argument check it is left empty.
AudEffect* AudEffectCreate(const GUID& clsid, const AudFormat* format, AudEffect* out) {
  if (!format || !out) return nullptr;
  *out = AudEffect{};
  if (FAILED(CreateMediaObject(clsid, IID_IMediaObject, reinterpret_cast<void**>(&out->m_pObject)))) {
    out->m_pObject = nullptr;
    return nullptr;
  }
  if (FAILED(out->m_pObject->QueryInterface(IID_IMediaObjectInPlace, reinterpret_cast<void**>(&out->m_pInPlace))))
    out->m_pInPlace = nullptr;  // absent is allowed
  WAVEFORMATEX pcm = PcmRecord(format->m_u8Channels, format->m_u32Rate, format->m_u8Bits);
  DMO_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.bFixedSizeSamples = 1;
  type.bTemporalCompression = 0;
  type.lSampleSize = pcm.nBlockAlign;
  type.formattype = FORMAT_WaveFormatEx;
  type.pUnk = nullptr;
  type.cbFormat = sizeof(WAVEFORMATEX);
  type.pbFormat = reinterpret_cast<BYTE*>(&pcm);
  out->m_pInput = new (std::nothrow) AudMediaBuffer();
  out->m_pOutput = new (std::nothrow) AudMediaBuffer();
  // Input and output get the same type, as the effect changes the samples but not their format.
  // The tests stop at the first failure, and the cleanup copes with whatever exists by then.
  if (!out->m_pInput || !out->m_pOutput || FAILED(out->m_pObject->SetInputType(0, &type, 0)) ||
      FAILED(out->m_pObject->SetOutputType(0, &type, 0))) {
    ReleaseInto(out->m_pInPlace);
    ReleaseInto(out->m_pObject);
    ReleaseInto(out->m_pInput);
    ReleaseInto(out->m_pOutput);
    return nullptr;
  }
  return out;
}

// Flush makes a media object drop input it still holds, along with its reference to the input
// buffer. It has to come before the object is released.
void AudEffectRelease(AudEffect* effect) {
  if (!effect) return;
  if (effect->m_pInPlace)
    ReleaseInto(effect->m_pInPlace);
  else if (effect->m_pObject)
    effect->m_pObject->Flush();
  ReleaseInto(effect->m_pObject);
  ReleaseInto(effect->m_pInput);
  ReleaseInto(effect->m_pOutput);
}

AudEffect* AudEffectProcess(AudEffect* effect, const void* input, void* output, std::uint32_t bytes) {
  if (!effect || !effect->m_pObject || !effect->m_pInput || !effect->m_pOutput) return nullptr;
  // The cast only satisfies the buffer interface, which has no read-only form.
  effect->m_pInput->Wrap(const_cast<void*>(input), bytes, bytes);
  if (FAILED(effect->m_pObject->ProcessInput(0, effect->m_pInput, DMO_INPUT_DATA_BUFFERF_SYNCPOINT, 0, 0)))
    return nullptr;
  // Length 0 marks the output as empty, so the effect may fill all of the block.
  effect->m_pOutput->Wrap(output, 0, bytes);
  DMO_OUTPUT_DATA_BUFFER buffer{effect->m_pOutput, 0, 0, 0};
  DWORD status = 0;
  if (FAILED(effect->m_pObject->ProcessOutput(0, 1, &buffer, &status))) return nullptr;
  return effect;
}

std::int32_t AudSetI3DL2Reverb(IMediaObject* effect, const AudI3DL2Reverb* reverb) {
  if (!effect || !reverb) return 0;
  IDirectSoundFXI3DL2Reverb8* parameters = nullptr;
  if (FAILED(effect->QueryInterface(IID_IDirectSoundFXI3DL2Reverb8, reinterpret_cast<void**>(&parameters))))
    return 0;
  // The result is saved so that the parameter interface is released whether or not the values were
  // taken.
  const HRESULT hr = parameters->SetAllParameters(reverb);
  parameters->Release();
  return SUCCEEDED(hr) ? 1 : 0;
}

// Picks the environment by thresholds: high-frequency room level first, then reflections, decay
// time and decay ratio. The tests run in order, so a later branch can rely on the earlier ones
// having failed. A lRoomHF of -1000, reflections of -1000, a decay of 1.0 and a ratio of 0.5 end
// at index 12.
void AudChooseEaxEnvironment(const AudI3DL2Reverb* reverb, AudEaxReverb* out) {
  if (reverb->lRoom <= -10000) {
    *out = AudEaxReverb{0, 0.0f, 0.1f, 0.0f};
    return;
  }
  const float decay = reverb->flDecayTime;
  // The room level is in hundredths of a decibel, so the factor is 10^(lRoom / 2000): 0 gives 1
  // and -1000 gives about 0.316.
  out->m_fVolume = std::pow(10.0f, static_cast<float>(reverb->lRoom) * 0.0005f);
  out->m_fDecayTime = decay;
  // Brings a reference of 20 to 20000 Hz to about 0..1; 5000 Hz gives 0.249.
  out->m_fDamping = (reverb->flHFReference - 20.0f) * 0.00005f;
  const std::int32_t reflections = reverb->lReflections;
  std::uint32_t index;
  if (reverb->lRoomHF >= -100) {
    index = decay <= 1.5f ? 0 : decay < 1.66f ? 20 : 8;
  } else if (reverb->lRoomHF <= -3300) {
    index = decay <= 0.17f ? 1 : decay <= 0.3f ? 11 : decay < 0.51f ? 4 : reflections <= -2560 ? 15 : 22;
  } else if (reflections > -700) {
    index = reflections > 0 ? 21 : decay < 1.5f ? 3 : 10;
  } else if (decay <= 0.4f) {
    index = 2;
  } else if (decay < 0.51f) {
    index = 4;
  } else if (decay < 1.5f) {
    const float ratio = reverb->flDecayHFRatio;
    if (ratio < 0.22f)
      index = 17;
    else if (ratio < 0.6f)
      index = reflections <= -2466 ? 19 : 12;
    else if (ratio < 0.68f)
      index = 16;
    else
      index = reflections <= -10000 ? 18 : 14;
  } else {
    // Only decays of 1.5 or more get here, and the limits rise from left to right: 2.5 fails the
    // first test and passes the second, giving 13.
    index = decay < 2.4f ? 5 : decay < 2.8f ? 13 : decay < 3.95f ? 7 : decay < 4.4f ? 6 : 9;
  }
  out->m_u32Environment = index;
}
