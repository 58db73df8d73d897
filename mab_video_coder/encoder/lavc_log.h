// libavcodec's own log lines (its coders' reports, "[aac @ 0x...] Qavg: ...") go to the engine's
// debug log rather than to standard error, which stays for the hosts' own messages.
#pragma once

namespace lavc_log {

// Installs the process's libav log callback once; later calls do nothing. Lines above the
// library's log level are dropped, as its own callback would drop them.
void RouteToEngineLog();

}  // namespace lavc_log
