// Temporary placeholder definitions until graph construction lands; replaced wholesale.
#include "graph/DirectShowGraph.h"

// These bodies satisfy the linker without touching the framework or the wrapper's fields.
// Construction steps that return a result report failure, control calls do nothing, and queries
// answer zero. So state stays Stopped.
DirectShowGraph::~DirectShowGraph() { Close(); }
// The value is E_FAIL; cast to a signed 32-bit result it is negative, so a FAILED test on it
// holds.
std::int32_t DirectShowGraph::CreateGraph() { return static_cast<std::int32_t>(0x80004005u); }
bool DirectShowGraph::OpenFile(const char16_t*, bool) { return false; }
bool DirectShowGraph::OpenMemory(const void*, std::uint32_t) { return false; }
bool DirectShowGraph::BuildGraph(std::uint16_t, std::uint16_t, bool, bool, bool, bool) { return false; }
void DirectShowGraph::FinishBuild(bool) {}
// The steps above acquire nothing, so there is nothing to release, however often this runs.
void DirectShowGraph::Close() {}
void DirectShowGraph::Run() {}
void DirectShowGraph::Pause() {}
void DirectShowGraph::Stop() {}
void DirectShowGraph::SeekToTime(ReferenceTime) {}
void DirectShowGraph::SeekToFrame(std::uint32_t) {}
void DirectShowGraph::SeekToSeconds(float) {}
ReferenceTime DirectShowGraph::GetPosition() { return 0; }
float DirectShowGraph::GetPositionSeconds() { return 0.0f; }
std::int32_t DirectShowGraph::GetPositionFrames() { return 0; }
ReferenceTime DirectShowGraph::GetDuration() { return 0; }
float DirectShowGraph::GetDurationSeconds() { return 0.0f; }
std::int32_t DirectShowGraph::GetDurationFrames() { return 0; }
// Zero lies below kMinRate, so it cannot be confused with a rate inside the accepted range.
float DirectShowGraph::GetRate() { return 0.0f; }
void DirectShowGraph::SetRate(float) {}
void DirectShowGraph::SetVolume(float) {}
float DirectShowGraph::GetBalance() { return 0.0f; }
void DirectShowGraph::SetBalance(float) {}
void DirectShowGraph::SetAudioDelay(std::int32_t) {}
void DirectShowGraph::SetAudioChannelMatrix(const float*, std::int32_t) {}
