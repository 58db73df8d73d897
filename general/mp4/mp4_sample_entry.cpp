/*
 * Builds the body of a sample entry: fixed picture or sound fields chosen by the handler, then one
 * child box with the decoder configuration. Both public functions encode the child first and hand
 * it to MakeEntry. The bytes that start every entry are left to Track::WriteSampleTable.
 */
#include "general/mp4/mp4_sample_entry.h"

#include <algorithm>

namespace mp4 {

namespace {

SampleEntry MakeEntry(uint32_t format, const EntryShape& shape, const Bytes& children) {
  ByteWriter body;
  if (shape.handler == FourCC("vide")) {
    body.Zeros(16);
    body.U16(shape.width);
    body.U16(shape.height);
    body.U32(0x480000);  // 72 dpi
    body.U32(0x480000);
    body.U32(0);
    body.U16(1);  // one frame per sample
    body.Zeros(32);
    body.U16(0x18);
    body.U16(0xFFFF);
  } else if (shape.handler == FourCC("soun")) {
    body.Zeros(8);
    body.U16(shape.channels);
    body.U16(16);
    body.U32(0);
    // The rate is 16.16 fixed point, so it is capped before the shift: 96000 is stored as 65535,
    // while a plain shift would leave 30464.
    body.U32(std::min<uint32_t>(shape.sampleRate, 0xFFFF) << 16);
  }
  body.Append(children);
  return {format, body.Data()};
}

}  // namespace

SampleEntry MakeEsEntry(const EntryShape& shape, const EsDescriptor& descriptor) {
  // Resetting the sync layer of a copy leaves no stream setting beside the predefined value.
  EsDescriptor inFile = descriptor;
  inFile.sl = SLConfig{};
  inFile.sl.predefined = kSLPredefinedMp4;
  ByteWriter esds;
  const size_t box = esds.BeginFull(FourCC("esds"), 0, 0);
  esds.Append(EncodeEsDescriptor(inFile));
  esds.End(box);
  const uint32_t format = shape.handler == FourCC("vide")   ? FourCC("mp4v")
                          : shape.handler == FourCC("soun") ? FourCC("mp4a")
                                                            : FourCC("mp4s");
  return MakeEntry(format, shape, esds.Data());
}

SampleEntry MakeConfigEntry(uint32_t format, uint32_t configBox, const Bytes& config,
                            const EntryShape& shape) {
  ByteWriter child;
  const size_t box = child.Begin(configBox);
  child.Append(config);
  child.End(box);
  return MakeEntry(format, shape, child.Data());
}

}  // namespace mp4
