// kr4audenc: transcodes a PCM WAV file to MPEG audio Layer I or II, AC-3 or PCM WAV.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio_codecs/audio_transcoder.h"
#include "media_files/output_file.h"
#include "media_files/progress.h"
#include "media_files/standard_streams.h"
#include "media_files/wav.h"
#include "options.h"
#include "output_setup.h"

namespace {

constexpr int kFrames = 4096;

int Fail(const std::string& message, int code) {
  std::fprintf(stderr, "kr4audenc: %s\n", message.c_str());
  return code;
}

// Lets a unique_ptr own the transcoder; it does not call this for a null pointer, so a failed
// AUDIO_Init is not closed.
struct Closer {
  void operator()(AudioTranscoder* t) const { AUDIO_Close(t); }
};

// Moves what the transcoder has ready into the file and adds its length to written. When the
// transcoder itself fails, error stays as it was, and main uses an empty error to tell that case
// from a failed write.
bool WriteWaiting(AudioTranscoder* t, media::OutputFile& out, uint64_t& written,
                  std::string& error) {
  const uint8_t* data = nullptr;
  int32_t length = 0;
  if (!AUDIO_GetData(t, &data, &length, nullptr)) return false;
  written += static_cast<uint64_t>(length);
  return out.Write(data, static_cast<size_t>(length), error);
}

// Streams the input through the transcoder into out, starting with the n frames
// already in samples; counts the frames read.
bool Transcode(media::WavReader& wav, std::vector<int16_t>& samples, int n, AudioTranscoder* t,
               media::OutputFile& out, uint64_t& read, uint64_t& written, std::string& error) {
  media::Progress progress("kr4audenc");
  // The body runs before the first read here because main has already read a block to find out
  // whether there is any sound.
  do {
    read += static_cast<uint64_t>(n);
    // The length is in bytes, two for each 16-bit sample: 4096 stereo frames make 16384.
    if (!AUDIO_PutData(t, samples.data(), n * wav.Channels() * 2, kAudioNoTime)) return false;
    if (!WriteWaiting(t, out, written, error)) return false;
    if (progress.Due()) progress.Show(std::to_string(read / wav.SampleRate()) + " s of sound");
  } while ((n = wav.Read(samples.data(), kFrames)) > 0);
  // The flush has to come before the last write, which collects the data it releases; without the
  // two the end of the sound could be lost.
  return AUDIO_Flush(t) && WriteWaiting(t, out, written, error);
}

// Puts the final sizes into the WAV header written first as a placeholder.
bool FinishWav(const kr4audenc::Options& o, const media::WavReader& wav, uint64_t written,
               media::OutputFile& out, std::string& error) {
  uint8_t header[media::kWavHeaderBytes];
  // A rate of 0 means that none was chosen and the input's rate is kept.
  const int rate = o.rate ? o.rate : wav.SampleRate();
  media::MakeWavHeader(rate, kr4audenc::OutputChannels(o, wav.Channels()),
                       static_cast<uint32_t>(written), header);
  // The header has the same size as the placeholder, so writing it at offset 0 leaves the samples
  // behind it in place.
  return out.Seek(0, error) && out.Write(header, sizeof header, error);
}

}  // namespace

int main(int argc, char** argv) {
  media::OwnStandardStreams("kr4audenc");
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("%s\n%s\n", kr4audenc::kUsage, kr4audenc::Help().c_str());
    return 0;
  }
  kr4audenc::Options o;
  std::string error;
  if (!kr4audenc::ParseOptions(argc, argv, o, error)) return Fail(error, 2);
  media::WavReader wav;
  if (!wav.OpenFile(o.input, error)) return Fail(error, 2);

  std::unique_ptr<AudioTranscoder, Closer> t(AUDIO_Init(1));
  const AudioPcmFormat in{wav.SampleRate(), 16, wav.Channels()};
  if (!t || !AUDIO_SetInputFormat(t.get(), &in, 0))
    return Fail("cannot take the input's PCM format", 2);
  // Both checks run while the list is built, and the first refusal in it is reported, so a bad
  // sample rate is named before a bad bit rate. They precede SetOutput because its failure can
  // only be reported in general terms.
  for (const std::string& refusal :
       {kr4audenc::RateRefusal(o, wav.SampleRate()),
        kr4audenc::BitRateRefusal(o, wav.SampleRate(), wav.Channels())})
    if (!refusal.empty()) return Fail(refusal, 2);
  if (!kr4audenc::SetOutput(t.get(), o, wav.SampleRate(), wav.Channels()))
    return Fail("unsupported output: check --rate, --bitrate and --mode for this format", 2);
  if (!kr4audenc::BitRateCarriesMode(o, wav.SampleRate(), wav.Channels()))
    return Fail("the bit rate is too low for this channel mode", 2);
  // Ends the setup: both formats are set before this call, and sound is put in only after it.
  if (!AUDIO_CloseInit(t.get(), nullptr)) return Fail("cannot set up the transcoder", 2);

  std::vector<int16_t> samples(static_cast<size_t>(kFrames) * wav.Channels());
  // Read before the output is opened, so an input without samples creates or replaces no file.
  const int first = wav.Read(samples.data(), kFrames);
  if (first == 0) return Fail(o.input + " holds no samples", 2);

  media::OutputFile out;
  const bool pcm = o.format == kr4audenc::Format::kPcm;
  // The header depends on the number of bytes written, known only at the end, so zeros hold its
  // place until FinishWav.
  const uint8_t placeholder[media::kWavHeaderBytes] = {};
  if (!out.Open(o.output, error) || (pcm && !out.Write(placeholder, sizeof placeholder, error)))
    return Fail(error, 1);
  uint64_t read = 0, written = 0;
  if (!Transcode(wav, samples, first, t.get(), out, read, written, error))
    return Fail(error.empty() ? "the encoder failed on " + o.input : error, 1);
  // The header is rewritten while the file is still open, and only for PCM; the other formats go
  // straight to the close.
  if ((pcm && !FinishWav(o, wav, written, out, error)) || !out.Close(error)) return Fail(error, 1);
  // The byte count is the transcoder's output alone, so a WAV file is larger than this by its
  // header.
  std::printf("kr4audenc: %.2f s of sound, %llu bytes\n",
              static_cast<double>(read) / wav.SampleRate(),
              static_cast<unsigned long long>(written));
  return 0;
}
