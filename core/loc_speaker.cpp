#include "core/loc_speaker.h"

bool CKLocSpeaker::IsSpeaking() const {
  // The speech-sequence service that plays the lines is not part of this engine
  // build yet: no line is ever being spoken.
  return false;
}
