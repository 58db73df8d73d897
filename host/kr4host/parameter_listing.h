// kr4host params: one line per parameter of a component and its sub-components,
// with type, value, default, range or list, and access flags.
#pragma once

#include <string>

// The process exit code: 0, or 2 for an unknown component class.
int ListParameters(const std::string& classText);
