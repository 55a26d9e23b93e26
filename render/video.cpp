#include "render/video.h"
