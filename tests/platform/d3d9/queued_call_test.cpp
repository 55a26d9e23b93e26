// The queued call that carries an entry to the GL context's thread: calls
// kept in their own bytes and calls kept on the heap both run, in the order
// queued, after being moved about, and each releases what it captured once.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/d3d9/detail/gl/queued_call.h"

namespace d3d9::testing {
namespace {

using detail::QueuedCall;

// Counts the captures alive; a moved-from one no longer counts.
class Capture {
 public:
  explicit Capture(int* alive) : m_alive(alive) { ++*m_alive; }
  Capture(Capture&& other) noexcept : m_alive(other.m_alive) { other.m_alive = nullptr; }
  Capture& operator=(Capture&&) = delete;
  ~Capture() {
    if (m_alive) --*m_alive;
  }

 private:
  int* m_alive;
};

TEST(QueuedCall, SmallAndLargeCallsRunInOrderAndReleaseTheirCapturesOnce) {
  int alive = 0;
  std::vector<int> order;
  auto small = [&order, capture = Capture(&alive), n = 0]() mutable { order.push_back(n); };
  auto large = [&order, capture = Capture(&alive), padding = std::array<char, 200>{}, n = 0]() mutable {
    order.push_back(n + padding[199]);
  };
  static_assert(QueuedCall::Inline<decltype(small)>());
  static_assert(!QueuedCall::Inline<decltype(large)>());
  EXPECT_EQ(alive, 2);

  // Alternating kinds: the vector moves them as it grows.
  std::vector<QueuedCall> queue;
  constexpr int kCalls = 40;
  for (int i = 0; i < kCalls; ++i) {
    if (i % 2)
      queue.emplace_back([&order, capture = Capture(&alive), padding = std::array<char, 200>{}, i] {
        order.push_back(i + padding[0]);
      });
    else
      queue.emplace_back([&order, capture = Capture(&alive), i] { order.push_back(i); });
  }
  EXPECT_EQ(alive, 2 + kCalls);
  for (QueuedCall& call : queue) {
    ASSERT_TRUE(call);
    call();
    call.Reset();
    EXPECT_FALSE(call);
  }
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(alive, 2);

  // A call moved over another releases the other's capture, keeps its own.
  QueuedCall first(std::move(small)), second(std::move(large));
  EXPECT_EQ(alive, 2);
  first = std::move(second);
  EXPECT_EQ(alive, 1);
  EXPECT_FALSE(second);
  first();
  EXPECT_EQ(order.back(), 0);
  queue.clear();
  first.Reset();
  EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace d3d9::testing
