// Property-page sessions for tests: a host window, the message pump that lets the page
// paint, and the texts it drew.
#pragma once

#include <string>
#include <vector>

#include "gui/gui.h"

namespace pagetest {

// A visible frameless window at the desktop's corner to hold a page's dialog.
HWND MakeHost();
// Serves the thread's messages (paint included) until none is left.
void Pump();
std::vector<std::string> Texts(const std::vector<Kr4DrawnText>& drawn);

}  // namespace pagetest
