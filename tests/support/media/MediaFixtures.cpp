/*
 * Supplies test media and the reference output to compare against. Some fixtures are derived from
 * others or written from byte lists, and go through WriteAtomically so that tests running at once
 * do not see half a file. The Reference functions run the ffmpeg tool through RunTool and cut its
 * raw output into frames or samples. A failed run gives an empty result, not an exception, so
 * callers have to check for it. Paths come from MediaFixture, which places everything in one
 * directory.
 */
#include "MediaFixtures.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace fw::media::testing {
namespace {

// The top byte is widened before the shift because a uint8_t is promoted to int, where shifting by
// 24 could reach the sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void WriteAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The process id keeps parallel test processes from writing the same temporary file. It lies
  // beside the target, so the rename stays within one file system and replaces the target in one
  // step.
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  {
    // The inner block closes the stream, and so flushes it, before the rename.
    std::ofstream out(tmp, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::rename(tmp.c_str(), path.c_str());
}

bool Exists(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// Walks RIFF chunks in [begin, end), calling visit(id, data, size) for leaf chunks and
// descending into RIFF and LIST chunks.
template <typename Visit>
void WalkChunks(std::vector<uint8_t>& file, size_t begin, size_t end, Visit&& visit) {
  size_t pos = begin;
  while (pos + 8 <= end) {
    const uint8_t* head = file.data() + pos;
    const uint32_t size = Le32(head + 4);
    // A chunk that claims to reach past its parent ends the walk at this level; chunks already
    // visited keep their effect.
    if (pos + 8 + size > end) break;
    if (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "LIST", 4) == 0) {
      // Skips tag, size and the four-byte list type, so the nested walk starts at the first child.
      WalkChunks(file, pos + 12, pos + 8 + size, visit);
    } else {
      // `data` points into `file`, so visitors can patch it in place; they must not resize the
      // vector during the walk.
      visit(head, file.data() + pos + 8, size);
    }
    // Odd-sized chunks are followed by a pad byte that the size does not count: size 5 moves on by
    // 14.
    pos += 8 + size + (size & 1);
  }
}

std::vector<uint8_t> RunTool(const std::string& command) {
  std::vector<uint8_t> out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  uint8_t buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + got);
  // A non-zero exit discards partial output, so a truncated result is not mistaken for a
  // reference.
  if (::pclose(pipe) != 0) out.clear();
  return out;
}

void PutBe32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 3; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

}  // namespace

std::string MediaFixture(const std::string& name) { return std::string(FW_FIXTURE_DIR) + "/media/" + name; }

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Widens byte by byte, which is right for ASCII only; UTF-8 sequences would not be decoded.
std::u16string ToUtf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

namespace {

// A copy of the top-down BI_RGB AVI `from` with positive biHeight and every frame's rows
// reversed: the same pictures stored bottom row first.
std::string MakeBottomUpCopy(const std::string& name, const std::string& from, size_t bytesPerPixel) {
  const std::string path = MediaFixture(name);
  // An existing copy is returned unchanged, so after a change of the source fixture the copy has
  // to be deleted to be made anew.
  if (Exists(path)) return path;
  std::vector<uint8_t> file = ReadFileBytes(MediaFixture(from));
  if (file.size() < 12) throw std::runtime_error("top-down source fixture missing");
  int width = 0, height = 0;
  // This first walk must finish before the frames are touched: it finds the picture size in the
  // first strf chunk and makes the height positive there. Requiring width to be 0 skips later
  // stream formats.
  WalkChunks(file, 0, file.size(), [&](const uint8_t* head, uint8_t* data, uint32_t size) {
    if (std::memcmp(head, "strf", 4) == 0 && size >= 40 && width == 0) {
      width = static_cast<int>(Le32(data + 4));
      const auto h = static_cast<int32_t>(Le32(data + 8));
      height = h < 0 ? -h : h;
      PutLe32(data + 8, static_cast<uint32_t>(height));  // positive: bottom row first
    }
  });
  // Allows for no row padding. AVI rows are aligned to 4 bytes, so width times bytesPerPixel has
  // to be a multiple of 4, as with 64 * 3 = 192.
  const size_t rowBytes = static_cast<size_t>(width) * bytesPerPixel;
  const size_t frameBytes = rowBytes * static_cast<size_t>(height);
  std::vector<uint8_t> row(rowBytes);
  WalkChunks(file, 0, file.size(), [&](const uint8_t* head, uint8_t* data, uint32_t size) {
    if ((std::memcmp(head, "00db", 4) == 0 || std::memcmp(head, "00dc", 4) == 0) && size == frameBytes) {
      // Swaps rows from the outside in: with 48 rows, 0 with 47 up to 23 with 24. The middle row
      // of an odd height stays in place.
      for (int y = 0; y < height / 2; ++y) {
        uint8_t* a = data + rowBytes * static_cast<size_t>(y);
        uint8_t* b = data + rowBytes * static_cast<size_t>(height - 1 - y);
        std::memcpy(row.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, row.data(), rowBytes);
      }
    }
  });
  WriteAtomically(path, file);
  return path;
}

}  // namespace

std::string BottomUpAviFixture() { return MakeBottomUpCopy("bgra_bottomup_64x48.avi", "bgra_topdown_64x48.avi", 4); }
std::string BottomUpBgr24AviFixture() { return MakeBottomUpCopy("bgr24_bottomup_64x48.avi", "bgr24_64x48.avi", 3); }

std::string MidiFixture() {
  const std::string path = MediaFixture("two_tracks_2s.mid");
  if (Exists(path)) return path;
  // Tempo track: 120 bpm for 2 quarters (1 s), then 60 bpm for 1 quarter (1 s).
  std::vector<uint8_t> tempo = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,   // 500000 us per quarter
                                0x87, 0x40, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // after 960 ticks: 1 s
                                0x83, 0x60, 0xFF, 0x2F, 0x00};                   // end after 480 more
  // Note track: middle C for 1440 ticks.
  std::vector<uint8_t> notes = {0x00, 0xC0, 0x00, 0x00, 0x90, 0x3C, 0x64, 0x8B, 0x20, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
  // Format 1 with two tracks and 0x01E0 = 480 ticks per quarter, the figure that the delta times
  // in both tracks are based on.
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
  for (const auto* track : {&tempo, &notes}) {
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    // MIDI stores lengths big-endian, unlike the RIFF helpers above.
    PutBe32(file, static_cast<uint32_t>(track->size()));
    file.insert(file.end(), track->begin(), track->end());
  }
  WriteAtomically(path, file);
  return path;
}

std::vector<uint8_t> CenturiesLongMidiBytes() {
  // One tick per quarter at 16.777215 s each, and three waits of 268435455 ticks: about 13.5
  // thousand million seconds, or some 428 years. The track length of 32 must be kept in step with
  // the events.
  return {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,    1,    0,    1,     // format 0, 1 tick
          'M',  'T',  'r',  'k',  0,    0,    0,    32,                                      // one track
          0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF,                                          // tempo 0xFFFFFF
          0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40,                                          // 0x0FFFFFFF ticks
          0xFF, 0xFF, 0xFF, 0x7F, 0x80, 0x3C, 0x40,                                          //
          0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40,                                          //
          0x00, 0xFF, 0x2F, 0x00};                                                           // end of track
}

std::string CenturiesLongMidiFixture() { return WriteFixture("centuries_54_bytes.mid", CenturiesLongMidiBytes()); }

std::vector<std::vector<uint8_t>> ReferenceVideoFrames(const std::string& path, const std::string& pixFmt, int width,
                                                       int height, int bytesPerPixel, const std::string& swsFlags) {
  // One filter thread: the tool converts on as many threads as the machine has cores, and its
  // fast converter from 4:2:0 to packed 4:2:2 gives other bytes when a thread's slice of the
  // picture has an odd number of rows.
  const std::string flags = swsFlags.empty() ? std::string() : " -sws_flags " + swsFlags;
  const std::vector<uint8_t> raw = RunTool(std::string(FW_FFMPEG_TOOL) + " -nostdin -loglevel error -filter_threads 1 -i '" +
                                           path + "'" + flags + " -f rawvideo -pix_fmt " + pixFmt + " -");
  const size_t frameBytes = static_cast<size_t>(width) * height * bytesPerPixel;
  std::vector<std::vector<uint8_t>> frames;
  // The frameBytes test prevents an endless loop for an empty picture size, and an incomplete last
  // frame is dropped.
  for (size_t pos = 0; frameBytes > 0 && pos + frameBytes <= raw.size(); pos += frameBytes)
    frames.emplace_back(raw.begin() + static_cast<ptrdiff_t>(pos), raw.begin() + static_cast<ptrdiff_t>(pos + frameBytes));
  return frames;
}

std::vector<uint8_t> ReferenceVideoPackets(const std::string& path) {
  // Copies the first video stream's packets without decoding and joins their bytes, so packet
  // boundaries cannot be seen in the result.
  return RunTool(std::string(FW_FFMPEG_TOOL) + " -nostdin -loglevel error -i '" + path + "' -map 0:v:0 -c copy -f data -");
}

std::string WriteFixture(const std::string& name, const std::vector<uint8_t>& bytes) {
  // Overwrites on each call, unlike the fixtures that are kept once they exist.
  const std::string path = MediaFixture(name);
  WriteAtomically(path, bytes);
  return path;
}

std::vector<int16_t> ReferenceAudioS16(const std::string& path) {
  const std::vector<uint8_t> raw =
      RunTool(std::string(FW_FFMPEG_TOOL) + " -nostdin -loglevel error -i '" + path + "' -vn -f s16le -acodec pcm_s16le -");
  // Halving drops a stray odd byte. The copy keeps the tool's little-endian order, so the values
  // are right on a little-endian host; channels stay interleaved.
  std::vector<int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

}  // namespace fw::media::testing
