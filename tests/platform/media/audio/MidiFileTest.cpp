// The MIDI file reader: durations from tempo maps and SMPTE divisions, and damaged or hostile
// files that must neither crash nor read past the data.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "MediaFixtures.h"
#include "platform/media/StreamLimits.h"
#include "platform/media/audio/MidiFile.h"

namespace fw::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

// MIDI files store numbers with the high byte first: 13 becomes 00 00 00 0D.
void PutBe32(Bytes& v, std::uint32_t x) {
  for (int i = 3; i >= 0; --i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

// Writes the 14 header bytes only. The track count is whatever the caller claims, so a test can
// announce more tracks than it adds.
Bytes Header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
  return {'M', 'T', 'h', 'd', 0, 0, 0, 6, static_cast<std::uint8_t>(format >> 8), static_cast<std::uint8_t>(format),
          static_cast<std::uint8_t>(tracks >> 8), static_cast<std::uint8_t>(tracks), static_cast<std::uint8_t>(division >> 8),
          static_cast<std::uint8_t>(division)};
}

// A negative length means the true size of the events. Any other value is written as given, so a
// track can claim more bytes than follow it.
void AddTrack(Bytes& file, const Bytes& events, std::int64_t declaredLength = -1) {
  file.insert(file.end(), {'M', 'T', 'r', 'k'});
  PutBe32(file, static_cast<std::uint32_t>(declaredLength >= 0 ? declaredLength : static_cast<std::int64_t>(events.size())));
  file.insert(file.end(), events.begin(), events.end());
}

Bytes Smf(std::uint16_t format, std::uint16_t division, const std::vector<Bytes>& tracks) {
  Bytes file = Header(format, static_cast<std::uint16_t>(tracks.size()), division);
  for (const Bytes& t : tracks) AddTrack(file, t);
  return file;
}

const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};
// The first argument is a copy, so the shared constants can be joined without being changed.
Bytes Then(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Delta 480 (0x83 0x60), a note on, then end of track.
const Bytes kQuarterNote = {0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};

TEST(MidiFile, TheFixtureLastsTwoSecondsOnItsTempoMap) {
  const Bytes file = testing::ReadFileBytes(testing::MidiFixture());
  MidiFileInfo info;
  ASSERT_TRUE(ParseMidiFile(file.data(), file.size(), &info));
  EXPECT_EQ(info.format, 1);
  EXPECT_EQ(info.tracks, 2);
  EXPECT_EQ(info.division, 480);
  EXPECT_EQ(info.duration, 2 * UNITS);
  EXPECT_FALSE(info.truncated);
}

TEST(MidiFile, DurationsFromTempoAndDivision) {
  const Bytes tempo250ms = {0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90};  // 250000 us per quarter
  struct Row {
    const char* what;
    Bytes file;
    REFERENCE_TIME duration;
  };
  // In ticks, 0x87 0x40 is 960 and 0x87 0x68 is 1000. An SMPTE division holds the negative frame
  // rate in its high byte and ticks per frame in the low one: 0xE728 is 25 * 40 = 1000 ticks a
  // second. 0xE301 stands for 30000/1001 frames, so 30 ticks last 1.001 seconds. In the running
  // status row the second note event has no status byte of its own, and the two deltas of 480 add
  // up to a second.
  const Row rows[] = {
      {"default tempo 120 bpm", Smf(0, 480, {kQuarterNote}), UNITS / 2},
      {"tempo at 0", Smf(0, 480, {Then(tempo250ms, kQuarterNote)}), UNITS / 4},
      {"96 ticks per quarter", Smf(0, 96, {{0x83, 0x60, 0xFF, 0x2F, 0x00}}), 5 * UNITS / 2},  // 480 ticks = 5 quarters
      {"tempo in the second track applies to the first (format 1)",
       Smf(1, 480, {kQuarterNote, Then(tempo250ms, kEnd)}), UNITS / 4},
      {"the longest track decides", Smf(1, 480, {kEnd, {0x87, 0x40, 0xFF, 0x2F, 0x00}}), UNITS},
      {"format 2 tracks play one after another with their own tempo",
       Smf(2, 480, {kQuarterNote, Then(tempo250ms, kQuarterNote)}), UNITS / 2 + UNITS / 4},
      {"SMPTE 25 fps, 40 ticks per frame", Smf(0, 0xE728, {{0x87, 0x68, 0xFF, 0x2F, 0x00}}), UNITS},  // 1000 ticks
      {"SMPTE 29.97 fps, 1 tick per frame", Smf(0, 0xE301, {{0x1E, 0xFF, 0x2F, 0x00}}), 30 * UNITS * 1001 / 30000},
      {"SMPTE ignores tempo", Smf(0, 0xE728, {Then(tempo250ms, {0x87, 0x68, 0xFF, 0x2F, 0x00})}), UNITS},
      {"running status and sysex", Smf(0, 480, {{0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x3C, 0x00, 0x00, 0xF0, 0x02, 0x7E, 0xF7,
                                                  0x83, 0x60, 0xC0, 0x05, 0x00, 0xFF, 0x2F, 0x00}}),
       UNITS},
      {"an alien chunk is skipped", [] {
         Bytes f = Header(0, 1, 480);
         // The unknown chunk has a valid length of 2, so the reader must step over its 8 header
         // bytes and 2 data bytes to find the track.
         f.insert(f.end(), {'X', 'F', 'I', 'H', 0, 0, 0, 2, 1, 2});
         AddTrack(f, kQuarterNote);
         return f;
       }(), UNITS / 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MidiFileInfo info;
    ASSERT_TRUE(ParseMidiFile(row.file.data(), row.file.size(), &info));
    EXPECT_EQ(info.duration, row.duration);
    EXPECT_FALSE(info.truncated);
  }
}

// A few bytes can claim centuries; no file is taken to play longer than the longest stream
// the media filters allow, however its tracks add up.
TEST(MidiFile, ClaimsOfCenturiesAreHeldToTheLongestStream) {
  const Bytes centuries = testing::CenturiesLongMidiBytes();
  ASSERT_EQ(centuries.size(), 54u);
  // Skips the 14 bytes of the file header and the 8 of the track header, leaving bare events that
  // Smf can wrap again.
  const Bytes track(centuries.begin() + 22, centuries.end());
  struct Row {
    const char* what;
    Bytes file;
  };
  // Division 1 makes each tick a whole quarter note. The format 2 row adds up three such tracks,
  // so the limit must hold for the sum as well as for one track.
  const Row rows[] = {
      {"54 bytes claiming 428 years", centuries},
      {"format 1, the longest track", Smf(1, 1, {kEnd, track})},
      {"format 2, tracks one after another", Smf(2, 1, {track, track, track})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MidiFileInfo info;
    ASSERT_TRUE(ParseMidiFile(row.file.data(), row.file.size(), &info));
    // The duration is cut to exactly the limit, and the file still counts as complete: truncated
    // speaks of missing or broken data, not of length.
    EXPECT_EQ(info.duration, kMaxStreamDuration);
    EXPECT_FALSE(info.truncated);
  }
}

// Damage does not refuse the file. The duration runs to the last event that was read whole, and
// truncated is set.
TEST(MidiFile, DamagedTracksEndWhereTheDataStops) {
  struct Row {
    const char* what;
    Bytes file;
    REFERENCE_TIME duration;
  };
  Bytes cutInEvent = Smf(0, 480, {kQuarterNote});
  cutInEvent.resize(cutInEvent.size() - 5);  // inside the note off: the note on at 0 is the last event
  Bytes lengthPastEnd = Header(0, 1, 480);
  // The track claims 0x7FFFFFFF bytes and has 13. Its events are all there, so the note still
  // counts in full.
  AddTrack(lengthPastEnd, kQuarterNote, 0x7FFFFFFF);
  // A delta counts only with the event it leads to: the data byte without a status comes after 480
  // ticks, yet the duration is 0. In the five-byte delta row a note on at tick 480 was already
  // read, so half a second stands; a delta may have at most four bytes. The meta length decodes to
  // 33554431 with one byte left.
  const Row rows[] = {
      {"file cut inside an event", cutInEvent, 0},
      {"track length past the end of the data", lengthPastEnd, UNITS / 2},
      {"no End of Track", Smf(0, 480, {{0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x80, 0x3C, 0x40}}), UNITS / 2},
      {"data byte without a status", Smf(0, 480, {{0x83, 0x60, 0x3C, 0x40, 0x83, 0x60, 0xFF, 0x2F, 0x00}}), 0},
      {"five-byte delta", Smf(0, 480, {{0x83, 0x60, 0x90, 0x3C, 0x40, 0x81, 0x81, 0x81, 0x81, 0x01, 0xFF, 0x2F, 0x00}}), UNITS / 2},
      {"meta length past the track", Smf(0, 480, {{0x83, 0x60, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F, 0x41}}),
       UNITS / 2},
      {"sysex length past the track", Smf(0, 480, {{0x83, 0x60, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x7F, 0x01}}), UNITS / 2},
      {"fewer tracks than the header says", [] {
         Bytes f = Header(1, 3, 480);
         AddTrack(f, kQuarterNote);
         return f;
       }(), UNITS / 2},
      {"system message in a track", Smf(0, 480, {{0x83, 0x60, 0x90, 0x3C, 0x40, 0x00, 0xF2, 0x00, 0x00}}), UNITS / 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MidiFileInfo info;
    ASSERT_TRUE(ParseMidiFile(row.file.data(), row.file.size(), &info));
    EXPECT_EQ(info.duration, row.duration);
    EXPECT_TRUE(info.truncated);
  }
}

TEST(MidiFile, DataThatIsNoMidiFileIsRefused) {
  Bytes longHeader = Header(0, 1, 480);
  // Byte 7 is the low byte of the header length. 200 reaches past the data, and the 4 used below
  // is too short for the three fields of two bytes each.
  longHeader[7] = 200;  // header length past the data
  Bytes shortHeader = Smf(0, 480, {kEnd});
  shortHeader[7] = 4;
  // Unlike damage inside a track, these leave nothing to measure: no signature at the start, no
  // track, an unknown format, or a division that gives no length to a tick.
  const Bytes rows[] = {
      {},
      {'M', 'T', 'h', 'd'},
      Header(0, 1, 480),                 // no track
      Smf(3, 480, {kEnd}),               // format 3
      Smf(0, 0, {kEnd}),                 // division 0
      Smf(0, 0xE700, {kEnd}),            // SMPTE with 0 ticks per frame
      Header(0, 0, 480),
      longHeader,
      shortHeader,
      Bytes(64, 0x5B),
      Then({'R', 'I', 'F', 'F'}, Smf(0, 480, {kEnd})),
  };
  int i = 0;
  for (const Bytes& file : rows) {
    SCOPED_TRACE(i++);
    MidiFileInfo info;
    EXPECT_FALSE(ParseMidiFile(file.data(), file.size(), &info));
  }
  MidiFileInfo info;
  // A null data pointer is refused whatever size comes with it, and a call with nowhere to put the
  // result returns false.
  EXPECT_FALSE(ParseMidiFile(nullptr, 100, &info));
  EXPECT_FALSE(ParseMidiFile(kEnd.data(), kEnd.size(), nullptr));
}

TEST(MidiFile, MutatedAndCutCopiesNeverReadPastTheData) {
  // Every prefix and thousands of random byte changes of the fixture: under the address
  // sanitizer any read beyond the (exactly sized) copy would stop the test.
  const Bytes original = testing::ReadFileBytes(testing::MidiFixture());
  ASSERT_FALSE(original.empty());
  for (size_t n = 0; n <= original.size(); ++n) {
    // Each prefix gets its own allocation of n bytes; parsing the original with a smaller size
    // would leave readable bytes behind the end and hide an overrun. The result is not checked, as
    // a prefix may or may not be accepted.
    const Bytes cut(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(n));
    MidiFileInfo info;
    ParseMidiFile(cut.data(), cut.size(), &info);
  }
  // The fixed seed repeats the same changes on every run, so a failure can be reproduced.
  std::mt19937 rng(1234);
  for (int round = 0; round < 4000; ++round) {
    Bytes copy = original;
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int c = 0; c < changes; ++c) copy[rng() % copy.size()] = static_cast<std::uint8_t>(rng());
    MidiFileInfo info;
    if (ParseMidiFile(copy.data(), copy.size(), &info)) {
      // A changed tempo or delta may give any length, but a negative one would mean that the sum
      // overflowed.
      EXPECT_GE(info.duration, 0);
    }
  }
}

}  // namespace
}  // namespace fw::media
