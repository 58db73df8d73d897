// Microseconds per 720 x 576 frame through the overlay monitor with every overlay on, and
// through the status monitor with each of its effects.
#include <benchmark/benchmark.h>

#include "com/ptr.h"
#include "framework/klm_enums.h"
#include "framework/x_bool.h"
#include "framework/x_enum.h"
#include "framework/x_int.h"
#include "stream_components/overlay_monitor.h"
#include "stream_components/status_monitor.h"
#include "stream_components/tests/monitor_fixture.h"

namespace {

// The parameter object lives on the stack for this one call. The name among the arguments selects
// which of the component's parameters receives the value.
template <class Parameter, class... Args>
void Set(IBaseParameter* parameters, Args... args) {
  Parameter given(nullptr, args...);
  parameters->put_ParameterByName(&given);
}

// An enumeration parameter needs a list of choices, so it gets a list of one: the wanted value
// with a placeholder label.
void SetEnum(IBaseParameter* parameters, const char16_t* name, LONG value) {
  X_ENUM given(nullptr, name, nullptr, value, 0, {{value, u"?"}});
  parameters->put_ParameterByName(&given);
}

// Both pointers refer to the same object, seen through two interfaces. Initialize must succeed
// before Start is tried, and any failed step returns false, on which the callers skip the
// benchmark.
template <class Monitor>
bool Make(Kr4ComPtr<IBaseComponent>& component, Kr4ComPtr<IBaseParameter>& parameters) {
  if (FAILED(Kr4CreateComObject<Monitor>(nullptr, IID_IBaseComponent,
                                         reinterpret_cast<void**>(&component))))
    return false;
  parameters.QueryFrom(component.Get());
  return SUCCEEDED(component->Initialize(nullptr)) && SUCCEEDED(component->Start(0, nullptr));
}

void OverlayEverythingOn(benchmark::State& state) {
  Kr4ComPtr<IBaseComponent> component;
  Kr4ComPtr<IBaseParameter> parameters;
  if (!Make<COverlayMonitor>(component, parameters)) {
    state.SkipWithError("no overlay monitor");
    return;
  }
  // The cast is valid because Make has just created an object of exactly this class.
  static_cast<COverlayMonitor*>(component.Get())->put_LogoOn(1);
  for (const char16_t* name :
       {u"Closed Caption On", u"VITC Time Code On", u"LTC Time Code On", u"Rate Display On"})
    Set<X_BOOL>(parameters.Get(), name, 1, 0);
  SetEnum(parameters.Get(), u"VITC TimeCode Format", 2);
  // Runs before the timing, so the rate display already has packet lengths behind it. The lengths
  // climb from 1000 to 3047, as i stays below 4000. Release gives up the reference from
  // MakeDataPacket once Receive returns.
  for (int i = 0; i < 2048; ++i) {
    CStreamPacket* encoded = MakeDataPacket(0, {});
    encoded->put_ActualDataLength(1000 + i % 4000);
    component->Receive(100, encoded);
    encoded->Release();
  }
  CStreamPacket* frame = MakeBoardFrame(720, 576);
  CStreamPacket* vitc = MakeDataPacket(FID_TIMECODE_VITC_RAW, {1, 2, 3, 4, 5, 0, 1, 0});
  CStreamPacket* caption = MakeDataPacket(FID_CLOSED_CAPTION_RAW, {0x14, 0x2C});
  for (auto _ : state) {
    // The loop at the end of each iteration takes both packets off again and releases the
    // reference handed back with each. Without it the chain would grow with every iteration and
    // later frames would cost more.
    frame->add_ChainedPacket(vitc);
    frame->add_ChainedPacket(caption);
    component->Receive(0, frame);
    IStreamPacket* chained = nullptr;
    while (SUCCEEDED(frame->remove_ChainedPacket(&chained))) chained->Release();
  }
  // Drops the references held since creation; the ones taken by chaining were already released
  // inside the loop.
  frame->Release();
  vitc->Release();
  caption->Release();
  component->UnInitialize(nullptr);
}
BENCHMARK(OverlayEverythingOn)->Unit(benchmark::kMicrosecond);

// Argument: the effect (0 none, 1 blink, 2 fade, 3 running text), opaque or blended.
void StatusLine(benchmark::State& state) {
  Kr4ComPtr<IBaseComponent> component;
  Kr4ComPtr<IBaseParameter> parameters;
  if (!Make<CStatusMonitor>(component, parameters)) {
    state.SkipWithError("no status monitor");
    return;
  }
  SetEnum(parameters.Get(), u"Special Effect", LONG(state.range(0)));
  // The same value goes to text and background: 100 for the opaque runs and 50 for the blended
  // ones.
  const LONG opacity = state.range(1) ? 100 : 50;
  Set<X_INT>(parameters.Get(), u"Text Transparency", nullptr, opacity, 0, 0, 0);
  Set<X_INT>(parameters.Get(), u"Background Transparency", nullptr, opacity, 0, 0, 0);
  CStreamPacket* frame = MakeBoardFrame(720, 576);
  LONGLONG start = 0;
  for (auto _ : state) {
    // Each frame starts where the last one stopped, 400000 later, so the component sees a steadily
    // advancing stream time rather than one repeated moment.
    LONGLONG stop = start + 400000;
    frame->put_Time(&start, &stop);
    component->Receive(0, frame);
    start = stop;
  }
  frame->Release();
  component->UnInitialize(nullptr);
}
// Four effects by two opacities give eight runs; effect 0 is the baseline for the other three.
BENCHMARK(StatusLine)
    ->ArgNames({"effect", "opaque"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
