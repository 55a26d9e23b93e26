#pragma once
// The sound-device service routines of the audio engine's output and voices:
// the primary format, secondary buffers and their duplicates with their 3D and
// property-set interfaces, copying into and out of a buffer, play status,
// effect objects with PCM media types, the I3DL2 reverb parameters and the
// choice of an EAX environment from them. Every routine answers non-zero (or
// a record) on success and releases whatever it obtained when it fails.

#include <cstdint>

#include "audio/aud/format.h"
#include "platform/sound/dsound_types.h"

namespace dsound {
class IDirectSound8;
class IDirectSoundBuffer;
class IDirectSound3DBuffer;
class IDirectSound3DListener;
class IKsPropertySet;
class IMediaObject;
class IMediaObjectInPlace;
}  // namespace dsound

class AudMediaBuffer;

// A signed PCM format of `bytes` bytes (the buffer size for the routines below).
AudFormat AudPcmFormatOf(std::uint32_t rate, std::uint8_t bits, std::uint8_t channels, std::uint32_t bytes);

struct AudBufferInterfaces {
  dsound::IDirectSoundBuffer* m_pBuffer;
  dsound::IDirectSound3DBuffer* m_p3DBuffer;
  dsound::IKsPropertySet* m_pPropertySet;
};

struct AudListenerInterfaces {
  dsound::IDirectSound3DListener* m_pListener;
  dsound::IKsPropertySet* m_pPropertySet;
};

// The duplicate's source and the interfaces to ask it for.
struct AudDuplicateRequest {
  dsound::IDirectSoundBuffer* m_pSource;
  std::int32_t m_i32With3D;
  std::int32_t m_i32WithPropertySet;
};

// The channels, rate and bits in force are written back. SetFormat is tried
// from the asked bits down by 8 to 8 bits; 0 when even 8 bits is refused.
std::int32_t AudSetPrimaryFormat(dsound::IDirectSound8* device, std::uint32_t* channels, std::uint32_t* rate,
                                 std::uint32_t* bits, std::int32_t with3D, dsound::IDirectSoundBuffer** out);
dsound::IDirectSoundBuffer* AudCreatePrimaryBuffer(dsound::IDirectSound8* device, std::int32_t with3D);
// The buffer takes the format's rate, bits and channels and its data size in
// bytes. flags are DSBCAPS_* bits; bit 0 also asks for the full-HRTF 3D algorithm.
std::int32_t AudCreateSecondaryBuffer(dsound::IDirectSound8* device, const AudFormat* format, std::int32_t with3D,
                                      std::int32_t withPropertySet, std::uint32_t flags, AudBufferInterfaces* out);
std::int32_t AudQueryBufferInterfaces(AudBufferInterfaces* record, std::int32_t with3D, std::int32_t withPropertySet);
void AudReleaseBufferInterfaces(AudBufferInterfaces* record);
std::int32_t AudDuplicateBuffer(dsound::IDirectSound8* device, const AudDuplicateRequest* request,
                                AudBufferInterfaces* out);
std::int32_t AudQueryListenerInterfaces(dsound::IDirectSoundBuffer* primary, AudListenerInterfaces* out);
std::int32_t AudSupportsZoomFx(const AudBufferInterfaces* record);
std::int32_t AudBufferIsPlaying(const AudBufferInterfaces* record);
std::int32_t AudBufferWrite(const AudBufferInterfaces* record, std::uint32_t offset, std::uint32_t bytes,
                            const void* source);
std::int32_t AudBufferRead(const AudBufferInterfaces* record, std::uint32_t offset, std::uint32_t bytes,
                           void* destination);

// An effect object with the same PCM type on its input and output, and the two
// media buffers that wrap the caller's memory for each call.
struct AudEffect {
  dsound::IMediaObject* m_pObject;
  dsound::IMediaObjectInPlace* m_pInPlace;  // may be null
  AudMediaBuffer* m_pInput;
  AudMediaBuffer* m_pOutput;
};

// The media type is PCM at the format's rate, bits and channels.
AudEffect* AudEffectCreate(const dsound::GUID& clsid, const AudFormat* format, AudEffect* out);
void AudEffectRelease(AudEffect* effect);
// Runs `bytes` of input through the effect into `output` (at least as large).
AudEffect* AudEffectProcess(AudEffect* effect, const void* input, void* output, std::uint32_t bytes);

// The twelve I3DL2 fields, in the documented order (48 bytes).
using AudI3DL2Reverb = dsound::DSFXI3DL2Reverb;

std::int32_t AudSetI3DL2Reverb(dsound::IMediaObject* effect, const AudI3DL2Reverb* reverb);

// The EAX 1.0 reverb properties (16 bytes).
struct AudEaxReverb {
  std::uint32_t m_u32Environment;
  float m_fVolume;
  float m_fDecayTime;
  float m_fDamping;
};
static_assert(sizeof(AudEaxReverb) == 16);

void AudChooseEaxEnvironment(const AudI3DL2Reverb* reverb, AudEaxReverb* out);
