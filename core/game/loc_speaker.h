#pragma once
// CKLocSpeaker: names the speaker of speech lines (a standard text's speaker).

#include "core/objects/identified_object.h"

class CKLocSpeaker : public CKIdentifiedObject {
  K_CLASS(CKLocSpeaker, CKIdentifiedObject, kFamilyLogic, 419)
 public:
  // True while the speech-sequence service's current line is spoken by this speaker.
  bool IsSpeaking() const;
};
