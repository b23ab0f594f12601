// CCaptureGraphBuilder2 (CLSID_CaptureGraphBuilder2): builds chains in a filter graph it is
// given (SetFiltergraph), with the graph's intelligent connect.
//
// RenderStream(no category, major type, source, intermediate or null, sink or null):
//   1. the candidates: the unconnected output pins offering the major type (any type when
//      null) on the source (or the source pin itself), then, depth first along each connected
//      output, on every filter downstream of it;
//   2. for each candidate in that order: connect it to the intermediate's free input, and the
//      intermediate's free output (or the candidate, without one) to the sink's free input,
//      each with IGraphBuilder::Connect (which inserts parsers and decoders); without a sink
//      the last output is rendered (IGraphBuilder::Render);
//   3. a candidate that fails leaves the graph as it was before the call (filters added are
//      removed, connections made are broken) and the next one is tried; except that when the
//      candidate is a byte-stream pin (MEDIATYPE_Stream) and the chain from it was attempted,
//      the parser intelligent connect inserts for it (a splitter) is put back connected to
//      it, with nothing downstream: the parse of the file is sound, and the splitter's other
//      output pins are where a later RenderStream for another major type finds its stream
//      (an AVI file whose video cannot be decoded still renders its audio). A parser that
//      refuses the data is not kept.
// S_OK when a chain was built; E_FAIL when there is no candidate; otherwise the last failure.
// Threads: the caller's; m_lock guards m_graph.
#pragma once

#include <dshow.h>
#include <streams.h>

#include "platform/dshow/manager/GraphUtil.h"

namespace fw::dshow {

class CCaptureGraphBuilder2 final : public CUnknown, public ICaptureGraphBuilder2 {
 public:
  static HRESULT CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // E_POINTER for null; E_UNEXPECTED when a graph is already set.
  STDMETHODIMP SetFiltergraph(IGraphBuilder* pfg) override;
  // E_UNEXPECTED when no graph is set.
  STDMETHODIMP GetFiltergraph(IGraphBuilder** ppfg) override;
  STDMETHODIMP FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf, REFIID riid,
                             void** ppint) override;  // E_NOTIMPL
  // A non-null category: E_INVALIDARG (pin categories are not supported).
  STDMETHODIMP RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource,
                            IBaseFilter* pfCompressor, IBaseFilter* pfRenderer) override;
  // The num-th pin (from 0) of the filter with that direction (and major type, and
  // unconnected when asked); pSource may be a pin, which is then checked itself.
  STDMETHODIMP FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory, const GUID* pType,
                       BOOL fUnconnected, int num, IPin** ppPin) override;

 private:
  CCaptureGraphBuilder2();
  ~CCaptureGraphBuilder2() override;

  // *tried: a connection from `from` was attempted (false when the intermediate or the sink
  // has no free pin).
  HRESULT ConnectChain(IGraphBuilder* graph, IPin* from, IBaseFilter* intermediate, IBaseFilter* sink, bool* tried);

  CCritSec m_lock;
  IGraphBuilder* m_graph = nullptr;  // one reference; with m_lock
};

}  // namespace fw::dshow
