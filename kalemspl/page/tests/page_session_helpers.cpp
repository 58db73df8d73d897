/*
 * Hosts a property page in a plain window, dispatches its queued messages and copies out the drawn
 * texts in order.
 */
#include "kalemspl/page/tests/page_session_helpers.h"

namespace pagetest {

HWND MakeHost() {
  // Registered once per process, so a failed registration makes each later call return null too.
  static const ATOM atom = [] {
    WNDCLASSA c{};
    c.lpfnWndProc = DefWindowProcA;
    c.lpszClassName = "page test host";
    return RegisterClassA(&c);
  }();
  if (!atom) return 0;
  return CreateWindowExA(0, "page test host", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 280, 0, 0,
                         nullptr, nullptr);
}

void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

std::vector<std::string> Texts(const std::vector<Kr4DrawnText>& drawn) {
  std::vector<std::string> texts;
  for (const Kr4DrawnText& d : drawn) texts.push_back(d.text);
  return texts;
}

}  // namespace pagetest
