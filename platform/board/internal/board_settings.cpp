/*
 * Turns the KR4_BOARDS text into a list of BoardSettings. parseBoardSettings splits it into boards
 * and each board into options; applyOption checks a value and stores it in the board being built,
 * and refusal words the message when applyOption gave no reason. The first bad option ends the
 * parse and discards the boards already read. boardSettingsFromEnvironment turns that failure into
 * the end of the process.
 */
#include "board/internal/board_settings.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "board/internal/audio_source.h"
#include "media_files/y4m.h"

namespace board {
namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) {
    // Empty parts are dropped, so a trailing or doubled separator does no harm. A text of ';'
    // alone therefore gives no board, while an empty text gives the default one.
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

bool parseNumber(const std::string& value, double* out) {
  char* end = nullptr;
  *out = std::strtod(value.c_str(), &end);
  // strtod stops at the first character it cannot use, so "5ms" leaves end on the 'm' and is
  // refused. Empty text needs its own test, because end is then already at the terminator.
  return !value.empty() && *end == '\0';
}

// A video file the board cannot show is refused here rather than when capture starts.
bool showableVideo(const std::string& path, std::string* reason) {
  media::Y4mReader reader;
  return reader.OpenFile(path, *reason);
}

// So is a sound file, judged by the reader the board plays it with.
bool playableSound(const std::string& path, std::string* reason) {
  return openWav(path, reason) != nullptr;
}

// A delay in milliseconds the model accepts.
bool parseDelay(const std::string& value, int* out) {
  double number = 0;
  // A refused value leaves *out as it was; a fraction is cut off, so 2.7 becomes 2.
  if (!parseNumber(value, &number) || number < 0 || number > 60000) return false;
  *out = static_cast<int>(number);
  return true;
}

// FRAME:MS with FRAME from 1.
bool parseLateInterrupt(const std::string& value, BoardSettings& board) {
  const size_t colon = value.find(':');
  double frame = 0;
  // The upper limit is tested before the cast, which could not hold a huge value. Comparing with
  // the cast refuses fractions: 2.5 becomes 2 and differs.
  if (colon == std::string::npos || !parseNumber(value.substr(0, colon), &frame) || frame < 1 ||
      frame > 1e9 || frame != static_cast<uint64_t>(frame)) {
    return false;
  }
  board.lateIrqFrame = static_cast<uint64_t>(frame);
  // "40:250" stores frame 40 and 250 ms. A bad delay leaves the frame already stored, which does
  // not matter because the caller discards the board.
  return parseDelay(value.substr(colon + 1), &board.lateIrqMs);
}

// On false, *reason stays empty unless the video or audio reader filled it; the caller then uses
// refusal. A key given twice keeps its last value.
bool applyOption(BoardSettings& board, const std::string& key, const std::string& value,
                 std::string* reason) {
  double number = 0;
  if (key == "model") {
    if (value == "kr4") board.model = Model::Kr4;
    else if (value == "kr4t9") board.model = Model::Kr4t9;
    else return false;
  } else if (key == "type") {
    if (value != "1" && value != "3") return false;
    board.type = value[0] - '0';
  } else if (key == "decoder") {
    if (value == "saa7113") board.decoder = Decoder::Saa7113;
    else if (value == "saa7111") board.decoder = Decoder::Saa7111;
    else return false;
  } else if (key == "video") {
    if (!showableVideo(value, reason)) return false;
    board.videoFile = value;
  } else if (key == "audio") {
    if (!playableSound(value, reason)) return false;
    board.audioFile = value;
  } else if (key == "drift") {
    if (!parseNumber(value, &number) || number < -100000 || number > 100000) return false;
    board.driftPpm = number;
  } else if (key == "clock") {
    if (value == "realtime") board.clock = ClockMode::RealTime;
    else if (value == "manual") board.clock = ClockMode::Manual;
    else if (value == "fast") board.clock = ClockMode::Fast;
    else return false;
  } else if (key == "dpc_delay") {
    if (!parseNumber(value, &number) || number < 0 || number > 10000) return false;
    board.dpcDelayMs = static_cast<int>(number);
  } else if (key == "late_irq") {
    return parseLateInterrupt(value, board);
  } else if (key == "consumer_delay") {
    return parseDelay(value, &board.consumerDelayMs);
  } else if (key == "bus_offset") {
    char* end = nullptr;
    unsigned long offset = std::strtoul(value.c_str(), &end, 16);
    // "3000" gives 0x3000 and 0 is accepted; "3800" fails the modulo. Text too large for strtoul
    // yields ULONG_MAX, which the upper limit refuses.
    if (value.empty() || *end != '\0' || offset >= 0x10000 || offset % 0x1000 != 0) return false;
    board.busOffset = static_cast<uint32_t>(offset);
  } else if (key == "poison") {
    if (value != "0" && value != "1") return false;
    board.poison = value == "1";
  } else if (key == "interface") {
    if (value != "yes" && value != "no") return false;
    board.deviceInterface = value == "yes";
  } else {
    return false;
  }
  return true;
}

// What each option takes, for the line that refuses a value.
struct OptionValues {
  const char* key;
  const char* values;
};
// Keep in step with applyOption: a key handled there but absent here would have its bad value
// answered with the list of options.
constexpr OptionValues kOptionValues[] = {
    {"model", "kr4 or kr4t9"},
    {"type", "1 or 3"},
    {"decoder", "saa7113 or saa7111"},
    {"video", "an 8-bit Y4M file"},
    {"audio", "a 16-bit PCM WAV file"},
    {"drift", "PPM, -100000 to 100000"},
    {"clock", "realtime, manual or fast"},
    {"dpc_delay", "MS, 0 to 10000"},
    {"late_irq", "FRAME:MS, FRAME from 1 and MS 0 to 60000"},
    {"consumer_delay", "MS, 0 to 60000"},
    {"bus_offset", "a hexadecimal multiple of 1000 below 10000"},
    {"poison", "0 or 1"},
    {"interface", "yes or no"},
};

// Why `key` with its value was refused: what the option takes, or the options there are.
std::string refusal(const std::string& key) {
  std::string options;
  for (const OptionValues& option : kOptionValues) {
    if (key == option.key) return key + " takes " + option.values;
    options += (options.empty() ? "" : ", ") + std::string(option.key);
  }
  return "the options are " + options;
}

}  // namespace

std::optional<std::vector<BoardSettings>> parseBoardSettings(const std::string& text,
                                                             std::string* error) {
  if (text.empty()) return std::vector<BoardSettings>(1);
  if (text == "none") return std::vector<BoardSettings>();
  std::vector<BoardSettings> boards;
  for (const std::string& entry : split(text, ';')) {
    BoardSettings board;
    for (const std::string& option : split(entry, ',')) {
      size_t equals = option.find('=');
      // Without '=', the key is the whole option, so a bare "type" is told what type takes. The
      // first '=' splits, so a file name may contain others.
      std::string key = option.substr(0, equals);
      std::string value = equals == std::string::npos ? std::string() : option.substr(equals + 1);
      std::string reason;
      if (equals == std::string::npos || !applyOption(board, key, value, &reason)) {
        if (error)
          *error = "bad board option '" + option + "': " + (reason.empty() ? refusal(key) : reason);
        return std::nullopt;
      }
    }
    // Checked after all the entry's options, so model and decoder may come in either order.
    if (board.model == Model::Kr4t9 && board.decoder != Decoder::Saa7113) {
      if (error) *error = "the kr4t9 board has an SAA7113 decoder: '" + entry + "'";
      return std::nullopt;
    }
    boards.push_back(board);
  }
  return boards;
}

std::vector<BoardSettings> boardSettingsFromEnvironment() {
  const char* text = std::getenv("KR4_BOARDS");
  std::string error;
  auto boards = parseBoardSettings(text ? text : "", &error);
  if (!boards) {
    // Bad input to the whole process, as a bad command-line option would be: nothing it would
    // go on to do could use the boards it asked for.
    std::fprintf(stderr, "KR4_BOARDS: %s\n", error.c_str());
    // _Exit does not flush the C streams, so pending output would be lost without this.
    std::fflush(nullptr);
    std::_Exit(2);
  }
  return *boards;
}

}  // namespace board
