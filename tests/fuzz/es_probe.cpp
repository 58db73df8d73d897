// kr4mux's probe of elementary streams: any bytes give no record or a record
// the multiplexer can be given, and the checks for a first whole unit read safely.
#include "tools/kr4mux/es_probe.h"
#include "audio_codecs/tests/mux_test_helpers.h"
#include "tests/fuzz/fuzz_target.h"

FuzzSeeds MakeFuzzSeeds() {
  std::vector<uint8_t> mpeg2 = muxtest::SyntheticVideo(1, 2, 40, false);
  // A sequence extension (profile and level, progressive, 4:2:0, rate extension 1) after the
  // header.
  mpeg2.insert(mpeg2.begin() + 12, {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x03, 0x00, 0x00});
  std::vector<uint8_t> variable = muxtest::SyntheticVideo(1, 3, 40, false);
  variable[8] = variable[9] = 0xFF;  // rate value all ones: an average is taken
  variable[10] |= 0xC0;
  return {muxtest::SyntheticVideo(1, 3, 40, true),
          mpeg2,
          variable,
          muxtest::SyntheticAudio(1),
          {0xFF, 0xF7, 0x94, 0xC0}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> es(data, data + size);
  if (const auto video = kr4mux::ProbeVideo(es)) {
    FuzzCheck(video->frameRate > 0 && (video->videoKind == 1 || video->videoKind == 2),
              "a video record is whole");
    kr4mux::HoldsPicture(es);
  }
  if (const auto audio = kr4mux::ProbeAudio(es)) {
    FuzzCheck(audio->bitRate > 0 && audio->sampleRate > 0 && audio->channels > 0,
              "an audio record is whole");
    kr4mux::HoldsWholeFrame(es, *audio);
  }
  return 0;
}
