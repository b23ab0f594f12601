/*
 * Unpacks one Hap frame into texture bytes, or only works out how many bytes that would be. Both
 * entry points read the frame's outer section, take the texture format from the low four bits of
 * its type byte and branch on the high four: stored bytes, one snappy stream, or chunks described
 * by tables. For chunks, ChunkTables checks the tables and locates each chunk, and DecodeChunks
 * totals the decoded size before it writes anything, then decodes serially or on the worker pool.
 * Sections and chunks are pointers into the caller's input, so that input must stay valid and
 * unchanged until the call returns.
 */
#include "renderer/HapDecoder.h"

#include <snappy-c.h>

#include <array>
#include <atomic>
#include <cstring>

#include "renderer/ChunkWorkerPool.h"

namespace {

// These values occur in two places: as the high four bits of the frame's type byte, and as whole
// bytes in the chunk compressor table. The table accepts only the first two, so chunks cannot
// nest.
constexpr std::uint8_t kCompressorNone = 0xA;
constexpr std::uint8_t kCompressorSnappy = 0xB;
constexpr std::uint8_t kCompressorChunks = 0xC;

constexpr std::uint8_t kSectionDecodeInstructions = 0x01;
constexpr std::uint8_t kSectionChunkCompressors = 0x02;
constexpr std::uint8_t kSectionChunkSizes = 0x03;
constexpr std::uint8_t kSectionChunkOffsets = 0x04;

// Chunks whose layout is kept on the stack for a parallel decode; frames with more chunks are
// decoded serially, which needs no table.
constexpr std::size_t kMaxParallelChunks = 512;

// Reads byte by byte, so p needs no alignment and the result does not depend on the host's byte
// order. Each byte is widened before its shift, since 24 places could overflow a signed int.
std::uint32_t ReadLe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// A view into the input that owns nothing. A null payload marks a section that was not found,
// which is how ChunkTables tells that the offset table is absent.
struct Section {
  const std::uint8_t* payload = nullptr;
  std::size_t length = 0;
  std::uint8_t type = 0;
  std::size_t totalBytes = 0;  // header plus payload
};

// Reads the section at p, of which `remaining` bytes are available (at least 4). False when
// the header or the payload it announces does not fit.
bool ReadSection(const std::uint8_t* p, std::size_t remaining, Section& section) {
  std::size_t header = 4;
  // The length is 24 bits, low byte first, and the type is the fourth byte. With 05 00 00 BB and 9
  // bytes remaining, the payload is 5 bytes and the section fills all 9.
  std::uint64_t length = std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16;
  // A zero length means that the real one follows in 32 bits, as a payload of 16777216 bytes or
  // more needs. With fewer than 8 bytes remaining there is no room for that, and the section
  // counts as empty.
  if (length == 0 && remaining >= 8) {
    header = 8;
    length = ReadLe32(p + 4);
  }
  // The sum is made in 64 bits, so a length near the 32-bit limit cannot wrap where size_t is
  // narrower. Bytes beyond the section are allowed and left to the caller.
  if (header + length > remaining) return false;
  section.payload = p + header;
  section.length = static_cast<std::size_t>(length);
  section.type = p[3];
  section.totalBytes = header + section.length;
  return true;
}

// One chunk of a decode-instructions frame.
struct Chunk {
  const std::uint8_t* data = nullptr;
  std::size_t bytes = 0;         // stored (possibly compressed) size
  std::size_t decodedBytes = 0;  // size once decoded
  std::size_t outputOffset = 0;  // where the decoded bytes go
  bool snappy = false;
};

// The tables of a decode-instructions frame, checked for consistency; chunk i is found by At.
class ChunkTables {
 public:
  // The payload is a container section holding the tables, followed directly by the chunk data. At
  // relies on the table lengths checked here, so it may be called only after Ok.
  HapStatus Parse(const std::uint8_t* payload, std::size_t length) {
    if (length < 4) return HapStatus::BadFrame;
    Section container;
    if (!ReadSection(payload, length, container) || container.type != kSectionDecodeInstructions)
      return HapStatus::BadFrame;
    // Tables may come in any order, unknown section types are skipped, and a repeated table
    // replaces the earlier one. Every section takes at least its 4 header bytes, so the loop
    // always advances.
    for (std::size_t pos = 0; pos < container.length;) {
      const std::size_t left = container.length - pos;
      Section s;
      if (left < 4 || !ReadSection(container.payload + pos, left, s)) return HapStatus::BadFrame;
      if (s.type == kSectionChunkCompressors) compressors_ = s;
      else if (s.type == kSectionChunkSizes) sizes_ = s;
      else if (s.type == kSectionChunkOffsets) offsets_ = s;
      pos += s.totalBytes;
    }
    // The compressor table has one byte per chunk, so its length is the chunk count; the size
    // table has four. Three chunks need 3 and 12 bytes. Dividing the length, instead of
    // multiplying the count, cannot overflow.
    count_ = compressors_.length;
    if (count_ == 0 || sizes_.payload == nullptr || sizes_.length / 4 != count_ ||
        sizes_.length % 4 != 0)
      return HapStatus::BadFrame;
    if (offsets_.payload != nullptr && (offsets_.length / 4 != count_ || offsets_.length % 4 != 0))
      return HapStatus::BadFrame;
    // Offsets, given or summed, count from the first byte after the container.
    data_ = payload + container.totalBytes;
    dataBytes_ = length - container.totalBytes;
    return HapStatus::Ok;
  }

  std::size_t Count() const { return count_; }

  // Fills chunk i; `sequentialOffset` is where chunk i starts when there is no offset table
  // (the sum of the earlier chunks' sizes). Checks its range and its compressor.
  HapStatus At(std::size_t i, std::uint64_t sequentialOffset, Chunk& chunk) const {
    // i must be below Count(): the table reads have no check of their own.
    const std::uint64_t size = ReadLe32(sizes_.payload + 4 * i);
    const std::uint64_t offset =
        offsets_.payload != nullptr ? ReadLe32(offsets_.payload + 4 * i) : sequentialOffset;
    // Subtracting after the offset check keeps the comparison from wrapping. With 100 data bytes,
    // offset 90 and size 20, only 10 bytes are left and the chunk is refused.
    if (offset > dataBytes_ || size > dataBytes_ - offset) return HapStatus::BadFrame;
    chunk.data = data_ + offset;
    chunk.bytes = static_cast<std::size_t>(size);
    switch (compressors_.payload[i]) {
      case kCompressorNone:
        chunk.snappy = false;
        chunk.decodedBytes = chunk.bytes;
        return HapStatus::Ok;
      case kCompressorSnappy:
        chunk.snappy = true;
        // Reads only the length at the head of the snappy stream; nothing is decompressed yet, so
        // damage further in shows up in DecodeChunk.
        if (snappy_uncompressed_length(reinterpret_cast<const char*>(chunk.data), chunk.bytes,
                                       &chunk.decodedBytes) != SNAPPY_OK)
          return HapStatus::InternalError;
        return HapStatus::Ok;
      default:
        return HapStatus::BadFrame;
    }
  }

 private:
  Section compressors_, sizes_, offsets_;
  std::size_t count_ = 0;
  const std::uint8_t* data_ = nullptr;
  std::size_t dataBytes_ = 0;
};

// Most bytes a snappy stream of `streamBytes` bytes can decode to: no element writes more than
// 64 bytes for the 3 it takes (a copy with a 2-byte offset); the whole stream, length header
// included, is counted.
constexpr std::uint64_t kSnappyMostExpansion = 22;

// A stream of 100 bytes may claim at most 2200. The product is made in 64 bits so that it cannot
// wrap.
bool SnappySizePlausible(std::size_t streamBytes, std::size_t decodedBytes) {
  return std::uint64_t{decodedBytes} <= std::uint64_t{streamBytes} * kSnappyMostExpansion;
}

// Writes one chunk's decoded bytes at output + chunk.outputOffset; the caller has checked that
// they fit.
bool DecodeChunk(const Chunk& chunk, std::uint8_t* output) {
  std::uint8_t* to = output + chunk.outputOffset;
  if (!chunk.snappy) {
    if (chunk.bytes != 0) std::memcpy(to, chunk.data, chunk.bytes);
    return true;
  }
  // snappy_uncompress takes the room available in this variable and leaves the size written in it,
  // which must match the size the layout was built on.
  std::size_t produced = chunk.decodedBytes;
  return snappy_uncompress(reinterpret_cast<const char*>(chunk.data), chunk.bytes,
                           reinterpret_cast<char*>(to), &produced) == SNAPPY_OK &&
         produced == chunk.decodedBytes;
}

// What the pool's tasks share. Output offsets are running sums of decoded sizes, so chunks write
// to separate ranges and need no lock; the failure flag is the only thing tasks modify in common.
struct ParallelDecode {
  const Chunk* chunks;
  std::uint8_t* output;
  std::atomic<bool> failed{false};

  // A failure does not stop the other chunks; it only sets the flag, which DecodeChunks reads
  // after the run.
  static void Task(void* context, std::size_t index) {
    auto* self = static_cast<ParallelDecode*>(context);
    if (!DecodeChunk(self->chunks[index], self->output))
      self->failed.store(true, std::memory_order_relaxed);
  }
};

// Table, range and size errors are found before the first write, so they leave output untouched. A
// snappy stream that fails while decoding may leave it partly written.
HapStatus DecodeChunks(const std::uint8_t* payload, std::size_t length, std::uint8_t* output,
                       std::size_t outputBytes, std::size_t* decodedBytes,
                       HapChunkThreads threads) {
  ChunkTables tables;
  if (const HapStatus status = tables.Parse(payload, length); status != HapStatus::Ok)
    return status;
  const std::size_t count = tables.Count();

  // First pass: check every chunk and add up the decoded size; keep the layout when it fits
  // on the stack, for the parallel decode.
  std::array<Chunk, kMaxParallelChunks> layout;
  const bool keepLayout = count <= layout.size();
  std::uint64_t stored = 0;
  std::uint64_t decoded = 0;
  std::uint64_t work = 0;
  // Chunks storing 10 and 20 bytes that decode to 40 and 50 get output offsets 0 and 40, for a
  // total of 90. The stored sum locates the second at 10, unless an offset table overrides it.
  for (std::size_t i = 0; i < count; ++i) {
    Chunk chunk;
    if (const HapStatus status = tables.At(i, stored, chunk); status != HapStatus::Ok)
      return status;
    chunk.outputOffset = static_cast<std::size_t>(decoded);
    stored += chunk.bytes;
    decoded += chunk.decodedBytes;
    work += chunk.decodedBytes + (chunk.snappy ? std::uint64_t{chunk.bytes} * kHapSnappyStoredByteWork : 0);
    if (keepLayout) layout[i] = chunk;
  }
  if (output == nullptr || decoded > outputBytes) return HapStatus::BufferTooSmall;

  // Automatic goes parallel only when the average work per chunk reaches the minimum, so that many
  // tiny chunks stay on this thread. Even a forced parallel decode needs a kept layout and more
  // than one chunk.
  const bool parallel =
      keepLayout && count > 1 &&
      (threads == HapChunkThreads::Parallel ||
       (threads == HapChunkThreads::Automatic && work >= std::uint64_t{kHapParallelMinChunkWork} * count));
  if (parallel) {
    ParallelDecode job{layout.data(), output};
    // The job and the layout live on this stack frame, so this depends on Run returning only once
    // every task has finished.
    ChunkWorkerPool::Instance().Run(count, &ParallelDecode::Task, &job);
    if (job.failed.load(std::memory_order_relaxed)) return HapStatus::InternalError;
  } else if (keepLayout) {
    for (std::size_t i = 0; i < count; ++i)
      if (!DecodeChunk(layout[i], output)) return HapStatus::InternalError;
  } else {
    // Second pass over the tables; the first pass has checked every chunk already.
    stored = 0;
    decoded = 0;
    for (std::size_t i = 0; i < count; ++i) {
      Chunk chunk;
      if (tables.At(i, stored, chunk) != HapStatus::Ok) return HapStatus::InternalError;
      chunk.outputOffset = static_cast<std::size_t>(decoded);
      stored += chunk.bytes;
      decoded += chunk.decodedBytes;
      if (!DecodeChunk(chunk, output)) return HapStatus::InternalError;
    }
  }
  *decodedBytes = static_cast<std::size_t>(decoded);
  return HapStatus::Ok;
}

// Reads the frame's one section and its texture format (the first steps of both the decode
// and the probe).
HapStatus ReadFrameSection(const std::uint8_t* input, std::size_t inputBytes, Section& frame,
                           HapTextureFormat* textureFormat) {
  if (input == nullptr || inputBytes < 4 || textureFormat == nullptr)
    return HapStatus::BadArguments;
  if (!ReadSection(input, inputBytes, frame)) return HapStatus::BadFrame;
  // The low four bits name the texture format: type 0xCB is chunks (0xC) with format value 0xB.
  // The format is stored before the payload is looked at, so it may be set even when the call
  // later fails.
  switch (const std::uint8_t format = frame.type & 0x0F) {
    case static_cast<std::uint8_t>(HapTextureFormat::Dxt1):
    case static_cast<std::uint8_t>(HapTextureFormat::Dxt5):
    case static_cast<std::uint8_t>(HapTextureFormat::YCoCgDxt5):
      *textureFormat = static_cast<HapTextureFormat>(format);
      return HapStatus::Ok;
    default:
      return HapStatus::BadFrame;
  }
}

}  // namespace

// Takes sizes from headers and tables without decompressing, so Ok does not promise that the
// decode will succeed. The size is written only on Ok.
HapStatus ProbeHapFrame(const std::uint8_t* input, std::size_t inputBytes,
                        std::size_t* decodedBytes, HapTextureFormat* textureFormat) {
  if (decodedBytes == nullptr) return HapStatus::BadArguments;
  Section frame;
  if (const HapStatus status = ReadFrameSection(input, inputBytes, frame, textureFormat);
      status != HapStatus::Ok)
    return status;
  switch (frame.type >> 4) {
    case kCompressorSnappy: {
      std::size_t size = 0;
      if (snappy_uncompressed_length(reinterpret_cast<const char*>(frame.payload), frame.length,
                                     &size) != SNAPPY_OK ||
          !SnappySizePlausible(frame.length, size))
        return HapStatus::InternalError;
      *decodedBytes = size;
      return HapStatus::Ok;
    }
    case kCompressorNone:
      *decodedBytes = frame.length;
      return HapStatus::Ok;
    case kCompressorChunks: {
      ChunkTables tables;
      if (const HapStatus status = tables.Parse(frame.payload, frame.length); status != HapStatus::Ok)
        return status;
      std::uint64_t stored = 0;
      std::uint64_t decoded = 0;
      for (std::size_t i = 0; i < tables.Count(); ++i) {
        Chunk chunk;
        if (const HapStatus status = tables.At(i, stored, chunk); status != HapStatus::Ok)
          return status;
        // Nothing here bounds a claimed size by an output buffer, as the decode does, so each is
        // held to what its stream could produce.
        if (chunk.snappy && !SnappySizePlausible(chunk.bytes, chunk.decodedBytes))
          return HapStatus::InternalError;
        stored += chunk.bytes;
        decoded += chunk.decodedBytes;
      }
      *decodedBytes = static_cast<std::size_t>(decoded);
      return HapStatus::Ok;
    }
    default:
      return HapStatus::BadFrame;
  }
}

// The output must be non-null even for an empty frame, while bytesUsed may be null and is written
// only on success.
HapStatus DecodeHapFrame(const std::uint8_t* input, std::size_t inputBytes,
                         std::uint8_t* output, std::size_t outputBytes, std::size_t* bytesUsed,
                         HapTextureFormat* textureFormat, HapChunkThreads threads) {
  Section frame;
  if (const HapStatus status = ReadFrameSection(input, inputBytes, frame, textureFormat);
      status != HapStatus::Ok)
    return status;

  std::size_t used = 0;
  switch (frame.type >> 4) {
    case kCompressorSnappy: {
      const auto* compressed = reinterpret_cast<const char*>(frame.payload);
      if (snappy_uncompressed_length(compressed, frame.length, &used) != SNAPPY_OK)
        return HapStatus::InternalError;
      // The claimed size must fit the output before snappy writes to it.
      if (output == nullptr || used > outputBytes) return HapStatus::BufferTooSmall;
      std::size_t produced = used;
      if (snappy_uncompress(compressed, frame.length, reinterpret_cast<char*>(output),
                            &produced) != SNAPPY_OK ||
          produced != used)
        return HapStatus::InternalError;
      break;
    }
    case kCompressorNone:
      if (output == nullptr || frame.length > outputBytes) return HapStatus::BufferTooSmall;
      if (frame.length != 0) std::memcpy(output, frame.payload, frame.length);
      used = frame.length;
      break;
    case kCompressorChunks:
      if (const HapStatus status =
              DecodeChunks(frame.payload, frame.length, output, outputBytes, &used, threads);
          status != HapStatus::Ok)
        return status;
      break;
    default:
      return HapStatus::BadFrame;
  }
  if (bytesUsed != nullptr) *bytesUsed = used;
  return HapStatus::Ok;
}
