// The wide file API: UTF-16 paths, refusals, 64-bit sizes, reads and handle checks.
#include <windows.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A fresh temporary folder, removed with its files afterwards.
class WinFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp needs the six trailing X characters and overwrites them in place, hence the mutable
    // buffer.
    std::string pattern = ::testing::TempDir() + "winfileXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    // Set only once the folder exists; if creation fails, the cleanup gets an empty name and
    // removes nothing.
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Writes bytes to dir/name (name in UTF-8) and returns the path as UTF-8.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before a test opens the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // UTF-8 (ASCII only) folder path + UTF-16 name.
  std::u16string Wide(const std::u16string& name) const {
    return std::u16string(dir_.begin(), dir_.end()) + u"/" + name;
  }
  std::u16string Wide(const std::string& ascii) const {
    return Wide(std::u16string(ascii.begin(), ascii.end()));
  }

  std::string dir_;
};

// An access of 0 asks for a handle that can be queried but not read.
HANDLE OpenRead(const std::u16string& path, DWORD access = GENERIC_READ) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(WinFileTest, ReadsAFileWithANonAsciiNameWholeThenReportsEnd) {
  // "é" (2-byte UTF-8), "€" (3-byte) and U+1F3AC (a surrogate pair, 4-byte UTF-8).
  Write("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC.bin", "hello world");
  const std::u16string name = u"\u00E9\u20AC\U0001F3AC.bin";
  HANDLE h = OpenRead(Wide(name));
  ASSERT_NE(INVALID_HANDLE_VALUE, h);

  // Starts non-zero so that the zero below proves the call wrote the high half.
  DWORD high = 77;
  EXPECT_EQ(11u, GetFileSize(h, &high));
  EXPECT_EQ(0u, high);
  char buf[32] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(h, buf, 5, &got, nullptr));
  EXPECT_EQ(5u, got);
  // The first read moved the position to 5, so 11 - 5 = 6 bytes remain. A short read is still a
  // success, and the next one, at the end, succeeds with a count of 0.
  ASSERT_TRUE(ReadFile(h, buf + 5, 20, &got, nullptr));  // asks beyond the end
  EXPECT_EQ(6u, got);
  // The buffer was zeroed, so the byte after the 11 read ends the string.
  EXPECT_EQ(std::string("hello world"), std::string(buf));
  ASSERT_TRUE(ReadFile(h, buf, 20, &got, nullptr));
  EXPECT_EQ(0u, got);
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(WinFileTest, RefusesPathsThatAreNotValidUtf16OrNotThere) {
  Write("a", "x");
  struct Case {
    const char* what;
    std::u16string path;
    DWORD error;
  };
  // This file exists, so the appended surrogate is the only thing wrong with the first case, and
  // the disposition or access is the only thing wrong with the last two checks.
  const std::u16string good = Wide("a");
  const std::vector<Case> cases = {
      {"lone high surrogate at the end", good + u'\xD800', ERROR_INVALID_NAME},
      {"high surrogate then a letter", Wide(std::u16string{u'\xD83C', u'a'}), ERROR_INVALID_NAME},
      {"lone low surrogate", Wide(std::u16string{u'\xDF00'}), ERROR_INVALID_NAME},
      {"missing file", Wide("nothing"), ERROR_FILE_NOT_FOUND},
      {"empty path", u"", ERROR_PATH_NOT_FOUND},
      {"the folder itself", Wide(""), ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case so that an error left by the previous one can't satisfy the check.
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenRead(c.path));
    EXPECT_EQ(c.error, GetLastError());
    // Asking for no access doesn't get past any of these refusals.
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenRead(c.path, 0));
  }
  EXPECT_EQ(INVALID_HANDLE_VALUE,
            CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  // Only opening an existing file is accepted; a disposition that would create or truncate is
  // refused.
  EXPECT_EQ(INVALID_HANDLE_VALUE,
            CreateFileW(good.c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  EXPECT_EQ(INVALID_HANDLE_VALUE, OpenRead(good, GENERIC_READ | GENERIC_WRITE));
}

TEST_F(WinFileTest, DirectoryIsRefusedForQueriesToo) {
  ::mkdir((dir_ + "/sub").c_str(), 0755);
  // This path has no trailing slash, unlike the folder case in the refusal table, so the directory
  // itself has to be recognised.
  EXPECT_EQ(INVALID_HANDLE_VALUE, OpenRead(Wide("sub")));
  EXPECT_EQ(INVALID_HANDLE_VALUE, OpenRead(Wide("sub"), 0));
}

TEST_F(WinFileTest, AccessZeroAnswersSizeOfAnUnreadableFileButDoesNotRead) {
  const std::string path = Write("locked", std::string(1234, 'z'));
  ASSERT_EQ(0, ::chmod(path.c_str(), 0));
  if (::geteuid() != 0) {  // root reads everything
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenRead(Wide("locked")));
  }

  // The size comes from the file's metadata, which needs no read permission on the file, so mode 0
  // doesn't stop this open.
  HANDLE h = OpenRead(Wide("locked"), 0);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(1234, size.QuadPart);
  char c;
  // Starts at 99 so that the 0 below shows a failed read resets the count.
  DWORD got = 99;
  EXPECT_FALSE(ReadFile(h, &c, 1, &got, nullptr));
  EXPECT_EQ(0u, got);
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(WinFileTest, SizesBeyondFourGibibytesAreReportedIn64Bits) {
  const std::string path = dir_ + "/big";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(0, ::ftruncate(::fileno(f), 0x140000123LL));  // sparse: costs no disk
    std::fclose(f);
  }
  HANDLE h = OpenRead(Wide("big"));
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  DWORD high = 0;
  // 0x140000123 is 1 * 2^32 + 0x40000123, so the low half is returned and the high half is 1.
  EXPECT_EQ(0x40000123u, GetFileSize(h, &high));
  EXPECT_EQ(1u, high);
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(0x140000123LL, size.QuadPart);
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(WinFileTest, BadHandlesAndArgumentsFailWithoutCrashing) {
  Write("f", "abc");
  HANDLE h = OpenRead(Wide("f"));
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  char buf[4];
  DWORD got = 0;
  EXPECT_FALSE(ReadFile(h, nullptr, 3, &got, nullptr));
  EXPECT_FALSE(ReadFile(h, buf, 3, nullptr, nullptr));
  // A null buffer is accepted when no bytes are asked for; the same buffer with a length of 3 is
  // refused above.
  EXPECT_TRUE(ReadFile(h, nullptr, 0, &got, nullptr));
  EXPECT_FALSE(GetFileSizeEx(h, nullptr));
  ASSERT_TRUE(CloseHandle(h));

  int local = 0;
  // The first handle was valid but is now closed, and the last is a non-null address that
  // CreateFileW never returned, so comparing with null and INVALID_HANDLE_VALUE is not enough to
  // pass.
  for (HANDLE bad : {h, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr),
                     static_cast<HANDLE>(&local)}) {
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_FALSE(ReadFile(bad, buf, 3, &got, nullptr));
    LARGE_INTEGER size{};
    EXPECT_FALSE(GetFileSizeEx(bad, &size));
    // INVALID_FILE_SIZE can also be the low half of a real size, so the last error is what settles
    // that the call failed.
    EXPECT_EQ(INVALID_FILE_SIZE, GetFileSize(bad, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  }
}

TEST_F(WinFileTest, FifoOpenDoesNotWaitForAWriter) {
  const std::string path = dir_ + "/fifo";
  ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
  // A plain POSIX open of a FIFO for reading blocks until a writer appears. None ever does here,
  // so a blocking open would hang the test.
  HANDLE h = OpenRead(Wide("fifo"));
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_TRUE(CloseHandle(h));
}

}  // namespace
