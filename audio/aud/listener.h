#pragma once
// The audio engine's listener: where the ear is, how it moves and faces, and
// the distance, Doppler and rolloff factors; and the software 3D computation
// that voices use when the output mixes 3D itself.
//
// Coordinates are stored as the engine gives them, in the game world's axes
// (audio/aud/axes.h): right = up x at is the ear's left, so the left-right
// value is 0 (the left channel) along it. The DirectSound output mirrors x when
// it sends them. Main thread only, like the object model.

#include <cstdint>

struct AudGuid;
struct AudInstance;

struct AudVector {
  float m_fX;
  float m_fY;
  float m_fZ;
};

// Change flags: the output clears each bit once it has sent the field.
inline constexpr std::uint32_t kAudListenerPosition = 0x1;
inline constexpr std::uint32_t kAudListenerVelocity = 0x2;
inline constexpr std::uint32_t kAudListenerAt = 0x4;
inline constexpr std::uint32_t kAudListenerUp = 0x8;
inline constexpr std::uint32_t kAudListenerRolloff = 0x10;
inline constexpr std::uint32_t kAudListenerDoppler = 0x20;
inline constexpr std::uint32_t kAudListenerDistanceFactor = 0x40;
inline constexpr std::uint32_t kAudListenerInitialChanges = 0x7B;

struct AudListenerBody {
  AudVector m_Position;
  AudVector m_Velocity;
  AudVector m_Up;
  AudVector m_At;
  AudVector m_Right;  // up x at after every change of up or at
  float m_fRolloffFactor;
  float m_fDopplerFactor;
  float m_fDistanceFactor;  // length units per metre, for the speed of sound
  std::uint32_t m_u32Changes;
};

// The orientation parameter's value: the first 48 bytes of a matrix.
struct AudOrientation {
  AudVector m_Right;
  float m_fPad0;
  AudVector m_Up;
  float m_fPad1;
  AudVector m_At;
  float m_fPad2;
};
static_assert(sizeof(AudOrientation) == 48);

// What a voice gives the software 3D computation.
struct AudSource3D {
  AudVector m_Position;
  AudVector m_Velocity;
  float m_fMinDistance;
  float m_fMaxDistance;
};

// The computation's six results.
enum AudListener3DResult : std::uint32_t {
  kAud3DGain = 0,
  kAud3DDoppler = 1,
  kAud3DLeftRight = 2,       // 0 along the right vector (the ear's left), 1 opposite it
  kAud3DFrontBack = 3,       // 0 in front, 1 behind
  kAud3DPreviousLeftRight = 4,
  kAud3DPreviousFrontBack = 5,
};

extern const AudGuid kAudListenerTypeId;

// The listener type under the root type, bound to the listener class; 0 on failure
// (nothing left behind). Close destroys the type.
std::int32_t AudListenerModuleOpen();
void AudListenerModuleClose();

// An instance of the listener type under the root instance; null on failure.
AudInstance* AudListenerCreate(std::uint32_t flags, std::uint32_t reserved0, std::uint32_t reserved1);

// Turns the listener to face `at` with `up` over it (right becomes up x at) and
// flags both for the output.
void AudListenerTurn(AudListenerBody* body, const AudVector& up, const AudVector& at);

// speakerMode: 2 mono and 3 headphones change the left-right values; others keep them.
void AudListenerCompute3D(const AudListenerBody* listener, const AudSource3D* source, float out[6],
                          std::int32_t speakerMode);
