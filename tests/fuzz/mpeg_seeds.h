// Small MPEG streams (elementary, system, program, PES and transport) to seed the fuzz
// programs of the splitter's parsing.
#pragma once

#include "tests/fuzz/fuzz_target.h"

// Built byte by byte: video, the multiplexes around it, and four kinds of audio frames.
FuzzSeeds OwnMpegStreams();
// A transport, a DVD and an MPEG-2 program stream from ffmpeg; none when it cannot run.
FuzzSeeds PeerMpegStreams();
// Damaged streams with which the fuzz programs found faults, kept so that they stay mended.
FuzzSeeds FoundMpegStreams();
// Inputs with which the program survey's fuzz program found faults, its rewrites in front.
FuzzSeeds FoundSurveyInputs();
