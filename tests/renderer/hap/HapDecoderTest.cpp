// DecodeHapFrame on hand-made frames: the simple 4-byte and 8-byte sections, decode
// instructions in their variants, and every failure, each checked for not writing past the
// output. Every frame decoded is probed too (ProbeHapFrame), which must agree with the decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "HapTestFrames.h"
#include "renderer/ChunkWorkerPool.h"
#include "renderer/HapDecoder.h"

namespace {

// Decode fills the whole destination with this value before decoding. A changed byte behind the
// output betrays an overrun, and bytes inside the output that the decoder leaves alone still hold
// it in Decoded::output.
constexpr std::uint8_t kGuard = 0xE7;
// An overrun shows up in the guard check if it lands within this distance behind the output.
constexpr std::size_t kGuardBytes = 64;

// What one call of Decode saw. The output vector is outputBytes long even when the frame filled
// less of it, so bytesUsed tells how much of the front is decoded data.
struct Decoded {
  HapStatus status;
  Bytes output;  // the first outputBytes bytes of the destination
  std::size_t bytesUsed;
  HapTextureFormat format;
};

// The probe of a frame agrees with its decode: the decoded size and format on success, a size
// above the output for BufferTooSmall, the same failure otherwise, except that a snappy stream
// that fails only once decoded (InternalError) may probe Ok.
void ExpectProbeAgrees(const Bytes& frame, HapStatus decoded, std::size_t bytesUsed,
                       HapTextureFormat format, std::size_t outputBytes) {
  std::size_t announced = 0;
  auto probedFormat = static_cast<HapTextureFormat>(0);
  const HapStatus probed = ProbeHapFrame(frame.data(), frame.size(), &announced, &probedFormat);
  // Ok from the decode demands full agreement. A probe is given no output size, so it cannot
  // report BufferTooSmall itself: it must answer Ok and announce a size that explains the decode's
  // refusal.
  switch (decoded) {
    case HapStatus::Ok:
      ASSERT_EQ(probed, HapStatus::Ok);
      EXPECT_EQ(announced, bytesUsed);
      EXPECT_EQ(probedFormat, format);
      break;
    case HapStatus::BufferTooSmall:
      ASSERT_EQ(probed, HapStatus::Ok);
      // Strictly greater: a 16-byte picture for an 8-byte output passes, while an announced size
      // equal to the output would mean that the decode refused a frame that fits.
      EXPECT_GT(announced, outputBytes);
      break;
    case HapStatus::InternalError:
      EXPECT_TRUE(probed == HapStatus::InternalError || probed == HapStatus::Ok) << static_cast<int>(probed);
      break;
    default:
      // The remaining failures, BadFrame and BadArguments, come from the headers, tables and
      // arguments, which the probe must judge exactly as the decode does.
      EXPECT_EQ(probed, decoded);
  }
}

// Decodes into a destination of outputBytes with guard bytes behind it, and checks the guard
// and that the probe agrees.
Decoded Decode(const Bytes& frame, std::size_t outputBytes,
               HapChunkThreads threads = HapChunkThreads::Automatic) {
  // The guard bytes lie in the same allocation as the output, so a small overrun shows up as a
  // failed check even in a build without a sanitizer.
  Bytes destination(outputBytes + kGuardBytes, kGuard);
  // An arbitrary start value that differs from the sizes expected in these tests, so a decode that
  // reports Ok without setting bytesUsed fails the size comparisons.
  std::size_t used = 12345;
  auto format = static_cast<HapTextureFormat>(0);
  const HapStatus status = DecodeHapFrame(frame.data(), frame.size(), destination.data(),
                                          outputBytes, &used, &format, threads);
  for (std::size_t i = outputBytes; i < destination.size(); ++i)
    if (destination[i] != kGuard) {
      // One report is enough: the loop stops at the first damaged byte, so a long overrun does not
      // flood the log.
      ADD_FAILURE() << "written past the output at byte " << i;
      break;
    }
  // Drops the guard bytes, so that tests can compare the output as a whole with the expected
  // bytes.
  destination.resize(outputBytes);
  ExpectProbeAgrees(frame, status, used, format, outputBytes);
  return {status, destination, used, format};
}

// Passes the same flag to PatternBytes as AutomaticUsesThePoolOnlyForChunksWorthAHelper does for
// its flat pictures, the ones snappy shrinks well. Different seeds keep chunks apart, so a swapped
// or repeated chunk can be noticed.
Bytes Dxt(std::size_t size, std::uint32_t seed = 1) { return PatternBytes(size, seed, true); }

// ---- Simple sections -----------------------------------------------------------------------

struct SimpleCase {
  const char* name;
  Bytes frame;
  std::size_t outputBytes;
  HapStatus status;
  Bytes expected;  // the front of the output after success
  // Has a default so that rows need to name a format only when it is not Dxt1. It is not compared
  // for rows that expect a failure.
  HapTextureFormat format = HapTextureFormat::Dxt1;
};

// Runs one table row through Decode, so the guard and the probe are checked for failing rows too.
// A fatal assertion here leaves this function only, and the caller's loop goes on with the next
// row.
void Verify(const SimpleCase& c) {
  SCOPED_TRACE(c.name);
  const Decoded d = Decode(c.frame, c.outputBytes);
  ASSERT_EQ(d.status, c.status);
  if (c.status != HapStatus::Ok) return;
  EXPECT_EQ(d.bytesUsed, c.expected.size());
  EXPECT_EQ(d.format, c.format);
  // Reads expected.size() bytes from the output without a bound of its own, so a row that expects
  // Ok must have an outputBytes at least as large as its expected data.
  EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), d.output.begin()));
}

TEST(HapDecoder, SimpleSections) {
  const Bytes two = Dxt(16);
  const Bytes big = Dxt(3000, 7);
  const Bytes tail = {9, 9, 9, 9, 9};
  // In the section's type byte the high half selects the compressor (0xA stored, 0xB snappy) and
  // the low half the texture format, so 0xBE is snappy DXT5. Three zero length bytes mean that the
  // length follows as 32 bits; with nothing after them the section is empty. An empty stored
  // section decodes to no bytes, but an empty snappy one fails, since even a stream of no data
  // starts with its length.
  const SimpleCase cases[] = {
      {"stored 4-byte, exact fit", HapSection(0xAB, two), 16, HapStatus::Ok, two},
      {"stored 4-byte, too large", HapSection(0xAB, two), 8, HapStatus::BufferTooSmall, {}},
      {"stored 4-byte, smaller than output", HapSection(0xAB, two), 40, HapStatus::Ok, two},
      {"stored, bytes after the section ignored", Concat({HapSection(0xAB, two), tail}), 16,
       HapStatus::Ok, two},
      {"stored 8-byte", HapSection(0xAB, two, true), 16, HapStatus::Ok, two},
      {"snappy 4-byte", HapSection(0xBB, SnappyCompress(big)), 3000, HapStatus::Ok, big},
      {"snappy 8-byte DXT5", HapSection(0xBE, SnappyCompress(big), true), 3000, HapStatus::Ok,
       big, HapTextureFormat::Dxt5},
      {"snappy YCoCg", HapSection(0xBF, SnappyCompress(big)), 3000, HapStatus::Ok, big,
       HapTextureFormat::YCoCgDxt5},
      {"snappy, too large", HapSection(0xBB, SnappyCompress(big)), 2999,
       HapStatus::BufferTooSmall, {}},
      {"snappy, bytes after the section ignored",
       Concat({HapSection(0xBB, SnappyCompress(big)), tail}), 3000, HapStatus::Ok, big},
      {"empty stored section", {0, 0, 0, 0xAB}, 16, HapStatus::Ok, {}},
      {"empty snappy section", {0, 0, 0, 0xBB}, 16, HapStatus::InternalError, {}},
      {"8-byte header with length 0", {0, 0, 0, 0xAB, 0, 0, 0, 0}, 16, HapStatus::Ok, {}},
  };
  for (const SimpleCase& c : cases) Verify(c);
}

TEST(HapDecoder, RefusedFrames) {
  const Bytes two = Dxt(16);
  Bytes corrupt = SnappyCompress(Dxt(3000, 3));
  // Starts at byte 3 to spare the stream's length, which takes two bytes for 3000. The announced
  // size therefore still fits the output, and the failure has to come from decoding the data.
  for (std::size_t i = 3; i < corrupt.size(); i += 5) corrupt[i] ^= 0x5A;
  Bytes longerVarint = SnappyCompress(Dxt(100));
  longerVarint[0] = 0xFF;  // an unterminated length varint over the whole payload
  for (std::size_t i = 1; i < longerVarint.size(); ++i) longerVarint[i] = 0xFF;
  // The length rows miss by a single byte, 16 announced over 15 present and 17 over 16, to pin the
  // exact limit. A length of 0xFFFFFFFF plus the 8 header bytes wraps to 7 in 32 bits, so a check
  // done in 32-bit sums would let that frame through. Three bytes cannot hold even the short
  // header, which counts as BadArguments rather than BadFrame.
  const SimpleCase cases[] = {
      {"4-byte length past the data", Concat({{16, 0, 0, 0xAB}, Dxt(15)}), 16,
       HapStatus::BadFrame, {}},
      {"8-byte length past the data", Concat({{0, 0, 0, 0xAB}, Le32(17), two}), 64,
       HapStatus::BadFrame, {}},
      {"8-byte length near 2^32", Concat({{0, 0, 0, 0xBB}, Le32(0xFFFFFFFFu), two}), 64,
       HapStatus::BadFrame, {}},
      {"unlisted texture format 0xBA", HapSection(0xBA, two), 16, HapStatus::BadFrame, {}},
      {"unlisted texture format 0xAC", HapSection(0xAC, two), 16, HapStatus::BadFrame, {}},
      {"unlisted compressor 0xDB", HapSection(0xDB, two), 16, HapStatus::BadFrame, {}},
      {"unlisted compressor 0x0B", HapSection(0x0B, two), 16, HapStatus::BadFrame, {}},
      {"corrupt snappy stream", HapSection(0xBB, corrupt), 3000, HapStatus::InternalError, {}},
      {"unreadable snappy length", HapSection(0xBB, longerVarint), 3000,
       HapStatus::InternalError, {}},
      {"three bytes", {3, 0, 0}, 16, HapStatus::BadArguments, {}},
  };
  for (const SimpleCase& c : cases) Verify(c);
}

// Calls DecodeHapFrame directly, because the Decode helper passes valid result pointers and a real
// destination each time.
TEST(HapDecoder, BadArgumentsAndNoOutput) {
  const Bytes frame = HapSection(0xAB, Dxt(16));
  std::uint8_t out[16];
  std::size_t used = 0;
  HapTextureFormat format;
  EXPECT_EQ(DecodeHapFrame(nullptr, 20, out, 16, &used, &format), HapStatus::BadArguments);
  EXPECT_EQ(DecodeHapFrame(frame.data(), 0, out, 16, &used, &format), HapStatus::BadArguments);
  EXPECT_EQ(DecodeHapFrame(frame.data(), frame.size(), out, 16, &used, nullptr),
            HapStatus::BadArguments);
  // A null destination counts as no room, whatever size is passed with it, so the answer is
  // BufferTooSmall and not BadArguments. The snappy frame below must give the same answer before
  // anything is decompressed into it.
  EXPECT_EQ(DecodeHapFrame(frame.data(), frame.size(), nullptr, 16, &used, &format),
            HapStatus::BufferTooSmall);
  const Bytes snappy = HapSection(0xBB, SnappyCompress(Dxt(16)));
  EXPECT_EQ(DecodeHapFrame(snappy.data(), snappy.size(), nullptr, 16, &used, &format),
            HapStatus::BufferTooSmall);
  // bytesUsed is optional.
  EXPECT_EQ(DecodeHapFrame(frame.data(), frame.size(), out, 16, nullptr, &format),
            HapStatus::Ok);
}

// A probe refuses a snappy stream that announces more than its bytes can hold: a few bytes
// cannot claim a 201 MB frame. The densest stream snappy writes is well within the bound.
TEST(HapDecoder, ProbeRefusesSnappyLengthsTheStreamCannotHold) {
  // Varint 201326592 (0x0C000000) and two bytes of data.
  const Bytes claiming = {0x80, 0x80, 0x80, 0x60, 0x00, 0x04};
  const Bytes densest = SnappyCompress(Bytes(1 << 20, 0));
  // Checks the test's own premise: the megabyte of zeros must shrink more than twentyfold,
  // otherwise accepting it would say little about how much expansion the probe allows.
  ASSERT_GT((1u << 20) / densest.size(), 20u);
  struct Case {
    const char* name;
    Bytes frame;
    HapStatus status;
    std::size_t announced;
  };
  // The announced size is compared for Ok rows only, so the 0 in the refused row is a filler.
  const Case cases[] = {
      {"snappy claiming 201326592 bytes in 6", HapSection(0xBE, claiming), HapStatus::InternalError, 0},
      {"densest snappy stream", HapSection(0xBB, densest, true), HapStatus::Ok, 1 << 20},
      {"stored section", HapSection(0xAB, Dxt(48)), HapStatus::Ok, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t announced = 0;
    HapTextureFormat format;
    ASSERT_EQ(ProbeHapFrame(c.frame.data(), c.frame.size(), &announced, &format), c.status);
    if (c.status == HapStatus::Ok) EXPECT_EQ(announced, c.announced);
  }
  // A snappy chunk whose stream starts with the claiming length instead of its own.
  std::vector<TestChunk> one = {{Dxt(64, 5), true}};
  // The same claim one level down: the tables and section lengths of this frame are well formed,
  // and just the length inside the chunk's snappy stream is false. The probe has to look into the
  // chunk to refuse it.
  Bytes chunked = ChunkedHapFrame(one, {});
  const Bytes stream = SnappyCompress(one[0].decoded);
  // Finds the chunk by compressing the same bytes again, so the test does not depend on where the
  // frame's headers and tables end.
  const auto at = std::search(chunked.begin(), chunked.end(), stream.begin(), stream.end());
  ASSERT_NE(at, chunked.end());
  // Overwrites in place, so the frame keeps its length and the size table still matches the chunk.
  std::copy(claiming.begin(), claiming.end(), at);
  std::size_t announced = 0;
  HapTextureFormat format;
  EXPECT_EQ(ProbeHapFrame(chunked.data(), chunked.size(), &announced, &format), HapStatus::InternalError);
  // The frame is still the one just refused with InternalError. BadArguments here shows that
  // missing result pointers are reported ahead of the stream's fault. Unlike the optional
  // bytesUsed of a decode, both are required by a probe.
  EXPECT_EQ(ProbeHapFrame(chunked.data(), chunked.size(), nullptr, &format), HapStatus::BadArguments);
  EXPECT_EQ(ProbeHapFrame(chunked.data(), chunked.size(), &announced, nullptr), HapStatus::BadArguments);
}

// ---- Decode instructions ---------------------------------------------------------------------

std::vector<TestChunk> MixedChunks(std::size_t count, std::size_t chunkBytes) {
  // Sizes cycle through chunkBytes, plus 8 and plus 16, so a chunk placed by a fixed stride would
  // land wrong: five chunks of 200 come to 200, 208, 216, 200 and 208, in all 1032 bytes. Chunks
  // 1, 4, 7 and so on are stored and the others snappy, which puts both kinds in one frame from
  // two chunks on.
  std::vector<TestChunk> chunks;
  for (std::size_t i = 0; i < count; ++i)
    chunks.push_back({PatternBytes(chunkBytes + 8 * (i % 3), static_cast<std::uint32_t>(i + 1),
                                   i % 2 == 0),
                      i % 3 != 1});
  return chunks;
}

struct LayoutCase {
  const char* name;
  ChunkFrameOptions options;
};

TEST(HapDecoder, DecodeInstructionLayouts) {
  // The layouts differ in how the frame is arranged, not in what it holds, so each must decode to
  // the same bytes. Storing the chunk data last first needs the offset table, because sizes alone
  // place the chunks one after another.
  const LayoutCase cases[] = {
      {"sizes only", {}},
      {"with offset table", {.offsetTable = true}},
      {"offsets, chunk data stored last first", {.offsetTable = true, .reverseChunkData = true}},
      {"8-byte section headers", {.offsetTable = true, .eightByteHeaders = true}},
      {"tables in another order", {.offsetTable = true, .tablesReordered = true}},
      {"unknown section skipped", {.unknownSection = true}},
      {"unknown section, reordered, DXT5",
       {.textureFormat = 0xE, .tablesReordered = true, .unknownSection = true}},
  };
  const std::vector<TestChunk> chunks = MixedChunks(5, 200);
  const Bytes expected = ExpectedChunkOutput(chunks);
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes frame = ChunkedHapFrame(chunks, c.options);
    for (HapChunkThreads threads : {HapChunkThreads::Serial, HapChunkThreads::Parallel}) {
      // The destination has no spare room, so a last chunk written too far runs straight into the
      // guard bytes.
      const Decoded d = Decode(frame, expected.size(), threads);
      ASSERT_EQ(d.status, HapStatus::Ok);
      EXPECT_EQ(d.bytesUsed, expected.size());
      EXPECT_EQ(d.output, expected);
      // The enum's values equal the format half of the type byte, so DXT5 is 0xE on both sides.
      EXPECT_EQ(static_cast<int>(d.format), c.options.textureFormat);
    }
  }
}

TEST(HapDecoder, SingleStoredAndSingleSnappyChunk) {
  for (bool snappy : {false, true}) {
    SCOPED_TRACE(snappy ? "snappy" : "stored");
    const std::vector<TestChunk> chunks = {{Dxt(512, 4), snappy}};
    const Decoded d = Decode(ChunkedHapFrame(chunks, {}), 512);
    ASSERT_EQ(d.status, HapStatus::Ok);
    EXPECT_EQ(d.output, chunks[0].decoded);
  }
}

// Edits a well-formed chunked frame at a byte position and expects a status.
struct BrokenCase {
  const char* name;
  Bytes frame;
  std::size_t outputBytes;
  HapStatus status;
};

// Offsets inside a frame made by ChunkedHapFrame with 4-byte inner headers and 2 chunks:
// top header 8, container header 4, compressor section 4 + 2, size section 4 + 8,
// [offset section 4 + 8].
constexpr std::size_t kCompressorBytes = 8 + 4 + 4;
// With the comment's layout this is 16 + 2 + 4 = 22 and kOffsetBytes is 34. Each points at the
// first table entry, so the byte before it is that section's type. Without an offset table the
// chunk data starts at kSizeBytes + 8 = 30.
constexpr std::size_t kSizeBytes = kCompressorBytes + 2 + 4;
constexpr std::size_t kOffsetBytes = kSizeBytes + 8 + 4;

// Works on its own copy, so one good frame can serve many rows. It replaces bytes without changing
// the length, and the patch must end inside the frame.
Bytes Patched(Bytes frame, std::size_t at, const Bytes& with) {
  std::copy(with.begin(), with.end(), frame.begin() + static_cast<std::ptrdiff_t>(at));
  return frame;
}

TEST(HapDecoder, RefusedDecodeInstructions) {
  // The second chunk is stored and comes last in the frame, so raising its size entry from 64 to
  // 65 reaches exactly one byte past the data.
  const std::vector<TestChunk> two = {{Dxt(64, 1), true}, {Dxt(64, 2), false}};
  const Bytes plain = ChunkedHapFrame(two, {});
  const Bytes withOffsets = ChunkedHapFrame(two, {.offsetTable = true});
  // Stops the test if ChunkedHapFrame lays out its sections differently, since the patches below
  // would then hit other bytes and the rows would test something else than they say.
  ASSERT_EQ(withOffsets[kOffsetBytes - 1], 0x04);  // the layout the offsets above assume
  ASSERT_EQ(plain[kSizeBytes - 1], 0x03);
  // These tables and the data fit together: two chunks of 64 bytes each. A row built with frameOf
  // leaves out or spoils one piece, which is then the reason for the refusal.
  const Bytes sizes = HapSection(0x03, Concat({Le32(64), Le32(64)}));
  const Bytes compressors = HapSection(0x02, {0x0A, 0x0A});
  const Bytes data = Concat({Dxt(64), Dxt(64)});
  // HapSection computes the outer lengths from what it is given, so the container and the frame
  // stay consistent around a broken inner section.
  auto frameOf = [](const Bytes& inner, const Bytes& chunkData) {
    return HapSection(0xCB, Concat({HapSection(0x01, inner), chunkData}), true);
  };
  // Two chunks of 64 bytes need 128, hence 127 for the smallest shortfall. The values near 2^32
  // would wrap in 32-bit sums: offset 0xFFFFFFFF plus size 64 gives 63, which looks in range. The
  // corrupt snappy row patches from byte 31, the second of the first stream, and so keeps the
  // one-byte length of 64.
  const BrokenCase cases[] = {
      {"decoded size larger than the output", plain, 127, HapStatus::BufferTooSmall},
      {"no output for a chunked frame", plain, 0, HapStatus::BufferTooSmall},
      {"unknown chunk compressor", Patched(plain, kCompressorBytes + 1, {0x0C}), 128,
       HapStatus::BadFrame},
      {"chunk size past the data", Patched(plain, kSizeBytes + 4, Le32(65)), 128,
       HapStatus::BadFrame},
      {"chunk size near 2^32", Patched(plain, kSizeBytes + 4, Le32(0xFFFFFFF0u)), 1 << 20,
       HapStatus::BadFrame},
      {"chunk offset past the data", Patched(withOffsets, kOffsetBytes + 4, Le32(100000)), 128,
       HapStatus::BadFrame},
      {"chunk offset near 2^32", Patched(withOffsets, kOffsetBytes + 4, Le32(0xFFFFFFFFu)), 128,
       HapStatus::BadFrame},
      {"corrupt snappy chunk", Patched(plain, kSizeBytes + 8 + 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 128,
       HapStatus::InternalError},
      {"first section is not the container",
       HapSection(0xCB, Concat({HapSection(0x02, {0x0A}), Dxt(16)}), true), 16,
       HapStatus::BadFrame},
      {"container longer than the payload",
       HapSection(0xCB, Bytes{0x40, 0, 0, 0x01, 1, 2, 3}, true), 16, HapStatus::BadFrame},
      {"payload too short for a container", HapSection(0xCB, Bytes{1, 0}, true), 16,
       HapStatus::BadFrame},
      {"inner section longer than the container",
       frameOf(Concat({compressors, Bytes{0x20, 0, 0, 0x03, 0, 0}}), data), 128,
       HapStatus::BadFrame},
      {"inner header cut short", frameOf(Concat({compressors, sizes, Bytes{1, 0}}), data), 128,
       HapStatus::BadFrame},
      {"no compressor table", frameOf(sizes, data), 128, HapStatus::BadFrame},
      {"no size table", frameOf(compressors, data), 128, HapStatus::BadFrame},
      {"size table of another count",
       frameOf(Concat({compressors, HapSection(0x03, Le32(64))}), data), 128,
       HapStatus::BadFrame},
      {"size table not whole entries",
       frameOf(Concat({compressors, HapSection(0x03, Concat({Le32(64), Le32(64), {0}}))}),
               data),
       128, HapStatus::BadFrame},
      {"offset table of another count",
       frameOf(Concat({compressors, sizes, HapSection(0x04, Le32(0))}), data), 128,
       HapStatus::BadFrame},
      {"zero chunks", frameOf(Concat({HapSection(0x02, {}), HapSection(0x03, {})}), data), 128,
       HapStatus::BadFrame},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A broken table must give the same status however the chunks are to be spread over threads.
    for (HapChunkThreads threads : {HapChunkThreads::Serial, HapChunkThreads::Parallel})
      EXPECT_EQ(Decode(c.frame, c.outputBytes, threads).status, c.status);
  }
}

// Many chunks of uneven sizes, decoded serially, on the pool, and by four callers at once.
TEST(HapDecoder, ParallelDecodeMatchesSerial) {
  // Sizes run unevenly from 4096 to 4256 bytes: 4096, 4208, 4144 for the first three. Every fifth
  // chunk is stored, and every fourth uses the other pattern, so the tasks also differ in work.
  std::vector<TestChunk> chunks;
  for (std::uint32_t i = 0; i < 37; ++i)
    chunks.push_back({PatternBytes(4096 + 16 * (i * 7 % 11), i, i % 4 != 3), i % 5 != 0});
  const Bytes expected = ExpectedChunkOutput(chunks);
  // With the data reversed, a chunk's place in the frame and its place in the output run in
  // opposite directions, so mixing up the two shows in the bytes.
  const Bytes frame = ChunkedHapFrame(chunks, {.offsetTable = true, .reverseChunkData = true});
  const Decoded serial = Decode(frame, expected.size(), HapChunkThreads::Serial);
  ASSERT_EQ(serial.status, HapStatus::Ok);
  ASSERT_EQ(serial.output, expected);

  constexpr int kCallers = 4;
  // Sized before the threads start: each caller writes to its own slot and the vector does not
  // grow, so no lock is needed. The slots are read after the joins.
  std::vector<Decoded> results(kCallers);
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t)
    callers.emplace_back([&, t] {
      // The last round's result is the one compared below, but Decode checks the guard and the
      // probe in every round.
      for (int round = 0; round < 5; ++round)
        results[t] = Decode(frame, expected.size(), HapChunkThreads::Parallel);
    });
  for (std::thread& c : callers) c.join();
  for (const Decoded& d : results) {
    EXPECT_EQ(d.status, HapStatus::Ok);
    EXPECT_EQ(d.output, expected);
  }
}

// Automatic spreads a frame's chunks over the pool only when they are worth a helper's
// wake-up: 8 chunks of 128 KiB that snappy shrinks to almost nothing (a flat 1920 x 1080
// picture) are decoded by the calling thread alone, 8 as large that hardly shrink (a detailed
// one) on the pool. The bytes are the same either way.
TEST(HapDecoder, AutomaticUsesThePoolOnlyForChunksWorthAHelper) {
  ChunkWorkerPool& pool = ChunkWorkerPool::Instance();
  for (bool detailed : {false, true}) {
    SCOPED_TRACE(detailed ? "detailed" : "flat");
    std::vector<TestChunk> chunks;
    for (std::uint32_t i = 0; i < 8; ++i) chunks.push_back({PatternBytes(128 * 1024, i, !detailed), true});
    const Bytes expected = ExpectedChunkOutput(chunks);
    const Bytes frame = ChunkedHapFrame(chunks, {});
    // The pool is shared by the whole process and earlier tests have used it, so the counters are
    // compared with these readings and not with zero. Decode also probes the frame between the
    // readings, so a probe that started a job would fail the test too.
    const std::size_t jobs = pool.JobsForTesting();
    const std::size_t wakeUps = pool.WakeUpsForTesting();
    const Decoded d = Decode(frame, expected.size());
    ASSERT_EQ(d.status, HapStatus::Ok);
    EXPECT_EQ(d.output, expected);
    if (detailed) {
      // On a machine with one core the pool has no workers, and then even the detailed picture
      // must not become a pool job.
      EXPECT_EQ(pool.JobsForTesting(), jobs + (pool.WorkerCount() > 0 ? 1 : 0));
    } else {
      EXPECT_EQ(pool.JobsForTesting(), jobs);
      EXPECT_EQ(pool.WakeUpsForTesting(), wakeUps);
    }
  }
}

// More chunks than the parallel layout table holds: decoded serially from the tables.
TEST(HapDecoder, ManyChunksDecodeSerially) {
  std::vector<TestChunk> chunks;
  // 700 chunks of 24 bytes make 16800 bytes of output, alternately snappy and stored.
  for (std::uint32_t i = 0; i < 700; ++i) chunks.push_back({PatternBytes(24, i, true), i % 2 == 0});
  const Bytes expected = ExpectedChunkOutput(chunks);
  // Without offsets a chunk's start is the sum of the sizes before it, with them it is read from
  // the table; both ways have to work for this many chunks.
  for (bool offsets : {false, true}) {
    SCOPED_TRACE(offsets ? "offsets" : "sizes only");
    const Bytes frame = ChunkedHapFrame(chunks, {.offsetTable = offsets});
    // Asks for Parallel on purpose: the request must still give the right bytes when there are too
    // many chunks for it.
    const Decoded d = Decode(frame, expected.size(), HapChunkThreads::Parallel);
    ASSERT_EQ(d.status, HapStatus::Ok);
    EXPECT_EQ(d.output, expected);
    // One byte short, 16799, must be refused by the total size.
    EXPECT_EQ(Decode(frame, expected.size() - 1).status, HapStatus::BufferTooSmall);
  }
}

// Every truncation of valid frames is refused or decoded, never read or written out of bounds
// (the sanitizer builds check the reads).
TEST(HapDecoder, EveryTruncationIsSafe) {
  const std::vector<TestChunk> chunks = MixedChunks(3, 40);
  // The whole frames decode to 144 bytes (40 + 48 + 56) or 200, so the 256-byte output below has
  // room and a refusal comes from the cut.
  const Bytes frames[] = {
      ChunkedHapFrame(chunks, {.offsetTable = true}),
      ChunkedHapFrame(chunks, {.eightByteHeaders = true, .unknownSection = true}),
      HapSection(0xBB, SnappyCompress(Dxt(200))),
  };
  for (const Bytes& frame : frames)
    for (std::size_t n = 0; n < frame.size(); ++n) {
      // Copies the front into a vector of exactly n bytes. Passing the full frame with a smaller
      // size would hide a read past the cut from the sanitizers, as those bytes would still be
      // valid memory.
      const Bytes cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
      // No cut may pass as Ok, not even one that ends on a section boundary. The loop stops one
      // byte short of the whole frame, which would decode.
      EXPECT_NE(Decode(cut, 256).status, HapStatus::Ok) << "cut to " << n << " bytes";
    }
}

}  // namespace
