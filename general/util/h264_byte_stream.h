// H.264 byte streams (NAL units after 00 00 01 start codes) turned into the forms of the MP4
// file and the SDP: an access unit of length-prefixed NAL units without the parameter sets,
// and the AVC decoder configuration record of the parameter sets. lengthFieldSize is 1, 2
// or 4. Results: 0; 1000 for input that is not a valid byte stream, a unit too long for
// its length field, or a bad lengthFieldSize; 1001 when memory runs out. On success the
// caller frees *output with free().
#pragma once

#include <cstddef>
#include <cstdint>

int UT_H264ConvertAU(int lengthFieldSize, const uint8_t* data, size_t length, uint8_t** output,
                     size_t* outputLength);
int UT_H264BuildDecoderConfig(int lengthFieldSize, const uint8_t* data, size_t length,
                              uint8_t** output, size_t* outputLength);
