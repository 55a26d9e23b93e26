#pragma once
// Passes of a call that objects forward through references read from level
// data: a Reset over a group's members, an Update over a menu's children, a
// Draw over a container's scenes, a ReleaseData over a linked object. Such a
// reference may name its holder or start a chain that comes back to it, so
// every object that forwards a call opens a CKForwardPass around the forwarding
// and follows each reference through it. Within one pass (from the outermost
// forwarding call of a kind on a thread until it returns):
//  - each object forwards once (an object met again is left alone: its turn
//    in this pass is done or still running);
//  - a reference whose call comes back to an object still forwarding further
//    out closes a cycle: its holder cuts it, logged with the holder's class,
//    table id and field, so that the cycle is met (and logged) once;
//  - forwarding nests at most kMaxDepth objects deep (no level comes near);
//    the reference that would go deeper is cut the same way.
//
//   CKForwardPass pass(ResetPass(), this);
//   if (!pass.Entered()) return 1;
//   if (!pass.Follow(m_pLinked, "linked object", [&] { m_pLinked->Reset(mode); })) m_pLinked = nullptr;

#include <cstddef>
#include <cstdint>
#include <unordered_set>

class CKBase;
class CKForwardPass;

// One kind of forwarded call and the state of its pass on one thread: use the
// accessors below, or a thread_local of your own for a call of your subsystem.
// It holds nothing between passes and needs no destructor, so a thread_local
// of it is safe to use from any object's destructor.
class CKPassKind {
 public:
  explicit constexpr CKPassKind(const char* name) : m_pszName(name) {}
  CKPassKind(const CKPassKind&) = delete;
  CKPassKind& operator=(const CKPassKind&) = delete;
  const char* GetName() const { return m_pszName; }
  // Forwarding calls of this kind open now on this thread (0: no pass).
  std::uint32_t GetDepth() const { return m_u32Depth; }

 private:
  friend class CKForwardPass;
  static constexpr std::uint32_t kInlineVisits = 32;
  bool Visited(const CKBase* object) const;
  void MarkVisited(const CKBase* object);
  void EndPass();

  const char* m_pszName;
  CKForwardPass* m_pInnermost = nullptr;
  std::uint32_t m_u32Depth = 0;
  // The nested forwarders of the open pass: the first ones inline, the rest in a
  // set made when needed and freed when the pass ends.
  const CKBase* m_apVisited[kInlineVisits] = {};
  std::uint32_t m_u32Visited = 0;
  std::unordered_set<const CKBase*>* m_pMoreVisited = nullptr;
};

// This thread's passes of the engine-wide calls.
CKPassKind& ResetPass();
CKPassKind& UpdatePass();
CKPassKind& DrawPass();
CKPassKind& ReleaseDataPass();

class CKForwardPass {
 public:
  static constexpr std::uint32_t kMaxDepth = 64;

  CKForwardPass(CKPassKind& kind, const CKBase* self);
  ~CKForwardPass();
  CKForwardPass(const CKForwardPass&) = delete;
  CKForwardPass& operator=(const CKForwardPass&) = delete;

  // False when the object is to forward nothing now: it forwarded already in
  // this pass, it is still forwarding further out, or the pass is at its depth.
  bool Entered() const { return m_bEntered; }

  // Forwards the call through the reference `field` (a literal) holds to
  // `target` by running fn (nothing without a target). False when the holder
  // is to cut the reference: it closes a cycle or nests too deep (logged).
  template <class Fn>
  bool Follow(const CKBase* target, const char* field, Fn&& fn) {
    if (target == nullptr || !m_bEntered) return true;
    m_pszField = field;
    m_pCameBack = nullptr;
    m_bTooDeep = false;
    fn();
    m_pszField = nullptr;
    if (m_pCameBack == nullptr && !m_bTooDeep) return true;
    ReportCut(target, field);
    return false;
  }

 private:
  void ReportCut(const CKBase* target, const char* field) const;

  CKPassKind& m_Kind;
  const CKBase* m_pSelf;
  CKForwardPass* m_pOuter = nullptr;
  const char* m_pszField = nullptr;   // the reference being followed
  const CKBase* m_pCameBack = nullptr;  // the object it led back to
  bool m_bTooDeep = false;
  bool m_bEntered = false;
};

// "object i of family f, class c" for logs: the object's class and its index
// in the loaded level's tables (an object outside them is said to be).
void DescribeObject(const CKBase* object, char* buffer, std::size_t capacity);
