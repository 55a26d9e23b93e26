#pragma once
// A record's score from its stored score items (docs/menus.md, "Records"): each item is printed
// with its event's decimals and read back, multiplied by its weight in single precision, rounded
// to the nearest integer (ties to even), and the integers are summed.

#include <cstddef>
#include <cstdint>

class CKZqGameManager;

// The item's text (bounded to `capacity`) and the number read back from it. A value that is not
// finite counts as 0.
float FormatRecordItem(float value, std::uint32_t decimals, char* text, std::size_t capacity);
// The score of `items` (the event's item count of them) with the weights `weights` (as many).
std::int32_t RecordScoreOf(std::uint32_t event, const float* items, const std::uint32_t* weights);
// The same with the game manager's weights (all 0 without a manager).
std::int32_t RecordScore(const CKZqGameManager* game, std::uint32_t event, const float* items);
