#include "audio/sekens.h"
