#pragma once
// Worker threads of the software device: a job split into numbered parts,
// run by the calling thread and the workers, returning when every part is
// done. One job at a time (callers are serialised).

#include <functional>

namespace d3d9::detail {

// Threads that draw (the caller included): PLAYCORE_RENDER_THREADS, by
// default the machine's cores minus one, 1 to 8; a test override wins.
int RenderThreadCount();
void SetRenderThreadOverride(int threads);  // 0: back to the environment

// Runs part(0) .. part(parts - 1), spread over up to RenderThreadCount() threads.
void RunParts(int parts, const std::function<void(int part)>& part);

}  // namespace d3d9::detail
