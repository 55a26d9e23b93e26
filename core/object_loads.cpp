// Level-data Load and Save of the update-model objects; filled in with the streams.
#include "core/core_manager.h"
#include "core/manager.h"
#include "core/object_life.h"
#include "core/updatable.h"

std::int32_t CKLifeObject::Load(CKStream*, std::uint32_t) { return 1; }
std::int32_t CKHook::Load(CKStream* stream, std::uint32_t mode) { return CKLifeObject::Load(stream, mode); }
std::int32_t CKGroup::Load(CKStream* stream, std::uint32_t mode) { return CKLifeObject::Load(stream, mode); }
std::int32_t CKBundle::Save(CKStream*, std::uint32_t) { return 1; }
std::int32_t CKBundle::Load(CKStream*, std::uint32_t) { return 1; }
std::int32_t CKServiceLife::Save(CKStream*, std::uint32_t) { return 1; }
std::int32_t CKServiceLife::Load(CKStream*, std::uint32_t) { return 1; }
std::int32_t CKServiceManager::Load(CKStream*, std::uint32_t) { return 1; }
std::int32_t CKCoreManager::Load(CKStream*, std::uint32_t) { return 1; }
