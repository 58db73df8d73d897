#include "host/kr4host/graph_file.h"

#include "host/kr4host/xml_walk.h"
#include "win32/strings.h"

namespace {

bool FindComponent(const Graph &graph, const std::string &name, size_t *index) {
  for (size_t i = 0; i < graph.components.size(); ++i)
    if (graph.components[i].name == name) {
      *index = i;
      return true;
    }
  return false;
}

bool ReadComponent(IXmlEntry *entry, Graph *graph, std::string *error) {
  GraphComponent component;
  component.section = entry;
  if (!ReadText(entry, u"Name", &component.name) || component.name.empty()) {
    *error = "a Component without a Name";
    return false;
  }
  size_t existing = 0;
  if (FindComponent(*graph, component.name, &existing)) {
    *error = "two components named '" + component.name + "'";
    return false;
  }
  std::string progId, clsid;
  const bool hasProgId = ReadText(entry, u"ProgID", &progId), hasClsid = ReadText(entry, u"CLSID", &clsid);
  if (hasProgId == hasClsid) {
    *error = "component '" + component.name + "' needs one of ProgID and CLSID";
    return false;
  }
  component.classText = hasProgId ? progId : clsid;
  std::string branch;
  if (ReadText(entry, u"Branch", &branch)) component.branch = Kr4Utf8ToUtf16(branch);
  graph->components.push_back(std::move(component));
  return true;
}

bool ReadEnd(IXmlEntry *entry, const Graph &graph, const OLECHAR *componentAttribute, const OLECHAR *streamAttribute,
             size_t *component, LONG *stream, std::string *error) {
  std::string name;
  if (!ReadText(entry, componentAttribute, &name)) {
    *error = "a Connection without " + Kr4Utf16ToUtf8(componentAttribute);
    return false;
  }
  if (!FindComponent(graph, name, component)) {
    *error = "a Connection names the missing component '" + name + "'";
    return false;
  }
  if (!ReadNumber(entry, streamAttribute, stream) || *stream < 0) {
    *error = "the Connection at '" + name + "' has no valid " + Kr4Utf16ToUtf8(streamAttribute) + " stream";
    return false;
  }
  return true;
}

bool ReadConnection(IXmlEntry *entry, Graph *graph, std::string *error) {
  GraphConnection connection;
  if (!ReadEnd(entry, *graph, u"From", u"Output", &connection.from, &connection.output, error) ||
      !ReadEnd(entry, *graph, u"To", u"Input", &connection.to, &connection.input, error))
    return false;
  graph->connections.push_back(connection);
  return true;
}

template <class Reader>
bool ReadAll(IXmlEntry *root, const OLECHAR *element, Graph *graph, std::string *error, Reader reader) {
  Kr4ComPtr<IXmlEntry> entry;
  for (entry.Attach(FirstChild(root, element)); entry; entry.Attach(NextSibling(entry.Get(), element)))
    if (!reader(entry.Get(), graph, error)) return false;
  return true;
}

}  // namespace

bool ReadGraph(IXmlEntry *root, Graph *graph, std::string *error) {
  if (!ReadAll(root, u"Component", graph, error, ReadComponent)) return false;
  if (graph->components.empty()) {
    *error = "the graph names no Component";
    return false;
  }
  return ReadAll(root, u"Connection", graph, error, ReadConnection);
}
