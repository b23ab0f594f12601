// Standard MIDI File reading for the MIDI renderer: the header, the tracks and their tempo
// events, enough to know how long the file plays.
//
// Pure function over bytes; every length is checked against the bytes that remain.
#pragma once

#include <dshow.h>

#include <cstddef>
#include <cstdint>

namespace fw::media {

struct MidiFileInfo {
  WORD format = 0;      // 0 one track, 1 simultaneous tracks, 2 independent sequences
  WORD tracks = 0;      // MTrk chunks read
  WORD division = 0;    // ticks per quarter note, or SMPTE (high bit set: -fps, ticks per frame)
  REFERENCE_TIME duration = 0;  // at most kMaxStreamDuration (StreamLimits.h)
  bool truncated = false;  // a chunk or an event ran past the data, or an event was malformed
};

// Reads an SMF. The duration is the time of the latest track end (its End of Track event, or
// its last complete event) on the tempo map: tempo meta events (FF 51 03 tttttt, microseconds
// per quarter note; 500000 until the first) of every track apply to all tracks in formats 0
// and 1; in format 2 each track keeps its own tempo and the tracks play one after another.
// SMPTE division: seconds per tick = 1 / (frames per second x ticks per frame), 29 meaning
// 29.97; tempo events do not apply. A file that claims to play longer than kMaxStreamDuration
// (a few bytes can claim centuries: long delta times at the slowest tempo) is held to it.
// Damage is tolerated where the data still says something: a track cut short or a malformed
// event ends that track there (truncated is set). False when the data is no SMF: no "MThd"
// header of at least 6 bytes, a format above 2, a division of 0 (or 0 ticks per SMPTE frame),
// or no track at all.
bool ParseMidiFile(const std::uint8_t* data, std::size_t size, MidiFileInfo* info);

}  // namespace fw::media
