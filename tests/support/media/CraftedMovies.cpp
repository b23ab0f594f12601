/*
 * Assembles complete AVI and Matroska files in memory from one AnnouncedVideo. Small writers
 * append fields to byte vectors; Chunk and List wrap them for RIFF, Element for EBML, and each
 * wrapper needs its finished payload because the size comes first. Both formats share
 * BitmapInfoHeader, so they announce the same picture. The announced width, height and buffer
 * sizes are written as given and are not compared with the frame's bytes, while the container
 * sizes stay true to the data.
 */
#include "CraftedMovies.h"

#include <cstring>
#include <string>

namespace fw::media::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps the low 16 bits only: a width of 70000 is written as 4464 in the AVI stream header's
// rectangle, while the 32-bit fields hold it in full.
void Le16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Le32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Tag(Bytes& out, const char* fourcc) { out.insert(out.end(), fourcc, fourcc + 4); }

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes BitmapInfoHeader(const AnnouncedVideo& v) {
  Bytes b;
  // The structure's own length: the fields written here add up to 40 bytes, so adding or dropping
  // one breaks it.
  Le32(b, 40);
  Le32(b, static_cast<std::uint32_t>(v.width));
  Le32(b, static_cast<std::uint32_t>(v.height));
  Le16(b, 1);
  Le16(b, v.bitCount);
  Le32(b, v.fourcc);
  Le32(b, 0);  // biSizeImage
  Le32(b, 0);
  Le32(b, 0);
  Le32(b, 0);
  Le32(b, 0);
  return b;
}

// A RIFF chunk: tag, little-endian size, data, a pad byte to an even size.
Bytes Chunk(const char* tag, const Bytes& data) {
  Bytes out;
  Tag(out, tag);
  // The size leaves out the pad byte, so a reader has to skip it by itself; 5 data bytes take 8 +
  // 5 + 1 = 14 in the file.
  Le32(out, static_cast<std::uint32_t>(data.size()));
  Append(out, data);
  if (data.size() % 2 != 0) out.push_back(0);
  return out;
}

Bytes List(const char* type, const Bytes& body) {
  Bytes data;
  // The list type is part of the data and counts towards the LIST size.
  Tag(data, type);
  Append(data, body);
  return Chunk("LIST", data);
}

// An EBML element: its id as written, a size in the shortest form, the payload.
Bytes Element(std::uint32_t id, const Bytes& payload) {
  Bytes out;
  // Leading zero bytes are skipped, so 0xE7 takes one byte and 0x1A45DFA3 four. The id already
  // contains its length marker.
  for (int shift = 24; shift >= 0; shift -= 8)
    if ((id >> shift) != 0) out.push_back(static_cast<std::uint8_t>(id >> shift));
  const std::uint64_t size = payload.size();
  // Each length byte gives seven bits, and the value with all of them set is reserved for an
  // unknown size. So 126 is written as FE, but 127 needs two bytes, 40 7F.
  int length = 1;
  while (length < 8 && size >= (std::uint64_t{1} << (7 * length)) - 1) ++length;
  for (int i = length - 1; i >= 0; --i) {
    std::uint8_t byte = static_cast<std::uint8_t>(size >> (8 * i));
    // The first byte carries the length marker: 0x80 for one byte, 0x40 for two, and so on.
    if (i == length - 1) byte |= static_cast<std::uint8_t>(0x80 >> (length - 1));
    out.push_back(byte);
  }
  Append(out, payload);
  return out;
}

Bytes Unsigned(std::uint64_t v) {
  Bytes out;
  // Big-endian without leading zeros: 1000000 becomes 0F 42 40. The test for shift 0 makes the
  // value 0 one zero byte rather than an empty payload.
  for (int shift = 56; shift >= 0; shift -= 8)
    if ((v >> shift) != 0 || !out.empty() || shift == 0) out.push_back(static_cast<std::uint8_t>(v >> shift));
  return out;
}

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

}  // namespace

std::vector<std::uint8_t> AnnouncingAvi(const AnnouncedVideo& v) {
  constexpr std::uint32_t kRate = 25;
  Bytes avih;
  Le32(avih, 1000000 / kRate);  // dwMicroSecPerFrame
  Le32(avih, 0);                // dwMaxBytesPerSec
  Le32(avih, 0);                // dwPaddingGranularity
  Le32(avih, 0x10);             // AVIF_HASINDEX
  Le32(avih, 1);                // dwTotalFrames
  Le32(avih, 0);                // dwInitialFrames
  Le32(avih, 1);                // dwStreams
  Le32(avih, v.suggestedBufferBytes);
  Le32(avih, static_cast<std::uint32_t>(v.width));
  Le32(avih, static_cast<std::uint32_t>(v.height));
  for (int i = 0; i < 4; ++i) Le32(avih, 0);

  Bytes strh;
  Tag(strh, "vids");
  Le32(strh, v.fourcc);
  Le32(strh, 0);      // dwFlags
  Le16(strh, 0);      // wPriority
  Le16(strh, 0);      // wLanguage
  Le32(strh, 0);      // dwInitialFrames
  Le32(strh, 1);      // dwScale
  Le32(strh, kRate);  // dwRate
  Le32(strh, 0);      // dwStart
  Le32(strh, 1);      // dwLength
  Le32(strh, v.suggestedBufferBytes);
  Le32(strh, 0xFFFFFFFF);  // dwQuality
  Le32(strh, 0);           // dwSampleSize
  Le16(strh, 0);
  Le16(strh, 0);
  Le16(strh, static_cast<std::uint32_t>(v.width));
  Le16(strh, static_cast<std::uint32_t>(v.height));

  // Order matters to AVI readers: strh has to come before the strf it explains, and avih before
  // the stream list.
  Bytes strl = Chunk("strh", strh);
  Append(strl, Chunk("strf", BitmapInfoHeader(v)));
  Bytes hdrl = Chunk("avih", avih);
  Append(hdrl, List("strl", strl));

  const char* chunkTag = v.fourcc == 0 ? "00db" : "00dc";
  const Bytes movi = List("movi", Chunk(chunkTag, v.frame));
  Bytes idx1;
  Tag(idx1, chunkTag);
  Le32(idx1, 0x10);  // AVIIF_KEYFRAME
  // The offset counts from the 'movi' tag, which is itself 4 bytes long, so the first chunk lies
  // at 4.
  Le32(idx1, 4);     // from the 'movi' tag
  // A non-zero indexedBytes makes the index disagree with the chunk's own size on purpose; the
  // chunk stays correct.
  Le32(idx1, v.indexedBytes != 0 ? v.indexedBytes : static_cast<std::uint32_t>(v.frame.size()));

  Bytes body;
  Tag(body, "AVI ");
  Append(body, List("hdrl", hdrl));
  Append(body, movi);
  Append(body, Chunk("idx1", idx1));
  return Chunk("RIFF", body);
}

std::vector<std::uint8_t> AnnouncingMatroska(const AnnouncedVideo& v) {
  const Bytes ebml = Element(0x1A45DFA3, Element(0x4282, Text("matroska")));
  Bytes info = Element(0x2AD7B1, Unsigned(1000000));  // TimecodeScale: milliseconds
  // The duration counts in TimecodeScale units, so 1000 units of 1 ms make the second.
  if (v.matroskaDuration) Append(info, Element(0x4489, {0x44, 0x7A, 0x00, 0x00}));  // 1000.0f: 1 s
  Bytes video = Element(0xB0, Unsigned(static_cast<std::uint64_t>(v.width)));
  Append(video, Element(0xBA, Unsigned(static_cast<std::uint64_t>(v.height))));
  Bytes track = Element(0xD7, Unsigned(1));  // TrackNumber
  Append(track, Element(0x83, Unsigned(1)));  // TrackType: video
  Append(track, Element(0x86, Text("V_MS/VFW/FOURCC")));
  Append(track, Element(0x63A2, BitmapInfoHeader(v)));
  Append(track, Element(0xE0, video));
  // The track number is coded like an element size, hence 0x81 for 1; then come a 16-bit time
  // relative to the cluster and the flags.
  Bytes block = {0x81, 0x00, 0x00, 0x80};  // track 1, time 0, key frame
  Append(block, v.frame);
  Bytes cluster = Element(0xE7, Unsigned(0));
  Append(cluster, Element(0xA3, block));

  Bytes segment = Element(0x1549A966, info);
  Append(segment, Element(0x1654AE6B, Element(0xAE, track)));
  Append(segment, Element(0x1F43B675, cluster));
  Bytes out = ebml;
  Append(out, Element(0x18538067, segment));
  return out;
}

}  // namespace fw::media::testing
