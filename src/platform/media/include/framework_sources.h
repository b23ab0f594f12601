// Source filters the framework supplies for a movie file: the entry point behind
// IGraphBuilder::AddSourceFilter.
#pragma once

#include <windows.h>

struct IBaseFilter;

// Opens the file at `path` (UTF-16, NUL-terminated), sniffs its first bytes and creates the
// source filter that fits it:
//   RIFF AVI, RIFF WAVE, AIFF, AU, MPEG audio (ID3 tag or frame sync), MIDI (MThd)
//     -> an async file reader with one MEDIATYPE_Stream output pin whose subtype names the
//        format (MEDIASUBTYPE_Avi, _WAVE, _AIFF, _AU, _MPEG1Audio; for MIDI the value of
//        MEDIATYPE_Midi);
//   other containers FFmpeg recognises (MOV, MP4, MKV, ...)
//     -> a source splitter whose output pins are the elementary streams.
// On success *filter holds one reference owned by the caller and S_OK is returned; the filter
// is not in any graph yet and has no name. Failures leave *filter null: E_POINTER for a null
// argument, VFW_E_CANNOT_LOAD_SOURCE_FILTER when the file cannot be opened (missing, not a
// regular file), VFW_E_UNKNOWN_FILE_TYPE when nothing recognises the bytes (empty files too),
// VFW_E_UNSUPPORTED_STREAM for a container without a playable audio or video stream.
// Thread: any; the call blocks while it reads the file's first bytes (and, for containers,
// its headers).
HRESULT CreateSourceFilterForFile(LPCWSTR path, IBaseFilter** filter);
