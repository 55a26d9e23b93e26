#pragma once
// The sample level's sectors: sector 0 with the level file, sector 1 streamed
// from its own file, and the airlock between them.

#include <vector>

#include "tests/support/kwn_writer.h"

// Adds the level object, both sectors, the airlock and sector 1's objects.
void AddSampleSectors(kwn::LevelFile& level, bool geometries = false);
// Writes both sectors' records again with more events on their activation lists (sector 1's
// after its own event).
void SetSampleSectorEvents(kwn::LevelFile& level, const std::vector<KwnObjectRef>& sector0,
                           const std::vector<KwnObjectRef>& sector1);
// Sector 1's file under the level folder (the level's sector-file base is 1).
const char* SampleSectorFileName();
