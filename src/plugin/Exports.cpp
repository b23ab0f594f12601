// Placeholder until the exports land; replaced wholesale.
#include "plugin/Framewell.h"

FW_API float FW_CALL GetPluginVersion() { return 2.64f; }
