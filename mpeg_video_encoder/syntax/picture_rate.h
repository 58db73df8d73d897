#pragma once

namespace venc {

// frame_rate_code of a picture rate (truncated to whole pictures: 29.97 is 4),
// 0 when the stream syntax has none for it.
int FrameRateCode(float pictureRate);

// The whole rate at which group time codes count (29.97 counts at 30, without
// drop frames), 0 when the rate has no frame_rate_code.
int TimeCodeRate(float pictureRate);

}  // namespace venc
