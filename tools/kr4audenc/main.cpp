// kr4audenc: transcodes a PCM WAV file to MPEG audio Layer I or II, AC-3 or PCM WAV.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio_codecs/audio_transcoder.h"
#include "audio_codecs/output_file.h"
#include "audio_codecs/wav_file.h"
#include "options.h"
#include "output_setup.h"
#include "wav_header.h"

namespace {

constexpr int kFrames = 4096;

int Fail(const std::string& message, int code) {
  std::fprintf(stderr, "kr4audenc: %s\n", message.c_str());
  return code;
}

struct Closer {
  void operator()(AudioTranscoder* t) const { AUDIO_Close(t); }
};

bool WriteWaiting(AudioTranscoder* t, audio::OutputFile& out, uint64_t& written) {
  const uint8_t* data = nullptr;
  int32_t length = 0;
  if (!AUDIO_GetData(t, &data, &length, nullptr)) return false;
  written += static_cast<uint64_t>(length);
  return out.Write(data, static_cast<size_t>(length));
}

// Streams the input through the transcoder into out, starting with the n frames
// already in samples.
bool Transcode(audio::WavReader& wav, std::vector<int16_t>& samples, int n, AudioTranscoder* t,
               audio::OutputFile& out, uint64_t& written) {
  do {
    if (!AUDIO_PutData(t, samples.data(), n * wav.Channels() * 2, kAudioNoTime)) return false;
    if (!WriteWaiting(t, out, written)) return false;
  } while ((n = wav.Read(samples.data(), kFrames)) > 0);
  return AUDIO_Flush(t) && WriteWaiting(t, out, written);
}

// Puts the final sizes into the WAV header written first as a placeholder.
bool FinishWav(const kr4audenc::Options& o, const audio::WavReader& wav, uint64_t written, audio::OutputFile& out) {
  uint8_t header[kr4audenc::kWavHeaderBytes];
  const int rate = o.rate ? o.rate : wav.SampleRate();
  kr4audenc::MakeWavHeader(rate, kr4audenc::OutputChannels(o, wav.Channels()), static_cast<uint32_t>(written), header);
  return out.Rewind() && out.Write(header, sizeof header);
}

}  // namespace

int main(int argc, char** argv) {
  kr4audenc::Options o;
  if (!kr4audenc::ParseOptions(argc, argv, o)) return Fail(kr4audenc::kUsage, 2);
  audio::WavReader wav;
  std::string error;
  if (!wav.Open(o.input, error)) return Fail(error, 2);

  std::unique_ptr<AudioTranscoder, Closer> t(AUDIO_Init(1));
  const AudioPcmFormat in{wav.SampleRate(), 16, wav.Channels()};
  if (!t || !AUDIO_SetInputFormat(t.get(), &in, 0)) return Fail("cannot take the input's PCM format", 2);
  if (!kr4audenc::SetOutput(t.get(), o, wav.SampleRate(), wav.Channels()))
    return Fail("unsupported output: check --rate, --bitrate and --mode for this format", 2);
  if (!kr4audenc::BitRateCarriesMode(o, wav.SampleRate(), wav.Channels()))
    return Fail("the bit rate is too low for this channel mode", 2);
  if (!AUDIO_CloseInit(t.get(), nullptr)) return Fail("cannot set up the transcoder", 2);

  std::vector<int16_t> samples(static_cast<size_t>(kFrames) * wav.Channels());
  const int first = wav.Read(samples.data(), kFrames);
  if (first == 0) return Fail(o.input + " holds no samples", 2);

  audio::OutputFile out;
  const bool pcm = o.format == kr4audenc::Format::kPcm;
  const uint8_t placeholder[kr4audenc::kWavHeaderBytes] = {};
  if (!out.Open(o.output) || (pcm && !out.Write(placeholder, sizeof placeholder))) return Fail(out.Failure(), 1);
  uint64_t written = 0;
  if (!Transcode(wav, samples, first, t.get(), out, written))
    return Fail(out.Failure().empty() ? "the encoder failed on " + o.input : out.Failure(), 1);
  if ((pcm && !FinishWav(o, wav, written, out)) || !out.Close()) return Fail(out.Failure(), 1);
  return 0;
}
