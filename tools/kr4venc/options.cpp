#include "options.h"

#include <cstdlib>
#include <cstring>
#include <set>

namespace kr4venc {
namespace {

bool ParseInt(const char* text, long long low, long long high, long long& value)
{
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    return end != text && *end == '\0' && value >= low && value <= high;
}

bool ParseSize(const char* text, int& width, int& height)
{
    char* end = nullptr;
    const long w = std::strtol(text, &end, 10);
    if (end == text || (*end != 'x' && *end != 'X')) return false;
    const char* rest = end + 1;
    const long h = std::strtol(rest, &end, 10);
    if (end == rest || *end != '\0' || w < 16 || h < 16 || w > 4096 || h > 4096) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

bool ParseRaw(const std::string& text, RawFormat& format)
{
    if (text == "yuv420p") format = RawFormat::Yuv420p;
    else if (text == "yuv422p") format = RawFormat::Yuv422p;
    else if (text == "board422") format = RawFormat::Board422;
    else return false;
    return true;
}

bool ParseControl(const std::string& text, int& control)
{
    static const char* const kNames[] = {"cbr", "vbr", "cq", "fixed"};
    for (int i = 0; i < 4; ++i)
        if (text == kNames[i]) {
            control = i;
            return true;
        }
    return false;
}

// Applies one option with its value; false when the value is not acceptable.
bool Apply(const std::string& name, const char* value, Options& o)
{
    long long v = 0;
    if (name == "--raw") return ParseRaw(value, o.raw);
    if (name == "--size") return ParseSize(value, o.rawWidth, o.rawHeight);
    if (name == "--fps") {
        char* end = nullptr;
        o.rawFps = std::strtod(value, &end);
        return end != value && *end == '\0' && o.rawFps > 0 && o.rawFps <= 60;
    }
    if (name == "--control") return ParseControl(value, o.control);
    if (name == "--form") {
        o.form = value;
        return o.form == "none" || o.form == "vcd" || o.form == "svcd" || o.form == "dvd";
    }
    if (name == "--isa") {
        o.isa = value;
        return o.isa == "scalar" || o.isa == "sse2" || o.isa == "avx2";
    }
    struct IntOption {
        const char* name;
        long long low, high;
    };
    static const IntOption kInts[] = {{"--mpeg", 1, 2},      {"--bitrate", 1, 400000000}, {"--maxrate", 1, 400000000},
                                      {"--quant", 1, 31},    {"--n", 1, 60},              {"--m", 0, 7},
                                      {"--aspect", 1, 4},    {"--sizecode", 4, 8},        {"--prefilter", 0, 1},
                                      {"--effort", 0, 255},  {"--level", 1, 3}};
    for (const IntOption& option : kInts) {
        if (name != option.name) continue;
        if (!ParseInt(value, option.low, option.high, v)) return false;
        if (name == "--mpeg") o.mpeg = static_cast<int>(v);
        else if (name == "--bitrate") o.bitRate = v;
        else if (name == "--maxrate") o.maxRate = v;
        else if (name == "--quant") o.quant = static_cast<int>(v);
        else if (name == "--n") o.n = static_cast<int>(v);
        else if (name == "--m") o.m = static_cast<int>(v);
        else if (name == "--aspect") o.aspect = static_cast<int>(v);
        else if (name == "--sizecode") o.sizeCode = static_cast<int>(v);
        else if (name == "--prefilter") o.preFilter = static_cast<int>(v);
        else if (name == "--effort") o.effort = static_cast<int>(v);
        else o.level = static_cast<int>(v);
        return name != "--sizecode" || v != 5;
    }
    return false;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& o, std::string& message)
{
    static const std::set<std::string> kValued = {"--raw",   "--size",  "--fps",      "--mpeg",     "--control",
                                                  "--bitrate", "--maxrate", "--quant", "--n",        "--m",
                                                  "--form",  "--aspect", "--sizecode", "--prefilter", "--effort",
                                                  "--level", "--isa"};
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--closed-gop") {
            o.closedGop = true;
        } else if (kValued.count(arg) != 0) {
            if (i + 1 >= argc || !Apply(arg, argv[i + 1], o)) {
                message = "bad value for " + arg;
                return false;
            }
            ++i;
        } else if (arg.size() > 1 && arg[0] == '-') {
            message = "unknown option " + arg;
            return false;
        } else {
            (positional++ == 0 ? o.input : o.output) = arg;
            if (positional > 2) {
                message = "too many arguments";
                return false;
            }
        }
    }
    if (positional != 2) {
        message = "usage: kr4venc [options] INPUT OUTPUT";
        return false;
    }
    if (o.raw != RawFormat::None && (o.rawWidth == 0 || o.rawFps == 0)) {
        message = "--raw needs --size WxH and --fps F";
        return false;
    }
    return true;
}

}  // namespace kr4venc
