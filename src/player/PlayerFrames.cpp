// Frame access, the player's texture, the direct OpenGL upload and the buffered-playback clock.
//
// Threads (see DirectShowPlayer.h): UploadCurrentFrame, and CurrentFrameNumber/UpdateTextureGL
// from the render pass, run on the render thread with `mutex` held by the pass. The other
// operations are calls (any thread, `callLock` held by the caller); calls are the only writers
// of `renderer` and `texture` and so read them without `mutex`; they take `mutex` where they
// change what the render thread reads (SetTexturePointer, SetFrameBufferSize, FlushBuffers).
//
// Frame bytes are always read from a slot pinned through the renderer's reader API, so the
// streaming thread never rewrites the bytes being copied or uploaded, and the frame number is
// taken from the same pinned slot as the bytes.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "log/LogWriter.h"
#include "player/DirectShowPlayer.h"
#include "renderer/DSMemoryRenderer.h"
#include "renderer/FrameTiming.h"
#include "texture/GraphicsDevice.h"
#include "texture/TextureRecord.h"

namespace {

// Buffered-playback clock. Times are ReferenceTime (100 ns); the wall clock is timeGetTime's
// milliseconds x 10000. A tick is 1/60 s, truncated.
constexpr ReferenceTime kUnitsPerMillisecond = 10000;
constexpr ReferenceTime kTick = 166666;
constexpr ReferenceTime kUnitsPerSecond = 10000000;
constexpr ReferenceTime kTicksPerSecond = 60;
constexpr ReferenceTime kHalfTick = 83333;

ReferenceTime WallClockNow() {
  return static_cast<ReferenceTime>(static_cast<std::uint64_t>(timeGetTime())) * kUnitsPerMillisecond;
}

// The number of the frame that contains `time` (FrameTiming: exact at rates whose frame
// duration is not a whole number of units), low 32 bits. A movie without a usable frame
// duration has no frame numbers: -1.
std::int32_t FrameNumberOf(ReferenceTime time, ReferenceTime frameDuration) {
  const std::int64_t frame = FrameTiming::FromAverageTimePerFrame(frameDuration).FrameAt(time);
  if (frame < 0) return -1;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(frame)));
}

// The number of a slot's frame: the frame its start time falls in. A sample that began before
// the position a seek asked for is stored from that position, so it is numbered as the frame
// that contains the position, which is the frame it shows.
std::int32_t SlotFrameNumberOf(const PinnedFrame& frame, ReferenceTime frameDuration) {
  return FrameNumberOf(frame.StartTime(), frameDuration);
}

// Logs an upload that OpenGL refused, once per texture: not again while the same texture's
// uploads keep failing. Uploads refused before reaching OpenGL (no S3TC) are not logged.
void LogRefusedUpload(std::atomic<std::uint32_t>& logged, std::uint32_t name, const GLUploadReport& report) {
  if (report.error == 0 || logged.exchange(name) == name) return;
  Log(GetLogWriter(),
      "OpenGL refused the upload into texture %u (internal format 0x%04X, %d x %d texels): error 0x%04X", name,
      report.internalFormat, report.width, report.height, report.error);
}

}  // namespace

// ---- Test seam ----------------------------------------------------------------------------------

void DirectShowPlayer::AttachRendererForTesting(DSMemoryRenderer* attached, std::uint32_t movieFrames) {
  std::scoped_lock lock(mutex);
  renderer = attached;
  if (attached != nullptr) {
    width = attached->width;
    height = attached->height;
    frameDuration = attached->frameDuration;
    frameFormat = attached->frameFormat;
  } else {
    width = height = 0;
    frameDuration = 0;
    frameFormat = 0;
  }
  durationFrames = movieFrames;
  frameAccessible = attached != nullptr;
  lastGrabbedFrame = -1;
  lastUploadedFrame = -1;
  ResetBufferedClock();
}

// ---- Frame queries ------------------------------------------------------------------------------

std::int32_t DirectShowPlayer::CurrentFrameNumber() {
  if (renderer == nullptr) return -1;
  const FrameTimes newest = renderer->NewestFrameTimes();
  if (!newest.hasFrame) return -1;
  return FrameNumberOf(newest.startTime, frameDuration);
}

float DirectShowPlayer::GetCaptureFrameRate() {
  return renderer != nullptr ? renderer->captureFrameRate.load() : 0.0f;
}

void DirectShowPlayer::SetFrameBufferSize(std::int32_t threshold, std::int32_t extra) {
  // In 64 bits, so that no sum of two int32 values wraps; then clamped: at most
  // kMaxFrameBufferSlots slots, and a threshold below the slot count, since the ring counts
  // as buffered once its write position reaches the threshold and that position stays below
  // the count.
  const std::int64_t ready = std::max<std::int64_t>(threshold, 0);
  const std::int64_t more = extra > 0 ? extra : 4;
  const auto count = static_cast<std::uint16_t>(std::min<std::int64_t>(ready + more, kMaxFrameBufferSlots));
  const auto readyThreshold = static_cast<std::uint16_t>(std::min<std::int64_t>(ready, count - 1));
  std::scoped_lock lock(mutex);
  // Waits for the pins to go; the render pass pins only while it holds `mutex`, so it is not
  // one of them, and the streaming thread lets go at once. A ring whose new slots cannot be
  // allocated stays as it was, and so do the values that describe it.
  if (renderer != nullptr && !renderer->ResizeFrames(count, readyThreshold)) return;
  bufferSlotCount = count;
  bufferReadyThreshold = readyThreshold;
}

void DirectShowPlayer::FlushBuffers() {
  std::scoped_lock lock(mutex);
  if (renderer != nullptr) renderer->FlushFrames();
}

bool DirectShowPlayer::IsNextFrameReadyForGrab() {
  if (renderer == nullptr || renderer->framesReceived.load() == 0) return false;
  return CurrentFrameNumber() != lastGrabbedFrame.load();
}

void* DirectShowPlayer::GetLastFrameBuffered() {
  return renderer != nullptr ? renderer->GetNewestFrameData() : nullptr;
}

ReferenceTime DirectShowPlayer::GetLastFrameBufferedTime() {
  if (renderer == nullptr) return 0;
  const FrameTimes newest = renderer->NewestFrameTimes();
  return newest.hasFrame ? (newest.startTime + newest.endTime) / 2 : 0;
}

void* DirectShowPlayer::GetFrameFromBufferAtTime(ReferenceTime time) { return FrameAtTime(time).data; }

BufferedFrame DirectShowPlayer::FrameAtTime(ReferenceTime time) {
  if (renderer == nullptr || !renderer->IsBuffered()) return {};
  const PinnedFrame frame = renderer->PinFrameAtTime(time);
  if (!frame) return {};
  // The pointer outlives the pin: the host's to use with care, as documented at the export.
  return {const_cast<std::uint8_t*>(frame.Data()), SlotFrameNumberOf(frame, frameDuration)};
}

// ---- Textures -----------------------------------------------------------------------------------

void DirectShowPlayer::SetTexturePointer(void* nativeTexture) {
  std::scoped_lock lock(mutex);
  AdoptHostTexture(&texture, nativeTexture);
}

void* DirectShowPlayer::GetTexturePointer() { return texture != nullptr ? texture->nativeTexture : nullptr; }

bool DirectShowPlayer::UpdateTextureGL(std::int32_t glTexture, std::int32_t* frameNumber, TextureRecord* described) {
  if (!isPlaying.load() && !frameAccessible.load()) return false;
  PinnedFrame frame;
  if (renderer != nullptr) frame = renderer->PinNewestFrame();
  const std::int32_t n = frame ? SlotFrameNumberOf(frame, frameDuration) : -1;
  if (frameNumber != nullptr) *frameNumber = n;
  lastGrabbedFrame = n;
  if (!frame || frame.Data() == nullptr) return false;
  const std::int32_t rowBytes = renderer->GetPlaneRowBytes(0);
  if (rowBytes <= 0) return false;
  std::int32_t unitsAcross = 0;
  std::int32_t frameRows = 0;
  renderer->GetPlaneDimensions(0, &unitsAcross, &frameRows);
  const auto name = static_cast<std::uint32_t>(glTexture);
  // The engine's unpack state is put aside for the upload (once for a whole render pass).
  GLUnpackScope unpack;
  unpack.Set();
  // The record describes its own texture only; read at its first upload and after a refused one.
  if (described != nullptr && described->nativeTexture != reinterpret_cast<void*>(static_cast<std::uintptr_t>(name)))
    described = nullptr;
  if (described != nullptr && described->glInternalFormat == 0) DescribeGLTexture(*described);
  const std::uint32_t internalFormat = described != nullptr ? described->glInternalFormat : 0;
  GLUploadReport report;
  bool uploaded = false;
  if (IsBlockFormat(frameFormat)) {
    // A block frame holds rowBytes x (block rows) bytes, a quarter of what a 32-bit upload of
    // the same rows would read: upload the blocks as they are, over the frame's texels.
    if (static_cast<std::int64_t>(rowBytes) * frameRows > frame.Size()) return false;
    uploaded = UploadFrameGL(frame.Data(), unitsAcross, rowBytes, frameRows, frameFormat, name, width, height,
                             internalFormat, &report);
  } else {
    // rowBytes / 4 texels across and `height` rows, never more rows than the frame holds.
    const std::int32_t rows = std::min({height, frameRows, static_cast<std::int32_t>(frame.Size() / static_cast<std::uint32_t>(rowBytes))});
    if (rows <= 0) return false;
    uploaded = UploadFrameGL(frame.Data(), rowBytes / 4, rowBytes, rows, frameFormat, name, width, height,
                             internalFormat, &report);
  }
  if (!uploaded) {
    if (described != nullptr) described->glInternalFormat = 0;  // read again at the next upload
    LogRefusedUpload(loggedUploadFailure, name, report);
  }
  return uploaded;
}

bool DirectShowPlayer::GetFramePixels(void* destination, std::int32_t destWidth, std::int32_t destHeight,
                                      std::int32_t* frameNumber) {
  if (!isPlaying.load() && !frameAccessible.load()) return false;
  if (renderer == nullptr) return false;
  // Nothing can be copied into no buffer or a buffer without rows: refused before the frame
  // counts as handed out.
  if (destination == nullptr || destWidth < 1 || destHeight < 1) return false;
  const PinnedFrame frame = renderer->PinNewestFrame();
  const std::int32_t n = frame ? SlotFrameNumberOf(frame, frameDuration) : -1;
  if (frameNumber != nullptr) *frameNumber = n;
  lastGrabbedFrame = n;
  if (!frame || frame.Data() == nullptr) return false;
  const std::int32_t rowBytes = renderer->GetPlaneRowBytes(0);
  if (rowBytes <= 0) return false;
  std::int32_t frameRows = 0;
  renderer->GetPlaneDimensions(0, nullptr, &frameRows);
  const std::int64_t destPitch = static_cast<std::int64_t>(destWidth) * 4;
  const std::int64_t rows = std::min<std::int64_t>(
      {height, destHeight, frameRows, static_cast<std::int64_t>(frame.Size()) / rowBytes});
  if (rows <= 0) return true;
  const auto* source = frame.Data();
  auto* target = static_cast<std::uint8_t*>(destination);
  if (destPitch == rowBytes) {
    std::memcpy(target, source, static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(rows));
    return true;
  }
  const auto length = static_cast<std::size_t>(std::min<std::int64_t>(rowBytes, destPitch));
  for (std::int64_t r = 0; r < rows; ++r) {
    std::memcpy(target, source, length);
    source += rowBytes;
    target += destPitch;
  }
  return true;
}

// ---- The render pass's step -----------------------------------------------------------------

void DirectShowPlayer::UploadCurrentFrame() {
  PinnedFrame frame;
  DuePlane plane;
  if (!TakeDueFrame(frame, &plane)) return;
  GLUploadReport report;
  if (UploadToRecord(frame.Data(), plane.unitsAcross, plane.rowBytes, plane.rows, frameFormat, *texture, &report)) {
    CommitUpload(plane.number);
  } else {
    ReportRefusedUpload(report);
  }
}

void DirectShowPlayer::ReportRefusedUpload(const GLUploadReport& report) {
  if (texture == nullptr) return;
  LogRefusedUpload(loggedUploadFailure,
                   static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(texture->nativeTexture)), report);
}

bool DirectShowPlayer::TakeDueFrame(PinnedFrame& frame, DuePlane* plane) {
  frame.Reset();
  if (texture == nullptr) return false;
  std::int32_t n = -1;
  const auto takeNewest = [&] {
    if (renderer != nullptr) frame = renderer->PinNewestFrame();
    n = frame ? SlotFrameNumberOf(frame, frameDuration) : -1;
  };

  if (!isPlaying.load()) {
    takeNewest();
    ResetBufferedClock();
  } else if (!bufferedPlayback.load()) {
    takeNewest();
  } else {
    // Start: once the buffer counts as buffered, from the slot behind the write position.
    if (!clockStarted) {
      if (renderer == nullptr || !renderer->IsBuffered()) return false;
      const PinnedFrame behind = renderer->PinSlotBehindWrite();
      const ReferenceTime behindStart = behind ? behind.StartTime() : -1;
      const std::int64_t behindFrame = FrameTiming::FromAverageTimePerFrame(frameDuration).FrameAt(behindStart);
      clockStartFrame = behindFrame > 0 ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(behindFrame)) : 0;
      const ReferenceTime now = WallClockNow();
      clockStart = now;
      clockBase = now - kTick;
      clockTicks = 0;
      clockStarted = true;
    }
    // Advance: at least one tick per pass, or up to the wall clock when passes come late.
    const ReferenceTime now = WallClockNow();
    const ReferenceTime elapsed = std::max(now - clockStart, kHalfTick);
    const ReferenceTime t = clockStart + elapsed - clockBase;
    const std::uint32_t next = clockTicks + 1;
    const ReferenceTime due = t / kTick;
    clockTicks = due > static_cast<ReferenceTime>(next) ? static_cast<std::uint32_t>(due) : next;

    if (durationFrames == 0 || frameDuration <= 0) {
      // No length in frames (or no frame duration) to wrap the clock by: the newest frame.
      takeNewest();
    } else {
      // Frames the clock has passed: ticks of exactly 1/60 s over the exact frame duration, so
      // that a 60 fps movie advances one frame a tick whether its duration was announced
      // rounded (166667) or truncated (166666). The frame is looked up by the middle of its
      // interval.
      const FrameTiming timing = FrameTiming::FromAverageTimePerFrame(frameDuration);
      const double x = static_cast<double>(clockStartFrame) +
                       static_cast<double>(clockTicks) * static_cast<double>(kUnitsPerSecond) *
                           static_cast<double>(timing.Denominator()) /
                           (static_cast<double>(kTicksPerSecond) * static_cast<double>(timing.Numerator()));
      const std::uint32_t index =
          static_cast<std::uint32_t>(static_cast<std::int64_t>(std::floor(x))) % durationFrames;
      const ReferenceTime time = timing.StartOf(index) + timing.Numerator() / (2 * timing.Denominator());
      if (renderer->IsBuffered()) frame = renderer->PinFrameAtTime(time);
      if (!frame) {
        // The clock ran off the buffer: start again once it has filled anew.
        ResetBufferedClock();
        renderer->FlushFrames();
        return false;
      }
      n = SlotFrameNumberOf(frame, frameDuration);
    }
  }

  // One plane (the renderer's only one once it has a media type); one upload of it.
  if (!frame || frame.Data() == nullptr || n == lastUploadedFrame.load() || renderer->GetPlaneCount() < 1) {
    frame.Reset();
    return false;
  }
  DuePlane due;
  due.number = n;
  due.rowBytes = renderer->GetPlaneRowBytes(0);
  renderer->GetPlaneDimensions(0, &due.unitsAcross, &due.rows);
  if (due.rowBytes <= 0 || due.rows <= 0 || static_cast<std::int64_t>(due.rowBytes) * due.rows > frame.Size()) {
    frame.Reset();
    return false;
  }
  *plane = due;
  return true;
}
