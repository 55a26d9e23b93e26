#pragma once
// State shared by the object-model files; engine-internal.

#include <cstdint>

#include "audio/aud/counted_list.h"
#include "audio/aud/link.h"
#include "audio/aud/object_model.h"

struct AudPool;

struct AudEngineModule {
  std::int32_t (*m_pfnOpen)();
  void (*m_pfnClose)();
};

// The module table; tests may wrap entries to trace or fail them.
AudEngineModule* AudEngineModules();

struct AudEngineGlobals {
  // Module 5: value types.
  AudCountedList m_ValueTypes;
  AudPool* m_apValuePools[5];  // 1, 2, 4, 8 and 16-byte values
  AudPool* m_pValueTypePool;
  // Module 6: types.
  AudPool* m_pTypePool;
  AudPool* m_pInterfacePool;
  AudPool* m_pListHeadPool;
  bool m_bRootMade;
  // Module 7: instances.
  AudLink m_Instances;
  AudPool* m_pParameterLinkPool;
  bool m_bRootInstanceMade;
  // Module 8: classes.
  AudLink m_Classes;
  AudPool* m_pClassPool;
  // Module 14: handles.
  AudLink m_Handles;
  AudPool* m_pHandlePool;
};

AudEngineGlobals& AudState();

std::int32_t AudValueTypesOpen();
void AudValueTypesClose();
std::int32_t AudTypesOpen();
void AudTypesClose();
std::int32_t AudInstancesOpen();
void AudInstancesClose();
std::int32_t AudClassesOpen();
void AudClassesClose();
std::int32_t AudHandlesOpen();
void AudHandlesClose();
