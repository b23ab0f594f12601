// Placeholder: every operation behaves as on a player without a renderer or texture.
#include "player/DirectShowPlayer.h"

float DirectShowPlayer::GetCaptureFrameRate() { return 0.0f; }
void DirectShowPlayer::SetFrameBufferSize(std::int32_t, std::int32_t) {}
void DirectShowPlayer::FlushBuffers() {}
bool DirectShowPlayer::IsNextFrameReadyForGrab() { return false; }
void* DirectShowPlayer::GetLastFrameBuffered() { return nullptr; }
ReferenceTime DirectShowPlayer::GetLastFrameBufferedTime() { return 0; }
void* DirectShowPlayer::GetFrameFromBufferAtTime(ReferenceTime) { return nullptr; }
BufferedFrame DirectShowPlayer::FrameAtTime(ReferenceTime) { return {}; }
void DirectShowPlayer::UploadCurrentFrame() {}
std::int32_t DirectShowPlayer::CurrentFrameNumber() { return -1; }
void DirectShowPlayer::SetTexturePointer(void*) {}
void* DirectShowPlayer::GetTexturePointer() { return nullptr; }
bool DirectShowPlayer::UpdateTextureGL(std::int32_t, std::int32_t*) { return false; }
bool DirectShowPlayer::GetFramePixels(void*, std::int32_t, std::int32_t, std::int32_t*) { return false; }
