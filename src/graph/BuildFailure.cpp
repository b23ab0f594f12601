/*
 * Builds the English fragments from which a failed load's reason is put together. The small
 * formatters turn a status, a GUID or raw bytes into text, and the type names fall back from a
 * known name to FourCC text and then to the full GUID. The AVI description uses them after ruling
 * out damaged headers, and joins what it finds for each stream into one line. The functions keep
 * no state between calls.
 */
#include "graph/BuildFailure.h"

#include "graph/AviLayout.h"

#include <dshow.h>
#include <streams.h>

#include <cstdio>
#include <cstring>

std::string StatusText(const char* call, HRESULT status) {
  char text[48];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return std::string(" (") + call + ": " + text + ")";
}

namespace {

// Rebuilds a GUID from the first field alone: only one whose other fields are the common FourCC
// tail compares equal.
bool IsFourCC(REFGUID g) { return g == FourCCGuid(g.Data1); }

// Takes the lowest byte first, so 0x34363248 gives 'H264'. Quote and backslash are escaped too,
// which keeps the closing quote and the \x escapes unambiguous.
std::string FourCCText(DWORD fourcc) {
  std::string text = "'";
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>((fourcc >> (8 * i)) & 0xFF);
    if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text + "'";
}

std::string GuidText(REFGUID g) {
  char text[48];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), unsigned{g.Data2}, unsigned{g.Data3}, unsigned{g.Data4[0]},
                unsigned{g.Data4[1]}, unsigned{g.Data4[2]}, unsigned{g.Data4[3]}, unsigned{g.Data4[4]},
                unsigned{g.Data4[5]}, unsigned{g.Data4[6]}, unsigned{g.Data4[7]});
  return text;
}

}  // namespace

std::string SubtypeText(REFGUID subtype) {
  if (subtype == GUID_NULL) return "none";
  if (subtype == MEDIASUBTYPE_RGB32) return "RGB32";
  if (subtype == MEDIASUBTYPE_Avi) return "AVI";
  if (subtype == MEDIASUBTYPE_WAVE) return "WAVE";
  if (subtype == MEDIASUBTYPE_AU) return "AU";
  if (subtype == MEDIASUBTYPE_AIFF) return "AIFF";
  if (subtype == MEDIASUBTYPE_MPEG1Audio) return "MPEG audio";
  if (subtype == MEDIASUBTYPE_PCM) return "PCM";
  // Must follow the named tests: PCM's GUID has the FourCC form as well and would otherwise print
  // as '\x01\x00\x00\x00'.
  if (IsFourCC(subtype)) return FourCCText(subtype.Data1);
  return GuidText(subtype);
}

std::string MajorTypeText(REFGUID major) {
  if (major == MEDIATYPE_Video) return "video";
  if (major == MEDIATYPE_Audio) return "audio";
  if (major == MEDIATYPE_Midi) return "MIDI";
  if (major == MEDIATYPE_Text) return "text";
  if (major == MEDIATYPE_Stream) return "byte stream";
  return SubtypeText(major);
}

std::string LeadingBytesText(const BYTE* data, std::size_t size, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; data != nullptr && i < size && i < count; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", unsigned{data[i]});
    if (!text.empty()) text += ' ';
    text += pair;
  }
  return text;
}

namespace {

// An AVI stream header's type (fccType) in words.
std::string AviStreamTypeText(DWORD type) {
  if (type == FourCCGuid('d', 'a', 't', 's').Data1) return "data";
  if (type == FourCCGuid('i', 'a', 'v', 's').Data1) return "interleaved DV";
  return MajorTypeText(FourCCGuid(type));  // vids, auds, mids, txts: the media types of those names
}

}  // namespace

std::string DescribeUnparsedAvi(const AviLayout& avi, bool whole) {
  if (!avi.headers) return "the AVI data is damaged: it has no header list";
  if (!avi.headersWhole) return "the AVI data is damaged: its header list is cut short";
  // Bytes read only from the file's head may end before the movie list, so its absence counts as
  // damage only when the whole file was read.
  if (!avi.movieData && whole) return "the AVI data is damaged: it has no movie data";
  std::string reasons;
  std::string kinds;
  for (const AviStream& s : avi.streams) {
    std::string reason;
    if (s.type == MEDIATYPE_Video.Data1) {
      // Without a format the header's handler stands in. Compression 0 has no readable FourCC, so
      // the bit depth names it: 24 gives "RGB24".
      const std::string subtype = !s.hasFormat ? SubtypeText(FourCCGuid(s.handler))
                                  : s.compression == 0 ? "RGB" + std::to_string(s.bitCount)
                                                       : SubtypeText(FourCCGuid(s.compression));
      reason = "no decoder for the video stream's subtype " + subtype;
    } else if (s.type == MEDIATYPE_Audio.Data1) {
      char tag[16];
      std::snprintf(tag, sizeof tag, "0x%04X", unsigned{s.formatTag});
      reason = std::string("no decoder for the audio stream's format tag ") + tag;
    }
    if (!reason.empty()) reasons += (reasons.empty() ? "" : "; ") + reason;
    kinds += (kinds.empty() ? "" : ", ") + AviStreamTypeText(s.type);
  }
  // Any video or audio stream has given a reason by now, so the kinds are listed only when the
  // file holds neither.
  if (!reasons.empty()) return reasons;
  return "the container has no stream that could be rendered" +
         (kinds.empty() ? std::string(" (it holds none)") : " (it holds: " + kinds + ")");
}
