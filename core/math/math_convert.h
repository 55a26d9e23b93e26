#pragma once
// Float-to-integer conversion of the engine core: FloatToInt32, shared with
// the graphics engine (see gfx/core/float_convert.h for its rules).

#include "gfx/core/float_convert.h"
