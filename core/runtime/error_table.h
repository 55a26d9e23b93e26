#pragma once
// Error classes (family 14, one per module, class id = module number) and the
// table that holds one instance of each. Messages are French, Latin-1.

#include <cstdint>

#include "core/objects/object.h"

constexpr std::uint32_t kErrorModuleGraphics = 1;  // KGL, codes 0x10000..
constexpr std::uint32_t kErrorModuleCore = 2;      // KCore, codes 0x20000..
constexpr std::uint32_t kErrorModuleInput = 3;     // DAZ, codes 0x30000..

constexpr std::int32_t MakeErrorCode(std::uint32_t module, std::uint32_t number) {
  return static_cast<std::int32_t>((module << 16) | (number & 0xFFFFu));
}
// The graphics codes that are reported, with the debug names they are reported under.
constexpr std::int32_t kGLErrPluginAttachment = 0x10000;
constexpr std::int32_t kGLErrStartFailed = 0x10001;  // the game loop's failed graphics start
constexpr std::int32_t kGLErrEngineInit = 0x10002;
constexpr std::int32_t kGLErrRasterCreation = 0x10003;
constexpr std::int32_t kGLErrRasterDestruction = 0x10004;
constexpr const char* kGLErrPluginAttachmentName = "K_Err: PLUGIN_ATTACHMENT_FAILED";
constexpr const char* kGLErrEngineInitName = "K_Err: GFXENGINE_INITIALIZATION_FAILED";
constexpr const char* kGLErrRasterCreationName = "K_Err: RASTER_CREATION_FAILED";
constexpr const char* kGLErrRasterDestructionName = "K_Err: RASTER_DESTRUCTION_FAILED";

constexpr std::uint32_t ErrorCodeModule(std::int32_t code) { return static_cast<std::uint32_t>(code) >> 16; }

class CKError : public CKBase {
  K_KIND(CKError, CKBase, 2046)
 public:
  // Never null: codes without a text of their own give the module's undocumented-error text.
  virtual const char* GetMessage(std::int32_t code) const = 0;
  virtual void Release() { ReleaseData(); }
};

class CKGLError : public CKError {
  K_CLASS(CKGLError, CKError, kFamilyError, 1)
 public:
  const char* GetMessage(std::int32_t code) const override;
};

class CKCoreError : public CKError {
  K_CLASS(CKCoreError, CKError, kFamilyError, 2)
 public:
  const char* GetMessage(std::int32_t code) const override;
};

class CKILError : public CKError {
  K_CLASS(CKILError, CKError, kFamilyError, 3)
 public:
  const char* GetMessage(std::int32_t code) const override;
};

// Not registered; made by the game loop right after the request queue.
class CKErrorTable : public CKBase {
 public:
  CKErrorTable() = default;
  ~CKErrorTable() override;

  void DeletingDestructor(std::uint32_t flags) override;
  bool IsKindOf(TypeId) const override { return false; }
  std::uint32_t GetFamily() const override { return kFamilyCrossFamily; }
  std::uint32_t GetClassId() const override { return 0; }
  // Deletes the error objects and the array.
  void ReleaseData() override;

  // One instance of every registered family-14 class, indexed by module number. 1.
  virtual std::int32_t CreateErrors();

  // The error object of a module (null when absent).
  CKError* GetError(std::uint32_t module) const;
  std::uint32_t GetCount() const { return m_u32Count; }
  // The message of a code, or null when its module has no error object.
  const char* GetMessage(std::int32_t code) const;

 private:
  CKError** m_ppErrors = nullptr;  // index 0 stays empty
  std::uint32_t m_u32Count = 0;    // highest module number
};

// Registers the three error classes (called from RegisterCoreClasses).
void RegisterErrorClasses();
