// The multiplexer's packet input (form 2) through its entry points: a header
// byte picks the multiplex kind and the run length, two more split the rest
// into the video and the audio packets, which are fed in turns while the
// output is drained, then the streams are ended and the output read out.
#include <algorithm>

#include "audio_codecs/stream_multiplexer_api.h"
#include "audio_codecs/tests/mux_test_helpers.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

constexpr int32_t kKinds[] = {kMuxKindSystem, kMuxKindProgram, kMuxKindVcd, kMuxKindSvcd,
                              kMuxKindDvd};
constexpr size_t kHeader = 4;
// Input buffers far below the defaults, yet roomy for inputs of a few kilobytes:
// each run allocates (and the sanitizer fills) them anew.
constexpr int32_t kVideoInput = 0x10000, kAudioInput = 0x4000;

bool Mpeg1Kind(int32_t kind) { return kind == kMuxKindSystem || kind == kMuxKindVcd; }

// Packets of at most 1000 payload bytes without time stamps.
std::vector<uint8_t> Packets(const std::vector<uint8_t>& es, uint8_t id, bool mpeg2) {
  std::vector<uint8_t> out;
  for (size_t at = 0; at < es.size(); at += 1000) {
    const size_t n = std::min<size_t>(1000, es.size() - at);
    const size_t length = n + (mpeg2 ? 3 : 1);
    out.insert(out.end(),
               {0, 0, 1, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    if (mpeg2) out.insert(out.end(), {0x81, 0x00, 0x00});
    else out.push_back(0x0F);
    out.insert(out.end(), es.begin() + at, es.begin() + at + n);
  }
  return out;
}

void Drain(MuxHandle mux) {
  const uint8_t* data = nullptr;
  int32_t length = 0;
  MUX_GetData(mux, &data, &length);
}

}  // namespace

FuzzSeeds MakeFuzzSeeds() {
  const std::vector<uint8_t> video = muxtest::SyntheticVideo(1, 4, 300, true),
                             audio = muxtest::SyntheticAudio(2);
  FuzzSeeds seeds;
  for (uint8_t k = 0; k < std::size(kKinds); ++k) {
    const bool mpeg2 = !Mpeg1Kind(kKinds[k]);
    const std::vector<uint8_t> v = Packets(video, 0xE0, mpeg2), a = Packets(audio, 0xC0, mpeg2);
    std::vector<uint8_t> seed = {k, 199, static_cast<uint8_t>(v.size() >> 8),
                                 static_cast<uint8_t>(v.size())};
    seed.insert(seed.end(), v.begin(), v.end());
    seed.insert(seed.end(), a.begin(), a.end());
    seeds.push_back(std::move(seed));
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  const int32_t kind = kKinds[data[0] % std::size(kKinds)];
  const size_t run = data[1] + size_t{1};
  const size_t videoSize = std::min<size_t>((data[2] << 8) | data[3], size - kHeader);
  const uint8_t* parts[2] = {data + kHeader, data + kHeader + videoSize};
  const size_t sizes[2] = {videoSize, size - kHeader - videoSize};

  MuxHandle mux = MUX_Create(1, 1, 0, 0, kind);
  FuzzCheck(mux != nullptr, "every kind is made");
  const MuxVideoStreamInfo video = muxtest::VideoRecord(Mpeg1Kind(kind) ? 1 : 2, 2);
  const MuxAudioStreamInfo audio =
      kind == kMuxKindVcd    ? muxtest::AudioRecord(32, 44100, 2, 224000, 2)
      : kind == kMuxKindSvcd ? muxtest::AudioRecord(32, 44100, 2, 192000, 2)
                             : muxtest::AudioRecord(32, 48000, 2, 192000, 2);
  FuzzCheck(MUX_AddVideoStream(mux, &video, kVideoInput) == 0 &&
                MUX_AddAudioStream(mux, &audio, kAudioInput) == 1,
            "packet input is taken for both streams");
  bool ok = (kind == kMuxKindVcd ? MUX_StartVcd(mux, 1, true)
                                 : MUX_Start(mux, 0, 0, 0, false, true)) == 2;
  FuzzCheck(ok, "the multiplexer starts");
  for (size_t fed[2] = {0, 0}; ok && (fed[0] < sizes[0] || fed[1] < sizes[1]);) {
    for (int s = 0; ok && s < 2; ++s) {
      const size_t n = std::min(run, sizes[s] - fed[s]);
      if (n == 0) continue;
      ok = MUX_PutData(mux, s, parts[s] + fed[s], static_cast<int32_t>(n));
      fed[s] += n;
      Drain(mux);
    }
  }
  if (ok && MUX_EndStream(mux, 0) && MUX_EndStream(mux, 1) && MUX_EndAll(mux)) {
    for (bool more = true; more;) {
      const uint8_t* out = nullptr;
      int32_t length = MUX_GetOutputSize(mux);
      more = length > 0 ? MUX_ReadOutput(mux, &out, length) : MUX_GetData(mux, &out, &length);
    }
  }
  MUX_Destroy(mux);
  return 0;
}
