// Placeholder: no path passes the check.
#include "player/DirectShowPlayer.h"

bool DirectShowPlayer::CheckMoviePath(const char16_t*) { return false; }
