#include "graph/AviLayout.h"

#include <cstring>

namespace {

DWORD Le32(const std::uint8_t* p) {
  return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}
WORD Le16(const std::uint8_t* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
bool Is(const std::uint8_t* p, const char* fourcc) { return std::memcmp(p, fourcc, 4) == 0; }
constexpr DWORD Tag(const char (&s)[5]) {
  return DWORD(BYTE(s[0])) | (DWORD(BYTE(s[1])) << 8) | (DWORD(BYTE(s[2])) << 16) | (DWORD(BYTE(s[3])) << 24);
}

// One chunk of a list: its id, its body, and where the next chunk starts (bodies are padded to
// an even length). False at the end of the list or when the header does not fit.
struct Chunk {
  const std::uint8_t* id = nullptr;
  const std::uint8_t* body = nullptr;
  std::size_t length = 0;  // the body's bytes within the list (a body cut short is shorter)
  bool whole = false;      // the body as its header announces it lies within the list
};

class ChunkReader {
 public:
  ChunkReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Next(Chunk* chunk) {
    if (size_ - offset_ < 8) return false;
    const std::uint8_t* header = data_ + offset_;
    const std::uint64_t announced = Le32(header + 4);
    const std::size_t remaining = size_ - offset_ - 8;
    chunk->id = header;
    chunk->body = header + 8;
    chunk->whole = announced <= remaining;
    chunk->length = chunk->whole ? static_cast<std::size_t>(announced) : remaining;
    const std::uint64_t next = std::uint64_t(offset_) + 8 + announced + (announced & 1);
    offset_ = next < size_ ? static_cast<std::size_t>(next) : size_;
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

// A "LIST" chunk's type, when it has one.
bool ListOf(const Chunk& c, const char* type) { return Is(c.id, "LIST") && c.length >= 4 && Is(c.body, type); }

AviStream ReadStreamList(const std::uint8_t* data, std::size_t size) {
  AviStream stream;
  ChunkReader chunks(data, size);
  Chunk c;
  while (chunks.Next(&c)) {
    if (Is(c.id, "strh") && c.length >= 8) {
      stream.type = Le32(c.body);
      stream.handler = Le32(c.body + 4);
    } else if (Is(c.id, "strf")) {
      if (stream.type == Tag("vids") && c.length >= 20) {
        stream.bitCount = Le16(c.body + 14);
        stream.compression = Le32(c.body + 16);
        stream.hasFormat = true;
      } else if (stream.type == Tag("auds") && c.length >= 2) {
        stream.formatTag = Le16(c.body);
        stream.hasFormat = true;
      }
    }
  }
  return stream;
}

}  // namespace

AviLayout ReadAviLayout(const std::uint8_t* data, std::size_t size) {
  AviLayout layout;
  if (data == nullptr || size < 12 || !Is(data, "RIFF") || !Is(data + 8, "AVI ")) return layout;
  layout.isAvi = true;
  ChunkReader top(data + 12, size - 12);
  Chunk c;
  while (top.Next(&c)) {
    if (ListOf(c, "hdrl") && !layout.headers) {
      layout.headers = true;
      layout.headersWhole = c.whole;
      ChunkReader headers(c.body + 4, c.length - 4);
      Chunk h;
      while (headers.Next(&h)) {
        if (ListOf(h, "strl")) layout.streams.push_back(ReadStreamList(h.body + 4, h.length - 4));
      }
    } else if (ListOf(c, "movi")) {
      layout.movieData = true;
      break;
    }
  }
  return layout;
}
