#pragma once
// The log category of the walkability grids, the path-finding graph and its service.

inline constexpr const char* kNavigationLog = "navigation";
