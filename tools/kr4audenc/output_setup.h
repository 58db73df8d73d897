// Sets up a transcoder's output from the command line and the input file's shape.
#pragma once

#include <string>

#include "audio_codecs/audio_transcoder.h"
#include "options.h"

namespace kr4audenc {

// The output's channel count for the options and the input's channel count.
int OutputChannels(const Options& o, int inputChannels);

// The bit rates the format codes at a sample rate, in bits per second: "a, b or c"; empty for
// PCM and for a sample rate the format does not code.
std::string BitRates(Format format, int rate);

// Empty when the format codes the bit rate (--bitrate, else the default) at the output's sample
// rate, else the line that names the value and the rates the format takes there.
std::string BitRateRefusal(const Options& o, int inputRate, int inputChannels);

// Empty when the format codes the output's sample rate (--rate, else the input's), else the
// line that names it and the rates the format takes.
std::string RateRefusal(const Options& o, int inputRate);

// False when the transcoder refuses the output.
bool SetOutput(AudioTranscoder* t, const Options& o, int inputRate, int inputChannels);

// False for AC-3 at a bit rate too low for the channel mode, where every frame would fail.
bool BitRateCarriesMode(const Options& o, int inputRate, int inputChannels);

}  // namespace kr4audenc
