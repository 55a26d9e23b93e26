#pragma once
// The audio engine's axes and the sound device's. The engine's vectors are in
// the game world's axes, which are right-handed: up x at points to a
// listener's left, as a camera's +x is the screen's left. The device's axes
// are left-handed, the mirror of ours in x. Every vector that goes to the
// device or comes back from it passes through these.

#include "audio/aud/listener.h"
#include "platform/sound/dsound_types.h"

inline AudVector AudMirrorX(const AudVector& v) { return AudVector{-v.m_fX, v.m_fY, v.m_fZ}; }
inline dsound::D3DVECTOR AudVectorToDs(const AudVector& v) { return dsound::D3DVECTOR{-v.m_fX, v.m_fY, v.m_fZ}; }
inline AudVector AudVectorFromDs(const dsound::D3DVECTOR& v) { return AudVector{-v.x, v.y, v.z}; }
