// The colour converter's bitmap sources over any bytes: a picture whose header is checked
// against the format declared for it (by code and size, or read from a first header), into
// any destination code and size, on every processor class. A converted picture has the
// planned size.
#include <algorithm>

#include "kalemdec/converter/color_converter.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

constexpr uint32_t kDestinations[] = {
    kalem::CF_YV12,       kalem::CF_YUV422P,    kalem::CF_YUV444P,   kalem::CF_UYVY,
    kalem::CF_YUY2,       kalem::CF_YUV444,     kalem::CF_YUV422B16, kalem::CF_YUV411P,
    kalem::CF_RGB555_BMP, kalem::CF_RGB565_BMP, kalem::CF_RGB24_BMP, kalem::CF_RGB32_BMP,
    kalem::CF_RGB555,     kalem::CF_RGB565,     kalem::CF_RGB24,     kalem::CF_RGB32};

// The input: a control byte, the destination's index, the source's and the destination's
// sizes (width - 1, and height - 1 with bit 7 turning the rows over), the destination's row
// padding, then the source picture, header first.
struct Control {
  uint32_t source;  // 97-100
  bool fromHeader;  // declared by SetSourceFromBitmapInfoHeader, else by SetSourceFormat
  int cpuClass;     // 1-3
  bool interlaced;
};
constexpr size_t kControlBytes = 7;

int Dimension(uint8_t byte, bool signedHeight) {
  const int value = (signedHeight ? byte & 0x7F : byte) + 1;
  return signedHeight && (byte & 0x80) ? -value : value;
}

std::vector<uint8_t> Seed(uint8_t control, uint8_t destination, int w, int h, int dw, int dh,
                          uint16_t bits, uint32_t compression, uint32_t code) {
  std::vector<uint8_t> out = {control,
                              destination,
                              static_cast<uint8_t>(w - 1),
                              static_cast<uint8_t>(h - 1),
                              static_cast<uint8_t>(dw - 1),
                              static_cast<uint8_t>(dh - 1),
                              0};
  std::vector<uint8_t> picture(kalem::FormatSize(code, w, h, 0));
  kalem::FillBitmapInfoHeader(w, h, bits, compression, picture.data());
  for (size_t i = 52; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
  out.insert(out.end(), picture.begin(), picture.end());
  return out;
}

// The control bytes and a bitmap header with its masks, without pixels.
std::vector<uint8_t> HeaderAlone(uint8_t control, uint8_t destination, int dw, int dh, int w,
                                 int32_t h, uint16_t bits, uint32_t compression) {
  std::vector<uint8_t> out = {
      control, destination, 0, 0, static_cast<uint8_t>(dw - 1), static_cast<uint8_t>(dh - 1), 0};
  uint8_t header[52] = {};
  kalem::FillBitmapInfoHeader(w, h, bits, compression, header);
  out.insert(out.end(), header, header + sizeof header);
  return out;
}

}  // namespace

FuzzSeeds MakeFuzzSeeds() {
  using namespace kalem;
  // Control: bits 0-1 the source code, bit 2 from the header, bits 3-4 the class, bit 5
  // interlaced.
  return {
      Seed(0x02, 15, 17, 17, 17, 17, 24, kBiRgb, CF_RGB24_BMP),
      Seed(0x03 | 0x08, 0, 16, 8, 32, 16, 32, kBiRgb, CF_RGB32_BMP),
      Seed(0x01 | 0x04 | 0x10, 14, 5, 3, 5, 3, 16, kBiBitfields, CF_RGB565_BMP),
      Seed(0x00 | 0x20, 2, 8, 4, 6, 4, 16, kBiRgb, CF_RGB555_BMP),
      Seed(0x02 | 0x04, 10, 3, 1, 7, 2, 24, kBiRgb, CF_RGB24_BMP),
      // A header of INT32_MIN rows declaring the source, turned over for the destination.
      std::vector<uint8_t>{0x15, 0x0A, 0x04, 0x02, 0x04, 0x02, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00,
                           0x05, 0x00, 0x03, 0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x10, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0xE0, 0x07, 0x1F, 0x00, 0xA0, 0x4A, 0x2A, 0xF8, 0xFE, 0x7F, 0xA7, 0xAE,
                           0xB5, 0x00, 0xA0, 0x4A, 0x2A, 0xF8, 0xFE, 0x7F, 0xA7, 0xAE, 0xB5},
      // A header alone of 5 x 67,108,867 16-bit pixels with bit fields, into 5 x 4: nothing sized
      // from its height may be done before the picture's size is checked.
      HeaderAlone(0x04, 2, 5, 4, 5, 67108867, 16, kBiBitfields)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A header with its masks: what SetSourceFromBitmapInfoHeader may read.
  if (size < kControlBytes + 52) return 0;
  const Control control{kalem::CF_RGB555_BMP + (data[0] & 3), (data[0] & 4) != 0,
                        1 + ((data[0] >> 3) & 3) % 3, (data[0] & 0x20) != 0};
  const uint32_t destination = kDestinations[data[1] % std::size(kDestinations)];
  const int sw = Dimension(data[2], false), sh = Dimension(data[3], true);
  const int dw = Dimension(data[4], false), dh = Dimension(data[5], true);
  const uint32_t padding = data[6] & 0x1F;
  // A copy of the exact size, so that a read past the picture is seen.
  const std::vector<uint8_t> picture(data + kControlBytes, data + size);

  kalem::SetConverterClassOverride(control.cpuClass);
  kalem::IColorConverter* converter = nullptr;
  FuzzCheck(kalem::CreateColorConverter(&converter), "a converter is created");
  const int declared =
      control.fromHeader
          ? converter->SetSourceFromBitmapInfoHeader(picture.data(), control.interlaced)
          : converter->SetSourceFormat(control.source, sw, sh, 0, 0, control.interlaced);
  if (declared == 0 &&
      converter->SetDestinationFormat(destination, dw, dh, 0, padding, control.interlaced) == 0) {
    kalem::PictureDescriptor in;
    in.outputBase = const_cast<uint8_t*>(picture.data());
    in.allocationSize = static_cast<uint32_t>(picture.size());
    uint32_t consumed = 0, last = 0, planned = 0;
    uint64_t sequence = 0;
    kalem::PictureDescriptor* out = nullptr;
    if (converter->Convert(&in, &consumed, 0) == 0) {
      FuzzCheck(converter->GetConverted(&out, &sequence, &last) == 0, "a converted picture waits");
      converter->GetDestinationSize(&planned);
      FuzzCheck(out->allocationSize == planned, "the converted picture has the planned size");
    }
  }
  kalem::DestroyColorConverter(&converter);
  kalem::SetConverterClassOverride(0);
  return 0;
}
