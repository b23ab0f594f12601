/*
 * Checks that the plug-in's name lists, its public headers and its built library agree, and that
 * binding by name fills the tables of function pointers. HeaderNames reads the expected names out
 * of the header text, while ResolverWithout stands in for a library so that absent names can be
 * tried without building one. Other tests open the real library and bind from it. A missing export
 * makes binding fail, whereas a missing extension only leaves its pointer null.
 */
#include "PluginApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace host {
namespace {

// The names declared in the plug-in's public header, in order: those before the marker of its
// extensions, or with `extensions` those after it.
std::vector<std::string> HeaderNames(const std::string& file, bool extensions = false) {
  // A header that cannot be opened reads as empty text and yields no names, which the count check
  // on Framewell.h then reports.
  std::ifstream in(std::string(FW_SOURCE_DIR) + "/src/plugin/" + file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string whole = text.str();
  const std::size_t marker = whole.find("---- Extensions beyond the 48 ----");
  // The npos test is needed because substr throws when it starts at npos. The other branch may
  // pass npos as the length, so a header without the marker is read whole.
  const std::string source = extensions ? (marker == std::string::npos ? std::string() : whole.substr(marker))
                                        : whole.substr(0, marker);
  // [^;] lets a declaration run over several lines but stops the match at its semicolon, so it
  // cannot borrow the name of the next one. Group 1 is the word between FW_CALL and the opening
  // bracket.
  const std::regex declaration(R"(FW_API[^;]*?FW_CALL\s+(\w+)\s*\()");
  std::vector<std::string> names;
  // The iterator refers to both `source` and `declaration`, so both must be named objects that
  // outlive the loop.
  for (auto it = std::sregex_iterator(source.begin(), source.end(), declaration); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

TEST(PluginApiTest, NamesAreExactlyThoseOfThePublicHeaders) {
  const std::vector<std::string> header = HeaderNames("Framewell.h");
  ASSERT_EQ(header.size(), 48u);
  // begin and end come from separate calls, so ExportNames must hand out the same sequence each
  // time.
  std::vector<std::string> ours(ExportNames().begin(), ExportNames().end());
  EXPECT_EQ(ours, header);
  // A set drops duplicates, so a size of 48 shows that no name is repeated.
  EXPECT_EQ(std::set<std::string>(ours.begin(), ours.end()).size(), 48u);

  const std::vector<std::string> unity = HeaderNames("UnityInterfaces.h");
  EXPECT_EQ(std::vector<std::string>(UnityEntryPointNames().begin(), UnityEntryPointNames().end()), unity);

  const std::vector<std::string> extensions = HeaderNames("Framewell.h", true);
  EXPECT_EQ(extensions, (std::vector<std::string>{"GetLastErrorMessage", "SetLogFile"}));
  EXPECT_EQ(std::vector<std::string>(ExtensionNames().begin(), ExtensionNames().end()), extensions);
}

// A resolver that knows every name but `absent`, answering a distinct address per name.
SymbolResolver ResolverWithout(std::set<std::string> absent, std::vector<std::string>* asked = nullptr) {
  // `absent` is copied into the resolver, which outlives this call; `asked` is only a pointer, so
  // the caller's vector must live as long as the resolver is used.
  return [absent, asked](const char* name) -> void* {
    if (asked != nullptr) asked->push_back(name);
    // Static, so the addresses remain valid after the call. The tests only check them against null
    // and never call through them.
    static char anchor[64];
    if (absent.count(name) != 0) return nullptr;
    return anchor + std::hash<std::string>{}(name) % 64;
  };
}

TEST(PluginApiTest, BindingFillsEveryMemberAndAsksForEachNameOnce) {
  std::vector<std::string> asked;
  FramewellApi api;
  std::string error;
  ASSERT_TRUE(BindExports(ResolverWithout({}, &asked), api, error)) << error;
  EXPECT_EQ(asked.size(), 48u);
  // 48 requests with 48 different names mean that each name was asked for exactly once.
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(), 48u);
  // Every member is set: the struct holds nothing but the 48 pointers.
  static_assert(sizeof(FramewellApi) == 48 * sizeof(void*));
  // Views the struct as an array of pointers, which the size check above permits; a member added
  // without a binding changes the size and stops the build.
  const auto* slots = reinterpret_cast<void* const*>(&api);
  for (int i = 0; i < 48; ++i) EXPECT_NE(slots[i], nullptr) << "member " << i;
}

TEST(PluginApiTest, MissingExportsAreNamedInTheError) {
  // The last case lacks two names, so its error must say "2 of the 48" and list both: binding may
  // not stop at the first failure.
  const std::vector<std::set<std::string>> cases = {
      {"GetFramePixels"}, {"Init"}, {"LoadMovie", "UnityRenderEvent"}};
  for (const auto& absent : cases) {
    SCOPED_TRACE(*absent.begin());
    FramewellApi api;
    std::string error;
    EXPECT_FALSE(BindExports(ResolverWithout(absent), api, error));
    EXPECT_NE(error.find(std::to_string(absent.size()) + " of the 48"), std::string::npos) << error;
    // The leading space ties the match to the start of a name, so "Init" is not found in the
    // middle of a longer word.
    for (const std::string& name : absent) EXPECT_NE(error.find(" " + name), std::string::npos) << error;
  }
  FramewellApi api;
  std::string error;
  // A resolver with no function inside must count as one that finds nothing, rather than throw
  // when it is called.
  EXPECT_FALSE(BindExports(SymbolResolver{}, api, error));
  EXPECT_NE(error.find("48 of the 48"), std::string::npos) << error;
}

TEST(PluginApiTest, BindsTheBuiltLibrary) {
  std::string error;
  auto library = PluginLibrary::Open(FW_LIBRARY_PATH, error);
  ASSERT_TRUE(library) << error;
  FramewellApi api;
  // The bound pointers lead into the loaded library, so `library` has to stay alive for as long as
  // `api` is called.
  ASSERT_TRUE(BindExports(library->Resolver(), api, error)) << error;
  UnityEntryPoints unity;
  ASSERT_TRUE(BindUnityEntryPoints(library->Resolver(), unity, error)) << error;
  EXPECT_FLOAT_EQ(api.GetPluginVersion(), 2.64f);
  EXPECT_EQ(library->Symbol("DirectShowPlayer"), nullptr);  // nothing else of ours is exported
}

TEST(PluginApiTest, OpeningSomethingThatIsNoLibraryFailsWithTheReason) {
  std::string error;
  EXPECT_FALSE(PluginLibrary::Open("/nonexistent/libFramewell-x64.so", error));
  EXPECT_NE(error.find("/nonexistent/libFramewell-x64.so"), std::string::npos) << error;
  // This file exists but is no shared library, so the loader's refusal is tested rather than a
  // missing path.
  EXPECT_FALSE(PluginLibrary::Open(std::string(FW_SOURCE_DIR) + "/CMakeLists.txt", error));
  EXPECT_FALSE(error.empty());
}

// The extensions bind when the library has them and stay null when it lacks them (the library
// is still whole); the message is read with the length protocol.
TEST(PluginApiTest, ExtensionsAreBoundWhereTheLibraryHasThem) {
  FramewellExtensions none;
  BindExtensions(ResolverWithout({"GetLastErrorMessage", "SetLogFile"}), none);
  EXPECT_EQ(none.GetLastErrorMessage, nullptr);
  EXPECT_EQ(none.SetLogFile, nullptr);
  // With no function bound, the helper must answer with an empty text instead of calling through
  // null.
  EXPECT_EQ(LastErrorMessage(none, 0), "");

  FramewellExtensions some;
  // Returns the full text length without the terminator, whatever the buffer holds. For handle 7
  // that is 5, so a caller needs 6 bytes; with capacity 4 it would get "why" and still be told 5.
  static const auto fake = [](std::int32_t handle, char* utf8, std::int32_t capacity) -> std::int32_t {
    const std::string text = "why " + std::to_string(handle);
    if (utf8 != nullptr && capacity > 0) {
      // Capacity is known to be above zero here, so taking one off for the terminator cannot wrap
      // around.
      const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(capacity) - 1);
      text.copy(utf8, n);
      utf8[n] = '\0';
    }
    return static_cast<std::int32_t>(text.size());
  };
  // The plus turns the lambda, which captures nothing, into a plain function pointer.
  some.GetLastErrorMessage = +fake;
  EXPECT_EQ(LastErrorMessage(some, 7), "why 7");
}

}  // namespace
}  // namespace host
