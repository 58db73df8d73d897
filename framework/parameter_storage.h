// How a parameter sits in its component's configuration section: one "Property"
// element named by "Name", with "AccessFlags", "Current", "Default" (integers
// also "Min", "Max") and, for list parameters, "Value" children carrying
// "Index" and "Text". A missing element or attribute leaves the field as it is.
#pragma once

#include "framework/host_interfaces.h"

// With a reference, or null.
IXmlEntry* FindProperty(IXmlEntry* section, BSTR name);
IXmlEntry* FindOrCreateProperty(IXmlEntry* section, BSTR name);

void ReadLongAttribute(IXmlEntry* entry, const OLECHAR* attribute, LONG* field);
void WriteLongAttribute(IXmlEntry* entry, const OLECHAR* attribute, LONG value);

// The current list from the "Value" children: only entries whose "Index" is a
// value of the defaults (every entry when everyIndex), in stored order, with the
// stored texts; a copy of the defaults when there are no children.
SAFEARRAY* LoadValueList(IXmlEntry* property, SAFEARRAY* defaults, bool everyIndex);
// One "Value" child per entry, only when the element has none yet.
void SaveValueList(IXmlEntry* property, SAFEARRAY* list);
// The first entry into the first "Value" child, created when missing.
void SaveFirstValue(IXmlEntry* property, SAFEARRAY* list);
