/*
 * Loads raw planar pictures from disk and measures how close two sequences are in PSNR. Both
 * measures add up squared differences and sample counts over Y, Cb and Cr, then turn the sums into
 * decibels; one pools all pairs, the other restarts its sums for each pair.
 */
#include "tools/kdec/tests/picture_measures.h"

#include <algorithm>
#include <cmath>

#include "tests/support/test_support.h"

namespace kdec::testing {
namespace {

using venc::fixture::Frame;

// Squared differences and samples of one picture pair.
void AddPicture(const Frame& a, const Frame& b, double* squares, double* count) {
  for (auto plane : {&Frame::y, &Frame::cb, &Frame::cr}) {
    const auto& x = (a.*plane).samples;
    const auto& y = (b.*plane).samples;
    for (size_t k = 0; k < x.size() && k < y.size(); ++k) {
      const double d = static_cast<double>(x[k]) - y[k];
      *squares += d * d;
    }
    *count += static_cast<double>(x.size());
  }
}

double ToPsnr(double squares, double count) {
  // Zero error would divide by zero, so it gives 99, as do empty inputs. A mean squared error of 1
  // gives about 48.13.
  return squares == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * count / squares);
}

}  // namespace

std::vector<uint8_t> ReadBytes(const std::string& path) { return testsupport::ReadAll(path); }

std::vector<Frame> ReadFrames(const std::string& path, int width, int height, bool chroma422) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  // For 720x576 without chroma422, chroma is 360x288, so a picture takes 414720 + 2 * 103680 =
  // 622080 bytes.
  const int cw = width / 2, ch = chroma422 ? height : height / 2;
  const size_t luma = static_cast<size_t>(width) * height, chroma = static_cast<size_t>(cw) * ch;
  std::vector<Frame> frames;
  // The dimensions must be positive, since a picture size of zero would never advance this loop.
  for (size_t at = 0; at + luma + 2 * chroma <= bytes.size(); at += luma + 2 * chroma) {
    Frame f;
    f.y = {width, height, {bytes.begin() + at, bytes.begin() + at + luma}};
    f.cb = {cw, ch, {bytes.begin() + at + luma, bytes.begin() + at + luma + chroma}};
    f.cr = {cw, ch, {bytes.begin() + at + luma + chroma, bytes.begin() + at + luma + 2 * chroma}};
    frames.push_back(std::move(f));
  }
  return frames;
}

double Psnr(const std::vector<Frame>& a, const std::vector<Frame>& b) {
  double squares = 0, count = 0;
  // Pictures beyond the shorter list are ignored, so a length mismatch doesn't show in the result.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) AddPicture(a[i], b[i], &squares, &count);
  return ToPsnr(squares, count);
}

double WeakestPsnr(const std::vector<Frame>& a, const std::vector<Frame>& b) {
  // Starting here caps the result at 99, even where a tiny error in a large picture computes
  // higher.
  double weakest = 99.0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    double squares = 0, count = 0;
    AddPicture(a[i], b[i], &squares, &count);
    weakest = std::min(weakest, ToPsnr(squares, count));
  }
  return weakest;
}

}  // namespace kdec::testing
