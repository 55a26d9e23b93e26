#pragma once
// The graphics engine's object lock: loads on the streaming thread and the
// main thread's drawing both create and free engine objects, so the pools
// they share (frames, cameras) are taken and given back under it. The world
// layer's lock (gfx/world/world_lock.h) is this same mutex, so one order
// holds for the whole engine: this lock before the device's. Re-entrant.

#include <mutex>

std::recursive_mutex& GfxEngineObjectMutex();
