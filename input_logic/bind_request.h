#pragma once
// CKBindRequest: the request a bound compared value hands to its source
// object's CKObject::BindCondition, and the bound getter it answers with.
//
// A getter is a small typed record (object, member operation, form): reading it
// is one indirect call, with no allocation. The form says what the operation
// answers; a read as another kind converts by value (a boolean read of an
// integer keeps its low byte, of a float the low byte of its x86 conversion).

#include <cstdint>

#include "core/objects/object.h"

// Member operations a source object answers with. The plain boolean form is for
// values that do not depend on the argument word.
using CKBoolGetter = bool (CKObject::*)();
using CKBoolArgGetter = bool (CKObject::*)(std::uint32_t argument);
using CKIntGetter = std::int32_t (CKObject::*)(std::uint32_t argument);
using CKFloatGetter = float (CKObject::*)(std::uint32_t argument);

struct CKBoundGetter {
  enum : std::uint8_t { kNone = 0, kBoolPlain, kBool, kInt, kFloat };

  bool IsBound() const { return m_pObject && m_u8Form != kNone; }
  // Unbound getters read 0 (false).
  std::uint8_t ReadByte(std::uint32_t argument) const;
  std::int32_t ReadInt(std::uint32_t argument) const;
  float ReadFloat(std::uint32_t argument) const;

  CKObject* m_pObject = nullptr;
  union Operation {
    CKBoolGetter m_pfnPlain;
    CKBoolArgGetter m_pfnBool;
    CKIntGetter m_pfnInt;
    CKFloatGetter m_pfnFloat;
  } m_Op{};
  std::uint8_t m_u8Form = kNone;
};

class CKBindRequest {
 public:
  // Value kinds the answering object writes (not used by the comparison, which
  // reads the value as its left operand's type says).
  static constexpr std::uint32_t kValueBool = 0;
  static constexpr std::uint32_t kValueInt = 1;
  static constexpr std::uint32_t kValueFloat = 2;

  CKBindRequest() = default;
  explicit CKBindRequest(std::uint32_t valueId) : m_u32ConditionId(valueId) {}

  // Each stores the getter and its kind and nothing else.
  void BindBoolGetter(CKObject* object, CKBoolGetter getter);
  void BindBoolGetter(CKObject* object, CKBoolArgGetter getter);
  void BindIntGetter(CKObject* object, CKIntGetter getter);
  // The general form: the getter, and the value kind the answering object
  // names (stored as given, over the kind the getter's form implies).
  void BindGetter(CKObject* object, CKBoolArgGetter getter, std::uint32_t valueKind);
  void BindGetter(CKObject* object, CKIntGetter getter, std::uint32_t valueKind);
  void BindGetter(CKObject* object, CKFloatGetter getter, std::uint32_t valueKind);

  // The bound value read as a boolean with argument 0; false when nothing is bound.
  bool Evaluate() const { return m_Getter.ReadByte(0) != 0; }

  CKBoundGetter m_Getter;                     // null until answered
  std::uint32_t m_u32ValueKind = kValueBool;  // written by the answering object
  std::uint32_t m_u32ConditionId = 0;         // the value id the asking operand carries
};

// The answer for float values.
struct CKConditionRequest {
  static void Answer(CKBindRequest* request, CKObject* object, CKFloatGetter getter);
};
