// kr4host's graph loader over any file: refused with a reason, or a graph whose
// connections name components it holds.
#include <string>

#include "framework/scoped_bstr.h"
#include "host/kr4host/graph_file.h"
#include "tests/fuzz/fuzz_xml.h"

FuzzSeeds MakeFuzzSeeds() { return XmlSeeds(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Kr4ComPtr<IXmlStorage> storage = LoadFuzzXml(data, size);
  // LoadFuzzXml has already checked that a refusal carries a reason, so null simply ends the
  // input.
  if (!storage) return 0;
  Kr4ComPtr<IXmlEntry> root;
  const CScopedBstr rootName(u"Graph");
  // A document without a Graph entry never reaches ReadGraph and is no failure.
  if (storage->get_ChildEntry(rootName, &root) != S_OK) return 0;
  Graph graph;
  std::string error;
  if (!ReadGraph(root.Get(), &graph, &error)) {
    FuzzCheck(!error.empty(), "a refused graph has a reason");
    return 0;
  }
  // The ends are indexes into the component list, so with two components only 0 and 1 pass, and
  // with none a single connection fails.
  for (const GraphConnection& connection : graph.connections)
    FuzzCheck(connection.from < graph.components.size() &&
                  connection.to < graph.components.size() && connection.output >= 0 &&
                  connection.input >= 0,
              "a connection joins streams of the graph's components");
  return 0;
}
