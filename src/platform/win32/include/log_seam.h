// The Windows build's way to the log seam: the same declarations as the stand-in's
// (src/platform/win/include/log_seam.h), implemented over the platform in LogSeam.cpp.
#pragma once
#include "../../win/include/log_seam.h"
