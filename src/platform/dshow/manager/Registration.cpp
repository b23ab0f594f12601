// Puts the filter graph manager and the capture graph builder in the process's class table
// (this module is linked whole-archive so that the registrars are kept).
#include <dshow.h>

#include "platform/dshow/manager/CaptureGraphBuilder.h"
#include "platform/dshow/manager/FilterGraph.h"

namespace fw::dshow {
namespace {

const ComClassRegistrar kFilterGraph{ComClassInfo{CLSID_FilterGraph, "Filter Graph", &CFilterGraph::CreateInstance, 0, {}, {}}};
const ComClassRegistrar kCaptureGraphBuilder{
    ComClassInfo{CLSID_CaptureGraphBuilder2, "Capture Graph Builder", &CCaptureGraphBuilder2::CreateInstance, 0, {}, {}}};

}  // namespace
}  // namespace fw::dshow
