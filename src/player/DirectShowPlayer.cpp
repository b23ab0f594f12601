/*
 * Puts a player into its state without a movie, at construction and at each close. CloseMovie
 * empties the fields under `mutex` and keeps the graph in a local, which it then closes and
 * deletes; a repeated call finds null pointers and only resets values.
 */
#include "player/DirectShowPlayer.h"

#include "graph/DirectShowGraph.h"
#include "texture/GraphicsDevice.h"
#include "texture/TextureRecord.h"

DirectShowPlayer::DirectShowPlayer() { ResetBufferedClock(); }

DirectShowPlayer::~DirectShowPlayer() { CloseMovie(); }

void DirectShowPlayer::CloseMovie() {
  DirectShowGraph* closing = nullptr;
  {
    // Detach what the render thread reads; the graph is stopped after the lock is released.
    std::scoped_lock lock(mutex);
    closing = graph;
    graph = nullptr;
    // Dropped, not deleted: the renderer belongs to the graph.
    renderer = nullptr;
    if (texture != nullptr) {
      ReleasePlayerTexture(texture);
      delete texture;
      texture = nullptr;
    }
    width = 0;
    height = 0;
    frameDuration = 0;
    frameFormat = 0;
    looping = false;
    isPlaying = false;
    frameAccessible = false;
    durationSeconds = 0.0;
    durationFrames = 0;
    volume = 1.0f;
    balance = 0.0f;
    lastGrabbedFrame = -1;
    lastUploadedFrame = -1;
    // The mode outlives the movie, so the buffer values follow it: 4 slots and threshold 2 when
    // buffered, else 3 and 0.
    const bool buffered = bufferedPlayback.load();
    bufferSlotCount = buffered ? kBufferedSlotCount : kDefaultSlotCount;
    bufferReadyThreshold = buffered ? kBufferedReadyThreshold : kDefaultReadyThreshold;
    ResetBufferedClock();
  }
  if (closing != nullptr) {
    closing->Close();
    delete closing;
  }
}

void DirectShowPlayer::ResetBufferedClock() {
  clockStarted = false;
  clockBase = 0;
  clockStart = 0;
  clockTicks = 0;
  clockStartFrame = 0;
}
