#pragma once
void RegisterInputClasses();
// The level-logic classes (trigger service, conditions, triggers, domains, synchro).
void RegisterTriggerClasses();
