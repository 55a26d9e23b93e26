#pragma once
// Starts the graphics engine without a device (its modules: frames, cameras,
// matrices) for the life of the scope, unless it already runs; stops it again
// only when this scope started it. For tests of code that holds scene nodes.

namespace playcore_test {

class GfxEngineScope {
 public:
  GfxEngineScope();
  ~GfxEngineScope();
  GfxEngineScope(const GfxEngineScope&) = delete;
  GfxEngineScope& operator=(const GfxEngineScope&) = delete;

 private:
  bool m_bStarted = false;
};

}  // namespace playcore_test
