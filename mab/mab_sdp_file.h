// The SDP file of a network session: the planned streams described for their RTP ports and
// written where the output settings name it, so a receiver can open the session.
#pragma once

#include <cstdint>
#include <vector>

#include "mab/mab_output_plan.h"
#include "mab/mab_sdk.h"

// 0, or the SDP session's or the file's error.
int32_t MAB_WriteSdpFile(const MAB_OutputParams& output, const MAB_AdvancedOutputParams& advanced,
                         bool simpleMode, const std::vector<MAB_PlannedStream>& plan);
