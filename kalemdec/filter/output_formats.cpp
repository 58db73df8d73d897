/*
 * Holds the constant table of output formats and turns one of its rows, together with the shape of
 * the sequence, into a DirectShow media type. FormatIndexOf leads from a subtype to an index,
 * FormatByIndex from the index to the row, and BuildOutputType from the row to a complete type.
 * TimePerFrame and SequenceAspect translate header codes into values an OutputShape can carry.
 * OutputBitmapHeader goes the other way and finds the bitmap header inside a finished type.
 */
#include "kalemdec/filter/output_formats.h"

#include <cstdlib>
#include <cstring>
#include <numeric>

#include "kalemdec/converter/color_converter.h"

namespace kalemdec {
namespace {

constexpr DWORD kYv12 = 0x32315659, kYuy2 = 0x32595559, kUyvy = 0x59565955;

// Rows must stay in index order, because FormatByIndex takes row index - 1. The last column is a
// different order, that of kFormatValueNames.
const OutputFormat kFormats[kFormatCount] = {
    {1, &MEDIASUBTYPE_YV12, false, 12, kYv12, kalem::CF_YV12, 4},
    {2, &MEDIASUBTYPE_YUY2, false, 16, kYuy2, kalem::CF_YUY2, 6},
    {3, &MEDIASUBTYPE_UYVY, false, 16, kUyvy, kalem::CF_UYVY, 5},
    {4, &MEDIASUBTYPE_RGB565, true, 16, kalem::kBiBitfields, kalem::CF_RGB565, 1},
    {5, &MEDIASUBTYPE_RGB555, true, 16, kalem::kBiBitfields, kalem::CF_RGB555, 0},
    {6, &MEDIASUBTYPE_RGB32, true, 32, kalem::kBiRgb, kalem::CF_RGB32, 3},
    {7, &MEDIASUBTYPE_RGB24, true, 24, kalem::kBiRgb, kalem::CF_RGB24, 2},
};

// Entry 3, for example, is 25 frames per second: 10000000 / 25 = 400000.
const REFERENCE_TIME kTimePerFrame[9] = {0,      417083, 416666, 400000, 333667,
                                         333333, 200000, 166833, 166666};

// Bob gives interlaced with bob only, both gives interlaced with bob or weave, and everything else
// is weave only. Field one comes first for 576 lines, so mode 4 there yields 0x85.
DWORD InterlaceFlags(const OutputShape& shape) {
  const DWORD fieldOneFirst = shape.verticalSize == 576 ? 0x04 : 0;
  if (shape.interlaceMode == 2) return 0x01 | fieldOneFirst;
  if (shape.interlaceMode == 4) return 0x81 | fieldOneFirst;
  return 0x40;
}

void FillBitmap(const OutputFormat& format, const OutputShape& shape, BITMAPINFOHEADER* bitmap) {
  *bitmap = {};
  bitmap->biSize = sizeof(BITMAPINFOHEADER);
  bitmap->biWidth = shape.width;
  bitmap->biHeight = shape.height;
  bitmap->biPlanes = 1;
  bitmap->biBitCount = format.bitCount;
  bitmap->biCompression = format.compression;
  // Rows are padded to 32 bits: 353 pixels of RGB24 are 8472 bits, rounded up to 8480, so 1060
  // bytes. For YV12 the 12 bits average all planes: 720x576 gives 1080 * 576 = 622080.
  const DWORD row = ((static_cast<DWORD>(shape.width) * format.bitCount + 31) & ~31u) / 8;
  bitmap->biSizeImage = row * static_cast<DWORD>(shape.height);
}

// Rectangles, bit rate and frame time, the part both headers share.
template <class Header>
void FillCommon(const OutputShape& shape, Header* header) {
  header->rcSource = header->rcTarget = {0, 0, shape.width, shape.height};
  // Bytes per frame times 8 bits times 10000000 units per second. MulDiv keeps the product in 64
  // bits: 622080 bytes at 400000 per frame give 124416000.
  header->dwBitRate = static_cast<DWORD>(MulDiv(static_cast<int>(header->bmiHeader.biSizeImage),
                                                80000000, static_cast<int>(shape.timePerFrame)));
  header->AvgTimePerFrame = shape.timePerFrame;
}

}  // namespace

const char* const kFormatValueNames[kFormatCount] = {"RGB555", "RGB565", "RGB24", "RGB32",
                                                     "YV12",   "UYVY",   "YUY2"};

const OutputFormat* FormatByIndex(int index) {
  return index >= 1 && index <= kFormatCount ? &kFormats[index - 1] : nullptr;
}

// The fallback index 8 makes FormatByIndex return null, so the two can be chained.
int FormatIndexOf(const GUID& subtype) {
  for (const OutputFormat& f : kFormats) {
    if (*f.subtype == subtype) return f.index;
  }
  return kUnknownFormat;
}

REFERENCE_TIME TimePerFrame(uint32_t frameRateCode) {
  return frameRateCode < 9 ? kTimePerFrame[frameRateCode] : 400000;
}

void SequenceAspect(uint32_t streamKind, uint32_t aspectRatioInformation, uint32_t width,
                    uint32_t height, DWORD* x, DWORD* y) {
  *x = 4;
  *y = 3;
  // Code 1 means square samples, so the picture size itself is the aspect: 720x576 has the common
  // divisor 144 and gives 5:4. A zero size falls through to the 4:3 default.
  if (aspectRatioInformation == 1 && width != 0 && height != 0) {
    const uint32_t common = std::gcd(width, height);
    *x = width / common;
    *y = height / common;
    return;
  }
  // MPEG-2 codes the display aspect; MPEG-1 a sample aspect, 3 and 6 being the 16:9 ones.
  const bool wide = streamKind == 2 ? aspectRatioInformation == 3
                                    : aspectRatioInformation == 3 || aspectRatioInformation == 6;
  if (wide) {
    *x = 16;
    *y = 9;
  } else if (streamKind == 2 && aspectRatioInformation == 4) {
    *x = 221;
    *y = 100;
  }
}

// Clears the type first, so one object can be filled repeatedly. The type owns the format block;
// after E_OUTOFMEMORY it is only partly filled.
HRESULT BuildOutputType(const OutputFormat& format, const OutputShape& shape, CMediaType* type) {
  type->ResetFormatBuffer();
  type->InitMediaType();
  type->SetType(&MEDIATYPE_Video);
  type->SetSubtype(format.subtype);
  type->SetTemporalCompression(FALSE);
  if (!format.rgb) {
    auto* info =
        reinterpret_cast<VIDEOINFOHEADER2*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    if (info == nullptr) return E_OUTOFMEMORY;
    std::memset(info, 0, sizeof *info);
    FillBitmap(format, shape, &info->bmiHeader);
    FillCommon(shape, info);
    info->dwInterlaceFlags = InterlaceFlags(shape);
    info->dwPictAspectRatioX = shape.aspectX;
    info->dwPictAspectRatioY = shape.aspectY;
    type->SetFormatType(&FORMAT_VideoInfo2);
    type->SetSampleSize(info->bmiHeader.biSizeImage);
    return S_OK;
  }
  const bool masks = format.compression == kalem::kBiBitfields;
  // Bitfield formats need three colour masks directly behind the header, so the block grows by 12
  // bytes.
  const ULONG length = sizeof(VIDEOINFOHEADER) + (masks ? 3 * sizeof(DWORD) : 0);
  BYTE* block = type->AllocFormatBuffer(length);
  if (block == nullptr) return E_OUTOFMEMORY;
  std::memset(block, 0, length);
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(block);
  FillBitmap(format, shape, &info->bmiHeader);
  FillCommon(shape, info);
  if (masks) {
    const DWORD rgb565[3] = {0xF800, 0x07E0, 0x001F}, rgb555[3] = {0x7C00, 0x03E0, 0x001F};
    std::memcpy(block + sizeof(VIDEOINFOHEADER), format.index == 4 ? rgb565 : rgb555,
                sizeof rgb565);
  }
  type->SetFormatType(&FORMAT_VideoInfo);
  type->SetSampleSize(info->bmiHeader.biSizeImage);
  return S_OK;
}

// The result points into the type's own block and is valid only as long as the type keeps it.
const BITMAPINFOHEADER* OutputBitmapHeader(const CMediaType& type) {
  const BYTE* block = type.Format();
  if (block == nullptr) return nullptr;
  // A VIDEOINFOHEADER has its bitmap header's size where the larger record keeps other fields.
  if (type.FormatLength() >= sizeof(VIDEOINFOHEADER)) {
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(block);
    if (info->bmiHeader.biSize == sizeof(BITMAPINFOHEADER)) return &info->bmiHeader;
  }
  if (type.FormatLength() < sizeof(VIDEOINFOHEADER2)) return nullptr;
  return &reinterpret_cast<const VIDEOINFOHEADER2*>(block)->bmiHeader;
}

}  // namespace kalemdec
