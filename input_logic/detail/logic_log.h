#pragma once
// The log category of the level logic (PLAYCORE_LOG=...,logic=debug shows each trigger firing).
inline constexpr char kLogicLog[] = "logic";
