// kr4host against the test components: a graph that ends with its streams, the
// parameter listing, and one clear line and exit code per bad input.
#include <gtest/gtest.h>

#include "host/kr4host/tests/kr4host_test_helpers.h"

namespace {

const char *const kChain =
    "<Graph>\n"
    "  <Component Name='source' ProgID='Kr4Test.Source'>\n"
    "    <Property Name='Packets Per Second' Current='200'/>\n"
    "    <Property Name='Packet Count' Current='12'/>\n"
    "  </Component>\n"
    "  <Component Name='pass' CLSID='{6A2F0002-5B1C-4E0A-9A31-7C2D44106E01}' Branch='main'/>\n"
    "  <Component Name='sink' ProgID='Kr4Test.Sink'/>\n"
    "  <Connection From='source' Output='0' To='pass' Input='0'/>\n"
    "  <Connection From='pass' Output='0' To='sink' Input='0'/>\n"
    "</Graph>\n";

class Kr4host : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sandbox_.Ready()); }
  Kr4hostSandbox sandbox_;
};

TEST_F(Kr4host, RunsUntilEveryStreamEndsAndSavesTheSettings) {
  sandbox_.Write("chain.xml", kChain);
  const CommandResult run = sandbox_.Kr4host("run " + sandbox_.Path("chain.xml"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("source 12, pass 12, sink 12\n"), std::string::npos) << run.out;
  const CommandResult saved = sandbox_.Run("xmllint --xpath \"string(/Graph/Component[@Name='sink']/Property"
                                           "[@Name='Packets Received']/@Current)\" " + sandbox_.Path("chain.xml"));
  EXPECT_EQ(saved.out, "12\n");
  EXPECT_NE(sandbox_.Read("chain.xml").find("<Value Index=\"1\" Text=\"Counter\" />"), std::string::npos);
}

TEST_F(Kr4host, ListsParametersWithRangesValuesAndFlags) {
  const CommandResult source = sandbox_.Kr4host("params Kr4Test.Source");
  ASSERT_EQ(source.exitCode, 0) << source.err;
  EXPECT_NE(source.out.find("\"Packets Per Second\" int 25 (default 25) 1/s range 1..1000\n"), std::string::npos)
      << source.out;
  EXPECT_NE(source.out.find("\"Pattern\" enum 0 (default 0) list 0=\"Empty\" 1=\"Counter\"\n"), std::string::npos);
  EXPECT_NE(source.out.find("\"Mark First Packet\" bool 1 (default 1)\n"), std::string::npos);
  EXPECT_NE(source.out.find("\"Label\" text \"test source\"\n"), std::string::npos);
  const CommandResult sink = sandbox_.Kr4host("params {6A2F0003-5B1C-4E0A-9A31-7C2D44106E01}");
  EXPECT_NE(sink.out.find("\"Packets Received\" int 0 (default 0) range 0..2147483647 [read-only]\n"),
            std::string::npos)
      << sink.out;
}

TEST_F(Kr4host, EachBadInputGivesOneLineAndLeavesTheFile) {
  const std::string graph = sandbox_.Path("g.xml");
  const struct {
    const char *what, *file, *arguments, *message;
    int exitCode;
  } cases[] = {
      {"unknown ProgID", "<Graph><Component Name='a' ProgID='No.Such'/></Graph>", "run GRAPH",
       "kr4host: GRAPH: component 'a': unknown ProgID 'No.Such'\n", 2},
      {"unknown parameter",
       "<Graph><Component Name='a' ProgID='Kr4Test.Sink'><Property Name='Volume' Current='1'/></Component></Graph>",
       "run GRAPH", "kr4host: GRAPH: component 'a' has no parameter 'Volume'\n", 2},
      {"malformed XML", "<Graph>\n<Component Name='a' ProgID='Kr4Test.Sink'>\n</Graph>\n", "run GRAPH",
       "kr4host: GRAPH:3: malformed XML: ", 2},
      {"connection to a missing component",
       "<Graph><Component Name='a' ProgID='Kr4Test.Source'/>"
       "<Connection From='a' Output='0' To='b' Input='0'/></Graph>",
       "run GRAPH", "kr4host: GRAPH: a Connection names the missing component 'b'\n", 2},
      {"connection without its stream",
       "<Graph><Component Name='a' ProgID='Kr4Test.Source'/><Component Name='b' ProgID='Kr4Test.Sink'/>"
       "<Connection From='a' Output='0' To='b'/></Graph>",
       "run GRAPH", "kr4host: GRAPH: the Connection at 'b' has no valid Input stream\n", 2},
      {"not a CLSID", "<Graph><Component Name='a' CLSID='{1234}'/></Graph>", "run GRAPH",
       "kr4host: GRAPH: component 'a': '{1234}' is not a CLSID\n", 2},
      {"unregistered CLSID", "<Graph><Component Name='a' CLSID='{6A2F0009-5B1C-4E0A-9A31-7C2D44106E01}'/></Graph>",
       "run GRAPH", "kr4host: GRAPH: component 'a': class {6A2F0009-5B1C-4E0A-9A31-7C2D44106E01} is not registered\n",
       2},
      {"wrong root", "<Config/>", "run GRAPH", "kr4host: GRAPH: the root element is not Graph\n", 2},
      {"missing file", nullptr, "run GRAPH.missing", "kr4host: GRAPH.missing: cannot read: No such file", 2},
      {"bad seconds", "<Graph/>", "run GRAPH --seconds soon", "kr4host: --seconds needs a number of seconds\n", 2},
      {"unknown command", "<Graph/>", "play GRAPH", "kr4host: unknown command play\n", 2},
      {"unknown component", "<Graph/>", "params No.Such", "kr4host: unknown ProgID 'No.Such'\n", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.file) sandbox_.Write("g.xml", c.file);
    std::string arguments = c.arguments, message = c.message;
    for (std::string *text : {&arguments, &message}) {
      if (size_t at = text->find("GRAPH"); at != std::string::npos) text->replace(at, 5, graph);
    }
    const CommandResult result = sandbox_.Kr4host(arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.err.substr(0, message.size()), message) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    if (c.file) {
      EXPECT_EQ(sandbox_.Read("g.xml"), c.file);  // nothing written over a bad graph
    }
  }
}

}  // namespace
