// The fuzz targets. Each takes one input of any length and content, keeps nothing of it after
// it returns, and returns 0. What the sanitizers cannot see for themselves (two decodes of one
// frame that disagree, a texture the plug-in made and never released, a misused graphics API)
// a target reports by aborting, which libFuzzer and the replay test both count as a failure.
//
// Built twice: into the libFuzzer executables of the fuzz build (clang, ASan+UBSan), and into
// the plain test suite, which replays the kept inputs of fuzz/regressions and the seed corpus.
//
// Threads: one calling thread (the engine's scripting and render thread at once); the plug-in
// adds its streaming threads. Every player a target creates is freed before it returns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// One HAP frame through DecodeHapFrame, serially and on the chunk pool, into an output as large
// as the decoded size, one byte smaller and much larger.
int HapDecoder(const std::uint8_t* data, std::size_t size);

// A movie loaded with LoadMovieFromMemory, then played, sought, copied out and freed. The last
// byte of the input is the LoadFlags byte (below); the movie is the bytes before it.
int MemoryLoad(const std::uint8_t* data, std::size_t size);

// As MemoryLoad, but the movie is written to a file and loaded with LoadMovie (from the file,
// or read into memory when the flags ask for that).
int FileLoad(const std::uint8_t* data, std::size_t size);

// A sequence of export calls decoded from the input (ExportSequence.cpp lists the operations):
// several handles, the generated movies, edge-case numbers, host textures and graphics devices.
int ExportSequence(const std::uint8_t* data, std::size_t size);

// Frees what outlives single inputs (the library's initialisation, the scratch movie file).
// Called once after the last input, before a leak check at exit.
void Shutdown();

// The flags byte of the load targets.
struct LoadFlags {
  bool acceptNativeFormats;  // bit 0
  bool useAudioDelay;        // bit 1
  bool useAudioMixer;        // bit 2
  bool bufferedPlayback;     // bit 3
  bool createTextures;       // bit 4: SetUnityFeatures(true, ...) with a device registered
  bool direct3D11;           // bit 5: that device is Direct3D 11 (else Direct3D 9)
  bool loadToMemory;         // bit 6: FileLoad reads the file into memory first
  bool seekFirst;            // bit 7: seek before playing rather than after
  static LoadFlags FromByte(std::uint8_t b);
};

}  // namespace fuzz
