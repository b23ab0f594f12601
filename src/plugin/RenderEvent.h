// Device registration and the render pass.
//
// Threads and locks: RegisterGraphicsDevice and RunRenderEvent run on the engine's render
// thread; RecordGraphicsDevice on any thread. Registration writes the GraphicsDevice record
// (atomic fields). `glewReady` is atomic and set once; the OpenGL set-up that sets it is
// serialised by a lock of its own. RunRenderEvent copies the registry's entries (references to
// the players) under the registry's shared lock, releases it, and walks the copy, holding each
// player's `mutex` (and no other lock of ours but the renderer's) while it uploads that player.
// So a player freed or reloaded by a call on another thread is never read half-gone, the pass
// waits at most for one player's attach or detach (never for a load's graph build or a graph
// call, which hold only the player's call lock), and calls wait for the pass at most for its
// uploads, and only when they attach, detach or change what the pass reads. The last
// reference to a freed player may be dropped by the pass; by then the player holds nothing.
//
// Textures written between a map and an unmap (those the plug-in created on Direct3D 11): the
// pass maps each one that has a new frame as it walks, keeping that player's `mutex` held and
// its frame pinned; at the end of the walk the rows of all of them are copied at once, by the
// render thread and a small pool of the plug-in's own threads (at most 3), and once every copy
// has finished the render thread unmaps them, commits their frame numbers and lets the players
// go. So several players' mutexes are held at once, always taken in the walk's order, and only
// the render thread calls the engine's immediate context. A texture that does not map keeps
// its frame number, so the next pass tries again; the others are not affected.
//
// OpenGL: the pixel-store (unpack) state the uploads need is set once per pass, at its first
// player, and the engine's own state is given back when the pass ends (GLUnpackScope).
//
// OpenGL set-up (GLEW's entry points, which the compressed upload needs) must run where the
// engine's context is current. RegisterGraphicsDevice does it at once for an OpenGL device;
// RecordGraphicsDevice leaves it to the render pass. Whatever registered the device, the first
// render event that needs OpenGL (an OpenGL device, or the direct OpenGL upload) while the
// set-up is missing does it, so a set-up that failed or never ran is completed on the render
// thread, where the context is current.
#pragma once

#include <cstdint>

// The only render event id the plug-in acts on.
inline constexpr std::int32_t kRenderEventId = 0x0FA10000;

// Records the engine's device (type 0 OpenGL, 1 Direct3D 9, 2 Direct3D 11; anything else means
// no usable device) and, for OpenGL, initialises GLEW once per process. Render thread.
void RegisterGraphicsDevice(void* device, std::int32_t deviceType, std::int32_t eventKind);

// Records the device as RegisterGraphicsDevice does but leaves the OpenGL set-up to the next
// render event: for a thread that may have no OpenGL context current (the thread that loads
// the plug-in). Any thread.
void RecordGraphicsDevice(void* device, std::int32_t deviceType, std::int32_t eventKind);

// The render pass: brings every player's texture up to date, first completing the OpenGL
// set-up when it is missing and needed. Render thread (see the top of this file for locks).
void RunRenderEvent(std::int32_t eventId);

// GLEW has been initialised successfully in this process (set once, never cleared).
bool GlewReady();

// ---- Test hooks ------------------------------------------------------------------------------
// Replaces glewInit for the following set-ups (null restores the real one). The result is
// GLEW's status code (0 success).
using GlewInitFunctionForTesting = unsigned (*)();
void SetGlewInitForTesting(GlewInitFunctionForTesting init);
// Clears glewReady, so that the next OpenGL registration or render event initialises GLEW again.
void ResetGlewReadyForTesting();
// Runs in the render pass for every player it visits, with that player's `mutex` held, just
// before its upload (null removes it). The hook must not take the player's locks.
using RenderPassHookForTesting = void (*)(std::int32_t handle);
void SetRenderPassHookForTesting(RenderPassHookForTesting hook);
