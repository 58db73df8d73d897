// Entry points of the transcoder: set-up, data in and out, flush and close.
#include "audio_codecs/audio_transcoder.h"

#include <new>

#include "audio_codecs/internal/audio_transcoder_state.h"
#include "audio_codecs/layer2/mpeg_audio_tables.h"

using audio::AudioKind;
using audio::ByteFifo;
using audio::PcmDescriptor;

namespace {

// Default sizes for a requested buffer size of 0; kInternalBytes is fixed instead. It must hold at
// least one whole codec unit: the largest set up below is AC-3 with six channels, 1536 * 4 * 6 =
// 36864 bytes, so 0x40000 (262144) holds seven.
constexpr int32_t kInputBufferBytes = 0x40000;
constexpr int32_t kMpegOutputBytes = 0x8000;
constexpr int32_t kPcmOutputBytes = 0x40000;
constexpr int32_t kInternalBytes = 0x40000;
constexpr int32_t kMpegDelaySamples = 481;  // analysis filter bank
constexpr int32_t kAc3DelaySamples = 256;   // transform overlap
constexpr int32_t kAc3FrameSamples = 1536;
constexpr int32_t kAc3InputBits = 24;
// Indexed by acmod, without the low-frequency channel, which AUDIO_SetOutputFormat adds; acmod 0
// is two independent mono channels, hence 2.
constexpr int32_t kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// Only 8- and 16-bit samples can be carried: wider ones would never leave the buffers.
bool PcmFormatUsable(const AudioPcmFormat& f) {
  return f.sampleRate > 0 && f.bitsPerSample >= 1 && f.bitsPerSample <= 16 && f.channels >= 1 &&
         f.channels <= 8;
}

PcmDescriptor Describe(int32_t rate, int32_t bits, int32_t channels) {
  PcmDescriptor d;
  d.rate = rate;
  d.bits = bits;
  d.container = audio::ContainerBits(bits);
  d.channels = channels;
  // One sample frame by default; the MPEG and AC-3 set-ups overwrite this with the PCM bytes of a
  // whole codec frame, the step in which the encoder is fed.
  d.unitBytes = d.FrameBytes();
  return d;
}

// The setters store outputKind after everything that can fail, so a failed choice can be tried
// again, while a successful one is final.
bool OutputSettable(const AudioTranscoder* t) {
  return t && !t->started && t->outputKind == audio::kKindNone;
}

bool AllocateOutput(AudioTranscoder& t, int32_t bufferSize, int32_t defaultSize) {
  return t.outputFifo.Allocate(bufferSize ? bufferSize : defaultSize, t.ownsOutput != 0);
}

bool IsMpegRate(int32_t rate) {
  for (int32_t r : {16000, 22050, 24000, 32000, 44100, 48000})
    if (r == rate) return true;
  return false;
}

// The encoder is fed PCM already converted to the output's rate and channels.
audio::MpegAudioEncoder* CreateMpegEncoder(const AudioMpegFormat& f, int channels) {
  // Owns the encoder during set-up, so each early return destroys it; release() at the end passes
  // it to the caller.
  std::unique_ptr<audio::MpegAudioEncoder, audio::MpegEncoderDeleter> e(
      audio::MpegAudioEncoder::Create());
  if (!e || !e->SetLayer(f.layer == 1 ? 1 : 2)) return nullptr;
  if (!e->SetChannels(channels == 1 ? 3 : 0, f.mode)) return nullptr;
  // IsMpegRate has already limited the rate to at most 48000, which fits in 16 bits. Dividing the
  // bit rate drops any odd part: 192500 becomes 192, which the comparison after Init turns away
  // because 192 * 1000 is not 192500.
  const auto rate = static_cast<uint16_t>(f.sampleRate);
  if (!e->SetSampleRates(rate, rate) || !e->SetBitrate(static_cast<uint16_t>(f.bitRate / 1000)))
    return nullptr;
  e->SetErrorProtection(f.crcProtection);
  e->SetCopyright(f.copyright);
  e->SetOriginal(f.original);
  // Refuse rates that the frame header cannot state exactly.
  if (!e->Init() || e->HeaderBitrateIndex() < 0 || e->TotalKbps() * 1000 != f.bitRate)
    return nullptr;
  return e.release();
}

// Optional fields are set only where the coding mode has them.
audio::Ac3Encoder* CreateAc3Encoder(const AudioAc3Format& f) {
  audio::Ac3Encoder* raw = nullptr;
  if (!audio::Ac3EncoderCreate(&raw, f.sampleRate, f.bitRate / 1000, f.acmod, f.lfe, kAc3InputBits))
    return nullptr;
  std::unique_ptr<audio::Ac3Encoder, audio::Ac3EncoderDeleter> e(raw);
  bool ok = audio::Ac3EncoderSetCopyright(raw, f.copyright) &&
            audio::Ac3EncoderSetOriginal(raw, f.original) &&
            audio::Ac3EncoderSetServiceMode(raw, f.serviceMode) &&
            audio::Ac3EncoderSetDcFilter(raw, f.dcFilter);
  if (ok && f.lfe) ok = audio::Ac3EncoderSetLfeFilter(raw, f.lfeFilter);
  if (ok && f.languageCode != -1) ok = audio::Ac3EncoderSetLanguageCode(raw, f.languageCode);
  // Dual mono (acmod 0) carries a second programme and so a second language code.
  if (ok && f.acmod == 0 && f.languageCode2 != -1)
    ok = audio::Ac3EncoderSetLanguageCode2(raw, f.languageCode2);
  if (ok && f.acmod == 2 && f.surroundMode != -1)
    ok = audio::Ac3EncoderSetSurroundMode(raw, f.surroundMode);
  if (ok && f.acmod % 2 == 1 && f.centreMixLevel != -1)
    ok = audio::Ac3EncoderSetCentreMixLevel(raw, f.centreMixLevel);
  if (ok && f.acmod > 3 && f.surroundMixLevel != -1)
    ok = audio::Ac3EncoderSetSurroundMixLevel(raw, f.surroundMixLevel);
  return ok ? e.release() : nullptr;
}

}  // namespace

namespace audio {

// The filter bank is released through the encoder, so that has to come before Destroy. unique_ptr
// does not call its deleter on a null pointer, so encoder needs no test.
void MpegEncoderDeleter::operator()(MpegAudioEncoder* encoder) const {
  encoder->ReleaseFilterBank();
  MpegAudioEncoder::Destroy(encoder);
}

}  // namespace audio

const int32_t* AUDIO_GetMpegBitRates(int32_t layer, int32_t sampleRate, int32_t* count) {
  const bool coded = (layer == 1 || layer == 2) && IsMpegRate(sampleRate);
  *count = coded ? audio::kMpegBitRateCount : 0;
  return coded ? audio::kMpegBitRatesKbps[sampleRate >= 32000][layer - 1] : nullptr;
}

AudioTranscoder* AUDIO_Init(uint8_t ownsOutput) {
  AudioTranscoder* t = new (std::nothrow) AudioTranscoder;
  if (t) t->ownsOutput = ownsOutput;
  return t;
}

bool AUDIO_SetInputFormat(AudioTranscoder* t, const AudioPcmFormat* format, int32_t bufferSize) {
  if (!t || t->started || !format || !PcmFormatUsable(*format) || bufferSize < 0) return false;
  // The format may be set again before AUDIO_CloseInit. The buffer is allocated the first time
  // alone, since ByteFifo::Allocate refuses a FIFO that has one; a later bufferSize has no effect
  // on it.
  if (!t->inputSet && !t->inputFifo.Allocate(bufferSize ? bufferSize : kInputBufferBytes, true))
    return false;
  t->inputSet = true;
  t->inputKind = audio::kKindPcm;
  t->input = *format;
  t->inputDescriptor = Describe(format->sampleRate, format->bitsPerSample, format->channels);
  t->ring.SetInputRate(
      static_cast<double>(format->channels) * format->bitsPerSample * format->sampleRate,
      format->channels * format->bitsPerSample / 8.0);
  return true;
}

bool AUDIO_SetOutputFormatMpeg(AudioTranscoder* t, const AudioMpegFormat* format,
                               int32_t bufferSize) {
  if (!OutputSettable(t) || !format || bufferSize < 0 || !IsMpegRate(format->sampleRate) ||
      format->bitRate <= 0)
    return false;
  const int channels = format->mode == 3 ? 1 : 2;
  const int samples = format->layer == 1 ? 384 : 1152;
  t->mpegEncoder.reset(CreateMpegEncoder(*format, channels));
  if (!t->mpegEncoder || !AllocateOutput(*t, bufferSize, kMpegOutputBytes)) {
    t->mpegEncoder.reset();
    return false;
  }
  t->outputKind = audio::kKindMpeg;
  t->mpeg = *format;
  // EncodeMpeg reads the converted PCM as int16_t, so the width is fixed at 16 bits. A unit is the
  // PCM of one frame: Layer II stereo takes 1152 * 2 * 2 = 4608 bytes.
  t->outputDescriptor = Describe(format->sampleRate, 16, channels);
  t->outputDescriptor.unitBytes = samples * 2 * channels;
  // The second argument is the average frame length: Layer II at 192000 bit/s and 48000 Hz gives
  // 192000 * 1152 / 384000 = 576 bytes. At 44100 Hz it is about 626.9, which maxFrameBytes below
  // cuts to 626 before adding 4.
  t->ring.SetOutputRate(
      format->bitRate, static_cast<double>(format->bitRate) * samples / (format->sampleRate * 8.0));
  // A padded frame is one slot (up to 4 bytes) longer than the average.
  t->maxFrameBytes = static_cast<int32_t>(static_cast<int64_t>(format->bitRate) * samples /
                                          (format->sampleRate * 8LL)) +
                     4;
  t->delaySamples = kMpegDelaySamples;
  return true;
}

bool AUDIO_SetOutputFormat(AudioTranscoder* t, const AudioAc3Format* format, int32_t bufferSize) {
  if (!OutputSettable(t) || !format || bufferSize < 0 || format->acmod < 0 || format->acmod > 7)
    return false;
  t->ac3Encoder.reset(CreateAc3Encoder(*format));
  if (!t->ac3Encoder || !AllocateOutput(*t, bufferSize, kMpegOutputBytes)) {
    t->ac3Encoder.reset();
    return false;
  }
  const int32_t channels = kAc3Channels[format->acmod] + (format->lfe ? 1 : 0);
  t->outputKind = audio::kKindAc3;
  t->ac3 = *format;
  t->outputDescriptor = Describe(format->sampleRate, kAc3InputBits, channels);
  // Samples are 24 bits wide but EncodeAc3 reads them as int32_t, hence 4 bytes each.
  t->outputDescriptor.unitBytes = kAc3FrameSamples * 4 * channels;
  t->ring.SetOutputRate(format->bitRate, static_cast<double>(format->bitRate) * kAc3FrameSamples /
                                             (format->sampleRate * 8.0));
  t->maxFrameBytes = audio::Ac3EncoderGetMaxFrameBytes(t->ac3Encoder.get());
  t->delaySamples = kAc3DelaySamples;
  return true;
}

bool AUDIO_SetOutputFormatPcm(AudioTranscoder* t, const AudioPcmFormat* format,
                              int32_t bufferSize) {
  if (!OutputSettable(t) || !format || !PcmFormatUsable(*format) || bufferSize < 0) return false;
  if (!AllocateOutput(*t, bufferSize, kPcmOutputBytes)) return false;
  // No encoder runs for PCM, so unitBytes stays at one sample frame and delaySamples at 0; a flush
  // adds no silence.
  t->outputKind = audio::kKindPcm;
  t->pcm = *format;
  t->outputDescriptor = Describe(format->sampleRate, format->bitsPerSample, format->channels);
  t->ring.SetOutputRate(
      static_cast<double>(format->channels) * format->bitsPerSample * format->sampleRate,
      format->channels * format->bitsPerSample / 8.0);
  return true;
}

bool AUDIO_CloseInit(AudioTranscoder* t, const float* matrix) {
  if (!t || t->started || !t->inputSet || t->outputKind == audio::kKindNone) return false;
  if (!t->intermediate.Allocate(kInternalBytes, true)) return false;
  const PcmDescriptor& in = t->inputDescriptor;
  const PcmDescriptor& out = t->outputDescriptor;
  // A caller's matrix forces conversion even between equal shapes, since it may change levels or
  // swap channels.
  t->conversionNeeded = matrix || !in.SameShape(out);
  if (t->conversionNeeded) {
    if (!t->convertedStorage.Allocate(kInternalBytes, true)) return false;
    t->converted = &t->convertedStorage;
    if (matrix) {
      for (int o = 0; o < 8; ++o)
        for (int c = 0; c < 8; ++c) t->matrix.gain[o][c] = matrix[o * 8 + c];
    } else {
      t->matrix = audio::DefaultMatrix(in.channels, out.channels);
    }
  } else {
    // The run step reads converted in either case; without conversion it is the intermediate FIFO
    // itself, which saves a copy. It points into the handle, so the handle must stay at its
    // address.
    t->converted = &t->intermediate;
  }
  t->ring.SetIntermediateRate(static_cast<double>(in.channels) * in.container * in.rate);
  t->started = true;
  return true;
}

bool AUDIO_PutData(AudioTranscoder* t, const void* data, int32_t size, int64_t time) {
  if (!t || !t->started || size < 0 || (size > 0 && !data)) return false;
  // Data that does not fit gets one run step to move older input on before it is refused.
  if (size > t->inputFifo.GetFreeSpace()) audio::RunTranscoder(*t, false);
  if (size > t->inputFifo.GetFreeSpace()) return false;
  // The mark ties time to the stream offset of the first new byte, so it must precede the growth
  // of inputBytes. Coming after the size check, it leaves no mark for refused data.
  if (time != kAudioNoTime) t->ring.AddMark(time, t->inputBytes);
  if (!t->inputFifo.Write(data, size)) return false;
  t->inputBytes += size;
  return audio::RunTranscoder(*t, false);
}

bool AUDIO_GetData(AudioTranscoder* t, const uint8_t** data, int32_t* length, int64_t* time) {
  if (!t || !t->started || !data || !length) return false;
  ByteFifo& out = t->outputFifo;
  const int32_t waiting = out.GetFill();
  if (time) {
    // Stream offset of the oldest waiting byte: 5760 bytes written in total with 576 waiting gives
    // 5184.
    const int64_t first = static_cast<int64_t>(out.GetTotalBytes()) - waiting;
    *time = t->ring.TimeAt(first, waiting);
  }
  *data = out.GetReadPointer();
  *length = waiting;
  // Consume leaves the bytes in place, so the data stays readable until something is written. The
  // pointer has to be taken first, because an emptied FIFO goes back to its base.
  out.Consume(waiting);
  return true;
}

bool AUDIO_Flush(AudioTranscoder* t) {
  if (!t || !t->started) return false;
  // The input buffer may hold more than one step moves.
  for (int32_t fill = -1; t->inputFifo.GetFill() > 0 && t->inputFifo.GetFill() != fill;) {
    // Remembering the fill ends the loop when a step moves nothing, for instance with less than
    // one sample frame left; the initial -1 lets the first pass run.
    fill = t->inputFifo.GetFill();
    if (!audio::RunTranscoder(*t, false)) return false;
  }
  return audio::RunTranscoder(*t, true);
}

void AUDIO_Close(AudioTranscoder* t) { delete t; }
