// The Windows build's way to the kit's base classes: the kit's own streams.h, compiled over the
// platform's dshow.h (this folder is searched first and forwards only the kit's headers).
#pragma once
#include "../../dshow/include/streams.h"
