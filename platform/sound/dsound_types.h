/*
 * Supplies the vocabulary that the sound code shares: fixed-width aliases, result codes, flag
 * words, plain records and interface ids. A call's outcome travels as an HRESULT whose sign
 * decides success, options travel as flag words, and larger settings travel in records that carry
 * their own size. Nearly everything is constexpr or plain data; the one function declared without
 * a body is the GUID comparison, which the lookup of interfaces, property sets and media types by
 * id relies on. Static asserts pin the size of several records, so a changed field type or packing
 * stops the build.
 */
#pragma once
// Types, records and numeric values of the DirectSound-8-shaped sound API and
// of the media objects its effects use. Every value is the documented
// DirectSound / DirectX Media Objects number: the audio engine compares caps
// and flags bit by bit and passes records through unchanged, so none may be
// renumbered and the records keep their documented layouts.

#include <cstdint>

namespace os {
// Declared but not defined: HWND is only a pointer to it, so this header needs no window header
// and cannot look inside a window.
struct WindowTag;
}

namespace dsound {

using HRESULT = std::int32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = std::int32_t;
using REFERENCE_TIME = std::int64_t;
using HWND = os::WindowTag*;

// The fields add up to 16 bytes (4 + 2 + 2 + 8) without padding.
struct GUID {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};
bool operator==(const GUID& a, const GUID& b);
// Forwards to operator==, so the two spellings cannot disagree.
inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }

// Failure codes have the top bit set and turn negative in the signed type: 0x80004005 becomes
// -2147467259. SUCCEEDED and FAILED depend on that sign.
constexpr HRESULT MakeHResult(std::uint32_t value) { return static_cast<HRESULT>(value); }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr HRESULT S_OK = 0;
// Positive, so SUCCEEDED accepts it; code that compares with S_OK takes it for something else.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT DS_OK = 0;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
// The 0x8878 codes differ only in their low 16 bits, for example 0x0A is 10 here and 0x96 is 150
// for a lost buffer.
constexpr HRESULT DSERR_ALLOCATED = MakeHResult(0x8878000Au);
constexpr HRESULT DSERR_CONTROLUNAVAIL = MakeHResult(0x8878001Eu);
// An alias with the same number as E_INVALIDARG, as are the GENERIC, OUTOFMEMORY, UNSUPPORTED and
// NOINTERFACE names below for their E_ codes. A switch cannot have a case for both names of a
// pair.
constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DSERR_INVALIDCALL = MakeHResult(0x88780032u);
constexpr HRESULT DSERR_GENERIC = E_FAIL;
constexpr HRESULT DSERR_PRIOLEVELNEEDED = MakeHResult(0x88780046u);
constexpr HRESULT DSERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DSERR_BADFORMAT = MakeHResult(0x88780064u);
constexpr HRESULT DSERR_UNSUPPORTED = E_NOTIMPL;
constexpr HRESULT DSERR_NODRIVER = MakeHResult(0x88780078u);
constexpr HRESULT DSERR_NOINTERFACE = E_NOINTERFACE;
constexpr HRESULT DSERR_BUFFERLOST = MakeHResult(0x88780096u);
constexpr HRESULT DMO_E_INVALIDSTREAMINDEX = MakeHResult(0x80040201u);
constexpr HRESULT DMO_E_INVALIDTYPE = MakeHResult(0x80040202u);
constexpr HRESULT DMO_E_TYPE_NOT_SET = MakeHResult(0x80040203u);
constexpr HRESULT DMO_E_NOTACCEPTING = MakeHResult(0x80040204u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);

// Cooperative levels.
constexpr DWORD DSSCL_NORMAL = 1;
// Levels are plain numbers, not bits: NORMAL | PRIORITY would give 3, which is EXCLUSIVE. Compare
// them, do not mask them.
constexpr DWORD DSSCL_PRIORITY = 2;
constexpr DWORD DSSCL_EXCLUSIVE = 3;
constexpr DWORD DSSCL_WRITEPRIMARY = 4;

// Buffer description and caps flags.
constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x1;
constexpr DWORD DSBCAPS_STATIC = 0x2;
constexpr DWORD DSBCAPS_LOCHARDWARE = 0x4;
constexpr DWORD DSBCAPS_LOCSOFTWARE = 0x8;
// Flags combine with |: a 3D buffer with volume control carries 0x10 | 0x80 = 0x90.
constexpr DWORD DSBCAPS_CTRL3D = 0x10;
constexpr DWORD DSBCAPS_CTRLFREQUENCY = 0x20;
constexpr DWORD DSBCAPS_CTRLPAN = 0x40;
constexpr DWORD DSBCAPS_CTRLVOLUME = 0x80;
constexpr DWORD DSBCAPS_CTRLPOSITIONNOTIFY = 0x100;
constexpr DWORD DSBCAPS_CTRLFX = 0x200;
constexpr DWORD DSBCAPS_STICKYFOCUS = 0x4000;
constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x8000;
constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x10000;
constexpr DWORD DSBCAPS_MUTE3DATMAXDISTANCE = 0x20000;
constexpr DWORD DSBCAPS_LOCDEFER = 0x40000;

// The request to loop is 0x1, but the status bit that reports looping is 0x4; 0x1 in a status word
// means playing. Both are DWORDs, so the compiler will not notice a mix-up.
constexpr DWORD DSBPLAY_LOOPING = 0x1;
constexpr DWORD DSBSTATUS_PLAYING = 0x1;
constexpr DWORD DSBSTATUS_BUFFERLOST = 0x2;
constexpr DWORD DSBSTATUS_LOOPING = 0x4;
// Not the caps bit of the same ending: DSBCAPS_LOCSOFTWARE is 0x8, this is 0x10.
constexpr DWORD DSBSTATUS_LOCSOFTWARE = 0x10;
constexpr DWORD DSBLOCK_FROMWRITECURSOR = 0x1;
constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x2;

// Hundredths of a decibel, attenuation only: 0 is full level and -2000 is a tenth of the
// amplitude. MillibelsToGain turns the minimum into exact silence.
constexpr LONG DSBVOLUME_MIN = -10000;
constexpr LONG DSBVOLUME_MAX = 0;
constexpr LONG DSBPAN_LEFT = -10000;
constexpr LONG DSBPAN_CENTER = 0;
constexpr LONG DSBPAN_RIGHT = 10000;
// Lies outside the 100 to 100000 range on purpose of meaning "the buffer's own rate", so it has to
// be recognised before a range check.
constexpr DWORD DSBFREQUENCY_ORIGINAL = 0;
constexpr DWORD DSBFREQUENCY_MIN = 100;
constexpr DWORD DSBFREQUENCY_MAX = 100000;
constexpr DWORD DSBSIZE_MIN = 4;
// 268435455 is odd, so whole frames stop short of it: with 4-byte frames the largest size is
// 268435452.
constexpr DWORD DSBSIZE_MAX = 0x0FFFFFFF;

// Speaker configurations (low byte of the configuration word).
constexpr DWORD DSSPEAKER_DIRECTOUT = 0;
constexpr DWORD DSSPEAKER_HEADPHONE = 1;
constexpr DWORD DSSPEAKER_MONO = 2;
constexpr DWORD DSSPEAKER_QUAD = 3;
constexpr DWORD DSSPEAKER_STEREO = 4;
constexpr DWORD DSSPEAKER_SURROUND = 5;
constexpr DWORD DSSPEAKER_5POINT1 = 6;
constexpr DWORD DSSPEAKER_7POINT1 = 7;
// Drops what the upper bytes carry, so the result can be compared with the names above: 0x00140004
// gives 4, DSSPEAKER_STEREO.
constexpr DWORD DSSPEAKER_CONFIG(DWORD value) { return value & 0xFF; }

// 3D.
constexpr DWORD DS3D_IMMEDIATE = 0;
constexpr DWORD DS3D_DEFERRED = 1;
constexpr DWORD DS3DMODE_NORMAL = 0;
// Modes exclude each other and are compared as numbers; a zeroed record has DS3DMODE_NORMAL.
constexpr DWORD DS3DMODE_HEADRELATIVE = 1;
constexpr DWORD DS3DMODE_DISABLE = 2;

// Property-set support bits.
constexpr ULONG KSPROPERTY_SUPPORT_GET = 1;
// Together with the GET bit this makes 3, the support answer that the propertySets test option
// promises.
constexpr ULONG KSPROPERTY_SUPPORT_SET = 2;

// Media-object flags.
constexpr DWORD DMO_INPUT_DATA_BUFFERF_SYNCPOINT = 0x1;
// The same 0x1 as the sync-point and test-only flags; each belongs to a different word, so only
// the name at the call tells them apart.
constexpr DWORD DMO_INPUT_STATUSF_ACCEPT_DATA = 0x1;
constexpr DWORD DMO_SET_TYPEF_TEST_ONLY = 0x1;
constexpr DWORD DMO_SET_TYPEF_CLEAR = 0x2;

// Also the format tag that the capture backend writes into its WAV header.
constexpr WORD WAVE_FORMAT_PCM = 1;

#pragma pack(push, 2)
// 18 bytes as documented: media types carry it as their format block.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  // Rate times block size: 44100 Hz with 4-byte frames gives 176400.
  DWORD nAvgBytesPerSec;
  // Bytes of one frame over all channels: 2 channels of 16 bits give 4.
  WORD nBlockAlign;
  WORD wBitsPerSample;
  // Counts extra bytes that follow the record, not the 18 bytes of the record itself.
  WORD cbSize;
};
#pragma pack(pop)
// Holds only through the 2-byte packing above; with 4-byte alignment the size would be padded to
// 20.
static_assert(sizeof(WAVEFORMATEX) == 18);

// Contains a pointer, so its size depends on the platform: 36 bytes with 32-bit pointers, 40 with
// 64-bit ones. That rules out a fixed size assert like those of the pointer-free records.
struct DSBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  // A plain pointer: copying the description does not copy the format, which must stay alive while
  // the description is in use.
  WAVEFORMATEX* lpwfxFormat;
  GUID guid3DAlgorithm;
};

struct DSCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMinSecondarySampleRate;
  DWORD dwMaxSecondarySampleRate;
  DWORD dwPrimaryBuffers;
  DWORD dwMaxHwMixingAllBuffers;
  DWORD dwMaxHwMixingStaticBuffers;
  DWORD dwMaxHwMixingStreamingBuffers;
  // The free counts here and in the 3D group below are the kind of figures that the
  // hardwareBuffers test option controls.
  DWORD dwFreeHwMixingAllBuffers;
  DWORD dwFreeHwMixingStaticBuffers;
  DWORD dwFreeHwMixingStreamingBuffers;
  DWORD dwMaxHw3DAllBuffers;
  DWORD dwMaxHw3DStaticBuffers;
  DWORD dwMaxHw3DStreamingBuffers;
  DWORD dwFreeHw3DAllBuffers;
  DWORD dwFreeHw3DStaticBuffers;
  DWORD dwFreeHw3DStreamingBuffers;
  DWORD dwTotalHwMemBytes;
  DWORD dwFreeHwMemBytes;
  DWORD dwMaxContigFreeHwMemBytes;
  DWORD dwUnlockTransferRateHwBuffers;
  DWORD dwPlayCpuOverheadSwBuffers;
  DWORD dwReserved1;
  DWORD dwReserved2;
};
// 24 DWORDs of 4 bytes each.
static_assert(sizeof(DSCAPS) == 96);

// Bits of DSCAPS::dwFlags, a different word from a buffer's DSBCAPS flags: 0x8 means 16-bit
// primary here but software location there.
constexpr DWORD DSCAPS_PRIMARYMONO = 0x1;
constexpr DWORD DSCAPS_PRIMARYSTEREO = 0x2;
constexpr DWORD DSCAPS_PRIMARY8BIT = 0x4;
constexpr DWORD DSCAPS_PRIMARY16BIT = 0x8;
constexpr DWORD DSCAPS_CONTINUOUSRATE = 0x10;
// The four secondary bits are the primary ones shifted left by 8: 0x1 becomes 0x100 and 0x8
// becomes 0x800.
constexpr DWORD DSCAPS_SECONDARYMONO = 0x100;
constexpr DWORD DSCAPS_SECONDARYSTEREO = 0x200;
constexpr DWORD DSCAPS_SECONDARY8BIT = 0x400;
constexpr DWORD DSCAPS_SECONDARY16BIT = 0x800;

struct D3DVECTOR {
  float x, y, z;
};

// 64 bytes as documented.
struct DS3DBUFFER {
  DWORD dwSize;
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  // Both cone angles are whole degrees, so fractions are lost when converting from float.
  DWORD dwInsideConeAngle;
  DWORD dwOutsideConeAngle;
  D3DVECTOR vConeOrientation;
  // Same hundredths-of-a-decibel scale as DSBVOLUME_MIN to DSBVOLUME_MAX.
  LONG lConeOutsideVolume;
  float flMinDistance;
  float flMaxDistance;
  DWORD dwMode;
};
static_assert(sizeof(DS3DBUFFER) == 64);

// Comes to 64 bytes (4 + 4 * 12 + 3 * 4), the same as DS3DBUFFER, so dwSize cannot tell the two
// records apart.
struct DS3DLISTENER {
  DWORD dwSize;
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  D3DVECTOR vOrientFront;
  D3DVECTOR vOrientTop;
  float flDistanceFactor;
  float flRolloffFactor;
  float flDopplerFactor;
};

// The I3DL2 reverb's twelve parameters, in the documented order and units.
struct DSFXI3DL2Reverb {
  // Levels are LONGs in hundredths of a decibel, while times are floats in seconds; the allowed
  // ranges stand at the end of this header.
  LONG lRoom;
  LONG lRoomHF;
  float flRoomRolloffFactor;
  float flDecayTime;
  float flDecayHFRatio;
  LONG lReflections;
  float flReflectionsDelay;
  LONG lReverb;
  float flReverbDelay;
  float flDiffusion;
  float flDensity;
  float flHFReference;
};
// Checks the size only: twelve 4-byte fields give 48 in whatever order they stand, so swapped
// fields would still build.
static_assert(sizeof(DSFXI3DL2Reverb) == 48);

// Forward declarations suffice because the records below hold only pointers to these classes.
class IUnknown;
class IMediaBuffer;

// formattype says how to read the cbFormat bytes at pbFormat; with FORMAT_WaveFormatEx they hold a
// WAVEFORMATEX. A plain copy of the record shares that block, so take care who frees it.
struct DMO_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
};

struct DMO_OUTPUT_DATA_BUFFER {
  IMediaBuffer* pBuffer;
  DWORD dwStatus;
  // In units of 100 nanoseconds: 10000000 is one second.
  REFERENCE_TIME rtTimestamp;
  REFERENCE_TIME rtTimelength;
};

// Interface ids.
constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID IID_IDirectSound8 = {0xC50A7E93, 0xF395, 0x4834, {0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66}};
constexpr GUID IID_IDirectSoundBuffer = {0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
constexpr GUID IID_IDirectSoundBuffer8 = {0x6825A449, 0x7524, 0x4D82, {0x92, 0x0F, 0x50, 0xE3, 0x6A, 0xB3, 0xAB, 0x1E}};
// The ids of the listener, the plain buffer and the 3D buffer differ only in data1 (...84, ...85,
// ...86), so the rest of the id does not distinguish them.
constexpr GUID IID_IDirectSound3DListener = {0x279AFA84, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
constexpr GUID IID_IDirectSound3DBuffer = {0x279AFA86, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
constexpr GUID IID_IKsPropertySet = {0x31EFAC30, 0x515C, 0x11D0, {0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93}};
constexpr GUID IID_IMediaObject = {0xD8AD0F58, 0x5494, 0x4102, {0x97, 0xC5, 0xEC, 0x79, 0x8E, 0x59, 0xBC, 0xF4}};
constexpr GUID IID_IMediaObjectInPlace = {0x651B9AD0, 0x0FC7, 0x4AA9, {0x95, 0x38, 0xD8, 0x99, 0x31, 0x01, 0x07, 0x41}};
constexpr GUID IID_IMediaBuffer = {0x59EFF8B9, 0x938C, 0x4A26, {0x82, 0xF2, 0x95, 0xCB, 0x84, 0xCD, 0xC8, 0x37}};
constexpr GUID IID_IDirectSoundFXI3DL2Reverb8 = {0x4B166A6A, 0x0D66, 0x43F3, {0x80, 0xE3, 0xEE, 0x62, 0x80, 0xDE, 0xE1, 0xA4}};

// The I3DL2 reverb effect's class id.
constexpr GUID GUID_DSFX_STANDARD_I3DL2REVERB = {0xEF985E71, 0xD5C7, 0x42D4, {0xBA, 0x4D, 0x2D, 0x07, 0x3E, 0x2E, 0x96, 0xF4}};

// Property sets the engine probes.
constexpr GUID DSPROPSETID_I3DL2_ListenerProperties = {0xDA0F0520, 0x300A, 0x11D3, {0x8A, 0x2B, 0x00, 0x60, 0x97, 0x0D, 0xB0, 0x11}};
constexpr GUID DSPROPSETID_I3DL2_BufferProperties = {0xDA0F0521, 0x300A, 0x11D3, {0x8A, 0x2B, 0x00, 0x60, 0x97, 0x0D, 0xB0, 0x11}};
constexpr GUID DSPROPSETID_EAX20_ListenerProperties = {0x0306A6A8, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};
// Listener and buffer ids differ by one digit, and here the buffer has the lower number, the
// reverse of the I3DL2 pair.
constexpr GUID DSPROPSETID_EAX20_BufferProperties = {0x0306A6A7, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};
constexpr GUID DSPROPSETID_EAX_ReverbProperties = {0x4A4E6FC1, 0xC341, 0x11D1, {0xB7, 0x3A, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID DSPROPSETID_EAXBUFFER_ReverbProperties = {0x4A4E6FC0, 0xC341, 0x11D1, {0xB7, 0x3A, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID DSPROPSETID_ZOOMFX_BufferProperties = {0xCD5368E0, 0x3450, 0x11D3, {0x8B, 0x6E, 0x00, 0x10, 0x5A, 0x9B, 0x7B, 0xBC}};

// 3D algorithms.
constexpr GUID DS3DALG_DEFAULT = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID DS3DALG_HRTF_FULL = {0xC241333F, 0x1C1B, 0x11D2, {0x94, 0xF5, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};

// Media types.
constexpr GUID MEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// data1 is the wave format tag, 1 for PCM; the remaining fields equal those of MEDIATYPE_Audio.
constexpr GUID MEDIASUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID FORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// Documented I3DL2 reverb parameter ranges.
constexpr LONG DSFX_I3DL2REVERB_ROOM_MIN = -10000, DSFX_I3DL2REVERB_ROOM_MAX = 0;
constexpr LONG DSFX_I3DL2REVERB_ROOMHF_MIN = -10000, DSFX_I3DL2REVERB_ROOMHF_MAX = 0;
constexpr float DSFX_I3DL2REVERB_ROOMROLLOFFFACTOR_MIN = 0.0f, DSFX_I3DL2REVERB_ROOMROLLOFFFACTOR_MAX = 10.0f;
// The minimum is above zero, as for the HF ratio and the HF reference, so a zeroed reverb record
// is out of range.
constexpr float DSFX_I3DL2REVERB_DECAYTIME_MIN = 0.1f, DSFX_I3DL2REVERB_DECAYTIME_MAX = 20.0f;
constexpr float DSFX_I3DL2REVERB_DECAYHFRATIO_MIN = 0.1f, DSFX_I3DL2REVERB_DECAYHFRATIO_MAX = 2.0f;
// Reaches above 0, unlike buffer volumes: 1000 is a gain of about 3.16, and the reverb maximum of
// 2000 is a gain of 10. MillibelsToGain stops at 1.0 and cannot express these.
constexpr LONG DSFX_I3DL2REVERB_REFLECTIONS_MIN = -10000, DSFX_I3DL2REVERB_REFLECTIONS_MAX = 1000;
constexpr float DSFX_I3DL2REVERB_REFLECTIONSDELAY_MIN = 0.0f, DSFX_I3DL2REVERB_REFLECTIONSDELAY_MAX = 0.3f;
constexpr LONG DSFX_I3DL2REVERB_REVERB_MIN = -10000, DSFX_I3DL2REVERB_REVERB_MAX = 2000;
constexpr float DSFX_I3DL2REVERB_REVERBDELAY_MIN = 0.0f, DSFX_I3DL2REVERB_REVERBDELAY_MAX = 0.1f;
constexpr float DSFX_I3DL2REVERB_DIFFUSION_MIN = 0.0f, DSFX_I3DL2REVERB_DIFFUSION_MAX = 100.0f;
constexpr float DSFX_I3DL2REVERB_DENSITY_MIN = 0.0f, DSFX_I3DL2REVERB_DENSITY_MAX = 100.0f;
// Hertz, and possibly above half the output rate: at 22050 Hz output, half is 11025.
constexpr float DSFX_I3DL2REVERB_HFREFERENCE_MIN = 20.0f, DSFX_I3DL2REVERB_HFREFERENCE_MAX = 20000.0f;

}  // namespace dsound
