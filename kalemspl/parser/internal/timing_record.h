// The timing of one access unit, as the packet-header parser keeps it and the
// stream output attaches it to the unit. 90 kHz ticks; -1 means not set.
#pragma once

#include <cstdint>

namespace kalem {

struct TimingRecord {
  int64_t pts = -1;
  int64_t dts = -1;  // audio: equal to pts
  // Audio: frames since the first. Video: pictures before the current group of pictures.
  int64_t unitNumber = -1;
  // Audio: 0. Video: temporal_reference in the low half, the decoding position within
  // the group of pictures in the high half.
  int64_t order = -1;
  int64_t ms = -1;        // unit time in milliseconds
  int64_t position = -1;  // stream position of the unit's header
  int64_t counter = -1;   // parsed-bytes counter of the same byte
  // The run of the input's pack clock the unit was met in: a new run starts where the
  // clock breaks (files joined) or the reading jumps; -1 for an input without one.
  int64_t clockRun = -1;
};

}  // namespace kalem
