// Helpers of the video encoder component: the pixel aspect ratio of the video object
// layer, time codes against media time (29.97 Hz drop-frame counting included), time-code
// text and a 6 x 9 font that burns it into the luma plane.
#pragma once

#include <cstdint>

// Nearest fraction to x by mediant search, stopping within tolerance or at the bounds.
void approximateRatio(double x, int& num, int& den, int maxNum, int maxDen, double tolerance);
// (a / b) / (width / height) x 1.0227273: the pixel shape that shows a b picture on a 4:3 raster.
double aspectCorrection(int a, int b, int width, int height);
// Aspect codes: 0 and 2 a 4:3 picture, 1 and 3 a 16:9 picture, 4 square pixels.
void computePixelAspectRatio(int standard, int aspectCode, int width, int height, uint8_t& parWidth,
                             uint8_t& parHeight);

// False for a 29.97 Hz drop-frame label that does not exist (values left alone); otherwise
// the label becomes the real frame count, as seconds and frames of 30.
bool dropFrameLabelToCount(int64_t& seconds, int64_t& frames);
void timeCodeToMediaTime(int64_t seconds, int64_t frames, int64_t timeScale, double frameRate,
                         bool dropFrame, int64_t& outSeconds, int64_t& outTicks);
// Adds offsetTicks, wrapping once within 24 hours.
void addTimeOffset(int64_t offsetTicks, int64_t timeScale, int64_t& seconds, int64_t& ticks);
void mediaTimeToTimeCode(int64_t seconds, int64_t ticks, int64_t timeScale, double frameRate,
                         bool dropFrame, int64_t& labelSeconds, int64_t& labelFrames);
// "HH:MM:SS:FF" (";" before the frames for drop-frame 29.97 Hz): 11 characters and a zero.
void formatTimeCode(int64_t seconds, int64_t ticks, int64_t timeScale, double frameRate,
                    bool dropFrame, char* text);

// A luma plane that digits, ":" and ";" are drawn into, white on a black box.
class TextCanvas {
 public:
  TextCanvas(uint8_t* plane, int width, int height, int stride);
  // (x, y) is the left of the glyph's base line; a glyph that does not fit is left out.
  void drawChar(int x, int y, char character, bool lastInString);
  void drawText(int x, int y, const char* text);

 private:
  uint8_t* plane_;
  int width_;
  int height_;
  int stride_;
};
