// Closing a graph over a memory source while a parser still holds the memory reader, as the
// platform's splitters may (they read from a thread of their own for as long as they live, and
// the platform can release the graph after the wrapper has let go of it): a read after Close
// touches no freed memory and gets no bytes.
#include <gtest/gtest.h>

#include <dshow.h>
#include <streams.h>

#include <string>
#include <vector>

#include "MediaFixtures.h"
#include "graph/DirectShowGraph.h"
#include "memsource/MemReader.h"

namespace {

using fw::media::testing::ReadFileBytes;
using fw::media::testing::ToUtf16;

const std::string kAvi = std::string(FW_FIXTURE_DIR) + "/e2e/solid_per_frame_bgra_64x48_10fps.avi";

class GraphClose : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0); }
  void TearDown() override { CoUninitialize(); }
};

// Param: the file read to memory by the wrapper (true), or the host's block (false).
TEST_P(GraphClose, AReaderHeldPastCloseReadsNothing) {
  const std::vector<std::uint8_t> avi = ReadFileBytes(kAvi);
  ASSERT_FALSE(avi.empty());
  IAsyncReader* held = nullptr;
  {
    DirectShowGraph graph;
    graph.CreateGraph();
    if (GetParam()) {
      const std::u16string path = ToUtf16(kAvi);
      ASSERT_TRUE(graph.OpenFile(path.c_str(), true));
    } else {
      ASSERT_TRUE(graph.OpenMemory(avi.data(), static_cast<std::uint32_t>(avi.size())));
    }
    ASSERT_TRUE(graph.BuildGraph(3, 0, true, false, false, false));
    ASSERT_EQ(graph.memReader->GetPin(0)->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&held)), S_OK);
    BYTE head[4] = {};
    ASSERT_EQ(held->SyncRead(0, 4, head), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 4), "RIFF");
    graph.Close();
  }
  BYTE after[64] = {};
  EXPECT_EQ(held->SyncRead(0, sizeof after, after), S_FALSE);
  LONGLONG total = -1, available = -1;
  EXPECT_EQ(held->Length(&total, &available), S_OK);
  EXPECT_EQ(total, 0);
  held->Release();
}

INSTANTIATE_TEST_SUITE_P(Sources, GraphClose, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "file_read_to_memory" : "host_block");
                         });

}  // namespace
