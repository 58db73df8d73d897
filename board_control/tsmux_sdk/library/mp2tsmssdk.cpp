// The transport-stream library's entry points. The callbacks are the
// process's; each handle keeps those current when it was made.
#include "board_control/tsmux_sdk/mp2tsmssdk.h"
#include "board_control/tsmux_sdk/ts_multiplexer.h"

namespace {

// Built on first use, so the set exists whichever entry point is called first.
tsmux::Callbacks& Current() {
  static tsmux::Callbacks callbacks;
  return callbacks;
}

}  // namespace

// C linkage keeps the names unmangled and default visibility exports them, because the component
// finds these functions by name through GetProcAddress.
#define KR4_TSMUX_EXPORT extern "C" __attribute__((visibility("default")))

KR4_TSMUX_EXPORT int initsdk(tsmux::HoldCallback hold, tsmux::OutputCallback output,
                             tsmux::ErrorCallback error, tsmux::WarningCallback warning,
                             tsmux::InputCallback input, void*) {
  Current() = {hold, output, error, warning, input};
  return 1;
}

// Null when the record is missing or ReadSettings refuses it; otherwise the caller owns the handle
// and must give it to mux_close once, after its last mux call.
KR4_TSMUX_EXPORT void* mux_sinit(const void* config) {
  if (!config) return nullptr;
  tsmux::Settings settings;
  if (!tsmux::ReadSettings(static_cast<const std::uint8_t*>(config), Current(), settings))
    return nullptr;
  return new tsmux::TsMultiplexer(settings, Current());
}

KR4_TSMUX_EXPORT double mux(void* handle) {
  return handle ? static_cast<tsmux::TsMultiplexer*>(handle)->Step() : tsmux::kFinished;
}

// A null handle is a no-op.
KR4_TSMUX_EXPORT void mux_close(void* handle) { delete static_cast<tsmux::TsMultiplexer*>(handle); }
