// Test pictures for the still-image tests: lavfi patterns through ffmpeg as planar 4:2:2 or
// packed bgr24, board-layout packing, ffmpeg's own conversions, and a PSNR measure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stream_components/still_image/image_convert.h"

namespace stillimg::testing {

using Bytes = std::vector<std::uint8_t>;

// Runs ffmpeg quietly with the arguments; true when it succeeded.
bool Ffmpeg(const std::string& arguments);
Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);

// One frame of a lavfi source (such as "testsrc2") at width x height in a pixel format
// ("yuv422p", "bgr24"), raw; empty when ffmpeg fails.
Bytes LavfiFrame(const std::string& folder, const std::string& source, int width, int height,
                 const std::string& pixelFormat);
// A planar 4:2:2 picture in the board layout, fields apart above 288 lines as the board stores
// them when fieldsApart.
Bytes BoardFromPlanar(const Bytes& planar, int width, int height, bool fieldsApart);

// Peak signal-to-noise ratio in dB of two byte arrays of one size (99 when equal).
double Psnr(const Bytes& a, const Bytes& b);
int MaxDifference(const Bytes& a, const Bytes& b);

// Runs a test with the given forms forced, and restores the choice afterwards.
class ForcedIsa {
 public:
  explicit ForcedIsa(StillIsa isa) { SetStillIsaOverride(static_cast<int>(isa)); }
  ~ForcedIsa() { SetStillIsaOverride(-1); }
};
const char* IsaName(StillIsa isa);
inline constexpr StillIsa kIsas[] = {StillIsa::Scalar, StillIsa::Sse2, StillIsa::Avx2};

}  // namespace stillimg::testing
