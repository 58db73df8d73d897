// kr4host runs a source, a pass-through and a sink for two seconds on the
// real-time reference clock: 25 packets a second reach every component. It runs
// alone (RUN_SERIAL), and the source's packets fall mid-period, so the count
// holds unless the machine stalls for more than a period.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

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
  ASSERT_EQ(std::sscanf(run.out.c_str() + second, "kr4host: %lf s: source %d,", &seconds, &atOne),
            2);
  EXPECT_NEAR(atOne, 25, 2) << run.out;
  ASSERT_EQ(std::sscanf(run.out.c_str() + ran, "kr4host: ran %lf s: source %d, pass %d, sink %d",
                        &seconds, &source, &pass, &sink),
            4)
      << run.out;
  for (int count : {source, pass, sink}) EXPECT_NEAR(count, 50, 1) << run.out;
  const CommandResult saved = sandbox.Run(
      "xmllint --xpath \"string(/Graph/Component[@Name='sink']/Property"
      "[@Name='Packets Received']/@Current)\" " +
      sandbox.Path("graph.xml"));
  EXPECT_NEAR(std::stoi(saved.out), 50, 1);
}

// kr4host started with its output in files of the sandbox, for a signal.
pid_t StartKr4host(const Kr4hostSandbox& sandbox, const std::string& graph) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, sandbox.Path("out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, sandbox.Path("err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string program = std::string(KR4_BIN_DIR) + "/kr4host";
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("run"),
                  const_cast<char*>(graph.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &files, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

// A graph with no end and no time limit stops on SIGTERM: it reports the
// signal and the packets, and saves the settings; the ctest timeout catches a hang.
TEST(Kr4hostRun, SigtermEndsAnEndlessRunAndSaves) {
  Kr4hostSandbox sandbox;
  ASSERT_TRUE(sandbox.Ready());
  sandbox.Write("endless.xml",
                "<Graph>\n"
                "  <Component Name='source' ProgID='Kr4Test.Source'>\n"
                "    <Property Name='Packets Per Second' Current='1000'/>\n"
                "  </Component>\n"
                "  <Component Name='sink' ProgID='Kr4Test.Sink'/>\n"
                "  <Connection From='source' Output='0' To='sink' Input='0'/>\n"
                "</Graph>\n");
  const pid_t pid = StartKr4host(sandbox, sandbox.Path("endless.xml"));
  ASSERT_GT(pid, 0);
  int status = 0;
  while (sandbox.Read("out").find("kr4host: 1.") == std::string::npos) {  // running for a second
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << sandbox.Read("err");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << sandbox.Read("err");
  const std::string out = sandbox.Read("out");
  EXPECT_NE(out.find("kr4host: stopped by SIGTERM\nkr4host: ran "), std::string::npos) << out;
  EXPECT_NE(sandbox.Read("endless.xml").find("Name=\"Packets Received\""), std::string::npos);
}

}  // namespace
