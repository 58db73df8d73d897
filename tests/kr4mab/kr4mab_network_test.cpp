// kr4mab on the network: an RTP session that ffmpeg receives from our SDP. Real-time, so
// these run alone.
#include <chrono>
#include <cmath>
#include <thread>

#include "tests/kr4mab/kr4mab_fixture.h"

namespace {

using kr4mabtest::Kr4mab;
using kr4mabtest::kTool;
using kr4mabtest::ToolRun;

// ffmpeg, started first on our SDP, receives nearly every frame and every sound unit the
// MP4 of the same run holds, both starting together.
TEST_F(Kr4mab, RtpSessionReceivedByFfmpegFromOurSdp) {
  MakeLongClips();
  const std::string sdp = Path("out.sdp"), received = Path("received.mkv");
  const std::string common = "--video " + Path("cif.y4m") + " --audio " + Path("tone.wav") +
                             " --rtp 127.0.0.1:7000 --sdp " + sdp;
  // A short run of the same settings writes the SDP that ffmpeg opens before the session.
  ASSERT_EQ(Tool(common + " --seconds 0.2").status, 0);
  // Ten seconds, so that the sound the coder still holds at the stop stays under 2 %.
  const std::string seconds = " --seconds 10";
  const std::string pidFile = Path("ffmpeg.pid");
  int status = 0;
  ostest::RunCommand("(ffmpeg -nostdin -v error -protocol_whitelist file,udp,rtp -i " + sdp +
                         " -map 0:v:0 -map 0:a:0 -c copy -y " + received + " > " +
                         Path("ffmpeg.log") + " 2>&1 & echo $! > " + pidFile + ")",
                     &status);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ToolRun run = Tool(common + seconds + " --mp4 " + Path("same.mp4"));
  EXPECT_EQ(run.status, 0) << run.output;
  // ffmpeg finishes the file after the interrupt: wait for it to end before probing.
  ostest::RunCommand("pid=$(cat " + pidFile +
                         "); kill -INT $pid; while kill -0 $pid 2>/dev/null; do sleep 0.1; done",
                     &status);
  std::istringstream streams(Probe(received,
                                   "-count_frames -show_entries "
                                   "stream=codec_name,start_time,nb_read_frames"));
  std::vector<std::string> fields;
  for (std::string field; std::getline(streams, field, '\n');) {
    std::istringstream parts(field);
    for (std::string part; std::getline(parts, part, ',');) fields.push_back(part);
  }
  ASSERT_EQ(fields.size(), 6u) << ostest::ReadText(Path("ffmpeg.log"));
  EXPECT_EQ(fields[0], "mpeg4");
  EXPECT_GE(std::atoi(fields[2].c_str()), 245);
  EXPECT_EQ(fields[3], "aac");
  EXPECT_GE(std::atoi(fields[5].c_str()), int(10 * 48000 / 1024 * 0.98));
  EXPECT_EQ(fields[5] + "\n", Probe(Path("same.mp4"), "-select_streams a -show_entries stream=nb_frames"));
  EXPECT_LE(std::fabs(std::atof(fields[1].c_str()) - std::atof(fields[4].c_str())), 0.1);
}

// Inside a network namespace of the test's own, with multicast on its loopback, ffprobe
// hears our announcement on the SAP group and opens the streams it describes.
TEST_F(Kr4mab, MulticastSessionIsAnnouncedBySap) {
  MakeLongClips();
  int status = -1;
  ostest::RunCommand("unshare -n true 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "no network namespace can be made here (unshare -n)";
  const std::string script =
      "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && "
      "{ timeout 20 ffprobe -v error -analyzeduration 1000000 -show_entries stream=codec_name -of "
      "csv=p=0 "
      "sap://224.2.127.254 > " +
      Path("sap.txt") + " 2>&1 & } && sleep 0.5 && " + kTool + " --video " + Path("cif.y4m") +
      " --audio " + Path("tone.wav") + " --rtp 224.1.2.3:7000 --seconds 3 && wait";
  const std::string output = ostest::RunCommand("unshare -n sh -c '" + script + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(ostest::ReadText(Path("sap.txt")), "mpeg4\naac\n");
}

}  // namespace
