/*
 * Cuts live entries loose from elements that are going away, and holds the text conversion and
 * name check that the store and its entries share. Nothing here takes the mutex; the callers hold
 * it.
 */
#include "host/xml/xml_document.h"

#include <cctype>

#include "host/xml/xml_entry.h"
#include "win32/strings.h"

namespace {

bool Inside(pugi::xml_node node, pugi::xml_node ancestor) {
  for (; node; node = node.parent())
    if (node == ancestor) return true;
  return false;
}

}  // namespace

// Call this before the element is removed, since the test climbs parent links that must still
// exist.
void CXmlDocument::Detach(pugi::xml_node removed) {
  for (CXmlEntry* entry : entries)
    if (Inside(entry->Node(), removed)) entry->Detach();
}

void CXmlDocument::DetachAll() {
  for (CXmlEntry* entry : entries) entry->Detach();
}

std::string XmlText(const OLECHAR* text) { return text ? Kr4Utf16ToUtf8(text) : std::string(); }

bool IsXmlName(std::string_view name) {
  if (name.empty()) return false;
  const unsigned char first = name[0];
  // Bytes from 0x80 up belong to UTF-8 sequences and pass unchecked; a digit, '-' or '.' may
  // follow but not come first.
  if (!(first >= 0x80 || std::isalpha(first) || first == '_' || first == ':')) return false;
  for (unsigned char c : name)
    if (!(c >= 0x80 || std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.'))
      return false;
  return true;
}
