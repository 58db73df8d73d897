// One line of text for each header record the parsing library hands out.
#pragma once

#include <string>

#include "kalemspl/parser/info_block.h"

namespace mpegscan {

// The header's name, e.g. "picture" or "ac3_frame".
const char* BlockName(uint32_t id);
// "name at POSITION: field=value ..." with the fields a reader looks for first.
std::string DescribeBlock(const kalem::ParserInfoBlock& block);

}  // namespace mpegscan
