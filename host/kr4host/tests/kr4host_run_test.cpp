// kr4host runs a source, a pass-through and a sink for two seconds on the
// real-time reference clock: 25 packets a second reach every component. It runs
// alone (RUN_SERIAL), and the source's packets fall mid-period, so the count
// holds unless the machine stalls for more than a period.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/kr4host/tests/kr4host_test_helpers.h"

namespace {

TEST(Kr4hostRun, TwoSecondsAt25PerSecondDeliverFiftyPackets) {
  Kr4hostSandbox sandbox;
  ASSERT_TRUE(sandbox.Ready());
  sandbox.Write("graph.xml",
                "<Graph>\n"
                "  <Component Name='source' ProgID='Kr4Test.Source'>\n"
                "    <Property Name='Packets Per Second' Current='25'/>\n"
                "  </Component>\n"
                "  <Component Name='pass' ProgID='Kr4Test.PassThrough'/>\n"
                "  <Component Name='sink' ProgID='Kr4Test.Sink'/>\n"
                "  <Connection From='source' Output='0' To='pass' Input='0'/>\n"
                "  <Connection From='pass' Output='0' To='sink' Input='0'/>\n"
                "</Graph>\n");
  const CommandResult run = sandbox.Kr4host("run " + sandbox.Path("graph.xml") + " --seconds 2");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const size_t second = run.out.find("kr4host: 1."), ran = run.out.find("kr4host: ran ");
  ASSERT_NE(second, std::string::npos) << run.out;
  ASSERT_NE(ran, std::string::npos) << run.out;
  double seconds = 0;
  int atOne = 0, source = 0, pass = 0, sink = 0;
  ASSERT_EQ(std::sscanf(run.out.c_str() + second, "kr4host: %lf s: source %d,", &seconds, &atOne), 2);
  EXPECT_NEAR(atOne, 25, 2) << run.out;
  ASSERT_EQ(std::sscanf(run.out.c_str() + ran, "kr4host: ran %lf s: source %d, pass %d, sink %d", &seconds, &source,
                        &pass, &sink),
            4)
      << run.out;
  for (int count : {source, pass, sink}) EXPECT_NEAR(count, 50, 1) << run.out;
  const CommandResult saved = sandbox.Run("xmllint --xpath \"string(/Graph/Component[@Name='sink']/Property"
                                          "[@Name='Packets Received']/@Current)\" " + sandbox.Path("graph.xml"));
  EXPECT_NEAR(std::stoi(saved.out), 50, 1);
}

}  // namespace
