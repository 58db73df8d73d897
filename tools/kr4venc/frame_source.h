#pragma once

#include "options.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kr4venc {

// Pictures of a Y4M file or a raw file, one at a time.
class FrameSource {
public:
    ~FrameSource();

    // False with a message when the file cannot be read or its header is not understood.
    bool Open(const Options& options, std::string& message);
    // Reads the next picture; false at the end of the input.
    bool Next();

    int Width() const { return width; }
    int Height() const { return height; }
    double Fps() const { return fps; }
    bool Is422() const { return format != RawFormat::Yuv420p; }
    bool IsBoardLayout() const { return format == RawFormat::Board422; }
    // Planar Y, Cb, Cr (rows packed) or the board layout.
    const std::vector<std::uint8_t>& Picture() const { return picture; }

private:
    bool ReadY4mHeader(std::string& message);
    bool ParseY4mTag(const std::string& tag, std::string& message);
    std::size_t PictureBytes() const;

    std::FILE* file = nullptr;
    bool y4m = false;
    RawFormat format = RawFormat::Yuv420p;
    int width = 0, height = 0;
    double fps = 25.0;
    std::vector<std::uint8_t> picture;
};

}  // namespace kr4venc
