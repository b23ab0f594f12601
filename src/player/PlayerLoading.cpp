// Placeholder: every load fails and leaves the player empty.
#include "player/DirectShowPlayer.h"

bool DirectShowPlayer::LoadMovie(const char16_t*, bool, bool, bool, bool, bool) {
  CloseMovie();
  return false;
}

bool DirectShowPlayer::LoadMovieFromMemory(const void*, std::uint32_t, bool, bool, bool, bool) {
  CloseMovie();
  return false;
}

bool DirectShowPlayer::FinishLoad(bool, bool, bool) { return false; }
