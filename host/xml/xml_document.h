// The state that a configuration store shares with its entries: the document,
// one lock for every access, and the live entries, so that an entry whose
// element is removed (or whose document is replaced) is cut loose instead of
// pointing into freed nodes.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "win32/types.h"

class CXmlEntry;

struct CXmlDocument {
  void Detach(pugi::xml_node removed);  // entries on that element or inside it
  void DetachAll();

  std::recursive_mutex mutex;
  pugi::xml_document document;
  std::set<CXmlEntry*> entries;
};

// Names and texts cross the interfaces as UTF-16 and live in the document as UTF-8.
std::string XmlText(const OLECHAR* text);
// Element names that a saved file can carry.
bool IsXmlName(std::string_view name);
