// The movie's user-data boxes made from the session's (key, value) tags: the 3GPP text,
// keyword and rating boxes, plain boxes for other four-character keys, and padding.
#pragma once

#include <string>
#include <vector>

#include "general/mp4/mp4_bytes.h"

// The 16-byte identifier of the engine's own 'uuid' boxes; byte 8 tells them apart.
mp4::Bytes AU_EngineUuid(uint8_t kind);

// 0, or 1000 for a rating whose entity or criteria are too long or missing.
int AU_BuildTagBoxes(const std::vector<std::string>& keys, const std::vector<std::string>& values,
                     mp4::UserData* boxes);
