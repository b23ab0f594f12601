// Reads a movie file whole into memory, for playback from the memory source.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

// The file's bytes and their count, or null (and *size 0) on any failure: a path that cannot
// be opened, an empty file, a file of 4 GiB or more (refused rather than cut to its low 32
// bits), no memory, or a read that does not deliver exactly the size (the file changed). No
// handle or buffer is left behind on failure. A null size pointer fails.
std::unique_ptr<std::uint8_t[]> ReadWholeFile(LPCWSTR path, std::uint32_t* size);
