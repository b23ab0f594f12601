// HAP frame decoding: one HAP frame (as the decoder delivers it in a sample) is unpacked into
// the DXT blocks it holds, written straight into a caller's buffer of known size (a FrameSlot's
// memory), with no intermediate buffer and no allocation.
//
// A frame is one section: a header, then its payload.
//   4-byte header: bytes 0-2 the payload length L (24-bit little-endian), byte 3 the type.
//   8-byte header: bytes 0-2 zero, byte 3 the type, bytes 4-7 L (32-bit little-endian). Every
//     frame FFmpeg's encoder writes uses it. Three zero bytes with fewer than 8 bytes in all
//     are the 4-byte form with an empty payload.
// Type: low four bits the texture format (HapTextureFormat), high four bits the compressor:
//   0xA  none: the payload is the DXT data.
//   0xB  snappy: the payload is one snappy stream of the DXT data.
//   0xC  decode instructions: the payload starts with a 0x01 section holding a 0x02 section
//        (one compressor byte per chunk, 0x0A none or 0x0B snappy), a 0x03 section (one
//        32-bit chunk size per chunk) and optionally a 0x04 section (one 32-bit chunk offset
//        per chunk, counted from the end of the 0x01 section; without it the chunks follow
//        each other from there), in any order, other sections skipped. The decoded chunks are
//        written back to back. Frames of several chunks worth the threads (see
//        HapChunkThreads) are decoded on the process's ChunkWorkerPool; the bytes written are
//        the same as a serial decode's.
// Bytes after the section are ignored. The texture format is reported, not checked against
// anything. Every length is checked against the bytes that remain before it is used; a frame
// whose decoded size exceeds the output is refused before anything is written. A smaller one
// fills the front of the output only. On failure the output may have been partly written.
#pragma once

#include <cstddef>
#include <cstdint>

enum class HapStatus {
  Ok,
  BadArguments,    // no input, fewer than 4 bytes, or no place for the texture format
  BadFrame,        // a length past the data, an unlisted texture format or compressor,
                   // malformed decode instructions
  InternalError,   // an unreadable snappy length or a corrupt snappy stream
  BufferTooSmall,  // the decoded size exceeds the output, or there is no output
};

enum class HapTextureFormat : std::uint8_t {
  Dxt1 = 0xB,       // RGB DXT1
  Dxt5 = 0xE,       // RGBA DXT5
  YCoCgDxt5 = 0xF,  // DXT5 holding scaled YCoCg
};

// How the chunks of a decode-instructions frame are spread over threads.
enum class HapChunkThreads {
  Automatic,  // the worker pool for frames of 2 or more chunks whose chunks are worth it on
              // average (kHapParallelMinChunkWork), else the calling thread
  Serial,     // the calling thread only
  Parallel,   // the worker pool whenever there are 2 or more chunks (tests compare it to Serial)
};

// The work of decoding a chunk, in bytes: what it decodes to, plus, for a snappy chunk,
// kHapSnappyStoredByteWork for each byte it is stored in. Snappy expands a back-reference at
// about twenty bytes a nanosecond but copies literals at under two: a chunk that compresses
// well (flat pictures) decodes about twelve times faster than one of the same size that does
// not (detailed ones).
inline constexpr std::size_t kHapSnappyStoredByteWork = 12;
// Average work per chunk from which Automatic decodes a frame's chunks in parallel: about 40
// microseconds of decoding. A helper thread costs its waker a system call and comes tens of
// microseconds after it is woken, so for smaller chunks (a 1920 x 1080 flat picture in 8
// chunks: about 15 microseconds each) the calling thread alone is faster, on a quiet machine as
// on one whose cores are all busy.
inline constexpr std::size_t kHapParallelMinChunkWork = 768 * 1024;

// Decodes `input` (inputBytes bytes, one HAP frame) into `output` (outputBytes bytes).
// On success reports the decoded size in *bytesUsed (when bytesUsed is not null) and the
// texture format in *textureFormat (which must not be null); on failure writes neither
// except that the texture format is reported once it is read.
HapStatus DecodeHapFrame(const std::uint8_t* input, std::size_t inputBytes,
                         std::uint8_t* output, std::size_t outputBytes, std::size_t* bytesUsed,
                         HapTextureFormat* textureFormat,
                         HapChunkThreads threads = HapChunkThreads::Automatic);

// Reads a frame's headers as DecodeHapFrame does, without decoding anything, and reports the
// size it would decode to in *decodedBytes (which must not be null) and the texture format in
// *textureFormat (which must not be null). The same failures as DecodeHapFrame's except
// BufferTooSmall; besides, a snappy stream whose announced size its bytes cannot hold (snappy
// writes at most 64 bytes for every 3 it reads) is refused as InternalError, since it cannot
// decode. So a frame that probes Ok claims no more than about 22 times its own size.
HapStatus ProbeHapFrame(const std::uint8_t* input, std::size_t inputBytes,
                        std::size_t* decodedBytes, HapTextureFormat* textureFormat);
