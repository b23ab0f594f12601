// The Windows build's way to CUnknown (the kit's combase.h, over the platform's objbase.h).
#pragma once
#include "../../com/include/combase.h"
