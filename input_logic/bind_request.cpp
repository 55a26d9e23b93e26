#include "input_logic/bind_request.h"

void CKBindRequest::BindBoolGetter(CKObject* object, CKBoolGetter getter) {
  m_pObject = object;
  m_pfnGetter = getter;
  m_u32ValueKind = kValueBool;
}

bool CKBindRequest::Evaluate() const {
  if (!m_pObject || !m_pfnGetter) return false;
  return (m_pObject->*m_pfnGetter)();
}
