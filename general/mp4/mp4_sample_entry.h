// Sample entries of the stream kinds the engine records: MPEG-4 elementary streams
// (mp4v, mp4a, mp4s with esds), H.264 (avc1/avcC), H.263 (s263/d263) and AMR
// (samr, sawb with damr). The visual or audio layout follows the track's handler.
#pragma once

#include <cstdint>

#include "general/mp4/mp4_bytes.h"
#include "general/mp4/mp4_descriptor.h"
#include "general/mp4/mp4_movie.h"

namespace mp4 {

struct EntryShape {
  uint32_t handler = 0;
  uint16_t width = 0, height = 0;
  uint32_t sampleRate = 0;
  uint16_t channels = 1;
};

// mp4v for video, mp4a for sound, mp4s for any other handler; the ES_Descriptor goes
// into an esds box with the sync-layer configuration of MP4 files.
SampleEntry MakeEsEntry(const EntryShape& shape, const EsDescriptor& descriptor);
// An entry of the given format whose one child box holds the configuration as it is.
SampleEntry MakeConfigEntry(uint32_t format, uint32_t configBox, const Bytes& config,
                            const EntryShape& shape);

}  // namespace mp4
