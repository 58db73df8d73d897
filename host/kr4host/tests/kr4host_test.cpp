// kr4host against the test components: a graph that ends with its streams, the
// parameter listing, and one clear line and exit code per bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "host/kr4host/tests/kr4host_test_helpers.h"

namespace {

// A graph that ends by itself: 12 packets at 200 a second take about 60 ms, so the tests below run
// it without --seconds. The pass-through is named by CLSID and the others by ProgID, which covers
// both ways to find a class.
const char* const kChain =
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
  // A fatal failure here keeps the test body from running, so the tests may take a ready sandbox
  // for granted.
  void SetUp() override { ASSERT_TRUE(sandbox_.Ready()); }
  Kr4hostSandbox sandbox_;
};

TEST_F(Kr4host, RunsUntilEveryStreamEndsAndSavesTheSettings) {
  sandbox_.Write("chain.xml", kChain);
  const CommandResult run = sandbox_.Kr4host("run " + sandbox_.Path("chain.xml"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The newline after the sink's count is part of the match: nothing may follow the three counts
  // on that line.
  EXPECT_NE(run.out.find("source 12, pass 12, sink 12\n"), std::string::npos) << run.out;
  const CommandResult saved = sandbox_.Run(
      "xmllint --xpath \"string(/Graph/Component[@Name='sink']/Property"
      "[@Name='Packets Received']/@Current)\" " +
      sandbox_.Path("chain.xml"));
  EXPECT_EQ(saved.out, "12\n");
  // kChain says nothing of this value, the second entry in the list of the source's Pattern, so
  // finding it shows that the save writes out the components' own parameters and not only what the
  // graph gave.
  EXPECT_NE(sandbox_.Read("chain.xml").find("<Value Index=\"1\" Text=\"Counter\" />"),
            std::string::npos);
}

// A component's count told in a warning during the run and again at its stop is said once, the
// last, on the console; the run succeeds.
TEST_F(Kr4host, SaysEachComponentsLastWarning) {
  std::string graph = kChain;
  // The search text must match the sink's line in kChain to the letter: if that line changes, find
  // gives npos and replace throws std::out_of_range.
  graph.replace(graph.find("<Component Name='sink' ProgID='Kr4Test.Sink'/>"),
                std::string("<Component Name='sink' ProgID='Kr4Test.Sink'/>").size(),
                "<Component Name='sink' ProgID='Kr4Test.Sink'>"
                "<Property Name='Warn Of Packets' Current='1'/></Component>");
  sandbox_.Write("chain.xml", graph);
  const CommandResult run = sandbox_.Kr4host("run " + sandbox_.Path("chain.xml"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The whole of the error output is compared, so a second warning with an earlier count would
  // fail the test. The 12 is the Packet Count of kChain.
  EXPECT_EQ(run.err,
            "kr4host: " + sandbox_.Path("chain.xml") + ": component 'sink': 12 packets received\n");
}

// A damaged registry file is named with its first damaged line in one message, by kr4host and
// by kr4reg, rather than taken for classes that are not registered.
TEST_F(Kr4host, ADamagedRegistryIsNamedWithItsLine) {
  sandbox_.Write("chain.xml", kChain);
  // The damage is done to a copy of the valid registry that the sandbox starts with, so the
  // expected line numbers are worked out from its text instead of being fixed here.
  const std::string registry = sandbox_.Read("registry");
  const size_t value = registry.find("\n\"") + 1;  // the first value's line
  const size_t line = std::count(registry.begin(), registry.begin() + value, '\n') + 1;
  // The start of the line around the middle of the file: rfind looks back from the middle for a
  // newline, and the line begins just after it.
  const size_t half = registry.rfind('\n', registry.size() / 2) + 1;
  // The first case puts an unreadable value in place of the first one and keeps the rest of the
  // file, so the message must quote that line. The second cuts the file five characters into its
  // middle line, as a write broken off would leave it, and expects that line's number.
  const struct {
    std::string text, says;
  } cases[] = {
      {registry.substr(0, value) + "\"Merit\"=dwurd:zz" +
           registry.substr(registry.find('\n', value)),
       "line " + std::to_string(line) + ": cannot read \"\"Merit\"=dwurd:zz\""},
      {registry.substr(0, half + 5),
       "line " + std::to_string(std::count(registry.begin(), registry.begin() + half, '\n') + 1) +
           ": cannot read"},
  };
  for (const auto& c : cases) {
    sandbox_.Write("registry", c.text);
    const std::string fault = "registry " + sandbox_.Path("registry") + ": " + c.says;
    const CommandResult run = sandbox_.Kr4host("run " + sandbox_.Path("chain.xml"));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // rfind from position 0 can match only at the start, so this asks whether the message begins
    // with the graph's name and then the fault.
    EXPECT_EQ(run.err.rfind("kr4host: " + sandbox_.Path("chain.xml") + ": " + fault, 0), 0u)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // kr4reg has to add its classes to what the registry already holds, so it must stop at the
    // same fault instead of starting a new file.
    const CommandResult reg = sandbox_.Run(std::string(KR4_BIN_DIR) + "/kr4reg " + KR4_LIB_DIR +
                                           "/libkr4host_objects.so");
    EXPECT_EQ(reg.exitCode, 1) << reg.err;
    EXPECT_NE(reg.err.find(": " + fault), std::string::npos) << reg.err;
    // Checked after both programs have run: neither may replace the damaged text, which the user
    // may still want to repair.
    EXPECT_EQ(sandbox_.Read("registry"), c.text) << "the damaged file was written over";
  }
}

// No graph is loaded here, so the values shown are those of a newly made component. The matches
// end in a newline to show that nothing follows, such as an access flag on the source's
// parameters.
TEST_F(Kr4host, ListsParametersWithRangesValuesAndFlags) {
  const CommandResult source = sandbox_.Kr4host("params Kr4Test.Source");
  ASSERT_EQ(source.exitCode, 0) << source.err;
  EXPECT_NE(source.out.find("\"Packets Per Second\" int 25 (default 25) 1/s range 1..1000\n"),
            std::string::npos)
      << source.out;
  EXPECT_NE(source.out.find("\"Pattern\" enum 0 (default 0) list 0=\"Empty\" 1=\"Counter\"\n"),
            std::string::npos);
  EXPECT_NE(source.out.find("\"Mark First Packet\" bool 1 (default 1)\n"), std::string::npos);
  EXPECT_NE(source.out.find("\"Label\" text \"test source\"\n"), std::string::npos);
  // The sink is asked for by CLSID, so params is tested with both forms of a class name. Its
  // counter has the full positive range of a LONG, up to 2147483647, and carries the read-only
  // flag.
  const CommandResult sink = sandbox_.Kr4host("params {6A2F0003-5B1C-4E0A-9A31-7C2D44106E01}");
  EXPECT_NE(
      sink.out.find("\"Packets Received\" int 0 (default 0) range 0..2147483647 [read-only]\n"),
      std::string::npos)
      << sink.out;
}

// A source and a sink, with a Property of the source and connections given.
std::string SourceAndSink(const std::string& property, const std::string& connections) {
  // Both arguments go into the XML as they are, so they must be well formed, and either may be
  // empty. The second stands directly under Graph and can bring further components as well as
  // connections, as kCycle does.
  return "<Graph><Component Name='s' ProgID='Kr4Test.Source'>" + property +
         "</Component><Component Name='k' ProgID='Kr4Test.Sink'/>" + connections + "</Graph>";
}

// The rate is text so that the cases can also pass what is no number. 4294967321 is 2^32 + 25: cut
// to 32 bits it would become 25, a valid rate, so it must be refused as a number and not merely
// checked against the range.
std::string Rate(const std::string& current) {
  return SourceAndSink("<Property Name='Packets Per Second' Current='" + current + "'/>", "");
}

// Nothing checks that the names and stream numbers exist; several cases rely on that to name a
// stream or a component that is not there.
std::string Connection(const char* from, int output, const char* to, int input) {
  return std::string("<Connection From='") + from + "' Output='" + std::to_string(output) +
         "' To='" + to + "' Input='" + std::to_string(input) + "'/>";
}

TEST_F(Kr4host, EachBadInputGivesOneLineAndLeavesTheFile) {
  const std::string graph = sandbox_.Path("g.xml"), folder = sandbox_.Path("folder");
  std::filesystem::create_directory(folder);
  // The common start of the rate messages, up to where the value follows: bare when it is a number
  // out of range, in quotes when it is not a number.
  const std::string kRate =
      "kr4host: GRAPH: component 's': property 'Packets Per Second': Current ";
  // s feeds input 0 of a, a feeds b, and b closes the loop on input 1 of a, so no input has two
  // connections and the cycle is the only fault.
  const std::string kCycle = SourceAndSink(
      "",
      "<Component Name='a' ProgID='Kr4Test.PassThrough'/>"
      "<Component Name='b' ProgID='Kr4Test.PassThrough'/>" +
          Connection("s", 0, "a", 0) + Connection("a", 0, "b", 0) + Connection("b", 0, "a", 1));
  // One row for each bad input. GRAPH and FOLDER in the arguments and the message stand for the
  // sandbox's paths and are filled in by the loop below.
  const struct {
    const char* what;
    std::string file;  // empty: no file written
    const char* arguments;
    // Compared as the beginning of the output. Where the rest is the XML parser's or the system's
    // wording, or the component at which the cycle is found, the text here breaks off before it.
    std::string message;
    // 2 in every row, for input that is refused, as against the 1 that a damaged registry gives.
    int exitCode;
  } cases[] = {
      {"unknown ProgID", "<Graph><Component Name='a' ProgID='No.Such'/></Graph>", "run GRAPH",
       "kr4host: GRAPH: component 'a': unknown ProgID 'No.Such'\n", 2},
      {"unknown parameter",
       "<Graph><Component Name='a' ProgID='Kr4Test.Sink'><Property Name='Volume' "
       "Current='1'/></Component></Graph>",
       "run GRAPH", "kr4host: GRAPH: component 'a' has no parameter 'Volume'\n", 2},
      {"rate 0", Rate("0"), "run GRAPH", kRate + "0 is out of range 1..1000\n", 2},
      {"rate -1", Rate("-1"), "run GRAPH", kRate + "-1 is out of range 1..1000\n", 2},
      {"rate above the range", Rate("1001"), "run GRAPH", kRate + "1001 is out of range 1..1000\n",
       2},
      {"rate not a number", Rate("abc"), "run GRAPH", kRate + "'abc' is not a whole number\n", 2},
      {"rate empty", Rate(""), "run GRAPH", kRate + "'' is not a whole number\n", 2},
      {"rate beyond LONG", Rate("4294967321"), "run GRAPH",
       kRate + "'4294967321' is not a whole number\n", 2},
      {"default not a number", SourceAndSink("<Property Name='Packet Count' Default='1.5'/>", ""),
       "run GRAPH",
       "kr4host: GRAPH: component 's': property 'Packet Count': Default '1.5' is not a whole "
       "number\n",
       2},
      {"boolean 2", SourceAndSink("<Property Name='Mark First Packet' Current='2'/>", ""),
       "run GRAPH",
       "kr4host: GRAPH: component 's': property 'Mark First Packet': Current 2 is out of range "
       "0..1\n",
       2},
      {"list value not listed", SourceAndSink("<Property Name='Pattern' Current='7'/>", ""),
       "run GRAPH",
       "kr4host: GRAPH: component 's': property 'Pattern': Current 7 is not one of 0, 1\n", 2},
      {"missing output", SourceAndSink("", Connection("s", 1, "k", 0)), "run GRAPH",
       "kr4host: GRAPH: the Connection from 's' output 1 to 'k' input 0 names a stream that does "
       "not exist\n",
       2},
      {"missing input", SourceAndSink("", Connection("s", 0, "k", 3)), "run GRAPH",
       "kr4host: GRAPH: the Connection from 's' output 0 to 'k' input 3 names a stream that does "
       "not exist\n",
       2},
      {"connection to itself", SourceAndSink("", Connection("k", 0, "k", 0)), "run GRAPH",
       "kr4host: GRAPH: a Connection from 'k' to itself\n", 2},
      {"cycle", kCycle, "run GRAPH", "kr4host: GRAPH: the connections run in a cycle through '", 2},
      {"two root elements", "<Graph/>\n<!-- a second -->\n<Graph/>\n", "run GRAPH",
       "kr4host: GRAPH:3: malformed XML: a second root element 'Graph'\n", 2},
      {"malformed XML", "<Graph>\n<Component Name='a' ProgID='Kr4Test.Sink'>\n</Graph>\n",
       "run GRAPH", "kr4host: GRAPH:3: malformed XML: ", 2},
      {"not XML",
       "\x7f"
       "ELF\x02\x01",
       "run GRAPH", "kr4host: GRAPH:1: malformed XML: ", 2},
      {"connection to a missing component", SourceAndSink("", Connection("s", 0, "b", 0)),
       "run GRAPH", "kr4host: GRAPH: a Connection names the missing component 'b'\n", 2},
      {"connection without its stream",
       "<Graph><Component Name='a' ProgID='Kr4Test.Source'/><Component Name='b' "
       "ProgID='Kr4Test.Sink'/>"
       "<Connection From='a' Output='0' To='b'/></Graph>",
       "run GRAPH", "kr4host: GRAPH: the Connection at 'b' has no valid Input stream\n", 2},
      {"not a CLSID", "<Graph><Component Name='a' CLSID='{1234}'/></Graph>", "run GRAPH",
       "kr4host: GRAPH: component 'a': '{1234}' is not a CLSID\n", 2},
      {"unregistered CLSID",
       "<Graph><Component Name='a' CLSID='{6A2F0009-5B1C-4E0A-9A31-7C2D44106E01}'/></Graph>",
       "run GRAPH",
       "kr4host: GRAPH: component 'a': class {6A2F0009-5B1C-4E0A-9A31-7C2D44106E01} is not "
       "registered\n",
       2},
      {"wrong root", "<Config/>", "run GRAPH", "kr4host: GRAPH: the root element is not Graph\n",
       2},
      // The graph is saved at the end: an output by its name would be lost under it.
      {"output named like the graph",
       SourceAndSink("<Property Name='Label'><Value Index='0' Text='" + graph + "'/></Property>",
                     Connection("s", 0, "k", 0)),
       "run GRAPH",
       "kr4host: GRAPH: component 's': property 'Label' names the graph file " + graph +
           ", which the run saves over it: name another file\n",
       2},
      {"missing file", "", "run GRAPH.missing", "kr4host: GRAPH.missing: cannot read: No such file",
       2},
      {"a folder", "", "run FOLDER", "kr4host: FOLDER: cannot read: Is a directory\n", 2},
      {"bad seconds", "<Graph/>", "run GRAPH --seconds soon",
       "kr4host: --seconds needs a number of seconds, 0 to 10000000\n", 2},
      {"unknown command", "<Graph/>", "play GRAPH",
       "kr4host: unknown command play: it takes the command run or params, or --help\n", 2},
      {"unknown option", "<Graph/>", "run GRAPH --fast",
       "kr4host: unknown option --fast: run takes --seconds N\n", 2},
      {"params without a component", "", "params", "kr4host: params needs a COMPONENT\n", 2},
      {"unknown component", "<Graph/>", "params No.Such", "kr4host: unknown ProgID 'No.Such'\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A row without a file leaves the g.xml of an earlier row in place; such rows do not name that
    // file in their arguments.
    if (!c.file.empty()) sandbox_.Write("g.xml", c.file);
    std::string arguments = c.arguments, message = c.message;
    for (std::string* text : {&arguments, &message}) {
      // Only the first GRAPH of each text is replaced, so a message that holds the path twice, as
      // for the output named like the graph, has the second one built in.
      if (size_t at = text->find("GRAPH"); at != std::string::npos) text->replace(at, 5, graph);
      if (size_t at = text->find("FOLDER"); at != std::string::npos) text->replace(at, 6, folder);
    }
    const CommandResult result = sandbox_.Kr4host(arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.err.substr(0, message.size()), message) << result.err;
    // What follows the first newline. If there is no newline, npos + 1 wraps to 0 and the whole
    // output is left over, so a message without its line end fails too.
    const std::string after =
        result.err.substr(std::min(result.err.size(), result.err.find('\n') + 1));
    EXPECT_TRUE(after.empty()) << result.err;  // one line
    EXPECT_TRUE(result.out.empty()) << result.out;
    // Rows without a file have nothing to compare.
    if (!c.file.empty()) {
      EXPECT_EQ(sandbox_.Read("g.xml"), c.file);  // nothing written over a bad graph
    }
  }
}

// Indentation that grew with the depth made the saved file, and the next load,
// grow with the square of the nesting: the file saved back stays about its size.
TEST_F(Kr4host, DeeplyNestedSectionsSaveAndLoadInTheirOwnSize) {
  // Each level takes 24 characters, 16 to open and 8 to close, so the file is about 480,000 bytes.
  // A single space of indentation for each level would add some 200 million on the opening lines
  // alone.
  constexpr int kDepth = 20000;
  std::string nested;
  for (int i = 0; i < kDepth; ++i) nested += "<Group Name='g'>";
  for (int i = 0; i < kDepth; ++i) nested += "</Group>";
  const std::string file =
      "<Graph><Component Name='sink' ProgID='Kr4Test.Sink'>" + nested + "</Component></Graph>";
  sandbox_.Write("deep.xml", file);
  // With --seconds 0 the run is little more than a load and a save. Any growth in the first save
  // is in the input of the second.
  for (int run = 0; run < 2; ++run) {  // the second loads what the first saved
    const CommandResult result =
        sandbox_.Kr4host("run " + sandbox_.Path("deep.xml") + " --seconds 0");
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }
  const std::string saved = sandbox_.Read("deep.xml");
  // Twice the size, about 960,000 bytes, leaves room for line breaks and the parameters that the
  // save adds, but not for indentation that follows the depth.
  EXPECT_LT(saved.size(), 2 * file.size());
  // Also shows that the groups were kept: a save that dropped them would pass the size limit
  // above.
  EXPECT_GE(std::count(saved.begin(), saved.end(), '\n'), kDepth);  // still one element per line
}

}  // namespace
