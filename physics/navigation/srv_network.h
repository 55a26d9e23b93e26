#pragma once
// CKSrvNetwork: the network service (directory entry 44). It is registered
// and created like every service but does no work: it opens no socket, its
// two lists stay empty and each of its 22 operations answers a fixed value.
// Nothing in the program calls them.
//
// Threading: main thread only.

#include <cstdint>

#include "core/objects/manager.h"

// A list the service owns: data (null), growth step, count.
struct CKNetworkList {
  void* m_pData = nullptr;
  std::uint32_t m_u32Growth = 1;
  std::uint32_t m_u32Count = 0;
};

class CKSrvNetworkBase : public CKService {
  K_KIND(CKSrvNetworkBase, CKService, 1537)
 public:
  virtual std::int32_t Operation01(void* a) = 0;
  virtual std::int32_t Operation02() = 0;
  virtual void Operation03(void* a, void* b) = 0;
  virtual std::int32_t Operation04(void* a) = 0;
  virtual void Operation05() = 0;
  virtual void Operation06() = 0;
  virtual std::int32_t Operation07() = 0;
  virtual void Operation08() = 0;
  virtual void* Operation09() = 0;
  virtual bool Operation10() = 0;
  virtual CKNetworkList* Operation11() = 0;  // the second list
  virtual CKNetworkList* Operation12() = 0;  // the first list
  virtual void Operation13(void* a, void* b) = 0;
  virtual bool Operation14() = 0;
  virtual bool Operation15() = 0;
  virtual std::int32_t Operation16() = 0;
  virtual void Operation17() = 0;
  virtual std::uint8_t Operation18() = 0;
  virtual void Operation19() = 0;
  virtual bool Operation20() = 0;
  virtual bool Operation21() = 0;
  virtual void Operation22(void* a) = 0;
};

class CKSrvNetwork : public CKSrvNetworkBase {
  K_CLASS(CKSrvNetwork, CKSrvNetworkBase, kFamilyService, 24)
 public:
  static constexpr std::uint32_t kUpdateKey = 50;

  CKSrvNetwork();
  ~CKSrvNetwork() override;

  std::int32_t Operation01(void* a) override { (void)a; return 1; }
  std::int32_t Operation02() override { return 1; }
  void Operation03(void* a, void* b) override { (void)a; (void)b; }
  std::int32_t Operation04(void* a) override { (void)a; return 1; }
  void Operation05() override {}
  void Operation06() override {}
  std::int32_t Operation07() override { return 0; }
  void Operation08() override {}
  void* Operation09() override { return nullptr; }
  bool Operation10() override { return false; }
  CKNetworkList* Operation11() override { return &m_Second; }
  CKNetworkList* Operation12() override { return &m_First; }
  void Operation13(void* a, void* b) override { (void)a; (void)b; }
  bool Operation14() override { return false; }
  bool Operation15() override { return false; }
  std::int32_t Operation16() override { return 1; }
  void Operation17() override {}
  std::uint8_t Operation18() override { return 255; }
  void Operation19() override {}
  bool Operation20() override { return false; }
  bool Operation21() override { return false; }
  void Operation22(void* a) override { (void)a; }

  CKNetworkList m_First;
  CKNetworkList m_Second;
};

void RegisterNetworkClasses();
