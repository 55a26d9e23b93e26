#pragma once
// CShaderManager: the shader cache ("Shader\Win32\shfct.bin"). Stand-in: no
// manager exists yet, so no shader level is supported and no atomic is given
// a shader pipeline; the queries below answer as a manager with its enable
// flag and pipeline switch clear would.

#include <cstdint>

struct GfxAtomic;

class CShaderManager {
 public:
  // Reads the cache when the shader manager is enabled; the last step of the game loop's Init.
  static void LoadCache();
  // The process-wide shader manager (null when none exists).
  static CShaderManager* Get() { return nullptr; }

  bool IsPipelineSwitchOn() const { return m_u8PipelineSwitch != 0; }
  // False while the enable flag is clear.
  bool IsShaderLevelSupported(std::uint32_t kind) const {
    (void)kind;
    return false;
  }
  // False while the pipeline switch is clear: the atomic keeps its pipeline.
  bool InstallAtomicPipeline(GfxAtomic* atomic) {
    (void)atomic;
    return false;
  }

  std::uint8_t m_u8PipelineSwitch = 0;
};
