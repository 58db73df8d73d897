// The video encoder component's arithmetic, kept apart from its thread so each rule can be
// checked alone: decimation, the encoder clock, the parameter record built from the
// engine's settings, caption user data and the widening of the encoder's 32-bit times.
#pragma once

#include <cstdint>
#include <vector>

#include "mab/mab_sdk.h"
#include "mab_video_coder/encoder/ve.h"

struct EncVideoClock {
  int32_t timeResolution;
  int32_t increment;
};
// The encoder budgets each picture one step of its clock: the step is that of the pictures
// coded a second. A capture at its standard's rate keeps one picture in PicturesPerCoded; a
// host pushes each picture that many times, so pushed pictures are coded at their own rate.
double EncVideoCodedRate(float frameRate, int32_t videoStandard, bool pushed);
EncVideoClock EncVideoClockFor(double codedRate, bool ntsc);

// The parameter record for one start (pushed: the pictures come through the push path, not
// from a capture); 0, or 41 for a rate control type the encoder lacks.
// videoSignal receives the seven-byte signal record (standards 1 and 2) that the record
// points to, and must outlive it.
int EncVideoBuildParams(const MAB_InputFormats& input, const MAB_EncodingParams& encoding,
                        const MAB_VideoEncodingParams& video, int32_t videoStandard, bool pushed,
                        VE_EncodingParams* params, uint8_t videoSignal[7]);

// Appends the GA94 caption user data for one caption record's two field pairs.
void EncVideoAppendCaption(std::vector<uint8_t>& unit, const uint8_t fields[4], uint8_t secondByte);

// The 64-bit time within 2^31 of reference whose low 32 bits are low.
int64_t EncVideoExtendTime(uint32_t low, int64_t reference);

// Rewrites the object layer verid 2 or 5 of each video object layer header in place: to 2
// when compatible is set, else to 5. True when any byte changed.
bool EncVideoPatchVolVerid(uint8_t* header, uint32_t size, bool compatible);
