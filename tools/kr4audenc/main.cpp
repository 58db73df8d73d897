// kr4audenc: transcodes a PCM WAV file to MPEG audio Layer I or II, AC-3 or PCM WAV.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio_codecs/audio_transcoder.h"
#include "media_files/wav.h"
#include "options.h"
#include "output_setup.h"

namespace {

int Fail(const std::string& message, int code) {
  std::fprintf(stderr, "kr4audenc: %s\n", message.c_str());
  return code;
}

struct Closer {
  void operator()(AudioTranscoder* t) const { AUDIO_Close(t); }
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool WriteWaiting(AudioTranscoder* t, std::FILE* out, uint64_t& written) {
  const uint8_t* data = nullptr;
  int32_t length = 0;
  if (!AUDIO_GetData(t, &data, &length, nullptr)) return false;
  written += static_cast<uint64_t>(length);
  return std::fwrite(data, 1, static_cast<size_t>(length), out) == static_cast<size_t>(length);
}

// Streams the whole input through the transcoder into out.
bool Transcode(media::WavReader& wav, AudioTranscoder* t, std::FILE* out, uint64_t& written) {
  constexpr int kFrames = 4096;
  std::vector<int16_t> samples(static_cast<size_t>(kFrames) * wav.Channels());
  for (int n; (n = wav.Read(samples.data(), kFrames)) > 0;) {
    if (!AUDIO_PutData(t, samples.data(), n * wav.Channels() * 2, kAudioNoTime)) return false;
    if (!WriteWaiting(t, out, written)) return false;
  }
  return AUDIO_Flush(t) && WriteWaiting(t, out, written);
}

}  // namespace

int main(int argc, char** argv) {
  kr4audenc::Options o;
  if (!kr4audenc::ParseOptions(argc, argv, o)) return Fail(kr4audenc::kUsage, 2);
  media::WavReader wav;
  std::string error;
  if (!wav.OpenFile(o.input, error)) return Fail(error, 2);

  std::unique_ptr<AudioTranscoder, Closer> t(AUDIO_Init(1));
  const AudioPcmFormat in{wav.SampleRate(), 16, wav.Channels()};
  if (!t || !AUDIO_SetInputFormat(t.get(), &in, 0)) return Fail("cannot take the input's PCM format", 2);
  if (!kr4audenc::SetOutput(t.get(), o, wav.SampleRate(), wav.Channels()))
    return Fail("unsupported output: check --rate, --bitrate and --mode for this format", 2);
  if (!AUDIO_CloseInit(t.get(), nullptr)) return Fail("cannot set up the transcoder", 2);

  std::unique_ptr<std::FILE, Closer> out(std::fopen(o.output.c_str(), "wb"));
  if (!out) return Fail("cannot write " + o.output, 1);
  const bool pcm = o.format == kr4audenc::Format::kPcm;
  uint8_t header[media::kWavHeaderBytes] = {};
  if (pcm && std::fwrite(header, 1, sizeof header, out.get()) != sizeof header) return Fail("cannot write " + o.output, 1);
  uint64_t written = 0;
  if (!Transcode(wav, t.get(), out.get(), written)) return Fail("cannot encode or write " + o.output, 1);
  if (pcm) {
    const int rate = o.rate ? o.rate : wav.SampleRate();
    media::MakeWavHeader(rate, kr4audenc::OutputChannels(o, wav.Channels()), static_cast<uint32_t>(written), header);
    if (std::fseek(out.get(), 0, SEEK_SET) != 0 || std::fwrite(header, 1, sizeof header, out.get()) != sizeof header)
      return Fail("cannot write " + o.output, 1);
  }
  return 0;
}
