// The headers the engine writes before the core's object layer: profile and level, the
// visual object sequence and the visual object.
#pragma once

#include <cstdint>
#include <vector>

#include "mab_video_coder/encoder/ve.h"

// Macroblocks per second: trunc((Width / 16) x (Height / 16) x frame rate).
int64_t VE_macroblocksPerSecond(const VE_EncodingParams& params);
// profile_and_level_indication for the record (VBV already corrected); -1 when a Simple-only
// record fits no Simple level.
int VE_profileAndLevel(const VE_EncodingParams& params);
// 00 00 01 B0 pl 00 00 01 B5, the visual object header, then the core's layer bytes. colour:
// the seven-byte video-signal record, or null for format and colour values 5 (unspecified).
std::vector<uint8_t> VE_buildDecoderInfo(int profileAndLevel, const uint8_t* colour,
                                         bool laterVersion, const std::vector<uint8_t>& layer);
