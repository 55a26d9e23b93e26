#include "game/flow/sample_hook.h"

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "audio/sound_listener.h"
#include "audio/sound_manager.h"
#include "game/flow/sample_chains.h"
#include "game/flow/sample_spawn.h"

void CKHkZqSample::Update(CKClock* frame) {
  (void)frame;
  if (m_u32Updates++ == 0) StartLevelSounds();
  SampleLookAtCamera();
  SampleSpawnUpdate();
}

void CKHkZqSample::StartLevelSounds() {
  CKSoundManager* sound = GetSoundManager();
  if (!sound) return;
  CKSoundOutput* output = sound->GetOutput();
  if (output->m_Effects.m_u32Count > 0 && output->m_Effects.m_ppData[0])
    output->m_Effects.m_ppData[0]->HandleMessage(CKSoundOutputEffect::kMessageApply, nullptr);
  CKSoundVoiceManager* voices = sound->GetVoiceManager();
  CKSound* blip = voices && voices->m_pAmbient ? voices->m_pAmbient->GetSound(2) : nullptr;
  // Both sample hooks start with the level: the blip plays once.
  if (blip && !blip->IsPlaying()) blip->Play(0.0f);
}
