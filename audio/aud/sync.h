#pragma once
// Semaphores, threads and the ring queue that the audio engine's threads share.
// Semaphores are unnamed counting semaphores of the platform layer; locks are
// semaphores of count 1 taken with an infinite wait.

#include <cstdint>

namespace os {
class Semaphore;
struct ThreadTag;
}

using AudSemaphore = os::Semaphore*;

std::int32_t AudSemaphoreCreate(AudSemaphore* out, std::uint32_t initial, std::uint32_t maximum);
void AudSemaphoreClose(AudSemaphore* semaphore);  // clears the handle
void AudSemaphoreTake(AudSemaphore* semaphore);   // infinite wait
std::int32_t AudSemaphoreTryTake(AudSemaphore* semaphore);  // 1 when taken without waiting
std::int32_t AudSemaphoreGive(AudSemaphore* semaphore);     // 0 when it would exceed the maximum

// A thread function answers null when it simply ends, or a semaphore that the
// thread releases once as it ends, so that its owner learns the loop is over.
using AudThreadFunction = AudSemaphore* (*)(void* argument);

struct AudThread {
  os::ThreadTag* m_pHandle;  // the platform thread, null when not running
  AudThreadFunction m_pfnFunction;
  void* m_pArgument;
  std::int32_t m_i32Priority;      // Win32 priority values (platform/os/thread.h)
  std::uint32_t m_u32StackSize;    // kept for the record; the platform chooses the stack
};

AudThread* AudThreadInit(AudThread* thread, AudThreadFunction function, std::int32_t priority,
                         std::uint32_t stackSize);
AudThread* AudThreadStart(AudThread* thread, void* argument);  // null when the thread cannot start
// Waits for the thread's end and releases the platform thread.
void AudThreadJoin(AudThread* thread);

void* AudInterlockedExchange(void** target, void* value);  // answers the previous value

// Reference-counted objects that travel through the ring queue.
class AudRefCounted {
 public:
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~AudRefCounted() = default;
};

// Single-producer, single-consumer queue of referenced objects; every operation
// holds the queue's own semaphore. An empty slot holds null.
struct AudRingQueue {
  std::uint32_t m_u32Write;
  std::uint32_t m_u32Read;
  std::uint32_t m_u32Capacity;
  AudRefCounted** m_ppSlots;  // capacity pointers
  AudSemaphore m_Lock;
  std::uint32_t m_u32Flags;  // bit 0 the slot array is owned
};

AudRingQueue* AudRingQueueInit(AudRingQueue* queue, AudRefCounted** slots, std::uint32_t capacity);
std::int32_t AudRingQueuePush(AudRingQueue* queue, AudRefCounted* object);  // 0 when full (no reference taken)
AudRefCounted* AudRingQueuePop(AudRingQueue* queue);                        // the queue's reference passes to the caller
void AudRingQueueDrain(AudRingQueue* queue);
std::uint32_t AudRingQueueCount(AudRingQueue* queue);
void AudRingQueueFree(AudRingQueue* queue);
