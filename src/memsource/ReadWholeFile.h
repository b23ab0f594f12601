// Reads a movie file whole into memory, for playback from the memory source.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The file's bytes and their count, or null (and *size 0) on any failure: a path that cannot
// be opened, an empty file, a file of 4 GiB or more (refused rather than cut to its low 32
// bits), no memory, or a read that does not deliver exactly the size (the file changed). No
// handle or buffer is left behind on failure. A null size pointer fails. On failure `whyNot`,
// when given, receives the reason in plain English, with the failing call's HRESULT where a
// call failed.
std::unique_ptr<std::uint8_t[]> ReadWholeFile(LPCWSTR path, std::uint32_t* size, std::string* whyNot = nullptr);

// Up to `most` bytes from the start of the file (fewer when it is shorter; none when it cannot
// be opened or read). *whole: the file ended within them.
std::vector<std::uint8_t> ReadFileHead(LPCWSTR path, std::size_t most, bool* whole);
