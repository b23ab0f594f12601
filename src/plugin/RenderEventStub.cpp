// Temporary placeholder definitions until the render event lands; replaced wholesale.
#include "plugin/RenderEvent.h"

void RegisterGraphicsDevice(void*, std::int32_t, std::int32_t) {}
void RunRenderEvent(std::int32_t) {}
