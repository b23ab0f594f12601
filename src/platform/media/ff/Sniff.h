// Recognises a movie file from its first bytes, the way the framework's source chooser does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fw::media {

enum class SniffedKind {
  Unknown,    // nothing recognises the bytes
  Avi,        // "RIFF" size "AVI "
  Wave,       // "RIFF" size "WAVE"
  Aiff,       // "FORM" size "AIFF" or "AIFC"
  Au,         // ".snd"
  MpegAudio,  // an ID3v2 tag, or an MPEG audio frame header followed by another
  Midi,       // "MThd", or a RIFF "RMID" wrapping one
  Container,  // another container libavformat recognises (MOV, MP4, MKV, ...)
};

// The number of leading bytes Sniff looks at; fewer may be given for short files.
constexpr size_t kSniffBytes = 4096;

// Looks at `head`, the first `size` bytes of a file (null with size 0 is allowed).
SniffedKind Sniff(const uint8_t* head, size_t size);

// True for the kinds served by the async file reader with one stream pin.
constexpr bool IsStreamKind(SniffedKind kind) {
  return kind != SniffedKind::Unknown && kind != SniffedKind::Container;
}

}  // namespace fw::media
