// A filter graph for a test: its builder, control and event interfaces, stopped and released
// when the test ends.
#pragma once

#include <gtest/gtest.h>

#include "com/activation.h"
#include "dshow/dshow.h"

namespace dshowtest {

struct TestGraph {
  // The graph layer's own graph.
  TestGraph() { Take(Kr4CreateFilterGraph(IID_IGraphBuilder, reinterpret_cast<void**>(&builder))); }
  // A graph made through COM, as a host makes it.
  explicit TestGraph(const CLSID& graphClass) {
    Take(CoCreateInstance(graphClass, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                          reinterpret_cast<void**>(&builder)));
  }
  TestGraph(const TestGraph&) = delete;
  TestGraph& operator=(const TestGraph&) = delete;
  ~TestGraph() {
    control->Stop();
    events->Release();
    control->Release();
    builder->Release();
  }
  // Takes the caller's reference: the graph's keeps the filter.
  void Add(IBaseFilter* filter, LPCWSTR name = nullptr) {
    EXPECT_EQ(builder->AddFilter(filter, name), S_OK);
    filter->Release();
  }
  // Runs to completion; the completion's result, with the event code in `code`.
  HRESULT RunToEnd(LONG* code) {
    const HRESULT hr = control->Run();
    if (FAILED(hr)) return hr;
    return events->WaitForCompletion(60000, code);
  }

  IGraphBuilder* builder = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;

 private:
  void Take(HRESULT made) {
    EXPECT_EQ(made, S_OK);
    builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    builder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
  }
};

}  // namespace dshowtest
