// The post-processing library's instance as the video encoding component sees it:
// created and deleted through two entry points found by name, it hands the
// encoder a frame filter that blends a small fixed logo into the picture's
// top-left corner.
#pragma once

#include <cstdint>

namespace venc {
class FrameFilter;
}

namespace kr4pp {

class PostProcessor {
 public:
  // The filter handed to the encoder; it lives as long as the instance.
  virtual venc::FrameFilter* Handle() = 0;
  virtual void Reserved() = 0;
  // The coded picture: one field per picture or a frame, chroma code (1 4:2:2, 2 4:2:0), size.
  virtual bool Configure(std::uint8_t singleField, std::int32_t chroma, std::int32_t width,
                         std::int32_t height) = 0;
  virtual void Close() = 0;

 protected:
  ~PostProcessor() = default;  // only the library's delete entry point ends an instance
};

// Each fills or clears *instance and returns a truth value.
using CreateInstanceEntry = int (*)(PostProcessor** instance);
using DeleteInstanceEntry = int (*)(PostProcessor** instance);
inline constexpr char kCreateInstanceEntry[] = "KLM_pp_ClassCreateInstance";
inline constexpr char kDeleteInstanceEntry[] = "KLM_pp_ClassDeleteInstance";
inline constexpr char kLibraryName[] = "kr4_pp.dll";

// The logo: a grid of square luma cells, lit ones blended towards white and the
// others towards black, placed from (kLogoLeft, kLogoTop) in frame pixels.
inline constexpr int kLogoLeft = 16;
inline constexpr int kLogoTop = 16;
inline constexpr int kLogoCell = 8;
inline constexpr int kLogoColumns = 6;
inline constexpr int kLogoRows = 3;
// "K4" in three rows of six cells.
inline bool LogoCellLit(int column, int row) {
  constexpr const char* kRows[kLogoRows] = {"#.#.#.", "##..##", "#.#..#"};
  return column >= 0 && column < kLogoColumns && row >= 0 && row < kLogoRows &&
         kRows[row][column] == '#';
}

}  // namespace kr4pp
