/*
 * Spreads the numbered parts of a job over the calling thread and a set of persistent workers
 * started on demand, and returns once the parts have run. RunParts picks a thread count, then
 * either loops inline or hands the job to one shared pool. There the job fields are published
 * under a mutex with a new generation number, and an atomic counter deals out part indices.
 */
#include "platform/d3d9/detail/render_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/d3d9/d3d9_test.h"

namespace d3d9::detail {

namespace {

constexpr int kMaxThreads = 8;
std::atomic<int> g_override{0};

int EnvironmentThreads() {
  // Worked out once, on the first call, and kept. Text that atoi turns into 0 or less falls
  // through to the core count: 8 cores give 7 threads, while 1 core or an unknown count (0) gives
  // 1.
  static const int threads = [] {
    const char* text = std::getenv("PLAYCORE_RENDER_THREADS");
    if (text && *text) {
      const int value = std::atoi(text);
      if (value >= 1) return std::min(value, kMaxThreads);
    }
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 1, kMaxThreads);
  }();
  return threads;
}

// Workers wait for a job generation; each takes parts from a shared counter.
class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers) worker.join();
  }

  void Run(int parts, int threads, const std::function<void(int)>& part) {
    std::lock_guard<std::mutex> serial(m_serial);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Threads start under m_mutex, so a new worker cannot look at m_generation until the job is
      // set; its seen of 0 then differs and it joins this job.
      while (static_cast<int>(m_workers.size()) < threads - 1)
        m_workers.emplace_back([this, index = m_workers.size()] { Work(index); });
      m_job = &part;
      m_parts = parts;
      m_next = 0;
      m_active = threads - 1;
      m_pending = 0;
      ++m_generation;
    }
    m_wake.notify_all();
    Take(part, parts);
    std::unique_lock<std::mutex> lock(m_mutex);
    // Workers hold a pointer to the caller's function, so returning before the last active one has
    // checked in would leave it dangling.
    m_done.wait(lock, [this] { return m_pending == m_active; });
    m_job = nullptr;
  }

 private:
  void Take(const std::function<void(int)>& part, int parts) {
    for (int i = m_next.fetch_add(1); i < parts; i = m_next.fetch_add(1)) part(i);
  }

  // Workers beyond the job's thread count sit it out.
  void Work(std::size_t index) {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
      if (m_stop) return;
      seen = m_generation;
      if (static_cast<int>(index) >= m_active) continue;
      const std::function<void(int)>* job = m_job;
      const int parts = m_parts;
      lock.unlock();
      Take(*job, parts);
      lock.lock();
      if (++m_pending == m_active) m_done.notify_one();
    }
  }

  std::mutex m_serial;
  std::mutex m_mutex;
  std::condition_variable m_wake, m_done;
  std::vector<std::thread> m_workers;
  const std::function<void(int)>* m_job = nullptr;
  int m_parts = 0;
  std::atomic<int> m_next{0};
  int m_active = 0;
  int m_pending = 0;
  std::uint64_t m_generation = 0;
  bool m_stop = false;
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

}  // namespace

int RenderThreadCount() {
  const int forced = g_override.load(std::memory_order_relaxed);
  return forced > 0 ? std::min(forced, kMaxThreads) : EnvironmentThreads();
}

void SetRenderThreadOverride(int threads) { g_override = std::max(0, threads); }

// A part must not start another pooled job, since m_serial stays held until this one ends.
void RunParts(int parts, const std::function<void(int)>& part) {
  const int threads = std::min(RenderThreadCount(), parts);
  if (threads <= 1) {
    for (int i = 0; i < parts; ++i) part(i);
    return;
  }
  ThePool().Run(parts, threads, part);
}

}  // namespace d3d9::detail

namespace d3d9 {
void SetRenderThreads(int threads) { detail::SetRenderThreadOverride(threads); }
}  // namespace d3d9
