// Property-page sessions for tests: the message pump that lets the page paint, and the
// texts it drew (gui_test::MakeWindow gives the host window).
#pragma once

#include <string>
#include <vector>

#include "gui/internal/gui.h"

namespace pagetest {

// Serves the thread's messages (paint included) until none is left.
void Pump();
std::vector<std::string> Texts(const std::vector<Kr4DrawnText>& drawn);

}  // namespace pagetest
