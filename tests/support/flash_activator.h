#pragma once
// Objects that drive flash screens in tests: an activator switched by hand, a
// listener and a flash event that write what they get into one shared log.

#include <cstdint>
#include <string>
#include <vector>

#include "ui2d/flash_elements.h"
#include "ui2d/flash_ui.h"

namespace playcore_test {

class TestFlashActivator : public CKFlashActivator {
  K_CLASS(TestFlashActivator, CKFlashActivator, kFamilyLogic, 1991)
 public:
  explicit TestFlashActivator(bool on = true) { SetActivatorOn(on); }
};

// Writes "<name>:<message value>" for every incoming flash message.
class TestFlashListener : public CKObject {
  K_CLASS(TestFlashListener, CKObject, kFamilyLogic, 1992)
 public:
  TestFlashListener(std::string name, std::vector<std::string>* log) : m_Name(std::move(name)), m_pLog(log) {}
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override {
    if (messageId == kFlashIncomingMessage)
      m_pLog->push_back(m_Name + ":" + std::to_string(static_cast<CKFlashMessageIn*>(payload)->m_u32Value));
    return 1;
  }
  std::string m_Name;
  std::vector<std::string>* m_pLog;
};

// Writes its name when fired.
class TestFlashEvent : public CKFlashEvent {
  K_CLASS(TestFlashEvent, CKFlashEvent, kFamilyLogic, 1993)
 public:
  TestFlashEvent(std::string name, std::vector<std::string>* log) : m_Name(std::move(name)), m_pLog(log) {}
  void Fire() override { m_pLog->push_back(m_Name); }
  std::string m_Name;
  std::vector<std::string>* m_pLog;
};

}  // namespace playcore_test
