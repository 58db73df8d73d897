/*
 * Works out pixel aspect ratios, converts between time-code labels and media time, and burns text
 * into a luma plane. Aspect ratios come from a table of known picture sizes where possible, else
 * from a mediant search for a fraction that fits two bytes. Time conversions go through a whole
 * frame count, and only at 29.97 Hz do they correct it for dropped labels. formatTimeCode turns
 * media time into a string made solely of characters the font holds, which TextCanvas can then
 * draw. Apart from the canvas's plane, nothing is kept between calls.
 */
#include "mab_video_coder/encoder/video_helpers.h"

#include <cmath>
#include <cstring>

namespace {

struct AspectRow {
  int width;
  int height;
  int parWidth;
  int parHeight;
};

// Within a table the pixel widens as the line gets shorter: 720 x 576 has 59:54, and 480 x 576,
// with two thirds of the samples, has 59:36, which is 1.5 times as wide.
constexpr AspectRow kAspect576[] = {{720, 576, 59, 54}, {704, 576, 59, 54}, {528, 576, 118, 81},
                                    {480, 576, 59, 36}, {352, 576, 59, 27}, {352, 288, 59, 54},
                                    {320, 240, 1, 1},   {320, 192, 1, 1},   {160, 128, 1, 1}};
constexpr AspectRow kAspect480[] = {{720, 480, 10, 11}, {704, 480, 10, 11}, {528, 480, 40, 33},
                                    {480, 480, 15, 11}, {352, 480, 20, 11}, {352, 240, 10, 11},
                                    {320, 240, 1, 1},   {320, 192, 1, 1},   {160, 128, 1, 1}};

const AspectRow* findAspect(int standard, int width, int height) {
  if (standard != 1 && standard != 2) return nullptr;
  // Both tables must have the same number of rows: the conditional yields an array to loop over
  // only while the two array types are equal.
  for (const AspectRow& row : standard == 1 ? kAspect576 : kAspect480) {
    if (row.width == width && row.height == height) return &row;
  }
  return nullptr;
}

bool isWideCode(int aspectCode) { return aspectCode == 1 || aspectCode == 3; }

// The bounds of 255 let both casts keep their values, provided x is below 256: the search does not
// check its starting whole number against the bound.
void approximateToBytes(double x, uint8_t& parWidth, uint8_t& parHeight) {
  int num = 0;
  int den = 1;
  approximateRatio(x, num, den, 255, 255, 0.001);
  parWidth = static_cast<uint8_t>(num);
  parHeight = static_cast<uint8_t>(den);
}

// The window holds 30000/1001 (about 29.970) and its usual roundings but not 30, which must take
// the whole-rate path. The film window does the same for 24000/1001 against 24.
bool isNtscRate(double frameRate) { return frameRate > 29.95 && frameRate < 29.985; }
bool isFilmRate(double frameRate) { return frameRate > 23.95 && frameRate < 23.985; }

constexpr int64_t kDaySeconds = 86400;

// Font rows top to bottom; bit 5 is the leftmost column.
struct Glyph {
  char character;
  uint8_t rows[7];
};

// Only the bottom row of '2' reaches the sixth column; ';' differs from ':' in its last row alone.
constexpr Glyph kFont[] = {
    {'0', {0x1C, 0x26, 0x2A, 0x2A, 0x2A, 0x32, 0x1C}},
    {'1', {0x08, 0x18, 0x08, 0x08, 0x08, 0x08, 0x08}},
    {'2', {0x1C, 0x22, 0x22, 0x04, 0x08, 0x10, 0x3F}},
    {'3', {0x1C, 0x22, 0x02, 0x04, 0x02, 0x22, 0x1C}},
    {'4', {0x04, 0x0C, 0x14, 0x24, 0x3E, 0x04, 0x04}},
    {'5', {0x3E, 0x20, 0x20, 0x3C, 0x02, 0x02, 0x3C}},
    {'6', {0x0C, 0x10, 0x20, 0x3C, 0x22, 0x22, 0x1C}},
    {'7', {0x3E, 0x02, 0x04, 0x08, 0x10, 0x10, 0x10}},
    {'8', {0x1C, 0x22, 0x22, 0x1C, 0x22, 0x22, 0x1C}},
    {'9', {0x1C, 0x22, 0x22, 0x1E, 0x02, 0x04, 0x18}},
    {':', {0x00, 0x00, 0x08, 0x00, 0x00, 0x08, 0x00}},
    {';', {0x00, 0x00, 0x08, 0x00, 0x00, 0x08, 0x10}},
};

const Glyph* findGlyph(char c) {
  for (const Glyph& glyph : kFont) {
    if (glyph.character == c) return &glyph;
  }
  return nullptr;
}

// Keeps the last two digits, so 7 gives "07" and 123 gives "23". The value must not be negative.
void writeTwoDigits(char* text, int64_t value) {
  text[0] = static_cast<char>('0' + value / 10 % 10);
  text[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

// Keeps x between two fractions and tries their mediant, the sum of numerators over the sum of
// denominators, which then replaces the bound on its side. For 1.4 it starts from 1/1 and 2/1 and
// tries 3/2, 4/3, then 7/5, which is exact. x must not be negative, as the first bound comes from
// truncation.
void approximateRatio(double x, int& num, int& den, int maxNum, int maxDen, double tolerance) {
  int lower = static_cast<int>(x);
  int upper = lower + 1;
  int lowerDen = 1;
  int upperDen = 1;
  num = lower;
  den = 1;
  while (std::fabs(static_cast<double>(num) / den - x) > tolerance) {
    const int n = lower + upper;
    const int d = lowerDen + upperDen;
    // Leaving before the assignment keeps the last fraction that fitted, even if it is outside the
    // tolerance.
    if (n > maxNum || d > maxDen) break;
    num = n;
    den = d;
    if (static_cast<double>(n) / d > x) {
      upper = n;
      upperDen = d;
    } else {
      lower = n;
      lowerDen = d;
    }
  }
}

double aspectCorrection(int a, int b, int width, int height) {
  return (static_cast<double>(a) / b) / (static_cast<double>(width) / height) * 1.0227273;
}

void computePixelAspectRatio(int standard, int aspectCode, int width, int height, uint8_t& parWidth,
                             uint8_t& parHeight) {
  if (aspectCode == 4) {
    parWidth = 1;
    parHeight = 1;
    return;
  }
  if (const AspectRow* row = findAspect(standard, width, height)) {
    if (!isWideCode(aspectCode)) {
      parWidth = static_cast<uint8_t>(row->parWidth);
      parHeight = static_cast<uint8_t>(row->parHeight);
      return;
    }
    // Going from 4:3 to 16:9 on the same raster stretches each pixel by 4/3. For 720 x 576 this
    // gives 236:162, which fits; 528 x 576 gives 472:243, too large for a byte, and is
    // approximated as 68:35.
    const int wide = 4 * row->parWidth;
    const int high = 3 * row->parHeight;
    if (wide < 256 && high < 256) {
      parWidth = static_cast<uint8_t>(wide);
      parHeight = static_cast<uint8_t>(high);
    } else {
      approximateToBytes(static_cast<double>(wide) / high, parWidth, parHeight);
    }
    return;
  }
  // Reached for sizes outside the tables and for standards other than 1 and 2. A code that is not
  // wide counts as 4:3.
  const bool wide = isWideCode(aspectCode);
  approximateToBytes(aspectCorrection(wide ? 16 : 4, wide ? 9 : 3, width, height), parWidth,
                     parHeight);
}

// Labels run at 30 a second, but frames 0 and 1 of each minute are skipped except in every tenth
// minute. So two are taken off per minute begun and given back per ten minutes: 00:01:00;02 is
// label 1802 and frame 1800, and 00:10:00;00 is label 18000 and frame 17982.
bool dropFrameLabelToCount(int64_t& seconds, int64_t& frames) {
  const int64_t n = frames + 30 * seconds;
  if (n % 1800 < 2 && n % 18000 > 1) return false;
  const int64_t m = n % 2592000;
  const int64_t count = m + 2 * (m / 18000 - m / 1800);
  seconds = count / 30;
  frames = count % 30;
  return true;
}

void timeCodeToMediaTime(int64_t seconds, int64_t frames, int64_t timeScale, double frameRate,
                         bool dropFrame, int64_t& outSeconds, int64_t& outTicks) {
  int64_t total = 0;
  if (isNtscRate(frameRate)) {
    if (dropFrame) dropFrameLabelToCount(seconds, frames);
    // Multiplying before dividing keeps the fraction: frame 1 at 90000 ticks a second is 3003
    // ticks. The modulus wraps the count at 24 hours of 30 labels a second.
    total = ((30 * seconds + frames) % 2592000) * timeScale * 1001 / 30000;
  } else if (isFilmRate(frameRate)) {
    total = ((24 * seconds + frames) % 2073600) * timeScale * 1001 / 24000;
  } else {
    const int64_t rate = static_cast<int64_t>(frameRate + 0.5);
    if (rate > 0) total = ((rate * seconds + frames) % (kDaySeconds * rate)) * timeScale / rate;
  }
  outSeconds = total / timeScale;
  outTicks = total % timeScale;
}

// With 1000 ticks a second, 0 s and an offset of -40 become 86399 s and 960 ticks. An offset of
// more than a day would stay out of range, as a day is added or taken off once.
void addTimeOffset(int64_t offsetTicks, int64_t timeScale, int64_t& seconds, int64_t& ticks) {
  const int64_t day = timeScale * kDaySeconds;
  int64_t total = seconds * timeScale + ticks + offsetTicks;
  if (total < 0) {
    total += day;
  } else if (total >= day) {
    total -= day;
  }
  seconds = total / timeScale;
  ticks = total % timeScale;
}

void mediaTimeToTimeCode(int64_t seconds, int64_t ticks, int64_t timeScale, double frameRate,
                         bool dropFrame, int64_t& labelSeconds, int64_t& labelFrames) {
  const int64_t time = seconds * timeScale + ticks;
  if (isNtscRate(frameRate)) {
    // The 500 rounds to the nearest frame, which undoes the truncation in timeCodeToMediaTime:
    // frame 1 at 1000 ticks a second was stored as 33, gives 990 here, and still comes back as 1.
    int64_t n = (time * 30000 / timeScale + 500) / 1001;
    // Ten minutes hold 17982 real frames, and a minute with skipped labels holds 1798. Frame 1800
    // gains 2 and reads 00:01:00;02; frame 17982 gains 18 and reads 00:10:00;00. For the first two
    // frames of a ten-minute block the inner difference is negative and relies on division
    // truncating to zero.
    if (dropFrame) n += 18 * (n / 17982) + 2 * ((n % 17982 - 2) / 1798);
    labelSeconds = n / 30 % kDaySeconds;
    labelFrames = n % 30;
  } else if (isFilmRate(frameRate)) {
    const int64_t n = (time * 24000 / timeScale + 500) / 1001;
    labelSeconds = n / 24 % kDaySeconds;
    labelFrames = n % 24;
  } else {
    labelSeconds = seconds % kDaySeconds;
    labelFrames = static_cast<int64_t>(frameRate + 0.5) * ticks / timeScale;
  }
}

void formatTimeCode(int64_t seconds, int64_t ticks, int64_t timeScale, double frameRate,
                    bool dropFrame, char* text) {
  int64_t labelSeconds = 0;
  int64_t labelFrames = 0;
  mediaTimeToTimeCode(seconds, ticks, timeScale, frameRate, dropFrame, labelSeconds, labelFrames);
  writeTwoDigits(text, labelSeconds / 3600 % 24);
  text[2] = ':';
  writeTwoDigits(text + 3, labelSeconds / 60 % 60);
  text[5] = ':';
  writeTwoDigits(text + 6, labelSeconds % 60);
  text[8] = dropFrame && isNtscRate(frameRate) ? ';' : ':';
  writeTwoDigits(text + 9, labelFrames);
  text[11] = '\0';
}

TextCanvas::TextCanvas(uint8_t* plane, int width, int height, int stride)
    : plane_(plane), width_(width), height_(height), stride_(stride) {}

void TextCanvas::drawChar(int x, int y, char character, bool lastInString) {
  const Glyph* glyph = findGlyph(character);
  // The black box reaches from x - 1 to x + 5 and from y - 7 to y + 1 at most, and this test keeps
  // all of it inside the plane.
  if (!glyph || x < 1 || x + 5 >= width_ || y < 7 || y + 1 >= height_) return;
  // The next character stands 6 pixels on and clears from one pixel to its left, which is this x +
  // 5; only the last character has to clear that column itself.
  const int boxRight = lastInString ? x + 5 : x + 4;
  for (int row = y - 7; row <= y + 1; ++row) {
    std::memset(plane_ + static_cast<int64_t>(row) * stride_ + x - 1, 0, boxRight - x + 2);
  }
  for (int py = 0; py < 7; ++py) {
    uint8_t* line = plane_ + static_cast<int64_t>(y + py - 6) * stride_ + x;
    for (int px = 0; px < 6; ++px) {
      if (glyph->rows[py] & (0x20 >> px)) line[px] = 255;
    }
  }
}

void TextCanvas::drawText(int x, int y, const char* text) {
  const size_t length = std::strlen(text);
  for (size_t i = 0; i < length; ++i) {
    drawChar(x + static_cast<int>(i) * 6, y, text[i], i + 1 == length);
  }
}
