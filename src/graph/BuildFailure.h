// Words for what the graph sees when building fails: statuses, media types and subtypes, as
// they go into the reasons a load gives for failing (one line of plain English, UTF-8).
#pragma once

#include <windows.h>

#include <string>

// " (Call: 0x80040217)": the failing call and its HRESULT, eight upper-case hex digits.
std::string StatusText(const char* call, HRESULT status);

// A subtype as a reader recognises it: 'ZZZZ' for a FourCC subtype (bytes outside printable
// ASCII written \xNN), the common names of the subtypes the graph itself tests for (RGB32,
// AVI, WAVE, ...), "none" for GUID_NULL, else the GUID in registry form.
std::string SubtypeText(REFGUID subtype);

// "video", "audio", "MIDI", "text", "byte stream", else as SubtypeText.
std::string MajorTypeText(REFGUID major);

// The first bytes of a block, as hex pairs ("00 00 00 18 66 74 79 70"), at most `count`.
std::string LeadingBytesText(const BYTE* data, std::size_t size, std::size_t count);

struct AviLayout;
// Why no parser takes an AVI file, from its stream list: headers cut short, no movie data, the
// streams no decoder takes (their subtypes and format tags), or no stream that is rendered.
// `whole`: the layout was read from all of the file.
std::string DescribeUnparsedAvi(const AviLayout& avi, bool whole);
