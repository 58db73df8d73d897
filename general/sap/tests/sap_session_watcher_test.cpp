// Which datagrams a session watcher passes on, and as what.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "general/sap/internal/sap_session_watcher.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One datagram to feed in; the fields are those the watcher's decision depends on.
struct Heard {
  bool deletion;
  uint32_t origin;
  uint16_t hash;
  const char* name;  // null: no "s=" line
};

// Each text has the same "o=" line, so only the header's origin and hash and the session name tell
// datagrams apart. Returns a copy of the bytes, since the packet views the local sdp.
Bytes Datagram(const Heard& h) {
  std::string sdp = "v=0\r\no=- 5 1 IN IP4 10.0.0.1\r\n";
  if (h.name) sdp += std::string("s=") + h.name + "\r\n";
  sap::Packet p;
  p.deletion = h.deletion;
  p.origin = h.origin;
  p.hash = h.hash;
  p.payload = sdp;
  Bytes out(p.size());
  p.build(out.data(), out.size());
  return out;
}

// Writes "A" for each announcement and "D" for each deletion passed on.
struct Log : sap::SessionWatcher {
  using SessionWatcher::SessionWatcher;
  void onAnnounce(const sap::Packet&) override { calls += "A"; }
  void onDelete(const sap::Packet&) override { calls += "D"; }
  std::string calls;
};

// heard is fed in order, because the first accepted datagram fixes the origin for the rest. calls
// is the expected log, one letter per datagram passed on.
struct WatcherCase {
  const char* name;
  const char* watched;
  std::vector<Heard> heard;
  const char* calls;
};

// Also supplies the test names through PrintToStringParamName(), so case names must be unique and
// hold only letters, digits and underscores.
void PrintTo(const WatcherCase& c, std::ostream* os) { *os << c.name; }

class SapSessionWatcher : public testing::TestWithParam<WatcherCase> {};

TEST_P(SapSessionWatcher, PassesOn) {
  Log log(GetParam().watched);
  for (const Heard& h : GetParam().heard) {
    // Held in a variable so that the bytes outlive the call that views them.
    const Bytes d = Datagram(h);
    log.onPacket(d.data(), d.size());
  }
  EXPECT_EQ(log.calls, GetParam().calls);
  // A zero wait only asks whether a datagram was accepted. For an empty log calls[0] is the
  // string's terminating zero, so the expected value is false.
  EXPECT_EQ(log.waitFirst(0), log.calls[0] != 0);
}

// A deletion's content is only its "o=" line and has no session name. It therefore differs from a
// watched name and is logged as D, while a watcher without a name logs it as A. In the origin case
// hash 3 is new, but origin 2 is not the origin fixed by the first datagram, so it is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SapSessionWatcher,
    testing::Values(
        WatcherCase{"AnnouncementWithoutNameIgnored", "", {{false, 1, 1, nullptr}}, ""},
        WatcherCase{"OtherNameIgnoredWhenWatching", "a", {{false, 1, 1, "b"}}, ""},
        WatcherCase{"RepeatIgnoredNewHashPasses",
                    "",
                    {{false, 1, 1, "a"}, {false, 1, 1, "a"}, {false, 1, 2, "a"}},
                    "AA"},
        WatcherCase{"OtherOriginRefused", "", {{false, 1, 1, "a"}, {false, 2, 3, "a"}}, "A"},
        WatcherCase{
            "DeletionReportedWhenWatching", "a", {{false, 1, 1, "a"}, {true, 1, 1, "a"}}, "AD"},
        WatcherCase{"DeletionsAnnouncedWithoutWatching",
                    "",
                    {{false, 1, 1, "a"}, {true, 1, 1, "a"}},
                    "AA"}),
    testing::PrintToStringParamName());

// The first "s=" line wins, a last line needs no line end, and a text without one gives an empty
// name.
TEST(SapSessionName, FirstSLine) {
  EXPECT_EQ(sap::sdpSessionName("v=0\r\ns=one\r\ns=two\r\n"), "one");
  EXPECT_EQ(sap::sdpSessionName("v=0\ns=last"), "last");
  EXPECT_EQ(sap::sdpSessionName("v=0\r\nt=0 0\r\n"), "");
}

}  // namespace
