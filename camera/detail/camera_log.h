#pragma once
// The log category of the curves, paths and cameras.

inline constexpr char kCameraLog[] = "camera";
