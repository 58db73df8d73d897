#include "frame_source.h"

#include <cstdlib>
#include <sstream>

namespace kr4venc {

FrameSource::~FrameSource()
{
    if (file != nullptr) std::fclose(file);
}

std::size_t FrameSource::PictureBytes() const
{
    const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    return format == RawFormat::Yuv420p ? luma + 2 * ((width / 2) * static_cast<std::size_t>(height / 2)) : 2 * luma;
}

bool FrameSource::ParseY4mTag(const std::string& tag, std::string& message)
{
    if (tag.empty()) return true;
    const std::string value = tag.substr(1);
    switch (tag[0]) {
    case 'W': width = std::atoi(value.c_str()); break;
    case 'H': height = std::atoi(value.c_str()); break;
    case 'F': {
        const auto colon = value.find(':');
        const double num = std::atof(value.substr(0, colon).c_str());
        const double den = colon == std::string::npos ? 1.0 : std::atof(value.substr(colon + 1).c_str());
        fps = den > 0 ? num / den : 0.0;
        break;
    }
    case 'C':
        if (value.rfind("420", 0) == 0) format = RawFormat::Yuv420p;
        else if (value.rfind("422", 0) == 0) format = RawFormat::Yuv422p;
        else {
            message = "unsupported Y4M colour space C" + value;
            return false;
        }
        break;
    default: break;
    }
    return true;
}

bool FrameSource::ReadY4mHeader(std::string& message)
{
    std::string line;
    for (int c; (c = std::fgetc(file)) != EOF && c != '\n';) line += static_cast<char>(c);
    std::istringstream tags(line);
    std::string tag;
    tags >> tag;
    if (tag != "YUV4MPEG2") {
        message = "not a Y4M file";
        return false;
    }
    while (tags >> tag)
        if (!ParseY4mTag(tag, message)) return false;
    return true;
}

bool FrameSource::Open(const Options& options, std::string& message)
{
    file = std::fopen(options.input.c_str(), "rb");
    if (file == nullptr) {
        message = "cannot read " + options.input;
        return false;
    }
    y4m = options.raw == RawFormat::None;
    if (y4m) {
        if (!ReadY4mHeader(message)) return false;
    } else {
        format = options.raw;
        width = options.rawWidth;
        height = options.rawHeight;
        fps = options.rawFps;
    }
    if (width < 16 || height < 16 || width > 4096 || height > 4096 || width % 2 != 0 || height % 2 != 0 ||
        fps <= 0 || fps > 60) {
        message = "unsupported picture size or rate in " + options.input;
        return false;
    }
    picture.resize(PictureBytes());
    return true;
}

bool FrameSource::Next()
{
    if (y4m) {
        char tag[5] = {};
        if (std::fread(tag, 1, 5, file) != 5 || std::string(tag, 5) != "FRAME") return false;
        for (int c; (c = std::fgetc(file)) != EOF && c != '\n';) {
        }
    }
    return std::fread(picture.data(), 1, picture.size(), file) == picture.size();
}

}  // namespace kr4venc
