/*
 * Builds HAP frames in memory and reads the packets and movies kept as fixtures. ChunkedHapFrame
 * is the centre: it stores each chunk as is or through SnappyCompress, writes the tables with Le32
 * and nests HapSection results from the inside out, so each length is taken from a finished
 * payload. ExpectedChunkOutput takes the same chunk list and gives the bytes a decoder has to
 * return. HapPackets and StoredHapPayload start from existing data instead and report failure by
 * an empty result. No state is kept between calls.
 */
#include "HapTestFrames.h"

#include <snappy-c.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

Bytes HapSection(std::uint8_t type, const Bytes& payload, bool eightByteHeader) {
  Bytes out;
  const auto n = static_cast<std::uint32_t>(payload.size());
  if (eightByteHeader) {
    // Zero in the three length bytes marks the long form; the real length follows the type as 32
    // bits. StoredHapPayload relies on the same marker.
    out = {0, 0, 0, type};
    const Bytes length = Le32(n);
    out.insert(out.end(), length.begin(), length.end());
  } else {
    // The short form has three bytes for the length, so 16777215 is the largest payload it can
    // describe.
    if (n >= (1u << 24)) throw std::length_error("section too long for a 4-byte header");
    out = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
           static_cast<std::uint8_t>(n >> 16), type};
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

Bytes SnappyCompress(const Bytes& data) {
  // On entry to snappy_compress `length` is the room in `out`, on return the bytes written; hence
  // the worst-case allocation first and the resize afterwards.
  std::size_t length = snappy_max_compressed_length(data.size());
  Bytes out(length);
  if (snappy_compress(reinterpret_cast<const char*>(data.data()), data.size(),
                      reinterpret_cast<char*>(out.data()), &length) != SNAPPY_OK)
    throw std::runtime_error("snappy_compress failed");
  out.resize(length);
  return out;
}

Bytes PatternBytes(std::size_t size, std::uint32_t seed, bool compressible) {
  Bytes out(size);
  // Unsigned arithmetic wraps, so any seed is allowed. The + 1 turns seed 0 into state 1; a state
  // of 0 would stay 0 through the shifts and xors below.
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    // In compressible mode the state advances once per 64 bytes, so 130 bytes become runs of 64,
    // 64 and 2 equal bytes.
    if (!compressible || i % 64 == 0) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
    }
    out[i] = static_cast<std::uint8_t>(x);
  }
  return out;
}

Bytes ChunkedHapFrame(const std::vector<TestChunk>& chunks, const ChunkFrameOptions& o) {
  std::vector<Bytes> stored;
  Bytes compressors, sizes;
  for (const TestChunk& c : chunks) {
    stored.push_back(c.snappy ? SnappyCompress(c.decoded) : c.decoded);
    compressors.push_back(c.snappy ? 0x0B : 0x0A);
    // The table holds stored sizes, after compression, not decoded ones.
    const Bytes size = Le32(static_cast<std::uint32_t>(stored.back().size()));
    sizes.insert(sizes.end(), size.begin(), size.end());
  }
  // Data area: chunks in order, or last first.
  std::vector<std::size_t> order(chunks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (o.reverseChunkData) std::reverse(order.begin(), order.end());
  Bytes data;
  std::vector<std::uint32_t> offsets(chunks.size());
  for (std::size_t i : order) {
    // Offsets are indexed by chunk, not by place in the data area. With stored sizes 10 and 20
    // reversed, chunk 1 lands at 0 and chunk 0 at 20, so the table reads 20, 0.
    offsets[i] = static_cast<std::uint32_t>(data.size());
    data.insert(data.end(), stored[i].begin(), stored[i].end());
  }
  Bytes offsetTable;
  for (std::uint32_t off : offsets) {
    const Bytes b = Le32(off);
    offsetTable.insert(offsetTable.end(), b.begin(), b.end());
  }
  const bool eight = o.eightByteHeaders;
  const Bytes compressorSection = HapSection(0x02, compressors, eight);
  const Bytes sizeSection = HapSection(0x03, sizes, eight);
  const Bytes offsetSection = o.offsetTable ? HapSection(0x04, offsetTable, eight) : Bytes{};
  const Bytes unknown = o.unknownSection ? HapSection(0x7F, {1, 2, 3, 4, 5}, eight) : Bytes{};
  const Bytes inner = o.tablesReordered
                          ? Concat({unknown, sizeSection, offsetSection, compressorSection})
                          : Concat({compressorSection, unknown, sizeSection, offsetSection});
  const Bytes payload = Concat({HapSection(0x01, inner, eight), data});
  // The high four bits carry the compressor and the low four the texture format: 0xB gives 0xCB.
  // This outer section has the 8-byte header whatever the options say.
  return HapSection(static_cast<std::uint8_t>(0xC0 | o.textureFormat), payload, true);
}

Bytes ExpectedChunkOutput(const std::vector<TestChunk>& chunks) {
  Bytes out;
  for (const TestChunk& c : chunks) out.insert(out.end(), c.decoded.begin(), c.decoded.end());
  return out;
}

std::string HapFixtureDir() { return std::string(FW_FIXTURE_DIR) + "/hap"; }

std::string HapMoviePath(const std::string& name) { return HapFixtureDir() + "/" + name + ".mov"; }

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Bytes> HapPackets(const std::string& name) {
  std::vector<Bytes> packets;
  for (int i = 1;; ++i) {
    char file[16];
    std::snprintf(file, sizeof file, "/%02d.hap", i);
    Bytes b = ReadFileBytes(HapFixtureDir() + "/" + name + file);
    // The first missing or empty file ends the list, so a gap in the numbering hides the packets
    // after it.
    if (b.empty()) break;
    packets.push_back(std::move(b));
  }
  return packets;
}

Bytes StoredHapPayload(const Bytes& frame) {
  // The size check lets the long header's bytes 4 to 7 be read without a further test.
  if (frame.size() < 8 || (frame[3] >> 4) != 0xA) return {};
  std::size_t header = 4;
  std::size_t length = frame[0] | frame[1] << 8 | frame[2] << 16;
  if (length == 0) {
    header = 8;
    length = std::size_t{frame[4]} | std::size_t{frame[5]} << 8 | std::size_t{frame[6]} << 16 |
             std::size_t{frame[7]} << 24;
  }
  if (header + length > frame.size()) return {};
  return Bytes(frame.begin() + static_cast<std::ptrdiff_t>(header),
               frame.begin() + static_cast<std::ptrdiff_t>(header + length));
}

std::size_t DxtFrameBytes(int width, int height, int bytesPerBlock) {
  // Partial blocks count as whole ones: 65 x 48 at 8 bytes gives 17 * 12 * 8 = 1632.
  return static_cast<std::size_t>((width + 3) / 4) * static_cast<std::size_t>((height + 3) / 4) *
         static_cast<std::size_t>(bytesPerBlock);
}
