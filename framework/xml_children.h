// Children of a configuration entry named by their "Name" attribute: the
// "Property" elements of parameters and the "Group" sections of sub-components.
#pragma once

#include "framework/host_interfaces.h"

// With a reference, or null when there is none (or no parent).
IXmlEntry* FindNamedChild(IXmlEntry* parent, const OLECHAR* element, const OLECHAR* name);
// Creates the child with its "Name" when there is none; null when that fails.
IXmlEntry* FindOrCreateNamedChild(IXmlEntry* parent, const OLECHAR* element, const OLECHAR* name);
