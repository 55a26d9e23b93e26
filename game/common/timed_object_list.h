#pragma once
// A list of recently touched objects, each with two timers: timer 1 runs
// while the object is not touched (it leaves when it runs out), timer 2 while
// it keeps touching (it leaves when that runs out). A timer of -1000 does not
// run. Nodes come from the engine's pool of six-word cells.

#include <cstdint>

class CKObject;
class CKClock;

class TimedObjectList {
 public:
  static constexpr float kNoTimer = -1000.0f;

  struct Entry {
    CKObject* m_pObject = nullptr;
    CKObject* m_pSecond = nullptr;
    float m_fTimer1 = kNoTimer;
    float m_fTimer2 = kNoTimer;
    std::uint8_t m_u8Touched = 0;
    Entry* m_pNext = nullptr;
  };

  TimedObjectList() = default;
  TimedObjectList(const TimedObjectList&) = delete;
  TimedObjectList& operator=(const TimedObjectList&) = delete;
  ~TimedObjectList() { Clear(); }

  // An entry for the object is marked touched (false); otherwise a new touched
  // entry goes to the front: true unless another entry already holds the same
  // non-null second object. False too when no cell could be taken.
  bool Touch(CKObject* object, CKObject* second, float timer1, float timer2);
  // With a frame, running timers count down by its length; without one, every
  // entry's timers stop (both become -1000). Then touched entries stay (their
  // mark cleared) while timer 2 has not run out, untouched ones while timer 1 runs.
  void Update(CKClock* frame);
  // A copy of the entry's fields becomes the first node; null when no cell could be taken.
  Entry* PushFront(const Entry& entry);
  // The first node goes back to the pool; answers the next one.
  Entry* PopFront();
  // Every node back to the pool.
  void Clear();

  Entry* First() const { return m_pFirst; }
  bool Contains(const CKObject* object) const;
  std::uint32_t Count() const;

 private:
  Entry* m_pFirst = nullptr;
};
