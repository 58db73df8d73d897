/*
 * Reads an XML tree into a Graph and refuses one that cannot run. All components are read first,
 * which gives each name an index; connections are then resolved to those indexes, and last the
 * whole is tested for cycles. The first fault stops the reading with one line in *error, and the
 * graph may by then be partly filled.
 */
#include "host/kr4host/graph_file.h"

#include <unordered_map>
#include <vector>

#include "host/kr4host/xml_walk.h"
#include "win32/strings.h"

namespace {

// Fills the caller's graph in place. The name index lives only as long as the reading, since
// connections hold indexes afterwards.
class GraphReader {
 public:
  explicit GraphReader(Graph* graph) : graph_(*graph) {}
  bool Read(IXmlEntry* root, std::string* error);

 private:
  bool ReadComponent(IXmlEntry* entry, std::string* error);
  bool ReadEnd(IXmlEntry* entry, const OLECHAR* componentAttribute, const OLECHAR* streamAttribute,
               size_t* component, LONG* stream, std::string* error) const;
  bool ReadConnection(IXmlEntry* entry, std::string* error);
  template <class Reader>
  bool ReadAll(IXmlEntry* root, const OLECHAR* element, std::string* error, Reader reader);

  Graph& graph_;
  std::unordered_map<std::string, size_t> indexes_;  // component names
};

bool GraphReader::ReadComponent(IXmlEntry* entry, std::string* error) {
  GraphComponent component;
  component.section = entry;
  if (!ReadText(entry, u"Name", &component.name) || component.name.empty()) {
    *error = "a Component without a Name";
    return false;
  }
  // The current size is the index this component gets from the push_back below; a return between
  // the two ends the whole reading, so the index and the vector stay in step. A name already
  // present makes emplace insert nothing and report false.
  if (!indexes_.emplace(component.name, graph_.components.size()).second) {
    *error = "two components named '" + component.name + "'";
    return false;
  }
  std::string progId, clsid;
  const bool hasProgId = ReadText(entry, u"ProgID", &progId),
             hasClsid = ReadText(entry, u"CLSID", &clsid);
  // Equal flags mean both attributes or neither, and both cases are refused.
  if (hasProgId == hasClsid) {
    *error = "component '" + component.name + "' needs one of ProgID and CLSID";
    return false;
  }
  component.classText = hasProgId ? progId : clsid;
  std::string branch;
  if (ReadText(entry, u"Branch", &branch)) component.branch = Kr4Utf8ToUtf16(branch);
  graph_.components.push_back(std::move(component));
  return true;
}

// Resolves one end of a connection, a component name and a stream number. Only the sign of the
// number is checked here: whether the component has such a stream is not known from the file.
bool GraphReader::ReadEnd(IXmlEntry* entry, const OLECHAR* componentAttribute,
                          const OLECHAR* streamAttribute, size_t* component, LONG* stream,
                          std::string* error) const {
  std::string name;
  if (!ReadText(entry, componentAttribute, &name)) {
    *error = "a Connection without " + Kr4Utf16ToUtf8(componentAttribute);
    return false;
  }
  const auto found = indexes_.find(name);
  if (found == indexes_.end()) {
    *error = "a Connection names the missing component '" + name + "'";
    return false;
  }
  *component = found->second;
  if (!ReadNumber(entry, streamAttribute, stream) || *stream < 0) {
    *error = "the Connection at '" + name + "' has no valid " + Kr4Utf16ToUtf8(streamAttribute) +
             " stream";
    return false;
  }
  return true;
}

bool GraphReader::ReadConnection(IXmlEntry* entry, std::string* error) {
  GraphConnection connection;
  if (!ReadEnd(entry, u"From", u"Output", &connection.from, &connection.output, error) ||
      !ReadEnd(entry, u"To", u"Input", &connection.to, &connection.input, error))
    return false;
  // A self-connection is also a cycle, but is caught here to get a message of its own.
  if (connection.from == connection.to) {
    *error = "a Connection from '" + graph_.components[connection.from].name + "' to itself";
    return false;
  }
  graph_.connections.push_back(connection);
  return true;
}

// Walks the root's children of one element name and hands each to a member function, stopping at
// the first that fails. The next sibling is fetched from the current entry before Attach replaces
// it.
template <class Reader>
bool GraphReader::ReadAll(IXmlEntry* root, const OLECHAR* element, std::string* error,
                          Reader reader) {
  Kr4ComPtr<IXmlEntry> entry;
  for (entry.Attach(FirstChild(root, element)); entry;
       entry.Attach(NextSibling(entry.Get(), element)))
    if (!(this->*reader)(entry.Get(), error)) return false;
  return true;
}

bool GraphReader::Read(IXmlEntry* root, std::string* error) {
  // Connections look names up in indexes_, so every component must be read before any of them,
  // whatever their order in the file.
  if (!ReadAll(root, u"Component", error, &GraphReader::ReadComponent)) return false;
  if (graph_.components.empty()) {
    *error = "the graph names no Component";
    return false;
  }
  return ReadAll(root, u"Connection", error, &GraphReader::ReadConnection);
}

// A component on a cycle of connections, or false when the graph has none.
// Components are peeled off from the sources (no remaining input); what is
// left lies on a cycle or after one, and walking back along the connections
// from there for as many steps as there are components ends on the cycle.
bool FindCycle(const Graph& graph, size_t* onCycle) {
  const size_t count = graph.components.size();
  // Connections not yet peeled into each component. Two connections between the same pair count
  // twice here and appear twice in `after`, so the count still comes down to 0.
  std::vector<size_t> feeds(count, 0);
  std::vector<std::vector<size_t>> after(count);
  for (const GraphConnection& c : graph.connections) {
    ++feeds[c.to];
    after[c.from].push_back(c.to);
  }
  std::vector<size_t> ready;
  for (size_t i = 0; i < count; ++i)
    if (feeds[i] == 0) ready.push_back(i);
  size_t peeled = 0;
  while (!ready.empty()) {
    const size_t component = ready.back();
    ready.pop_back();
    ++peeled;
    for (size_t next : after[component])
      if (--feeds[next] == 0) ready.push_back(next);
  }
  if (peeled == count) return false;
  // A component left has a count above 0, which only connections from others left can explain, so
  // each gets an entry here; with several, the last connection listed wins.
  std::vector<size_t> back(count);  // of each component left, one left before it
  size_t at = 0;
  for (const GraphConnection& c : graph.connections)
    if (feeds[c.from] != 0 && feeds[c.to] != 0) back[at = c.to] = c.from;
  // Take components 0 to 3 with connections 0-1, 1-2, 2-1 and 2-3. Only 0 is peeled; back[2] is 1,
  // back[1] and back[3] are 2, and the walk starts at 3. Four steps give 2, 1, 2, 1: component 1
  // is on the cycle, while the start, 3, only follows it.
  for (size_t step = 0; step < count; ++step) at = back[at];
  *onCycle = at;
  return true;
}

}  // namespace

bool ReadGraph(IXmlEntry* root, Graph* graph, std::string* error) {
  GraphReader reader(graph);
  if (!reader.Read(root, error)) return false;
  size_t onCycle = 0;
  // Runs only on a fully read graph, whose connection indexes are all valid for its components.
  if (FindCycle(*graph, &onCycle)) {
    *error = "the connections run in a cycle through '" + graph->components[onCycle].name + "'";
    return false;
  }
  return true;
}

std::string UnconnectedComponent(const Graph& graph) {
  // A lone component has nothing to connect to, so it is not reported.
  if (graph.components.size() < 2) return "";
  std::vector<bool> connected(graph.components.size(), false);
  for (const GraphConnection& c : graph.connections) connected[c.from] = connected[c.to] = true;
  for (size_t i = 0; i < connected.size(); ++i)
    if (!connected[i]) return graph.components[i].name;
  return "";
}
