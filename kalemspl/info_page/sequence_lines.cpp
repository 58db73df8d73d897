/*
 * Turns the facts of a sequence header into lines of text on an information page.
 * DrawSequenceLines writes the lines common to MPEG-1 and MPEG-2, pairing left and right texts on
 * one row, and adds the extension's lines for MPEG-2 only. PictureRate works out the rate it shows
 * and can be called alone.
 */
#include "kalemspl/info_page/sequence_lines.h"

namespace kalem {

namespace {

// COLORREF keeps blue in its high byte and red in its low one.
constexpr COLORREF kBlue = 0xFF0000;
constexpr int kExtensionGap = 7;

const char* ProfileText(uint32_t profileAndLevel) {
  // The upper four bits hold the profile and the lower four the level: 0x48 reads as Main profile
  // at Main level. Values not listed show a dash.
  switch (profileAndLevel & 0xF0) {
    case 0x10:
      return "Profile: High";
    case 0x20:
      return "Profile: Spatial Scalable";
    case 0x30:
      return "Profile: SNR Scalable";
    case 0x40:
      return "Profile: Main";
    case 0x50:
      return "Profile: Simple";
  }
  return "Profile: -";
}

const char* LevelText(uint32_t profileAndLevel) {
  switch (profileAndLevel & 0x0F) {
    case 4:
      return "Level: High";
    case 6:
      return "Level: High 1440";
    case 8:
      return "Level: Main";
    case 10:
      return "Level: Low";
  }
  return "Level: -";
}

const char* ChromaText(uint32_t chromaFormat) {
  switch (chromaFormat) {
    case 1:
      return "Chromat Format: 4:2:0";
    case 2:
      return "Chromat Format: 4:2:2";
    case 3:
      return "Chromat Format: 4:4:4";
  }
  return "Chromat Format: -";
}

void DrawExtensionLines(InfoPageText& text, const SequenceFacts& f) {
  text.Gap(kExtensionGap);
  text.Left(ProfileText(f.profileAndLevel));
  text.Right(LevelText(f.profileAndLevel), true);
  text.Left(FormatLine("Progressive sequence: %d", int(f.progressive)));
  text.Left(ChromaText(f.chromaFormat));
  text.Left(FormatLine("Low delay: %d", int(f.lowDelay)));
}

}  // namespace

float PictureRate(const SequenceFacts& f) {
  static const float kRates[16] = {25.0f, 23.976f, 24.0f, 25.0f, 29.97f, 30.0f, 50.0f, 59.94f,
                                   60.0f, 25.0f,   25.0f, 25.0f, 25.0f,  25.0f, 25.0f, 25.0f};
  // The mask keeps the index inside the 16 entries; code 0 and codes 9 to 15 fall back to 25.
  float rate = kRates[f.frameRateCode & 15];
  // The extension stores both factors less one: code 3 with N 1 and D 0 gives 25 * 2 / 1 = 50.
  if (f.mpeg2) rate = rate * float(f.frameRateN + 1) / float(f.frameRateD + 1);
  return rate;
}

void DrawSequenceLines(InfoPageText& text, const SequenceFacts& f) {
  text.Left(FormatLine("Horizontal size: %d", int(f.horizontalSize)));
  text.Right(FormatLine("Vertical size: %d", int(f.verticalSize)), true);
  text.Left(FormatLine("Picture rate: %.2f pict/sec", double(PictureRate(f))));
  text.Right(FormatLine("Aspect ratio: %d", int(f.aspectRatio)), true, kBlue);
  // The value counts units of 400 bits a second, and the product is taken in 64 bits so it cannot
  // overflow: 10000 shows as 3906.
  text.Left(FormatLine("Bitrate: %d KBits/sec", int(uint64_t(f.bitRateValue) * 400 / 1024)));
  text.Left(FormatLine("VBV Buffer size: %d kBytes", int(f.vbvBufferSize * 16)));
  text.Right(FormatLine("Contraint Parameter flag: %d", int(f.constrained)), true, kBlue);
  text.Left(FormatLine("User Intra Matrix: %d", int(f.loadIntraMatrix)));
  text.Right(FormatLine("User None Intra Matrix: %d", int(f.loadNonIntraMatrix)), true);
  if (f.mpeg2) DrawExtensionLines(text, f);
}

}  // namespace kalem
