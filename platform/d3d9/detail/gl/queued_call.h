#pragma once
// A call handed to another thread to run once: the callable is moved into
// the call, kept in the call's own bytes when it fits there (every entry the
// GL renderer queues does, so queueing one allocates nothing) and on the
// heap otherwise. Move-only, so a call may own what it captures.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace d3d9::detail {

class QueuedCall {
 public:
  static constexpr std::size_t kInlineBytes = 48;

  // Whether a callable of type F is kept in the call's own bytes.
  template <class F>
  static constexpr bool Inline() {
    return sizeof(F) <= kInlineBytes && alignof(F) <= alignof(std::max_align_t) &&
           std::is_nothrow_move_constructible_v<F>;
  }

  QueuedCall() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, QueuedCall>>>
  explicit QueuedCall(F&& call) {
    using Fn = std::decay_t<F>;
    if constexpr (Inline<Fn>()) {
      ::new (static_cast<void*>(m_bytes)) Fn(std::forward<F>(call));
      m_ops = &kInlineOps<Fn>;
    } else {
      ::new (static_cast<void*>(m_bytes)) Fn*(new Fn(std::forward<F>(call)));
      m_ops = &kHeapOps<Fn>;
    }
  }
  QueuedCall(QueuedCall&& other) noexcept { Take(other); }
  QueuedCall& operator=(QueuedCall&& other) noexcept {
    if (this != &other) {
      Reset();
      Take(other);
    }
    return *this;
  }
  QueuedCall(const QueuedCall&) = delete;
  QueuedCall& operator=(const QueuedCall&) = delete;
  ~QueuedCall() { Reset(); }

  explicit operator bool() const { return m_ops != nullptr; }
  // Runs the callable (there must be one); it stays until Reset.
  void operator()() { m_ops->run(m_bytes); }
  // Destroys the callable and what it captured.
  void Reset() {
    if (!m_ops) return;
    m_ops->destroy(m_bytes);
    m_ops = nullptr;
  }

 private:
  struct Ops {
    void (*run)(void* bytes);
    void (*move)(void* to, void* from);  // constructs at `to`, destroys at `from`
    void (*destroy)(void* bytes);
  };
  template <class Fn>
  static constexpr Ops kInlineOps = {
      [](void* bytes) { (*std::launder(static_cast<Fn*>(bytes)))(); },
      [](void* to, void* from) {
        Fn* source = std::launder(static_cast<Fn*>(from));
        ::new (to) Fn(std::move(*source));
        source->~Fn();
      },
      [](void* bytes) { std::launder(static_cast<Fn*>(bytes))->~Fn(); },
  };
  template <class Fn>
  static constexpr Ops kHeapOps = {
      [](void* bytes) { (**std::launder(static_cast<Fn**>(bytes)))(); },
      [](void* to, void* from) { ::new (to) Fn*(*std::launder(static_cast<Fn**>(from))); },
      [](void* bytes) { delete *std::launder(static_cast<Fn**>(bytes)); },
  };

  void Take(QueuedCall& other) noexcept {
    if (!other.m_ops) return;
    other.m_ops->move(m_bytes, other.m_bytes);
    m_ops = other.m_ops;
    other.m_ops = nullptr;
  }

  alignas(std::max_align_t) unsigned char m_bytes[kInlineBytes];
  const Ops* m_ops = nullptr;
};

}  // namespace d3d9::detail
