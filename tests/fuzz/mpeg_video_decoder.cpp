// The playback video decoder over any bytes, fed in pieces whose size the input's first
// byte chooses, through either frame store: every picture it hands out has its planes.
#include "kalemdec/decoder/mpeg_video_decoder.h"
#include "kalemdec/decoder/internal/decoder_core.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

// MSB-first fields for the seed streams.
class Bits {
 public:
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (fill_ == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1) << (7 - fill_));
      fill_ = (fill_ + 1) % 8;
    }
  }
  void Code(uint8_t code) {
    fill_ = 0;
    for (uint8_t b : {0, 0, 1}) bytes_.push_back(b);
    bytes_.push_back(code);
  }
  std::vector<uint8_t> bytes_;

 private:
  int fill_ = 0;
};

// 16 x 16 pictures: one intra picture then one P picture of skipped-like macroblocks, with
// or without the MPEG-2 extensions.
std::vector<uint8_t> Seed(bool mpeg2) {
  Bits b;
  b.Code(0xB3);
  b.Put(16, 12), b.Put(16, 12), b.Put(1, 4), b.Put(3, 4), b.Put(1000, 18), b.Put(1, 1);
  b.Put(20, 10), b.Put(0, 3);
  if (mpeg2) {
    b.Code(0xB5);
    b.Put(1, 4), b.Put(0x48, 8), b.Put(1, 1), b.Put(1, 2), b.Put(0, 16), b.Put(1, 1);
    b.Put(0, 16);
  }
  b.Code(0xB8);
  b.Put(1 << 6, 25), b.Put(1, 1), b.Put(0, 1);
  for (int type = 1; type <= 2; ++type) {
    b.Code(0x00);
    b.Put(type - 1, 10), b.Put(type, 3), b.Put(0xFFFF, 16);
    if (type == 2) b.Put(0, 1), b.Put(1, 3);
    b.Put(0, 1);
    if (mpeg2) {
      b.Code(0xB5);
      b.Put(8, 4), b.Put(type == 2 ? 0x11FF : 0xFFFF, 16), b.Put(0, 2), b.Put(3, 2);
      b.Put(0, 1), b.Put(1, 1), b.Put(0, 6), b.Put(1, 1), b.Put(1, 1), b.Put(0, 1);
    }
    b.Code(0x01);
    b.Put(8, 5), b.Put(0, 1);
    if (type == 1) {
      b.Put(1, 1), b.Put(1, 1);  // address increment 1, intra
      for (int block = 0; block < 6; ++block)
        b.Put(block < 4 ? 4 : 0, block < 4 ? 3 : 2), b.Put(2, 2);
    } else {
      b.Put(1, 1), b.Put(1, 3), b.Put(1, 1), b.Put(1, 1);  // forward, vector (0, 0)
    }
  }
  b.Code(0xB7);
  return b.bytes_;
}

// Whether a sequence header declares a picture above 1920 x 1152 (the largest that playback
// meets) that the decoder would still take: allocating and clearing its planes took two
// thirds of the runs' time, so such inputs are passed over. Larger ones, which the decoder
// refuses, stay in.
bool DeclaresAHugePicture(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 7 <= size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || data[i + 3] != 0xB3) continue;
    const int64_t width = data[i + 4] << 4 | data[i + 5] >> 4;
    const int64_t height = (data[i + 5] & 15) << 8 | data[i + 6];
    if (width * height > 1920 * 1152 && width * height <= kalem::kMaxPictureSamples) return true;
  }
  return false;
}

}  // namespace

FuzzSeeds MakeFuzzSeeds() {
  std::vector<uint8_t> mpeg1 = Seed(false), mpeg2 = Seed(true);
  mpeg1.insert(mpeg1.begin(), 0x07);
  mpeg2.insert(mpeg2.begin(), 0xF1);
  return {mpeg1, mpeg2};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || DeclaresAHugePicture(data + 1, size - 1)) return 0;
  const size_t piece = 1 + (data[0] & 0x3F) * 37;
  kalem::MpegVideoDecoder* decoder = nullptr;
  FuzzCheck(kalem::CreateMpegVideoDecoder(&decoder), "a decoder is created");
  decoder->SetFrameStoreKind(data[0] >> 7);
  decoder->SetBufferingMode((data[0] >> 6) & 1);
  const auto drain = [decoder] {
    const kalem::PictureDescriptor* picture = nullptr;
    int64_t number = 0;
    uint32_t last = 0;
    while (decoder->GetPicture(&picture, &number, &last) == kalem::kDecS_OK) {
      FuzzCheck(picture != nullptr && picture->outputBase != nullptr, "a picture has planes");
      volatile uint8_t first = picture->outputBase[0];
      (void)first;
    }
  };
  size_t at = 1;
  while (at < size) {
    kalem::DecoderInputRecord record;
    record.data = data + at;
    record.length = static_cast<uint32_t>(std::min(piece, size - at));
    uint32_t consumed = 0;
    const int32_t status = decoder->Decode(&record, &consumed, 0);
    drain();
    // A refused unit or a unit handed back for more bytes: go on after it.
    at += consumed > 0 ? consumed : (status == kalem::kDecNeedMoreData ? record.length : 1);
  }
  kalem::DecoderInputRecord end;
  uint32_t consumed = 0;
  decoder->Decode(&end, &consumed, 1);
  drain();
  kalem::DestroyMpegVideoDecoder(&decoder);
  return 0;
}
