// Components created through the registry by ProgID or by CLSID ("{...}").
#pragma once

#include <string>

#include "com/ptr.h"
#include "framework/component_interfaces.h"

// False with one line in *error (unknown class, library that does not load...).
bool CreateComponent(const std::string& classText, Kr4ComPtr<IBaseComponent>& component,
                     std::string* error);
