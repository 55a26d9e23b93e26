/*
 * Keeps a run mode for clocks: on the base class, Stop, Pause and Run each store one value and
 * nothing else changes. CKGameClock defines the same calls with empty bodies, so its versions
 * leave the stored mode alone. No time is accumulated here.
 */
#include "core/clock.h"

#include "core/memory.h"

// A new clock begins stopped, with its totals, previous values and steps zeroed.
CKClockBase::CKClockBase()
    : m_afTotal{}, m_afPrevious{}, m_afStep{}, m_fLastTime(-1.0f), m_u32Mode(kClockStopped), m_u32SavedMode(4) {}
void CKClockBase::Advance() {}
void CKClockBase::Stop() { m_u32Mode = kClockStopped; }
void CKClockBase::Restart() {}
void CKClockBase::ResetChannels() {}
void CKClockBase::Pause() { m_u32Mode = kClockPaused; }
void CKClockBase::Run() { m_u32Mode = kClockRunning; }
void CKClockBase::Suspend() {}
void CKClockBase::Unsuspend() {}
// Paired with operator delete below: a block taken from AllocMemory has to go back through
// FreeMemory.
void* CKClockBase::operator new(std::size_t size) { return AllocMemory(size); }
void CKClockBase::operator delete(void* block) { FreeMemory(block); }
float CKClock::GetTime() { return 0.0f; }
std::int32_t CKClock::Start() { return 1; }
void CKClock::Restart() {}
CKGameClock::CKGameClock() {}
CKGameClock::~CKGameClock() {}
std::int32_t CKGameClock::Start() { return 1; }
void CKGameClock::Stop() {}
void CKGameClock::Advance() {}
void CKGameClock::Restart() {}
void CKGameClock::ResetChannels() {}
void CKGameClock::Pause() {}
void CKGameClock::Run() {}
void CKGameClock::Suspend() {}
void CKGameClock::Unsuspend() {}
void* CKGameClock::operator new(std::size_t size) { return AllocMemory(size); }
void CKGameClock::operator delete(void* block) { FreeMemory(block); }
// Answers null, so callers must test the result before using it.
CKGameClock* GetGameClock() { return nullptr; }
void SetClockSleepForTest(ClockSleepFn) {}
