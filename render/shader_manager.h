#pragma once
// CShaderManager: the shader cache ("Shader\Win32\shfct.bin"). Stand-in: the
// manager exists (made by the graphics manager, registered as the
// process-wide shader manager) and answers with its enabled flag clear, so
// no cache is read and no shader is generated.

#include "core/object.h"

class CShaderManager : public CKObject {
  K_CLASS(CShaderManager, CKObject, kFamilyGraphics, 61)
 public:
  CShaderManager();
  ~CShaderManager() override;
  bool IsEnabled() const { return m_u8Enabled != 0; }
  // The process-wide shader manager (null when none exists).
  static CShaderManager* Get();
  // Reads the cache when the shader manager is enabled; the last step of the game loop's Init.
  static void LoadCache();

  std::uint8_t m_u8Enabled = 0;
};
