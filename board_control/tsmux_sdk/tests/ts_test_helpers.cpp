/*
 * Supplies the multiplexer tests with input and reads their output back without using any
 * multiplexer code. MakeStreams has ffmpeg encode the elementary streams; once a test has
 * multiplexed them, PesStarts walks the packets in memory, while CopyOut and PcrGaps run outside
 * tools on the same output saved as a file. The functions share no state beyond the files they
 * name.
 */
#include "board_control/tsmux_sdk/tests/ts_test_helpers.h"

#include <sstream>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "tests/support/test_support.h"

namespace tstest {
namespace {

constexpr std::size_t kPacket = 188;

}  // namespace

Streams MakeStreams(const std::string& folder, const std::string& videoCodec,
                    const std::string& audioCodec, int seconds, int constantKbps) {
  const std::string video = folder + "/in.video", audio = folder + "/in.audio";
  const std::string duration = " -t " + std::to_string(seconds);
  const std::string kbps = std::to_string(constantKbps) + "k";
  // Equal minimum, maximum and average rates hold the encoder to a constant rate; 0 selects the
  // plain average.
  const std::string rate =
      constantKbps ? " -b:v " + kbps + " -minrate " + kbps + " -maxrate " + kbps + " -bufsize 1835k"
                   : " -b:v 4000k";
  // B pictures make decoding order differ from display order, so the two time stamps differ as
  // well.
  testsupport::MadeByFfmpeg("-f lavfi -i testsrc=size=720x576:rate=25" + duration + " -c:v " +
                                videoCodec + rate + " -bf 2 -g 12 -f " + videoCodec,
                            video);
  testsupport::MadeByFfmpeg("-f lavfi -i sine=frequency=1000:sample_rate=48000" + duration +
                                " -ac 2 -c:a " + audioCodec + " -b:a 192k -f " + audioCodec,
                            audio);
  return {audio_test::ReadFile(video), audio_test::ReadFile(audio)};
}

std::vector<PesStart> PesStarts(const std::vector<std::uint8_t>& ts, std::uint16_t pid) {
  std::vector<PesStart> starts;
  for (std::size_t at = 0; at + kPacket <= ts.size(); at += kPacket) {
    const std::uint8_t* p = ts.data() + at;
    // Packets without payload, such as those carrying only a PCR, are skipped.
    if (((p[1] & 0x1F) << 8 | p[2]) != pid || !(p[3] & 0x10)) continue;
    // An adaptation field takes its length byte plus p[4] bytes: with p[4] = 7 the payload starts
    // at 12 and holds 176 bytes.
    const std::size_t payload = p[3] & 0x20 ? 5 + std::size_t(p[4]) : 4;
    // The flag byte follows the three-byte prefix, the stream id and the two length bytes.
    if (p[1] & 0x40) starts.push_back({p[payload + 6], 0});
    // Payload ahead of the first start belongs to no known PES packet and is not counted.
    if (!starts.empty()) starts.back().payloadBytes += kPacket - payload;
  }
  return starts;
}

Streams CopyOut(const std::string& tsPath, const std::string& videoCodec,
                const std::string& audioCodec) {
  const std::string video = tsPath + ".video", audio = tsPath + ".audio";
  audio_test::RunCommand("ffmpeg -v error -y -i " + tsPath + " -map 0:v:0 -c copy -f " +
                         videoCodec + " " + video + " -map 0:a:0 -c copy -f " + audioCodec + " " +
                         audio);
  return {audio_test::ReadFile(video), audio_test::ReadFile(audio)};
}

std::vector<std::int64_t> PcrGaps(const std::string& tsPath) {
  const audio_test::CommandResult report = audio_test::RunCommand("tsreport -timing " + tsPath);
  std::istringstream lines(report.output);
  const std::string mark = ".. PCR";
  std::vector<std::int64_t> gaps;
  std::int64_t last = -1;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(mark);
    if (at == std::string::npos) continue;
    const std::int64_t pcr = std::stoll(line.substr(at + mark.size()));
    // The first PCR only sets last, so n PCRs give n - 1 gaps.
    if (last >= 0) gaps.push_back(pcr - last);
    last = pcr;
  }
  return gaps;
}

}  // namespace tstest
