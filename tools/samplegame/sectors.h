#pragma once
// The sample level's sectors: sector 0 with the level file, sector 1 streamed
// from its own file, and the airlock between them.

#include "tests/support/kwn_writer.h"

// Adds the level object, both sectors, the airlock and sector 1's objects.
void AddSampleSectors(kwn::LevelFile& level, bool geometries = false);
// Sector 1's file under the level folder (the level's sector-file base is 1).
const char* SampleSectorFileName();
