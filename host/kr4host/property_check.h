// The values a graph file gives a parameter, checked against the component's
// own parameter before the component reads them: a component trusts values in
// its range, so what the file may hold is decided here.
#pragma once

#include <string>

#include "framework/host_interfaces.h"
#include "framework/parameter_interfaces.h"

// False with the reason in *why ("Current 0 is out of range 1..1000"): a
// numeric attribute that is not a whole number, a Current outside the range of
// an integer or boolean, or not in the list of an enumeration.
bool CheckPropertyValues(IXmlEntry* property, IxParameter* parameter, std::string* why);
// Whether a value of the property ("Text") names the file at path (the graph file itself, which
// the run saves over whatever a component wrote there).
bool NamesFile(IXmlEntry* property, const std::string& path);
