// Conversion of a board picture (grouped 4:2:2, fields apart above 288 lines) into the planar
// 4:2:0 frame the engine takes: an optional horizontal scaling that keeps the grouped layout,
// then a split that weaves the two fields, doubles the first one, or takes the lines in order.
// A plan is made once per input format; sizes that no routine handles get no plan, so a
// conversion never reads past its packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "board_control/image_scaling/image_resizer.h"
#include "quintaloom/internal/frame_kernels.h"

namespace quint {

struct FrameSize {
  int width = 0;
  int height = 0;
  bool operator==(const FrameSize&) const = default;
};

inline std::string ToText(FrameSize s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height);
}

enum class Scaling { None, Decimate352, Scale320, Halve, Resizer };
enum class Split { Woven, LineDoubled, Progressive };

struct ConversionPlan {
  FrameSize in, out;
  Scaling scaling = Scaling::None;
  Split split = Split::Progressive;
  // Source lines the plan reads; the packet must hold 2 x in.width x sourceLines bytes.
  int sourceLines = 0;
  std::size_t InputBytes() const { return std::size_t(2) * in.width * sourceLines; }
};

// The plan for a picture of `in` into a frame of `out`, or none when no routine handles the
// pair: widths not multiples of 16 or above 720, heights above 576, an output larger than
// the input, 352 from anything but 720, 320 from anything but 640 or 720, another narrower
// width than 176 or 160, or two fields of another height than the input's.
std::optional<ConversionPlan> PlanConversion(FrameSize in, FrameSize out, bool deinterlace);

// Grouped picture -> planar 4:2:0 frame of width x height (the three splits).
void SplitWoven(const std::uint8_t* src, std::uint8_t* dst, int width, int height);
void SplitLineDoubled(const std::uint8_t* src, std::uint8_t* dst, int width, int height);
void SplitProgressive(const std::uint8_t* src, std::uint8_t* dst, int width, int height);

// Holds the scaled work frame and the resizer; allocates nothing after construction.
class FrameConverter {
 public:
  static constexpr std::size_t kFrameBytes = 864000;

  FrameConverter();
  // Takes a plan for the frames that follow; false (and no plan) when there is none.
  bool Prepare(FrameSize in, FrameSize out, bool deinterlace);
  const std::optional<ConversionPlan>& Plan() const { return plan_; }
  // Converts one picture of `length` bytes into `planar`; false, with nothing written, when
  // there is no plan or the picture is shorter than the plan reads.
  bool Convert(const std::uint8_t* picture, std::size_t length, std::uint8_t* planar);

 private:
  const FrameKernels& kernels_;
  std::optional<ConversionPlan> plan_;
  boardimg::c_ImageResizer resizer_;
  std::unique_ptr<std::uint8_t[]> work_;
};

}  // namespace quint
