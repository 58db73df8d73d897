// The file writers at the end of a chain that kr4host runs from a graph file:
// the pattern comes from the component's section, and the packets of the run
// reach the file; the monitors draw into the board's frames before the writer
// that follows them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "registry/tests/temp_registry.h"
#include "stream_components/tests/monitor_fixture.h"

namespace {

// The host's objects, kr4host's test source and the library in a registry of their own.
class HostRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const audio_test::CommandResult registered = audio_test::RunCommand(
        std::string(KR4_BIN_DIR) + "/kr4reg " + KR4_LIB_DIR + "/libkr4host_objects.so " +
        KR4_BIN_DIR + "/libkr4host_test_components.so " + KR4_LIB_DIR + "/libCorvanet.so");
    ASSERT_EQ(registered.exitCode, 0) << registered.output;
  }

  // A source of count packets, each holding its number, feeding writer.
  void WriteGraph(const std::string& writer, const std::string& pattern, int count) {
    std::ofstream(graph_)
        << "<Graph>\n"
           "  <Component Name=\"source\" ProgID=\"Kr4Test.Source\">\n"
           "    <Property Name=\"Packets Per Second\" Current=\"200\"/>\n"
           "    <Property Name=\"Packet Count\" Current=\""
        << count
        << "\"/>\n"
           "    <Property Name=\"Pattern\" Current=\"1\"/>\n"
           "  </Component>\n"
           "  <Component Name=\"writer\" ProgID=\""
        << writer
        << "\">\n"
           "    <Property Name=\"Path\"><Value Index=\"0\" Text=\""
        << pattern
        << "\"/></Property>\n"
           "  </Component>\n"
           "  <Connection From=\"source\" Output=\"0\" To=\"writer\" Input=\"0\"/>\n"
           "</Graph>\n";
  }
  audio_test::CommandResult Kr4host() {
    return audio_test::RunCommand(std::string(KR4_BIN_DIR) + "/kr4host run " + graph_ +
                                  " --seconds 10");
  }
  static std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  TempRegistry registry_;
  audio_test::TempDir dir_;
  const std::string graph_ = dir_.Path("graph.xml");
};

// The packet numbers 0 to count - 1 as the source writes them.
std::string Numbers(int from, int count) {
  std::string bytes;
  for (int32_t n = from; n < from + count; ++n)
    bytes.append(reinterpret_cast<const char*>(&n), sizeof n);
  return bytes;
}

TEST_F(HostRun, MindlessWriterWritesTheWholeRunIntoTheFileItsSectionNames) {
  WriteGraph("Duomarq.MindlessFileWriter", dir_.Path("capture_%0.bin"), 20);
  const audio_test::CommandResult run = Kr4host();
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(Read(dir_.Path("capture_000.bin")), Numbers(0, 20));
  // The section keeps the pattern and gains the name of the file written.
  const std::string saved = Read(graph_);
  EXPECT_THAT(saved, ::testing::HasSubstr(dir_.Path("capture_%0.bin")));
  EXPECT_THAT(saved, ::testing::HasSubstr(dir_.Path("capture_000.bin")));
}

TEST_F(HostRun, IncrementalWriterWritesOneFilePerPacket) {
  WriteGraph("KalemForgeparts.IncrementalFileWriter", dir_.Path("still_%0.bin"), 5);
  const audio_test::CommandResult run = Kr4host();
  ASSERT_EQ(run.exitCode, 0) << run.output;
  for (int n = 0; n < 5; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "still_%03d.bin", n);
    EXPECT_EQ(Read(dir_.Path(name)), Numbers(n, 1)) << name;
  }
}

// A full disk fails the run with the writer's line, whether the write fails at once (a
// file per packet) or only when the file is flushed at the stop (small packets appended).
TEST_F(HostRun, AFullDiskFailsTheRunNamingTheWriter) {
  for (const char* writer :
       {"Duomarq.MindlessFileWriter", "KalemForgeparts.IncrementalFileWriter"}) {
    WriteGraph(writer, "/dev/full", 5);
    const audio_test::CommandResult run = Kr4host();
    EXPECT_EQ(run.exitCode, 1) << writer << ": " << run.output;
    EXPECT_THAT(run.output,
                ::testing::HasSubstr(
                    "kr4host: " + graph_ +
                    ": component 'writer': cannot write /dev/full: No space left on device"))
        << writer;
  }
}

// The simulated board's frames pass the overlay and status monitors, all made by ProgID
// or class identifier, and reach the writer with the time code and status line drawn.
TEST_F(HostRun, MonitorsDrawIntoTheBoardsFramesBeforeTheWriter) {
  const audio_test::CommandResult registered = audio_test::RunCommand(
      std::string(KR4_BIN_DIR) + "/kr4reg " + KR4_LIB_DIR + "/libKR4Control.so");
  ASSERT_EQ(registered.exitCode, 0) << registered.output;
  std::ofstream(graph_)
      << "<Graph>\n"
         "  <Component Name=\"board\" CLSID=\"{9B965030-1E27-42D5-A830-896C115E82E4}\"/>\n"
         "  <Component Name=\"overlay\" ProgID=\"OverlayMonitorProject.OverlayMonitor\">\n"
         "    <Property Name=\"VITC Time Code On\" Current=\"1\"/>\n"
         "  </Component>\n"
         "  <Component Name=\"status\" ProgID=\"StatusMonitorProject.StatusMonitor.1\" "
         "Branch=\"cam\">\n"
         "    <Property Name=\"Text Transparency\" Current=\"100\"/>\n"
         "    <Property Name=\"Background Transparency\" Current=\"100\"/>\n"
         "  </Component>\n"
         "  <Component Name=\"writer\" ProgID=\"Duomarq.MindlessFileWriter\">\n"
         "    <Property Name=\"Path\"><Value Index=\"0\" Text=\""
      << dir_.Path("frames.bin")
      << "\"/></Property>\n"
         "  </Component>\n"
         "  <Connection From=\"board\" Output=\"0\" To=\"overlay\" Input=\"0\"/>\n"
         "  <Connection From=\"board\" Output=\"0\" To=\"status\" Input=\"0\"/>\n"
         "  <Connection From=\"board\" Output=\"0\" To=\"writer\" Input=\"0\"/>\n"
         "</Graph>\n";
  const audio_test::CommandResult run =
      audio_test::RunCommand(std::string(KR4_BIN_DIR) + "/kr4host run " + graph_ + " --seconds 1");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string frames = Read(dir_.Path("frames.bin"));
  const std::size_t frameBytes = 720 * 576 * 2;
  ASSERT_GE(frames.size(), frameBytes);
  ASSERT_EQ(frames.size() % frameBytes, 0u);
  const auto* last =
      reinterpret_cast<const std::uint8_t*>(frames.data() + frames.size() - frameBytes);
  monitor::ResourceBitmap glyphs;
  ASSERT_TRUE(glyphs.Load(monitor::kGlyphsResource));
  EXPECT_EQ(ReadGlyphs(glyphs, last, 720, 16, 16, 20), " cam - Running   00:");
  // The frame's number as its media start, in the first field.
  EXPECT_EQ(ReadGlyphs(glyphs, last, 720, 16, 288 - 32, 7), " 000000");
}

}  // namespace
