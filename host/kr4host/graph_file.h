// The graph file of kr4host (docs/kr4host-graph.md): a "Graph" root with
// "Component" elements (each is also that component's configuration section)
// and "Connection" elements from an output stream to an input stream.
#pragma once

#include <string>
#include <vector>

#include "com/ptr.h"
#include "framework/host_interfaces.h"

struct GraphComponent {
  std::string name;
  std::string classText;  // a ProgID, or a CLSID in braces
  std::u16string branch;  // empty when the file gives none
  Kr4ComPtr<IXmlEntry> section;
};

struct GraphConnection {
  size_t from = 0, to = 0;  // indexes of components
  LONG output = 0, input = 0;
};

struct Graph {
  std::vector<GraphComponent> components;
  std::vector<GraphConnection> connections;
};

// False with one line in *error when the graph is not well formed.
bool ReadGraph(IXmlEntry* root, Graph* graph, std::string* error);

// In a graph of several components, the first that no connection names, or "": it would take
// part in nothing (a writer left so writes no file).
std::string UnconnectedComponent(const Graph& graph);
