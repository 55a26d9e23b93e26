/*
 * Plays the spray and the burst on a sequencer that is looked up again at each call, so no pointer
 * to it is kept. Update and Burst share m_bStarted: whichever first finds the sequencer sets its
 * holder, and a burst that comes first is not replaced by the opening spray.
 */
#include "game/flow/sample_fountain.h"

#include "core/objects/object.h"
#include "fx/particles_sequencer.h"
#include "game/flow/sample_hook.h"

CKParticlesSequencerCpnt* SampleFountainSequencer() {
  CKBase* object = SampleLevelObject(kFamilyComponent, CKParticlesSequencerCpnt::kClassId, 0);
  return object != nullptr && object->IsKindOf(CKParticlesSequencerCpnt::kTypeId)
             ? static_cast<CKParticlesSequencerCpnt*>(object)
             : nullptr;
}

void CKSampleFountain::Update(CKObject* owner, CKClock* frame) {
  CKParticlesSequencerCpnt* sequencer = SampleFountainSequencer();
  if (sequencer == nullptr) return;
  if (!m_bStarted) {
    m_bStarted = true;
    sequencer->SetHolder(owner);
    sequencer->PlayStep(kSampleFountainSpray);
  }
  // Advanced before the test below, so a burst that ends in this step gives way to the spray at
  // once.
  sequencer->Advance(frame);
  // The burst is one-shot: once it has ended the spray plays again.
  if (sequencer->GetCurrentStep() < 0 && sequencer->GetPreviousStep() == static_cast<std::int32_t>(kSampleFountainBurst))
    sequencer->PlayStep(kSampleFountainSpray);
}

void CKSampleFountain::Burst(CKObject* owner) {
  CKParticlesSequencerCpnt* sequencer = SampleFountainSequencer();
  if (sequencer == nullptr) return;
  if (!m_bStarted) {
    m_bStarted = true;
    sequencer->SetHolder(owner);
  }
  ++m_u32Bursts;
  sequencer->PlayStep(kSampleFountainBurst);
}
