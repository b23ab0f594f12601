// Test helpers for HAP frames: building frames byte by byte, and reading the HAP fixtures that
// tests/fixtures/hap.sh makes (a movie per variant and its packets as files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// One section: a 4-byte header (length below 2^24) or the 8-byte form, then the payload.
Bytes HapSection(std::uint8_t type, const Bytes& payload, bool eightByteHeader = false);
Bytes Concat(std::initializer_list<Bytes> parts);
Bytes Le32(std::uint32_t value);
Bytes SnappyCompress(const Bytes& data);
// Deterministic bytes; `compressible` gives long runs that snappy shrinks.
Bytes PatternBytes(std::size_t size, std::uint32_t seed, bool compressible);

// A chunk of a hand-made decode-instructions frame.
struct TestChunk {
  Bytes decoded;        // what it decodes to
  bool snappy = false;  // stored compressed (0x0B) or as is (0x0A)
};

struct ChunkFrameOptions {
  std::uint8_t textureFormat = 0xB;
  bool offsetTable = false;       // add a 0x04 table
  bool reverseChunkData = false;  // store the chunks' data last chunk first (needs offsets)
  bool eightByteHeaders = false;  // every section with the 8-byte header
  bool tablesReordered = false;   // sizes, offsets, then compressors
  bool unknownSection = false;    // a 0x7F section inside the container
};

// A whole frame of compressor 0xC holding `chunks`; the expected output is their `decoded`
// bytes back to back.
Bytes ChunkedHapFrame(const std::vector<TestChunk>& chunks, const ChunkFrameOptions& options);
Bytes ExpectedChunkOutput(const std::vector<TestChunk>& chunks);

// Fixtures.
std::string HapFixtureDir();                              // FW_FIXTURE_DIR/hap
std::string HapMoviePath(const std::string& name);        // .../<name>.mov
Bytes ReadFileBytes(const std::string& path);             // empty when missing
std::vector<Bytes> HapPackets(const std::string& name);   // 01.hap, 02.hap, ... in order

// The DXT data of a frame whose top section is stored (compressor 0xA), read plainly from its
// header; empty when the frame is not of that form.
Bytes StoredHapPayload(const Bytes& frame);

// Bytes of DXT data for a frame of width x height pixels (8 or 16 bytes per 4x4 block).
std::size_t DxtFrameBytes(int width, int height, int bytesPerBlock);
