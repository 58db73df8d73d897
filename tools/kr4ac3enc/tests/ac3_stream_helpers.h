// Shared steps of the outside-decoder tests: test media made with ffmpeg,
// our encoder run as the kr4ac3enc command, decoded PCM and its measures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ac3test {

// A fresh folder under the system's temporary folder, removed at exit.
std::string TempFolder();

// Runs a shell command; returns its exit status and stores stdout+stderr.
int RunShell(const std::string& command, std::string* output = nullptr);

// Writes a 16-bit WAV file from an ffmpeg filter graph source.
void MakeWav(const std::string& path, const std::string& source, int rate, int channels);

// Encodes with kr4ac3enc; returns its exit status.
int EncodeWithTool(const std::string& wav, const std::string& ac3, const std::string& options);

std::vector<uint8_t> ReadBytes(const std::string& path);

// Interleaved 16-bit PCM of a file, decoded (or read) by ffmpeg.
std::vector<int16_t> DecodeToPcm(const std::string& path, int channels);

// Frame lengths in bytes, as liba52 finds them walking the stream.
std::vector<int> FrameLengths(const std::vector<uint8_t>& stream);

// Lag (in samples, 0..maxLag) where the decoded channels together best match the
// reference; one channel's pure tone would match as well a period earlier.
int FindLag(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
            int channels, int maxLag);

// Signal-to-noise ratio of one channel in dB, the decoded signal shifted by lag.
double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
             int channels, int channel, int lag);

// Energy of one channel between two frequencies, summed over Hann-windowed 4096-point spectra.
double BandEnergy(const std::vector<int16_t>& pcm, int channels, int channel, int rate, double low,
                  double high);

}  // namespace ac3test
