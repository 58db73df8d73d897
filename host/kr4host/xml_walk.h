// Small readers over configuration entries for kr4host.
#pragma once

#include <string>

#include "framework/host_interfaces.h"

// The attribute as UTF-8; false when it is missing.
bool ReadText(IXmlEntry* entry, const OLECHAR* attribute, std::string* text);
// A whole decimal number; false when missing or not a number.
bool ReadNumber(IXmlEntry* entry, const OLECHAR* attribute, LONG* value);
// The first child / next sibling of an element name, with a reference, or null.
IXmlEntry* FirstChild(IXmlEntry* parent, const OLECHAR* element);
IXmlEntry* NextSibling(IXmlEntry* entry, const OLECHAR* element);
