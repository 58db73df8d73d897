// Which simulated boards are present and how each is fitted, from the
// environment variable KR4_BOARDS.
//
// Syntax: boards separated by ';', each a ','-separated list of key=value:
//   model=kr4|kr4t9       the KR4 board or its variant (AIC23 codec, on-screen display)
//   type=1|3              PCI revision (board type)
//   decoder=saa7113|saa7111
//   video=FILE.y4m        analogue video input (default: moving colour bars)
//   audio=FILE.wav        analogue audio input (default: 1 kHz tone)
//                         (a file the board cannot play is a bad value)
//   drift=PPM             audio clock offset against the video clock
//   clock=realtime|manual|fast
//                         manual: frames advance only when a test steps them; fast:
//                         the next frame as soon as the host gives back the last
//                         one (in real time while no frame is taken)
//   dpc_delay=MS          the deferred procedure call runs this late
//   late_irq=FRAME:MS     the interrupt of captured frame FRAME (from 1) comes MS
//                         late; the frame clock waits for it
//   consumer_delay=MS     the host takes MS over each video frame it is handed
//                         (a slow client; the board keeps the frame rate)
//   bus_offset=HEX        first DMA bus address this far past a 64 KB boundary
//   poison=0|1            1: a video buffer the driver takes back from the host is
//                         overwritten with kPoisonWord at once (a test of the host)
//   interface=yes|no      no: the device interfaces of the board's driver stay
//                         disabled, so clients find it only by its device path
// Unset or empty: one type-1 board with an SAA7113. "none": no board.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace board {

enum class Model { Kr4, Kr4t9 };
enum class Decoder { Saa7113, Saa7111 };
enum class ClockMode { RealTime, Manual, Fast };

struct BoardSettings {
  Model model = Model::Kr4;
  int type = 1;
  Decoder decoder = Decoder::Saa7113;
  std::string videoFile;
  std::string audioFile;
  double driftPpm = 0;
  ClockMode clock = ClockMode::RealTime;
  int dpcDelayMs = 0;
  uint64_t lateIrqFrame = 0;  // 0: none
  int lateIrqMs = 0;
  int consumerDelayMs = 0;
  uint32_t busOffset = 0x1000;
  bool poison = false;
  bool deviceInterface = true;
};

// Parses the KR4_BOARDS syntax; nullopt (with a message in *error) on a bad entry.
std::optional<std::vector<BoardSettings>> parseBoardSettings(const std::string& text,
                                                             std::string* error);

// The boards named by KR4_BOARDS; a bad value is reported in one line on stderr and ends the
// process with status 2.
std::vector<BoardSettings> boardSettingsFromEnvironment();

}  // namespace board
