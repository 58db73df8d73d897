#pragma once

#include "mpeg_video_encoder/frame_filter.h"
#include "mpeg_video_encoder/input/input_kernels.h"

#include <cstdint>

namespace venc {

// The encoder's noise pre-filter: smooths the luma plane, pulling each pixel
// towards its horizontally and vertically smoothed values (weight 0..127, the
// limit 0..255 narrowing the band); chroma passes unchanged.
class PreFilter final : public FrameFilter {
 public:
  // A level other than 1..3 leaves the filter unconfigured.
  void Configure(KernelChoice choice, bool interlaced, int chromaCode, int mode, int weight,
                 int unused, int limit);
  // Applies from the next picture; mode 0 copies without filtering.
  void SetStrength(int mode, int weight, int unused, int limit);

  bool Filter(const Planes& source, const Planes& destination) override;
  bool Reconfigure(int sizeCode, int width, int height, bool interlaced) override;

  std::uint64_t PackedStrength() const { return strength_; }

 private:
  void FilterLuma(const Planes& source, const Planes& destination) const;

  PreFilterFn kernel_ = nullptr;
  bool fieldVariant_ = false;
  int width_ = 0, height_ = 0;
  std::uint64_t strength_ = 0;
  bool enabled_ = true;
  int chromaDivisor_ = 2;
};

}  // namespace venc
