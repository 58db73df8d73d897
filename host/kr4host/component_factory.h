// Components created through the registry by ProgID or by CLSID ("{...}").
#pragma once

#include <string>

#include "com/ptr.h"
#include "framework/component_interfaces.h"

// False with one line in *error (unknown class, library that does not load, damaged registry...).
bool CreateComponent(const std::string& classText, Kr4ComPtr<IBaseComponent>& component,
                     std::string* error);
// `why` a class could not be found, unless the registry file itself cannot be used: then the
// registry's own line naming the file (and a damaged file's line).
std::string NotFound(const std::string& why);
