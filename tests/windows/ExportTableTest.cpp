// The loaded DLL's export directory as the engine's loader reads it: exactly the names of the
// Linux library's symbol table (src/plugin/exports.map: the 48 exports, the three engine entry
// points and the two extensions), undecorated, each one a function that GetProcAddress finds.
// (The Linux test reads the same list with nm.)
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// The names in the "global:" part of the version script.
std::set<std::string> NamesOfExportsMap() {
  std::ifstream in(std::string(FW_SOURCE_DIR) + "/src/plugin/exports.map");
  std::set<std::string> names;
  std::string line;
  bool global = false;
  while (std::getline(in, line)) {
    if (line.find("global:") != std::string::npos) { global = true; continue; }
    if (line.find("local:") != std::string::npos) break;
    if (!global) continue;
    std::istringstream words(line);
    std::string name;
    if (words >> name && name.back() == ';') names.insert(name.substr(0, name.size() - 1));
  }
  return names;
}

std::wstring Wide(const char* ascii) { return std::wstring(ascii, ascii + std::char_traits<char>::length(ascii)); }

TEST(WindowsExportTable, HoldsExactlyTheLinuxLibrarysNamesUndecorated) {
  const std::set<std::string> expected = NamesOfExportsMap();
  ASSERT_EQ(expected.size(), 53u) << "48 exports, the three engine entry points and the two extensions";
  EXPECT_EQ(expected.count("GetLastErrorMessage"), 1u);
  EXPECT_EQ(expected.count("SetLogFile"), 1u);

  HMODULE module = LoadLibraryW(Wide(FW_LIBRARY_PATH).c_str());
  ASSERT_NE(module, nullptr) << FW_LIBRARY_PATH;
  const auto* base = reinterpret_cast<const BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  ASSERT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(dir.VirtualAddress, 0u);
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);

  std::set<std::string> found;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    const std::string name = reinterpret_cast<const char*>(base + nameRvas[i]);
    found.insert(name);
    SCOPED_TRACE(name);
    EXPECT_EQ(name.find_first_of("@?"), std::string::npos) << "decorated";
    EXPECT_NE(GetProcAddress(module, name.c_str()), nullptr);
  }
  EXPECT_EQ(exports->NumberOfFunctions, exports->NumberOfNames) << "exports by ordinal only";
  EXPECT_EQ(found, expected);
  FreeLibrary(module);
}

}  // namespace
