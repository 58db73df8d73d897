// kr4ac3enc: encodes a 16-bit PCM WAV file into an AC-3 elementary stream.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio_codecs/ac3/ac3_encoder.h"
#include "channel_order.h"
#include "media_files/output_file.h"
#include "media_files/progress.h"
#include "media_files/standard_streams.h"
#include "media_files/wav.h"

namespace {

constexpr const char* kUsage =
    "usage: kr4ac3enc [--bitrate BPS] [--acmod N] [--lfe] IN.wav OUT.ac3";
constexpr const char* kHelpHead =
    "Encodes a 16-bit PCM WAV file (48000, 44100 or 32000 Hz) into an AC-3 elementary stream.\n"
    "  --bitrate BPS  bits per second (default 192000), one of";
constexpr const char* kHelpTail =
    "; more channels need more\n"
    "  --acmod N      the channel mode, front/back speakers (default: from the WAV's channels):\n"
    "                 0 two independent channels (1+1), 1 centre (1/0), 2 left right (2/0),\n"
    "                 3 left centre right (3/0), 4 left right and a back centre (2/1),\n"
    "                 5 left centre right and a back centre (3/1), 6 left right and two\n"
    "                 back (2/2), 7 left centre right and two back (3/2)\n"
    "  --lfe          the WAV's low-frequency channel is coded too (one channel more)\n"
    "  The WAV holds the mode's channels in WAV speaker order.\n"
    "Example:\n"
    "  kr4ac3enc --bitrate 448000 clip.wav clip.ac3";
constexpr int kFrameSamples = 1536;
// Samples by which the decoded sound trails the input; main goes on encoding until at least this
// many zeros have followed the last input sample.
constexpr int kTransformDelay = 256;

// The encoder's bit rates, eight to a line, between the help's head and tail.
std::string Help() {
  int count = 0;
  const int* kbps = audio::Ac3EncoderBitRates(&count);
  std::string help = std::string(kHelpHead) + ":";
  for (int i = 0; i < count; ++i) {
    // The line break is tested before the last place, so a last rate that starts a line gets the
    // break and no "or". With ten rates, index 8 opens the second line and index 9 follows " or ".
    const char* gap = i % 8 == 0       ? (i ? ",\n                 " : "\n                 ")
                      : i + 1 == count ? " or "
                                       : ", ";
    // The table is in kbit/s while --bitrate takes bit/s, hence the factor of 1000.
    help += gap + std::to_string(kbps[i] * 1000);
  }
  return help + kHelpTail;
}

// Lets a unique_ptr own the encoder. The destroy call takes the address of a pointer; here that is
// the operator's own parameter, so the unique_ptr is not changed by it.
struct EncoderCloser {
  void operator()(audio::Ac3Encoder* encoder) const { audio::Ac3EncoderDestroy(&encoder); }
};

// An acmod of -1 means that none was given, and main then derives it from the channel count;
// ParseNumber refuses negative numbers, so the command line cannot produce it. The two paths point
// into argv and are not copied.
struct Options {
  int bitRate = 192000;
  int acmod = -1;
  bool lfe = false;
  const char* input = nullptr;
  const char* output = nullptr;
};

// Returns the code it is given, so that main can report and leave in one statement: 2 for refused
// input or settings, 1 once the output is being opened or written.
int Fail(const std::string& message, int code) {
  std::fprintf(stderr, "kr4ac3enc: %s\n", message.c_str());
  return code;
}

// Takes the whole text or nothing: "192k" fails because parsing stops at the k, and an empty text
// because it stops where it began. A number too large for long is clamped by strtol and then fails
// the upper limit. On failure value keeps what it had.
bool ParseNumber(const char* text, int& value) {
  char* end = nullptr;
  long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || parsed < 0 || parsed > 1000000) return false;
  value = static_cast<int>(parsed);
  return true;
}

// False with the reason in message.
bool ParseOptions(int argc, char** argv, Options& o, std::string& message) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // The check for a following argument comes before the branches below, which step to it with
    // ++i and would otherwise run past the last one.
    const bool takesValue = std::strcmp(a, "--bitrate") == 0 || std::strcmp(a, "--acmod") == 0;
    if (takesValue && i + 1 >= argc) {
      message = std::string(a) + " needs a value";
      return false;
    }
    bool ok = true;
    if (std::strcmp(a, "--bitrate") == 0) {
      ok = ParseNumber(argv[++i], o.bitRate);
    } else if (std::strcmp(a, "--acmod") == 0) {
      ok = ParseNumber(argv[++i], o.acmod) && o.acmod <= 7;
    } else if (std::strcmp(a, "--lfe") == 0) {
      o.lfe = true;
    } else if (a[0] == '-' && a[1] != '\0') {
      message = std::string("unknown option ") + a + " (see --help)";
      return false;
    } else if (o.input == nullptr) {
      // A lone "-" does not count as an option above, so it arrives here as a file name.
      o.input = a;
    } else if (o.output == nullptr) {
      o.output = a;
    } else {
      message = std::string("unexpected argument ") + a + " (see --help)";
      return false;
    }
    // By now i has moved on to the value, so argv[i] is the rejected text while a is still the
    // option's name.
    if (!ok) {
      const char* taken = std::strcmp(a, "--acmod") == 0 ? "0 to 7" : "a whole number of bit/s";
      message = std::string(a) + " takes " + taken + ", not '" + argv[i] + "' (see --help)";
      return false;
    }
  }
  // Testing the output is enough: the first free argument fills input and the second output, so a
  // missing input means a missing output too. The return value relies on the caller passing in an
  // empty message.
  if (o.output == nullptr) message = "needs IN.wav and OUT.ac3 (see --help)";
  return message.empty();
}

// The usual mode for a channel count when none is given.
int DefaultMode(int fullChannels) {
  // Indexed by the channel count without the LFE; entry 0 only pads the table. Four channels
  // become mode 6, so modes 4 and 5 have to be asked for, as does mode 0.
  constexpr int kModeFor[6] = {-1, 1, 2, 3, 6, 7};
  return fullChannels >= 1 && fullChannels <= 5 ? kModeFor[fullChannels] : -1;
}

// Empty when the encoder codes the bit rate and the sample rate, else the line that names the
// one it does not and what it takes.
std::string Refusal(int bitRate, int sampleRate) {
  int count = 0;
  const int* kbps = audio::Ac3EncoderBitRates(&count);
  const std::vector<int> bitRates(kbps, kbps + count), sampleRates{48000, 44100, 32000};
  // Joins the values as "48000, 44100 or 32000". The last one is recognised by its value, not its
  // place, so the values must all differ.
  const auto list = [](const std::vector<int>& values, int scale) {
    std::string text;
    for (const int v : values)
      text += (text.empty() ? "" : v == values.back() ? " or " : ", ") + std::to_string(v * scale);
    return text;
  };
  // The remainder is tested first because the division drops it: 192500 would otherwise be looked
  // up as 192 and pass.
  if (bitRate % 1000 != 0 || std::count(bitRates.begin(), bitRates.end(), bitRate / 1000) == 0)
    return "--bitrate " + std::to_string(bitRate) + " is not an AC-3 bit rate: it takes " +
           list(bitRates, 1000);
  if (std::count(sampleRates.begin(), sampleRates.end(), sampleRate) == 0)
    return "the WAV file's rate, " + std::to_string(sampleRate) +
           " Hz, is not an AC-3 sample rate: it takes " + list(sampleRates, 1);
  return "";
}

}  // namespace

// The settings and the first block of sound are checked before the output is opened, so a refusal
// leaves an existing output file untouched.
int main(int argc, char** argv) {
  media::OwnStandardStreams("kr4ac3enc");
  Options o;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("%s\n%s\n", kUsage, Help().c_str());
    return 0;
  }
  std::string error;
  if (!ParseOptions(argc, argv, o, error)) return Fail(error, 2);

  media::WavReader wav;
  if (!wav.OpenFile(o.input, error)) return Fail(error, 2);
  const int channels = wav.Channels();
  // The LFE is not a full channel: a six-channel WAV with --lfe counts as five and gets mode 7,
  // while without --lfe no mode fits it.
  if (o.acmod < 0) o.acmod = DefaultMode(channels - (o.lfe ? 1 : 0));
  // Six entries cover the largest case, five full channels and the LFE.
  int wavIndex[6];
  // The test for -1 has to come first, since the mode indexes the tables in WavChannelOrder. The
  // same call fills wavIndex for the encoding loop; mode 7 on a stereo file returns 5, not 2, and
  // is refused.
  if (o.acmod < 0 || kr4ac3enc::WavChannelOrder(o.acmod, o.lfe, wavIndex) != channels)
    return Fail(
        "the WAV file's " + std::to_string(channels) + " channels do not fit the chosen mode", 2);

  if (const std::string refusal = Refusal(o.bitRate, wav.SampleRate()); !refusal.empty())
    return Fail(refusal, 2);
  audio::Ac3Encoder* handle = nullptr;
  if (!audio::Ac3EncoderCreate(&handle, wav.SampleRate(), o.bitRate / 1000, o.acmod, o.lfe, 16)) {
    // No unique_ptr owns the handle yet, so this path has to release it by hand.
    audio::Ac3EncoderDestroy(&handle);
    return Fail("unsupported sample rate " + std::to_string(wav.SampleRate()) + " Hz or bit rate " +
                    std::to_string(o.bitRate) + " bit/s",
                2);
  }
  std::unique_ptr<audio::Ac3Encoder, EncoderCloser> encoder(handle);
  if (!audio::Ac3EncoderCarriesMode(wav.SampleRate(), o.bitRate / 1000, o.acmod))
    return Fail("the bit rate is too low for this channel mode", 2);

  std::vector<int16_t> pcm(static_cast<size_t>(kFrameSamples) * channels);
  const int first = wav.Read(pcm.data(), kFrameSamples);
  if (first == 0) return Fail(std::string(o.input) + " holds no samples", 2);
  media::OutputFile out;
  if (!out.Open(o.output, error)) return Fail(error, 1);

  std::vector<int32_t> frame(pcm.size());
  std::vector<uint8_t> coded(static_cast<size_t>(audio::Ac3EncoderGetMaxFrameBytes(encoder.get())));
  // Encode until the last input sample has left the transform's overlap.
  int tail = kTransformDelay;
  long frames = 0;
  media::Progress progress("kr4ac3enc");
  for (int got = first;; got = wav.Read(pcm.data(), kFrameSamples)) {
    // A last read of 1400 samples is padded with 136 zeros and leaves 120 to go, so one silent
    // frame follows. A last read of 1280 is padded with 256 and ends the loop at once. If the
    // input fills its last frame exactly, the next read returns 0 and supplies the silent frame.
    if (got < kFrameSamples) tail -= kFrameSamples - got;
    // Reorders from WAV to bit-stream order and widens to 32 bits. In mode 7 with the LFE wavIndex
    // is 0, 2, 1, 4, 5, 3. Past got the buffer still holds samples of an earlier read, so zeros
    // are put in instead.
    for (int n = 0; n < kFrameSamples; ++n)
      for (int ch = 0; ch < channels; ++ch)
        frame[n * channels + ch] = n < got ? pcm[n * channels + wavIndex[ch]] : 0;
    int size = 0;
    if (!audio::Ac3EncoderEncodeFrame(encoder.get(), frame.data(), coded.data(), &size))
      return Fail(std::string("the encoder failed on ") + o.input, 1);
    if (!out.Write(coded.data(), static_cast<size_t>(size), error)) return Fail(error, 1);
    ++frames;
    if (progress.Due())
      progress.Show(std::to_string(frames * kFrameSamples / wav.SampleRate()) + " s of sound");
    if (tail <= 0) break;
  }
  progress.End();
  // Closing can fail too, so success is reported only after it.
  if (!out.Close(error)) return Fail(error, 1);
  std::printf("kr4ac3enc: %ld frames\n", frames);
  return 0;
}
