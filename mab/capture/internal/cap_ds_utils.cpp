/*
 * Builds, reads and prints DirectShow media types for uncompressed video and 16-bit PCM audio. The
 * setters allocate the format block inside the media type, fill it, and then set the GUIDs and
 * sample size to agree with it. The getters go the other way, checking the format GUID and block
 * length before they cast the block to a header. LayoutFor maps a format code to the header
 * values, and VideoInfo is the shared check that both the video getter and the dump pass through.
 * Nothing is kept between calls.
 */
#include "mab/capture/internal/cap_ds_utils.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "general/os/os_debug.h"

namespace {

const char kMediaTypeCategory[] = "MediaType";

struct VideoLayout {
  const GUID* subtype;
  DWORD compression;
  WORD bits;
  // Held doubled so that I420's one and a half bytes stay an integer: 3 stands for 1.5, 8 for 4.
  int bytesNum;  // image bytes per pixel, as a fraction over 2
};

// I420 and unknown codes leave the switch for the same return at the end; only the unknown ones
// log a warning. The codes 15 and 16 share a header layout and differ by subtype alone.
VideoLayout LayoutFor(int format) {
  switch (format) {
    case 15:
      return {&MEDIASUBTYPE_RGB555, BI_RGB, 16, 4};
    case 16:
      return {&MEDIASUBTYPE_RGB565, BI_RGB, 16, 4};
    case 24:
      return {&MEDIASUBTYPE_RGB24, BI_RGB, 24, 6};
    case 32:
      return {&MEDIASUBTYPE_RGB32, BI_RGB, 32, 8};
    case cap::kFormatYUY2:
      return {&MEDIASUBTYPE_YUY2, static_cast<DWORD>(cap::kFormatYUY2), 16, 4};
    case cap::kFormatI420:
      break;
    default:
      OS_DebugWarning(kMediaTypeCategory, __FILE__, __LINE__,
                      "NOT_SUPPORTED VIDEO FORMAT !!! SET YUV420 (default)");
      break;
  }
  return {&MEDIASUBTYPE_I420, static_cast<DWORD>(cap::kFormatI420), 12, 3};
}

// Returns a pointer into the type's own format block, so it is good only while that block is
// neither freed nor reallocated. A longer block is accepted, since extra data may follow the
// header.
const VIDEOINFOHEADER* VideoInfo(const AM_MEDIA_TYPE* type) {
  if (!type || type->formattype != FORMAT_VideoInfo || !type->pbFormat ||
      type->cbFormat < sizeof(VIDEOINFOHEADER))
    return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
}

const char* MajorName(const GUID& g) {
  if (g == MEDIATYPE_Video) return "MEDIATYPE_Video";
  if (g == MEDIATYPE_Audio) return "MEDIATYPE_Audio";
  return "unknown major type";
}

const char* SubtypeName(const GUID& g) {
  static const struct {
    const GUID* id;
    const char* name;
  } names[] = {
      {&MEDIASUBTYPE_I420, "MEDIASUBTYPE_I420"},     {&MEDIASUBTYPE_YUY2, "MEDIASUBTYPE_YUY2"},
      {&MEDIASUBTYPE_UYVY, "MEDIASUBTYPE_UYVY"},     {&MEDIASUBTYPE_RGB24, "MEDIASUBTYPE_RGB24"},
      {&MEDIASUBTYPE_RGB32, "MEDIASUBTYPE_RGB32"},   {&MEDIASUBTYPE_RGB555, "MEDIASUBTYPE_RGB555"},
      {&MEDIASUBTYPE_RGB565, "MEDIASUBTYPE_RGB565"}, {&MEDIASUBTYPE_PCM, "MEDIASUBTYPE_PCM"}};
  for (const auto& n : names)
    if (g == *n.id) return n.name;
  return "unknown subtype";
}

const char* FormatName(const GUID& g) {
  if (g == FORMAT_VideoInfo) return "FORMAT_VideoInfo";
  if (g == FORMAT_WaveFormatEx) return "FORMAT_WaveFormatEx";
  return "unknown format type";
}

void Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Line(const char* format, ...) {
  // Longer text is cut to 255 characters. The result goes on through "%s" so that a percent sign
  // in it is not read as a format again.
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  OS_DebugInfo(kMediaTypeCategory, __FILE__, __LINE__, "%s", text);
}

void DumpCompression(DWORD compression) {
  static const char* const rgbNames[] = {"BI_RGB", "BI_RLE8", "BI_RLE4", "BI_BITFIELDS"};
  int value = static_cast<int>(compression);
  // Values 0 to 3 index the name table directly. Other codes are printed as four characters from
  // the low byte up, so 0x59565955 reads as UYVY.
  if (compression < 4) Line("\t\tcompression: %s(%d)\n", rgbNames[compression], value);
  else if (value == cap::kFormatI420) Line("\t\tcompression: %s(%d)\n", "I420", value);
  else if (value == cap::kFormatYUY2) Line("\t\tcompression: %s(%d)\n", "YUY2", value);
  else
    Line("\t\tcompression: unknown compression (%c%c%c%c)(%d)\n", compression & 0xFF,
         (compression >> 8) & 0xFF, (compression >> 16) & 0xFF, compression >> 24, value);
}

}  // namespace

void setMediaTypeVideoFormat(CMediaType* mediaType, int width, int height, float frameRate,
                             int format) {
  VideoLayout layout = LayoutFor(format);
  auto* info =
      reinterpret_cast<VIDEOINFOHEADER*>(mediaType->ReallocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  // The GUIDs are set only after this point, so a failed allocation leaves the major type and
  // subtype as they were.
  if (!info) return;
  memset(info, 0, sizeof *info);
  // The period is in units of 100 ns: 25 frames per second give 400000.
  info->AvgTimePerFrame = static_cast<REFERENCE_TIME>(10000000.0 / frameRate);
  BITMAPINFOHEADER& bmi = info->bmiHeader;
  bmi.biSize = sizeof bmi;
  bmi.biWidth = width;
  bmi.biHeight = height;
  bmi.biPlanes = 1;
  bmi.biBitCount = layout.bits;
  bmi.biCompression = layout.compression;
  // Multiplies before halving to keep the fraction: 640 x 480 in I420 is 307200 * 3 / 2 = 460800
  // bytes. The same figure becomes the fixed sample size below.
  bmi.biSizeImage = static_cast<DWORD>(width * height * layout.bytesNum / 2);
  mediaType->SetType(&MEDIATYPE_Video);
  mediaType->SetSubtype(layout.subtype);
  mediaType->SetFormatType(&FORMAT_VideoInfo);
  mediaType->SetTemporalCompression(FALSE);
  mediaType->SetSampleSize(bmi.biSizeImage);
}

bool getMediaTypeVideoFormat(const AM_MEDIA_TYPE* mediaType, int* width, int* height,
                             float* frameRate, int* format) {
  const VIDEOINFOHEADER* info = VideoInfo(mediaType);
  if (!info) return false;
  const BITMAPINFOHEADER& bmi = info->bmiHeader;
  if (width) *width = bmi.biWidth;
  if (height) *height = bmi.biHeight;
  // A period of 400000 reads back as 25. A period of zero or less carries no rate and is reported
  // as -1.
  if (frameRate)
    *frameRate =
        info->AvgTimePerFrame > 0 ? 10000000.0f / static_cast<float>(info->AvgTimePerFrame) : -1.0f;
  int code = static_cast<int>(bmi.biCompression);
  if (bmi.biCompression == BI_RGB) {
    // Only the header is looked at, not the subtype, so BI_RGB at 16 bits gives -1: the header
    // alone cannot tell 15 from 16.
    code = bmi.biBitCount == 24 || bmi.biBitCount == 32 ? bmi.biBitCount : -1;
  } else if (code == cap::kFormatYUY2) {
    if (bmi.biBitCount != 16) {
      OS_DebugWarning(kMediaTypeCategory, __FILE__, __LINE__,
                      "INVALID VIDEO FORMAT !!! SEEMS TO BE YUY2 WITH biBitCount=%d",
                      bmi.biBitCount);
      code = -1;
    }
  } else if (code != cap::kFormatI420) {
    OS_DebugWarning(kMediaTypeCategory, __FILE__, __LINE__, "unknown compression format");
    // Size and rate are already written by now, but the format output keeps the caller's value, so
    // a caller that needs to notice this must preset it.
    return true;
  }
  if (format) *format = code;
  return true;
}

void setMediaTypeAudioPCM(CMediaType* mediaType, int samplingRate, int channels) {
  auto* wave =
      reinterpret_cast<WAVEFORMATEX*>(mediaType->ReallocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (!wave) return;
  memset(wave, 0, sizeof *wave);
  wave->wFormatTag = WAVE_FORMAT_PCM;
  wave->nChannels = static_cast<WORD>(channels);
  wave->nSamplesPerSec = static_cast<DWORD>(samplingRate);
  // For 48000 Hz stereo this is 192000 bytes per second, with a block of 4 bytes: one 16-bit
  // sample for each channel.
  wave->nAvgBytesPerSec = static_cast<DWORD>(samplingRate * channels * 2);
  wave->nBlockAlign = static_cast<WORD>(channels * 2);
  wave->wBitsPerSample = 16;
  mediaType->SetType(&MEDIATYPE_Audio);
  mediaType->SetSubtype(&MEDIASUBTYPE_PCM);
  mediaType->SetFormatType(&FORMAT_WaveFormatEx);
  mediaType->SetTemporalCompression(FALSE);
  mediaType->SetSampleSize(static_cast<ULONG>(channels * 2));
}

bool getMediaTypeAudio(const AM_MEDIA_TYPE* mediaType, int* samplingRate, int* channels) {
  if (!mediaType || mediaType->majortype != MEDIATYPE_Audio ||
      mediaType->formattype != FORMAT_WaveFormatEx || !mediaType->pbFormat ||
      mediaType->cbFormat < sizeof(WAVEFORMATEX))
    return false;
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(mediaType->pbFormat);
  // The extensible wave format has its own tag and is therefore refused, even when it carries PCM
  // data. The outputs are untouched on failure.
  if (wave->wFormatTag != WAVE_FORMAT_PCM) return false;
  if (samplingRate) *samplingRate = static_cast<int>(wave->nSamplesPerSec);
  if (channels) *channels = wave->nChannels;
  return true;
}

void dumpMediaType(const AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return;
  Line("\t-----[ MEDIA TYPE INFO ]-----\n");
  Line("\tmajor type: %s\n", MajorName(mediaType->majortype));
  Line("\tsubtype: %s\n", SubtypeName(mediaType->subtype));
  Line("\tfixed size samples: %s\n", mediaType->bFixedSizeSamples ? "true" : "false");
  Line("\ttemporal compression: %s\n", mediaType->bTemporalCompression ? "true" : "false");
  Line("\tsample size: %d\n", static_cast<int>(mediaType->lSampleSize));
  Line("\tformat type: %s\n", FormatName(mediaType->formattype));
  const VIDEOINFOHEADER* info = VideoInfo(mediaType);
  // Audio types end their dump here, after the general fields.
  if (!info) return;
  Line("\tvideo format:\n");
  Line("\t\tsize: %d x %d\n", static_cast<int>(info->bmiHeader.biWidth),
       static_cast<int>(info->bmiHeader.biHeight));
  Line("\t\tbits/pixels: %d\n", info->bmiHeader.biBitCount);
  DumpCompression(info->bmiHeader.biCompression);
}
