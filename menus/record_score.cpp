/*
 * Scores a record from its items as they are displayed, so digits lost in the printed text never
 * count. RecordScore collects the weights, RecordScoreOf walks the event's items, and
 * FormatRecordItem supplies the printed value of each.
 */
#include "menus/record_score.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "game/events/event_tables.h"
#include "game/flow/zq_game_manager.h"

float FormatRecordItem(float value, std::uint32_t decimals, char* text, std::size_t capacity) {
  if (!std::isfinite(value)) value = 0.0f;
  if (decimals > 9) decimals = 9;
  char format[16];
  // The precision is built into the format: 1 decimal gives "%2.1f", so 12.34 prints as 12.3 and
  // 12.3 is what gets weighted.
  std::snprintf(format, sizeof format, "%%%u.%uf", decimals + 1, decimals);
  std::snprintf(text, capacity, format, static_cast<double>(value));
  return std::strtof(text, nullptr);
}

std::int32_t RecordScoreOf(std::uint32_t event, const float* items, const std::uint32_t* weights) {
  const std::uint32_t count = events::ItemCountOf(event);
  std::int64_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    char text[64];
    const float rounded = FormatRecordItem(items[i], events::ItemDecimalsOf(event, i), text, sizeof text);
    const float points = static_cast<float>(weights[i]) * rounded;
    // nearbyint follows the rounding mode, to nearest with ties to even by default.
    if (std::isfinite(points) && std::fabs(points) < 2.0e9f) total += static_cast<std::int64_t>(std::nearbyint(points));
  }
  // The 64-bit sum is clamped to the result's range instead of wrapping.
  if (total > INT32_MAX) return INT32_MAX;
  if (total < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(total);
}

std::int32_t RecordScore(const CKZqGameManager* game, std::uint32_t event, const float* items) {
  // Zeroed first, so a null manager leaves every weight 0 and the score 0.
  std::uint32_t weights[events::kMaxItems] = {};
  const std::uint32_t count = events::ItemCountOf(event);
  for (std::uint32_t i = 0; i < count && game != nullptr; ++i) weights[i] = game->GetEventWeight(event, i);
  return RecordScoreOf(event, items, weights);
}
