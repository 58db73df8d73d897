// The SAP side that faces the network, on any datagrams: the packet parser, a session
// watcher (with and without a session name) and the listener's announcement list, over
// hours of hearing: nothing reads outside a datagram, and what is parsed lies inside it.
#include <algorithm>
#include <string>

#include "general/sap/internal/sap_announcements.h"
#include "general/sap/internal/sap_packet.h"
#include "general/sap/internal/sap_session_watcher.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

constexpr std::string_view kSdp =
    "v=0\r\no=- 3456789012 1 IN IP4 192.168.1.20\r\ns=kr4\r\nc=IN IP4 224.2.1.1/16\r\n"
    "t=0 0\r\na=tool:kr4\r\nm=video 10444 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n"
    "a=fmtp:96 profile-level-id=1;config=000001B001\r\nm=audio 10446 RTP/AVP 97\r\n"
    "a=rtpmap:97 mpeg4-generic/48000/2\r\n";

// A datagram as our announcer builds it, framed for the input: minutes since the last
// one, then its length in two bytes.
void Frame(std::vector<uint8_t>& input, uint8_t minutes, const sap::Packet& packet) {
  uint8_t datagram[sap::kDatagramSize];
  const size_t size = packet.build(datagram, sizeof datagram);
  input.insert(input.end(), {minutes, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
  input.insert(input.end(), datagram, datagram + size);
}

bool Inside(std::string_view part, const std::vector<uint8_t>& datagram) {
  const auto* begin = reinterpret_cast<const char*>(datagram.data());
  return part.empty() ||
         (part.data() >= begin && part.data() + part.size() <= begin + datagram.size());
}

}  // namespace

FuzzSeeds MakeFuzzSeeds() {
  sap::Packet announce;
  announce.hash = 0x1234;
  announce.origin = 0xC0A80114;
  announce.payload = kSdp;
  sap::Packet changed = announce;
  changed.hash = 0x1235;
  sap::Packet bare = announce;
  bare.payloadType = {};
  sap::Packet deletion = announce;
  deletion.deletion = true;
  std::vector<uint8_t> heard = {0}, named = {1};
  Frame(heard, 0, announce), Frame(heard, 0, announce), Frame(heard, 5, changed);
  Frame(heard, 70, deletion);
  Frame(named, 0, bare), Frame(named, 1, deletion);
  return {heard, named};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  sap::SessionWatcher watcher(data[0] & 1 ? "kr4" : "");
  sap::AnnouncementList list;
  uint64_t now = 0;
  for (size_t at = 1; at + 3 <= size;) {
    now += data[at] * 60000ull;
    const size_t length = std::min<size_t>(
        {(data[at + 1] << 8 | data[at + 2]) % (sap::kDatagramSize + 1), size - at - 3});
    // A copy of its own, so that a read past the datagram is caught.
    const std::vector<uint8_t> datagram(data + at + 3, data + at + 3 + length);
    at += 3 + length;
    watcher.onPacket(datagram.data(), datagram.size());
    sap::Packet packet;
    if (!packet.parse(datagram.data(), datagram.size())) continue;
    FuzzCheck(Inside(packet.payloadType, datagram) && Inside(packet.payload, datagram) &&
                  Inside(packet.content(), datagram),
              "a parsed datagram's parts lie inside it");
    FuzzCheck(Inside(sap::sdpSessionName(packet.content()), datagram), "the session name too");
    sap::sdpSessionId(packet.payload);
    list.update(packet, now);
    list.purge(now);
  }
  watcher.lastPayload();
  return 0;
}
