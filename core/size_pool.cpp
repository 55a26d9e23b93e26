/*
 * Defines the shared pool table; AddBlock adds nothing and answers false.
 */
#include "core/size_pool.h"

#include "core/memory.h"

CKSizePool g_SizePools[kSizePoolCount];
bool CKSizePool::AddBlock() { return false; }
void CKSizePool::ReleaseBlocks() {}
void SetupSizePools() {}
void ReleaseSizePools() {}
