/*
 * Stores a typed member getter in a request and reads it back as a byte, an integer or a float.
 * Binding writes the object, the member pointer and a form tag; the readers switch on that tag to
 * pick the union member to call, so tag and pointer must be written together. A null object or
 * getter reads as zero.
 */
#include "input_logic/bind_request.h"

#include "core/math/math_convert.h"

std::uint8_t CKBoundGetter::ReadByte(std::uint32_t argument) const {
  if (!m_pObject) return 0;
  switch (m_u8Form) {
    case kBoolPlain: return (m_pObject->*m_Op.m_pfnPlain)() ? 1 : 0;
    case kBool: return (m_pObject->*m_Op.m_pfnBool)(argument) ? 1 : 0;
    // Only the low byte survives, so 256 reads as 0 and Evaluate would answer false, while ReadInt
    // gives the full 256.
    case kInt: return static_cast<std::uint8_t>((m_pObject->*m_Op.m_pfnInt)(argument));
    case kFloat: return static_cast<std::uint8_t>(FloatToInt32((m_pObject->*m_Op.m_pfnFloat)(argument)));
    default: return 0;
  }
}

std::int32_t CKBoundGetter::ReadInt(std::uint32_t argument) const {
  if (!m_pObject) return 0;
  switch (m_u8Form) {
    case kBoolPlain:
    // Goes through ReadByte, so a boolean getter gives exactly 0 or 1.
    case kBool: return ReadByte(argument);
    case kInt: return (m_pObject->*m_Op.m_pfnInt)(argument);
    case kFloat: return FloatToInt32((m_pObject->*m_Op.m_pfnFloat)(argument));
    default: return 0;
  }
}

float CKBoundGetter::ReadFloat(std::uint32_t argument) const {
  if (!m_pObject) return 0.0f;
  switch (m_u8Form) {
    case kBoolPlain:
    case kBool: return static_cast<float>(ReadByte(argument));
    // Integers beyond 24 bits may be rounded here: 16777217 becomes 16777216.
    case kInt: return static_cast<float>((m_pObject->*m_Op.m_pfnInt)(argument));
    case kFloat: return (m_pObject->*m_Op.m_pfnFloat)(argument);
    default: return 0.0f;
  }
}

void CKBindRequest::BindBoolGetter(CKObject* object, CKBoolGetter getter) {
  m_Getter.m_pObject = object;
  m_Getter.m_Op.m_pfnPlain = getter;
  // A null getter is stored as kNone, so that readers take the default branch rather than call
  // through a null member pointer.
  m_Getter.m_u8Form = getter ? CKBoundGetter::kBoolPlain : CKBoundGetter::kNone;
  m_u32ValueKind = kValueBool;
}

void CKBindRequest::BindBoolGetter(CKObject* object, CKBoolArgGetter getter) {
  m_Getter.m_pObject = object;
  m_Getter.m_Op.m_pfnBool = getter;
  m_Getter.m_u8Form = getter ? CKBoundGetter::kBool : CKBoundGetter::kNone;
  m_u32ValueKind = kValueBool;
}

void CKBindRequest::BindIntGetter(CKObject* object, CKIntGetter getter) {
  m_Getter.m_pObject = object;
  m_Getter.m_Op.m_pfnInt = getter;
  m_Getter.m_u8Form = getter ? CKBoundGetter::kInt : CKBoundGetter::kNone;
  m_u32ValueKind = kValueInt;
}

void CKBindRequest::BindGetter(CKObject* object, CKBoolArgGetter getter, std::uint32_t valueKind) {
  BindBoolGetter(object, getter);
  // Must follow the inner bind, which writes its own kind first.
  m_u32ValueKind = valueKind;
}

void CKBindRequest::BindGetter(CKObject* object, CKIntGetter getter, std::uint32_t valueKind) {
  BindIntGetter(object, getter);
  m_u32ValueKind = valueKind;
}

void CKBindRequest::BindGetter(CKObject* object, CKFloatGetter getter, std::uint32_t valueKind) {
  CKConditionRequest::Answer(this, object, getter);
  m_u32ValueKind = valueKind;
}

void CKConditionRequest::Answer(CKBindRequest* request, CKObject* object, CKFloatGetter getter) {
  if (!request) return;
  request->m_Getter.m_pObject = object;
  request->m_Getter.m_Op.m_pfnFloat = getter;
  request->m_Getter.m_u8Form = getter ? CKBoundGetter::kFloat : CKBoundGetter::kNone;
  request->m_u32ValueKind = CKBindRequest::kValueFloat;
}
