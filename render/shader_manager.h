#pragma once
// CShaderManager: the shader cache ("Shader\Win32\shfct.bin"). Stand-in: the
// manager exists (made by the graphics manager, registered as the
// process-wide shader manager) and answers with its enabled flag clear, so
// no cache is read and no shader is generated.

#include <cstdint>

#include "core/object.h"

struct GfxAtomic;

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

  bool IsPipelineSwitchOn() const { return m_u8PipelineSwitch != 0; }
  // False while the enable flag is clear.
  bool IsShaderLevelSupported(std::uint32_t kind) const {
    (void)kind;
    return IsEnabled();
  }
  // False while the pipeline switch is clear: the atomic keeps its pipeline.
  bool InstallAtomicPipeline(GfxAtomic* atomic) {
    (void)atomic;
    return false;
  }

  std::uint8_t m_u8Enabled = 0;
  std::uint8_t m_u8PipelineSwitch = 0;
};
