/*
 * Gives each of three error classes one fixed message, whatever code is passed, while the error
 * table answers null to both of its lookups.
 */
#include "core/error_table.h"

// The literal is split after \xE9 because a hex escape takes in every hex digit that follows, and
// the next letter, e, is one.
const char* CKGLError::GetMessage(std::int32_t) const { return "L'erreur n'est pas document\xE9" "e par le module KGL"; }
const char* CKCoreError::GetMessage(std::int32_t) const { return "L'erreur n'est pas document\xE9" "e par le module KCore"; }
const char* CKILError::GetMessage(std::int32_t) const { return "L'erreur n'est pas document\xE9" "e par le module DAZ"; }
CKErrorTable::~CKErrorTable() {}
void CKErrorTable::DeletingDestructor(std::uint32_t flags) { DeleteRegisteredObject<CKErrorTable>(this, flags); }
void CKErrorTable::ReleaseData() {}
std::int32_t CKErrorTable::CreateErrors() { return 1; }
CKError* CKErrorTable::GetError(std::uint32_t) const { return nullptr; }
const char* CKErrorTable::GetMessage(std::int32_t) const { return nullptr; }
void RegisterErrorClasses() {}
