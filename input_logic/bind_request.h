#pragma once
// CKBindRequest: the request record handed to CKObject::BindCondition.
// Stand-in until the logic circuits are built: only the condition id that the
// answering object reads and the getter and value kind that it writes.

#include <cstdint>

#include "core/object.h"

// A member operation answering a boolean, called on the object that bound it.
using CKBoolGetter = bool (CKObject::*)();

class CKBindRequest {
 public:
  static constexpr std::uint32_t kValueBool = 0;

  // Stores the getter and sets the value kind to boolean.
  void BindBoolGetter(CKObject* object, CKBoolGetter getter);
  // The bound object's answer; false when nothing is bound.
  bool Evaluate() const;

  std::uint32_t m_u32ConditionId = 0;
  CKObject* m_pObject = nullptr;
  CKBoolGetter m_pfnGetter = nullptr;
  std::uint32_t m_u32ValueKind = 0xFFFFFFFFu;  // none until bound
};
