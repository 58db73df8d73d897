#pragma once

#include "mpeg_video_encoder/motion/analysis_picture.h"

namespace venc {

// Steps that the plain and the adaptive analysis share.

// Zero forward frame vectors: a repeated picture is coded as skipped macroblocks.
void ZeroForwardVectors(const AnalysisPicture& picture);

// Frame-motion macroblocks contribute their frame vector, field-motion ones the horizontal
// components of both field vectors and their vertical components doubled (frame units).
void RecordExtremes(const AnalysisPicture& picture, bool forward, const std::uint8_t* include);

}  // namespace venc
