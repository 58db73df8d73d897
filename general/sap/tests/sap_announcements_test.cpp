/*
 * Checks the announcement list by feeding it hand-made packets with explicit times in
 * milliseconds, so no test waits or touches a socket. The packets skip parse(), so a deletion's
 * payload is given directly as its "o=" text. The cases cover reading the session id, the changes
 * update() reports and the age at which purge() drops a session.
 */
#include <gtest/gtest.h>

#include <string>

#include "general/sap/internal/sap_announcements.h"

namespace {

// The packet only views sdp. A temporary string therefore lasts just for the full expression,
// which is enough when the result goes straight into update().
sap::Packet heard(uint32_t origin, uint16_t hash, const std::string& sdp, bool deletion = false) {
  sap::Packet p;
  p.origin = origin;
  p.hash = hash;
  p.payload = sdp;
  p.deletion = deletion;
  return p;
}

// The first two texts share session id 42, so one replaces the other; the third has id 43 and
// counts as a separate session.
const std::string kFirst = "v=0\r\no=- 42 1 IN IP4 10.0.0.1\r\ns=one\r\n";
const std::string kSecond = "v=0\r\no=- 42 2 IN IP4 10.0.0.1\r\ns=one again\r\n";
const std::string kOther = "v=0\r\no=- 43 1 IN IP4 10.0.0.1\r\ns=two\r\n";

TEST(SapAnnouncements, SessionIdFollowsTheUserName) {
  EXPECT_EQ(sap::sdpSessionId(kFirst), 42);
  EXPECT_EQ(sap::sdpSessionId("v=0\no=user -7 1\n"), -7);
  EXPECT_FALSE(sap::sdpSessionId("v=0\r\ns=x\r\n"));
  EXPECT_FALSE(sap::sdpSessionId("o=-"));
}

TEST(SapAnnouncements, RefreshReplaceAddAndDelete) {
  sap::AnnouncementList list;
  EXPECT_TRUE(list.update(heard(1, 10, kFirst), 1000));
  EXPECT_FALSE(list.update(heard(1, 10, kFirst), 1400));  // same hash: refreshed
  EXPECT_EQ(list.records()[0].intervalMs, 400u);
  EXPECT_FALSE(list.update(heard(1, 10, kFirst), 1450));  // too close to count as an interval
  EXPECT_EQ(list.records()[0].intervalMs, 400u);
  EXPECT_TRUE(list.update(heard(1, 11, kSecond), 2000));  // new text, same session
  ASSERT_EQ(list.count(), 1u);
  EXPECT_EQ(list.records()[0].hash, 11);
  EXPECT_EQ(list.records()[0].payload, kSecond);
  EXPECT_TRUE(list.update(heard(1, 12, kOther), 2000));   // another session of that origin
  EXPECT_TRUE(list.update(heard(2, 11, kSecond), 2000));  // another origin
  EXPECT_EQ(list.count(), 3u);
  EXPECT_FALSE(list.update(heard(1, 99, "o=x", true), 2100));  // unknown deletion
  // Hash 11 is listed for origins 1 and 2; only the record of origin 1 goes, leaving two of three.
  EXPECT_TRUE(list.update(heard(1, 11, "o=- 42 2", true), 2100));
  EXPECT_EQ(list.count(), 2u);
}

TEST(SapAnnouncements, PurgeDropsWhatWasNotHeardForAnHour) {
  sap::AnnouncementList list;
  list.update(heard(1, 10, kFirst), 0);
  list.update(heard(2, 10, kOther), 1800000);
  // At 3600000 the first session is exactly an hour old and stays; one millisecond later it goes,
  // while the second is only 1800001 ms old.
  EXPECT_FALSE(list.purge(3600000));
  EXPECT_TRUE(list.purge(3600001));
  ASSERT_EQ(list.count(), 1u);
  EXPECT_EQ(list.records()[0].origin, 2u);
}

}  // namespace
