// The registry file: readable text, one block per key, parents before children.
//
//   KR4 registry 1
//   [HKEY_CLASSES_ROOT\CLSID\{...}]
//   @=sz:"Description"                       the key's default value
//   "ThreadingModel"=sz:"Both"
//   "Count"=dword:0000002a
//   "List"=multi:"one","two"
//   "Blob"=hex:01,ff
//   "Odd"=hex(7):61,00                       any type or data without a text form
//
// Quoted text escapes \\ and \" and writes other bytes below 0x20 or 0x7f as \xHH.
// Key names hold no control characters, so block headers need no escapes.
#pragma once

#include <string>
#include <string_view>

#include "registry/internal/registry_tree.h"

namespace kr4::registry {

std::string FormatHive(const Hive& hive);
// Parses text into an empty hive (an empty text is an empty registry); on
// failure error names the line and its fault.
bool ParseHive(std::string_view text, Hive& hive, std::string& error);

}  // namespace kr4::registry
