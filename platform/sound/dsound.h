#pragma once
// The DirectSound-8-shaped sound device: a device, its primary and secondary
// buffers with their 3D and property-set interfaces, and the I3DL2 reverb as
// a media object, as reference-counted interfaces with HRESULT results.
//
// What the device does: it reports no hardware voices (free hardware buffers
// 0, secondary rates 100..100000), so the engine mixes in software. It
// renders every playing looping secondary buffer in its output format
// (applying the buffer's volume, pan and frequency, summing with saturation)
// to the backend chosen at creation (dsound_test.h); other buffers are kept,
// lockable and report their status but are not heard. 3D buffer and listener
// interfaces store every parameter. Property sets answer unsupported.
//
// Ownership: every object starts with one reference held by its creator;
// Release at zero destroys it. Buffers keep their device's rendering state
// alive; a buffer released while locked is simply gone.
//
// Threading: every call may come from any thread. The device serialises its
// own state; a buffer's data is guarded by its own lock: Lock hands out a
// staging copy of the region, Unlock commits it, so the renderer never sees
// half-written data. Invalid calls answer DSERR_INVALIDCALL or
// DSERR_INVALIDPARAM and change nothing.

#include "platform/sound/dsound_types.h"

namespace dsound {

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

class IDirectSoundBuffer;

class IDirectSound8 : public IUnknown {
 public:
  virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, IUnknown* outer) = 0;
  virtual HRESULT GetCaps(DSCAPS* caps) = 0;
  virtual HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) = 0;
  // The level is stored (DSSCL_NORMAL .. DSSCL_WRITEPRIMARY); the window may be null.
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
  virtual HRESULT Compact() = 0;
  virtual HRESULT GetSpeakerConfig(DWORD* config) = 0;
  virtual HRESULT SetSpeakerConfig(DWORD config) = 0;
  virtual HRESULT Initialize(const GUID* device) = 0;
  virtual HRESULT VerifyCertification(DWORD* certified) = 0;
};

// Secondary buffers answer IDirectSoundBuffer, IDirectSoundBuffer8,
// IDirectSound3DBuffer (with DSBCAPS_CTRL3D) and IKsPropertySet; the primary
// buffer answers IDirectSound3DListener (with DSBCAPS_CTRL3D) and IKsPropertySet.
class IDirectSoundBuffer : public IUnknown {
 public:
  virtual HRESULT GetCaps(DWORD* flags, DWORD* bufferBytes) = 0;
  virtual HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) = 0;
  virtual HRESULT GetFormat(WAVEFORMATEX* format, DWORD sizeAllocated, DWORD* sizeWritten) = 0;
  virtual HRESULT GetVolume(LONG* volume) = 0;
  virtual HRESULT GetPan(LONG* pan) = 0;
  virtual HRESULT GetFrequency(DWORD* frequency) = 0;
  virtual HRESULT GetStatus(DWORD* status) = 0;
  virtual HRESULT Initialize(IDirectSound8* device, const DSBUFFERDESC* desc) = 0;
  // Two regions when the range wraps past the end; the second pointer and
  // size are null and 0 otherwise.
  virtual HRESULT Lock(DWORD offset, DWORD bytes, void** data1, DWORD* bytes1, void** data2, DWORD* bytes2,
                       DWORD flags) = 0;
  virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
  virtual HRESULT SetCurrentPosition(DWORD position) = 0;
  virtual HRESULT SetFormat(const WAVEFORMATEX* format) = 0;
  virtual HRESULT SetVolume(LONG volume) = 0;
  virtual HRESULT SetPan(LONG pan) = 0;
  virtual HRESULT SetFrequency(DWORD frequency) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Unlock(void* data1, DWORD bytes1, void* data2, DWORD bytes2) = 0;
  virtual HRESULT Restore() = 0;
};

class IDirectSound3DBuffer : public IUnknown {
 public:
  virtual HRESULT GetAllParameters(DS3DBUFFER* parameters) = 0;
  virtual HRESULT GetMaxDistance(float* distance) = 0;
  virtual HRESULT GetMinDistance(float* distance) = 0;
  virtual HRESULT GetMode(DWORD* mode) = 0;
  virtual HRESULT GetPosition(D3DVECTOR* position) = 0;
  virtual HRESULT GetVelocity(D3DVECTOR* velocity) = 0;
  virtual HRESULT SetAllParameters(const DS3DBUFFER* parameters, DWORD apply) = 0;
  virtual HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) = 0;
  virtual HRESULT SetConeOrientation(float x, float y, float z, DWORD apply) = 0;
  virtual HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) = 0;
  virtual HRESULT SetMaxDistance(float distance, DWORD apply) = 0;
  virtual HRESULT SetMinDistance(float distance, DWORD apply) = 0;
  virtual HRESULT SetMode(DWORD mode, DWORD apply) = 0;
  virtual HRESULT SetPosition(float x, float y, float z, DWORD apply) = 0;
  virtual HRESULT SetVelocity(float x, float y, float z, DWORD apply) = 0;
};

class IDirectSound3DListener : public IUnknown {
 public:
  virtual HRESULT GetAllParameters(DS3DLISTENER* parameters) = 0;
  virtual HRESULT SetAllParameters(const DS3DLISTENER* parameters, DWORD apply) = 0;
  virtual HRESULT SetDistanceFactor(float factor, DWORD apply) = 0;
  virtual HRESULT SetDopplerFactor(float factor, DWORD apply) = 0;
  virtual HRESULT SetOrientation(float frontX, float frontY, float frontZ, float topX, float topY, float topZ,
                                 DWORD apply) = 0;
  virtual HRESULT SetPosition(float x, float y, float z, DWORD apply) = 0;
  virtual HRESULT SetRolloffFactor(float factor, DWORD apply) = 0;
  virtual HRESULT SetVelocity(float x, float y, float z, DWORD apply) = 0;
  virtual HRESULT CommitDeferredSettings() = 0;
};

class IKsPropertySet : public IUnknown {
 public:
  virtual HRESULT Get(const GUID& set, ULONG id, void* instance, ULONG instanceLength, void* data, ULONG dataLength,
                      ULONG* bytesReturned) = 0;
  virtual HRESULT Set(const GUID& set, ULONG id, void* instance, ULONG instanceLength, void* data,
                      ULONG dataLength) = 0;
  virtual HRESULT QuerySupport(const GUID& set, ULONG id, ULONG* support) = 0;
};

// A block of media data; the engine implements it over its own memory.
class IMediaBuffer : public IUnknown {
 public:
  virtual HRESULT SetLength(DWORD length) = 0;
  virtual HRESULT GetMaxLength(DWORD* maxLength) = 0;
  virtual HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) = 0;
};

class IMediaObject : public IUnknown {
 public:
  virtual HRESULT GetStreamCount(DWORD* inputs, DWORD* outputs) = 0;
  virtual HRESULT SetInputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) = 0;
  virtual HRESULT SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT GetInputStatus(DWORD stream, DWORD* flags) = 0;
  virtual HRESULT ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME timestamp,
                               REFERENCE_TIME timelength) = 0;
  virtual HRESULT ProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) = 0;
};

class IMediaObjectInPlace : public IUnknown {
 public:
  virtual HRESULT Process(ULONG size, BYTE* data, REFERENCE_TIME start, DWORD flags) = 0;
};

// The I3DL2 reverb's parameters. Values outside the documented ranges, or
// NaN, are refused with DSERR_INVALIDPARAM and the previous values kept.
class IDirectSoundFXI3DL2Reverb8 : public IUnknown {
 public:
  virtual HRESULT SetAllParameters(const DSFXI3DL2Reverb* parameters) = 0;
  virtual HRESULT GetAllParameters(DSFXI3DL2Reverb* parameters) = 0;
};

// A device on the given device GUID or, with null, the default device.
// `outer` must be null (no aggregation).
HRESULT DirectSoundCreate8(const GUID* device, IDirectSound8** out, IUnknown* outer);

// A device for code without a window of its own (the installer plug-in's
// videos): the backend the automatic choice would take (capture with
// PLAYCORE_AUDIO_CAPTURE, SDL audio when a display exists and
// PLAYCORE_PLATFORM is not "headless", else null), decided without starting a
// window backend to ask. Test options set with SetTestBackendOptions still win.
HRESULT DirectSoundCreateWithoutWindow(IDirectSound8** out);

// The media objects this layer provides, by class id (the I3DL2 reverb,
// GUID_DSFX_STANDARD_I3DL2REVERB); REGDB_E_CLASSNOTREG for any other class.
HRESULT CreateMediaObject(const GUID& clsid, const GUID& iid, void** object);

}  // namespace dsound
