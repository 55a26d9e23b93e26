/*
 * Searches the graphics manager's video modes for one with a wanted aspect, comparing ratios as
 * whole thousandths so that float noise does not matter.
 */
#include "core/game/display_modes.h"

#include <cmath>

#include "core/game/user_settings.h"
#include "core/objects/yellow_pages.h"
#include "render/graphic.h"

namespace {

constexpr std::int32_t kDisplayModeDepth = 32;
constexpr std::int32_t kDisplayModeMinWidth = 600;  // widths above it only

// 1920 x 1080 gives 1778 and 1366 x 768 gives 1779, so those two do not match each other.
std::int32_t DisplayRatioKey(float ratio) { return static_cast<std::int32_t>(std::lround(ratio * 1000.0f)); }

bool DisplayModeHasAspect(std::int32_t width, std::int32_t height, std::uint32_t aspect) {
  if (height <= 0) return false;
  const std::int32_t key = DisplayRatioKey(static_cast<float>(width) / static_cast<float>(height));
  if (aspect != kAspectOther) return key == DisplayRatioKey(AspectRatioOf(aspect));
  // For the "other" aspect, one match with a listed ratio is enough to refuse the mode.
  for (std::uint32_t i = 0; i < kAspectCount; ++i)
    if (key == DisplayRatioKey(AspectRatioOf(i))) return false;
  return true;
}

}  // namespace

bool FindDisplayModeWithAspect(bool downwards, std::int32_t start, std::uint32_t aspect, std::int32_t* outMode) {
  const CKGraphic* graphic = g_pYellowPages ? g_pYellowPages->m_pGraphic : nullptr;
  if (!graphic) return false;
  const std::int32_t count = graphic->GetVideoModeCount();
  const std::int32_t step = downwards ? -1 : 1;
  // The start index is itself tested, so a caller stepping on from the current mode must pass its
  // neighbour. Going upwards, a start at or past the count finds nothing.
  for (std::int32_t i = start; downwards ? i >= 0 : i < count; i += step) {
    std::int32_t width = 0, height = 0, depth = 0;
    if (!graphic->GetVideoModeInfo(i, &width, &height, &depth)) continue;
    if (depth != kDisplayModeDepth || width <= kDisplayModeMinWidth) continue;
    if (!DisplayModeHasAspect(width, height, aspect)) continue;
    if (outMode) *outMode = i;
    return true;
  }
  return false;
}
