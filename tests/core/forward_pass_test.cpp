// Forwarding passes: an object forwarding a call through references visits each
// object once per pass, a reference that leads back into the pass is cut (logged once),
// and nesting stops at the fixed depth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/objects/forward_pass.h"
#include "core/objects/object.h"

namespace {

// Forwards Reset to the objects it references, as a group forwards to its members.
class Forwarder : public CKObject {
  K_CLASS(Forwarder, CKObject, kFamilyLogic, 2040)
 public:
  std::int32_t Reset(std::uint32_t mode) override {
    CKForwardPass pass(ResetPass(), this);
    if (!pass.Entered()) return 1;
    ++m_iResets;
    for (CKObject*& ref : m_Refs)
      if (!pass.Follow(ref, "member", [&] { ref->Reset(mode); })) ref = nullptr;
    return 1;
  }
  std::vector<CKObject*> m_Refs;
  int m_iResets = 0;
};

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ForwardPass, ACycleIsCutWhereItClosesAndLoggedOnce) {
  // a -> b -> c -> a, and a names itself as well.
  Forwarder a, b, c;
  a.m_Refs = {&b, &a};
  b.m_Refs = {&c};
  c.m_Refs = {&a};
  ::testing::internal::CaptureStderr();
  for (int pass = 0; pass < 3; ++pass) a.Reset(0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.m_Refs[0], nullptr) << "the link that closes the cycle goes";
  EXPECT_EQ(a.m_Refs[1], nullptr);
  EXPECT_EQ(a.m_Refs[0], &b);
  EXPECT_EQ(b.m_Refs[0], &c);
  EXPECT_EQ(a.m_iResets, 3);
  EXPECT_EQ(c.m_iResets, 3);
  EXPECT_EQ(Count(log, "(a cycle in the level data)"), 2) << log;
  EXPECT_NE(log.find("its member leads back to itself in the reset pass"), std::string::npos) << log;
  EXPECT_EQ(ResetPass().GetDepth(), 0u);
}

TEST(ForwardPass, AnObjectReachedTwiceInOnePassForwardsOnce) {
  // Forty levels of two references each to the next level: 2^40 visits without the pass.
  std::vector<Forwarder> levels(40);
  for (std::size_t i = 0; i + 1 < levels.size(); ++i) levels[i].m_Refs = {&levels[i + 1], &levels[i + 1]};
  levels[0].Reset(0);
  for (const Forwarder& level : levels) EXPECT_EQ(level.m_iResets, 1);
  EXPECT_NE(levels[0].m_Refs[1], nullptr) << "a second path to an object is no cycle: nothing is cut";
  levels[0].Reset(0);  // a new pass visits again
  EXPECT_EQ(levels.back().m_iResets, 2);
}

TEST(ForwardPass, NestingStopsAtTheFixedDepth) {
  std::vector<Forwarder> chain(CKForwardPass::kMaxDepth + 10);
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) chain[i].m_Refs = {&chain[i + 1]};
  ::testing::internal::CaptureStderr();
  chain[0].Reset(0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(chain[CKForwardPass::kMaxDepth - 1].m_iResets, 1);
  EXPECT_EQ(chain[CKForwardPass::kMaxDepth - 1].m_Refs[0], nullptr);
  EXPECT_EQ(chain[CKForwardPass::kMaxDepth].m_iResets, 0);
  EXPECT_NE(log.find("deeper than 64 objects"), std::string::npos) << log;
}

// Passes of other kinds nest inside one another without meeting.
TEST(ForwardPass, KindsKeepPassesApart) {
  Forwarder a;
  CKForwardPass draw(DrawPass(), &a);
  ASSERT_TRUE(draw.Entered());
  a.Reset(0);
  EXPECT_EQ(a.m_iResets, 1);
  CKForwardPass again(DrawPass(), &a);
  EXPECT_FALSE(again.Entered());
}

}  // namespace
