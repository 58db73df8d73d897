// The readers behind SurveyFile: the span of each elementary stream a file of bytes holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media_files/run_ledger.h"

namespace media::survey {

// Spans of MPEG program or system streams (pack after pack) and transport streams (188-byte
// packets), by the PTS of their PES packets: video from stream ids E0-EF, audio from C0-DF and
// private stream 1 (AC-3 and LPCM); false when the bytes are neither.
bool MpegSpans(const std::uint8_t* data, std::size_t size, double seconds[kStreamKinds]);
// Each track's duration by its media header, a video or a sound handler's; none without a movie
// index (an MP4 whose writing never finished holds nothing a reader can play); false when the
// bytes are no MP4.
bool Mp4Spans(const std::uint8_t* data, std::size_t size, double seconds[kStreamKinds]);
// The sound of a PCM WAV file, by its data chunk (while it is written, by the bytes that follow
// its header); false when the bytes are no WAV.
bool WavSpan(const std::uint8_t* data, std::size_t size, double seconds[kStreamKinds]);

}  // namespace media::survey
