// The whole-file read over the wide file API: a non-ASCII name, and every file it must refuse
// (empty, 4 GiB or more, missing, a folder, paths that are not valid UTF-16). Linux only: the
// files are made with POSIX calls, and the invalid names follow the stand-in's file API.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "memsource/ReadWholeFile.h"

namespace {

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Makes a sparse file of the given size (costs no disk).
void MakeSparse(const std::string& path, long long bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(0, ::ftruncate(::fileno(f), bytes));
  std::fclose(f);
}

TEST(ReadWholeFile, ReadsAFileWholeUnderANonAsciiName) {
  std::string dir = ::testing::TempDir() + "wholeXXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(dir.data()));
  // "\u00e9\U0001F3AC.bin": one BMP character and one surrogate pair in UTF-16.
  std::ofstream(dir + "/\xC3\xA9\xF0\x9F\x8E\xAC.bin", std::ios::binary) << "abc";
  std::uint32_t size = 77;
  auto three = ReadWholeFile((Wide(dir) + u"/\u00e9\U0001F3AC.bin").c_str(), &size);
  ASSERT_TRUE(three);
  EXPECT_EQ(3u, size);
  EXPECT_EQ('a', three[0]);
  EXPECT_EQ('c', three[2]);
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(ReadWholeFile, FailsCleanlyOnEveryBadFile) {
  std::string dir = ::testing::TempDir() + "wholeXXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(dir.data()));
  std::ofstream(dir + "/empty", std::ios::binary).close();
  ::mkdir((dir + "/folder").c_str(), 0700);
  // Through the low 32 bits alone these would read as 3 bytes and as an empty file.
  MakeSparse(dir + "/huge", 0x100000003LL);
  MakeSparse(dir + "/four_gib", 0x100000000LL);

  struct Case {
    const char* what;
    std::u16string path;
  };
  const std::u16string base = Wide(dir) + u"/";
  const Case cases[] = {
      {"empty file", base + u"empty"},
      {"4 GiB + 3", base + u"huge"},
      {"exactly 4 GiB", base + u"four_gib"},
      {"missing", base + u"missing"},
      {"a folder", base + u"folder"},
      {"empty path", u""},
      {"lone high surrogate", base + std::u16string(1, char16_t(0xD800)) + u"x"},
      {"lone low surrogate", base + std::u16string(1, char16_t(0xDC00))},
      {"high surrogate at the end", base + u"empty" + std::u16string(1, char16_t(0xDBFF))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint32_t size = 77;
    EXPECT_FALSE(ReadWholeFile(c.path.c_str(), &size));
    EXPECT_EQ(0u, size);
  }
  std::uint32_t size = 77;
  EXPECT_FALSE(ReadWholeFile(nullptr, &size));
  EXPECT_EQ(0u, size);
  std::ofstream(dir + "/three", std::ios::binary) << "abc";
  EXPECT_FALSE(ReadWholeFile((base + u"three").c_str(), nullptr));
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
