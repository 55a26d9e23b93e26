#pragma once
// CShaderManager: the shader cache ("Shader\Win32\shfct.bin").

class CShaderManager {
 public:
  // Reads the cache when the shader manager is enabled; the last step of the game loop's Init.
  static void LoadCache();
};
