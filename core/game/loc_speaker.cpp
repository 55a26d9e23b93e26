#include "core/game/loc_speaker.h"

#include "audio/sekens.h"

// The speech service answers from the speaker id of the sequence it speaks.
bool CKLocSpeaker::IsSpeaking() const {
  const CKSrvSekensor* speech = CKSrvSekensor::Get();
  return speech && speech->IsSpeakerTalking(m_UniqueId);
}
