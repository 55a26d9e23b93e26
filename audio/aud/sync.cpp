/*
 * Gives the engine its semaphores, threads and reference-holding ring queue on top of the platform
 * layer. A thread record is filled by AudThreadInit, launched through Trampoline by AudThreadStart
 * and ended by AudThreadJoin. The queue is a slot array with a read and a write index, where a
 * null slot means empty; its semaphore of count 1 covers each push, pop and count.
 */
#include "audio/aud/sync.h"

#include <atomic>
#include <new>

#include "audio/aud/memory.h"
#include "platform/os/thread.h"

std::int32_t AudSemaphoreCreate(AudSemaphore* out, std::uint32_t initial, std::uint32_t maximum) {
  *out = new (std::nothrow) os::Semaphore(initial, maximum);
  return *out != nullptr ? 1 : 0;
}

void AudSemaphoreClose(AudSemaphore* semaphore) {
  delete *semaphore;
  *semaphore = nullptr;
}

void AudSemaphoreTake(AudSemaphore* semaphore) { (*semaphore)->Wait(); }

std::int32_t AudSemaphoreTryTake(AudSemaphore* semaphore) { return (*semaphore)->WaitTimeout(0) ? 1 : 0; }

std::int32_t AudSemaphoreGive(AudSemaphore* semaphore) { return (*semaphore)->Release(1) ? 1 : 0; }

namespace {

// Runs the thread function; a semaphore it answers is released once. The
// thread then ends (rather than sleeping for ever) so that the engine can join
// it at stop.
std::uint32_t Trampoline(void* argument) {
  AudThread* const thread = static_cast<AudThread*>(argument);
  AudSemaphore* const done = thread->m_pfnFunction(thread->m_pArgument);
  // Only the semaphore is touched once the function has returned, so it must outlive the loop. Its
  // release says the loop is over, not that the platform thread has ended; AudThreadJoin waits for
  // that.
  if (done != nullptr) AudSemaphoreGive(done);
  return 0;
}

}  // namespace

AudThread* AudThreadInit(AudThread* thread, AudThreadFunction function, std::int32_t priority,
                         std::uint32_t stackSize) {
  thread->m_pHandle = nullptr;
  thread->m_pfnFunction = function;
  thread->m_pArgument = nullptr;
  thread->m_i32Priority = priority;
  thread->m_u32StackSize = stackSize;
  return thread;
}

AudThread* AudThreadStart(AudThread* thread, void* argument) {
  // Stored before the launch because Trampoline reads the argument from the record, which must
  // therefore stay alive while the thread runs.
  thread->m_pArgument = argument;
  os::ThreadHandle const handle = os::StartThread(Trampoline, thread, thread->m_i32Priority);
  if (handle == nullptr) return nullptr;
  thread->m_pHandle = handle;
  return thread;
}

void AudThreadJoin(AudThread* thread) {
  if (thread->m_pHandle == nullptr) return;
  os::WaitThread(thread->m_pHandle, os::INFINITE_WAIT);
  os::CloseThread(thread->m_pHandle);
  thread->m_pHandle = nullptr;
}

void* AudInterlockedExchange(void** target, void* value) {
  return std::atomic_ref<void*>(*target).exchange(value);
}

AudRingQueue* AudRingQueueInit(AudRingQueue* queue, AudRefCounted** slots, std::uint32_t capacity) {
  if (capacity == 0) return nullptr;
  queue->m_u32Flags = 0;
  if (slots == nullptr) {
    slots = static_cast<AudRefCounted**>(AudAllocZeroed(capacity, sizeof(AudRefCounted*), kAudHintObject | kAudModuleMemory));
    if (slots == nullptr) return nullptr;
    queue->m_u32Flags = 1;
  }
  if (AudSemaphoreCreate(&queue->m_Lock, 1, 1) == 0) {
    if ((queue->m_u32Flags & 1) != 0) AudFree(slots);
    return nullptr;
  }
  // Caller slots may hold old values, and a non-null slot would count as a queued object.
  for (std::uint32_t i = 0; i < capacity; ++i) slots[i] = nullptr;
  queue->m_ppSlots = slots;
  queue->m_u32Capacity = capacity;
  queue->m_u32Write = 0;
  queue->m_u32Read = 0;
  return queue;
}

std::int32_t AudRingQueuePush(AudRingQueue* queue, AudRefCounted* object) {
  AudSemaphoreTake(&queue->m_Lock);
  std::int32_t result = 0;
  // A slot still occupied at the write index means full, so the whole capacity is usable: with
  // capacity 4, four pushes bring the index back to 0, and a fifth fails until slot 0 is popped.
  if (queue->m_ppSlots[queue->m_u32Write] == nullptr) {
    object->AddRef();
    queue->m_ppSlots[queue->m_u32Write] = object;
    queue->m_u32Write = (queue->m_u32Write + 1) % queue->m_u32Capacity;
    result = 1;
  }
  AudSemaphoreGive(&queue->m_Lock);
  return result;
}

AudRefCounted* AudRingQueuePop(AudRingQueue* queue) {
  AudSemaphoreTake(&queue->m_Lock);
  AudRefCounted* const object = queue->m_ppSlots[queue->m_u32Read];
  if (object != nullptr) {
    queue->m_ppSlots[queue->m_u32Read] = nullptr;
    queue->m_u32Read = (queue->m_u32Read + 1) % queue->m_u32Capacity;
  }
  AudSemaphoreGive(&queue->m_Lock);
  return object;
}

// Each Release runs after Pop has given the lock back, so a destructor does not run under it.
void AudRingQueueDrain(AudRingQueue* queue) {
  while (AudRefCounted* const object = AudRingQueuePop(queue)) object->Release();
}

std::uint32_t AudRingQueueCount(AudRingQueue* queue) {
  AudSemaphoreTake(&queue->m_Lock);
  std::uint32_t count;
  // Equal indices mean either empty or full; the slot tells which.
  if (queue->m_u32Write == queue->m_u32Read) {
    count = queue->m_ppSlots[queue->m_u32Read] != nullptr ? queue->m_u32Capacity : 0;
  } else {
    // Capacity is added first so the unsigned difference cannot wrap: write 1, read 3, capacity 4
    // gives (1 + 4 - 3) % 4 = 2.
    count = (queue->m_u32Write + queue->m_u32Capacity - queue->m_u32Read) % queue->m_u32Capacity;
  }
  AudSemaphoreGive(&queue->m_Lock);
  return count;
}

void AudRingQueueFree(AudRingQueue* queue) {
  // Drained before the lock goes, since draining takes it.
  AudRingQueueDrain(queue);
  AudSemaphoreClose(&queue->m_Lock);
  if ((queue->m_u32Flags & 1) != 0) AudFree(queue->m_ppSlots);
  queue->m_ppSlots = nullptr;
  queue->m_u32Flags = 0;
}
