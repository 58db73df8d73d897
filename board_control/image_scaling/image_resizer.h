// Resizing pictures in the board's 4:2:2 layout (media_files/board_layout.h): the general
// resizer (linear interpolation in 16.16 fixed point) and the two fixed-ratio horizontal
// kernels for 720-pixel lines. Each has a plain form and an SSE2 form with the same results;
// the form is chosen from the processor's level (platform/cpu, capped by KR4_CPU) or
// SetImageIsaOverride.
#pragma once

#include <cstdint>
#include <memory>

namespace boardimg {

enum class ImageIsa { Scalar = 0, Sse2 = 1 };

// The forms new resizers and the two kernels use: the best at the processor's level (KR4_CPU
// caps it), or the override, which only the processor caps.
ImageIsa CurrentImageIsa();
// Process-wide override for calls and resizers made afterwards; -1 removes it.
void SetImageIsaOverride(int isa);

struct ImageSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct ImageKernels;

// Work planes are allocated once at construction for pictures up to 720 x 600; Resize
// allocates nothing.
class c_ImageResizer {
 public:
  static constexpr int kMaxWidth = 720;
  static constexpr int kMaxHeight = 600;

  c_ImageResizer();
  virtual ~c_ImageResizer();
  c_ImageResizer(const c_ImageResizer&) = delete;
  c_ImageResizer& operator=(const c_ImageResizer&) = delete;

  // Widths must be multiples of 16 up to 720, heights 2 to 600 (a copy may be 1 line high);
  // otherwise false, and Resize does nothing until sizes are accepted.
  bool SetSize(ImageSize source, ImageSize destination);
  // Source and destination may be the same memory only for equal sizes (then nothing is done);
  // for different sizes the same memory is refused.
  void Resize(const std::uint8_t* source, std::uint8_t* destination);

 private:
  void HorizontalPass(const std::uint8_t* source, std::uint8_t* destination);
  void VerticalPass(const std::uint8_t* source, std::uint8_t* destination, int sourceHeight);

  ImageSize source_;
  ImageSize destination_;
  bool sized_ = false;
  const ImageKernels& kernels_;
  std::unique_ptr<std::uint8_t[]> sourceY_, sourceCb_, sourceCr_;
  std::unique_ptr<std::uint8_t[]> destinationY_, destinationCb_, destinationCr_;
  std::unique_ptr<std::uint8_t[]> intermediate_;
};

// Horizontal 2:1 of `lines` lines: the centre 704 pixels of each 720-pixel line with a
// (1, 2, 1) / 4 smoothing into 352 pixels (704 bytes per output line); other widths give
// (sourceWidth / 32) x 16 pixels. Source widths other than 16 more than a multiple of 32
// (at least 48), or no lines: nothing is done.
void Decimate720To352(const std::uint8_t* source, std::uint8_t* destination, int sourceWidth,
                      int lines);

// Horizontal 3:2 of `lines` lines (720 pixels into 480). Source widths that are not a
// multiple of 48, or no lines: nothing is done.
void Scale720To480(const std::uint8_t* source, std::uint8_t* destination, int sourceWidth,
                   int lines);

}  // namespace boardimg
