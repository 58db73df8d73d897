/*
 * Empties the calling thread's message queue so that pending paints run, and extracts the strings
 * from recorded draws in their order.
 */
#include "kalemspl/info_page/tests/page_session_helpers.h"

namespace pagetest {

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
