// The engine entry points the component calls, as a table: the engine's own by default;
// tests put a recording engine in its place.
#pragma once

#include "mab/mab_sdk.h"

namespace quint {

// Each field takes its type from the engine function itself, so a table entry with another
// signature does not compile. The component calls through these pointers without a null check, so
// a replacement table has to fill the entries it uses.
struct EngineCalls {
  decltype(&MAB_create) create;
  decltype(&MAB_destroy) destroy;
  // Configure calls this after the settings are in place; a result other than 0 refuses the run.
  decltype(&MAB_start) start;
  decltype(&MAB_stop) stop;
  decltype(&MAB_setVideoInputSource) setVideoInputSource;
  decltype(&MAB_setInputFormats) setInputFormats;
  decltype(&MAB_setOutputParams) setOutputParams;
  decltype(&MAB_setEncodingParams) setEncodingParams;
  // Read before the matching set call, so that fields the component does not touch keep the
  // engine's values.
  decltype(&MAB_getVideoEncodingParams) getVideoEncodingParams;
  decltype(&MAB_setVideoEncodingParams) setVideoEncodingParams;
  decltype(&MAB_getAdvancedOutputParams) getAdvancedOutputParams;
  decltype(&MAB_setAdvancedOutputParams) setAdvancedOutputParams;
  decltype(&MAB_pushBifsCommands) pushBifsCommands;
  // A full ring is reported by the result, and PushUntilTaken then repeats the same push.
  decltype(&MAB_pushVideoFrame) pushVideoFrame;
  decltype(&MAB_pushAudioSamples) pushAudioSamples;
  decltype(&MAB_waitUntilCoded) waitUntilCoded;
  decltype(&MAB_getStatus) getStatus;
  decltype(&MAB_getOutputFileSize) getOutputFileSize;
};

// Filled by position: the order must follow the fields above, and two entries of the same
// signature could be swapped without a compile error.
inline constexpr EngineCalls kMabEngine = {MAB_create,
                                           MAB_destroy,
                                           MAB_start,
                                           MAB_stop,
                                           MAB_setVideoInputSource,
                                           MAB_setInputFormats,
                                           MAB_setOutputParams,
                                           MAB_setEncodingParams,
                                           MAB_getVideoEncodingParams,
                                           MAB_setVideoEncodingParams,
                                           MAB_getAdvancedOutputParams,
                                           MAB_setAdvancedOutputParams,
                                           MAB_pushBifsCommands,
                                           MAB_pushVideoFrame,
                                           MAB_pushAudioSamples,
                                           MAB_waitUntilCoded,
                                           MAB_getStatus,
                                           MAB_getOutputFileSize};

}  // namespace quint
