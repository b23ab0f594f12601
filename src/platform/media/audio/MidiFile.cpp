/*
 * Works out how long a Standard MIDI File plays without interpreting its notes. ParseMidiFile
 * checks the header, walks the chunks and gives each track body to ReadTrack, which steps over the
 * events and keeps the last tick reached and the tempo changes met on the way. TicksToTime then
 * turns a tick count into 100 ns units, on one merged tempo map for formats 0 and 1 or track by
 * track for format 2. Damage inside a track ends that track early and travels up as the truncated
 * flag instead of failing the parse.
 */
#include "platform/media/audio/MidiFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/media/StreamLimits.h"

namespace fw::media {
namespace {

constexpr std::uint32_t kDefaultTempo = 500000;  // microseconds per quarter note (120 bpm)
// Ticks beyond this (about 2^40) are not followed: no real file gets near it, and it keeps
// every product below in range.
constexpr std::uint64_t kMaxTicks = std::uint64_t(1) << 40;

// Each byte is widened before the shift: a byte of 0x80 or more shifted by 24 as a plain int would
// run into the sign bit.
std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

struct TempoChange {
  std::uint64_t tick;
  std::uint32_t tempo;
};

struct Track {
  std::uint64_t endTick = 0;
  std::vector<TempoChange> tempos;
  bool truncated = false;
};

// A variable-length quantity of at most 4 bytes at *pos (< end); false when cut short or longer.
bool ReadVlq(const std::uint8_t* data, std::size_t end, std::size_t* pos, std::uint32_t* value) {
  // Seven bits per byte, highest first, with the top bit meaning that more follow: 81 48 gives 1,
  // then 1 x 128 + 72 = 200. Four bytes hold at most 0x0FFFFFFF, so v cannot overflow. *pos moves
  // even on failure, which is harmless because the callers then give up the track.
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (*pos >= end) return false;
    const std::uint8_t b = data[(*pos)++];
    v = (v << 7) | (b & 0x7F);
    if ((b & 0x80) == 0) {
      *value = v;
      return true;
    }
  }
  return false;
}

// Walks data[begin, end) event by event. endTick is set only once an event has been read whole, so
// the delta time in front of a broken event does not lengthen the track.
Track ReadTrack(const std::uint8_t* data, std::size_t begin, std::size_t end) {
  Track t;
  std::size_t p = begin;
  std::uint64_t tick = 0;
  int status = -1;  // running status; -1 none
  while (p < end) {
    std::uint32_t delta = 0;
    // A delta time must be followed by an event, so running out right after it counts as cut short
    // too.
    if (!ReadVlq(data, end, &p, &delta) || p >= end) { t.truncated = true; break; }
    tick = std::min(tick + delta, kMaxTicks);
    const std::uint8_t b = data[p];
    if (b == 0xFF) {  // meta event: FF type length data
      if (p + 2 > end) { t.truncated = true; break; }
      const std::uint8_t type = data[p + 1];
      p += 2;
      std::uint32_t len = 0;
      // ReadVlq leaves p at or below end, so end - p cannot wrap; comparing len with it avoids
      // computing p + len first.
      if (!ReadVlq(data, end, &p, &len) || len > end - p) { t.truncated = true; break; }
      // The three bytes are microseconds per quarter note: 07 A1 20 is 500000. A tempo of 0 is
      // dropped, and the previous one stays in force.
      if (type == 0x51 && len >= 3) {
        const std::uint32_t tempo = (std::uint32_t(data[p]) << 16) | (std::uint32_t(data[p + 1]) << 8) | data[p + 2];
        if (tempo > 0) t.tempos.push_back({tick, tempo});
      }
      p += len;
      // Meta and system exclusive events cancel running status, so the next channel event has to
      // bring its own status byte.
      status = -1;
      t.endTick = tick;
      if (type == 0x2F) return t;  // end of track
      continue;
    }
    if (b == 0xF0 || b == 0xF7) {  // system exclusive: F0/F7 length data
      ++p;
      std::uint32_t len = 0;
      if (!ReadVlq(data, end, &p, &len) || len > end - p) { t.truncated = true; break; }
      p += len;
      status = -1;
      t.endTick = tick;
      continue;
    }
    // With the top bit clear, b is already the first data byte of an event that reuses the last
    // status, so p stays on it.
    if (b & 0x80) {
      if (b >= 0xF0) { t.truncated = true; break; }  // no other system message belongs in a file
      status = b;
      ++p;
    } else if (status < 0) {
      t.truncated = true;  // data byte without a status
      break;
    }
    // Program change (Cx) and channel pressure (Dx) carry one data byte, the other channel
    // messages two.
    const int hi = status & 0xF0;
    const std::size_t need = (hi == 0xC0 || hi == 0xD0) ? 1 : 2;
    if (need > end - p) { t.truncated = true; break; }
    bool ok = true;
    for (std::size_t i = 0; i < need; ++i) ok = ok && (data[p + i] & 0x80) == 0;
    if (!ok) { t.truncated = true; break; }
    p += need;
    t.endTick = tick;
  }
  if (p >= end && !t.truncated) t.truncated = true;  // ended without End of Track
  return t;
}

// Reference time of `ticks` on a tempo map sorted by tick.
REFERENCE_TIME TicksToTime(std::uint64_t ticks, const std::vector<TempoChange>& tempos, WORD division) {
  using U128 = unsigned __int128;
  // 64 bits would not do: 2^40 ticks x a 24-bit tempo x 10 needs about 68. The division comes
  // once, at the end, so tempo segments add no rounding of their own.
  U128 total;  // in units of 100 ns x divisor
  U128 divisor;
  if (division & 0x8000) {
    // The high byte is the negated frame rate: for 0xE728 it is -25, so 25 frames of 0x28 = 40
    // ticks, or 1000 ticks per second.
    const int fps = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
    const unsigned ticksPerFrame = division & 0xFF;
    // seconds per tick = 1 / (fps x tpf); 29 stands for 30000/1001 frames per second.
    if (fps == 29) {
      total = U128(ticks) * UNITS * 1001;
      divisor = U128(30000) * ticksPerFrame;
    } else {
      total = U128(ticks) * UNITS;
      divisor = U128(static_cast<unsigned>(fps)) * ticksPerFrame;
    }
  } else {
    // 100 ns per tick = tempo (us per quarter) x 10 / ticks per quarter.
    total = 0;
    // Example with division 480, 960 ticks and a change to 250000 at tick 480: 480 x 500000 x 10 +
    // 480 x 250000 x 10 = 3.6e9, divided by 480 gives 7500000, or 0.75 s. The map must be sorted,
    // as c.tick - at is unsigned.
    std::uint64_t at = 0;
    std::uint32_t tempo = kDefaultTempo;
    for (const TempoChange& c : tempos) {
      if (c.tick >= ticks) break;
      total += U128(c.tick - at) * tempo * 10;
      at = c.tick;
      tempo = c.tempo;
    }
    total += U128(ticks - at) * tempo * 10;
    divisor = division;
  }
  // The divisor is not 0 because ParseMidiFile refuses such divisions before calling here. The cap
  // is applied in 128 bits, before the narrowing cast.
  const U128 t = total / divisor;
  constexpr U128 kMax = U128(kMaxStreamDuration);
  return static_cast<REFERENCE_TIME>(t > kMax ? kMax : t);
}

}  // namespace

bool ParseMidiFile(const std::uint8_t* data, std::size_t size, MidiFileInfo* info) {
  if (data == nullptr || info == nullptr || size < 14) return false;
  if (std::memcmp(data, "MThd", 4) != 0) return false;
  const std::uint32_t headerLen = Be32(data + 4);
  if (headerLen < 6 || headerLen > size - 8) return false;
  // Filled in locally and copied out at the end, so *info is untouched when the result is false.
  MidiFileInfo r;
  r.format = Be16(data + 8);
  const WORD declared = Be16(data + 10);
  r.division = Be16(data + 12);
  if (r.format > 2 || r.division == 0) return false;
  if ((r.division & 0x8000) != 0) {
    const int fps = -static_cast<int>(static_cast<std::int8_t>(r.division >> 8));
    if (fps <= 0 || (r.division & 0xFF) == 0) return false;
  }

  std::vector<Track> tracks;
  // Skips by the declared header length, so a header longer than 6 bytes is accepted and its extra
  // bytes ignored.
  std::size_t pos = 8 + std::size_t(headerLen);
  // pos never passes size, which keeps size - pos from wrapping. Chunks other than MTrk are
  // stepped over by their length and do not count towards the declared tracks.
  while (size - pos >= 8 && tracks.size() < declared) {
    const std::uint8_t* head = data + pos;
    const std::uint64_t len = Be32(head + 4);
    const std::size_t bodyBegin = pos + 8;
    const std::size_t available = size - bodyBegin;
    const bool cut = len > available;
    const std::size_t bodyEnd = bodyBegin + (cut ? available : static_cast<std::size_t>(len));
    if (std::memcmp(head, "MTrk", 4) == 0) {
      tracks.push_back(ReadTrack(data, bodyBegin, bodyEnd));
      if (cut) tracks.back().truncated = true;
    }
    if (cut) break;
    pos = bodyEnd;
  }
  if (size - pos < 8 && size != pos && tracks.size() < declared) r.truncated = true;
  if (tracks.empty()) return false;
  if (tracks.size() < declared) r.truncated = true;

  if (r.format == 2) {
    REFERENCE_TIME sum = 0;
    for (Track& t : tracks) {
      std::stable_sort(t.tempos.begin(), t.tempos.end(), [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
      const REFERENCE_TIME d = TicksToTime(t.endTick, t.tempos, r.division);
      // Compares against the room left instead of adding first, so the sum stops at the maximum
      // and cannot overflow.
      sum = d > kMaxStreamDuration - sum ? kMaxStreamDuration : sum + d;
    }
    r.duration = sum;
  } else {
    std::vector<TempoChange> map;
    std::uint64_t end = 0;
    for (const Track& t : tracks) {
      map.insert(map.end(), t.tempos.begin(), t.tempos.end());
      end = std::max(end, t.endTick);
    }
    // Stable, so of several changes at one tick the one from the later track takes effect: the
    // earlier ones span zero ticks.
    std::stable_sort(map.begin(), map.end(), [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    r.duration = TicksToTime(end, map, r.division);
  }
  for (const Track& t : tracks) r.truncated = r.truncated || t.truncated;
  r.tracks = static_cast<WORD>(tracks.size());
  *info = r;
  return true;
}

}  // namespace fw::media
