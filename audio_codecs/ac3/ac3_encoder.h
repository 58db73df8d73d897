// AC-3 (ATSC A/52) encoder: 1536 samples per channel of linear PCM in, one
// sync frame out. Entry points on an opaque handle; results are 1 for success
// and 0 for failure.
#pragma once

#include <cstdint>

namespace audio {

struct Ac3Encoder;

// Sample rate 48000, 44100 or 32000; bit rate in kbit/s (32..640 in the AC-3
// steps); acmod 0..7; lfe non-zero for an LFE channel; inputBits 0..32, the
// significant bits of each input sample.
int Ac3EncoderCreate(Ac3Encoder** handle, int sampleRate, int bitRateKbps, int acmod, int lfe,
                     int inputBits);
int Ac3EncoderDestroy(Ac3Encoder** handle);

// 1 when frames at this sample rate and bit rate leave room for the channel
// mode; below that every frame of the mode fails, so callers refuse it up front.
int Ac3EncoderCarriesMode(int sampleRate, int bitRateKbps, int acmod);

// The bit rates the encoder codes, in kbit/s, rising; stores their count.
const int* Ac3EncoderBitRates(int* count);

// The room the caller must offer for one frame.
int Ac3EncoderGetMaxFrameBytes(const Ac3Encoder* encoder);

int Ac3EncoderSetCopyright(Ac3Encoder* encoder, int value);
int Ac3EncoderSetOriginal(Ac3Encoder* encoder, int value);
int Ac3EncoderSetServiceMode(Ac3Encoder* encoder, int value);
int Ac3EncoderSetDcFilter(Ac3Encoder* encoder, int value);
int Ac3EncoderSetLfeFilter(Ac3Encoder* encoder, int value);
int Ac3EncoderSetLanguageCode(Ac3Encoder* encoder, int value);
int Ac3EncoderSetLanguageCode2(Ac3Encoder* encoder, int value);
int Ac3EncoderSetCentreMixLevel(Ac3Encoder* encoder, int value);
int Ac3EncoderSetSurroundMixLevel(Ac3Encoder* encoder, int value);
int Ac3EncoderSetSurroundMode(Ac3Encoder* encoder, int value);

// Encodes 1536 interleaved sample frames (the full-bandwidth channels in
// bit-stream order, then the LFE) into `output`, which must hold
// Ac3EncoderGetMaxFrameBytes bytes; stores the frame's byte count in *size.
int Ac3EncoderEncodeFrame(Ac3Encoder* encoder, const int32_t* input, uint8_t* output, int* size);

}  // namespace audio
