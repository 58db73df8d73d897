/*
 * Writes entries through the event log's functions into a temporary folder and checks the XML file
 * they leave. Exact text is compared for the first entry; for many entries, from several threads
 * or across a file change, xmllint judges the form and counts the entries.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "general/os/tests/os_test_helpers.h"
#include "general/util/engine_event_log.h"

namespace {

class EventLog : public testing::Test {
 protected:
  // The environment variable holds for the whole process, so TearDown removes it before folder_ is
  // destroyed and later tests do not inherit the path.
  void SetUp() override {
    setenv("KR4_LOG_DIR", folder_.Path().c_str(), 1);
    ostest::UseConfig(folder_, "log.output=stdout\nlog.fulldate=false\n");
  }
  void TearDown() override { unsetenv("KR4_LOG_DIR"); }
  std::string Log() const { return folder_.File("mabLog.xml"); }
  // xmllint's verdict: its output, and the exit status in *status.
  std::string Lint(const std::string& args, const std::string& file, int* status) const {
    std::string out = ostest::RunCommand("xmllint " + args + " '" + file + "' 2>&1", status);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  ostest::TempFolder folder_;
};

TEST_F(EventLog, FirstEntryCreatesTheWholeFile) {
  testing::internal::CaptureStdout();
  MAB_EventLogWarning("MAB_Engine.cpp", 7, "Start", "say \"%s\"", "hi");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MAB_Engine.cpp(7) : [warning:Start] say \"hi\"\n");
  std::string text = ostest::ReadText(Log());
  const std::string head =
      "<?xml version=\"1.0\"?>\n<?xml-stylesheet type=\"text/xsl\" "
      "href=\"logs.xsl\"?>\n\n<logList>\n"
      "<log severity=\"Warning\" date=\"";
  ASSERT_EQ(text.substr(0, head.size()), head);
  // Double quotes in the message reach the console as they are but become single quotes in the
  // file, where double quotes delimit the attribute.
  const std::string tail =
      "\" category=\"Start\" additional_information=\"say 'hi'\" />\n</logList>\n";
  ASSERT_GE(text.size(), head.size() + tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text.size() - head.size() - tail.size(), 19u);  // yyyy/mm/dd hh:mm:ss
}

TEST_F(EventLog, MessagesAreCutTo255Characters) {
  MAB_EventLogInfo("c", "%s", std::string(300, 'x').c_str());
  std::string text = ostest::ReadText(Log());
  // The quotes on both sides make this match exactly 255 characters; a longer or shorter run would
  // fail.
  EXPECT_NE(text.find("\"" + std::string(255, 'x') + "\""), std::string::npos);
}

TEST_F(EventLog, EightThreadsKeepTheFileXml) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 15; ++i) {
        // The three kinds of call take turns, with markup characters in category and message, so
        // both escaping and locking are put to the test.
        if (i % 3 == 0) MAB_EventLogInfo("<&>", "thread %d entry %d \"quoted\" <&>", t, i);
        if (i % 3 == 1) MAB_EventLogWarning("f.cpp", i, "a&b", "thread %d entry %d <tag>", t, i);
        if (i % 3 == 2)
          MAB_EventLogAdd("x", MAB_EVENT_ERROR, "thread %d entry %d & \"more\"", t, i);
      }
    });
  }
  testing::internal::CaptureStdout();
  for (std::thread& thread : threads) thread.join();
  testing::internal::GetCapturedStdout();
  int status;
  std::string out = Lint("--noout", Log(), &status);
  EXPECT_EQ(status, 0) << out;
  // 8 threads with 15 entries each.
  EXPECT_EQ(Lint("--xpath 'count(/logList/log)'", Log(), &status), "120");
  // Whichever thread comes first, its first entry has i = 0 and so the category <&>, which xmllint
  // prints unescaped.
  EXPECT_EQ(Lint("--xpath 'string(/logList/log[1]/@category)'", Log(), &status), "<&>");
}

TEST_F(EventLog, PastTwentyThousandBytesTheFileMovesToOld) {
  int entries = 0;
  while (!std::filesystem::exists(Log() + ".old")) {
    MAB_EventLogInfo("c", "%s", std::string(200, 'y').c_str());
    // Stops the loop if the file never moves; entries of over 200 characters pass 20000 bytes well
    // before 200 of them.
    ASSERT_LT(++entries, 200);
  }
  EXPECT_GT(std::filesystem::file_size(Log() + ".old"), 20000u);
  int status;
  // The entry that brings about the move goes into the new file, so the old one holds all entries
  // but the last.
  EXPECT_EQ(Lint("--xpath 'count(/logList/log)'", Log(), &status), "1");
  Lint("--noout", Log() + ".old", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Lint("--xpath 'count(/logList/log)'", Log() + ".old", &status),
            std::to_string(entries - 1));
}

}  // namespace
