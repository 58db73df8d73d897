// What the OSD applicator does to pictures and frames, apart from its component: it keeps
// the last "422A" picture, splits it into planes (halved for 352-wide video from a 720-wide
// picture) and blends them with the picture's alpha into frames of the board's 4:2:2 layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream_components/internal/osd_kernels.h"

namespace osd {

class OverlayBlender {
 public:
  static constexpr int kNarrowWidth = 352;

  explicit OverlayBlender(const OsdKernels& kernels);

  // Copies up to kPictureBytes of a picture `width` pixels wide; a width of 0 or above 720
  // keeps the previous picture (false).
  bool TakePicture(const std::uint8_t* data, std::size_t size, int width);
  // Blends into a field-sequential frame (`bytes` long), at most 288 lines per field. Frames
  // shorter than their size, narrower than 16 or of a width other than the picture's (or 352
  // for a 720-wide picture) are left alone (false).
  bool Blend(std::uint8_t* frame, std::size_t bytes, int width, int height);

 private:
  void Prepare(int videoWidth);
  const std::uint8_t* Alpha() const;

  const OsdKernels& kernels_;
  std::vector<std::uint8_t> picture_;
  int width_;
  int preparedFor_ = 0;  // the video width the planes are ready for; 0 = stale
  std::vector<std::uint8_t> y_, cb_, cr_;
  std::vector<std::uint8_t> narrowY_, narrowCb_, narrowCr_, narrowAlpha_;
};

}  // namespace osd
