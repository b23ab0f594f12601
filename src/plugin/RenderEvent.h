// Device registration and the render pass, both on the engine's render thread.
//
// Threads and locks: RegisterGraphicsDevice writes the GraphicsDevice record (atomic fields)
// and `glewReady` (atomic, set once). RunRenderEvent takes the registry lock for its whole walk
// and each player's `mutex` while it uploads that player (lock order registry, player,
// renderer), so a player freed or reloaded on the scripting thread is never read half-gone.
// Both need the engine's OpenGL context current on the calling thread when the device is
// OpenGL (or the direct OpenGL upload is on).
#pragma once

#include <cstdint>

// The only render event id the plug-in acts on.
inline constexpr std::int32_t kRenderEventId = 0x0FA10000;

// Records the engine's device (type 0 OpenGL, 1 Direct3D 9, 2 Direct3D 11; anything else means
// no usable device) and, for OpenGL, initialises GLEW once per process.
void RegisterGraphicsDevice(void* device, std::int32_t deviceType, std::int32_t eventKind);

// The render pass: brings every player's texture up to date. Takes the registry lock.
void RunRenderEvent(std::int32_t eventId);

// GLEW has been initialised successfully in this process (set once, never cleared).
bool GlewReady();

// ---- Test hooks ------------------------------------------------------------------------------
// Replaces glewInit for the following registrations (null restores the real one). The result
// is GLEW's status code (0 success).
using GlewInitFunctionForTesting = unsigned (*)();
void SetGlewInitForTesting(GlewInitFunctionForTesting init);
// Clears glewReady, so that the next OpenGL registration initialises GLEW again.
void ResetGlewReadyForTesting();
