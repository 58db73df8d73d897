// The media type of a pin as text, one "name value" line per field, for people and
// for the tests that compare it with ffprobe.
#pragma once

#include <string>

#include "dshow/media_type.h"

std::string DescribeMediaType(const CMediaType& type);
