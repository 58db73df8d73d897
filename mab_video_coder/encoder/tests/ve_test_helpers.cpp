/*
 * Supplies valid parameter records and runs whole encodings for the interface's tests. An encoding
 * creates a handle, sets it up, copies the decoder header, and then feeds pictures and drains the
 * encoder once per pass. Results are copied into an Encoding, which outlives the handle and can be
 * written out as a stream.
 */
#include "mab_video_coder/encoder/tests/ve_test_helpers.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vetest {

VE_EncodingParams CifParams() {
  // Value-initialised, so the fields not named below are zero, which leaves B-VOPs, GMC, RVLC and
  // the other tools off.
  VE_EncodingParams p{};
  p.recordSize = sizeof(VE_EncodingParams);
  p.Width = 352;
  p.Height = 288;
  p.KVP = 25;
  p.RCType = 1;
  p.Bitrate = 768000;
  p.MaxBitrate = 768000;
  p.MotEst = 2;
  p.SearchRange = 16;
  p.InputFormat = 2;
  p.TimeResolution = 25000;
  p.VOPTimeIcrement = 1000;
  p.VBV = 768000 / 2;
  p.MinQ = 2;
  p.MaxQ = 31;
  p.BitsPerPixel = 12;
  p.NbOfThreads = 1;
  p.ExternalTS = 1;
  p.ThreadPriority = 3;
  p.DirectModeRange = 15;
  p.PAR = 15;
  p.W_PAR = 59;
  p.h_PAR = 54;
  return p;
}

VE_EncodingParams SimpleQcifParams() {
  VE_EncodingParams p = CifParams();
  p.Width = 176;
  p.Height = 144;
  p.TimeResolution = 15000;
  p.Bitrate = p.MaxBitrate = 64000;
  // The largest VBV that still gives profile value 0x08; one bit more gives 0x02.
  p.VBV = 163839;
  p.SimpleProfileOnly = 1;
  return p;
}

namespace {

void Collect(const VE_Result& result, int64_t inputTime, Encoding& encoding) {
  for (int i = 0; i < result.count; ++i) {
    const AU_AccessUnit& unit = result.units[i];
    // The bytes are copied because the result is reused by the next call. Read them from the
    // vector and not through the pointer kept in the unit.
    encoding.units.push_back(
        {inputTime, unit, std::vector<uint8_t>(unit.data, unit.data + unit.size)});
  }
}

// One pass over the file's frames and the drain.
void EncodePass(VE_Handle handle, const VE_EncodingParams& params, const std::string& rawPath,
                int frames, Encoding& encoding) {
  const size_t frameSize = static_cast<size_t>(params.Width) * params.Height * 3 / 2;
  std::vector<uint8_t> picture(frameSize);
  std::ifstream raw(rawPath, std::ios::binary);
  // One slot for each unit a call may return: an anchor and the B-VOPs that go with it.
  const int capacity = params.NbOfB + 1;
  std::vector<double> vbv(capacity);
  std::vector<int32_t> lengths(capacity);
  VE_Result result{};
  result.vbvLevel = vbv.data();
  result.length = lengths.data();
  // A short read ends the loop, so an incomplete last picture is not encoded.
  for (int n = 0; n < frames && raw.read(reinterpret_cast<char*>(picture.data()), frameSize); ++n) {
    const int64_t time = static_cast<int64_t>(n) * params.VOPTimeIcrement;
    encoding.inputTimes.push_back(time);
    const VE_Frame frame{static_cast<uint32_t>(time), 0, picture.data()};
    EXPECT_EQ(VE_encodeFrame(handle, &frame, &result), 0);
    Collect(result, time, encoding);
  }
  const VE_Frame end{0, 0, nullptr};
  do {
    EXPECT_EQ(VE_encodeFrame(handle, &end, &result), 0);
    Collect(result, -1, encoding);
  } while (result.count > 0);
}

}  // namespace

Encoding EncodeRawFile(const VE_EncodingParams& params, const std::string& rawPath, int frames,
                       int passes) {
  Encoding encoding;
  VE_Handle handle = nullptr;
  // The ASSERT macros need a function returning void, so errors are recorded here and the run goes
  // on.
  EXPECT_EQ(VE_create(&handle), 0);
  EXPECT_EQ(VE_setEncodingParams(handle, &params), 0);
  AU_DecoderConfig config{};
  EXPECT_EQ(VE_createMMFHeader(handle, &config), 0);
  encoding.header.assign(config.decoderSpecificInfo,
                         config.decoderSpecificInfo + config.decoderSpecificInfoSize);
  EXPECT_EQ(VE_deleteMMFHeader(handle, &config), 0);
  // Both passes use the same handle, because mode 2 needs the statistics gathered in mode 1. The
  // first pass's units and times are dropped, while the header stays.
  if (passes == 2) {
    EXPECT_EQ(VE_setEncodingMode(handle, 1), 0);
    EncodePass(handle, params, rawPath, frames, encoding);
    encoding.units.clear();
    encoding.inputTimes.clear();
    EXPECT_EQ(VE_setEncodingMode(handle, 2), 0);
  }
  EncodePass(handle, params, rawPath, frames, encoding);
  EXPECT_EQ(VE_destroy(handle), 0);
  return encoding;
}

void WriteElementaryStream(const Encoding& encoding, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(encoding.header.data()), encoding.header.size());
  for (const CodedUnit& coded : encoding.units) {
    out.write(reinterpret_cast<const char*>(coded.bytes.data()), coded.bytes.size());
  }
}

}  // namespace vetest
