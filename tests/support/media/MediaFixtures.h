// Fixture helpers for the media framework's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fw::media::testing {

// Full path of a fixture made by tests/fixtures/media.sh (or by the generators below).
std::string MediaFixture(const std::string& name);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
std::u16string ToUtf16(const std::string& ascii);

// A 32-bit BI_RGB AVI stored bottom row first (positive biHeight), made from the top-down
// bgra_topdown_64x48.avi by reversing the rows of every frame. Returns its path.
std::string BottomUpAviFixture();
// The same for the 24-bit bgr24_64x48.avi.
std::string BottomUpBgr24AviFixture();
// A Standard MIDI File (format 1, two tracks, 480 ticks per quarter, a tempo change) of a
// known length: 2 seconds. Returns its path.
std::string MidiFixture();
// 54 bytes of MIDI that claim to play for about 1.35e10 s (428 years): format 0, one tick per
// quarter note, tempo 0xFFFFFF, three delta times of 0x0FFFFFFF ticks.
std::vector<uint8_t> CenturiesLongMidiBytes();
// The same bytes as a fixture file; returns its path.
std::string CenturiesLongMidiFixture();

// Frames of `path` decoded by the ffmpeg tool into rawvideo of `pixFmt` (e.g. "bgra"), each
// frame width*height*bytesPerPixel bytes, top row first, converted with the tool's default
// scaler flags or with `swsFlags` (e.g. "fast_bilinear"). Empty on failure.
std::vector<std::vector<uint8_t>> ReferenceVideoFrames(const std::string& path, const std::string& pixFmt, int width,
                                                       int height, int bytesPerPixel, const std::string& swsFlags = "");
// The video packets of `path` exactly as stored (the ffmpeg tool's stream copy), one after
// another. Empty on failure.
std::vector<uint8_t> ReferenceVideoPackets(const std::string& path);
// Writes `bytes` as fixture `name` (replacing it) and returns its path; for fixtures a test
// derives from another one (damaged or hostile copies).
std::string WriteFixture(const std::string& name, const std::vector<uint8_t>& bytes);
// Audio of `path` decoded by the ffmpeg tool to interleaved signed 16-bit samples.
std::vector<int16_t> ReferenceAudioS16(const std::string& path);

}  // namespace fw::media::testing
