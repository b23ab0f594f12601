// Device registration and the render pass, both on the engine's render thread.
#pragma once

#include <cstdint>

// The only render event id the plug-in acts on.
inline constexpr std::int32_t kRenderEventId = 0x0FA10000;

// Records the engine's device (type 0 OpenGL, 1 Direct3D 9, 2 Direct3D 11; anything else means
// no usable device) and, for OpenGL, initialises GLEW once per process.
void RegisterGraphicsDevice(void* device, std::int32_t deviceType, std::int32_t eventKind);

// The render pass: brings every player's texture up to date. Takes the registry lock.
void RunRenderEvent(std::int32_t eventId);
