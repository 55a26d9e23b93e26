#pragma once
void RegisterInputClasses();
// The level-logic classes (trigger service, conditions, triggers, domains, synchro).
void RegisterTriggerClasses();
// The input circuits (input-block service, anchors, input blocks, gates).
void RegisterCircuitClasses();
// Counters, detectors and their services.
void RegisterCounterAndDetectClasses();
