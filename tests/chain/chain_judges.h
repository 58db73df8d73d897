// The outside tools' view of what a chain wrote: ffprobe's stream values,
// ffmpeg's decode, dvdauthor and vcdimager.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_codecs/tests/mpeg_audio_helpers.h"

namespace chain_test {

// One value ffprobe gives for the first stream of a kind ("v" or "a"), with
// frames counted by decoding; empty when there is none.
std::string StreamValue(const std::string& file, const char* kind, const char* entry);
// What ffmpeg says while decoding the whole file (empty when it decodes cleanly).
std::string DecodeErrors(const std::string& file);
// The first packet ffprobe finds whose decoding time is earlier than the one before it in its
// stream ("stream S packet N: DTS after P"); empty when every stream's are in order.
std::string TimestampsOutOfOrder(const std::string& file);
// The burnt-in frame codes of the decoded pictures (720 wide) with these numbers.
std::vector<uint32_t> PictureCodes(const std::string& file, const std::vector<int>& pictures,
                                   int width, int height, const std::string& scratch);
// The marks of a capture (white pictures, each with a click in the sound) as ffmpeg decodes
// the file: the picture numbers of the white pictures, and for each the start of the nearest
// click less the picture's time, in milliseconds (marks in the sound's last half second left
// out). A picture as bright as the one before it is a repeat (an encoder's stand-in for a
// picture the board dropped), never a mark: no two pictures of the marked clip in a row are.
struct Marks {
  int pictures = 0;  // decoded
  int repeats = 0;
  std::vector<int> white;
  std::vector<double> offsetsMs;
  // The sound decoded, and the part of it in silent stretches of 10 ms or more.
  double soundSeconds = 0, silentSeconds = 0;
};
Marks DecodedMarks(const std::string& file, const std::string& scratch);
// The seconds of sound the file's MPEG audio or AAC stream decodes to; 0 without one.
double DecodedSoundSeconds(const std::string& file, const std::string& scratch);
// dvdauthor making a title of the program stream in `folder`.
audio_test::CommandResult Dvdauthor(const std::string& file, const std::string& folder);
// vcdimager making an image of type "vcd2" or "svcd" in `folder`.
audio_test::CommandResult Vcdimager(const std::string& file, const char* type,
                                    const std::string& folder);

}  // namespace chain_test
